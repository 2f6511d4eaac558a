// The least a program like ours can cost while idle here: a GTK window of
// the compact view's size with a 300 ms timer, and in each tick
//   (nothing)      nothing: the timer alone;
//   round-trip     one X round trip, the least a tick that reads the screen
//                  must make;
//   capture        the shared-memory capture of the tick's area (45 x 256
//                  pixels under the window) into one segment made at start,
//                  the least a tick that reads the strip in one request
//                  costs;
//   capture-read   that capture, and every pixel of it looked at once, as a
//                  tick over a uniform screen must: the least a tick that
//                  searches the whole strip costs;
//   loop           the capture in a main loop of the program's shape: the
//                  timer a source with its own deadline, a second X
//                  connection selecting raw key events on the root and
//                  watched by a source with a prepare and a check, a
//                  listening Unix socket, and handlers of the end signals
//                  (which start GLib's worker thread). What the program
//                  costs beyond this is its own work in the tick.
// bench/measure-x11-idle.sh runs the last four beside the real program,
// each on a display of its own, so the program's figure is read against
// this machine's floors.
//
//   bench/measure-idle.sh linux build/linux/bench/linux/idle_floor [seconds] [MODE]
#include <X11/Xlib.h>
// XInput2.h and XShm.h need Xlib.h first.
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The strip the program reads at 100 % scale: the compact width and the
// sample's offset across, the scanned rows and the offset down.
constexpr int kAreaWidth = 45, kAreaHeight = 256;
// The program's tick.
constexpr guint kTickMs = 300;
constexpr gint64 kTickUs = gint64{kTickMs} * 1000;

enum class Mode { Timer, RoundTrip, Capture, CaptureRead, Loop };

struct Floor {
  Mode mode = Mode::Timer;
  GtkWidget* window = nullptr;
  XShmSegmentInfo segment{};
  XImage* image = nullptr;
  // Where the area lies: under the window, found once at the first tick.
  bool placed = false;
  int left = 0, top = 0;
  volatile std::uint32_t differ = 0;
};

// The segment for one image of the area, attached to GDK's connection; null,
// or why it cannot be.
const char* MakeSegment(Floor& floor) {
  Display* display = gdk_x11_get_default_xdisplay();
  const int screen = DefaultScreen(display);
  if (!XShmQueryExtension(display)) return "the X server offers no MIT-SHM";
  floor.image = XShmCreateImage(display, DefaultVisual(display, screen),
                                static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                nullptr, &floor.segment, kAreaWidth, kAreaHeight);
  if (!floor.image) return "XShmCreateImage failed";
  const int id =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(floor.image->bytes_per_line) * kAreaHeight,
             IPC_CREAT | 0600);
  if (id < 0) return std::strerror(errno);
  floor.segment.shmid = id;
  floor.segment.shmaddr = static_cast<char*>(shmat(id, nullptr, 0));
  floor.segment.readOnly = False;
  const char* why = floor.segment.shmaddr == reinterpret_cast<char*>(-1) ? std::strerror(errno)
                    : XShmAttach(display, &floor.segment)                ? nullptr
                                                                         : "XShmAttach failed";
  floor.image->data = floor.segment.shmaddr;
  XSync(display, False);
  // Gone once both sides let go.
  shmctl(id, IPC_RMID, nullptr);
  return why;
}

gboolean Tick(gpointer data) {
  auto& floor = *static_cast<Floor*>(data);
  Display* display = gdk_x11_get_default_xdisplay();
  if (floor.mode == Mode::RoundTrip) XSync(display, False);
  if (floor.mode == Mode::Timer || floor.mode == Mode::RoundTrip) return G_SOURCE_CONTINUE;
  if (!floor.placed) {
    // Under the window manager's frame, over the bare (black) root.
    GdkRectangle frame;
    gdk_window_get_frame_extents(gtk_widget_get_window(floor.window), &frame);
    floor.left = frame.x;
    floor.top = frame.y + frame.height + 1;
    const int screen = DefaultScreen(display);
    // Kept on the screen, as the program keeps its window.
    floor.left = CLAMP(floor.left, 0, DisplayWidth(display, screen) - kAreaWidth);
    floor.top = CLAMP(floor.top, 0, DisplayHeight(display, screen) - kAreaHeight);
    floor.placed = true;
  }
  if (!XShmGetImage(display, DefaultRootWindow(display), floor.image, floor.left, floor.top,
                    AllPlanes))
    std::fprintf(stderr, "idle_floor: the capture failed\n");
  if (floor.mode == Mode::CaptureRead) {
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(floor.image->data);
    std::uint32_t differ = 0;
    for (int i = 0; i < kAreaWidth * kAreaHeight; ++i) differ |= pixels[i] ^ pixels[0];
    // Kept, so the reads are not optimised away.
    floor.differ = differ;
  }
  return G_SOURCE_CONTINUE;
}

// The timer as the program makes it: one source for the timer's life, with
// a deadline of its own that the loop asks for at every pass.
struct TimerSource {
  GSource source;
  Floor* floor;
  gint64 due;  // monotonic microseconds
};

gboolean TimerPrepare(GSource* source, gint* timeout) {
  const gint64 left = reinterpret_cast<TimerSource*>(source)->due - g_source_get_time(source);
  *timeout = left <= 0 ? 0 : static_cast<gint>((left + 999) / 1000);
  return left <= 0;
}

gboolean TimerCheck(GSource* source) {
  return reinterpret_cast<TimerSource*>(source)->due <= g_source_get_time(source);
}

gboolean TimerDispatch(GSource* source, GSourceFunc, gpointer) {
  auto* timer = reinterpret_cast<TimerSource*>(source);
  timer->due = g_source_get_time(source) + kTickUs;
  Tick(timer->floor);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs timerFuncs = {TimerPrepare, TimerCheck, TimerDispatch, nullptr, nullptr, nullptr};

// The key watch's own X connection, waited on by the loop at a priority
// above the timer's and read only when it holds something.
struct KeySource {
  GSource source;
  Display* display;
  gpointer tag;
  bool foundNothing;
};

gboolean KeyPrepare(GSource* source, gint* timeout) {
  reinterpret_cast<KeySource*>(source)->foundNothing = false;
  *timeout = -1;
  return FALSE;
}

gboolean KeyCheck(GSource* source) {
  auto* keys = reinterpret_cast<KeySource*>(source);
  const bool readable = g_source_query_unix_fd(source, keys->tag) != 0;
  keys->foundNothing = !readable;
  return readable;
}

gboolean KeyDispatch(GSource* source, GSourceFunc, gpointer) {
  Display* display = reinterpret_cast<KeySource*>(source)->display;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (XGetEventData(display, &event.xcookie)) XFreeEventData(display, &event.xcookie);
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs keyFuncs = {KeyPrepare, KeyCheck, KeyDispatch, nullptr, nullptr, nullptr};

// The sources the program's loop has besides GDK's and the timer; null, or
// why one cannot be made.
const char* AddProgramSources() {
  Display* keys = XOpenDisplay(DisplayString(gdk_x11_get_default_xdisplay()));
  if (!keys) return "no second X connection";
  int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(keys, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(keys, &major, &minor) != Success)
    return "the X server offers no XInput 2";
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  if (XISelectEvents(keys, DefaultRootWindow(keys), &mask, 1) != Success)
    return "raw key events cannot be selected";
  XFlush(keys);
  GSource* source = g_source_new(&keyFuncs, sizeof(KeySource));
  auto* watch = reinterpret_cast<KeySource*>(source);
  watch->display = keys;
  watch->tag = g_source_add_unix_fd(source, ConnectionNumber(keys),
                                    static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_attach(source, nullptr);

  // A listening socket like the prompt's, under an abstract name so nothing
  // is left in the file system; a connection is taken and closed.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                                   "colorprobe-idle-floor-%d", static_cast<int>(getpid()));
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 8) != 0)
    return std::strerror(errno);
  g_unix_fd_add(
      fd, G_IO_IN,
      [](int listening, GIOCondition, gpointer) -> gboolean {
        for (int client; (client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
          close(client);
        return G_SOURCE_CONTINUE;
      },
      nullptr);

  for (int signal : {SIGTERM, SIGHUP, SIGINT})
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Floor floor;
  const std::pair<const char*, Mode> modes[] = {{"round-trip", Mode::RoundTrip},
                                                {"capture", Mode::Capture},
                                                {"capture-read", Mode::CaptureRead},
                                                {"loop", Mode::Loop}};
  for (const auto& [name, mode] : modes)
    if (argc > 1 && std::strcmp(argv[1], name) == 0) floor.mode = mode;
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (floor.mode != Mode::Timer && floor.mode != Mode::RoundTrip) {
    if (const char* why = MakeSegment(floor)) {
      std::fprintf(stderr, "idle_floor: no shared-memory capture: %s\n", why);
      return 1;
    }
  }
  floor.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(floor.window), 38, 21);
  g_signal_connect(floor.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(floor.window);
  if (floor.mode == Mode::Loop) {
    if (const char* why = AddProgramSources()) {
      std::fprintf(stderr, "idle_floor: the program's loop cannot be built: %s\n", why);
      return 1;
    }
    GSource* timer = g_source_new(&timerFuncs, sizeof(TimerSource));
    reinterpret_cast<TimerSource*>(timer)->floor = &floor;
    reinterpret_cast<TimerSource*>(timer)->due = g_get_monotonic_time() + kTickUs;
    g_source_set_can_recurse(timer, TRUE);
    g_source_attach(timer, nullptr);
  } else {
    g_timeout_add(kTickMs, Tick, &floor);
  }
  gtk_main();
  return 0;
}
