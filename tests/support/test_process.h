// test_process.h: vorn (or another program) run as a real child process, the way a user or
// a batch job runs it, with its exit status, output streams and peak memory; scratch
// folders, small PNG fixtures and /proc reads for the tests that watch it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testproc {

namespace fs = std::filesystem;

struct Result {
  int code = -1;  // exit status, or 128 + signal; -1 when it did not start
  std::string out, err;
  long peak_rss_kib = 0;  // the child's (and its reaped children's) peak resident memory
};

struct Command {
  std::vector<std::string> args;
  // NAME=VALUE adds, NAME= removes. XDG_CACHE_HOME, VORN_PLUG_IN_PATH and VORN_DATA_DIR are
  // removed unless given; the cache goes to the run's own folder.
  std::vector<std::string> env;
  std::optional<uint64_t> file_size_limit;      // RLIMIT_FSIZE, in bytes
  std::optional<uint64_t> address_space_limit;  // RLIMIT_AS, in bytes
  // RLIMIT_NPROC: the processes and threads of the run's user. Root is not held to it, so that
  // run is nobody's (uid and gid 65534, no groups) when the tests run as root.
  std::optional<uint64_t> thread_limit;
  int inherit_fd = -1;  // a descriptor left open across the exec
  // Run without the capabilities that bypass permission checks when the tests run as root,
  // for whom no folder would be read-only.
  bool unprivileged = false;
  std::string program;  // empty: the vorn of this build
  fs::path stdin_file = "/dev/null";
  fs::path stdout_file;  // empty: captured in Result::out
};

// A running child, its streams kept in files of dir. The destructor kills and reaps it if
// nobody waited.
class Process {
 public:
  Process(const fs::path &dir, const Command &command);
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;
  pid_t pid() const { return pid_; }
  Result wait();

 private:
  pid_t pid_ = -1;
  fs::path out_, err_;
  bool capture_out_ = true;
};

Result run(const fs::path &dir, const Command &command);

// A fresh folder /tmp/vorn-NAME-XXXXXX, removed (made writable first) at the end.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string &name = "test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
};

// The file's bytes; empty when it cannot be read.
std::string slurp(const fs::path &p);

// A PNG of width x height, bpp 3 or 4, whose pixels paint sets (a gradient by default).
using Paint = std::function<void(int x, int y, uint8_t *pixel)>;
void write_png(const fs::path &p, int width, int height, int bpp = 3, const Paint &paint = {});

// Decoded pixels, packed rows; empty when the file does not decode.
struct Pixels {
  int width = 0, height = 0, bpp = 0;
  std::vector<uint8_t> data;
  const uint8_t *at(int x, int y) const { return &data[(size_t(y) * width + x) * bpp]; }
};
Pixels read_image(const fs::path &p);

// Every entry of dir (names only, sorted), hidden ones included.
std::vector<std::string> entries(const fs::path &dir);
// The processes whose parent is pid (zombies left out).
std::vector<pid_t> children_of(pid_t pid);
// Whether pid is gone or a zombie.
bool process_ended(pid_t pid);
// Whether done() comes true within a bound that only catches a hang (60 s), asked every
// millisecond.
bool eventually(const std::function<bool()> &done);

}  // namespace testproc
