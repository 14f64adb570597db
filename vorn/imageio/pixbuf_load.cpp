#include "pixbuf_load.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd.h"

namespace vorn {
namespace {

std::string too_big_text(int64_t width, int64_t height, uint64_t max_pixels) {
  return "an image of " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels is more than --max-pixels (" + std::to_string(max_pixels) + ")";
}

bool over(int64_t width, int64_t height, uint64_t max_pixels) {
  return width < 1 || height < 1 ||
         static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > max_pixels;
}

// gdk-pixbuf's message, with the name it was given replaced by the one the user knows.
std::string message_of(GError *gerror, const std::string &via, const std::string &name) {
  std::string text = gerror ? gerror->message : "not an image gdk-pixbuf can read";
  for (size_t at; (at = text.find(via)) != std::string::npos;) text.replace(at, via.size(), name);
  return text;
}

// Loads the open file fd. Both looks go through the same open file (by its /proc name), so
// that the file whose header was checked is the file that is decoded.
GdkPixbuf *load_fd(int fd, const std::string &name, uint64_t max_pixels, std::string &error) {
  std::string via = "/proc/self/fd/" + std::to_string(fd);
  if (access(via.c_str(), R_OK) != 0) via = name;
  // The size from the header alone: gdk-pixbuf's loaders stop once they know it, before
  // they take a pixel buffer.
  int width = 0, height = 0;
  if (gdk_pixbuf_get_file_info(via.c_str(), &width, &height) && over(width, height, max_pixels)) {
    error = too_big_text(width, height, max_pixels);
    return nullptr;
  }
  GError *gerror = nullptr;
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(via.c_str(), &gerror);
  if (!pixbuf) {
    error = message_of(gerror, via, name);
    g_clear_error(&gerror);
    return nullptr;
  }
  // A loader that did not tell the size from the header still meets the cap here.
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  if (over(w, h, max_pixels)) {
    error = too_big_text(w, h, max_pixels);
    g_object_unref(pixbuf);
    return nullptr;
  }
  return pixbuf;
}

}  // namespace

GdkPixbuf *load_pixbuf(const std::string &path, uint64_t max_pixels, std::string &error) {
  wire::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) {
    error = std::string("cannot be read: ") + std::strerror(errno);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "cannot be read: it is a folder";
    return nullptr;
  }
  return load_fd(fd.get(), path, max_pixels, error);
}

GdkPixbuf *load_pixbuf_bytes(std::span<const uint8_t> bytes, uint64_t max_pixels,
                             std::string &error) {
  wire::UniqueFd fd(memfd_create("vorn-image", MFD_CLOEXEC));
  size_t done = 0;
  while (fd && done < bytes.size()) {
    ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      error = std::string("cannot be read: ") + std::strerror(errno);
      return nullptr;
    }
    done += static_cast<size_t>(n);
  }
  if (!fd) {
    error = std::string("cannot be read: ") + std::strerror(errno);
    return nullptr;
  }
  return load_fd(fd.get(), "the image", max_pixels, error);
}

}  // namespace vorn
