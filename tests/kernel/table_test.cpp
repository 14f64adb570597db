// The shade table: of the model it was made for, filled on demand, and freed with its owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "emboss_shade.h"
#include "emboss_shade_fast.h"
#include "emboss_shade_reference.h"
#include "emboss_shade_table.h"
#include "targets.h"

namespace {

TEST(ShadeTable, HoldsTheModelItWasMadeFor) {
  emboss_light_init(30, 45, 20);
  const LightModel made_for = emboss_light_model;
  OwnedShadeTable owned(emboss_light_model);
  ShadeTable *table = owned.get();
  ASSERT_NE(table, nullptr);
  EXPECT_GT(table->first_row, table->last_row);  // nothing filled before a row needs it

  // A later model elsewhere changes nothing in the table: it shades with its own.
  emboss_light_init(30, 46, 20);
  emboss_shade_table_cover(table, 0, 0);
  EXPECT_EQ(std::memcmp(&table->model, &made_for, sizeof(LightModel)), 0);
  EXPECT_EQ(table->shades[emboss_table_index(300, 0)], emboss_shade_of(made_for, 300, 0));
  EXPECT_EQ(table->shades[emboss_table_index(0, 0)], 180);
}

TEST(ShadeTable, EachTableFollowsItsOwnModel) {
  emboss_light_init(30, 45, 20);
  OwnedShadeTable first(emboss_light_model);
  emboss_light_init(200, 10, 3);
  OwnedShadeTable second(emboss_light_model);
  ASSERT_NE(first.get(), nullptr);
  ASSERT_NE(second.get(), nullptr);
  ShadeTable *table = second.get();
  emboss_shade_table_cover(table, -765, 765);
  for (int ny = -765; ny <= 765; ny += 17)
    for (int nx = -765; nx <= 765; nx += 13)
      ASSERT_EQ(table->shades[emboss_table_index(nx, ny)], emboss_shade_reference(nx, ny))
          << nx << ", " << ny;
}

// The row by look-ups in a table of the model writes the reference's bytes.
TEST(ShadeTable, ShadeRowWithATableWritesTheReferenceBytes) {
  constexpr uint32_t width = 700, bpp = 3;
  std::vector<unsigned char> window(3 * width * bpp);
  for (size_t i = 0; i < window.size(); ++i)
    window[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  emboss_light_init(120, 30, 5);
  std::vector<unsigned char> expected(width * bpp, 9), dst(width * bpp, 9);
  emboss_shade_row_reference(emboss_light_model, window.data(), window.data(), expected.data(),
                             width, bpp, 0);
  OwnedShadeTable owned(emboss_light_model);
  ASSERT_NE(owned.get(), nullptr);
  emboss_shade_row_table(owned.get(), window.data(), window.data(), dst.data(), width, bpp, 0);
  EXPECT_EQ(dst, expected);
}

// Rows are filled as rows of pixels need them: the band grows down and up to take in each
// row's ny, its rows hold the reference's shades, rows outside it stay untouched, and every
// output row is the reference's, on every instruction set.
TEST(ShadeTable, RowsAreFilledOnDemandInOneBand) {
  constexpr uint32_t width = 600;
  emboss_light_init(75, 35, 4);
  struct Step {
    int low, high;  // ny of the row's pixels lies in low..high
  };
  const Step steps[] = {{0, 0}, {-9, 6}, {3, 45}, {-702, -651}, {-30, 30}, {600, 765}, {-765, 765}};
  for (const KernelTarget &target : kernel_targets()) {
    with_target(target, [&] {
      std::vector<unsigned char> shades(EMBOSS_TABLE_SIZE, 0xAB);
      ShadeTable table = emboss_shade_table_lazy(emboss_light_model, shades.data());
      std::mt19937 random(5);
      int band_low = 0, band_high = 0;
      for (const Step &step : steps) {
        // Columns with bottom - top = d, d the same in threes: most ny are 3 d.
        std::vector<unsigned char> window(3 * width, 0);
        std::uniform_int_distribution<int> third(step.low / 3, step.high / 3);
        for (uint32_t x = 0; x < width; x += 3) {
          const int d = third(random);
          for (uint32_t k = x; k < x + 3 && k < width; ++k) {
            window[k] = static_cast<unsigned char>(d < 0 ? -d : 0);             // top
            window[width + k] = static_cast<unsigned char>(random());           // centre
            window[2 * width + k] = static_cast<unsigned char>(d > 0 ? d : 0);  // bottom
          }
        }
        std::vector<unsigned char> expected(width, 0xCD), dst(width, 0xCD);
        emboss_shade_row_reference(emboss_light_model, window.data(), nullptr, expected.data(),
                                   width, 1, 0);
        emboss_shade_row_table(&table, window.data(), nullptr, dst.data(), width, 1, 0);
        ASSERT_EQ(dst, expected) << target.name << ", ny " << step.low << ".." << step.high;

        for (uint32_t x = 1; x + 1 < width; ++x) {
          int ny = 0;
          for (uint32_t k = x - 1; k <= x + 1; ++k) ny += window[2 * width + k] - window[k];
          band_low = std::min(band_low, ny), band_high = std::max(band_high, ny);
        }
        EXPECT_LE(table.first_row, band_low) << target.name;
        EXPECT_GE(table.last_row, band_high) << target.name;
        for (int ny = -765; ny <= 765; ++ny) {
          const bool filled = ny >= table.first_row && ny <= table.last_row;
          for (int nx = -765; nx <= 765; nx += 7) {
            const int want = filled ? emboss_shade_reference(nx, ny) : 0xAB;
            ASSERT_EQ(shades[emboss_table_index(nx, ny)], want)
                << target.name << ": nx " << nx << ", ny " << ny;
          }
        }
      }
    });
  }
}

}  // namespace
