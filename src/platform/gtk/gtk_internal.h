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

// Asks compositing managers not to draw a shadow around the top-level
// window, in every way they offer: before the window is realized.
void AskForNoShadow(GtkWidget* window);
// Declares the frame the window draws itself on its X window, for scripts
// and tests that click into it (_COLORPROBE_FRAME, x11_shadow.cpp).
void DeclareOwnFrame(GtkWidget* window);

// The form's own frame (gtk_frame.cpp), in logical pixels: the Windows
// build's dialog frame at 96 pixels per inch, whose system (Wine 8) gives it
// a title bar of 19 pixels and edges of 3 around it.
inline constexpr int kFrameEdge = 3;
inline constexpr int kCaptionHeight = 19;
// What the frame adds to the client area, and where that area starts.
inline constexpr int kFrameWidth = 2 * kFrameEdge;
inline constexpr int kFrameHeight = 2 * kFrameEdge + kCaptionHeight;
inline constexpr int kClientLeft = kFrameEdge;
inline constexpr int kClientTop = kFrameEdge + kCaptionHeight;
// The close box, from the title bar's right end and top.
inline constexpr int kCloseBoxWidth = 16, kCloseBoxHeight = 14, kCloseBoxInset = 2;

enum class FramePart { Outside, Edge, Caption, CloseBox, Client };
// What lies at a point of a window of that outer size.
FramePart FramePartAt(int outerWidth, int outerHeight, double x, double y);

struct FrameColors {
  GdkRGBA face{0.94, 0.94, 0.94, 1.0};  // the theme's window colour: the button face
  GdkRGBA text{0.0, 0.0, 0.0, 1.0};
  GdkRGBA light{1.0, 1.0, 1.0, 1.0};  // the lit edge of a raised box: the face lightened
};
// The theme's colours for the window, as they are while it has the focus.
FrameColors FrameColorsOf(GtkWidget* window);
// The whole window's face and frame; the client area is left to the labels.
void DrawFrame(cairo_t* cr, const FrameColors& colors, int outerWidth, int outerHeight,
               bool closePressed);

// Where a top-level window lies on the screen and how large it is, in
// device pixels, asked of the X server only after something may have moved
// or resized the window.
class WindowPlace {
 public:
  explicit WindowPlace(::Window window);
  ~WindowPlace();
  WindowPlace(const WindowPlace&) = delete;
  WindowPlace& operator=(const WindowPlace&) = delete;

  // False, and nothing changed, when the window is gone.
  bool Get(int* x, int* y, int* width, int* height);

 private:
  void Forget(const XEvent& event);
  static GdkFilterReturn Filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  static Bool Queued(Display* display, XEvent* event, XPointer self);
  void Watch();
  void Unwatch();

  ::Window window_;
  std::vector<::Window> ancestors_;
  bool known_ = false, ancestorsKnown_ = false;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

// Picks where the screen is read from and logs why; once, at start (a
// capture before that picks it too). Tells the user when there is nothing
// to read from.
void ChooseScreenSource();
// Tells the screen source that the monitors' layout changed.
void ScreenLayoutChanged();
// Whether the X server is XWayland, so a Wayland compositor shows our
// windows.
bool XServerIsXWayland();

// Screen captures through a shared-memory image where the X server offers
// one (the default), or always through GetImage: for comparing the two.
void UseSharedMemoryCapture(bool use);

}  // namespace plat::gtk
