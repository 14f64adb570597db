// The light models the kernel tests run over: the defaults, the elevations where sine or
// cosine vanish or turn negative, the depths at the ends of the divisor's range, and a few
// azimuths drawn at random (from a fixed seed, so that every run tests the same ones).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct LightCase {
  std::string name;
  double azimuth, elevation;
  int32_t depth;
};

inline std::vector<LightCase> light_cases() {
  std::vector<LightCase> cases = {
      {"defaults", 30, 45, 20},          {"elevation_0", 30, 0, 20},
      {"elevation_90", 30, 90, 20},      {"elevation_180", 30, 180, 20},
      {"elevation_270", 30, 270, 20},    {"depth_1", 30, 45, 1},
      {"depth_100", 30, 45, 100},        {"depth_1531", 30, 45, 1531},
      {"depth_65535", 30, 45, 65535},    {"azimuth_0_elevation_10", 0, 10, 3},
      {"azimuth_minus_135", -135, 60, 7}};
  // Azimuths and elevations from a small linear congruential generator.
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  for (int i = 0; i < 4; ++i) {
    const double azimuth = static_cast<double>(next() % 3600000) / 10000.0;
    const double elevation = static_cast<double>(next() % 900000) / 10000.0;
    const int32_t depth = 1 + static_cast<int32_t>(next() % 100);
    cases.push_back({"random_" + std::to_string(i), azimuth, elevation, depth});
  }
  return cases;
}

inline void PrintTo(const LightCase &c, std::ostream *os) {
  *os << c.name << " (" << c.azimuth << ", " << c.elevation << ", " << c.depth << ")";
}
