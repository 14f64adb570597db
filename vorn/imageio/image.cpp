#include "image.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/replace_file.h"
#include "base/signals.h"
#include "image_png.h"
#include "pixbuf_load.h"
#include "validate.h"

namespace vorn {

namespace {

std::string lower_extension(const std::string &path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

uint64_t default_max_pixels() {
  // A run holds an image about three times (the decoded file, the drawable, its shadow) at
  // up to 4 bytes a pixel: a default that keeps that within the machine's memory.
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  uint64_t fits = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) / 12 : 0;
  return fits > 0 && fits < wire::kMaxPixels ? fits : wire::kMaxPixels;
}

uint64_t pixel_cap(uint64_t given) {
  uint64_t n = given ? given : default_max_pixels();
  return n < wire::kMaxPixels ? n : wire::kMaxPixels;
}

namespace {

Error file_error(std::string message) {
  return {interrupted() ? ErrorKind::INTERRUPTED : ErrorKind::FILE, std::move(message)};
}

bool load_any(const std::string &path, uint64_t max_pixels, Image &image, std::string &error,
              double *decode_ms) {
  // PNG goes the fast way, decoded straight into the drawable; the rest through gdk-pixbuf.
  if (is_png_file(path)) return load_png_image(path, max_pixels, image, error, decode_ms);
  auto t0 = std::chrono::steady_clock::now();
  GdkPixbuf *pixbuf = load_pixbuf(path, max_pixels, error);
  if (decode_ms) {
    *decode_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  if (!pixbuf) return false;
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int width = gdk_pixbuf_get_width(pixbuf);
  int height = gdk_pixbuf_get_height(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
    error = "not an 8-bit RGB or RGBA image";
    g_object_unref(pixbuf);
    return false;
  }
  std::string why;
  if (!wire::valid_drawable(width, height, channels, 0, 0, width, height, why)) {
    error = "too large: " + why;
    g_object_unref(pixbuf);
    return false;
  }
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.bpp = static_cast<uint32_t>(channels);
  const uint64_t row = uint64_t{image.width} * image.bpp;
  if (!make_drawable_memory(image, error)) {
    g_object_unref(pixbuf);
    return false;
  }
  const uint8_t *src = gdk_pixbuf_read_pixels(pixbuf);
  const uint64_t stride = static_cast<uint64_t>(gdk_pixbuf_get_rowstride(pixbuf));
  for (uint64_t y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data + y * row, src + y * stride, row);
  }
  g_object_unref(pixbuf);
  image.has_selection = false;
  image.selection = Rect{0, 0, width, height};
  return true;
}

}  // namespace

std::string writable_format_for(const std::string &path) {
  std::string ext = lower_extension(path);
  if (ext.empty()) return "";
  std::string found;
  GSList *formats = gdk_pixbuf_get_formats();
  for (GSList *l = formats; l && found.empty(); l = l->next) {
    auto *format = static_cast<GdkPixbufFormat *>(l->data);
    if (!gdk_pixbuf_format_is_writable(format)) continue;
    gchar **exts = gdk_pixbuf_format_get_extensions(format);
    for (gchar **e = exts; e && *e; ++e) {
      if (ext == *e) {
        gchar *name = gdk_pixbuf_format_get_name(format);
        found = name;
        g_free(name);
        break;
      }
    }
    g_strfreev(exts);
  }
  g_slist_free(formats);
  return found;
}

namespace {

struct CallbackTarget {
  int fd;
  int error = 0;
};

gboolean write_to_fd(const gchar *buf, gsize count, GError **gerror, gpointer data) {
  auto *target = static_cast<CallbackTarget *>(data);
  if (write_all(target->fd, buf, count)) return TRUE;
  target->error = errno;
  g_set_error(gerror, G_FILE_ERROR, g_file_error_from_errno(errno), "cannot write: %s",
              std::strerror(errno));
  return FALSE;
}

bool encode_any(const Image &image, int fd, const std::string &format, std::string &error) {
  // PNG goes the fast way: pngio's encoder on every core.
  if (format == "png") return write_png_image(image, fd, error);
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_data(
      image.pixels.data, GDK_COLORSPACE_RGB, image.bpp == 4, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * image.bpp), nullptr, nullptr);
  // Into the descriptor, never a file opened again by name.
  CallbackTarget target{fd};
  GError *gerror = nullptr;
  bool ok =
      gdk_pixbuf_save_to_callback(pixbuf, write_to_fd, &target, format.c_str(), &gerror, nullptr);
  g_object_unref(pixbuf);
  if (!ok) error = gerror ? gerror->message : "gdk-pixbuf could not write it";
  g_clear_error(&gerror);
  return ok;
}

bool save_any(const Image &image, const std::string &path, const std::string &format,
              std::string &error) {
  // A file replaced keeps its permission bits; a new one gets what the umask gives.
  struct stat st;
  mode_t mode =
      lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 07777 : new_file_mode();
  AtomicFile file;
  if (!atomic_begin(file, path, mode, error)) return false;
  return encode_any(image, file.fd(), format, error) && atomic_commit(file, error);
}

}  // namespace

bool load_image(const std::string &path, uint64_t max_pixels, Image &image, Error &error,
                double *decode_ms) {
  std::string why;
  if (load_any(path, pixel_cap(max_pixels), image, why, decode_ms)) return true;
  error = file_error(why);
  return false;
}

bool encode_image(const Image &image, int fd, const std::string &format, Error &error) {
  std::string why;
  if (encode_any(image, fd, format, why)) return true;
  error = file_error(why);
  return false;
}

bool save_image(const Image &image, const std::string &path, const std::string &format,
                Error &error) {
  std::string why;
  if (save_any(image, path, format, why)) return true;
  error = file_error(why);
  return false;
}

}  // namespace vorn
