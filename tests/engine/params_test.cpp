#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "emboss_params.h"

// The record is the stored format: the host keeps exactly these bytes between runs.
TEST(EmbossParams, StoredBytesOfTheDefaults) {
  const EmbossParams params{1, 2, 30.0, 45.0, 20, 1};
  const std::array<unsigned char, 32> expected = {
      0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // img, drw
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3E, 0x40,  // azimuth 30.0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x46, 0x40,  // elevation 45.0
      0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // depth 20, emboss
  };
  std::array<unsigned char, 32> bytes{};
  std::memcpy(bytes.data(), &params, sizeof params);
  EXPECT_EQ(bytes, expected);
}
