// The drawable's thumbnail (longer side 100, nearest sampling) and the preview pane.
#include <vorn.h>

#include <cstdlib>

#include "frame.h"
#include "mw.h"

namespace {

// Ends the program through g_error when memory runs out, so callers use the result unchecked. A
// null for size 0 passes, which the buffers of an empty drawable may give.
void *checked_malloc(std::size_t size) {
  void *p = std::malloc(size);
  if (!p && size) g_error("out of memory taking %zu bytes for the thumbnail", size);
  return p;
}

// Truncates toward zero; a drawable with no pixels at all gives 0 instead of 0/0.
int32_t side(double length, double step) {
  return step > 0.0 ? int32_t(length / step) : 0;
}

}  // namespace

// Works out the dimensions only; pixels stays null until mw_thumbnail_new or another caller
// supplies a buffer. The struct comes from malloc with undefined contents, so a field that is read
// later has to be set here.
PreviewImage *mw_thumbnail_alloc(HostDrawable *drawable) {
  auto *thumb = static_cast<PreviewImage *>(checked_malloc(sizeof(PreviewImage)));
  const uint32_t w = drawable->width, h = drawable->height;
  // step is the number of source pixels per thumbnail pixel. A 400 x 200 drawable gets step 4,
  // width 100 and height 200 / 4 = 50. A square one takes the else branch.
  if (w > h) {
    thumb->width = 100;
    thumb->step = w * 0.01;
    thumb->height = side(h, thumb->step);
  } else {
    thumb->height = 100;
    thumb->step = h * 0.01;
    thumb->width = side(w, thumb->step);
  }
  thumb->bpp = 3;
  thumb->pixels = nullptr;
  return thumb;
}

// The struct and its pixels are two separate malloc blocks, and both pass to the caller.
PreviewImage *mw_thumbnail_new(HostDrawable *drawable) {
  PreviewImage *thumb = mw_thumbnail_alloc(drawable);
  const uint32_t w = drawable->width, h = drawable->height, bpp = drawable->bpp;
  PixelRegion region;
  vorn_pixel_rgn_init(&region, drawable, 0, 0, int32_t(w), int32_t(h), 0, 0);
  auto *row = static_cast<unsigned char *>(checked_malloc(std::size_t{w} * bpp));
  thumb->pixels = static_cast<unsigned char *>(
      checked_malloc(std::size_t(thumb->width) * std::size_t(thumb->height) * 3));
  thumb->bpp = 3;
  unsigned char *out = thumb->pixels;
  for (int32_t y = 0; y < thumb->height; ++y) {
    // One source row per thumbnail row: at most 100 reads, whatever the drawable's size.
    vorn_pixel_rgn_get_row(&region, row, 0, int32_t(y * thumb->step), int32_t(w));
    for (int32_t x = 0; x < thumb->width; ++x) {
      // The product is truncated to a whole pixel before the multiplication by bpp, so src is at
      // the start of a pixel: with step 4 and bpp 3, x = 3 reads pixel 12 at byte 36.
      const unsigned char *src = row + std::size_t(x * thumb->step) * bpp;
      // The output has three channels whatever the source has. With bpp 1 the index is 0 each time
      // and the grey value is repeated; with bpp 4 the fourth channel is dropped.
      for (uint32_t c = 0; c < 3; ++c) *out++ = src[c % bpp];
    }
  }
  std::free(row);
  return thumb;
}

// Packs the pane into parent but returns the inner preview widget, which is what the caller draws
// to. The thumbnail must have its dimensions set, since they size that widget.
GtkWidget *mw_preview_pane_new(GtkWidget *parent, PreviewImage *thumbnail,
                               PreviewRefreshFn refresh) {
  // GTK 3 draws in true colour: the colormap flag and the colour cube are read but have
  // nothing to set.
  mw_preview_set_gamma(vorn_gamma());
  (void)vorn_install_cmap();
  (void)vorn_color_cube();

  GtkWidget *frame = mw::etched_frame(parent, "Preview", FALSE, FALSE);

  GtkWidget *vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_box_set_homogeneous(GTK_BOX(vbox), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 2);
  gtk_container_add(GTK_CONTAINER(frame), vbox);
  gtk_widget_show(vbox);

  GtkWidget *inner = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(inner), GTK_SHADOW_IN);
  gtk_container_set_border_width(GTK_CONTAINER(inner), 3);
  gtk_box_pack_start(GTK_BOX(vbox), inner, FALSE, FALSE, 0);
  gtk_widget_show(inner);

  GtkWidget *preview = mw_preview_new(thumbnail->width, thumbnail->height);
  gtk_container_add(GTK_CONTAINER(inner), preview);
  gtk_widget_show(preview);

  // This variable outlives the call, and a later pane replaces the function stored here.
  preview_refresh_fn = refresh;

  GtkWidget *toggle = gtk_check_button_new_with_label("Do Preview");
  // Set before the handler is connected, so showing the stored state does not count as a change
  // and triggers no refresh.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), preview_enabled);
  g_signal_connect(toggle, "toggled", G_CALLBACK(mw_toggle_changed), &preview_enabled);
  gtk_box_pack_start(GTK_BOX(vbox), toggle, FALSE, FALSE, 0);
  gtk_widget_show(toggle);

  return preview;
}
