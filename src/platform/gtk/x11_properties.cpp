// Window properties of 32-bit items (cardinals, window ids, atoms), as the
// EWMH keeps them.
#include <X11/Xatom.h>

#include <memory>

#include "platform/gtk/gtk_internal.h"

namespace plat::gtk {

namespace {

struct XFreeDeleter {
  void operator()(unsigned char* data) const { XFree(data); }
};

}  // namespace

std::vector<unsigned long> ReadProperty32(::Window window, const char* name, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  XErrorTrap trap;
  const int rc = XGetWindowProperty(XDisplay(), window, XInternAtom(XDisplay(), name, False), 0, 64,
                                    False, type, &actualType, &format, &count, &after, &raw);
  const std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (trap.Check() != 0 || rc != Success || !data || format != 32) return {};
  // Xlib hands 32-bit items over as longs.
  const auto* items = reinterpret_cast<const long*>(data.get());
  return std::vector<unsigned long>(items, items + count);
}

bool WindowManagerRunning() {
  return !ReadProperty32(RootXWindow(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

}  // namespace plat::gtk
