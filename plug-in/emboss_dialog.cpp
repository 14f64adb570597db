#include "emboss_dialog.h"

#include <mw.h>
#include <vorn.h>

#include <cstdio>

#include "emboss_apply.h"
#include "emboss_preview.h"

namespace {

// The choice's entries; "Emboss" first, so that mw_radio_selected's 0 means emboss.
constexpr int CHOICE_EMBOSS = 0, CHOICE_BUMPMAP = 1;

}  // namespace

int emboss_dialog(EmbossParams *params) {
  RadioChoice choices[] = {{"Emboss", 0}, {"Bumpmap", 0}, {nullptr, 0}};
  int run = 0;

  // The toolkit may keep pointers into the vector: it is never freed.
  int argc = 1;
  char **argv = static_cast<char **>(g_malloc(2 * sizeof(char *)));
  argv[0] = g_strdup("emboss");
  argv[1] = nullptr;
  // Without a display gtk_init would end the process; this way the run reports an error.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "emboss: cannot open the display for the dialog\n");
    return -1;
  }
  mw_rc_parse(vorn_gtkrc());

  choices[params->embossp ? CHOICE_EMBOSS : CHOICE_BUMPMAP].selected = 1;

  GtkWidget *dialog = mw_dialog_new("plug_in_emboss", "Emboss", &run);
  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));

  GtkWidget *hbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_set_homogeneous(GTK_BOX(hbox), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(hbox), 5);
  gtk_box_pack_start(GTK_BOX(content), hbox, TRUE, TRUE, 0);
  gtk_widget_show(hbox);

  GtkWidget *preview = mw_preview_pane_new(hbox, emboss_thumbnail, emboss_preview_update);
  g_object_set_data(G_OBJECT(preview), "piArgs", params);
  g_object_set_data(G_OBJECT(preview), "mwRadioGroup", choices);
  // The incoming values are shown before anything is touched; this call also makes the
  // preview the one that every later refresh draws into.
  emboss_preview_update(preview);

  mw_radio_choices_new(hbox, "Function", choices);

  GtkWidget *frame = gtk_frame_new("Parameters");
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
  gtk_container_set_border_width(GTK_CONTAINER(frame), 5);
  gtk_box_pack_start(GTK_BOX(content), frame, TRUE, TRUE, 0);
  gtk_widget_show(frame);

  GtkWidget *table = gtk_table_new(4, 2, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 5);
  gtk_container_add(GTK_CONTAINER(frame), table);
  // Row 0 of the table stays empty.
  mw_float_scale_row_new(table, "Azimuth", 0.0f, 360.0f, 1.0f, 10.0f, 0.0f, 0, 1, 1, 2,
                         &params->azimuth);
  mw_float_scale_row_new(table, "Elevation", 0.0f, 180.0f, 1.0f, 10.0f, 0.0f, 0, 1, 2, 3,
                         &params->elevation);
  mw_int_scale_row_new(table, "Depth", 1, 100, 1, 5, 0, 0, 1, 3, 4, &params->depth);
  gtk_widget_show(table);
  gtk_widget_show(dialog);

  // Left when the dialog is destroyed: OK, Cancel, Escape or the window frame.
  gtk_main();
  gdk_display_flush(gdk_display_get_default());

  params->embossp = mw_radio_selected(choices) == CHOICE_EMBOSS ? 1 : 0;
  return run ? emboss_apply(params) : -1;
}
