// harness.h: vorn run as a real child process, the way a user or a batch job runs it, with
// its exit status, output streams and peak memory, plus small image and folder helpers.
#ifndef TESTS_HOSTILE_HARNESS_H
#define TESTS_HOSTILE_HARNESS_H

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

struct Result {
  int code = -1;  // exit status, or 128 + signal
  std::string out, err;
  long peak_rss_kib = 0;  // the host's (and its reaped children's) peak resident memory
};

struct Spec {
  std::vector<std::string> args;
  // NAME=VALUE adds, NAME= removes. XDG_CACHE_HOME, VORN_PLUG_IN_PATH and VORN_DATA_DIR are
  // removed unless given; the cache goes to the test's own folder.
  std::vector<std::string> env;
  std::optional<uint64_t> file_size_limit;  // RLIMIT_FSIZE, in bytes
  int inherit_fd = -1;                      // a descriptor left open across the exec
  // Run as nobody when the tests run as root, for whom no folder is read-only.
  bool unprivileged = false;
};

// A running vorn. The destructor kills and reaps it if nobody waited.
class Process {
 public:
  Process(const fs::path &dir, const Spec &spec);
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;
  pid_t pid() const { return pid_; }
  Result wait();

 private:
  pid_t pid_ = -1;
  fs::path out_, err_;
};

// A fresh folder under /tmp, removed (made writable first) at the end.
struct TempDir {
  fs::path path;
  TempDir();
  ~TempDir();
};

Result run(const fs::path &dir, const Spec &spec);

std::string slurp(const fs::path &p);
// A PNG of width x height with a gradient; bpp 3 or 4.
void write_png(const fs::path &p, int width, int height, int bpp = 3);
// Decoded pixels, packed rows; empty when the file does not decode.
struct Pixels {
  int width = 0, height = 0, bpp = 0;
  std::vector<uint8_t> data;
};
Pixels read_image(const fs::path &p);

// Every entry of dir (names only, sorted), hidden ones included.
std::vector<std::string> entries(const fs::path &dir);
// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid);

}  // namespace harness

#endif
