#include "pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/say.h"
#include "base/signals.h"
#include "batch.h"
#include "fd.h"

namespace vorn {

namespace {

wire::UniqueFd g_stdout;                   // the real standard output while -o - holds it
bool g_closed[3] = {false, false, false};  // standard streams that were closed at the start

std::string strerror_text() {
  return std::strerror(errno);
}

// Writes all of data; past the point of no return, so a signal does not stop it.
bool write_all_through(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies all of from to to, at most max_bytes (read_failed and errno = EFBIG past that).
// Stops at a signal when the copy is an input's; an output's copy is past the point of no
// return and goes on. False with errno set.
bool copy_fd(int from, int to, bool &read_failed, uint64_t max_bytes, bool stop_at_signal) {
  char buf[1 << 16];
  uint64_t total = 0;
  for (;;) {
    if (stop_at_signal) {
      // Waits for bytes, the writer's end or a signal, whichever comes first: the interrupt
      // pipe cannot miss a signal that came just before.
      pollfd fds[2] = {{from, POLLIN, 0}, {interrupt_fd(), POLLIN, 0}};
      int ready = poll(fds, interrupt_fd() >= 0 ? 2 : 1, -1);
      if (interrupted()) {
        errno = EINTR;
        return false;
      }
      if (ready < 0 && errno == EINTR) continue;
    }
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EAGAIN) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    read_failed = n < 0;
    if (n < 0) return false;
    total += static_cast<uint64_t>(n);
    if (total > max_bytes) {
      read_failed = true;
      errno = EFBIG;
      return false;
    }
    if (!write_all_through(to, buf, static_cast<size_t>(n))) return false;
  }
}

void replace_all(std::string &text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The most a stream may bring: the pixel cap's worth of file (four bytes a pixel, the most
// an uncompressed RGBA file needs) and room for its headers.
uint64_t max_stream_bytes(uint64_t max_pixels) {
  return pixel_cap(max_pixels) * 4 + (16u << 20);
}

// Reads a stream (standard input, a FIFO, a pipe given by name) whole into memory that
// can be seeked, as gdk-pixbuf wants, and loads it from there.
bool load_stream(int from, const std::string &name, Image &image, ImageInfo &info,
                 const ImageSettings &settings, Error &error, double *decode_ms) {
  const uint64_t max_pixels = settings.max_pixels;
  wire::UniqueFd copy(memfd_create("vorn-input", MFD_CLOEXEC));
  bool read_failed = false;
  const uint64_t bound = max_stream_bytes(max_pixels);
  if (!copy || !copy_fd(from, copy.get(), read_failed, bound, true)) {
    if (interrupted()) {
      error = {ErrorKind::INTERRUPTED, "interrupted while reading (or waiting for a writer)"};
    } else if (errno == EFBIG) {
      error = {ErrorKind::FILE, "holds more than " + std::to_string(bound >> 20) +
                                    " MiB, more than an image within --max-pixels (" +
                                    std::to_string(pixel_cap(max_pixels)) +
                                    ") needs; not read further"};
    } else {
      error = {ErrorKind::FILE, std::string(read_failed ? "cannot be read: " : "cannot be kept: ") +
                                    strerror_text()};
    }
    return false;
  }
  if (lseek(copy.get(), 0, SEEK_END) == 0) {
    error = {ErrorKind::FILE, "is empty; expected an image (PNG, JPEG, TIFF, ...)"};
    return false;
  }
  lseek(copy.get(), 0, SEEK_SET);
  std::string path = "/proc/self/fd/" + std::to_string(copy.get());
  if (!load_image(path, image, info, settings, error, decode_ms)) {
    replace_all(error.message, "'" + path + "'", name);
    replace_all(error.message, path, name);
    return false;
  }
  return true;
}

// The descriptor that /dev/stdin, /dev/fd/N or /proc/self/fd/N names, when it is open in
// vorn; else -1.
int named_descriptor(const std::string &name) {
  std::string number;
  if (name == "/dev/stdin") {
    number = "0";
  } else if (name.rfind("/dev/fd/", 0) == 0) {
    number = name.substr(8);
  } else if (name.rfind("/proc/self/fd/", 0) == 0) {
    number = name.substr(14);
  }
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  int fd = std::atoi(number.c_str());
  return fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

// A character device or FIFO output is written straight through, as standard output is.
bool written_through(const std::string &output) {
  struct stat st;
  return lstat(output.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

}  // namespace

void hold_standard_streams() {
  // A closed 0, 1 or 2 would be taken by the next descriptor opened (the interrupt pipe,
  // an image): /dev/null holds the place, and "-" on a closed stream is refused.
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    g_closed[fd] = true;
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

std::string input_name(const std::string &input) {
  return input == "-" ? "standard input" : input;
}
std::string output_name(const std::string &output) {
  return output == "-" ? "standard output" : output;
}

std::string output_format(const std::string &checked, const ImageInfo &input) {
  if (!checked.empty()) return checked;
  return format_writable(input.source_format) ? input.source_format : "png";
}

bool check_output(const RunOptions &o, std::string &format, std::string &error) {
  std::string chosen;
  if (!o.format.empty()) {
    chosen = o.format.find('/') == std::string::npos ? writable_format_for("x." + o.format) : "";
    if (chosen.empty()) {
      error = "--format " + o.format + ": not a format vorn can write (png, jpg, tif, bmp, ...)";
      return false;
    }
  }
  if (o.output == "-") {
    format = chosen.empty() ? "png" : chosen;
    if (g_closed[STDOUT_FILENO]) {
      error = "-o -: standard output is closed";
      return false;
    }
    if (isatty(STDOUT_FILENO)) {
      error = "-o -: standard output is a terminal; send it to a file or a pipe";
      return false;
    }
    return true;
  }
  format = writable_format_for(o.output);
  struct stat st;
  bool exists = lstat(o.output.c_str(), &st) == 0;
  const size_t dot = o.output.rfind('.'), last_slash = o.output.rfind('/');
  const bool extension =
      dot != std::string::npos && (last_slash == std::string::npos || dot > last_slash);
  // /dev/null and the like: format "", the input's once it is read (output_format).
  const bool input_format = format.empty() && chosen.empty() && exists && !extension &&
                            (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
  if (format.empty() && chosen.empty() && !input_format) {
    error = o.output +
            (extension ? ": no image format that vorn can write has this extension"
                       : ": the name has no extension to choose the image format by") +
            " (use .png, .jpg, .tif, .bmp, ... or --format)";
    return false;
  }
  if (!format.empty() && !chosen.empty() && format != chosen) {
    error = "--format " + o.format + ": the extension of " + o.output +
            " says another format; the extension decides";
    return false;
  }
  if (format.empty()) format = chosen;
  if (exists && S_ISDIR(st.st_mode)) {
    error = o.output + " is a folder; name the file to write (-o " + o.output + "/out.png)";
    return false;
  }
  if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISCHR(st.st_mode) &&
      !S_ISFIFO(st.st_mode)) {
    error = o.output + " is not a file vorn writes (a regular file, a link to replace, a " +
            "character device or a FIFO)";
    return false;
  }
  struct stat in;
  bool same_as_input = o.image == "-" ? fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode) &&
                                            stat(o.output.c_str(), &st) == 0 &&
                                            in.st_dev == st.st_dev && in.st_ino == st.st_ino
                                      : same_file(o.image, o.output);
  if (same_as_input) {
    error = o.output + " is the input image itself; write the result to another file";
    return false;
  }
  if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return true;
  size_t slash = o.output.rfind('/');
  std::string dir = slash == std::string::npos ? "." : o.output.substr(0, slash + 1);
  if (access(dir.c_str(), W_OK) != 0) {
    error = o.output + ": cannot write in " + dir + ": " + strerror_text();
    return false;
  }
  long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
  size_t name_len = o.output.size() - (slash == std::string::npos ? 0 : slash + 1);
  if (name_max > 0 && name_len > static_cast<size_t>(name_max)) {
    error = o.output + ": a name longer than " + std::to_string(name_max) + " bytes";
    return false;
  }
  return true;
}

bool take_standard_output(wire::UniqueFd &real_stdout, std::string &error) {
  if (g_closed[STDOUT_FILENO]) {
    error = "-o -: standard output is closed";
    return false;
  }
  real_stdout.reset(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!real_stdout || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    error = "standard output: " + strerror_text();
    return false;
  }
  return true;
}

namespace {

bool load_any(const std::string &input, Image &image, ImageInfo &info,
              const ImageSettings &settings, Error &error, double *decode_ms) {
  if (input != "-") {
    struct stat st;
    if (stat(input.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
      return load_image(input, image, info, settings, error, decode_ms);
    }
    if (S_ISDIR(st.st_mode)) {
      error = {ErrorKind::FILE, "is a folder, not an image"};
      return false;
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISSOCK(st.st_mode)) {
      error = {ErrorKind::FILE, "is not a regular file, a FIFO or a pipe"};
      return false;
    }
    // /dev/stdin, /dev/fd/N, <(...): the descriptor vorn has already, read as it is (an open
    // by name would start another reader on a FIFO, or wait for a writer that has gone).
    if (int held = named_descriptor(input); held >= 0) {
      return load_stream(held, input, image, info, settings, error, decode_ms);
    }
    // A FIFO: opened once and read whole, like "-". Opened without waiting, it is then
    // waited on with the interrupt, so that the first signal ends the wait for a writer.
    wire::UniqueFd fd(open(input.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
      error = {ErrorKind::FILE, "cannot be opened: " + strerror_text()};
      return false;
    }
    return load_stream(fd.get(), input, image, info, settings, error, decode_ms);
  }
  if (g_closed[STDIN_FILENO]) {
    error = {ErrorKind::USAGE, "is closed; pipe an image into vorn (... - -o out.png < in.png)"};
    return false;
  }
  if (isatty(STDIN_FILENO)) {
    error = {ErrorKind::USAGE,
             "is a terminal; pipe an image into vorn (... - -o out.png < in.png)"};
    return false;
  }
  return load_stream(STDIN_FILENO, "standard input", image, info, settings, error, decode_ms);
}

}  // namespace

bool load_input(const std::string &input, Image &image, ImageInfo &info,
                const ImageSettings &settings, Error &error, double *decode_ms) {
  if (!load_any(input, image, info, settings, error, decode_ms)) return false;
  if (!info.warning.empty()) {
    say(input_name(input) + ": " + info.warning);
  }
  return true;
}

bool save_output(const Image &image, const ImageInfo &info, const ImageSettings &settings,
                 const std::string &output, const std::string &format, int real_stdout,
                 Error &error) {
  wire::UniqueFd through;
  if (output != "-") {
    if (!written_through(output)) return save_image(image, info, settings, output, format, error);
    through.reset(open(output.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!through || fstat(through.get(), &st) != 0 ||
        (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))) {
      error = interrupted() ? Error{ErrorKind::INTERRUPTED, "interrupted"}
                            : Error{ErrorKind::FILE, "cannot be opened: " + strerror_text()};
      return false;
    }
  }
  // Encoded whole into memory first, so that a failed encoding sends nothing; the memory
  // goes with vorn, however it ends.
  wire::UniqueFd file(memfd_create("vorn-output", MFD_CLOEXEC));
  if (!file) {
    error = {ErrorKind::FILE, "cannot keep the encoded image: " + strerror_text()};
    return false;
  }
  if (!encode_image(image, info, settings, format, file.get(), error)) return false;
  if (interrupted()) {
    error = {ErrorKind::INTERRUPTED, "interrupted"};
    return false;
  }
  // From here on the run has succeeded: the copy is finished whatever signal comes.
  lseek(file.get(), 0, SEEK_SET);
  bool read_failed = false;
  int out = through ? through.get() : real_stdout >= 0 ? real_stdout : STDOUT_FILENO;
  if (!copy_fd(file.get(), out, read_failed, ~uint64_t{0}, false)) {
    if (!read_failed && errno == EPIPE) {
      error = {ErrorKind::BROKEN_PIPE, ""};  // ... | head: the shell's usual end, no message
      return false;
    }
    error = {ErrorKind::FILE, read_failed ? "cannot read the encoded image back: " + strerror_text()
                                          : strerror_text()};
    return false;
  }
  return true;
}

}  // namespace vorn
