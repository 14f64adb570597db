// Rows written into a shadow. A large shadow is written with streaming stores: a pass never
// reads its output rows back, and ordinary stores would first read every line from memory
// and push the plug-in's window rows out of the cache to make room for lines it is done with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace libvorn {

// Shadows at least this large (far beyond any last-level cache) take streaming stores;
// smaller ones stay cached for the host, which reads the shadow when merging.
constexpr uint64_t STREAMING_SHADOW_BYTES = uint64_t{32} << 20;

inline void store_row(uint8_t *dst, const uint8_t *src, size_t n, bool streaming) {
#if defined(__SSE2__)
  if (streaming && n >= 256) {
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
    std::memcpy(dst, src, head);
    dst += head, src += head, n -= head;
    for (; n >= 64; n -= 64, dst += 64, src += 64) {
      const auto *s = reinterpret_cast<const __m128i *>(src);
      auto *d = reinterpret_cast<__m128i *>(dst);
      const __m128i a = _mm_loadu_si128(s), b = _mm_loadu_si128(s + 1), c = _mm_loadu_si128(s + 2),
                    e = _mm_loadu_si128(s + 3);
      _mm_stream_si128(d, a), _mm_stream_si128(d + 1, b);
      _mm_stream_si128(d + 2, c), _mm_stream_si128(d + 3, e);
    }
    std::memcpy(dst, src, n);
    // Streaming stores are weakly ordered: visible before anything the caller does next.
    _mm_sfence();
    return;
  }
#endif
  (void)streaming;
  std::memcpy(dst, src, n);
}

}  // namespace libvorn
