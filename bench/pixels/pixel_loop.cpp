// vorn-bench-pixels: a plug-in that times the pass's pixel traffic through the real host
// beside the same loop over plain memory in this process, alternating the two.
//
// The loop, for every row y of the drawable but the last two: read the 3-row rectangle at
// row y with vorn_pixel_rgn_get_rect, write one row at y + 1 with vorn_pixel_rgn_set_row.
// The plain loop does the same copies between malloc'd buffers, with the same checks.
#include <vorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

ProcParam g_results[1];

// The plain-memory counterparts of get_rect and set_row: a bounds check, then memcpy.
struct Plain {
  const unsigned char *src;
  unsigned char *dst;
  int32_t width, height, bpp;
};

void plain_get_rect(const Plain &p, unsigned char *buf, int32_t x, int32_t y, int32_t w,
                    int32_t h) {
  if (x < 0 || y < 0 || w < 1 || h < 1 || int64_t{x} + w > p.width || int64_t{y} + h > p.height) {
    return;
  }
  const size_t stride = size_t(p.width) * p.bpp, row = size_t(w) * p.bpp;
  const unsigned char *from = p.src + size_t(y) * stride + size_t(x) * p.bpp;
  if (row == stride) {
    std::memcpy(buf, from, row * h);
    return;
  }
  for (int32_t r = 0; r < h; ++r) std::memcpy(buf + r * row, from + r * stride, row);
}

void plain_set_row(const Plain &p, const unsigned char *buf, int32_t x, int32_t y, int32_t w) {
  if (x < 0 || y < 0 || w < 1 || int64_t{x} + w > p.width || y >= p.height) return;
  std::memcpy(p.dst + (size_t(y) * p.width + x) * p.bpp, buf, size_t(w) * p.bpp);
}

double ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int32_t bench(int32_t drawable_id, int32_t repeats) {
  HostDrawable *d = vorn_drawable_get(drawable_id);
  if (!d) return RESULT_CALL_ERROR;
  const int32_t W = int32_t(d->width), H = int32_t(d->height), bpp = int32_t(d->bpp);
  PixelRegion src, dst;
  vorn_pixel_rgn_init(&src, d, 0, 0, W, H, 0, 0);
  vorn_pixel_rgn_init(&dst, d, 0, 0, W, H, 1, 1);
  std::vector<unsigned char> window(size_t(3) * W * bpp), row(size_t(W) * bpp);

  // Plain memory: a copy of the pixels and an output buffer, both touched before timing.
  std::vector<unsigned char> plain_src(size_t(W) * H * bpp), plain_dst(size_t(W) * H * bpp, 1);
  vorn_pixel_rgn_get_rect(&src, plain_src.data(), 0, 0, W, H);
  Plain plain{plain_src.data(), plain_dst.data(), W, H, bpp};

  std::vector<double> host_ms, plain_ms;
  unsigned checksum = 0;
  for (int32_t k = 0; k < repeats; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    for (int32_t y = 0; y + 3 <= H; ++y) {
      vorn_pixel_rgn_get_rect(&src, window.data(), 0, y, W, 3);
      row.assign(window.begin() + W * bpp, window.begin() + 2 * W * bpp);
      vorn_pixel_rgn_set_row(&dst, row.data(), 0, y + 1, W);
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int32_t y = 0; y + 3 <= H; ++y) {
      plain_get_rect(plain, window.data(), 0, y, W, 3);
      row.assign(window.begin() + W * bpp, window.begin() + 2 * W * bpp);
      plain_set_row(plain, row.data(), 0, y + 1, W);
    }
    auto t2 = std::chrono::steady_clock::now();
    host_ms.push_back(ms(t1 - t0));
    plain_ms.push_back(ms(t2 - t1));
    checksum += window[0] + row[W];
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double h = median(host_ms), p = median(plain_ms);
  std::printf("pixel loop on %dx%d, %d bytes per pixel, %d rounds (checksum %u)\n", W, H, bpp,
              repeats, checksum);
  std::printf("  through vorn (shared memory): median %.1f ms, best %.1f ms\n", h,
              *std::min_element(host_ms.begin(), host_ms.end()));
  std::printf("  plain memory, one process:    median %.1f ms, best %.1f ms\n", p,
              *std::min_element(plain_ms.begin(), plain_ms.end()));
  std::printf("  ratio (median): %.3f\n", h / p);
  std::fflush(stdout);
  return RESULT_SUCCESS;
}

void query() {
  static const ProcParamDef args[] = {
      {ARG_INT32, "run_mode", "Interactive, non-interactive"},
      {ARG_IMAGE, "img", "The Image"},
      {ARG_DRAWABLE, "drw", "The Drawable"},
      {ARG_INT32, "rounds", "How many times to run each loop"},
  };
  vorn_install_procedure("plug_in_bench_pixels", "Time pixel transfer", "", "vorn bench",
                         "vorn bench", "2026", "<Image>/Filters/Bench/Pixels", "RGB*",
                         PROC_KIND_PLUGIN, 4, 0, args, nullptr);
}

void run(const char *, int32_t nargs, const ProcParam *args, int32_t *nresults,
         ProcParam **results) {
  *nresults = 1;
  *results = g_results;
  g_results[0].type = ARG_STATUS;
  g_results[0].data.d_int32 = nargs == 4
                                  ? bench(args[2].data.d_int32, std::max(1, args[3].data.d_int32))
                                  : RESULT_CALL_ERROR;
}

}  // namespace

extern "C" const PlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

int main(int argc, char **argv) {
  return vorn_main(argc, argv);
}
