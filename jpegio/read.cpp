// Opening a JPEG (its header and markers) and decoding its pixels into the caller's rows.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "guard.h"
#include "jpegio.h"
#include "markers.h"

namespace jpegio {

struct Decoder {
  Bytes data;
  detail::ErrorManager errors;
  jpeg_decompress_struct cinfo{};
  bool created = false;
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

void DecoderDeleter::operator()(Decoder *decoder) const {
  delete decoder;
}

namespace {

std::string errno_text() {
  return std::strerror(errno);
}

Bytes read_all(int fd, const std::string &name) {
  Bytes data;
  size_t size = 0;
  for (;;) {
    if (data.size() - size < 65536) data.resize(std::max<size_t>(data.size() * 2, 1 << 20));
    const ssize_t n = ::read(fd, data.data() + size, data.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(name + ": cannot read: " + errno_text());
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  data.resize(size);
  return data;
}

ColourSpace colour_space_of(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return ColourSpace::grey;
    case JCS_YCbCr:
      return ColourSpace::ycbcr;
    case JCS_RGB:
      return ColourSpace::rgb;
    case JCS_CMYK:
      return ColourSpace::cmyk;
    case JCS_YCCK:
      return ColourSpace::ycck;
    default:
      return ColourSpace::other;
  }
}

Subsampling subsampling_of(const jpeg_decompress_struct &cinfo) {
  if (cinfo.num_components < 3) return Subsampling::none;
  for (int c = 1; c < cinfo.num_components; ++c)
    if (cinfo.comp_info[c].h_samp_factor != 1 || cinfo.comp_info[c].v_samp_factor != 1)
      return Subsampling::other;
  struct Name {
    int h, v;
    Subsampling subsampling;
  };
  constexpr Name kNames[] = {{1, 1, Subsampling::s444},
                             {2, 1, Subsampling::s422},
                             {2, 2, Subsampling::s420},
                             {1, 2, Subsampling::s440},
                             {4, 1, Subsampling::s411}};
  for (const Name &name : kNames)
    if (cinfo.comp_info[0].h_samp_factor == name.h && cinfo.comp_info[0].v_samp_factor == name.v)
      return name.subsampling;
  return Subsampling::other;
}

void read_quant_tables(const jpeg_decompress_struct &cinfo, Header &header) {
  int used[2] = {-1, -1};
  for (int c = 0; c < std::min(cinfo.num_components, 2); ++c) {
    const int number = cinfo.comp_info[c].quant_tbl_no;
    if (number < 0 || number >= NUM_QUANT_TBLS || cinfo.quant_tbl_ptrs[number] == nullptr) break;
    if (c == 1 && (cinfo.num_components < 3 || number == used[0])) break;
    used[c] = number;
    QuantTable table;
    std::copy_n(cinfo.quant_tbl_ptrs[number]->quantval, 64, table.values);
    header.quant_tables.push_back(table);
  }
  header.quality = estimate_quality(header.quant_tables);
}

Reader open_bytes(Bytes data, const std::string &name, const ReadOptions &options) {
  Reader reader;
  reader.name = name;
  reader.decoder.reset(new Decoder);
  Decoder &d = *reader.decoder;
  d.data = std::move(data);
  if (d.data.size() < 3 || d.data[0] != 0xFF || d.data[1] != 0xD8)
    throw Error(name + ": not a JPEG file");
  detail::install(*reinterpret_cast<jpeg_common_struct *>(&d.cinfo), d.errors);
  int result = 0;
  detail::checked(d.errors, name, [&] {
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_mem_src(&d.cinfo, d.data.data(), static_cast<unsigned long>(d.data.size()));
    jpeg_save_markers(&d.cinfo, JPEG_COM, 0xFFFF);
    for (int app : {1, 2, 13}) jpeg_save_markers(&d.cinfo, JPEG_APP0 + app, 0xFFFF);
    result = jpeg_read_header(&d.cinfo, TRUE);
  });
  if (result != JPEG_HEADER_OK) throw Error(name + ": no image in the JPEG file");

  const jpeg_decompress_struct &cinfo = d.cinfo;
  Header &header = reader.header;
  header.width = cinfo.image_width;
  header.height = cinfo.image_height;
  header.components = static_cast<unsigned>(cinfo.num_components);
  header.colour_space = colour_space_of(cinfo.jpeg_color_space);
  header.adobe = cinfo.saw_Adobe_marker != 0;
  header.subsampling = subsampling_of(cinfo);
  header.progressive = cinfo.progressive_mode != 0;
  header.restart_interval = cinfo.restart_interval;
  read_quant_tables(cinfo, header);

  Metadata &metadata = header.metadata;
  std::vector<detail::IccChunk> icc_chunks;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next)
    detail::take_marker(m->marker, {m->data, m->data_length}, metadata, icc_chunks);
  metadata.icc = detail::assemble_icc(std::move(icc_chunks), name);
  if (cinfo.saw_JFIF_marker) {
    metadata.has_density = true;
    metadata.density = {cinfo.density_unit, cinfo.X_density, cinfo.Y_density};
  }
  header.orientation = exif_orientation(metadata.exif);

  if (header.colour_space == ColourSpace::other)
    throw Error(name + ": unsupported JPEG colour space (" + std::to_string(header.components) +
                " components)");
  if (options.max_pixels != 0 && uint64_t{header.width} * header.height > options.max_pixels)
    throw Error(name + ": " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                " pixels is more than the limit of " + std::to_string(options.max_pixels));
  return reader;
}

// 255 * 255 products to 0..255, rounded: x / 255 without a division.
uint8_t div255(unsigned x) {
  x += 128;
  return static_cast<uint8_t>((x + (x >> 8)) >> 8);
}

void cmyk_to_rgb(const uint8_t *cmyk, uint8_t *rgb, uint32_t width, bool inverted) {
  const unsigned flip = inverted ? 0 : 255;
  for (uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = cmyk[3] ^ flip;
    rgb[0] = div255((cmyk[0] ^ flip) * k);
    rgb[1] = div255((cmyk[1] ^ flip) * k);
    rgb[2] = div255((cmyk[2] ^ flip) * k);
  }
}

}  // namespace

Reader open_jpeg_memory(std::span<const uint8_t> data, const std::string &name,
                        const ReadOptions &options) {
  return open_bytes(Bytes(data.begin(), data.end()), name, options);
}

Reader open_jpeg_fd(int fd, const std::string &name, const ReadOptions &options) {
  return open_bytes(read_all(fd, name), name, options);
}

Reader open_jpeg(const std::string &path, const ReadOptions &options) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(path + ": cannot open: " + errno_text());
  Bytes data;
  try {
    data = read_all(fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return open_bytes(std::move(data), path, options);
}

void decode(Reader &reader, MutableImageView dst, const DecodeOptions &options) {
  const std::string &name = reader.name;
  const Header &header = reader.header;
  if (reader.done || !reader.decoder) throw Error(name + ": the JPEG is decoded already");
  reader.done = true;
  if (dst.width != header.width || dst.height != header.height || dst.channels != 3 ||
      dst.rowstride < size_t{dst.width} * 3 ||
      dst.pixels.size() < (dst.height - 1) * dst.rowstride + size_t{dst.width} * 3)
    throw Error(name + ": the pixel buffer does not match the image (" +
                std::to_string(header.width) + " x " + std::to_string(header.height) + " RGB)");
  Decoder &d = *reader.decoder;
  jpeg_decompress_struct &cinfo = d.cinfo;
  const bool cmyk =
      header.colour_space == ColourSpace::cmyk || header.colour_space == ColourSpace::ycck;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  detail::checked(d.errors, name, [&] { jpeg_start_decompress(&cinfo); });
  if (cinfo.output_width != header.width || cinfo.output_height != header.height)
    throw Error(name + ": the decoder's size differs from the header's");

  constexpr unsigned kBatch = 16;
  Bytes cmyk_rows(cmyk ? size_t{header.width} * 4 * kBatch : 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    const uint32_t first = cinfo.output_scanline;
    const unsigned count = std::min(kBatch, cinfo.output_height - first);
    JSAMPROW rows[kBatch];
    for (unsigned i = 0; i < count; ++i)
      rows[i] = cmyk ? cmyk_rows.data() + size_t{i} * header.width * 4
                     : dst.pixels.data() + (first + i) * dst.rowstride;
    JDIMENSION got = 0;
    detail::checked(d.errors, name, [&] { got = jpeg_read_scanlines(&cinfo, rows, count); });
    if (got == 0) throw Error(name + ": the decoder stopped early");
    if (cmyk)
      for (unsigned i = 0; i < got; ++i)
        cmyk_to_rgb(rows[i], dst.pixels.data() + (first + i) * dst.rowstride, header.width,
                    header.adobe);
    if (options.on_rows) options.on_rows(cinfo.output_scanline);
    if (options.stop_requested && cinfo.output_scanline < cinfo.output_height &&
        options.stop_requested())
      throw Interrupted(name + ": interrupted");
  }
  detail::checked(d.errors, name, [&] { jpeg_finish_decompress(&cinfo); });
}

}  // namespace jpegio
