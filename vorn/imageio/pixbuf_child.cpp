#include "pixbuf_child.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/replace_file.h"
#include "base/signals.h"
#include "fd.h"
#include "pixbuf_load.h"
#include "validate.h"

extern char **environ;

namespace vorn {
namespace {

// Descriptors of the decode mode: the file, the result.
constexpr int kFileFd = 3, kResultFd = 4;

// The head of the result; then the format's name, the profile, the text, and for a decoded
// picture its rows, packed.
struct Record {
  static constexpr uint32_t kMagic = 0x766f726e;
  enum State : uint32_t { BOUND = 0, DECODED = 1, REFUSED = 2 };
  uint32_t magic = kMagic;
  uint32_t state = BOUND;  // BOUND: the text says the memory bound the child runs under
  uint32_t width = 0, height = 0, channels = 0, has_alpha = 0;
  double x_dpi = 0, y_dpi = 0;
  uint32_t format_bytes = 0, icc_bytes = 0, text_bytes = 0, unused = 0;
};

bool at(std::span<const uint8_t> bytes, const char *magic) {
  const size_t n = std::strlen(magic);
  return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
}

// ---- the child ----------------------------------------------------------------------

// The address space this process has mapped now.
uint64_t mapped_bytes() {
  unsigned long long pages = 0;
  if (std::FILE *f = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Lowers the soft limit only (a lower one that vorn was started under stays): the child
// lowers it again once it knows the picture's size. The limit now in force.
uint64_t bound_memory(uint64_t bytes) {
  struct rlimit limit {};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = std::min<rlim_t>(bytes, limit.rlim_cur);
  setrlimit(RLIMIT_AS, &limit);
  return limit.rlim_cur;
}

bool write_record(const Record &head, const std::string &format, std::span<const uint8_t> icc,
                  const std::string &text) {
  Record r = head;
  r.format_bytes = static_cast<uint32_t>(format.size());
  r.icc_bytes = static_cast<uint32_t>(icc.size());
  r.text_bytes = static_cast<uint32_t>(text.size());
  return lseek(kResultFd, 0, SEEK_SET) == 0 && ftruncate(kResultFd, 0) == 0 &&
         write_all(kResultFd, &r, sizeof r) && write_all(kResultFd, format.data(), format.size()) &&
         write_all(kResultFd, icc.data(), icc.size()) &&
         write_all(kResultFd, text.data(), text.size());
}

double option_number(GdkPixbuf *pixbuf, const char *key) {
  const gchar *text = gdk_pixbuf_get_option(pixbuf, key);
  return text ? std::atof(text) : 0;
}

// The most address space this process has had mapped.
uint64_t peak_mapped_bytes() {
  unsigned long long kib = 0;
  if (std::FILE *f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmPeak: %llu kB", &kib) == 1) break;
    }
    std::fclose(f);
  }
  return kib << 10;
}

// FED: the loader has every byte (pixbuf_load.h).
int decode(std::span<const uint8_t> bytes, uint64_t max_pixels, const std::function<void()> &fed) {
  const uint64_t libraries = mapped_bytes() + bytes.size() + kChildBaseBytes;
  bound_memory(libraries + kChildBytesPerPixel * max_pixels);
  // Set once the size is known: the bound, and what to say when the loader meets it.
  uint64_t bound = 0, surface = 0;
  std::string too_costly;
  SizeTold on_size = [&](int width, int height) {
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    bound = bound_memory(libraries + kChildBytesPerPixel * pixels);
    surface = 4 * pixels;
    too_costly = "too costly to decode: a picture of " + std::to_string(width) + "x" +
                 std::to_string(height) + " pixels needs more than the " +
                 std::to_string(bound >> 20) + " MiB its decoder may use";
    // Said for the loader that dies of it rather than failing.
    write_record(Record{}, "", {}, too_costly);
  };
  std::string error, format;
  GdkPixbuf *pixbuf = load_pixbuf_bytes(bytes, max_pixels, error, &format, {}, on_size, fed);
  Record r;
  if (!pixbuf) {
    // A loader whose allocation failed says only that it failed: one picture's surface more
    // than it had mapped at its peak would not have fit.
    if (bound > 0 && peak_mapped_bytes() + surface >= bound) error = too_costly;
    r.state = Record::REFUSED;
    return write_record(r, format, {}, error) ? 0 : 1;
  }
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
    r.state = Record::REFUSED;
    return write_record(r, format, {}, "not an 8-bit RGB or RGBA image") ? 0 : 1;
  }
  r.state = Record::DECODED;
  r.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
  r.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
  r.channels = static_cast<uint32_t>(channels);
  r.has_alpha = gdk_pixbuf_get_has_alpha(pixbuf) ? 1 : 0;
  r.x_dpi = option_number(pixbuf, "x-dpi");
  r.y_dpi = option_number(pixbuf, "y-dpi");
  std::vector<uint8_t> icc;
  if (const gchar *text = gdk_pixbuf_get_option(pixbuf, "icc-profile")) {
    gsize size = 0;
    guchar *decoded = g_base64_decode(text, &size);
    icc.assign(decoded, decoded + size);
    g_free(decoded);
  }
  // The rows after the head, written first: a child that dies on the way leaves no head,
  // never a complete-looking result.
  const size_t row = size_t{r.width} * r.channels;
  const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const uint8_t *pixels = gdk_pixbuf_read_pixels(pixbuf);
  const off_t start = static_cast<off_t>(sizeof(Record) + format.size() + icc.size());
  bool ok = ftruncate(kResultFd, 0) == 0 && lseek(kResultFd, start, SEEK_SET) == start;
  for (uint32_t y = 0; ok && y < r.height; ++y) ok = write_all(kResultFd, pixels + y * stride, row);
  g_object_unref(pixbuf);
  if (!ok) return 1;
  Record head = r;
  head.format_bytes = static_cast<uint32_t>(format.size());
  head.icc_bytes = static_cast<uint32_t>(icc.size());
  return pwrite(kResultFd, &head, sizeof head, 0) == sizeof head &&
                 pwrite(kResultFd, format.data(), format.size(), sizeof head) ==
                     static_cast<ssize_t>(format.size()) &&
                 pwrite(kResultFd, icc.data(), icc.size(),
                        static_cast<off_t>(sizeof head + format.size())) ==
                     static_cast<ssize_t>(icc.size())
             ? 0
             : 1;
}

// ---- the parent ---------------------------------------------------------------------

// A memfd at descriptor 10 or above, clear of the numbers the child gets.
wire::UniqueFd high_memfd(const char *name) {
  wire::UniqueFd fd(memfd_create(name, MFD_CLOEXEC));
  if (!fd) return fd;
  return wire::UniqueFd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 10));
}

bool read_exact(int fd, void *out, size_t size, uint64_t offset) {
  auto *p = static_cast<uint8_t *>(out);
  for (size_t done = 0; done < size;) {
    ssize_t n = pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The last line the child wrote on its standard error, "" for none.
std::string last_line(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return "";
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string text(static_cast<size_t>(std::min<uint64_t>(size, 4096)), '\0');
  if (!read_exact(fd, text.data(), text.size(), size - text.size())) return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t nl = text.rfind('\n');
  text = nl == std::string::npos ? text : text.substr(nl + 1);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c >= 0 && c < 0x20; }, ' ');
  return text;
}

pid_t spawn_decoder(const std::string &program, uint64_t max_pixels, int file, int result,
                    int errors, std::string &error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors, 2);
  posix_spawn_file_actions_adddup2(&actions, file, kFileFd);
  posix_spawn_file_actions_adddup2(&actions, result, kResultFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kResultFd + 1);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string cap = std::to_string(max_pixels), parent = std::to_string(getpid());
  char *argv[] = {const_cast<char *>("vorn"), const_cast<char *>(kDecodeMode),
                  const_cast<char *>(cap.c_str()), const_cast<char *>(parent.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = "cannot start its decoder (" + program + "): " + std::strerror(rc);
    return -1;
  }
  return pid;
}

enum class Ended { EXITED, STOPPED, TIMED_OUT };

// Waits for the child, waking for a signal; a stop or the time bound kills it.
Ended wait_decoder(pid_t pid, int &status, const RowProgress &on_rows) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildSeconds);
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return Ended::EXITED;
    const bool stop = interrupted() || (on_rows && !on_rows(0, 0));
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (stop || late) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return stop ? Ended::STOPPED : Ended::TIMED_OUT;
    }
    struct pollfd wake {
      interrupt_fd(), POLLIN, 0
    };
    poll(&wake, 1, 10);
  }
}

// The result's record and texts; false when there is none whole.
bool read_record(int fd, Record &r, std::string &format, std::vector<uint8_t> &icc,
                 std::string &text, uint64_t &pixels_at) {
  if (!read_exact(fd, &r, sizeof r, 0) || r.magic != Record::kMagic) return false;
  format.resize(r.format_bytes);
  icc.resize(r.icc_bytes);
  text.resize(r.text_bytes);
  pixels_at = sizeof r;
  if (!read_exact(fd, format.data(), format.size(), pixels_at)) return false;
  pixels_at += format.size();
  if (!read_exact(fd, icc.data(), icc.size(), pixels_at)) return false;
  pixels_at += icc.size();
  if (!read_exact(fd, text.data(), text.size(), pixels_at)) return false;
  pixels_at += text.size();
  return true;
}

}  // namespace

bool decodes_in_child(std::span<const uint8_t> bytes) {
  // Loaders that deliver rows as the bytes are fed, into one pixel buffer the header's size
  // sets: a stop between two pieces ends them, the pixel cap bounds them.
  static constexpr const char *kInProcess[] = {"\xFF\xD8\xFF", "BM", "P1", "P2",
                                               "P3",           "P4", "P5", "P6"};
  return std::none_of(std::begin(kInProcess), std::end(kInProcess),
                      [&](const char *magic) { return at(bytes, magic); });
}

bool load_pixbuf_in_child(const std::string &program, int bytes_fd, uint64_t max_pixels,
                          Image &image, PixbufFacts &facts, std::string &error,
                          const RowProgress &on_rows) {
  wire::UniqueFd file(fcntl(bytes_fd, F_DUPFD_CLOEXEC, 10)),
      result = high_memfd("vorn-decoded"), errors = high_memfd("vorn-decoder-errors");
  if (!file || !result || !errors) {
    error = std::string("cannot hand the file to its decoder: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid =
      spawn_decoder(program, max_pixels, file.get(), result.get(), errors.get(), error);
  if (pid < 0) return false;
  int status = 0;
  switch (wait_decoder(pid, status, on_rows)) {
    case Ended::STOPPED:
      error = "interrupted while decoding";
      return false;
    case Ended::TIMED_OUT:
      error = "too costly to decode: its decoder took more than " + std::to_string(kChildSeconds) +
              " s";
      return false;
    case Ended::EXITED:
      break;
  }
  Record r;
  std::string text;
  uint64_t pixels_at = 0;
  const bool whole = read_record(result.get(), r, facts.format, facts.icc, text, pixels_at);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !whole || r.state == Record::BOUND) {
    if (whole && r.state == Record::BOUND) {
      error = text;  // the loader went past the memory it was given
    } else {
      std::string said = last_line(errors.get());
      error = "its decoder failed: " + (!said.empty() ? said
                                        : WIFSIGNALED(status)
                                            ? std::string("ended by ") + strsignal(WTERMSIG(status))
                                            : "exit status " + std::to_string(WEXITSTATUS(status)));
    }
    return false;
  }
  if (r.state != Record::DECODED) {
    error = text.empty() ? "damaged or truncated: the decoder gave no picture" : text;
    return false;
  }
  std::string why;
  struct stat st;
  const uint64_t rows = uint64_t{r.width} * r.channels * r.height;
  if ((r.channels != 3 && r.channels != 4) ||
      !wire::valid_drawable(r.width, r.height, r.channels, 0, 0, static_cast<int32_t>(r.width),
                            static_cast<int32_t>(r.height), why) ||
      fstat(result.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) != pixels_at + rows) {
    error = "its decoder failed: " + (why.empty() ? "its result is cut short" : why);
    return false;
  }
  image.width = r.width;
  image.height = r.height;
  image.bpp = r.channels;
  if (!make_drawable_memory(image, error)) return false;
  if (!read_exact(result.get(), image.pixels.data, rows, pixels_at)) {
    error = std::string("cannot read what its decoder gave: ") + std::strerror(errno);
    image.pixels.release();
    return false;
  }
  facts.has_alpha = r.has_alpha != 0;
  facts.x_dpi = r.x_dpi;
  facts.y_dpi = r.y_dpi;
  return true;
}

int run_decode_child(const std::vector<std::string> &args) {
  // Ends with the vorn that started it, however that ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (args.size() != 2 || std::to_string(getppid()) != args[1]) return 2;
  const uint64_t max_pixels = std::strtoull(args[0].c_str(), nullptr, 10);
  // The bound counts address space: a renderer's threads would each reserve an arena of
  // malloc's own, tens of MiB that they never touch.
  mallopt(M_ARENA_MAX, 1);
  struct stat st;
  if (fstat(kFileFd, &st) != 0 || st.st_size <= 0) return 2;
  const size_t size = static_cast<size_t>(st.st_size);
  void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, kFileFd, 0);
  if (mapped == MAP_FAILED) return 1;
  // The file's pages go from this process once the loader has them all (TIFF's and the
  // others' keep a copy until they decode): the file, its copy and its pixels are never all
  // here at once. Read in again from the file, should a check need them.
  const int status = decode(std::span<const uint8_t>(static_cast<const uint8_t *>(mapped), size),
                            max_pixels, [mapped, size] { madvise(mapped, size, MADV_DONTNEED); });
  munmap(mapped, size);
  return status;
}

}  // namespace vorn
