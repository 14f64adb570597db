// EmbossParams: the filter's parameters for one run, and byte for byte the record the host
// stores under "plug_in_emboss" between runs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct EmbossParams {
  int32_t img;       // image id of the current invocation
  int32_t drw;       // drawable id of the current invocation
  double azimuth;    // light angle within the image plane, degrees
  double elevation;  // light angle above the image plane, degrees
  int32_t depth;     // relief depth; only its low 16 bits count
  int32_t embossp;   // non-zero: grey emboss; zero: bump map of the drawable's colours
};

// The stored format is these 32 bytes as they lie in memory: little-endian integers and
// IEEE doubles with nothing between the fields.
static_assert(std::endian::native == std::endian::little, "the stored record is little-endian");
static_assert(std::is_trivially_copyable_v<EmbossParams> &&
              std::is_standard_layout_v<EmbossParams>);
static_assert(sizeof(EmbossParams) == 32);
static_assert(offsetof(EmbossParams, img) == 0);
static_assert(offsetof(EmbossParams, drw) == 4);
static_assert(offsetof(EmbossParams, azimuth) == 8);
static_assert(offsetof(EmbossParams, elevation) == 16);
static_assert(offsetof(EmbossParams, depth) == 24);
static_assert(offsetof(EmbossParams, embossp) == 28);

inline constexpr uint32_t EMBOSS_PARAMS_SIZE = sizeof(EmbossParams);
