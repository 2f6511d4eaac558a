// Where a top-level window lies on the screen and how large it is, without a
// round trip per read. The answers of XTranslateCoordinates and XGetGeometry
// are kept until something may have moved or resized the window: the window
// itself, or any window it sits in (the window manager's frames), was moved,
// resized, reparented, mapped or unmapped.
//
// The window's own structure events come to GDK anyway. Those of the frames
// are selected here on each ancestor below the root, so a move is seen even
// from a window manager that sends the client no synthetic ConfigureNotify,
// or sends it only when a drag ends.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <vector>

#include "platform/gtk/gtk_internal.h"

namespace plat::gtk {

namespace {

bool MovesWindows(int type) {
  switch (type) {
    case ConfigureNotify:
    case ReparentNotify:
    case GravityNotify:
    case MapNotify:
    case UnmapNotify:
    case DestroyNotify:
      return true;
    default:
      return false;
  }
}

}  // namespace

WindowPlace::WindowPlace(::Window window) : window_(window) {
  gdk_window_add_filter(nullptr, Filter, this);
}

WindowPlace::~WindowPlace() {
  gdk_window_remove_filter(nullptr, Filter, this);
  Unwatch();
}

bool WindowPlace::Get(int* x, int* y, int* width, int* height) {
  Display* display = XDisplay();
  // Events read from the connection but not yet handed to GDK may say the
  // window moved: they are looked at, not taken, so GDK still gets them.
  // Those still unread arrived after the main loop last woke: GDK's events
  // are dispatched before timers.
  if (known_ && XQLength(display) > 0) {
    XEvent event;
    XCheckIfEvent(display, &event, Queued, reinterpret_cast<XPointer>(this));
  }
  if (!known_) {
    if (!ancestorsKnown_) Watch();
    ::Window child = 0, root = 0;
    int relativeX = 0, relativeY = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // Each waits for its reply, and answers False when the window is gone.
    const XErrorTrap trap;
    if (!XTranslateCoordinates(display, window_, RootXWindow(), 0, 0, &x_, &y_, &child) ||
        !XGetGeometry(display, window_, &root, &relativeX, &relativeY, &w, &h, &border, &depth))
      return false;
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
    known_ = true;
  }
  *x = x_;
  *y = y_;
  *width = width_;
  *height = height_;
  return true;
}

void WindowPlace::Forget(const XEvent& event) {
  if (!MovesWindows(event.type)) return;
  const ::Window about = event.xany.window;
  if (about != window_ &&
      std::find(ancestors_.begin(), ancestors_.end(), about) == ancestors_.end())
    return;
  known_ = false;
  // A window between ours and the root came or went.
  if (event.type == ReparentNotify || event.type == DestroyNotify) ancestorsKnown_ = false;
}

GdkFilterReturn WindowPlace::Filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  static_cast<WindowPlace*>(self)->Forget(*static_cast<XEvent*>(xevent));
  return GDK_FILTER_CONTINUE;
}

Bool WindowPlace::Queued(Display*, XEvent* event, XPointer self) {
  reinterpret_cast<WindowPlace*>(self)->Forget(*event);
  return False;
}

// The window's ancestors below the root, each told to report its moves to
// us. Our mask on those windows is ours alone: nothing else of this program
// selects events on another client's windows.
void WindowPlace::Watch() {
  Unwatch();
  Display* display = XDisplay();
  const XErrorTrap trap;
  for (::Window at = window_;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, at, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (!parent || parent == root) break;
    XSelectInput(display, parent, StructureNotifyMask);
    ancestors_.push_back(parent);
    at = parent;
  }
  ancestorsKnown_ = true;
}

void WindowPlace::Unwatch() {
  if (ancestors_.empty()) return;
  Display* display = XDisplay();
  // Some may be gone already.
  const XErrorTrap trap;
  for (::Window w : ancestors_) XSelectInput(display, w, NoEventMask);
  ancestors_.clear();
}

}  // namespace plat::gtk
