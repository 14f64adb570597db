// The drawable pass (emboss_apply) over a photograph-like drawable in plain memory, on one
// core, in megapixels per second: emboss and bump map, RGB and RGBA, 6000 x 4000 pixels,
// and smaller drawables around the size where the pass starts building a shade table. Set
// EMBOSS_KERNEL (reference, simd, table) to pin the kernel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "emboss_apply.h"
#include "emboss_shade.h"
#include "memory_host.h"
#include "photo_like.h"

namespace {

void pass(benchmark::State &state, uint32_t bpp, bool bump) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const uint32_t height = static_cast<uint32_t>(state.range(1));
  memory_host::set_drawable(width, height, bpp, bpp == 4, photo_like_image(width, height, bpp));
  const EmbossParams params{1, 2, 30.0, 45.0, 20, bump ? 0 : 1};
  double rows_ms = 0;
  for (auto _ : state) {
    emboss_apply(&params);
    benchmark::ClobberMemory();
    rows_ms += memory_host::rows_ms();
  }
  const double pixels = static_cast<double>(width) * height;
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * pixels / 1e6, benchmark::Counter::kIsRate);
  // The span the host program times as its pass: from progress_init to the merge.
  state.counters["rows_ms"] = rows_ms / static_cast<double>(state.iterations());
}

void sizes(benchmark::internal::Benchmark *b) {
  b->Args({6000, 4000})->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

void small_sizes(benchmark::internal::Benchmark *b) {
  for (const auto &[w, h] :
       {std::pair{500, 500}, {1000, 1000}, {1500, 1500}, {2000, 2000}, {2500, 2500}, {3000, 3000}})
    b->Args({w, h});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(pass, emboss_rgb, 3, false)->Apply(sizes);
BENCHMARK_CAPTURE(pass, bump_rgb, 3, true)->Apply(sizes);
BENCHMARK_CAPTURE(pass, emboss_rgba, 4, false)->Apply(sizes);
BENCHMARK_CAPTURE(pass, bump_rgba, 4, true)->Apply(sizes);
BENCHMARK_CAPTURE(pass, sizes_emboss_rgb, 3, false)->Apply(small_sizes);

}  // namespace

BENCHMARK_MAIN();
