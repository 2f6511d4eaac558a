// One probe cycle's screen reads on a real X server, two ways side by side:
// one capture of the whole area a tick may touch, against one request per
// pixel. The strip below the window is uniform, the worst case: the walk
// reads every pixel of it and finds nothing.
//
// Run it on a display, e.g.: tests/e2e/linux/with-x.sh build/linux/bench/linux/screen_read_bench
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>

#include "platform/application.h"
#include "platform/screen.h"
#include "probe/screen_scan.h"

namespace {

// Outer geometry of a compact probe window whose strip lies on the uniform
// window below.
constexpr int kLeft = 20, kTop = 20, kHeight = 42, kCompactWidth = 40;

void OneCapturePerTick(benchmark::State& state) {
  for (auto _ : state) {
    const ScreenSource screen(ScanArea(kLeft, kTop, kHeight, kCompactWidth));
    const ProbeResult result = ScanBelowWindow(screen, kLeft, kTop, kHeight, kCompactWidth);
    if (result.Found) state.SkipWithError("the strip is not uniform");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(OneCapturePerTick)->Unit(benchmark::kMicrosecond);

void OneRequestPerPixel(benchmark::State& state) {
  for (auto _ : state) {
    const DirectScreen screen;
    const ProbeResult result = ScanBelowWindow(screen, kLeft, kTop, kHeight, kCompactWidth);
    if (result.Found) state.SkipWithError("the strip is not uniform");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(OneRequestPerPixel)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  try {
    Application->Initialize();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screen_read_bench: %s\n", e.what());
    return 1;
  }
  // A plain window under the strip, outside the window manager's control so
  // it lands exactly where asked.
  Display* display = XOpenDisplay(nullptr);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
  const Window plain =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, 300, 500, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, plain);
  XSync(display, False);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  XDestroyWindow(display, plain);
  XCloseDisplay(display);
  return 0;
}
