// metadata.h: the profile and metadata of an encoded image, read and written with exiv2:
// EXIF, XMP, IPTC, the comment and the ICC profile, for the formats exiv2 knows (JPEG, PNG,
// TIFF, WebP). Other formats carry none.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image_info.h"

namespace vorn {

// Fills info's icc, exif, xmp, iptc, comment and orientation (and the resolution where EXIF
// tells it) from the file's bytes. Metadata that exiv2 cannot parse is left out, with the
// reason in warning.
void read_metadata(std::span<const uint8_t> file, ImageInfo &info, std::string &warning);

// Whether an ICC profile describes pixels of this kind: an RGB profile for RGB, a grey one
// for grey. Another (a CMYK JPEG's profile over the RGB it decodes to) would mislead.
bool profile_fits(const std::vector<uint8_t> &icc, bool grey);

// Writes info's profile and metadata into the encoded file, made true for a picture of
// width x height that is upright when info.oriented: Orientation 1, the pixel dimensions,
// no thumbnail; the profile only where it fits the pixels (a PNG may be grey). A format exiv2
// cannot write is left as it is. False with the reason.
bool write_metadata(std::vector<uint8_t> &file, const ImageInfo &info, uint32_t width,
                    uint32_t height, std::string &error);

}  // namespace vorn
