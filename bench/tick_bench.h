// What the screen benchmarks of both backends share: timing, medians, a
// read-counting screen, and the whole tick of the real window timed in
// process. Portable: each benchmark supplies how it repaints its patch and
// how it runs its window system's pending work.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/screen.h"
#include "probe/probe_state.h"
#include "probe/screen_scan.h"
#include "window/form1.h"

namespace bench {

// Seconds from the platform's finest monotonic clock; each benchmark
// defines it.
double Now();

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Counts the reads a scan makes, to show every way does the same work.
template <class Screen>
struct Counting {
  const Screen& screen;
  mutable long reads = 0;
  ColorValue GetPixel(int x, int y) const {
    ++reads;
    return screen.GetPixel(x, y);
  }
};

// True when a scan below the window reads the whole strip and finds the
// (148, 74, 74) patch at its last pixel: the worst case the tick is timed in.
inline bool ScansToStripEnd(const FormGeometry& g) {
  const ScreenSource screen(ScanArea(g.Left, g.Top, g.Height, CompactWidth));
  const Counting<ScreenSource> counting{screen};
  const ProbeResult r = ScanBelowWindow(counting, g.Left, g.Top, g.Height, CompactWidth);
  // Reference, every strip pixel, then the sample.
  const bool atEnd =
      r.Found && r.Color == 0x004A4A94 && counting.reads == 2 + (CompactWidth + 1) * kScanRows;
  std::printf("whole tick: window %d,%d %dx%d; patch %s after %ld reads (%08X)\n", g.Left, g.Top,
              g.Width, g.Height, atEnd ? "found" : "NOT found at the strip's end", counting.reads,
              static_cast<unsigned>(r.Color));
  return atEnd;
}

// Times `ticks` ticks of Form1, each with its window system's work done.
// `before(i)`, untimed, prepares tick i; `want(i)`, if given, is the number
// tick i must show. Prints the median and the worst under `what`; false on a
// wrong number.
inline bool TimeTicks(const char* what, int ticks, const std::function<void(int)>& before,
                      const std::function<void()>& pump,
                      const std::function<const char*(int)>& want = {}) {
  std::vector<double> times;
  for (int i = 0; i < ticks; ++i) {
    if (before) before(i);
    const double t = Now();
    Form1->Timer1Timer();
    pump();
    times.push_back(Now() - t);
    if (want && Form1->Label3->Caption() != want(i)) {
      std::printf("%s: tick %d showed %s, not %s\n", what, i, Form1->Label3->Caption().c_str(),
                  want(i));
      return false;
    }
  }
  std::printf("%-41s median %9.4f ms, worst %9.4f ms (%d ticks)\n", what, Median(times) * 1e3,
              *std::max_element(times.begin(), times.end()) * 1e3, ticks);
  return true;
}

}  // namespace bench
