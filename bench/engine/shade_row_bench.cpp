// emboss_shade_row on one core: a 6000-pixel row of a photograph-like image, in megapixels
// per second, for emboss and bump map, RGB and RGBA.
#include <benchmark/benchmark.h>

#include <vector>

#include "emboss_shade.h"
#include "photo_like.h"

namespace {

constexpr uint32_t WIDTH = 6000, HEIGHT = 64;

void shade_row(benchmark::State &state, uint32_t bpp, bool bump) {
  const std::vector<unsigned char> image = photo_like_image(WIDTH, HEIGHT, bpp);
  std::vector<unsigned char> dst(size_t{WIDTH} * bpp);
  const size_t row = size_t{WIDTH} * bpp;
  emboss_light_init(30.0, 45.0, 20);
  uint32_t y = 0;
  for (auto _ : state) {
    const unsigned char *window = image.data() + y * row;
    emboss_shade_row(window, bump ? window : nullptr, dst.data(), WIDTH, bpp, bpp == 4);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    y = (y + 1) % (HEIGHT - 2);
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * WIDTH / 1e6,
                                              benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(shade_row, emboss_rgb, 3, false);
BENCHMARK_CAPTURE(shade_row, bump_rgb, 3, true);
BENCHMARK_CAPTURE(shade_row, emboss_rgba, 4, false);
BENCHMARK_CAPTURE(shade_row, bump_rgba, 4, true);

}  // namespace

BENCHMARK_MAIN();
