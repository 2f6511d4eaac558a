// What reading the screen costs on a Wayland desktop, in one run, the ways
// side by side, alternated round by round, over the same area:
//   screencopy     the tick's area copied by the compositor (what a tick
//                  does under sway and other wlroots compositors): the tick
//                  takes the copy that arrived since the last one and asks
//                  for the next, without waiting for the compositor; with a
//                  second output (with-sway.sh --second-output), the same
//                  area on each output, so a turned first output
//                  (--transform) is timed beside a plain one
//   one pixel      the same for a single pixel: the floor of a request to
//                  the compositor (on each output)
//   X server       the same area from XWayland's root through shared
//                  memory, as on a plain X server (under XWayland it holds
//                  only X windows, so it is timed, not used)
// Each is given in wall time, in the program's CPU time and in the
// compositor's CPU time over the round (from /proc, the compositor's process
// id being in the name of sway's socket). Then the idle tick of the real window there,
// its median and its worst over the rounds' ticks (200 by default). Fails
// only when the screencopy reads the known patch wrong.
//
//   tests/e2e/linux/with-sway.sh [--transform 90 --second-output 1]
//     build/linux/bench/linux/wayland_capture_bench [rounds]
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/screen/screen_sources.h"
#include "platform/screen.h"
#include "probe/probe_state.h"
#include "tick_bench.h"
#include "window/form1.h"

double bench::Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

namespace {

constexpr int kPerRound = 10;
// Captures are spaced as ticks are, by more than a frame: a compositor
// copies at its next frame, and back to back each capture would wait for
// the frame the one before it caused.
constexpr useconds_t kSpacingUs = 40000;

double ProcessCpu() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The compositor's process id; 0 when not known.
int CompositorPid() {
  const char* sock = std::getenv("SWAYSOCK");
  if (!sock) return 0;
  // .../sway-ipc.<uid>.<pid>.sock
  const std::string name(sock);
  const auto end = name.rfind(".sock");
  const auto start = name.rfind('.', end - 1);
  if (end == std::string::npos || start == std::string::npos) return 0;
  return std::atoi(name.substr(start + 1, end - start - 1).c_str());
}

// The compositor's CPU seconds so far, summed over its threads from the
// scheduler's nanosecond clock (/proc/<pid>/task/*/schedstat): the 10 ms
// clock ticks of /proc/<pid>/stat are coarser than a capture. 0 when not
// known.
double CpuOf(int pid) {
  if (pid <= 0) return 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  GDir* dir = g_dir_open(tasks.c_str(), 0, nullptr);
  if (!dir) return 0;
  double seconds = 0;
  while (const char* task = g_dir_read_name(dir)) {
    std::ifstream in(tasks + "/" + task + "/schedstat");
    double nanoseconds = 0;
    if (in >> nanoseconds) seconds += nanoseconds * 1e-9;
  }
  g_dir_close(dir);
  return seconds;
}

// The outputs' transforms as sway names them, in sway's order; empty when
// sway cannot be asked.
std::vector<std::string> OutputTransforms() {
  std::vector<std::string> transforms;
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("swaymsg -t get_outputs -r", "r"), pclose);
  if (!pipe) return transforms;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    text.append(buffer, n);
  const std::string key = "\"transform\": \"";
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const auto start = at + key.size();
    transforms.push_back(text.substr(start, text.find('"', start) - start));
  }
  return transforms;
}

struct Way {
  std::string name;
  plat::gtk::PixelSource* source;
  int x, y, width, height;
  std::vector<double> wall;
  double cpu = 0, compositor = 0;
  int count = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  try {
    Application->Initialize();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wayland_capture_bench: %s\n", e.what());
    return 1;
  }
  std::string why;
  const auto screencopy = plat::gtk::OpenScreencopySource(&why);
  if (!screencopy) {
    std::fprintf(stderr, "wayland_capture_bench: no screencopy: %s\n", why.c_str());
    return 1;
  }
  const auto x11 = plat::gtk::OpenX11Source(&why);
  // The strip of a compact window whose frame's corner is at 150, 220 over
  // the fixture's picture: inside the (148, 74, 74) patch from its 32nd row.
  const ScreenArea area = ScanArea(150, 220, 48, 40);
  std::vector<ColorValue> pixels(static_cast<std::size_t>(area.Width) * area.Height);
  // The first ticks over an area find nothing until its copy arrives.
  for (int tick = 0; tick < 50 && pixels.back() != 0x004A4A94; ++tick) {
    usleep(kSpacingUs);
    if (!screencopy->Capture(area.Left, area.Top, area.Width, area.Height, pixels.data())) break;
  }
  if (pixels.back() != 0x004A4A94) {
    std::printf("screencopy read %08X at the area's end, not 004A4A94\n",
                static_cast<unsigned>(pixels.back()));
    return 1;
  }
  std::printf("area %dx%d at %d,%d; screencopy reads the patch (148, 74, 74) at its end\n",
              area.Width, area.Height, area.Left, area.Top);
  // A second output lies right of the first, all of it (82, 90, 140).
  const int secondX = area.Left + 1024;
  std::vector<ColorValue> second(pixels.size(), kPixelReadFailure);
  for (int tick = 0; tick < 20 && second.back() != 0x008C5A52; ++tick) {
    usleep(kSpacingUs);
    screencopy->Capture(secondX, area.Top, area.Width, area.Height, second.data());
  }
  const bool two = second.back() == 0x008C5A52;
  const std::vector<std::string> transforms = OutputTransforms();
  const auto turn = [&](std::size_t i) {
    return i < transforms.size() ? " (transform " + transforms[i] + ")" : std::string();
  };

  const int compositor = CompositorPid();
  // On each output, the area and the floor: what is left beside the floor
  // is the copy itself.
  std::vector<Way> ways;
  for (int i = 0; i < (two ? 2 : 1); ++i) {
    const std::string on = two ? ", output " + std::to_string(i + 1) + turn(i) : "";
    const int x = i == 0 ? area.Left : secondX;
    ways.push_back({"screencopy, the tick's area" + on,
                    screencopy.get(),
                    x,
                    area.Top,
                    area.Width,
                    area.Height,
                    {}});
    ways.push_back({"screencopy, one pixel (floor)" + on, screencopy.get(), x, area.Top, 1, 1, {}});
  }
  ways.push_back({"X server (XWayland), shared memory",
                  x11.get(),
                  area.Left,
                  area.Top,
                  area.Width,
                  area.Height,
                  {}});
  for (int r = 0; r < rounds; ++r)
    for (Way& way : ways) {
      if (!way.source) continue;
      // The compositor copies after a capture has returned, at its next
      // frame: its time is taken over the whole round, up to a spacing
      // after the round's last capture.
      double c0 = 0;
      const double s0 = CpuOf(compositor);
      for (int k = 0; k < kPerRound; ++k) {
        usleep(kSpacingUs);
        const double c = ProcessCpu(), t = bench::Now();
        way.source->Capture(way.x, way.y, way.width, way.height, pixels.data());
        way.wall.push_back(bench::Now() - t);
        c0 += ProcessCpu() - c;
      }
      usleep(kSpacingUs);
      way.cpu += c0;
      way.compositor += CpuOf(compositor) - s0;
      way.count += kPerRound;
    }
  for (const Way& way : ways) {
    if (way.wall.empty()) continue;
    std::printf("%-36s median %8.4f ms wall; CPU per capture: program %.4f ms, compositor %s\n",
                way.name.c_str(), bench::Median(way.wall) * 1e3, way.cpu / way.count * 1e3,
                compositor ? (std::to_string(way.compositor / way.count * 1e3).substr(0, 6) +
                              " ms (over " + std::to_string(way.count) + " captures)")
                                 .c_str()
                           : "unknown");
  }

  // The real window's tick there: compact, centred over the picture's plain
  // background, so the walk reads the whole strip and finds nothing.
  Application->CreateForm(Form1);
  Form1->Timer1->SetEnabled(false);
  Form1->Show();
  const double settle = bench::Now() + 1.5;
  while (bench::Now() < settle) g_main_context_iteration(nullptr, FALSE);
  bench::TimeTicks(
      "idle tick under sway (compact, nothing)", rounds * kPerRound,
      [](int) { usleep(kSpacingUs); },
      [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
      });
  Application->DestroyForms();
  return 0;
}
