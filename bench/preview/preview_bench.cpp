// One refresh of the live preview for a 100 x 100 thumbnail of a photograph-like image, in
// microseconds: straight through emboss_preview_update, and from a slider move (the kit's
// handler, the refresh step, the rows shaded and drawn). It must stay far below a frame.
// Run under an X server: xvfb-run -a bench/preview/preview-bench
#include <benchmark/benchmark.h>
#include <mw.h>

#include <vector>

#include "emboss_params.h"
#include "emboss_preview.h"
#include "fake_host.h"
#include "photo_like.h"

namespace {

constexpr int32_t SIDE = 100;

// The dialog's preview pane and azimuth row, without the dialog's main loop.
struct Preview {
  std::vector<unsigned char> pixels = photo_like_image(SIDE, SIDE, 3);
  PreviewImage thumb{SIDE, SIDE, 3, 1.0, pixels.data()};
  EmbossParams params{1, 2, 30.0, 45.0, 20, 1};
  RadioChoice choices[3] = {{"Emboss", 1}, {"Bumpmap", 0}, {nullptr, 0}};
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *preview = nullptr;
  GtkAdjustment *azimuth = nullptr;

  explicit Preview(bool bump) {
    choices[0].selected = !bump;
    choices[1].selected = bump;
    emboss_thumbnail = &thumb;
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    preview = mw_preview_pane_new(box, &thumb, emboss_preview_update);
    g_object_set_data(G_OBJECT(preview), "piArgs", &params);
    g_object_set_data(G_OBJECT(preview), "mwRadioGroup", choices);
    GtkWidget *table = gtk_table_new(2, 2, FALSE);
    gtk_box_pack_start(GTK_BOX(box), table, TRUE, TRUE, 0);
    mw_float_scale_row_new(table, "Azimuth", 0.0f, 360.0f, 1.0f, 10.0f, 0.0f, 0, 1, 1, 2,
                           &params.azimuth);
    for (GList *l = gtk_container_get_children(GTK_CONTAINER(table)); l; l = l->next)
      if (GTK_IS_BOX(l->data))
        for (GList *c = gtk_container_get_children(GTK_CONTAINER(l->data)); c; c = c->next)
          if (GTK_IS_SCALE(c->data)) azimuth = gtk_range_get_adjustment(GTK_RANGE(c->data));
    gtk_widget_show_all(window);
    emboss_preview_update(preview);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
  ~Preview() { gtk_widget_destroy(window); }
};

bool have_display() {
  static const bool ok = (fake_host::reset(), gtk_init_check(nullptr, nullptr));
  return ok;
}

void refresh(benchmark::State &state, bool bump) {
  if (!have_display()) return state.SkipWithError("no display; run under xvfb-run");
  Preview p(bump);
  for (auto _ : state) {
    emboss_preview_update(nullptr);
    benchmark::ClobberMemory();
  }
  // Let the queued redraws happen outside the measurement.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void slider_move(benchmark::State &state, bool bump) {
  if (!have_display()) return state.SkipWithError("no display; run under xvfb-run");
  Preview p(bump);
  double value = 30.0;
  for (auto _ : state) {
    value = value >= 359.0 ? 1.0 : value + 1.0;  // every move changes the value: one refresh
    gtk_adjustment_set_value(p.azimuth, value);
    benchmark::ClobberMemory();
  }
  if (p.params.azimuth != value) state.SkipWithError("the slider did not reach the record");
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

BENCHMARK_CAPTURE(refresh, emboss, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(refresh, bumpmap, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(slider_move, emboss, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(slider_move, bumpmap, true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
