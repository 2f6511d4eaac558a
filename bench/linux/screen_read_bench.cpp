// What a probe tick costs on a real X server, measured in one run so the
// ways compare side by side on the same machine at the same moment.
//
// Screen reads over a uniform strip (the worst case: the walk reads every
// pixel of it and finds nothing), alternated round by round:
//   shared memory  ScreenSource with the capture into a reused MIT-SHM image
//   GetImage       ScreenSource with the capture through XGetImage
//   per pixel      one request per pixel
// Then the whole worst-case tick of the real window: the key poll, a scan
// that reads the whole strip and finds the patch at its last pixel, the
// ranking and the labels of the expanded view, all of which change because
// the patch changes colour between ticks; the tick's redraws are included.
// Prints medians and ratios; it fails only when a way reads wrong.
//
//   tests/e2e/linux/with-x.sh build/linux/bench/linux/screen_read_bench [rounds]
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/backend.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/screen.h"
#include "probe/probe_state.h"
#include "probe/screen_scan.h"
#include "tick_bench.h"
#include "window/form1.h"
#include "x_color.h"

namespace {

// Outer geometry of a compact probe window whose strip lies on the plain
// window below.
constexpr int kLeft = 20, kTop = 20, kHeight = 42, kCompactWidth = 40;
constexpr int kFastPerRound = 20;

using bench::Counting;
using bench::Median;
using bench::Now;

// The screen read one request per pixel, as ScreenSource falls back on.
struct DirectScreen {
  ColorValue GetPixel(int x, int y) const { return plat::ReadScreenPixel(x, y); }
};

}  // namespace

double bench::Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// A window exactly where asked, above the others, out of the window
// manager's hands.
Window Plain(Display* d, int x, int y, int width, int height, unsigned rgb) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = e2e::PixelOf(d, rgb);
  const Window w =
      XCreateWindow(d, DefaultRootWindow(d), x, y, width, height, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(d, w);
  XSync(d, False);
  return w;
}

void Pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

ProbeResult CaptureCycle() {
  const ScreenSource screen(ScanArea(kLeft, kTop, kHeight, kCompactWidth));
  return ScanBelowWindow(screen, kLeft, kTop, kHeight, kCompactWidth);
}

ProbeResult PerPixelCycle() {
  return ScanBelowWindow(DirectScreen{}, kLeft, kTop, kHeight, kCompactWidth);
}

bool ScreenReads(Display* d, int rounds) {
  const Window plain = Plain(d, 0, 0, 300, 500, 0xFFFFFF);
  // Every way must see the same uniform strip and read all of it.
  long reads[3] = {};
  bool uniform = true;
  for (int way = 0; way < 3; ++way) {
    plat::gtk::UseSharedMemoryCapture(way == 0);
    const ScreenSource captured(ScanArea(kLeft, kTop, kHeight, kCompactWidth));
    const DirectScreen direct;
    ProbeResult r;
    if (way < 2) {
      const Counting<ScreenSource> counting{captured};
      r = ScanBelowWindow(counting, kLeft, kTop, kHeight, kCompactWidth);
      reads[way] = counting.reads;
      uniform = uniform && captured.GetPixel(kLeft, kTop + kHeight + 1) == 0xFFFFFF;
    } else {
      const Counting<DirectScreen> counting{direct};
      r = ScanBelowWindow(counting, kLeft, kTop, kHeight, kCompactWidth);
      reads[way] = counting.reads;
    }
    uniform = uniform && !r.Found;
  }
  std::printf("uniform strip %dx%d: %s; reads per cycle %ld / %ld / %ld\n", kCompactWidth + 1,
              kScanRows, uniform ? "white, not found by any way" : "MISMATCH", reads[0], reads[1],
              reads[2]);
  if (!uniform) return false;

  // A cycle is the capture and the walk over it; the capture alone is
  // timed as well.
  const ScreenArea area = ScanArea(kLeft, kTop, kHeight, kCompactWidth);
  std::vector<ColorValue> pixels(static_cast<std::size_t>(area.Width) * area.Height);
  std::vector<double> shared, getImage, perPixel, sharedAlone, getImageAlone;
  for (int i = 0; i < rounds; ++i) {
    for (bool useShared : {true, false}) {
      plat::gtk::UseSharedMemoryCapture(useShared);
      for (int k = 0; k < kFastPerRound; ++k) {
        double t = Now();
        if (CaptureCycle().Found) return false;
        (useShared ? shared : getImage).push_back(Now() - t);
        t = Now();
        if (!plat::CaptureScreen(area, pixels.data())) return false;
        (useShared ? sharedAlone : getImageAlone).push_back(Now() - t);
      }
    }
    const double t = Now();
    if (PerPixelCycle().Found) return false;
    perPixel.push_back(Now() - t);
  }
  plat::gtk::UseSharedMemoryCapture(true);
  const double s = Median(shared) * 1e3, g = Median(getImage) * 1e3, p = Median(perPixel) * 1e3;
  std::printf("capture, shared memory  median %9.4f ms per cycle (%zu cycles)\n", s, shared.size());
  std::printf("capture, XGetImage      median %9.4f ms per cycle (%zu cycles)\n", g,
              getImage.size());
  std::printf("one request per pixel   median %9.4f ms per cycle (%zu cycles)\n", p,
              perPixel.size());
  std::printf("XGetImage / shared memory = %.1f; per pixel / shared memory = %.0f\n", g / s, p / s);
  const double sa = Median(sharedAlone) * 1e3, ga = Median(getImageAlone) * 1e3;
  std::printf("the capture alone: shared memory median %.4f ms, XGetImage %.4f ms (%.1f x)\n", sa,
              ga, ga / sa);
  XDestroyWindow(d, plain);
  XSync(d, False);
  return true;
}

bool WholeTick(Display* d, int ticks) {
  Application->CreateForm(Form1);
  Form1->Timer1->SetEnabled(false);  // the loop below makes the ticks
  Form1->Show();
  Form1->FormDblClick();  // expanded: every label is written
  const double settle = Now() + 1.5;
  while (Now() < settle) Pump();
  const FormGeometry g = Form1->Geometry();
  const int x0 = g.Left, y0 = g.Top + g.Height + 1;
  const Window plain = Plain(d, x0 - 10, y0 - 1, kCompactWidth + 30, kScanRows + 20, 0xFFFFFF);
  // The strip's last pixel and the sample point below and right of it.
  const Window patch = Plain(d, x0 + kCompactWidth, y0 + kScanRows - 1, 12, 12, 0x944A4A);
  const unsigned long colors[2] = {e2e::PixelOf(d, 0x944A4A), e2e::PixelOf(d, 0x315284)};

  // The scan must read the whole strip and find the patch at its end.
  if (!bench::ScansToStripEnd(g)) return false;
  // The patch changes colour between ticks, so every label changes.
  const auto repaint = [&](int i) {
    XSetWindowBackground(d, patch, colors[i % 2]);
    XClearWindow(d, patch);
    XSync(d, False);
  };
  if (!bench::TimeTicks("whole tick (expanded, all labels change)", ticks, repaint, Pump,
                        [](int i) { return i % 2 ? "23" : "0"; }))
    return false;

  // What the program does all day: compact, a plain strip, only the counter
  // changes.
  XDestroyWindow(d, patch);
  XSync(d, False);
  Form1->FormDblClick();
  const double resized = Now() + 0.5;
  while (Now() < resized) Pump();
  const FormGeometry c = Form1->Geometry();
  const Window plainBelow =
      Plain(d, c.Left - 10, c.Top + c.Height, kCompactWidth + 30, kScanRows + 20, 0xFFFFFF);
  bench::TimeTicks("idle tick (compact, nothing found)", ticks, {}, Pump);
  const bool idle = Form1->Label3->Caption() == "23";  // still the last find
  Application->DestroyForms();
  XDestroyWindow(d, plainBelow);
  XDestroyWindow(d, plain);
  XSync(d, False);
  return idle;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  try {
    Application->Initialize();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screen_read_bench: %s\n", e.what());
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  const bool ok = ScreenReads(display, rounds) && WholeTick(display, rounds * kFastPerRound);
  XCloseDisplay(display);
  return ok ? 0 : 1;
}
