#include "pipes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/signals.h"
#include "batch.h"
#include "fd.h"

namespace vorn {

namespace {

std::string strerror_text() {
  return std::strerror(errno);
}

bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR && !interrupted()) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies all of from to to; false with errno set.
bool copy_fd(int from, int to, bool &read_failed) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR && !interrupted()) continue;
    if (n == 0) return true;
    read_failed = n < 0;
    if (n < 0 || !write_all(to, buf, static_cast<size_t>(n))) return false;
  }
}

void replace_all(std::string &text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string input_name(const std::string &input) {
  return input == "-" ? "standard input" : input;
}
std::string output_name(const std::string &output) {
  return output == "-" ? "standard output" : output;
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
    if (isatty(STDOUT_FILENO)) {
      error = "-o -: standard output is a terminal; send it to a file or a pipe";
      return false;
    }
    return true;
  }
  format = writable_format_for(o.output);
  if (format.empty() && chosen.empty()) {
    error = o.output +
            ": no image format that vorn can write has this extension (use .png, .jpg, .tif, "
            ".bmp, ...)";
    return false;
  }
  if (!format.empty() && !chosen.empty() && format != chosen) {
    error = "--format " + o.format + ": the extension of " + o.output +
            " says another format; the extension decides";
    return false;
  }
  if (format.empty()) format = chosen;
  size_t slash = o.output.rfind('/');
  std::string dir = slash == std::string::npos ? "." : o.output.substr(0, slash + 1);
  if (access(dir.c_str(), W_OK) != 0) {
    error = o.output + ": cannot write in " + dir + ": " + strerror_text();
    return false;
  }
  if (o.image != "-" && same_file(o.image, o.output)) {
    error = o.output + " is the input image itself; write the result to another file";
    return false;
  }
  return true;
}

bool take_standard_output(wire::UniqueFd &real_stdout, std::string &error) {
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
  if (input != "-") return load_image(input, image, info, settings, error, decode_ms);
  if (isatty(STDIN_FILENO)) {
    error = {ErrorKind::USAGE,
             "is a terminal; pipe an image into vorn (... - -o out.png < in.png)"};
    return false;
  }
  // gdk-pixbuf seeks in what it reads; a pipe cannot, a memory file can.
  wire::UniqueFd copy(memfd_create("vorn-standard-input", MFD_CLOEXEC));
  bool read_failed = false;
  if (!copy || !copy_fd(STDIN_FILENO, copy.get(), read_failed)) {
    error = interrupted() ? Error{ErrorKind::INTERRUPTED, "interrupted while reading"}
                          : Error{ErrorKind::FILE, std::string(read_failed ? "cannot be read: "
                                                                           : "cannot be kept: ") +
                                                       strerror_text()};
    return false;
  }
  if (lseek(copy.get(), 0, SEEK_END) == 0) {
    error = {ErrorKind::FILE, "is empty; expected an image (PNG, JPEG, TIFF, ...)"};
    return false;
  }
  lseek(copy.get(), 0, SEEK_SET);
  std::string path = "/proc/self/fd/" + std::to_string(copy.get());
  if (!load_image(path, image, info, settings, error, decode_ms)) {
    replace_all(error.message, "'" + path + "'", "standard input");
    replace_all(error.message, path, "standard input");
    return false;
  }
  return true;
}

}  // namespace

bool load_input(const std::string &input, Image &image, ImageInfo &info,
                const ImageSettings &settings, Error &error, double *decode_ms) {
  if (!load_any(input, image, info, settings, error, decode_ms)) return false;
  if (!info.warning.empty()) {
    std::fprintf(stderr, "vorn: %s: %s\n", input_name(input).c_str(), info.warning.c_str());
  }
  return true;
}

bool save_output(const Image &image, const ImageInfo &info, const ImageSettings &settings,
                 const std::string &output, const std::string &format, int real_stdout,
                 Error &error) {
  if (output != "-") return save_image(image, info, settings, output, format, error);
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-output-XXXXXX";
  if (!mkdtemp(dir.data())) {
    error = {ErrorKind::FILE, "cannot make a temporary folder " + dir + ": " + strerror_text()};
    return false;
  }
  std::string path = dir + "/image";
  bool saved = save_image(image, info, settings, path, format, error);
  wire::UniqueFd file(saved ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1);
  unlink(path.c_str());
  rmdir(dir.c_str());
  if (!saved) return false;
  bool read_failed = false;
  int out = real_stdout >= 0 ? real_stdout : STDOUT_FILENO;
  if (!file || !copy_fd(file.get(), out, read_failed)) {
    if (file && !read_failed && errno == EPIPE) {
      error = {ErrorKind::BROKEN_PIPE, ""};  // ... | head: the shell's usual end, no message
      return false;
    }
    error = interrupted() ? Error{ErrorKind::INTERRUPTED, "interrupted while writing"}
                          : Error{ErrorKind::FILE,
                                  read_failed || !file
                                      ? "cannot read the encoded image back: " + strerror_text()
                                      : strerror_text()};
    return false;
  }
  return true;
}

}  // namespace vorn
