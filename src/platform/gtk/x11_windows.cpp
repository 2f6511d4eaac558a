// The foreground window, bringing a window to the front, and messages to our
// own forms, through EWMH requests to the window manager.
//
// X has no threads owning windows: a window's "thread" is its process (our
// forms answer our process id), and sharing input with another thread is not
// needed to be allowed to take the focus, so attaching always succeeds.
#include <X11/Xatom.h>
#include <unistd.h>

#include "platform/gtk/gtk_internal.h"
#include "platform/os.h"

namespace {

using plat::gtk::RootXWindow;
using plat::gtk::WindowManagerRunning;
using plat::gtk::XDisplay;
using plat::gtk::XErrorTrap;

// The first 32-bit item of a window property, or 0.
unsigned long ReadFirst(::Window window, const char* name, Atom type) {
  const std::vector<unsigned long> items = plat::gtk::ReadProperty32(window, name, type);
  return items.empty() ? 0 : items[0];
}

}  // namespace

namespace plat::gtk {

bool ActivateXWindow(::Window window) {
  Display* display = XDisplay();
  if (!display || !window) return false;
  XErrorTrap trap;
  if (WindowManagerRunning()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which focus-stealing prevention lets through
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, RootXWindow(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XRaiseWindow(display, window);
  } else {
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
  return trap.Check() == 0;
}

}  // namespace plat::gtk

namespace os {

WindowHandle GetForegroundWindow() {
  if (!XDisplay()) return 0;
  return ReadFirst(RootXWindow(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
}

ThreadId GetWindowThreadProcessId(WindowHandle window) {
  if (!window || !XDisplay()) return 0;
  if (plat::gtk::FormByHandle(window)) return static_cast<ThreadId>(getpid());
  return static_cast<ThreadId>(ReadFirst(window, "_NET_WM_PID", XA_CARDINAL));
}

bool AttachThreadInput(ThreadId, ThreadId, bool) { return true; }

bool BringWindowToTop(WindowHandle window) { return plat::gtk::ActivateXWindow(window); }

std::intptr_t SendMessageA(WindowHandle window, std::uint32_t msg, std::uintptr_t wparam,
                           std::intptr_t lparam) {
  TForm* form = plat::gtk::FormByHandle(window);
  if (!form) return 0;
  TMessage m;
  m.Msg = msg;
  m.WParam = wparam;
  m.LParam = lparam;
  form->Dispatch(m);
  return m.Result;
}

}  // namespace os
