// jpegio's decode on many threads against one thread and against plain libjpeg: for any bytes
// that open, a decode in bands (restart intervals, or MCU rows found by walking the codes, with
// the limits made small so that files of a few hundred bytes are banded) refuses what one
// thread refuses and gives its pixels byte for byte; and where libjpeg decodes the file in one
// piece (on its checked path, as jpegio reads) with no warning and jpegio decodes it too, the
// pixels are the same.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "jpegio.h"

namespace {

constexpr uint64_t kCap = 1 << 19;

// jpegio's decode of DATA on THREADS threads: the pixels, or nothing when it refuses. The rows
// reported done grow to the height.
std::optional<std::vector<uint8_t>> jpegio_decode(const uint8_t *data, size_t size,
                                                  unsigned threads, bool small_bands,
                                                  jpegio::DecodeReport &report) {
  std::optional<jpegio::Reader> reader;
  try {
    reader.emplace(jpegio::open_jpeg_memory({data, size}, "fuzz.jpg", {.max_pixels = kCap}));
  } catch (const jpegio::Error &) {
    return std::nullopt;
  }
  const jpegio::Header &header = reader->header;
  std::vector<uint8_t> pixels(size_t{header.width} * header.height * 3);
  jpegio::DecodeOptions options;
  options.threads = threads;
  options.small_bands = small_bands;
  uint32_t last = 0;
  options.on_rows = [&](uint32_t done) {
    if (done <= last || done > header.height) __builtin_trap();
    last = done;
  };
  try {
    report = jpegio::decode(
        *reader, {header.width, header.height, 3, size_t{header.width} * 3, pixels}, options);
  } catch (const jpegio::Error &) {
    return std::nullopt;
  }
  if (last != header.height) __builtin_trap();
  if (threads == 1 && report.banded) __builtin_trap();
  return pixels;
}

// libjpeg on its own, one piece, every warning counted.
struct Plain {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  unsigned warnings = 0;
};

// The input handed to libjpeg in pieces of 511 bytes, as jpegio hands it: libjpeg-turbo's
// fast Huffman path needs 512 bytes a block at hand, and reads some damage otherwise than
// its checked path does, without a warning on either (a run of 0xFF bytes inside the coded
// data, for one). jpegio decodes on the checked path; so does this reference.
struct Pieces {
  jpeg_source_mgr pub;
  const uint8_t *next;
  size_t left;
};

void pieces_init(j_decompress_ptr) {}
boolean pieces_fill(j_decompress_ptr cinfo) {
  static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
  auto *source = reinterpret_cast<Pieces *>(cinfo->src);
  if (source->left == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->pub.next_input_byte = kEnd;
    source->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  const size_t n = std::min<size_t>(source->left, 511);
  source->pub.next_input_byte = source->next;
  source->pub.bytes_in_buffer = n;
  source->next += n;
  source->left -= n;
  return TRUE;
}
void pieces_skip(j_decompress_ptr cinfo, long count) {
  while (count > 0) {
    if (cinfo->src->bytes_in_buffer == 0) pieces_fill(cinfo);
    const size_t n = std::min<size_t>(static_cast<size_t>(count), cinfo->src->bytes_in_buffer);
    cinfo->src->next_input_byte += n;
    cinfo->src->bytes_in_buffer -= n;
    count -= static_cast<long>(n);
  }
}
void pieces_term(j_decompress_ptr) {}

void plain_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<Plain *>(cinfo->err)->jump, 1);
}

void plain_message(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<Plain *>(cinfo->err)->warnings;
}

uint8_t div255(unsigned x) {
  return static_cast<uint8_t>((x + 127) / 255);
}

// DATA decoded by libjpeg alone to RGB (CMYK and YCCK as jpegio.h says it converts them),
// when it decodes with no error and no warning.
bool plain_decode(const uint8_t *data, size_t size, std::vector<uint8_t> &rgb) {
  Plain plain;
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&plain.pub);
  plain.pub.error_exit = plain_error;
  plain.pub.emit_message = plain_message;
  std::vector<uint8_t> row;
  if (setjmp(plain.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  Pieces pieces{
      {nullptr, 0, pieces_init, pieces_fill, pieces_skip, jpeg_resync_to_restart, pieces_term},
      data,
      size};
  cinfo.src = &pieces.pub;
  jpeg_read_header(&cinfo, TRUE);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (uint64_t{cinfo.image_width} * cinfo.image_height > kCap) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const unsigned channels = cmyk ? 4 : 3;
  const size_t width = cinfo.output_width;
  rgb.assign(width * cinfo.output_height * 3, 0);
  row.resize(width * channels);
  while (cinfo.output_scanline < cinfo.output_height) {
    const size_t y = cinfo.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    uint8_t *out = rgb.data() + y * width * 3;
    if (!cmyk) {
      std::memcpy(out, row.data(), width * 3);
      continue;
    }
    const unsigned flip = cinfo.saw_Adobe_marker ? 0 : 255;
    for (size_t x = 0; x < width; ++x) {
      const uint8_t *p = row.data() + x * 4;
      const unsigned k = p[3] ^ flip;
      for (unsigned c = 0; c < 3; ++c) out[x * 3 + c] = div255((p[c] ^ flip) * k);
    }
  }
  const bool complete = cinfo.output_scanline == cinfo.output_height;
  if (complete) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return complete && plain.warnings == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  jpegio::DecodeReport report;
  const std::optional<std::vector<uint8_t>> one = jpegio_decode(data, size, 1, false, report);
  struct Run {
    unsigned threads;
    bool small_bands;
  };
  for (const Run run : {Run{4, true}, Run{16, true}, Run{3, false}}) {
    const std::optional<std::vector<uint8_t>> many =
        jpegio_decode(data, size, run.threads, run.small_bands, report);
    if (one.has_value() != many.has_value()) __builtin_trap();
    if (one && *one != *many) __builtin_trap();
    // A file that decodes whole cuts into bands that decode.
    if (one && report.band_refused) __builtin_trap();
  }
  // jpegio may refuse more than libjpeg does (a code no table has, which libjpeg-turbo's fast
  // decoder takes for a zero without a warning), never decode otherwise.
  std::vector<uint8_t> plain;
  if (one && plain_decode(data, size, plain) && plain != *one) __builtin_trap();
  return 0;
}
