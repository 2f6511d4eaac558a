// Asks compositing managers not to draw a shadow around the probe window: the
// screen just below it is what it reads, and a shadow there would be read in
// place of the application under it.
//
// The window has no window manager's frame (it draws its own), and so no
// shadow from managers that shade only their frames. Others are asked:
// - mutter shades no unframed window that declares its own frame extents
//   (_GTK_FRAME_EXTENTS, here all 0: the frame is inside the window) or has
//   an RGBA visual, which the window takes where a compositor runs;
// - picom and compton honour _COMPTON_SHADOW = 0 on the outermost window,
//   which under a reparenting window manager is the manager's (empty) frame
//   window; it is set there once the window is mapped, and on the window
//   itself for managers that leave it at the top.
//
// The frame the window draws is declared on it too, as X pixels at the
// window's scale, for whoever clicks into the window from outside (a
// script on a virtual display, the tests): _COLORPROBE_FRAME holds the
// frame's left, right, top and bottom widths around the client area, then
// the close box: its left edge's distance from the window's right edge, its
// top, width and height.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "platform/gtk/gtk_internal.h"

namespace plat::gtk {

namespace {

// The window's ancestor that is a child of the root: the frame, or itself.
::Window Outermost(::Window window) {
  Display* display = XDisplay();
  const XErrorTrap trap;
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return window;
    if (children) XFree(children);
    if (!parent || parent == root) return window;
    window = parent;
  }
}

void SetCardinals(::Window window, const char* name, const long* values, int count) {
  const XErrorTrap trap;
  XChangeProperty(XDisplay(), window, XInternAtom(XDisplay(), name, False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(values), count);
}

void SetNoShadow(::Window window) {
  const long none = 0;
  SetCardinals(window, "_COMPTON_SHADOW", &none, 1);
}

void OnRealized(GtkWidget* widget, gpointer) {
  const ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(widget));
  const long noExtents[4] = {0, 0, 0, 0};
  SetCardinals(xid, "_GTK_FRAME_EXTENTS", noExtents, 4);
  SetNoShadow(xid);
}

gboolean OnMapped(GtkWidget* widget, GdkEvent*, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return FALSE;
  const ::Window xid = gdk_x11_window_get_xid(window);
  const ::Window frame = Outermost(xid);
  if (frame != xid) SetNoShadow(frame);
  XFlush(XDisplay());
  return FALSE;
}

void DeclareFrame(GtkWidget* widget, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  const long scale = gtk_widget_get_scale_factor(widget);
  const long frame[8] = {kFrameEdge * scale,
                         kFrameEdge * scale,
                         (kFrameEdge + kCaptionHeight) * scale,
                         kFrameEdge * scale,
                         (kFrameEdge + kCloseBoxInset + kCloseBoxWidth) * scale,
                         (kFrameEdge + kCloseBoxInset) * scale,
                         kCloseBoxWidth * scale,
                         kCloseBoxHeight * scale};
  SetCardinals(gdk_x11_window_get_xid(window), "_COLORPROBE_FRAME", frame, 8);
}

void OnScaleChanged(GtkWidget* widget, GParamSpec*, gpointer) { DeclareFrame(widget, nullptr); }

}  // namespace

void DeclareOwnFrame(GtkWidget* window) {
  g_signal_connect_after(window, "realize", G_CALLBACK(DeclareFrame), nullptr);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(OnScaleChanged), nullptr);
}

void AskForNoShadow(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
      rgba && gdk_screen_is_composited(screen))
    gtk_widget_set_visual(window, rgba);
  g_signal_connect_after(window, "realize", G_CALLBACK(OnRealized), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(OnMapped), nullptr);
}

}  // namespace plat::gtk
