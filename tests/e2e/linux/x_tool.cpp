// The other application of the end-to-end tests, and window-manager requests
// that xdotool does not make.
//
//   x_tool canvas RRGGBB [X,Y,W,H,RRGGBB]...
//     A window covering the screen (less its last row) in the first colour, with rectangles of
//     the others. Prints its window id once it is drawn, then runs until
//     killed. It takes the focus like any application.
//   x_tool close WINDOW
//     Asks the window manager to close the window, as its close box does.
//   x_tool composited
//     Exits 0 when a compositing manager runs on the default screen, 1 if not.
//   x_tool ink WINDOW X Y W H
//     Prints how many pixels of that part of the window's client area differ
//     from its top-left pixel: whether anything is drawn there.
//   x_tool colors WINDOW X Y W H
//     Prints each pixel value in that part of the window, as the window drew
//     it (not as the screen shows it), with its count: "AARRGGBB COUNT".
//   x_tool other
//     A small window of fixed size that takes the focus like any application
//     (no desktop tiles it); prints its id once drawn, then runs until killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "x_color.h"

namespace {

struct Patch {
  int x, y, w, h;
  unsigned long rgb;
};

int Canvas(Display* d, int argc, char** argv) {
  const int screen = DefaultScreen(d);
  // One row short of the screen: openbox takes an undecorated window of the
  // screen's size for an old-style full-screen one and stacks it over
  // windows that are kept above when it has the focus.
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen) - 1;
  std::vector<Patch> patches;
  for (int i = 3; i < argc; ++i) {
    Patch p{};
    if (std::sscanf(argv[i], "%d,%d,%d,%d,%lx", &p.x, &p.y, &p.w, &p.h, &p.rgb) != 5) {
      std::fprintf(stderr, "x_tool: bad patch %s\n", argv[i]);
      return 2;
    }
    patches.push_back(p);
  }
  const unsigned long background = e2e::PixelOf(d, std::strtoul(argv[2], nullptr, 16));
  const Window w =
      XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, width, height, 0, 0, background);
  // No frame, at the origin, the whole screen.
  struct {
    unsigned long flags, functions, decorations;
    long inputMode;
    unsigned long status;
  } motif{2, 0, 0, 0, 0};
  const Atom motifAtom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, w, motifAtom, motifAtom, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&motif), 5);
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.width = width;
  size.height = height;
  XSetWMNormalHints(d, w, &size);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, w, &hints);
  XStoreName(d, w, "canvas");
  XSelectInput(d, w, ExposureMask | KeyPressMask);
  XMapWindow(d, w);

  GC gc = XCreateGC(d, w, 0, nullptr);
  bool announced = false;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != Expose || e.xexpose.count != 0) continue;
    for (const Patch& p : patches) {
      XSetForeground(d, gc, e2e::PixelOf(d, p.rgb));
      XFillRectangle(d, w, gc, p.x, p.y, p.w, p.h);
    }
    XSync(d, False);
    if (!announced) {
      std::printf("%lu\n", w);
      std::fflush(stdout);
      announced = true;
    }
  }
}

int Close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
  return 0;
}

// A compositing manager owns the selection _NET_WM_CM_S<screen>.
int Composited(Display* d) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None ? 0 : 1;
}

int Ink(Display* d, Window w, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return 2;
  XImage* image = XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return 1;
  const unsigned long background = XGetPixel(image, 0, 0);
  long ink = 0;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      ink += XGetPixel(image, column, row) != background;
  XDestroyImage(image);
  std::printf("%ld\n", ink);
  return 0;
}

int Colors(Display* d, Window w, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return 2;
  XImage* image = XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return 1;
  std::map<unsigned long, long> counts;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) ++counts[XGetPixel(image, column, row)];
  XDestroyImage(image);
  for (const auto& [pixel, count] : counts) std::printf("%08lX %ld\n", pixel, count);
  return 0;
}

int Other(Display* d) {
  const int screen = DefaultScreen(d);
  const Window w =
      XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 120, 80, 0, 0, WhitePixel(d, screen));
  // A fixed size: a tiling desktop floats it rather than covering the screen.
  XSizeHints size{};
  size.flags = PMinSize | PMaxSize;
  size.min_width = size.max_width = 120;
  size.min_height = size.max_height = 80;
  XSetWMNormalHints(d, w, &size);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, w, &hints);
  XStoreName(d, w, "other");
  // Its process, by which a desktop's own commands name it.
  const long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(d, w, ExposureMask);
  XMapWindow(d, w);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == Expose && e.xexpose.count == 0) {
      std::printf("%lu\n", w);
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x_tool: cannot open the display\n");
    return 1;
  }
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "canvas" && argc >= 3) return Canvas(d, argc, argv);
  if (command == "close" && argc == 3) return Close(d, std::strtoul(argv[2], nullptr, 0));
  if (command == "composited" && argc == 2) return Composited(d);
  if (command == "ink" && argc == 7)
    return Ink(d, std::strtoul(argv[2], nullptr, 0), std::atoi(argv[3]), std::atoi(argv[4]),
               std::atoi(argv[5]), std::atoi(argv[6]));
  if (command == "colors" && argc == 7)
    return Colors(d, std::strtoul(argv[2], nullptr, 0), std::atoi(argv[3]), std::atoi(argv[4]),
                  std::atoi(argv[5]), std::atoi(argv[6]));
  if (command == "other" && argc == 2) return Other(d);
  std::fprintf(stderr,
               "usage: x_tool canvas RRGGBB [X,Y,W,H,RRGGBB]... | x_tool close WINDOW | "
               "x_tool composited | x_tool ink WINDOW X Y W H | x_tool colors WINDOW X Y W H | "
               "x_tool other\n");
  return 2;
}
