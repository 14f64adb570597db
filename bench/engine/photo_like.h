// A deterministic image with the statistics of a photograph, for benchmarks: smooth shading
// over several scales, hard-edged objects, clipped highlights and sensor noise.
#pragma once

#include <cstdint>
#include <vector>

// width x height pixels of bpp bytes (3 or 4; alpha, when there, varies smoothly).
std::vector<unsigned char> photo_like_image(uint32_t width, uint32_t height, uint32_t bpp);
