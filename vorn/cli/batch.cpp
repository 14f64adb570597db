#include "batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "base/descendants.h"
#include "base/guard.h"
#include "base/own_file.h"
#include "base/replace_file.h"
#include "base/say.h"
#include "base/signals.h"
#include "core/data_store.h"
#include "cpus.h"
#include "fd.h"
#include "help.h"
#include "imageio/image.h"
#include "progress.h"
#include "refusal.h"

namespace vorn {

namespace {

// What a batch keeps of one process's messages; a plug-in that talks without end does not
// fill the host's memory.
constexpr size_t kMaxMessages = 64 * 1024;

std::string base_name(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void remove_snapshot(const std::string &snapshot) {
  if (snapshot.empty()) return;
  if (DIR *d = opendir(snapshot.c_str())) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] != '.') unlink((snapshot + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  rmdir(snapshot.c_str());
}

// Copies the records of data_dir (nothing when there is none) into a new directory, each no
// larger than a record can be (a larger or irregular one becomes an empty, damaged copy, so
// that the runs warn about it). A copy that cannot be written refuses the batch with the
// reason.
bool make_snapshot(const std::string &data_dir, std::string &snapshot, std::string &error) {
  const char *tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-batch-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    error = "cannot make a directory for the stored data in " + tmpl.substr(0, tmpl.rfind('/')) +
            ": " + std::strerror(errno);
    return false;
  }
  snapshot = tmpl;
  DIR *d = data_dir.empty() ? nullptr : opendir(data_dir.c_str());
  if (!d) return true;
  bool ok = true;
  while (dirent *e = ok ? readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".dat") != 0) continue;
    std::string bytes, why;
    if (read_own_file(data_dir + "/" + name, 16 + wire::kMaxDataSize, bytes, why) ==
        OwnFile::MISSING) {
      continue;
    }
    // What was refused is copied as nothing: a damaged record to the run that reads it.
    if (!write_file_atomically(snapshot + "/" + name, bytes, 0600, why)) {
      error = "cannot copy the stored data to " + snapshot + ": " + why;
      ok = false;
    }
  }
  closedir(d);
  if (!ok) remove_snapshot(snapshot);
  return ok;
}

// What the machine can give without swapping (MemAvailable), in bytes; 0 when unknown.
uint64_t memory_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

struct Running {
  pid_t pid = 0;
  uint64_t memory = 0;  // what its image may take (run_memory)
  wire::UniqueFd out;   // the process's standard output and error
  size_t item = 0;
  std::string text;
};

struct Outcome {
  bool done = false, failed = false;
  std::string reason;
};

// The one line that says why a run failed: its last error message, without "vorn: " and
// without the image's name, which the summary puts in front.
std::string reason_of(const std::string &text, const std::string &input, int code,
                      std::string &rest) {
  std::string reason;
  size_t start = 0;
  std::vector<std::string> lines;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  size_t pick = lines.size();
  for (size_t k = lines.size(); k-- > 0;) {
    if (lines[k].rfind("vorn: ", 0) == 0 && lines[k].rfind("vorn: warning", 0) != 0) {
      pick = k;
      break;
    }
  }
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k != pick) rest += lines[k] + "\n";
  }
  if (pick == lines.size()) {
    return code > 128 ? "its vorn process was killed by signal " + std::to_string(code - 128)
                      : "its vorn process exited with status " + std::to_string(code);
  }
  reason = lines[pick].substr(6);
  const std::string name = printable(input) + ": ";  // as the run's message shows it
  if (reason.rfind(name, 0) == 0) reason = reason.substr(name.size());
  return reason;
}

struct Line {
  bool enabled = false;
  bool drawn = false;
  std::string label;
  size_t total = 0;

  void draw(size_t done, size_t failed) {
    if (!enabled) return;
    constexpr size_t kWidth = 30;
    size_t filled = total ? (done + failed) * kWidth / total : kWidth;
    std::string bar(filled, '#');
    bar.append(kWidth - filled, ' ');
    std::fprintf(stderr, "\r\033[K%s [%s] %zu/%zu images", label.c_str(), bar.c_str(),
                 done + failed, total);
    if (failed) std::fprintf(stderr, ", %zu failed", failed);
    std::fflush(stderr);
    drawn = true;
  }
  void clear() {
    if (drawn) std::fputs("\r\033[K", stderr);
    drawn = false;
  }
  void end() {
    if (drawn) std::fputc('\n', stderr);
    drawn = false;
  }
};

// Forks the process of one image: it reads /dev/null, writes into a pipe of the batch's,
// holds no other descriptor of the batch's, gets SIGTERM when the batch's process dies (it
// ends the way Ctrl-C ends it, output removed), and runs run_item with the plan's input and
// output.
bool start_item(const RunItem &run_item, const BatchItem &item, const std::string &snapshot,
                unsigned threads, Running &r, std::string &error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  wire::UniqueFd read_end(fds[0]), write_end(fds[1]);
  std::fflush(stdout);  // what is buffered is printed once, here
  std::fflush(stderr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    prctl(PR_SET_NAME, "vorn-batch-item");          // what ps and /proc/PID/comm show
    if (getppid() != parent) _exit(128 + SIGTERM);  // the batch ended before the prctl
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(write_end.get(), 1);
    dup2(write_end.get(), 2);
    // The other images' pipes, the guard's pipe and the wake-up pipe are the batch's.
    if (close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    }
    install_signal_handlers();  // a wake-up pipe of its own
    disown_all_children();      // the other images' processes are the batch's
    int code = run_item(item, snapshot, threads);
    std::fflush(nullptr);
    _exit(code);  // the batch's own exit handlers are not this process's
  }
  own_child(pid);
  r.pid = pid;
  r.out = std::move(read_end);
  fcntl(r.out.get(), F_SETFL, O_NONBLOCK);
  return true;
}

// Reads what the process wrote; false at its end.
bool drain(Running &r) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(r.out.get(), buf, sizeof buf);
    if (n > 0) {
      size_t keep =
          std::min(static_cast<size_t>(n), kMaxMessages - std::min(kMaxMessages, r.text.size()));
      r.text.append(buf, keep);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

bool same_file(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool plan_batch(const RunOptions &o, std::vector<BatchItem> &items, std::string &error) {
  items.clear();
  if (!o.output.empty()) {
    error = "-o " + o.output + " and --out-dir " + o.out_dir +
            ": choose one (-o names the output of one image, --out-dir takes many)";
    return false;
  }
  if (o.mode == MODE_INTERACTIVE && o.positional.size() > 2) {
    error =
        "--interactive would open a dialog for every image; choose the values on one image "
        "with --interactive, then run the batch with --last-values";
    return false;
  }
  struct stat st;
  if (stat(o.out_dir.c_str(), &st) != 0) {
    error = "--out-dir " + o.out_dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "--out-dir " + o.out_dir + ": not a directory";
    return false;
  }
  if (access(o.out_dir.c_str(), W_OK | X_OK) != 0) {
    error = "--out-dir " + o.out_dir + ": cannot write in it: " + std::strerror(errno);
    return false;
  }
  if (!o.format.empty() &&
      (o.format.find('/') != std::string::npos || writable_format_for("x." + o.format).empty())) {
    error = "--format " + o.format + ": not a format vorn can write (png, jpg, tif, bmp, ...)";
    return false;
  }
  std::string dir = o.out_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::map<std::string, size_t> by_output;
  for (size_t k = 1; k < o.positional.size(); ++k) {
    const std::string &input = o.positional[k];
    if (input == "-") {
      error = "-: standard input has no name to write under --out-dir; use -o OUTPUT or -o -";
      return false;
    }
    std::string base = base_name(input);
    if (base.empty() || base == "." || base == "..") {
      error = input + ": not the name of an image file";
      return false;
    }
    if (!o.format.empty()) {
      size_t dot = base.rfind('.');
      base = (dot == std::string::npos || dot == 0 ? base : base.substr(0, dot)) + "." + o.format;
    } else if (writable_format_for(base).empty()) {
      error = input +
              ": vorn cannot write an image with this name's extension; give --format png (or "
              "jpg, tif, ...)";
      return false;
    }
    std::string output = (dir == "/" ? "" : dir) + "/" + base;
    if (auto [at, fresh] = by_output.emplace(output, k); !fresh) {
      error = o.positional[at->second] + " and " + input + " would both be written to " + output +
              "; give them different names or run them in separate batches";
      return false;
    }
    items.push_back(BatchItem{input, output});
  }
  // Writing an output must never replace an image that is still to be read: each file
  // looked at once (inputs by device and inode), not every output against every input.
  std::map<std::pair<dev_t, ino_t>, size_t> inputs;
  for (size_t k = 0; k < items.size(); ++k) {
    if (stat(items[k].input.c_str(), &st) == 0) inputs.emplace(std::pair{st.st_dev, st.st_ino}, k);
  }
  for (const BatchItem &item : items) {
    if (stat(item.output.c_str(), &st) != 0) continue;
    if (auto at = inputs.find(std::pair{st.st_dev, st.st_ino}); at != inputs.end()) {
      error = item.output + " (the output of " + item.input + ") is the input " +
              items[at->second].input + "; choose another --out-dir";
      return false;
    }
  }
  return true;
}

int run_batch(const RunOptions &o, const Procedure &proc, const std::vector<BatchItem> &items,
              const RunItem &run_item) {
  std::string error;
  std::string snapshot;
  if (!make_snapshot(o.data_dir ? *o.data_dir : default_data_dir(), snapshot, error)) {
    say(error);
    return 2;
  }
  // What an image's process leaves behind comes to the batch, which ends it.
  adopt_orphans();
  // The copy goes with the batch, however the batch ends.
  Guard keeper;
  if (!start_guard(keeper, [&snapshot] { remove_snapshot(snapshot); })) {
    say(std::string("cannot watch the batch's copy of the stored data: ") + std::strerror(errno));
    remove_snapshot(snapshot);
    return 2;
  }
  // Plug-ins keep their last values under the procedure's name (a rule of vorn's, in
  // vorn.1): nothing there, and every image would be refused the same way.
  if (o.mode == MODE_LAST_VALUES) {
    DataStore store;
    store.dir = snapshot;
    if (!data_get(store, proc.name)) {
      remove_snapshot(snapshot);
      say(no_values_stored(proc) + "; the batch was not started");
      return 2;
    }
  }
  const size_t jobs = std::min<size_t>(o.jobs ? o.jobs : imagefile::cpus_allowed(), items.size());
  // Images side by side share the CPUs: a codec of each spreading over all of them would
  // only crowd the others (a walk of a JPEG's codes on every core made a batch 10 % slower).
  const auto threads = static_cast<unsigned>(
      std::max<size_t>(1, imagefile::cpus_allowed() / std::max<size_t>(jobs, 1)));
  // One memory budget for the whole batch: images run side by side only while the memory
  // their headers claim fits what the machine has free; a larger one waits for room, and
  // one that fits nowhere runs alone.
  const uint64_t budget = memory_available();
  uint64_t in_use = 0;
  std::vector<Outcome> outcomes(items.size());
  std::vector<Running> running;
  size_t next = 0, done = 0, failed = 0;
  Line line;
  line.enabled = !o.quiet && isatty(STDERR_FILENO);
  line.label = progress_label(proc.name);
  while (!line.label.empty() && line.label.back() == ' ') line.label.pop_back();
  line.total = items.size();
  line.draw(0, 0);

  auto finish = [&](Running &r) {
    drain(r);
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    disown_child(r.pid);
    // What the image's process left behind (it was killed before it ended its plug-in's
    // warden, say) came to the batch: it ends here.
    end_strays();
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Outcome &out = outcomes[r.item];
    std::string rest = r.text;
    line.clear();
    if (code == 0) {
      out.done = true;
      ++done;
      if (!o.quiet) {
        std::printf("%s\n", printable(items[r.item].output).c_str());
        std::fflush(stdout);
      }
    } else if (!interrupted()) {
      out.failed = true;
      ++failed;
      rest.clear();
      out.reason = reason_of(r.text, items[r.item].input, code, rest);
    } else {
      rest.clear();
    }
    std::fputs(printable(rest, true).c_str(), stderr);  // warnings and what the plug-in said
    line.draw(done, failed);
  };

  while (next < items.size() || !running.empty()) {
    while (!interrupted() && next < items.size() && running.size() < jobs) {
      const uint64_t memory = run_memory(claimed_pixels(items[next].input));
      if (!running.empty() && budget > 0 && in_use + memory > budget) break;
      Running r;
      r.item = next;
      r.memory = memory;
      if (!start_item(run_item, items[next], snapshot, threads, r, error)) {
        outcomes[next].failed = true;
        outcomes[next].reason = error;
        ++failed;
      } else {
        in_use += r.memory;
        running.push_back(std::move(r));
      }
      ++next;
    }
    if (interrupted()) {
      // Each run ends its plug-in and removes its unfinished output, as after Ctrl-C.
      for (Running &r : running) kill(r.pid, SIGTERM);
      for (Running &r : running) finish(r);
      running.clear();
      break;
    }
    std::vector<pollfd> fds;
    for (Running &r : running) fds.push_back(pollfd{r.out.get(), POLLIN, 0});
    fds.push_back(pollfd{interrupt_fd(), POLLIN, 0});
    // The timeout catches a process whose messages a plug-in it left behind keeps open.
    poll(fds.data(), fds.size(), 100);
    for (size_t k = running.size(); k-- > 0;) {
      bool open = drain(running[k]);
      siginfo_t info{};
      bool ended = waitid(P_PID, static_cast<id_t>(running[k].pid), &info,
                          WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == running[k].pid;
      if (!open || ended) {
        in_use -= running[k].memory;
        finish(running[k]);
        running.erase(running.begin() + static_cast<long>(k));
      }
    }
  }
  line.end();
  release_guard(keeper);  // which removes the copy

  const std::string counts = std::to_string(done) + " of " + std::to_string(items.size());
  if (interrupted()) {
    say("interrupted; " + counts + " images were written to " + o.out_dir);
    return 130;
  }
  if (failed == 0) {
    if (!o.quiet) say(proc.name + ": " + counts + " images written to " + o.out_dir);
    return 0;
  }
  say(proc.name + ": " + counts + " images written to " + o.out_dir + "; " +
      std::to_string(failed) + " failed:");
  for (size_t k = 0; k < items.size(); ++k) {
    if (outcomes[k].failed) {
      std::fprintf(stderr, "  %s: %s\n", printable(items[k].input).c_str(),
                   printable(outcomes[k].reason).c_str());
    }
  }
  return 1;
}

}  // namespace vorn
