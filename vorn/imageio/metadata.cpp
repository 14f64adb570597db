#include "metadata.h"

// exiv2 0.27 hands images out as std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "png_chunks.h"
#include "png_text.h"
#include "segments.h"

namespace vorn {
namespace {

void quiet_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

double rational(const Exiv2::ExifData &exif, const char *key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() == 0) return 0;
  Exiv2::Rational r = it->toRational(0);
  return r.second > 0 ? double(r.first) / r.second : 0;
}

// The resolution in dots per inch from XResolution, YResolution and ResolutionUnit.
void exif_resolution(const Exiv2::ExifData &exif, ImageInfo &info) {
  double x = rational(exif, "Exif.Image.XResolution");
  double y = rational(exif, "Exif.Image.YResolution");
  if (x <= 0 || y <= 0) return;
  auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
  long u = unit != exif.end() && unit->count() ? unit->toLong(0) : 2;
  if (u == 1) return;  // no unit: an aspect ratio only
  double scale = u == 3 ? 2.54 : 1.0;
  info.x_dpi = x * scale;
  info.y_dpi = y * scale;
}

// Tags that would be false for the output: its size, its orientation, its thumbnail, and the
// layout of the input's own file (strips, tiles, samples, compression), which the encoder
// writes anew.
void make_true(Exiv2::ExifData &exif, Exiv2::XmpData &xmp, const ImageInfo &info, uint32_t width,
               uint32_t height) {
  Exiv2::ExifThumb(exif).erase();
  static const char *const layout[] = {"Exif.Image.ImageWidth",
                                       "Exif.Image.ImageLength",
                                       "Exif.Image.BitsPerSample",
                                       "Exif.Image.Compression",
                                       "Exif.Image.PhotometricInterpretation",
                                       "Exif.Image.StripOffsets",
                                       "Exif.Image.SamplesPerPixel",
                                       "Exif.Image.RowsPerStrip",
                                       "Exif.Image.StripByteCounts",
                                       "Exif.Image.PlanarConfiguration",
                                       "Exif.Image.TileWidth",
                                       "Exif.Image.TileLength",
                                       "Exif.Image.TileOffsets",
                                       "Exif.Image.TileByteCounts",
                                       "Exif.Image.ExtraSamples",
                                       "Exif.Image.SampleFormat",
                                       "Exif.Image.Predictor",
                                       "Exif.Image.InterColorProfile",
                                       "Exif.Image.FillOrder",
                                       "Exif.Image.NewSubfileType",
                                       "Exif.Image.SubIFDs",
                                       "Exif.Image.JPEGTables"};
  for (const char *key : layout) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end()) exif.erase(it);
  }
  // XMP's own thumbnails are as stale as EXIF's; the pointer to an extended XMP packet (the
  // part of a large packet a JPEG carries in further segments) points to nothing, since only
  // the main packet is carried.
  for (auto it = xmp.begin(); it != xmp.end();) {
    const std::string key = it->key();
    const bool stale =
        key.rfind("Xmp.xmp.Thumbnails", 0) == 0 || key == "Xmp.xmpNote.HasExtendedXMP";
    it = stale ? xmp.erase(it) : std::next(it);
  }
  if (info.oriented) {
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it != exif.end()) it->setValue("1");
    auto x = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (x != xmp.end()) x->setValue("1");
  }
  if (!exif.empty() && info.x_dpi > 0 && info.y_dpi > 0) {
    // The resolution the output is written with, in every place that states it.
    exif["Exif.Image.XResolution"] = Exiv2::URational(uint32_t(std::lround(info.x_dpi)), 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(uint32_t(std::lround(info.y_dpi)), 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
  }
  if (exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != exif.end() ||
      exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension")) != exif.end()) {
    exif["Exif.Photo.PixelXDimension"] = width;
    exif["Exif.Photo.PixelYDimension"] = height;
  }
  for (const char *key : {"Xmp.exif.PixelXDimension", "Xmp.tiff.ImageWidth"}) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it != xmp.end()) it->setValue(std::to_string(width));
  }
  for (const char *key : {"Xmp.exif.PixelYDimension", "Xmp.tiff.ImageLength"}) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it != xmp.end()) it->setValue(std::to_string(height));
  }
}

// Only the formats whose metadata vorn carries: exiv2's parsers of others (video containers,
// raw formats) are not for untrusted bytes, and it writes none of the rest.
bool carried(std::span<const uint8_t> file) {
  const int type = Exiv2::ImageFactory::getType(file.data(), static_cast<long>(file.size()));
  return type == Exiv2::ImageType::jpeg || type == Exiv2::ImageType::png ||
         type == Exiv2::ImageType::tiff || type == Exiv2::ImageType::webp;
}

// The number of components a JPEG's frame header gives, from the markers before it; 0 when
// the bytes are not a JPEG or have no frame header.
int jpeg_components(std::span<const uint8_t> file) {
  int components = 0;
  jpegio::for_each_segment(file, [&](const jpegio::MarkerSegment &segment) {
    if (!jpegio::is_frame_marker(segment.marker)) return true;
    if (segment.payload.size() >= 6) components = segment.payload[5];
    return false;
  });
  return components;
}

// A JPEG's APP2 segments of the ICC profile's chunks, in the file's order, from the markers
// before its first scan: where each segment starts, its length with its marker, and its
// chunk's bytes.
struct IccSegment {
  size_t at, size;
  std::span<const uint8_t> chunk;
};

std::vector<IccSegment> jpeg_icc_segments(std::span<const uint8_t> file) {
  static constexpr char kIcc[] = "ICC_PROFILE";  // and its NUL: 12 bytes
  std::vector<IccSegment> found;
  jpegio::for_each_segment(file, [&](const jpegio::MarkerSegment &segment) {
    if (segment.marker == 0xE2 && segment.payload.size() >= 14 &&
        std::memcmp(segment.payload.data(), kIcc, 12) == 0)
      found.push_back({segment.at, segment.size, segment.payload.subspan(14)});
    return true;
  });
  return found;
}

// Why the profile that CHUNKS make (in the file's order, as exiv2 joins them) is not one: its
// header's size (its first four bytes) is not the length of the whole, the one check exiv2
// makes; "" when it is one. No copy of the chunks is made.
std::string icc_fault(const std::vector<IccSegment> &chunks) {
  uint64_t total = 0;
  for (const IccSegment &c : chunks) total += c.chunk.size();
  const std::string whole = std::to_string(total) + " bytes in " + std::to_string(chunks.size()) +
                            (chunks.size() == 1 ? " chunk" : " chunks");
  std::vector<uint8_t> head;
  for (const IccSegment &c : chunks) {
    for (size_t k = 0; k < c.chunk.size() && head.size() < 4; ++k) head.push_back(c.chunk[k]);
  }
  if (head.size() < 4) return whole + ", too few for a profile's header";
  const uint64_t stated =
      uint64_t{head[0]} << 24 | uint64_t{head[1]} << 16 | uint64_t{head[2]} << 8 | head[3];
  if (stated == total) return "";
  return whole + ", but its header says " + std::to_string(stated);
}

// FILE without the segments of CHUNKS.
std::vector<uint8_t> without_segments(std::span<const uint8_t> file,
                                      const std::vector<IccSegment> &chunks) {
  std::vector<uint8_t> out;
  size_t from = 0;
  for (const IccSegment &c : chunks) {
    out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(from),
               file.begin() + static_cast<ptrdiff_t>(c.at));
    from = c.at + c.size;
  }
  out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(from), file.end());
  return out;
}

}  // namespace

bool profile_fits(const std::vector<uint8_t> &icc, bool grey) {
  if (icc.size() < 20) return false;
  const std::string space(reinterpret_cast<const char *>(icc.data()) + 16, 4);
  return space == (grey ? "GRAY" : "RGB ");
}

namespace {

void read_with_exiv2(std::span<const uint8_t> file, ImageInfo &info, std::string &warning) {
  std::vector<uint8_t> kept;  // a JPEG without the chunks of a profile that is not one
  try {
    if (!carried(file)) return;
    // exiv2 refuses a JPEG's whole metadata for a profile that is not one: that profile is
    // left out, and the rest read without it.
    if (const std::vector<IccSegment> chunks = jpeg_icc_segments(file); !chunks.empty()) {
      if (std::string fault = icc_fault(chunks); !fault.empty()) {
        warning = "its ICC profile is not a valid one (" + fault + "); it is left out";
        kept = without_segments(file, chunks);
        file = kept;
      }
    }
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    image->readMetadata();
    if (image->iccProfileDefined()) {
      const Exiv2::DataBuf *icc = image->iccProfile();
      info.icc.assign(icc->pData_, icc->pData_ + icc->size_);
    }
    Exiv2::ExifData &exif = image->exifData();
    if (image->imageType() == Exiv2::ImageType::tiff) {
      // A TIFF's own layout: the samples it stores, and whether one of them is alpha.
      auto bits = exif.findKey(Exiv2::ExifKey("Exif.Image.BitsPerSample"));
      if (bits != exif.end() && bits->count()) info.source_depth = uint32_t(bits->toLong(0));
      info.source_alpha = exif.findKey(Exiv2::ExifKey("Exif.Image.ExtraSamples")) != exif.end();
    }
    if (!exif.empty()) {
      auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
      long o = it != exif.end() && it->count() ? it->toLong(0) : 1;
      info.orientation = o >= 1 && o <= 8 ? static_cast<int>(o) : 1;
      exif_resolution(exif, info);
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
      info.exif.assign(blob.begin(), blob.end());
    }
    if (!image->xmpData().empty() || !image->xmpPacket().empty()) {
      info.xmp = image->xmpPacket();
    }
    if (!image->iptcData().empty()) {
      Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(image->iptcData());
      info.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
    }
    info.comment = image->comment();
  } catch (const std::exception &e) {  // exiv2's errors, and memory
    warning = std::string("its metadata cannot be read (") + e.what() + "); none is kept" +
              (warning.empty() ? "" : "; " + warning);
    info.icc.clear();
    info.exif.clear();
    info.xmp.clear();
    info.iptc.clear();
    info.comment.clear();
    info.orientation = 1;
  }
}

}  // namespace

void read_metadata(std::span<const uint8_t> file, ImageInfo &info, std::string &warning) {
  quiet_exiv2();
  read_with_exiv2(file, info, warning);
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (warning.empty() || file.size() < 8 || std::memcmp(file.data(), kPng, 8) != 0) return;
  // exiv2 refuses a whole PNG for one compressed text that inflates past its limit: read
  // again without such text, which the output carries as it is (png_chunks.h) unless it is
  // exiv2's own.
  std::vector<uint8_t> plain(file.begin(), file.end());
  const std::vector<PngText> left = drop_png_text_over(plain, kExiv2InflatesText, true);
  if (left.empty()) return;
  std::string again;
  read_with_exiv2(plain, info, again);
  if (!again.empty()) return;  // the first reason stands
  warning.clear();
  for (const PngText &t : left) {
    if (!exiv2_carries_png_text(t.keyword)) continue;
    warning += std::string(warning.empty() ? "" : "; ") + "its " + t.type + " chunk '" + t.keyword +
               "' inflates to more than the " + std::to_string(kExiv2InflatesText >> 10) +
               " KiB that the metadata reader takes; the metadata in it is not kept";
  }
}

bool write_metadata(std::vector<uint8_t> &file, const ImageInfo &info, uint32_t width,
                    uint32_t height, std::string &error) {
  if (info.icc.empty() && info.exif.empty() && info.xmp.empty() && info.iptc.empty() &&
      info.comment.empty()) {
    return true;
  }
  quiet_exiv2();
  try {
    if (!carried(file)) return true;
    // exiv2 0.27 names a PNG profile it sets with an empty keyword, which libpng refuses; one
    // already in the file it reads with its name and writes back the same.
    const bool png = png_bit_depth(file) != 0;
    const bool grey = png ? (file[25] & 2) == 0 : jpeg_components(file) == 1;
    if (png && profile_fits(info.icc, grey)) write_png_icc(file, info.icc);
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    Exiv2::ExifData exif;
    if (!info.exif.empty()) Exiv2::ExifParser::decode(exif, info.exif.data(), info.exif.size());
    Exiv2::XmpData xmp;
    if (!info.xmp.empty()) Exiv2::XmpParser::decode(xmp, info.xmp);
    make_true(exif, xmp, info, width, height);
    Exiv2::IptcData iptc;
    if (!info.iptc.empty()) {
      Exiv2::IptcParser::decode(iptc, info.iptc.data(), static_cast<uint32_t>(info.iptc.size()));
    }
    auto supports = [&](Exiv2::MetadataId id) {
      Exiv2::AccessMode mode = image->checkMode(id);
      return mode == Exiv2::amReadWrite || mode == Exiv2::amWrite;
    };
    image->readMetadata();
    if (supports(Exiv2::mdExif)) image->setExifData(exif);
    if (supports(Exiv2::mdXmp)) image->setXmpData(xmp);
    if (supports(Exiv2::mdIptc)) image->setIptcData(iptc);
    if (supports(Exiv2::mdComment) && !info.comment.empty()) image->setComment(info.comment);
    // The registry of 0.27 lists no access for profiles; the writers that know one use it.
    if (!png && profile_fits(info.icc, grey) && image->imageType() != Exiv2::ImageType::webp) {
      Exiv2::DataBuf icc(info.icc.data(), static_cast<long>(info.icc.size()));
      image->setIccProfile(icc, false);
    }
    image->writeMetadata();
    Exiv2::BasicIo &io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf all = io.read(static_cast<long>(io.size()));
    file.assign(all.pData_, all.pData_ + all.size_);
  } catch (const Exiv2::AnyError &e) {
    if (e.code() == Exiv2::kerFileContainsUnknownImageType) return true;
    error = std::string("its metadata cannot be written: ") + e.what();
    return false;
  } catch (const std::exception &e) {
    error = std::string("its metadata cannot be written: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace vorn

#pragma GCC diagnostic pop
