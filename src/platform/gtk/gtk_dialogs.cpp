// Modal dialogs as GTK dialogs. gtk_dialog_run runs a nested main loop, so
// timers keep firing while one is open. Each dialog is kept above, like the
// probe window it belongs to, and activated when it maps so typing reaches
// it even though another application had the focus.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <bitset>
#include <memory>
#include <vector>

#include "platform/application.h"
#include "platform/backend.h"
#include "platform/gtk/gtk_internal.h"

namespace {

struct WidgetDeleter {
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};
using DialogPtr = std::unique_ptr<GtkWidget, WidgetDeleter>;

gboolean ActivateOnMap(GtkWidget* widget, GdkEvent*, gpointer) {
  plat::gtk::ActivateXWindow(gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
  return FALSE;
}

// The frame of a fixed-size dialog over the probe window: the user can move
// and close it, nothing else. Minimised, a modal dialog would leave the probe
// window blocked with nothing on the screen to say why. Most window managers
// drop minimise and maximise for the Motif hints; openbox ignores those two
// and offers minimise to every dialog, but to no toolbar, so the dialog is
// typed as one, like the probe window.
void FrameAsFixedDialog(GtkWindow* window) {
  GtkWindow* parent = plat::gtk::MainGtkWindow();
  gtk_window_set_transient_for(window, parent);
  gtk_window_set_position(window, parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_TOOLBAR);
  gtk_window_set_resizable(window, FALSE);
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  gdk_window_set_decorations(
      gdkWindow, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
  gdk_window_set_functions(gdkWindow, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
}

// The dialogs running now, innermost last.
std::vector<GtkDialog*> running;

// A key still held as a dialog takes the focus is not the dialog's: the Esc
// that opened the prompt, or the Enter that took an out-of-range number into
// the range message. Held past the auto-repeat delay, the X server's repeats
// of it reach the program, and one repeat of Esc cancelled the prompt as it
// opened. Under KWin, which hands XWayland the keys typed into Wayland
// programs, the repeats came to the probe window as it was brought forward,
// and GTK passed them on to the modal prompt before it even showed. So while
// a dialog runs, the repeats of a key whose first press it did not get
// itself are dropped; a key pressed in it repeats as ever (a held
// Backspace). GDK reads keys through XInput 2, whose key events mark a
// repeat.
std::bitset<256> pressedInDialog;
int xinputOpcode = -1;

GdkFilterReturn DropRepeatsFromBefore(GdkXEvent* xevent, GdkEvent*, gpointer) {
  const XGenericEventCookie& cookie = static_cast<XEvent*>(xevent)->xcookie;
  if (running.empty() || cookie.type != GenericEvent || cookie.extension != xinputOpcode ||
      !cookie.data)
    return GDK_FILTER_CONTINUE;
  if (cookie.evtype != XI_KeyPress && cookie.evtype != XI_KeyRelease) return GDK_FILTER_CONTINUE;
  const auto* key = static_cast<const XIDeviceEvent*>(cookie.data);
  if (key->detail < 0 || key->detail > 255) return GDK_FILTER_CONTINUE;
  const auto code = static_cast<std::size_t>(key->detail);
  if (cookie.evtype == XI_KeyRelease) {
    pressedInDialog.reset(code);
    return GDK_FILTER_CONTINUE;
  }
  if ((key->flags & XIKeyRepeat) == 0) {
    pressedInDialog.set(code);
    return GDK_FILTER_CONTINUE;
  }
  return pressedInDialog.test(code) ? GDK_FILTER_CONTINUE : GDK_FILTER_REMOVE;
}

// Each dialog starts with no key of its own.
void TakeNoKeysFromBefore() {
  pressedInDialog.reset();
  if (xinputOpcode != -1) return;
  xinputOpcode = 0;
  Display* display = plat::gtk::XDisplay();
  int event = 0, error = 0;
  if (display && XQueryExtension(display, "XInputExtension", &xinputOpcode, &event, &error))
    gdk_window_add_filter(nullptr, DropRepeatsFromBefore, nullptr);
}

int Run(GtkWidget* dialog) {
  TakeNoKeysFromBefore();
  GtkWindow* window = GTK_WINDOW(dialog);
  gtk_window_set_keep_above(window, TRUE);
  FrameAsFixedDialog(window);
  g_signal_connect(dialog, "map-event", G_CALLBACK(ActivateOnMap), nullptr);
  running.push_back(GTK_DIALOG(dialog));
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  running.erase(std::find(running.begin(), running.end(), GTK_DIALOG(dialog)));
  return response;
}

DialogPtr MessageDialog(GtkMessageType type, const std::string& text) {
  DialogPtr dialog(gtk_message_dialog_new(plat::gtk::MainGtkWindow(), GTK_DIALOG_MODAL, type,
                                          GTK_BUTTONS_NONE, "%s", text.c_str()));
  gtk_window_set_title(GTK_WINDOW(dialog.get()), Application->Title().c_str());
  return dialog;
}

void ShowBox(GtkMessageType type, const std::string& text) {
  DialogPtr dialog = MessageDialog(type, text);
  gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_OK);
  Run(dialog.get());
}

}  // namespace

namespace plat::gtk {

void CloseDialogs() {
  // As the close box does; each nested loop then returns.
  for (GtkDialog* dialog : std::vector<GtkDialog*>(running))
    gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
}

}  // namespace plat::gtk

namespace plat {

bool RunInputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  DialogPtr dialog(gtk_dialog_new_with_buttons(caption.c_str(), plat::gtk::MainGtkWindow(),
                                               GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK,
                                               "キャンセル", GTK_RESPONSE_CANCEL, nullptr));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_OK);

  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog.get()));
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  gtk_box_set_spacing(GTK_BOX(box), 6);
  GtkWidget* label = gtk_label_new(prompt.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), value.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(entry);

  // Esc closes the dialog, which answers GTK_RESPONSE_DELETE_EVENT: a cancel.
  if (Run(dialog.get()) != GTK_RESPONSE_OK) return false;
  value = gtk_entry_get_text(GTK_ENTRY(entry));
  return true;
}

void RunMessageBox(const std::string& text) { ShowBox(GTK_MESSAGE_INFO, text); }

void RunErrorBox(const std::string& text) { ShowBox(GTK_MESSAGE_ERROR, text); }

bool RunYesNoBox(const std::string& text) {
  DialogPtr dialog = MessageDialog(GTK_MESSAGE_QUESTION, text);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog.get()), "はい", GTK_RESPONSE_YES, "いいえ",
                         GTK_RESPONSE_NO, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_YES);
  return Run(dialog.get()) == GTK_RESPONSE_YES;
}

TAnswer RunYesNoCancelBox(const std::string& text) {
  DialogPtr dialog = MessageDialog(GTK_MESSAGE_QUESTION, text);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog.get()), "はい", GTK_RESPONSE_YES, "いいえ",
                         GTK_RESPONSE_NO, "キャンセル", GTK_RESPONSE_CANCEL, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_YES);
  // Esc and the close box answer GTK_RESPONSE_DELETE_EVENT: a cancel.
  switch (Run(dialog.get())) {
    case GTK_RESPONSE_YES:
      return TAnswer::Yes;
    case GTK_RESPONSE_NO:
      return TAnswer::No;
    default:
      return TAnswer::Cancel;
  }
}

}  // namespace plat
