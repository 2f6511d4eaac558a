// The application: connects GTK to an X display (XWayland's on a Wayland
// desktop), picks where the screen is read from, runs the main loop, and
// finds the executable.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/backend.h"
#include "platform/dialogs.h"
#include "platform/gtk/gtk_internal.h"

namespace plat::gtk {

namespace {

GMainLoop* mainLoop = nullptr;
bool quitRequested = false;

// A request to end (the session's end, kill, Ctrl+C): GLib runs this in the
// main loop, not in the signal handler, so the masks are saved there and
// the program ends as after a close.
gboolean OnEndSignal(gpointer) {
  Application->EndSession();
  CloseDialogs();
  return G_SOURCE_CONTINUE;
}

// The X connection is gone (the session ended, the server stopped). Xlib
// ends the process when this returns, and GDK's own handler would end it at
// once: the masks are saved first. Nothing here may talk to the X server.
int OnDisplayLost(Display*) {
  std::fprintf(stderr, "colorprobe: the connection to the X server was lost\n");
  if (TForm* form = Application->MainForm()) {
    TMessage end;
    end.Msg = wm::EndSession;
    end.WParam = 1;
    form->Dispatch(end);
  }
  ::_exit(1);
}

}  // namespace

// Kept once GDK has opened it: GDK's default display stays the same for the
// program's life, and asking GDK for its connection goes through GObject's
// type checks, several times in every tick.
Display* XDisplay() {
  static Display* connection = nullptr;
  if (!connection)
    if (GdkDisplay* display = gdk_display_get_default())
      connection = gdk_x11_display_get_xdisplay(display);
  return connection;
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
  // The dialogs keep the window manager's frame, which GTK_CSD=1 would
  // replace with GTK's own. (The probe window draws its own frame, which
  // GTK_CSD does not change.)
  g_unsetenv("GTK_CSD");
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
      throw PlatformError(
          "no X display: DISPLAY is not set. colorprobe needs an X display: an X11 session, or "
          "XWayland on a Wayland desktop.");
    throw PlatformError(std::string("cannot open the X display \"") + name +
                        "\": the X server is not running or refuses the connection.");
  }
  XSetIOErrorHandler(gtk::OnDisplayLost);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(signal, gtk::OnEndSignal, nullptr);
  gtk::ChooseScreenSource();
  // GDK hears of the X server's RandR changes, which under XWayland follow
  // the compositor's outputs.
  g_signal_connect(gdk_screen_get_default(), "monitors-changed",
                   G_CALLBACK(+[](GdkScreen*, gpointer) { gtk::ScreenLayoutChanged(); }), nullptr);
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

void WriteLog(const std::string& line) { std::fprintf(stderr, "colorprobe: %s\n", line.c_str()); }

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
