// Every gradient pair (nx, ny) in -765..765: the shade table against the reference shade, and
// the row kernels on windows built to produce each pair that a 3 x 3 neighbourhood can.
#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "emboss_shade.h"
#include "emboss_shade_fast.h"
#include "emboss_shade_reference.h"
#include "emboss_shade_table.h"
#include "light_models.h"
#include "targets.h"

namespace {

constexpr int G = EMBOSS_GRADIENT_MAX;

// The eight height bytes of a neighbourhood, and the centre (which does not count).
struct Neighbourhood {
  int tl, tc, tr, ml, mr, bl, bc, br;
};

int gradient_x(const Neighbourhood &n) {
  return (n.tl + n.ml + n.bl) - (n.tr + n.mr + n.br);
}
int gradient_y(const Neighbourhood &n) {
  return (n.bl + n.bc + n.br) - (n.tl + n.tc + n.tr);
}

// nx = p + (ml - mr) and ny = q + (bc - tc), where the corners give p = tl + bl - tr - br and
// q = bl + br - tl - tr; corners reach exactly the (p, q) with |p| + |q| <= 510 and p + q even.
std::optional<Neighbourhood> corners_to(int nx, int ny, int p, int q) {
  if (std::abs(p) + std::abs(q) > 510 || (p + q) % 2 != 0) return std::nullopt;
  if (std::abs(nx - p) > 255 || std::abs(ny - q) > 255) return std::nullopt;
  const int e = (p + q) / 2, f = (p - q) / 2;  // bl - tr and tl - br
  Neighbourhood n{};
  n.tr = std::max(0, -e);
  n.bl = n.tr + e;
  n.br = std::max(0, -f);
  n.tl = n.br + f;
  const int g = nx - p, h = ny - q;
  n.ml = std::max(0, g);
  n.mr = std::max(0, -g);
  n.bc = std::max(0, h);
  n.tc = std::max(0, -h);
  return n;
}

// A neighbourhood with gradients (nx, ny), if there is one.
std::optional<Neighbourhood> neighbourhood_for(int nx, int ny) {
  // The corners closest to (nx, ny): both coordinates moved toward zero by the same amount.
  for (int t = 0; t <= 255; ++t) {
    const int p = nx > 0 ? std::max(nx - t, 0) : std::min(nx + t, 0);
    const int q = ny > 0 ? std::max(ny - t, 0) : std::min(ny + t, 0);
    if (std::abs(p) + std::abs(q) > 510) continue;
    for (const auto &[dp, dq] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}})
      if (auto n = corners_to(nx, ny, p + dp, q + dq)) return n;
  }
  return std::nullopt;
}

class GradientPairs : public testing::TestWithParam<LightCase> {
 protected:
  void SetUp() override {
    const LightCase &c = GetParam();
    emboss_light_init(c.azimuth, c.elevation, c.depth);
  }
};

TEST_P(GradientPairs, TableHoldsTheReferenceShadeOfEveryPair) {
  std::vector<unsigned char> expected(EMBOSS_TABLE_SIZE);
  for (int ny = -G; ny <= G; ++ny)
    for (int nx = -G; nx <= G; ++nx)
      expected[emboss_table_index(nx, ny)] =
          static_cast<unsigned char>(emboss_shade_reference(nx, ny));
  for (const KernelTarget &target : kernel_targets()) {
    with_target(target, [&] {
      std::vector<unsigned char> table(EMBOSS_TABLE_SIZE, 0xAB);
      emboss_shade_table_full(emboss_light_model, table.data());
      size_t mismatches = 0;
      for (int ny = -G; ny <= G; ++ny)
        for (int nx = -G; nx <= G; ++nx) {
          const size_t i = emboss_table_index(nx, ny);
          if (table[i] != expected[i] && mismatches++ < 5)
            ADD_FAILURE() << target.name << ": nx " << nx << ", ny " << ny << ": table "
                          << int{table[i]} << ", reference " << int{expected[i]};
        }
      EXPECT_EQ(mismatches, 0u) << target.name;
    });
  }
}

TEST_P(GradientPairs, RowKernelsMatchTheReferenceOnEveryReachablePair) {
  std::vector<unsigned char> table(EMBOSS_TABLE_SIZE);
  size_t reachable = 0;
  // One window per ny: three columns per pair, the pair's gradients at the middle column.
  std::vector<std::vector<unsigned char>> windows;
  for (int ny = -G; ny <= G; ++ny) {
    std::vector<Neighbourhood> row;
    for (int nx = -G; nx <= G; ++nx)
      if (auto n = neighbourhood_for(nx, ny)) {
        ASSERT_EQ(gradient_x(*n), nx);
        ASSERT_EQ(gradient_y(*n), ny);
        row.push_back(*n);
      }
    const size_t width = 3 * row.size();
    std::vector<unsigned char> window(3 * width);
    for (size_t k = 0; k < row.size(); ++k) {
      const Neighbourhood &n = row[k];
      const std::array<int, 9> bytes = {n.tl, n.tc, n.tr, n.ml, 77, n.mr, n.bl, n.bc, n.br};
      for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c)
          window[r * width + 3 * k + c] = static_cast<unsigned char>(bytes[r * 3 + c]);
    }
    reachable += row.size();
    windows.push_back(std::move(window));
  }
  // The pairs out of reach need |nx + ny| or |nx - ny| beyond 1020, or near it.
  EXPECT_GT(reachable, EMBOSS_TABLE_SIDE * EMBOSS_TABLE_SIDE * 3 / 4);

  std::vector<std::vector<unsigned char>> expected;
  for (const auto &window : windows) {
    const uint32_t width = static_cast<uint32_t>(window.size() / 3);
    expected.emplace_back(width, 0xCD);
    emboss_shade_row_reference(emboss_light_model, window.data(), nullptr, expected.back().data(),
                               width, 1, 0);
  }
  for (const KernelTarget &target : kernel_targets()) {
    with_target(target, [&] {
      // Filled on demand, a row at a time as ny climbs.
      ShadeTable lazy = emboss_shade_table_lazy(emboss_light_model, table.data());
      for (size_t k = 0; k < windows.size(); ++k) {
        const uint32_t width = static_cast<uint32_t>(windows[k].size() / 3);
        std::vector<unsigned char> simd(width, 0xCD), looked_up(width, 0xCD);
        emboss_shade_row_simd(emboss_light_model, windows[k].data(), nullptr, simd.data(), width, 1,
                              0);
        emboss_shade_row_table(&lazy, windows[k].data(), nullptr, looked_up.data(), width, 1, 0);
        ASSERT_EQ(simd, expected[k]) << target.name << ", ny " << static_cast<int>(k) - G;
        ASSERT_EQ(looked_up, expected[k]) << target.name << ", ny " << static_cast<int>(k) - G;
      }
    });
  }
}

// The same pairs through the table path for 3 and 4 bytes a pixel, which has its own index
// arithmetic: the height in byte 0, the other bytes (texture, alpha) varying. What the light
// changes is only the bytes the table holds, which the tests above check under every model;
// the layouts run under two models whose reachable pairs give every shade from 0 to 255, so
// that every shade byte meets the texture multiply and the alpha copy.
class TablePathLayouts : public GradientPairs {};

TEST_P(TablePathLayouts, MatchTheReferenceOnEveryReachablePairInRgbAndRgba) {
  std::bitset<256> shades;
  for (int ny = -G; ny <= G; ++ny)
    for (int nx = -G; nx <= G; ++nx)
      if (neighbourhood_for(nx, ny)) shades.set(emboss_shade_of(emboss_light_model, nx, ny));
  ASSERT_TRUE(shades.all()) << shades.count() << " shades of 256";

  std::vector<unsigned char> table(EMBOSS_TABLE_SIZE);
  for (const uint32_t bpp : {3u, 4u}) {
    std::vector<std::vector<unsigned char>> windows;
    for (int ny = -G; ny <= G; ++ny) {
      std::vector<Neighbourhood> row;
      for (int nx = -G; nx <= G; ++nx)
        if (auto n = neighbourhood_for(nx, ny)) row.push_back(*n);
      const size_t width = 3 * row.size();
      std::vector<unsigned char> window(3 * width * bpp);
      for (size_t k = 0; k < row.size(); ++k) {
        const Neighbourhood &n = row[k];
        const std::array<int, 9> bytes = {n.tl, n.tc, n.tr, n.ml, 77, n.mr, n.bl, n.bc, n.br};
        for (size_t r = 0; r < 3; ++r)
          for (size_t c = 0; c < 3; ++c) {
            unsigned char *pixel = &window[((r * width) + 3 * k + c) * bpp];
            pixel[0] = static_cast<unsigned char>(bytes[r * 3 + c]);
            for (size_t b = 1; b < bpp; ++b)
              pixel[b] = static_cast<unsigned char>(k * 31 + r * 7 + c * 3 + b * 101);
          }
      }
      windows.push_back(std::move(window));
    }
    for (const int has_alpha : {0, 1})
      for (const bool bump : {false, true}) {
        std::vector<std::vector<unsigned char>> expected;
        for (const auto &window : windows) {
          const uint32_t width = static_cast<uint32_t>(window.size() / 3 / bpp);
          expected.emplace_back(size_t{width} * bpp, 0xCD);
          emboss_shade_row_reference(emboss_light_model, window.data(),
                                     bump ? window.data() : nullptr, expected.back().data(), width,
                                     bpp, has_alpha);
        }
        for (const KernelTarget &target : kernel_targets()) {
          with_target(target, [&] {
            ShadeTable lazy = emboss_shade_table_lazy(emboss_light_model, table.data());
            for (size_t k = 0; k < windows.size(); ++k) {
              const uint32_t width = static_cast<uint32_t>(windows[k].size() / 3 / bpp);
              std::vector<unsigned char> looked_up(size_t{width} * bpp, 0xCD);
              emboss_shade_row_table(&lazy, windows[k].data(), bump ? windows[k].data() : nullptr,
                                     looked_up.data(), width, bpp, has_alpha);
              ASSERT_EQ(looked_up, expected[k])
                  << target.name << ", bpp " << bpp << ", alpha " << has_alpha << ", bump " << bump
                  << ", ny " << static_cast<int>(k) - G;
            }
          });
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, GradientPairs, testing::ValuesIn(light_cases()),
                         [](const auto &info) { return info.param.name; });

std::vector<LightCase> layout_cases() {
  std::vector<LightCase> cases;
  for (const LightCase &c : light_cases())
    if (c.name == "defaults" || c.name == "random_0") cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, TablePathLayouts, testing::ValuesIn(layout_cases()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
