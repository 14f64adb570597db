// The module's shade table: built for the current light model, used by emboss_shade_row only
// while that model stays current, and released.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emboss_shade.h"
#include "emboss_shade_table.h"

namespace {

TEST(ShadeTable, ServesOnlyTheModelItWasBuiltFor) {
  emboss_shade_table_release();
  emboss_light_init(30, 45, 20);
  EXPECT_EQ(emboss_shade_table_current(), nullptr);
  ASSERT_TRUE(emboss_shade_table_build());
  const unsigned char *table = emboss_shade_table_current();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[emboss_table_index(300, 0)], emboss_shade_reference(300, 0));
  EXPECT_EQ(table[emboss_table_index(0, 0)], 180);

  emboss_light_init(30, 45, 20);  // the same model again: the table still serves
  EXPECT_EQ(emboss_shade_table_current(), table);
  emboss_light_init(30, 46, 20);
  EXPECT_EQ(emboss_shade_table_current(), nullptr);
  emboss_light_init(30, 45, 20);
  emboss_light_model.light_x += 1.0;  // a write to the model by other means
  EXPECT_EQ(emboss_shade_table_current(), nullptr);

  emboss_light_init(30, 45, 20);
  emboss_shade_table_release();
  EXPECT_EQ(emboss_shade_table_current(), nullptr);
}

TEST(ShadeTable, RebuildingFollowsTheNewModel) {
  emboss_light_init(30, 45, 20);
  ASSERT_TRUE(emboss_shade_table_build());
  emboss_light_init(200, 10, 3);
  ASSERT_TRUE(emboss_shade_table_build());
  const unsigned char *table = emboss_shade_table_current();
  ASSERT_NE(table, nullptr);
  for (int ny = -765; ny <= 765; ny += 17)
    for (int nx = -765; nx <= 765; nx += 13)
      ASSERT_EQ(table[emboss_table_index(nx, ny)], emboss_shade_reference(nx, ny))
          << nx << ", " << ny;
  emboss_shade_table_release();
}

// With a table built, emboss_shade_row looks shades up; the bytes stay the reference's.
TEST(ShadeTable, ShadeRowWithATableWritesTheReferenceBytes) {
  constexpr uint32_t width = 700, bpp = 3;
  std::vector<unsigned char> window(3 * width * bpp);
  for (size_t i = 0; i < window.size(); ++i)
    window[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  emboss_light_init(120, 30, 5);
  std::vector<unsigned char> expected(width * bpp, 9), dst(width * bpp, 9);
  emboss_shade_row_reference(window.data(), window.data(), expected.data(), width, bpp, 0);
  ASSERT_TRUE(emboss_shade_table_build());
  emboss_shade_row(window.data(), window.data(), dst.data(), width, bpp, 0);
  emboss_shade_table_release();
  EXPECT_EQ(dst, expected);
}

}  // namespace
