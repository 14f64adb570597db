// The dialog shell: the run flag and the main loop for every way of closing, the action
// area, the toolkit start and the host's style file.
#include <fake_host.h>
#include <glib/gstdio.h>

#include <string>

#include "kit_test.h"

using namespace kit_test;

namespace {

// Looks for an exact label match and returns nullptr when there is none. A button's label can be
// null, and building a std::string from null is undefined, so that is tested first.
GtkWidget *button_labelled(GtkWidget *dialog, const char *label) {
  for (GtkWidget *w : find_all(dialog, GTK_TYPE_BUTTON)) {
    const char *l = gtk_button_get_label(GTK_BUTTON(w));
    if (l && std::string(l) == label) return w;
  }
  return nullptr;
}

// Shows the dialog, has `close` act on it from inside the loop, runs the loop until the
// dialog is gone, and answers the run flag as it was when "destroy" ran.
struct Outcome {
  // -1 means that "destroy" never ran, which keeps that case apart from a real flag of 0 or 1.
  int flag_at_destroy = -1;
  bool destroyed = false;
};

Outcome run_dialog(GtkWidget *dialog, void (*close)(GtkWidget *)) {
  // The callbacks below cannot capture anything, so the result and the close action live in
  // statics. Only one dialog can therefore run at a time; both are set anew on each call and the
  // caller gets a copy.
  static Outcome outcome;
  static void (*act)(GtkWidget *);
  outcome = Outcome{};
  act = close;
  // The dialog carries the address of the caller's flag under "runp". Reading through it during
  // "destroy" shows whether the flag was already final at that point, not just after the loop.
  int *runp = static_cast<int *>(g_object_get_data(G_OBJECT(dialog), "runp"));
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget *, int *flag) {
                     outcome.destroyed = true;
                     outcome.flag_at_destroy = *flag;
                   }),
                   runp);
  gtk_widget_show(dialog);
  // The idle callback fires only once the loop is turning, so the close happens inside the loop it
  // has to end. It removes itself and acts once.
  g_idle_add(
      [](gpointer d) -> gboolean {
        act(GTK_WIDGET(d));
        return G_SOURCE_REMOVE;
      },
      dialog);
  run_main_loop();
  return outcome;
}

struct CloseCase {
  const char *how;
  void (*close)(GtkWidget *);
  int flag;
};
// Later tests use entry 0 as OK and entry 1 as Cancel by index, so these two must stay in front.
// The frame close goes through gtk_window_close, which delivers its delete event in a later turn
// of the loop.
const CloseCase close_cases[] = {
    {"OK", [](GtkWidget *d) { gtk_button_clicked(GTK_BUTTON(button_labelled(d, "OK"))); }, 1},
    {"Cancel", [](GtkWidget *d) { gtk_button_clicked(GTK_BUTTON(button_labelled(d, "Cancel"))); },
     0},
    {"frame close", [](GtkWidget *d) { gtk_window_close(GTK_WINDOW(d)); }, 0},
    {"Escape",
     [](GtkWidget *d) {
       EXPECT_TRUE(gtk_bindings_activate(G_OBJECT(d), GDK_KEY_Escape, GdkModifierType(0)));
     },
     0},
    {"Return (default button)",
     [](GtkWidget *d) { EXPECT_TRUE(gtk_window_activate_default(GTK_WINDOW(d))); }, 1},
};

TEST(Shell, EveryCloseEndsTheLoopAndOnlyOkSetsTheFlag) {
  fake_host::reset();
  for (const CloseCase &c : close_cases) {
    SCOPED_TRACE(c.how);
    // Starting from 7 shows that mw_dialog_new itself clears the flag. Without that, a cancelled
    // dialog could leave the caller's old non-zero value looking like an OK.
    int run = 7;
    GtkWidget *dialog = mw_dialog_new("plug_in_emboss", "Emboss", &run);
    EXPECT_EQ(run, 0);
    Outcome o = run_dialog(dialog, c.close);
    EXPECT_TRUE(o.destroyed);
    EXPECT_EQ(o.flag_at_destroy, c.flag);
    EXPECT_EQ(run, c.flag);
  }
}

TEST(Shell, BuildsHiddenTitledDialogWithOkAndCancelSharingTheActionArea) {
  fake_host::reset();
  int run = 1;
  GtkWidget *dialog = mw_dialog_new("plug_in_emboss", "Emboss", &run);
  EXPECT_FALSE(gtk_widget_get_visible(dialog));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Emboss");
  GtkWindowPosition position;
  g_object_get(dialog, "window-position", &position, nullptr);
  EXPECT_EQ(position, GTK_WIN_POS_MOUSE);
  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  GtkWidget *area = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
  // The returned list belongs to the caller and must be freed, but the widgets in it are still
  // owned by the action area. The length is asserted before the second element is read.
  GList *children = gtk_container_get_children(GTK_CONTAINER(area));
  ASSERT_EQ(g_list_length(children), 2u);
  GtkWidget *ok = GTK_WIDGET(children->data), *cancel = GTK_WIDGET(children->next->data);
  g_list_free(children);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(ok)), "OK");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(cancel)), "Cancel");
  EXPECT_TRUE(gtk_widget_get_can_default(ok));
  EXPECT_TRUE(gtk_widget_get_can_default(cancel));
  EXPECT_TRUE(gtk_widget_has_default(ok));
  EXPECT_TRUE(box_child_flag(area, ok, "expand"));
  EXPECT_TRUE(box_child_flag(area, cancel, "fill"));
  // The content area holds only the action area: nothing for the caller to remove.
  children = gtk_container_get_children(GTK_CONTAINER(content));
  EXPECT_EQ(g_list_length(children), 1u);
  g_list_free(children);

  gtk_widget_show(dialog);
  pump();
  GtkAllocation a_ok, a_cancel, a_area;
  gtk_widget_get_allocation(ok, &a_ok);
  gtk_widget_get_allocation(cancel, &a_cancel);
  gtk_widget_get_allocation(area, &a_area);
  EXPECT_EQ(a_ok.width, a_cancel.width);
  EXPECT_LT(a_ok.x, a_cancel.x);
  // Together the buttons must fill the area. The allowance covers the spacing around them and one
  // pixel lost when an odd width is halved.
  EXPECT_GE(a_ok.width + a_cancel.width, a_area.width - 2 * gtk_box_get_spacing(GTK_BOX(area)) - 1);
  // Destroying the dialog directly also has to end the loop, or this call would not return.
  run_dialog(dialog, [](GtkWidget *d) { gtk_widget_destroy(d); });
}

// A style file with a malformed rule before a valid one.
std::string write_style_file() {
  char *path = nullptr;
  const int fd = g_file_open_tmp("mw-style-XXXXXX.css", &path, nullptr);
  const char css[] =
      "@@@ not a rule { color: red; }\n"
      "label.mw-probe { color: #102030; }\n"
      "label.mw-probe2 { color: nonsense; }\n";
  // The array's size includes the terminating zero byte, which must not end up in the style file.
  EXPECT_EQ(write(fd, css, sizeof css - 1), ssize_t(sizeof css - 1));
  close(fd);
  std::string p = path;
  g_free(path);
  return p;
}

GdkRGBA probe_color(GtkWidget *dialog) {
  // The label's class matches the valid rule in the style file, so its computed colour shows
  // whether that rule is in force. It is packed into the dialog and goes away with it.
  GtkWidget *label = gtk_label_new("probe");
  gtk_style_context_add_class(gtk_widget_get_style_context(label), "mw-probe");
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label, FALSE, FALSE,
                     0);
  GdkRGBA c;
  gtk_style_context_get_color(gtk_widget_get_style_context(label), GTK_STATE_FLAG_NORMAL, &c);
  return c;
}

TEST(Shell, StyleFileValidRulesApplyAfterTheCallerInitialisedAndParsed) {
  const std::string path = write_style_file();
  // The caller starts the toolkit with its own vector and parses the file first.
  static char name[] = "emboss";
  static char *caller_argv[] = {name, nullptr};
  int argc = 1;
  char **argv = caller_argv;
  gtk_init(&argc, &argv);
  mw_rc_parse(path.c_str());

  fake_host::reset();
  // The same file is now also named by the host, so building the dialog meets a toolkit that is
  // already running and a file that was already parsed.
  fake_host::display().gtkrc = path.c_str();
  int run = 0;
  GtkWidget *dialog = mw_dialog_new("plug_in_emboss", "Emboss", &run);
  EXPECT_EQ(fake_host::calls_named("vorn_gtkrc").size(), 1u);
  GdkRGBA c = probe_color(dialog);
  // The rule's #102030 gives 16, 32 and 48 out of 255. Getting them proves that the broken rule
  // before it and the bad colour after it did not discard the rest of the file.
  EXPECT_EQ(c.red, 0x10 / 255.0);
  EXPECT_EQ(c.green, 0x20 / 255.0);
  EXPECT_EQ(c.blue, 0x30 / 255.0);
  Outcome o = run_dialog(dialog, close_cases[0].close);
  EXPECT_EQ(o.flag_at_destroy, 1);
  EXPECT_EQ(run, 1);
  g_remove(path.c_str());
}

TEST(Shell, MissingOrAbsentStyleFileIsSkipped) {
  // A host without a style file and one naming a file that does not exist must both still give a
  // working dialog that Cancel can close.
  for (const char *gtkrc : {static_cast<const char *>(nullptr), "/nonexistent/vorn/style.css"}) {
    SCOPED_TRACE(gtkrc ? gtkrc : "(null)");
    fake_host::reset();
    fake_host::display().gtkrc = gtkrc;
    int run = 5;
    GtkWidget *dialog = mw_dialog_new("plug_in_emboss", "Emboss", &run);
    EXPECT_EQ(run, 0);
    Outcome o = run_dialog(dialog, close_cases[1].close);
    EXPECT_TRUE(o.destroyed);
    EXPECT_EQ(run, 0);
  }
}

}  // namespace
