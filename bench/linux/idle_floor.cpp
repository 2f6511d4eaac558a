// The least a program like ours can cost while idle here: a GTK window of
// the compact view's size with a 300 ms timer that does nothing, or, given
// "round-trip", one X round trip per tick, the least a tick that reads the
// screen must make. bench/measure-idle.sh runs it beside the real program,
// so the program's figure can be read against this machine's floor.
//
//   bench/measure-idle.sh linux build/linux/bench/linux/idle_floor [seconds] [round-trip]
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstring>

namespace {

gboolean Tick(gpointer roundTrip) {
  if (roundTrip) XSync(gdk_x11_get_default_xdisplay(), False);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool roundTrip = argc > 1 && std::strcmp(argv[1], "round-trip") == 0;
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 38, 21);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  g_timeout_add(300, Tick, roundTrip ? window : nullptr);
  gtk_main();
  return 0;
}
