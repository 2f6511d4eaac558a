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
//                  searches the whole strip costs.
// bench/measure-x11-idle.sh runs the last three beside the real program,
// each on a display of its own, so the program's figure is read against
// this machine's floors.
//
//   bench/measure-idle.sh linux build/linux/bench/linux/idle_floor [seconds] [MODE]
#include <X11/Xlib.h>
// XShm.h needs Xlib.h first.
#include <X11/extensions/XShm.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The strip the program reads at 100 % scale: the compact width and the
// sample's offset across, the scanned rows and the offset down.
constexpr int kAreaWidth = 45, kAreaHeight = 256;

enum class Mode { Timer, RoundTrip, Capture, CaptureRead };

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

}  // namespace

int main(int argc, char** argv) {
  Floor floor;
  const std::pair<const char*, Mode> modes[] = {{"round-trip", Mode::RoundTrip},
                                                {"capture", Mode::Capture},
                                                {"capture-read", Mode::CaptureRead}};
  for (const auto& [name, mode] : modes)
    if (argc > 1 && std::strcmp(argv[1], name) == 0) floor.mode = mode;
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (floor.mode == Mode::Capture || floor.mode == Mode::CaptureRead) {
    if (const char* why = MakeSegment(floor)) {
      std::fprintf(stderr, "idle_floor: no shared-memory capture: %s\n", why);
      return 1;
    }
  }
  floor.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(floor.window), 38, 21);
  g_signal_connect(floor.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(floor.window);
  g_timeout_add(300, Tick, &floor);
  gtk_main();
  return 0;
}
