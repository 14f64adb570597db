#include "emboss_preview.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "emboss_params.h"
#include "emboss_shade.h"

PreviewImage *emboss_thumbnail = nullptr;

namespace {

// Cleared by GTK when the widget is finalized: the refresh hook outlives the dialog, and a
// call after that must not draw into freed memory.
GtkWidget *remembered_preview = nullptr;

void remember(GtkWidget *widget) {
  remembered_preview = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer *>(&remembered_preview));
}

}  // namespace

void emboss_preview_update(GtkWidget *widget) {
  if (!remembered_preview && widget) remember(widget);
  GtkWidget *preview = remembered_preview;
  if (!preview) return;

  auto *params = static_cast<EmbossParams *>(g_object_get_data(G_OBJECT(preview), "piArgs"));
  auto *choices = static_cast<RadioChoice *>(g_object_get_data(G_OBJECT(preview), "mwRadioGroup"));
  params->embossp = mw_radio_selected(choices) == 0 ? 1 : 0;

  const PreviewImage &thumb = *emboss_thumbnail;
  // The edge windows read rows 1 and height - 2: a thumbnail this flat has no such rows.
  if (thumb.height < 2) return;

  const uint32_t width = static_cast<uint32_t>(thumb.width);
  const uint32_t bpp = static_cast<uint32_t>(thumb.bpp);
  const std::size_t rowsize = std::size_t{width} * bpp;
  const unsigned char *pixels = thumb.pixels;
  const auto row = [&](int32_t r) { return pixels + static_cast<std::size_t>(r) * rowsize; };
  const bool emboss = params->embossp != 0;

  // The kernel never writes a row's first and last pixel: they stay at these zero bytes.
  std::vector<unsigned char> out(rowsize);
  std::vector<unsigned char> window(3 * rowsize);
  unsigned char *top = window.data(), *mid = top + rowsize, *bot = mid + rowsize;

  emboss_light_init(params->azimuth, params->elevation, params->depth);

  // First row: row 0 stands in for the row above it.
  std::memcpy(top, row(0), rowsize);
  std::memcpy(mid, row(0), rowsize);
  std::memcpy(bot, row(1), rowsize);
  emboss_shade_row(top, emboss ? nullptr : top, out.data(), width, bpp, 0);
  mw_preview_draw_row(preview, out.data(), 0, 0, thumb.width);

  // Last row: the last row stands in for the row below it.
  std::memcpy(top, row(thumb.height - 2), rowsize);
  std::memcpy(mid, row(thumb.height - 1), rowsize);
  std::memcpy(bot, row(thumb.height - 1), rowsize);
  emboss_shade_row(top, emboss ? nullptr : top, out.data(), width, bpp, 0);
  mw_preview_draw_row(preview, out.data(), 0, thumb.height - 1, thumb.width);

  // Middle rows: the three rows lie end to end in the thumbnail, so no copy is needed.
  for (int32_t i = 0; i < thumb.height - 2; ++i) {
    emboss_shade_row(row(i), emboss ? nullptr : row(i), out.data(), width, bpp, 0);
    mw_preview_draw_row(preview, out.data(), 0, i + 1, thumb.width);
  }

  // One redraw and one flush for the whole image, not per row.
  gtk_widget_queue_draw(preview);
  gdk_display_flush(gtk_widget_get_display(preview));
}
