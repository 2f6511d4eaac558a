// The portal source alone, ticking as the program does: every 300 ms one
// capture of the strip's area. With --floor it ticks without opening the
// portal, the least a program with that timer costs. On SIGTERM it prints
// the captures' mean and longest time.
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/screen/screen_sources.h"

namespace {

struct Ticker {
  std::unique_ptr<plat::gtk::PixelSource> Source;
  std::vector<ColorValue> Pixels = std::vector<ColorValue>(45 * 256);
  long Captures = 0, Failed = 0;
  double TotalUs = 0, LongestUs = 0;
};

gboolean Tick(gpointer data) {
  auto* ticker = static_cast<Ticker*>(data);
  if (!ticker->Source) return G_SOURCE_CONTINUE;
  const auto start = std::chrono::steady_clock::now();
  const bool read = ticker->Source->Capture(100, 100, 45, 256, ticker->Pixels.data());
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  ++ticker->Captures;
  if (!read) ++ticker->Failed;
  ticker->TotalUs += us;
  ticker->LongestUs = std::max(ticker->LongestUs, us);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool floor = argc > 1 && std::strcmp(argv[1], "--floor") == 0;
  Ticker ticker;
  if (!floor) {
    // A missing portal ends the measurement: its figures would be of nothing.
    ticker.Source = plat::gtk::OpenPortalSource([](const plat::gtk::PortalStop& stop) {
      std::fprintf(stderr, "%s: %s\n", stop.Unavailable ? "portal_idle" : "lost",
                   stop.Reason.c_str());
      if (stop.Unavailable) std::exit(1);
    });
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(300, Tick, &ticker);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  if (ticker.Captures > 0)
    std::printf(
        "portal capture of 45 x 256: %ld ticks (%ld failed), mean %.1f us, longest %.1f us\n",
        ticker.Captures, ticker.Failed, ticker.TotalUs / ticker.Captures, ticker.LongestUs);
  return 0;
}
