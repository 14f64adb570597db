#include "pixbuf_load.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <future>
#include <system_error>

#include "formats.h"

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

uint32_t little_endian(const uint8_t *p, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | p[k];
  return v;
}

struct LoadState {
  std::span<const uint8_t> bytes;
  uint64_t max_pixels = 0;
  std::string refused;  // why the size was refused in size-prepared
  int width = 0, height = 0;
  int rows_updated = 0;  // how far down the loader has delivered rows
  const RowProgress *on_rows = nullptr;
  bool stopped = false;  // on_rows said so
  const SizeTold *on_size = nullptr;
};

void on_size_prepared(GdkPixbufLoader *loader, int width, int height, gpointer data) {
  auto *state = static_cast<LoadState *>(data);
  state->width = width;
  state->height = height;
  std::string format;
  if (GdkPixbufFormat *f = gdk_pixbuf_loader_get_format(loader)) {
    gchar *text = gdk_pixbuf_format_get_name(f);
    format = text;
    g_free(text);
  }
  if (over(width, height, state->max_pixels)) {
    state->refused = too_big_text(width, height, state->max_pixels);
  } else {
    state->refused =
        more_than_the_bytes_hold(format, uint64_t(width), uint64_t(height), state->bytes);
  }
  // A size of 0 x 0 makes the loader stop before it takes a pixel buffer.
  if (!state->refused.empty()) {
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  } else if (state->on_size && *state->on_size) {
    (*state->on_size)(width, height);
  }
}

void on_area_updated(GdkPixbufLoader *, int, int y, int, int height, gpointer data) {
  auto *state = static_cast<LoadState *>(data);
  if (y + height > state->rows_updated) state->rows_updated = y + height;
  if (state->on_rows && *state->on_rows && state->height > 0 &&
      !(*state->on_rows)(uint64_t(state->rows_updated), uint64_t(state->height))) {
    state->stopped = true;
  }
}

// What a loader says through GLib's log while it decodes on this thread (the HEIF and AVIF
// loaders tell a damaged file that way, not in their error), kept for the reason instead of
// reaching the terminal raw.
thread_local std::string *loader_said = nullptr;

struct LoaderLog {
  GLogFunc previous = nullptr;
  gpointer previous_data = nullptr;
  std::string said;
  LoaderLog() {
    loader_said = &said;
    previous = g_log_set_default_handler(take, this);
  }
  ~LoaderLog() {
    g_log_set_default_handler(previous, previous_data);
    loader_said = nullptr;
  }
  LoaderLog(const LoaderLog &) = delete;
  LoaderLog &operator=(const LoaderLog &) = delete;
  static void take(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer p) {
    auto *log = static_cast<LoaderLog *>(p);
    if (loader_said && message && (level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)) == 0) {
      std::string text = message;
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
      if (!loader_said->empty()) *loader_said += "; ";
      *loader_said += text;
      return;
    }
    (log->previous ? log->previous : g_log_default_handler)(domain, level, message, nullptr);
  }
};

}  // namespace

// deflate's 1032 to 1 on 1-bit rows, and then some.
constexpr uint64_t kPngPixelsPerByte = 8300;

uint64_t pixels_the_bytes_can_hold(const std::string &format, std::span<const uint8_t> bytes) {
  const uint64_t n = bytes.size();
  if (format == "bmp" && n >= 34 && little_endian(bytes.data() + 14, 4) >= 40) {
    // Uncompressed (BI_RGB, BI_BITFIELDS): every row is stored, padded to 4 bytes.
    const uint32_t compression = little_endian(bytes.data() + 30, 4);
    const uint32_t bits = little_endian(bytes.data() + 28, 2);
    if ((compression == 0 || compression == 3) && bits > 0) {
      const uint64_t width =
          static_cast<uint32_t>(std::abs(int32_t(little_endian(bytes.data() + 18, 4))));
      const uint64_t row = (width * bits + 31) / 32 * 4;
      return row ? n / row * width : kNoBound;
    }
    return n * 128;  // run-length: a run of 255 pixels in two bytes
  }
  // At least a bit for each 8x8 block's DC value and one for its end; LZW codes of 12 bits
  // for strings of up to 4096 pixels; deflate's 1032 to 1 on 1-bit rows. Generous bounds
  // that no valid file reaches.
  if (format == "jpeg") return n * 4096;
  if (format == "gif") return n * 8192;
  if (format == "png") return n * kPngPixelsPerByte;
  return kNoBound;
}

std::string more_than_the_bytes_hold(const std::string &format, uint64_t width, uint64_t height,
                                     std::span<const uint8_t> bytes, uint64_t file_size) {
  if (format == "png" && file_size > bytes.size()) {
    if (width * height <= file_size * kPngPixelsPerByte) return "";
  } else if (width * height <= pixels_the_bytes_can_hold(format, bytes)) {
    return "";
  }
  return "damaged or truncated: its header claims " + std::to_string(width) + "x" +
         std::to_string(height) + " pixels, more than its " +
         std::to_string(std::max<uint64_t>(file_size, bytes.size())) + " bytes can hold";
}

GdkPixbuf *load_pixbuf_bytes(std::span<const uint8_t> bytes, uint64_t max_pixels,
                             std::string &error, std::string *format, const RowProgress &on_rows,
                             const SizeTold &on_size, const std::function<void()> &fed) {
  if (std::string fault = header_fault(bytes); !fault.empty()) {
    error = "damaged or truncated: " + fault;
    return nullptr;
  }
  // libjpeg's own look at a JPEG's stream runs beside the loader's decode.
  std::future<std::string> jpeg_look;
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    try {
      jpeg_look =
          std::async(std::launch::async, [bytes] { return truncation_reason("jpeg", bytes); });
    } catch (const std::exception &) {  // no thread (or memory): the look comes after the decode
    }
  }
  LoadState state{bytes, max_pixels, {}, 0, 0, 0, &on_rows, false, &on_size};
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &state);
  g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &state);
  GError *gerror = nullptr;
  LoaderLog log;
  // Told in pieces when someone listens, so that a stop takes effect between two of them.
  const size_t piece = on_rows ? size_t{1} << 18 : bytes.size();
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size() && !state.stopped; at += piece) {
    if (on_rows && !on_rows(uint64_t(state.rows_updated), uint64_t(state.height))) {
      state.stopped = true;
      break;
    }
    ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(piece, bytes.size() - at),
                                 &gerror);
  }
  if (ok && fed) fed();
  // Closed in any case: a loader must be closed before it goes.
  ok = gdk_pixbuf_loader_close(loader, ok ? &gerror : nullptr) && ok;
  std::string name;
  if (GdkPixbufFormat *f = gdk_pixbuf_loader_get_format(loader)) {
    gchar *text = gdk_pixbuf_format_get_name(f);
    name = text;
    g_free(text);
  }
  if (format) *format = name;
  GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (state.stopped) {
    error = "interrupted while decoding";
  } else if (!state.refused.empty()) {
    error = state.refused;
  } else if (!ok && gerror && gerror->domain == GDK_PIXBUF_ERROR &&
             gerror->code == GDK_PIXBUF_ERROR_UNKNOWN_TYPE) {
    error = unknown_format_text(bytes);
  } else if (!ok || !pixbuf) {
    error = std::string("damaged or truncated: ") + (gerror ? gerror->message
                                                     : !log.said.empty()
                                                         ? log.said
                                                         : "the decoder gave no picture");
  } else if (std::string cut = name == "jpeg" && jpeg_look.valid() ? jpeg_look.get()
                                                                   : truncation_reason(name, bytes);
             !cut.empty()) {
    error = "damaged or truncated: " + cut;
  } else if (state.rows_updated < gdk_pixbuf_get_height(pixbuf) && is_single_picture(name)) {
    error = "damaged or truncated: the decoder gave " + std::to_string(state.rows_updated) +
            " of its " + std::to_string(gdk_pixbuf_get_height(pixbuf)) + " rows";
  } else if (over(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), max_pixels)) {
    // A loader that did not tell the size before decoding still meets the cap here.
    error = too_big_text(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), max_pixels);
  } else {
    g_object_ref(pixbuf);
    g_clear_error(&gerror);
    g_object_unref(loader);
    return pixbuf;
  }
  g_clear_error(&gerror);
  g_object_unref(loader);
  return nullptr;
}

}  // namespace vorn
