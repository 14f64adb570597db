// vorn-test-invert: a plug-in for testing the host. Its procedures:
//   plug_in_test_invert  inverts the colour channels of the selection through the shadow,
//                        widened by --margin pixels, writing only every --stride-th row;
//                        reports progress; stores {margin, stride, runs} after a success,
//                        which --last-values (and --interactive) reuse.
//   plug_in_test_keys    stores records under hostile keys and reads them back.
//   plug_in_test_bounds  makes requests outside the region and the drawable, and checks
//                        that none of them read or wrote anything.
//   plug_in_test_report  prints its arguments and the host's preferences on stdout.
#include <vorn.h>

#include <cstdio>
#include <cstring>

namespace {

// Serves four procedures: query describes them to the host, and run picks the handler by name,
// having made sure of the three leading arguments that every procedure shares (run mode, image,
// drawable). A handler returns a plain status, which run puts into g_results. That array has
// static storage because the caller still reads it after run has returned. The inversion also
// keeps a small record in the host between calls, read before the work and written back after it
// succeeds.
ProcParam g_results[1];

// Stored in the host as raw bytes, 12 in all. run_invert recognises a stored block by this size
// alone, so a new field makes older blocks ignored, while reordering the fields would go
// unnoticed.
struct InvertRecord {
  int32_t margin, stride, runs;
};

// Grows the selection's bounds by margin and clamps them to the drawable; right and bottom are
// exclusive. With a 10 by 5 drawable, bounds (2,1)-(4,3) and margin 3, the area is (0,0)-(7,5), so
// w is 7 and h is 5.
int32_t invert(int32_t drawable_id, int32_t margin, int32_t stride) {
  HostDrawable *d = vorn_drawable_get(drawable_id);
  // A stride of 0 would keep the row loop on the same row for ever, and a negative one would walk
  // upwards out of the area.
  if (!d || stride < 1 || margin < 0) return RESULT_CALL_ERROR;
  int32_t x1, y1, x2, y2;
  vorn_drawable_mask_bounds(d->id, &x1, &y1, &x2, &y2);
  int32_t left = x1 - margin < 0 ? 0 : x1 - margin;
  int32_t top = y1 - margin < 0 ? 0 : y1 - margin;
  int32_t right = x2 + margin > static_cast<int32_t>(d->width) ? d->width : x2 + margin;
  int32_t bottom = y2 + margin > static_cast<int32_t>(d->height) ? d->height : y2 + margin;
  int32_t w = right - left, h = bottom - top;
  PixelRegion src, dst;
  // The last two flags are dirty and shadow. src reads the drawable itself and dst writes its
  // shadow, over one rectangle, so the same coordinates serve both.
  vorn_pixel_rgn_init(&src, d, left, top, w, h, 0, 0);
  vorn_pixel_rgn_init(&dst, d, left, top, w, h, 1, 1);
  const int32_t bpp = static_cast<int32_t>(d->bpp);
  // Alpha is the last channel of a pixel and is left alone: with 4 bytes per pixel, 3 are
  // inverted.
  const int32_t colours = vorn_drawable_has_alpha(d->id) ? bpp - 1 : bpp;
  unsigned char *row = new unsigned char[static_cast<size_t>(w) * bpp];
  vorn_progress_init("Invert");
  // With top 0, bottom 5 and stride 2, rows 0, 2 and 4 are written and reported as 0, 0.4 and 0.8.
  // An empty area skips the loop, so h is never a zero divisor.
  for (int32_t y = top; y < bottom; y += stride) {
    vorn_progress_update(static_cast<double>(y - top) / h);
    vorn_pixel_rgn_get_row(&src, row, left, y, w);
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t c = 0; c < colours; ++c) row[x * bpp + c] = 255 - row[x * bpp + c];
    }
    vorn_pixel_rgn_set_row(&dst, row, left, y, w);
  }
  delete[] row;
  // The order follows the data: written rows go out first, then the shadow is merged into the
  // image, and then the changed rectangle is announced and shown.
  vorn_drawable_flush(d);
  vorn_drawable_merge_shadow(d->id, 1);
  vorn_drawable_update(d->id, left, top, w, h);
  vorn_displays_flush();
  return RESULT_SUCCESS;
}

int32_t run_invert(int32_t nargs, const ProcParam *args) {
  // Used when nothing is stored yet: no margin, every row, no earlier runs.
  InvertRecord rec{0, 1, 0};
  // vorn_get_data is given no buffer size, so the stored size must match before it may fill rec.
  if (vorn_get_data_size("plug_in_test_invert") == sizeof rec) {
    vorn_get_data("plug_in_test_invert", &rec);
  }
  int32_t target = args[2].data.d_int32;
  if (args[0].data.d_int32 == MODE_NONINTERACTIVE) {
    // Arguments 3 to 5 are read just below, so the count has to be right first.
    if (nargs != 6) return RESULT_CALL_ERROR;
    rec.margin = args[3].data.d_int32;
    rec.stride = args[4].data.d_int32;
    if (args[5].data.d_int32 != 0) target = args[5].data.d_int32;
  }
  int32_t status = invert(target, rec.margin, rec.stride);
  if (status == RESULT_SUCCESS) {
    // The count carries over even when the call brings its own settings: stored {3, 2, 4} and a
    // call with margin 1, stride 1 leave {1, 1, 5}. A failed run leaves the stored record
    // untouched.
    rec.runs += 1;
    vorn_set_data("plug_in_test_invert", &rec, sizeof rec);
  }
  return status;
}

// Each key's value is the key itself, and all are stored before the first is read, so two keys
// sharing one place would show up as a wrong value.
int32_t run_keys() {
  const char *keys[] = {"../escape", "a/b", "..", "/etc/passwd", ".", "%2E%2E", "plain"};
  for (const char *key : keys) vorn_set_data(key, key, static_cast<uint32_t>(std::strlen(key)));
  for (const char *key : keys) {
    // The values are stored without their NUL; the zero fill ends the string that strcmp reads.
    char back[64] = {0};
    if (vorn_get_data_size(key) != std::strlen(key)) return RESULT_EXEC_ERROR;
    vorn_get_data(key, back);
    if (std::strcmp(back, key) != 0) return RESULT_EXEC_ERROR;
  }
  return vorn_get_data_size("never stored") == 0 ? RESULT_SUCCESS : RESULT_EXEC_ERROR;
}

// Refused reads are detected here through a fill pattern. Refused writes would show in the image,
// which the caller has to compare after the merge.
int32_t run_bounds(int32_t drawable_id) {
  HostDrawable *d = vorn_drawable_get(drawable_id);
  if (!d || vorn_drawable_get(99) != nullptr || vorn_drawable_get(1) != nullptr) {
    return RESULT_EXEC_ERROR;
  }
  const int32_t W = static_cast<int32_t>(d->width), H = static_cast<int32_t>(d->height);
  unsigned char buf[4096];
  std::memset(buf, 0xA5, sizeof buf);
  PixelRegion inner, outside, plain;
  // Covers columns and rows 2 to 5; the requests below are measured against that.
  vorn_pixel_rgn_init(&inner, d, 2, 2, 4, 4, 1, 1);
  vorn_pixel_rgn_init(&outside, d, W - 2, H - 2, 4, 4, 1, 1);  // runs past the corner
  vorn_pixel_rgn_init(&plain, d, 0, 0, W, H, 1, 0);            // dirty but not shadow
  vorn_pixel_rgn_get_rect(&inner, buf, 1, 2, 2, 2);            // left of the region
  vorn_pixel_rgn_get_rect(&inner, buf, 2, 2, 4, 5);            // one row too many
  vorn_pixel_rgn_get_rect(&outside, buf, W - 2, H - 2, 1, 1);  // region outside drawable
  vorn_pixel_rgn_get_row(&inner, buf, 2, -1, 1);
  // 2 + INT32_MAX does not fit in 32 bits, so a bounds check that adds in int32_t could be fooled
  // by this request.
  vorn_pixel_rgn_get_rect(&inner, buf, 2, 2, INT32_MAX, INT32_MAX);
  vorn_pixel_rgn_get_rect(&inner, buf, INT32_MIN, 2, 1, 1);
  for (unsigned char b : buf) {
    if (b != 0xA5) return RESULT_EXEC_ERROR;
  }
  unsigned char zeros[4096] = {0};
  vorn_pixel_rgn_set_row(&inner, zeros, 2, 6, 4);  // below the region
  // Columns 3 to 6 are asked for, and the region ends at 5.
  vorn_pixel_rgn_set_row(&inner, zeros, 3, 2, 4);  // one pixel past its right edge
  vorn_pixel_rgn_set_row(&outside, zeros, W - 2, H - 2, 1);
  vorn_pixel_rgn_set_row(&plain, zeros, 0, 0, 4);  // not a shadow region
  vorn_pixel_rgn_set_row(&inner, zeros, 2, 2, -1);
  int32_t x1, y1, x2, y2;
  if (vorn_drawable_mask_bounds(99, &x1, &y1, &x2, &y2) != 0) return RESULT_EXEC_ERROR;
  vorn_drawable_update(d->id, 0, 0, d->width + 1, 1);  // refused by the library
  vorn_drawable_merge_shadow(d->id, 1);  // nothing was written: the image stays as it was
  return RESULT_SUCCESS;
}

int32_t run_report(int32_t nargs, const ProcParam *args) {
  const char *gtkrc = vorn_gtkrc();
  const unsigned char *cube = vorn_color_cube();
  std::printf("mode=%d nargs=%d img=%d drw=%d", args[0].data.d_int32, nargs, args[1].data.d_int32,
              args[2].data.d_int32);
  // The two extra arguments are read only when the caller sent them; 17 significant digits let a
  // double be recovered exactly.
  if (nargs >= 5) std::printf(" count=%d ratio=%.17g", args[3].data.d_int32, args[4].data.d_float);
  std::printf(" gtkrc=%s gamma=%.17g cmap=%d cube=%d,%d,%d,%d tile=%u\n", gtkrc ? gtkrc : "(null)",
              vorn_gamma(), vorn_install_cmap(), cube[0], cube[1], cube[2], cube[3],
              vorn_tile_width());
  // Output to a pipe is buffered in full, so the line is pushed out before the procedure returns.
  std::fflush(stdout);
  return RESULT_SUCCESS;
}

void query() {
  // Also serves the keys and bounds procedures, which pass a count of 3 and so use just the first
  // three entries. Those must stay in this order.
  static const ProcParamDef invert_args[] = {
      {ARG_INT32, "run_mode", "Interactive, non-interactive"},
      {ARG_IMAGE, "img", "The Image"},
      {ARG_DRAWABLE, "drw", "The Drawable"},
      {ARG_INT32, "margin", "Pixels around the selection also written to the shadow"},
      {ARG_INT32, "stride", "Write every stride-th row only"},
      {ARG_INT32, "target", "Drawable id to invert instead of the call's (0: the call's)"},
  };
  static const ProcParamDef status[] = {{ARG_STATUS, "status", "Run status"}};
  vorn_install_procedure("plug_in_test_invert", "Invert the selection", "Inverts colours.",
                         "vorn tests", "vorn tests", "2026", "<Image>/Filters/Test/Invert", "RGB*",
                         PROC_KIND_PLUGIN, 6, 1, invert_args, status);
  vorn_install_procedure("plug_in_test_keys", "Store data under awkward keys", "", "vorn tests",
                         "vorn tests", "2026", "<Image>/Filters/Test/Keys", "RGB*",
                         PROC_KIND_PLUGIN, 3, 0, invert_args, nullptr);
  vorn_install_procedure("plug_in_test_bounds", "Requests outside regions", "", "vorn tests",
                         "vorn tests", "2026", "<Image>/Filters/Test/Bounds", "RGB*",
                         PROC_KIND_PLUGIN, 3, 0, invert_args, nullptr);
  static const ProcParamDef report_args[] = {
      {ARG_INT32, "run_mode", "Interactive, non-interactive"},
      {ARG_IMAGE, "img", "The Image"},
      {ARG_DRAWABLE, "drw", "The Drawable"},
      {ARG_INT32, "count", "A whole number"},
      {ARG_FLOAT, "ratio", "A decimal number"},
  };
  vorn_install_procedure("plug_in_test_report", "Print arguments and preferences", "", "vorn tests",
                         "vorn tests", "2026", "<Image>/Filters/Test/Report", "RGB*",
                         PROC_KIND_PLUGIN, 5, 0, report_args, nullptr);
}

void run(const char *name, int32_t nargs, const ProcParam *args, int32_t *nresults,
         ProcParam **results) {
  *nresults = 1;
  *results = g_results;
  g_results[0].type = ARG_STATUS;
  // Stays in place for an unknown name or for fewer than three arguments.
  int32_t status = RESULT_CALL_ERROR;
  if (nargs >= 3) {
    if (std::strcmp(name, "plug_in_test_invert") == 0) status = run_invert(nargs, args);
    if (std::strcmp(name, "plug_in_test_keys") == 0) status = run_keys();
    if (std::strcmp(name, "plug_in_test_bounds") == 0) status = run_bounds(args[2].data.d_int32);
    if (std::strcmp(name, "plug_in_test_report") == 0) status = run_report(nargs, args);
  }
  g_results[0].data.d_int32 = status;
}

}  // namespace

// A const at namespace scope is internal to its file in C++; extern "C" makes it visible to the
// linker under its plain name.
extern "C" const PlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

int main(int argc, char **argv) {
  return vorn_main(argc, argv);
}
