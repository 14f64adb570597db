/*
 * Sums three noise lattices and a per-column brightness for each pixel, tints the sum per channel
 * and adds normally distributed noise before clamping to a byte. All random draws come from one
 * generator with a fixed seed, in the order lattices, bands, sensor noise. Adding, removing or
 * reordering a draw therefore changes what every later step receives, and with it the benchmark
 * image.
 */
#include "photo_like.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Value noise on a lattice of the given cell size, smoothly interpolated.
struct ValueNoise {
  uint32_t cell;
  std::vector<float> lattice;
  uint32_t cols;

  // The two extra columns and rows give at() its right and lower neighbours. With width 6000 and
  // cell 400 there are 17 columns, and x = 5999 reads columns 14 and 15.
  ValueNoise(uint32_t width, uint32_t height, uint32_t cell_size, std::mt19937 &random)
      : cell(cell_size), cols(width / cell_size + 2) {
    lattice.resize(size_t{cols} * (height / cell_size + 2));
    for (float &v : lattice) v = static_cast<float>(random() % 1000) / 1000.0f;
  }

  float at(uint32_t x, uint32_t y) const {
    const uint32_t cx = x / cell, cy = y / cell;
    const float fx = static_cast<float>(x % cell) / cell, fy = static_cast<float>(y % cell) / cell;
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    auto v = [&](uint32_t i, uint32_t j) { return lattice[size_t{j} * cols + i]; };
    const float top = v(cx, cy) + (v(cx + 1, cy) - v(cx, cy)) * sx;
    const float bot = v(cx, cy + 1) + (v(cx + 1, cy + 1) - v(cx, cy + 1)) * sx;
    return top + (bot - top) * sy;
  }
};

}  // namespace

std::vector<unsigned char> photo_like_image(uint32_t width, uint32_t height, uint32_t bpp) {
  std::mt19937 random(20240601);
  const ValueNoise coarse(width, height, 400, random), middle(width, height, 60, random),
      fine(width, height, 7, random);
  // Objects: vertical bands with their own brightness and hue, like trunks or buildings.
  std::vector<int> band(width);
  int level = 0;
  for (uint32_t x = 0; x < width; ++x) {
    // On average one column in 90 starts a new band, at a level from -60 to 59.
    if (random() % 90 == 0) level = static_cast<int>(random() % 120) - 60;
    band[x] = level;
  }
  std::normal_distribution<float> sensor(0.0f, 2.5f);

  std::vector<unsigned char> image(size_t{width} * height * bpp);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const float base = 150 * coarse.at(x, y) + 60 * middle.at(x, y) + 25 * fine.at(x, y) +
                         static_cast<float>(band[x]);
      unsigned char *p = &image[(size_t{y} * width + x) * bpp];
      const float tint[3] = {1.08f, 1.0f, 0.85f};
      for (int c = 0; c < 3; ++c) {
        const float v = base * tint[c] + sensor(random);
        p[c] = static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));  // highlights clip
      }
      // Lattice values stop at 0.999, so alpha runs from 0 to 254.
      if (bpp == 4) p[3] = static_cast<unsigned char>(255 * middle.at(x, y));
    }
  return image;
}
