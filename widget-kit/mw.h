/* mw.h: the dialog widget kit.
 *
 * Building blocks for a plug-in's dialog on GTK 3 that bind widgets to the caller's
 * variables: the dialog shell with OK and Cancel, scale-and-entry rows, radio groups and
 * toggles, the preview thumbnail and pane, standalone numeric entries and a colour button.
 * Every value handler writes the bound variable and ends with the refresh step
 * mw_notify_preview, which calls the one registered preview refresh function.
 *
 * Everything runs on the toolkit's main-loop thread. Bound variables and choice arrays
 * belong to the caller and must outlive the widgets bound to them. Widgets belong to the
 * toolkit and go with their dialog.
 *
 * Every builder below packs what it makes into `parent` (a GtkBox, such as the dialog's
 * content area or a box of the caller's) or, for the scale rows, into the cells of `table`
 * (a GtkTable), shows what it made, and starts each widget at the bound variable's current
 * value. Building runs no refresh step, except in mw_radio_choices_new: a button that a later
 * active one deactivates stores 0 and refreshes. The caller shows the containers it made
 * itself and the dialog.
 *
 * The header is C-compatible.
 */
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>
#include <vorn.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Kit state and the refresh step ---------------------------------------------------- */

/* The caller's preview refresh function. The refresh step calls it with NULL after every
 * change of a bound value, so it keeps the preview widget (from mw_preview_pane_new) itself;
 * it reads the bound variables, draws rows with mw_preview_draw_row and queues a redraw. */
typedef void (*PreviewRefreshFn)(GtkWidget *widget);

/* Non-zero lets the refresh step call preview_refresh_fn; 1 at start. Written only by the
 * "Do Preview" toggle of the preview pane. */
extern int preview_enabled;
/* Set by mw_preview_pane_new, never cleared; a later pane replaces it. */
extern PreviewRefreshFn preview_refresh_fn;

/* Calls preview_refresh_fn(NULL) when preview_enabled is non-zero and a function is set. */
void mw_notify_preview(void);

/* ---- Dialog shell ---------------------------------------------------------------------- */

/* Initialises the toolkit with resource_name as argument zero (a repeated initialisation is
 * ignored), loads the host's style file, and builds a hidden dialog titled `title` with "OK"
 * and "Cancel" in its action area and an empty content area. Stores 0 into *runp; OK stores
 * 1. Every way of closing destroys the dialog, which leaves gtk_main. Without a display the
 * toolkit's initialisation ends the process; a plug-in that reports that itself calls
 * gtk_init_check first and returns an error status when it fails. */
GtkWidget *mw_dialog_new(const char *resource_name, const char *title, int *runp);
void mw_dialog_destroyed(GtkWidget *widget, gpointer data);
void mw_dialog_ok_clicked(GtkWidget *button, GtkWidget *dialog);

/* Loads a style file (GTK 3 CSS) for the whole screen. NULL or a missing file: nothing
 * happens. A malformed file: its valid rules apply and each error is reported on standard
 * error. Loading again replaces what the previous load gave. Needs an initialised toolkit. */
void mw_rc_parse(const char *path);

/* ---- Scale-and-entry rows -------------------------------------------------------------- */

/* A label at table cells (left..right, top..bottom) and, one column to the right, a slider
 * with a number entry bound to *value. The adjustment holds single-precision values. A text
 * outside the range stores nothing and marks the entry with the "error" style class; leaving
 * the entry, or Return in it, then rewrites the text to *value. Otherwise Return activates
 * the window's default button. */
void mw_float_scale_row_new(GtkWidget *table, const char *label, float lower, float upper,
                            float step_increment, float page_increment, float page_size,
                            unsigned left, unsigned right, unsigned top, unsigned bottom,
                            double *value);
void mw_int_scale_row_new(GtkWidget *table, const char *label, int lower, int upper,
                          int step_increment, int page_increment, int page_size, unsigned left,
                          unsigned right, unsigned top, unsigned bottom, int *value);
/* The builder both share. variable goes to both handlers as user data. */
void mw_scale_row_build(GtkWidget *table, const char *label, float value, float lower, float upper,
                        float step_increment, float page_increment, float page_size, void *variable,
                        const char *initial_text, unsigned left, unsigned right, unsigned top,
                        unsigned bottom, GCallback scale_handler, GCallback entry_handler);
void mw_float_row_scale_changed(GtkAdjustment *adjustment, double *value);
void mw_float_row_entry_changed(GtkEntry *entry, double *value);
void mw_int_row_scale_changed(GtkAdjustment *adjustment, int *value);
void mw_int_row_entry_changed(GtkEntry *entry, int *value);

/* ---- Radio groups and toggles ---------------------------------------------------------- */

/* Arrays of these end with an entry whose label is NULL. */
typedef struct RadioChoice {
  const char *label;
  int32_t selected; /* the kit keeps 1 for the active button, 0 for the others */
} RadioChoice;

typedef struct ValueChoice {
  const char *label;
  int32_t value; /* what the bound int receives when this button becomes active */
} ValueChoice;

/* A column of radio buttons, one per entry, each bound to its entry's `selected`; in a
 * frame when title is not NULL. Returns the group, NULL for an empty array. */
GSList *mw_radio_choices_new(GtkWidget *parent, const char *title, RadioChoice *choices);
GSList *mw_radio_button_add(GSList *group, GtkWidget *box, const char *label, int *bound,
                            int active);
/* Index of the first entry whose `selected` is non-zero; 0 when none is. */
int mw_radio_selected(const RadioChoice *choices);
/* A column of radio buttons all bound to *bound, which receives the value of the button that
 * becomes active. The button whose value *bound holds starts active (the first when none
 * does). Building never writes *bound. */
GSList *mw_value_radios_new(GtkWidget *parent, const char *title, ValueChoice *choices, int *bound);
/* A check button bound to *bound (stores 1 or 0). Returns the frame when a title is given,
 * else parent. */
GtkWidget *mw_check_toggle_new(GtkWidget *parent, const char *title, const char *label, int *bound);
void mw_toggle_changed(GtkToggleButton *button, int *bound);
void mw_value_radio_toggled(GtkToggleButton *button, int *bound);

/* ---- The RGB preview widget ------------------------------------------------------------ */

/* A colour preview of exactly width x height pixels; starts black. */
GtkWidget *mw_preview_new(int width, int height);
/* Writes `width` RGB pixels (3 bytes each) at (x, y) through the gamma table; the part
 * outside the preview is ignored. Visible after the next redraw (gtk_widget_queue_draw). */
void mw_preview_draw_row(GtkWidget *preview, const unsigned char *row, int x, int y, int width);
/* The display gamma for rows drawn from now on; values <= 0 mean 1.0. */
void mw_preview_set_gamma(double gamma);
/* The byte that mw_preview_draw_row shows for `value` under the current gamma. */
unsigned char mw_preview_gamma_byte(unsigned char value);

/* ---- Preview thumbnail and pane -------------------------------------------------------- */

/* A drawable reduced or enlarged to a longer side of 100 pixels, RGB. The record and its
 * pixels are two malloc'ed blocks that the kit never frees: free(pixels) and free(record)
 * when done with them, or leave them to the end of the process. */
typedef struct PreviewImage {
  int32_t width;
  int32_t height;
  int32_t bpp;           /* always 3 */
  double step;           /* source pixels per thumbnail pixel */
  unsigned char *pixels; /* width * height * 3 bytes, rows end to end; NULL until filled */
} PreviewImage;

/* The record sized for `drawable`, pixels NULL. */
PreviewImage *mw_thumbnail_alloc(HostDrawable *drawable);
/* The record sized and filled from the drawable's current pixels (nearest sampling). */
PreviewImage *mw_thumbnail_new(HostDrawable *drawable);
/* Packs a "Preview" frame with a preview of the thumbnail's size and a "Do Preview" toggle
 * bound to preview_enabled into parent, sets the preview gamma to vorn_gamma(), registers
 * `refresh` as preview_refresh_fn, and returns the preview widget. Draws nothing and calls no
 * refresh function: call `refresh` once yourself for the first picture. */
GtkWidget *mw_preview_pane_new(GtkWidget *parent, PreviewImage *thumbnail,
                               PreviewRefreshFn refresh);

/* ---- Standalone numeric entries -------------------------------------------------------- */

/* A label and an entry bound to the variable, in a frame when frame_title is not NULL.
 * Every change of the text parses it and stores a differing number; no range check. Return
 * activates the window's default button. */
void mw_int_field_new(GtkWidget *parent, const char *frame_title, const char *label, int *variable);
void mw_float_field_new(GtkWidget *parent, const char *frame_title, const char *label,
                        double *variable);
void mw_field_row_build(GtkWidget *parent, const char *frame_title, const char *label,
                        void *variable, const char *initial_text, GCallback handler);
void mw_int_field_changed(GtkEntry *entry, int *variable);
void mw_float_field_changed(GtkEntry *entry, double *variable);

/* ---- Colour button --------------------------------------------------------------------- */

/* One per button, g_malloc'ed and never freed. */
typedef struct ColorButton {
  double *target;    /* red, green, blue (0.0 to 1.0), and alpha when use_alpha is set */
  double saved[4];   /* target when the current dialog was created */
  int32_t use_alpha; /* non-zero: opacity control, and target has a fourth double */
  const char *title; /* the colour dialog's title; not copied */
  GtkWidget *dialog; /* the open colour selection dialog, NULL while none is open */
  GtkWidget *swatch; /* the 30 x 30 preview inside the button */
} ColorButton;

ColorButton *mw_color_button_new(GtkWidget *parent, const char *title, double *target,
                                 int use_alpha);
/* Fills the 30 x 30 swatch with the low 8 bits of trunc(component * 255.999). */
void mw_color_swatch_paint(GtkWidget *swatch, const double *color);
void mw_color_button_clicked(GtkWidget *button, ColorButton *cb);
void mw_color_dialog_changed(GtkColorSelection *selection, ColorButton *cb);
void mw_color_dialog_ok(GtkWidget *button, ColorButton *cb);
void mw_color_dialog_cancel(GtkWidget *button, ColorButton *cb);
void mw_color_dialog_destroyed(GtkWidget *dialog, GtkWidget **dialog_field);

#ifdef __cplusplus
} /* extern "C" */
#endif
