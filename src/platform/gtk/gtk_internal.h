// What the GTK backend's files share: the X connection GDK opened, a guard
// for X errors, and the forms by window id.
//
// GDK aborts on an X error nobody expected, so every request that may fail
// for reasons outside our control (a window gone, an area off the screen)
// runs inside an XErrorTrap.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/forms.h"

namespace plat::gtk {

// GDK's connection; null before InitApplication.
Display* XDisplay();
::Window RootXWindow();

// Catches the X errors of the requests made while it lives. Without Check,
// they are dropped and no round trip is added: enough for a request that
// waits for its reply and says itself that it failed.
class XErrorTrap {
 public:
  XErrorTrap();
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Waits for the requests so far and answers the first error's code, 0 for none.
  int Check();

 private:
  bool checked_ = false;
};

struct XImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

// The 32-bit items of a window property; empty when it is missing, of another
// type, or the window is gone.
std::vector<unsigned long> ReadProperty32(::Window window, const char* name, Atom type);
// True when an EWMH window manager runs.
bool WindowManagerRunning();

// The form whose top-level window has this id, or null.
TForm* FormByHandle(WindowHandle handle);
// The main form's GTK window, for dialogs to sit on; may be null.
GtkWindow* MainGtkWindow();

// Asks the window manager to activate and raise the window, as a pager does
// (so focus-stealing prevention lets it through). Without a window manager it
// sets the input focus itself. False when the request failed.
bool ActivateXWindow(::Window window);

// Ends every dialog that is open, as its close box would.
void CloseDialogs();

// Gives the window the program's icon at every size it has.
void SetProgramIcon(GtkWindow* window);

// Asks compositing managers not to draw a shadow around the top-level window
// whenever it is mapped, where they offer a way to ask.
void AskForNoShadow(GtkWidget* window);

// Where a top-level window's corner lies on the screen, in device pixels,
// asked of the X server only after something may have moved the window.
class WindowPlace {
 public:
  explicit WindowPlace(::Window window);
  ~WindowPlace();
  WindowPlace(const WindowPlace&) = delete;
  WindowPlace& operator=(const WindowPlace&) = delete;

  // False when the window is gone.
  bool Get(int* x, int* y);
  // Counts the times the place was asked of the X server, that is, the
  // moves seen: what depends on the place is asked again when it changes.
  unsigned Generation() const { return generation_; }

 private:
  void Forget(const XEvent& event);
  static GdkFilterReturn Filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  static Bool Queued(Display* display, XEvent* event, XPointer self);
  void Watch();
  void Unwatch();

  ::Window window_;
  std::vector<::Window> ancestors_;
  bool known_ = false, ancestorsKnown_ = false;
  int x_ = 0, y_ = 0;
  unsigned generation_ = 0;
};

// What a frame drawn around a window adds on each side, in the X server's
// pixels.
struct FrameSides {
  int Left = 0, Right = 0, Top = 0, Bottom = 0;
  bool operator==(const FrameSides&) const = default;
};

// Sway, asked through its IPC socket (SWAYSOCK): whether it is there, the frame it draws around an
// X window (it sets no _NET_FRAME_EXTENTS), and lifting its 75 x 50 minimum for floating windows,
// which the compact view is smaller than.
bool SwayRunning();
std::optional<FrameSides> SwayFrameOf(unsigned long window);
bool SwayAllowSmallFloatingWindows();

// Picks where the screen is read from and logs why; once, at start (a
// capture before that picks it too). Tells the user when there is nothing
// to read from.
void ChooseScreenSource();
// Whether the X server is XWayland, so a Wayland compositor shows (and
// frames) our windows.
bool XServerIsXWayland();

// Screen captures through a shared-memory image where the X server offers
// one (the default), or always through GetImage: for comparing the two.
void UseSharedMemoryCapture(bool use);

}  // namespace plat::gtk
