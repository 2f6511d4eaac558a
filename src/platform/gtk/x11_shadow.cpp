// Asks compositing managers not to draw a shadow around the probe window: the
// screen just below it is what it reads, and a shadow there would be read in
// place of the application under it.
//
// picom and compton honour _COMPTON_SHADOW = 0 on the outermost window, which
// under a reparenting window manager is the manager's frame; it is set there
// once the window is mapped (framed), and on the window itself for managers
// that leave it at the top.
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

void SetNoShadow(::Window window) {
  const long none = 0;
  const XErrorTrap trap;
  XChangeProperty(XDisplay(), window, XInternAtom(XDisplay(), "_COMPTON_SHADOW", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&none),
                  1);
}

gboolean OnMapped(GtkWidget* widget, GdkEvent*, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return FALSE;
  const ::Window xid = gdk_x11_window_get_xid(window);
  SetNoShadow(xid);
  const ::Window frame = Outermost(xid);
  if (frame != xid) SetNoShadow(frame);
  XFlush(XDisplay());
  return FALSE;
}

}  // namespace

void AskForNoShadow(GtkWidget* window) {
  g_signal_connect(window, "map-event", G_CALLBACK(OnMapped), nullptr);
}

}  // namespace plat::gtk
