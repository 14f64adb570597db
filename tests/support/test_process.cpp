/*
 * Starts a program as a child with a controlled environment, limits and privileges, and gives back
 * its exit code, output and peak memory. The Process constructor prepares strings and file names
 * before the fork, and the child then sets its own streams and limits and execs. The streams go to
 * files instead of pipes, so a child with much output never blocks on an unread pipe; wait reaps
 * the child and reads them, and the destructor deletes the captured ones. The helpers after it
 * make scratch folders, write and decode small images, and poll /proc, all of them reading files
 * through slurp except the image decoder.
 */
#include "test_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace testproc {
namespace {

// Root without the capabilities that bypass permission checks, so that a read-only folder is
// read-only for vorn too. Unlike a change of user, vorn can still reach the build tree
// wherever the checkout is (a clone under /root, a 0700 temporary folder). Dropped from the
// bounding set as well, since an exec as root would give them back.
bool drop_permission_overrides() {
  const int caps[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
  for (int cap : caps) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  }
  // Version 3 of the capability call takes two 32-bit words per set, and a pid of 0 means the
  // caller. cap / 32 picks the word and cap % 32 the bit: CAP_FOWNER is 3, so word 0, mask 8.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : caps) {
    const uint32_t bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  return syscall(SYS_capset, &header, data) == 0;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void fail_in_child(const char *what, const char *bin) {
  const char *reason = strerror(errno);
  for (const char *part : {"test_process: ", what, " ", bin, ": ", reason, "\n"}) {
    [[maybe_unused]] ssize_t n = write(2, part, strlen(part));
  }
  // _exit rather than exit: the parent's exit handlers and unflushed stdio buffers, copied by the
  // fork, must not run or be written a second time here.
  _exit(127);
}

}  // namespace

Process::Process(const fs::path &dir, const Command &command) {
  std::vector<std::string> drop = {"XDG_CACHE_HOME=", "VORN_PLUG_IN_PATH=", "VORN_DATA_DIR="};
  drop.insert(drop.end(), command.env.begin(), command.env.end());
  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    bool keep = true;
    for (const std::string &d : drop) {
      // The compared prefix includes the '=', so dropping VORN_DATA_DIR leaves a longer name such
      // as VORN_DATA_DIR_X alone.
      if (entry.rfind(d.substr(0, d.find('=') + 1), 0) == 0) keep = false;
    }
    if (keep) envs.push_back(entry);
  }
  bool own_cache = false;
  // A bare "XDG_CACHE_HOME=" counts as the caller's own choice too: the variable is then missing
  // from the child, with no default put in its place.
  for (const std::string &e : command.env) own_cache |= e.rfind("XDG_CACHE_HOME=", 0) == 0;
  if (!own_cache) envs.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
  for (const std::string &e : command.env) {
    if (e.back() != '=') envs.push_back(e);
  }
  std::vector<std::string> args = command.args;
  std::string bin = command.program.empty() ? VORN_BIN : command.program;
  // These arrays point into the buffers of envs, args and bin, which must not change or go away
  // before execve.
  std::vector<char *> envp, argv;
  for (std::string &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  argv.push_back(bin.data());
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Process id and serial together keep apart the files of several runs that share one dir. The
  // number goes up only with the stderr name, so both files of a run carry the same one.
  static int serial = 0;
  capture_out_ = command.stdout_file.empty();
  out_ = capture_out_ ? dir / (".stdout-" + std::to_string(getpid()) + "-" + std::to_string(serial))
                      : command.stdout_file;
  err_ = dir / (".stderr-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in = open(command.stdin_file.c_str(), O_RDONLY);
    int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 tells a stream that could not be opened from a failed exec, which ends with 127.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Clears close-on-exec, the only descriptor flag, so that the descriptor survives execve.
    if (command.inherit_fd >= 0) fcntl(command.inherit_fd, F_SETFD, 0);
    if (command.file_size_limit) {
      rlimit rl{*command.file_size_limit, *command.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (command.address_space_limit) {
      rlimit rl{*command.address_space_limit, *command.address_space_limit};
      setrlimit(RLIMIT_AS, &rl);
    }
    if (command.thread_limit) {
      // The groups go before the user, since a process that has given up uid 0 may no longer
      // change them. The stream files are already open, so nobody needs no access to dir for them.
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        fail_in_child("cannot run as nobody:", bin.c_str());
      rlimit rl{*command.thread_limit, *command.thread_limit};
      setrlimit(RLIMIT_NPROC, &rl);
    }
    if (command.unprivileged && geteuid() == 0 && !drop_permission_overrides()) {
      fail_in_child("cannot drop the permission capabilities for", bin.c_str());
    }
    // An ignored signal stays ignored across an exec, so the default is put back in case the test
    // process ignores SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    execve(bin.c_str(), argv.data(), envp.data());
    fail_in_child("cannot execute", bin.c_str());
  }
}

Process::~Process() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (capture_out_) fs::remove(out_, ec);
  fs::remove(err_, ec);
}

Result Process::wait() {
  Result r;
  int status = 0;
  rusage ru{};
  while (wait4(pid_, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  // Once reaped, the number may be given to another process, so the destructor must not signal it.
  pid_ = -1;
  // A child killed by SIGKILL (9) gives 137, as a shell would report it.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.peak_rss_kib = ru.ru_maxrss;
  if (capture_out_) r.out = slurp(out_);
  r.err = slurp(err_);
  return r;
}

Result run(const fs::path &dir, const Command &command) {
  Process p(dir, command);
  return p.wait();
}

TempDir::TempDir(const std::string &name) {
  std::string tmpl = "/tmp/vorn-" + name + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::end(it); it.increment(ec)) {
    // Done before the increment that enters the folder, so one without read or search permission
    // can still be listed and emptied.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
  }
  fs::permissions(path, fs::perms::owner_all, ec);
  fs::remove_all(path, ec);
}

std::string slurp(const fs::path &p) {
  // Plain reads: a /proc file of a process that ends meanwhile fails with ESRCH, which a
  // stream buffer would throw.
  std::string bytes;
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[1 << 16];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
  close(fd);
  return bytes;
}

void write_png(const fs::path &p, int width, int height, int bpp, const Paint &paint) {
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, bpp == 4, 8, width, height);
  if (!pb) throw std::runtime_error("no pixbuf");
  uint8_t *d = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows may be padded, so the offset goes by the stride and not by width * bpp.
      uint8_t *q = d + size_t(y) * stride + size_t(x) * bpp;
      if (paint) {
        paint(x, y, q);
        continue;
      }
      // The casts wrap at 256: at x = 60, y = 0 the first byte is 300 - 256 = 44.
      q[0] = uint8_t(x * 5 + y);
      q[1] = uint8_t(y * 7);
      q[2] = uint8_t((x ^ y) * 3);
      if (bpp == 4) q[3] = uint8_t(100 + x);
    }
  }
  bool ok = gdk_pixbuf_save(pb, p.c_str(), "png", nullptr, "compression", "1", nullptr);
  g_object_unref(pb);
  if (!ok) throw std::runtime_error("cannot write " + p.string());
}

Pixels read_image(const fs::path &p) {
  Pixels px;
  GdkPixbuf *pb = gdk_pixbuf_new_from_file(p.c_str(), nullptr);
  if (!pb) return px;
  px.width = gdk_pixbuf_get_width(pb);
  px.height = gdk_pixbuf_get_height(pb);
  px.bpp = gdk_pixbuf_get_n_channels(pb);
  const uint8_t *src = gdk_pixbuf_read_pixels(pb);
  size_t stride = size_t(gdk_pixbuf_get_rowstride(pb)), row = size_t(px.width) * px.bpp;
  for (int y = 0; y < px.height; ++y) {
    // Copies only the pixels of each row: the last row of a pixbuf may end without its padding.
    px.data.insert(px.data.end(), src + y * stride, src + y * stride + row);
  }
  g_object_unref(pb);
  return px;
}

std::vector<std::string> entries(const fs::path &dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list instead of an exception.
  for (const auto &e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

struct ProcStat {
  char state = 0;
  pid_t ppid = 0;
};

// The state and parent in /proc/PID/stat, "pid (comm) state ppid ..."; none when it is gone.
std::optional<ProcStat> proc_stat(pid_t pid) {
  std::string stat = slurp(fs::path("/proc") / std::to_string(pid) / "stat");
  // The command name may hold spaces and parentheses itself, so the fields are counted from the
  // last one: "12 (a) b) S 7" gives state S and parent 7.
  size_t close = stat.rfind(')');
  ProcStat s;
  if (close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 1, " %c %d", &s.state, &s.ppid) != 2) {
    return std::nullopt;
  }
  return s;
}

}  // namespace

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  DIR *d = opendir("/proc");
  if (!d) return found;
  while (dirent *e = readdir(d)) {
    pid_t p = std::atoi(e->d_name);
    // atoi gives 0 for entries that are not processes, such as "self" or "..".
    if (p <= 0) continue;
    std::optional<ProcStat> s = proc_stat(p);
    if (s && s->ppid == pid && s->state != 'Z') found.push_back(p);
  }
  closedir(d);
  return found;
}

bool process_ended(pid_t pid) {
  std::optional<ProcStat> s = proc_stat(pid);
  return !s || s->state == 'Z';
}

bool eventually(const std::function<bool()> &done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    // The time is looked at only after done() has failed, so a condition that already holds
    // returns true without a sleep.
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testproc
