// Random windows through the fast row kernels on every target: every bpp from 1 to 4 (and a
// few wider ones), with and without alpha, emboss and bump map, short and odd widths. The
// whole output row must equal the reference's, pixels 0 and width - 1 untouched included.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "emboss_shade.h"
#include "emboss_shade_fast.h"
#include "emboss_shade_reference.h"
#include "emboss_shade_table.h"
#include "light_models.h"
#include "targets.h"

namespace {

// 10 to 14 and 522 to 525: a chunk's RGB steps stop short of its last pixels; 18, 19, 34,
// 35: heights of RGBA pixels are packed two vectors at a time.
const uint32_t WIDTHS[] = {1,   2,   3,   4,   5,   6,   7,   8,   9,    10,   11,   12,
                           13,  14,  15,  16,  17,  18,  19,  31,  32,   33,   34,   35,
                           63,  64,  65,  66,  67,  100, 127, 128, 129,  130,  255,  511,
                           512, 513, 514, 515, 522, 523, 524, 525, 1000, 1025, 1531, 2049};
const uint32_t BPPS[] = {1, 2, 3, 4, 5, 8};

// How the height bytes vary: noise (steep gradients), a narrow range (many flat and gentle
// neighbourhoods) or constant runs (flat areas with edges).
enum class Content { noise, gentle, runs };

std::vector<unsigned char> random_bytes(size_t n, Content content, std::mt19937 &random) {
  std::vector<unsigned char> bytes(n);
  std::uniform_int_distribution<int> byte(0, 255), small(0, 2), run(1, 40);
  int value = 0, left = 0;
  for (unsigned char &b : bytes) {
    switch (content) {
      case Content::noise:
        b = static_cast<unsigned char>(byte(random));
        break;
      case Content::gentle:
        b = static_cast<unsigned char>(100 + small(random));
        break;
      case Content::runs:
        if (left-- == 0) value = byte(random), left = run(random);
        b = static_cast<unsigned char>(value);
        break;
    }
  }
  return bytes;
}

enum class Path { simd, table, dispatched };

const char *path_name(Path p) {
  return p == Path::simd ? "simd" : p == Path::table ? "table" : "emboss_shade_row";
}

void run(Path path, ShadeTable *table, const unsigned char *window, const unsigned char *texture,
         unsigned char *dst, uint32_t width, uint32_t bpp, int has_alpha) {
  switch (path) {
    case Path::simd:
      return emboss_shade_row_simd(emboss_light_model, window, texture, dst, width, bpp, has_alpha);
    case Path::table:
      return emboss_shade_row_table(table, window, texture, dst, width, bpp, has_alpha);
    case Path::dispatched:
      return emboss_shade_row(window, texture, dst, width, bpp, has_alpha);
  }
}

class Windows : public testing::TestWithParam<LightCase> {};

TEST_P(Windows, FastKernelsWriteTheReferenceBytes) {
  const LightCase &c = GetParam();
  emboss_light_init(c.azimuth, c.elevation, c.depth);
  std::vector<unsigned char> table(EMBOSS_TABLE_SIZE);
  std::mt19937 random(7);
  for (const KernelTarget &target : kernel_targets()) {
    with_target(target, [&] {
      // Filled on demand: random windows widen its band both ways.
      ShadeTable lazy = emboss_shade_table_lazy(emboss_light_model, table.data());
      for (const uint32_t bpp : BPPS)
        for (const int has_alpha : {0, 1})
          for (const uint32_t width : WIDTHS)
            for (const Content content : {Content::noise, Content::gentle, Content::runs})
              for (const int texture_kind : {0, 1, 2}) {  // none, own row, the window's top
                const size_t row = size_t{width} * bpp;
                const auto window = random_bytes(3 * row, content, random);
                const auto own_texture = random_bytes(row, Content::noise, random);
                const unsigned char *texture = texture_kind == 0   ? nullptr
                                               : texture_kind == 1 ? own_texture.data()
                                                                   : window.data();
                const auto before = random_bytes(row, Content::noise, random);
                auto expected = before;
                emboss_shade_row_reference(emboss_light_model, window.data(), texture,
                                           expected.data(), width, bpp, has_alpha);
                for (const Path path : {Path::simd, Path::table, Path::dispatched}) {
                  auto dst = before;
                  run(path, &lazy, window.data(), texture, dst.data(), width, bpp, has_alpha);
                  ASSERT_EQ(dst, expected)
                      << target.name << " " << path_name(path) << ": bpp " << bpp << ", alpha "
                      << has_alpha << ", width " << width << ", content "
                      << static_cast<int>(content) << ", texture " << texture_kind;
                }
              }
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Models, Windows, testing::ValuesIn(light_cases()),
                         [](const auto &info) { return info.param.name; });

TEST(Targets, EachTargetRunsUnderItsOwnName) {
  const auto targets = kernel_targets();
  ASSERT_FALSE(targets.empty());
  for (const KernelTarget &target : targets)
    with_target(target, [&] { EXPECT_EQ(std::string(emboss_shade_target_name()), target.name); });
}

}  // namespace
