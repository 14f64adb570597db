// The row kernel's paths on one core, in megapixels per second: the plain reference, vector
// arithmetic and the table look-up, on 6000-pixel rows of a photograph-like image, for
// emboss and bump map, RGB and RGBA. Also the cost of building a table, and the kernel's
// part of a preview refresh (a 100 x 100 thumbnail, shaded the way the preview does it).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "emboss_shade.h"
#include "emboss_shade_fast.h"
#include "emboss_shade_reference.h"
#include "emboss_shade_table.h"
#include "photo_like.h"

namespace {

constexpr uint32_t WIDTH = 6000, HEIGHT = 256;

enum class Path { reference, simd, table };

void shade_rows(benchmark::State &state, Path path, uint32_t bpp, bool bump) {
  const std::vector<unsigned char> image = photo_like_image(WIDTH, HEIGHT, bpp);
  std::vector<unsigned char> dst(size_t{WIDTH} * bpp);
  const size_t row = size_t{WIDTH} * bpp;
  emboss_light_init(30.0, 45.0, 20);
  std::vector<unsigned char> table(EMBOSS_TABLE_SIZE);
  ShadeTable full = emboss_shade_table_full(emboss_light_model, table.data());
  const int has_alpha = bpp == 4;
  uint32_t y = 0;
  for (auto _ : state) {
    const unsigned char *window = image.data() + y * row;
    const unsigned char *texture = bump ? window : nullptr;
    switch (path) {
      case Path::reference:
        emboss_shade_row_reference(emboss_light_model, window, texture, dst.data(), WIDTH, bpp,
                                   has_alpha);
        break;
      case Path::simd:
        emboss_shade_row_simd(emboss_light_model, window, texture, dst.data(), WIDTH, bpp,
                              has_alpha);
        break;
      case Path::table:
        emboss_shade_row_table(&full, window, texture, dst.data(), WIDTH, bpp, has_alpha);
        break;
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    y = (y + 1) % (HEIGHT - 2);
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * WIDTH / 1e6,
                                              benchmark::Counter::kIsRate);
  state.SetLabel(emboss_shade_target_name());
}

#define KERNEL_CASES(path)                                                 \
  BENCHMARK_CAPTURE(shade_rows, path##_emboss_rgb, Path::path, 3, false);  \
  BENCHMARK_CAPTURE(shade_rows, path##_bump_rgb, Path::path, 3, true);     \
  BENCHMARK_CAPTURE(shade_rows, path##_emboss_rgba, Path::path, 4, false); \
  BENCHMARK_CAPTURE(shade_rows, path##_bump_rgba, Path::path, 4, true)

KERNEL_CASES(reference);
KERNEL_CASES(simd);
KERNEL_CASES(table);

void table_build(benchmark::State &state) {
  emboss_light_init(30.0, 45.0, 20);
  std::vector<unsigned char> table(EMBOSS_TABLE_SIZE);
  for (auto _ : state) {
    emboss_shade_table_full(emboss_light_model, table.data());
    benchmark::DoNotOptimize(table.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(table_build)->Unit(benchmark::kMillisecond);

// The kernel calls of one preview refresh: the light model, then every row of a 100 x 100
// RGB thumbnail, the first and last from copied windows, the middle ones in place.
void preview_refresh(benchmark::State &state, bool bump) {
  constexpr uint32_t side = 100, bpp = 3;
  const std::vector<unsigned char> thumb = photo_like_image(side, side, bpp);
  const size_t rowsize = size_t{side} * bpp;
  std::vector<unsigned char> out(rowsize), window(3 * rowsize);
  auto row = [&](uint32_t r) { return thumb.data() + r * rowsize; };
  double azimuth = 30.0;
  for (auto _ : state) {
    emboss_light_init(azimuth, 45.0, 20);
    azimuth = azimuth == 30.0 ? 31.0 : 30.0;  // a slider moved: a new model each time
    unsigned char *top = window.data();
    std::memcpy(top, row(0), rowsize);
    std::memcpy(top + rowsize, row(0), rowsize);
    std::memcpy(top + 2 * rowsize, row(1), rowsize);
    emboss_shade_row(top, bump ? top : nullptr, out.data(), side, bpp, 0);
    benchmark::DoNotOptimize(out.data());
    std::memcpy(top, row(side - 2), rowsize);
    std::memcpy(top + rowsize, row(side - 1), rowsize);
    std::memcpy(top + 2 * rowsize, row(side - 1), rowsize);
    emboss_shade_row(top, bump ? top : nullptr, out.data(), side, bpp, 0);
    benchmark::DoNotOptimize(out.data());
    for (uint32_t i = 0; i + 2 < side; ++i) {
      emboss_shade_row(row(i), bump ? row(i) : nullptr, out.data(), side, bpp, 0);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(preview_refresh, emboss, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(preview_refresh, bump, true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
