// A Wayland client that fills its output with a known picture, for the
// portal test under a real compositor: white on the left, the (148, 74, 74)
// patch from x = 320 on and the (82, 90, 140) patch from x = 640 on, in the
// output's logical pixels.
#include <gtk/gtk.h>

namespace {

gboolean Draw(GtkWidget*, cairo_t* cairo, gpointer) {
  cairo_set_source_rgb(cairo, 1, 1, 1);
  cairo_paint(cairo);
  cairo_set_source_rgb(cairo, 148 / 255.0, 74 / 255.0, 74 / 255.0);
  cairo_rectangle(cairo, 320, 0, 100000, 100000);
  cairo_fill(cairo);
  cairo_set_source_rgb(cairo, 82 / 255.0, 90 / 255.0, 140 / 255.0);
  cairo_rectangle(cairo, 640, 0, 100000, 100000);
  cairo_fill(cairo);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("wayland");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(Draw), nullptr);
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
