// The application: connects GTK to an X display, runs the main loop, finds
// the executable, and warns when the screen cannot be read (Wayland).
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/dialogs.h"
#include "platform/gtk/gtk_internal.h"

namespace plat::gtk {

namespace {

GMainLoop* mainLoop = nullptr;
bool quitRequested = false;

constexpr const char* kWaylandWarning =
    "Wayland のセッションでは、他のアプリケーションの画面とキー入力を読み取れません。"
    "\n色を判定するには X11 のセッションで起動してください。";

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Reads a square of the root window. Under XWayland the read either fails or
// answers black wherever another program draws.
bool RootLooksReadable(bool wayland) {
  Display* display = XDisplay();
  const int screen = DefaultScreen(display);
  const int size = 64;
  const int x = (DisplayWidth(display, screen) - size) / 2;
  const int y = (DisplayHeight(display, screen) - size) / 2;
  const XErrorTrap trap;  // XGetImage answers null on an error
  const XImagePtr image(XGetImage(display, RootXWindow(), x, y, size, size, AllPlanes, ZPixmap));
  if (!image) return false;
  bool anyLight = false;
  for (int j = 0; j < size && !anyLight; ++j)
    for (int i = 0; i < size && !anyLight; ++i) anyLight = XGetPixel(image.get(), i, j) != 0;
  return !wayland || anyLight;
}

}  // namespace

Display* XDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

::Window RootXWindow() { return DefaultRootWindow(XDisplay()); }

XErrorTrap::XErrorTrap() { gdk_x11_display_error_trap_push(gdk_display_get_default()); }

XErrorTrap::~XErrorTrap() {
  if (!checked_) gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
}

int XErrorTrap::Check() {
  if (checked_) return 0;
  checked_ = true;
  return gdk_x11_display_error_trap_pop(gdk_display_get_default());
}

}  // namespace plat::gtk

namespace plat {

void InitApplication() {
  if (gdk_display_get_default()) return;
  // Our window must have the window manager's frame and no shadow margin:
  // the strip below it has to be the other application's pixels.
  g_unsetenv("GTK_CSD");
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
      throw PlatformError(
          "no X display: DISPLAY is not set. colorprobe needs an X11 desktop session.");
    throw PlatformError(std::string("cannot open the X display \"") + name +
                        "\": the X server is not running or refuses the connection.");
  }
  const bool wayland = gtk::EnvSet("WAYLAND_DISPLAY") ||
                       (std::getenv("XDG_SESSION_TYPE") &&
                        std::strcmp(std::getenv("XDG_SESSION_TYPE"), "wayland") == 0);
  if (!gtk::RootLooksReadable(wayland)) {
    std::fprintf(stderr,
                 "colorprobe: the screen of other applications cannot be read here "
                 "(a Wayland session runs X programs through XWayland). Start it in an X11 "
                 "session.\n");
    ShowMessage(gtk::kWaylandWarning);
  }
}

void RunMessageLoop() {
  if (gtk::quitRequested) {
    gtk::quitRequested = false;
    return;
  }
  gtk::mainLoop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(gtk::mainLoop);
  g_main_loop_unref(gtk::mainLoop);
  gtk::mainLoop = nullptr;
}

void QuitMessageLoop() {
  if (gtk::mainLoop)
    g_main_loop_quit(gtk::mainLoop);
  else
    gtk::quitRequested = true;
}

std::string ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      throw PlatformError(std::string("cannot find the executable: /proc/self/exe: ") +
                          std::strerror(errno));
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace plat
