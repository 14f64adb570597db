// mw-gallery: one dialog with every block of the widget kit bound to variables. OK prints
// the variables; Cancel or closing the window prints nothing and exits with status 1.
#include <mw.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "host_standin.h"

namespace {

// Everything the dialog edits.
struct Values {
  double azimuth = 135.0;
  double brightness = 1.0;
  int depth = 20;
  // The position in the table is the function's number: 0 for Colour, 1 for Grey, which the
  // preview tests for. The entry with a null label closes the table.
  RadioChoice function[3] = {{"Colour", 1}, {"Grey", 0}, {nullptr, 0}};
  int block = 1;  // pixel size of the preview
  int invert = 0;
  int count = 3;
  double scale = 0.5;
  // A factor for each channel; 1.0 leaves it unchanged.
  double tint[3] = {1.0, 1.0, 1.0};
  // The fourth number is the alpha, and at 0 the overlay has no effect.
  double overlay[4] = {0.0, 0.0, 1.0, 0.0};  // blended over the preview by its alpha
};
// The widgets are given the addresses of these members, so the object has to outlive the dialog.
Values values;
ValueChoice block_sizes[] = {{"Fine", 1}, {"Coarse", 2}, {"Blocky", 4}, {nullptr, 0}};

// Set in main before the preview pane is built; while it is null the preview update draws nothing.
PreviewImage *thumbnail = nullptr;

// The gallery's preview: the thumbnail through brightness, tint, grey, pixel size, invert
// and the overlay colour.
void gallery_preview_update(GtkWidget *widget) {
  // The first widget passed in is kept as the preview for the rest of the process, and later calls
  // draw there whatever widget they bring. The first call must therefore pass the preview itself.
  static GtkWidget *preview = nullptr;
  if (!preview) preview = widget;
  if (!preview || !thumbnail || thumbnail->width <= 0) return;
  // A block below 1 is raised to 1, because it is the divisor of the remainders below.
  const int w = thumbnail->width, b = std::max(values.block, 1);
  const bool grey = mw_radio_selected(values.function) == 1;
  std::string row(size_t(w) * 3, '\0');
  for (int y = 0; y < thumbnail->height; ++y) {
    // Each pixel takes its colour from the top left corner of its block. With b = 4, the pixel at
    // x 7, y 6 reads x 4, y 4. The thumbnail is read as 3 bytes per pixel.
    const unsigned char *src = thumbnail->pixels + size_t(y - y % b) * w * 3;
    for (int x = 0; x < w; ++x) {
      const unsigned char *p = src + size_t(x - x % b) * 3;
      double c[3] = {double(p[0]), double(p[1]), double(p[2])};
      // The mean of the channels, so 30, 60, 90 becomes 60 in all three. It comes before the tint,
      // which can therefore still colour a grey picture.
      if (grey) c[0] = c[1] = c[2] = (c[0] + c[1] + c[2]) / 3.0;
      const double a = std::clamp(values.overlay[3], 0.0, 1.0);
      for (int k = 0; k < 3; ++k) {
        // Clamped before the inversion, which would otherwise go below 0: 200 at brightness 1.5 is
        // 300, held at 255, and inverts to 0.
        double v = std::clamp(c[k] * values.brightness * values.tint[k], 0.0, 255.0);
        if (values.invert) v = 255.0 - v;
        // The overlay comes last, so it is neither inverted nor brightened. A value of 100 under a
        // full channel at alpha 0.25 gives 75 + 63.75 = 138.75, stored as 138. Both parts lie
        // within 0 to 255 and their weights add up to 1, so the cast cannot overflow.
        v = v * (1.0 - a) + std::clamp(values.overlay[k], 0.0, 1.0) * 255.0 * a;
        row[size_t(x) * 3 + k] = char(static_cast<unsigned char>(v));
      }
    }
    mw_preview_draw_row(preview, reinterpret_cast<const unsigned char *>(row.data()), 0, y, w);
  }
  // One redraw is queued after all rows are in place, not one for each row.
  gtk_widget_queue_draw(preview);
}

// Shows the frame but not the child, which the caller shows once it has filled it.
GtkWidget *framed(GtkWidget *parent, const char *title, GtkWidget *child) {
  GtkWidget *frame = gtk_frame_new(title);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
  gtk_container_set_border_width(GTK_CONTAINER(frame), 5);
  gtk_box_pack_start(GTK_BOX(parent), frame, TRUE, TRUE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(child), 5);
  gtk_container_add(GTK_CONTAINER(frame), child);
  gtk_widget_show(frame);
  return child;
}

// A colour button with a caption to its left.
void labelled_color_button(GtkWidget *parent, const char *caption, const char *title,
                           double *target, int use_alpha) {
  // target points to three doubles, or to four when use_alpha is set, as the tint and overlay
  // arrays do.
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(parent), row, FALSE, FALSE, 0);
  GtkWidget *label = gtk_label_new(caption);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_widget_show(label);
  mw_color_button_new(row, title, target, use_alpha);
  gtk_widget_show(row);
}

void print_values() {
  // 17 significant digits are enough to read a double back exactly, at the price of output such as
  // 0.10000000000000001 for 0.1.
  std::printf("azimuth = %.17g\n", values.azimuth);
  std::printf("brightness = %.17g\n", values.brightness);
  std::printf("depth = %d\n", values.depth);
  const int f = mw_radio_selected(values.function);
  // The selected index is used on the same table, so it has to be that of a labelled entry.
  std::printf("function = %d (%s)\n", f, values.function[f].label);
  std::printf("function.selected = %d %d\n", values.function[0].selected,
              values.function[1].selected);
  std::printf("block = %d\n", values.block);
  std::printf("invert = %d\n", values.invert);
  std::printf("count = %d\n", values.count);
  std::printf("scale = %.17g\n", values.scale);
  std::printf("tint = %.17g %.17g %.17g\n", values.tint[0], values.tint[1], values.tint[2]);
  std::printf("overlay = %.17g %.17g %.17g %.17g\n", values.overlay[0], values.overlay[1],
              values.overlay[2], values.overlay[3]);
  // This one is not a member of Values: it is a variable the kit shares with its users.
  std::printf("preview_enabled = %d\n", preview_enabled);
}

}  // namespace

int main(int argc, char **argv) {
  char *style = nullptr, *image = nullptr;
  double gamma = 1.0;
  // The strings stay null unless their option is given, and the empty entry ends the list for
  // GLib.
  const GOptionEntry entries[] = {
      {"gamma", 0, 0, G_OPTION_ARG_DOUBLE, &gamma, "Display gamma of the preview (1.0)", "G"},
      {"style", 0, 0, G_OPTION_ARG_FILENAME, &style, "Style file (GTK 3 CSS) to load", "FILE"},
      {"image", 0, 0, G_OPTION_ARG_FILENAME, &image,
       "Image for the preview thumbnail (a generated pattern by default)", "FILE"},
      {}};
  GOptionContext *context = g_option_context_new("- try the dialog widget kit");
  g_option_context_add_main_entries(context, entries, nullptr);
  GError *error = nullptr;
  // Status 2 covers bad options and an image that cannot be read, which keeps them apart from the
  // 1 of a cancelled dialog.
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    std::fprintf(stderr, "mw-gallery: %s\n", error->message);
    return 2;
  }
  g_option_context_free(context);
  // The settings are in place before the first kit call, so whichever widget asks for the gamma or
  // the style file gets the values from the command line.
  gallery::host_settings().gamma = gamma;
  if (style) gallery::host_settings().style_file = style;

  // Without an image option the path is empty, which selects the generated 320x200 pattern.
  HostDrawable *drawable = gallery::load_drawable(image ? image : "");
  if (!drawable) return 2;

  // The dialog gets the address of this flag, and it is read once the main loop has ended: still 0
  // then means cancelled.
  int run = 0;
  GtkWidget *dialog = mw_dialog_new("mw_gallery", "Widget kit gallery", &run);
  thumbnail = mw_thumbnail_new(drawable);
  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));

  GtkWidget *top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_container_set_border_width(GTK_CONTAINER(top), 5);
  gtk_box_pack_start(GTK_BOX(content), top, TRUE, TRUE, 0);
  gtk_widget_show(top);
  GtkWidget *preview = mw_preview_pane_new(top, thumbnail, gallery_preview_update);
  // Draws the first picture and, by passing the preview, fixes it as the target before any of the
  // controls below exist.
  gallery_preview_update(preview);

  GtkWidget *choices = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_box_pack_start(GTK_BOX(top), choices, TRUE, TRUE, 0);
  gtk_widget_show(choices);
  mw_radio_choices_new(choices, "Function", values.function);
  mw_value_radios_new(choices, "Pixel size", block_sizes, &values.block);
  mw_check_toggle_new(choices, "Options", "Invert", &values.invert);

  GtkWidget *table = gtk_table_new(3, 2, FALSE);
  framed(content, "Parameters", table);
  // The last two numbers before the target are the row's edges in the table: 0 and 1 here, then 1
  // and 2, then 2 and 3, to match its three rows.
  mw_float_scale_row_new(table, "Azimuth", 0, 360, 1, 10, 0, 0, 1, 0, 1, &values.azimuth);
  mw_float_scale_row_new(table, "Brightness", 0, 2, 0.01f, 0.1f, 0, 0, 1, 1, 2, &values.brightness);
  mw_int_scale_row_new(table, "Depth", 1, 100, 1, 5, 0, 0, 1, 2, 3, &values.depth);
  gtk_widget_show(table);

  GtkWidget *more = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  framed(content, "Fields and colours", more);
  GtkWidget *fields = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_box_pack_start(GTK_BOX(more), fields, TRUE, TRUE, 0);
  gtk_widget_show(fields);
  mw_int_field_new(fields, "Count", "Copies", &values.count);
  mw_float_field_new(fields, nullptr, "Scale", &values.scale);
  GtkWidget *colours = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_box_pack_start(GTK_BOX(more), colours, FALSE, FALSE, 0);
  gtk_widget_show(colours);
  labelled_color_button(colours, "Tint", "Tint colour", values.tint, 0);
  labelled_color_button(colours, "Overlay", "Overlay colour and opacity", values.overlay, 1);
  gtk_widget_show(more);

  // Shown last, when its contents are built and shown, so the window opens complete.
  gtk_widget_show(dialog);
  gtk_main();

  if (!run) {
    std::fprintf(stderr, "mw-gallery: cancelled\n");
    return 1;
  }
  print_values();
  return 0;
}
