// Decoding the image data of an 8-bit RGB or RGBA, non-interlaced PNG: the IDAT chunks read
// and checked, inflated with ISA-L, and the rows unfiltered on a second thread as they come,
// straight into the caller's rows.
#pragma once

#include <string>

#include "pngio.h"
#include "source.h"

namespace pngio::detail {

// Reads from SOURCE's file, positioned at the data of the first IDAT chunk (of
// source.first_idat_length bytes), through the end chunk. Throws Error naming NAME when the
// file is damaged or cut short, or "NAME: stopped" when on_rows returns false; DST may then
// hold some rows.
void decode_image_data(ReadSource &source, const std::string &name, const Header &header,
                       MutableImageView dst, const RowsDone &on_rows = {});

}  // namespace pngio::detail
