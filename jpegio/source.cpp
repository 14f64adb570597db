/*
 * Feeds libjpeg from one span through a source manager's callbacks. read_in_pieces leaves the
 * buffer empty, so the library's first read calls fill_input_buffer, which moves a window of at
 * most kSourcePiece bytes along the span without copying.
 */
#include "source.h"

#include <jerror.h>

namespace jpegio::detail {
namespace {

PieceSource &source_of(j_decompress_ptr cinfo) {
  // pub is the first member of PieceSource, so a pointer to it also serves as one to the whole.
  return *reinterpret_cast<PieceSource *>(cinfo->src);
}

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
  static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
  PieceSource &source = source_of(cinfo);
  if (source.left == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source.pub.next_input_byte = kEnd;
    source.pub.bytes_in_buffer = sizeof kEnd;
    return TRUE;
  }
  const size_t n = source.left < kSourcePiece ? source.left : kSourcePiece;
  source.pub.next_input_byte = source.next;
  source.pub.bytes_in_buffer = n;
  source.next += n;
  source.left -= n;
  return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr &pub = *cinfo->src;
  auto rest = static_cast<size_t>(count);
  // Past the end each refill brings the two bytes of kEnd, so the loop still finishes.
  while (rest > pub.bytes_in_buffer) {
    rest -= pub.bytes_in_buffer;
    fill_input_buffer(cinfo);
  }
  pub.next_input_byte += rest;
  pub.bytes_in_buffer -= rest;
}

void term_source(j_decompress_ptr) {}

}  // namespace

void read_in_pieces(jpeg_decompress_struct &cinfo, PieceSource &source,
                    std::span<const uint8_t> bytes) {
  source.pub.init_source = init_source;
  source.pub.fill_input_buffer = fill_input_buffer;
  source.pub.skip_input_data = skip_input_data;
  source.pub.resync_to_restart = jpeg_resync_to_restart;
  source.pub.term_source = term_source;
  source.pub.next_input_byte = nullptr;
  source.pub.bytes_in_buffer = 0;
  source.next = bytes.data();
  source.left = bytes.size();
  cinfo.src = &source.pub;
}

}  // namespace jpegio::detail
