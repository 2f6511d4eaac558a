// Soak: ten thousand probe ticks through the real GTK backend on a real X
// server, in process, with the view toggled now and then (window resizes and
// label redraws). Memory, X server resources and open files must stay flat:
// a per-tick leak of an image, a GC or a few hundred bytes shows up here.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <dirent.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "platform/application.h"
#include "process.h"
#include "window/form1.h"

namespace {

constexpr int kWarmUpTicks = 1000;
constexpr int kTicks = 10000;

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int OpenFiles() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// Resources the X server holds for the client that owns `window`.
long ServerResources(Display* display, XID window) {
  int clientCount = 0;
  XResClient* clients = nullptr;
  if (!XResQueryClients(display, &clientCount, &clients)) return -1;
  long total = -1;
  for (int i = 0; i < clientCount; ++i) {
    if ((window & ~clients[i].resource_mask) != clients[i].resource_base) continue;
    int typeCount = 0;
    XResType* types = nullptr;
    if (XResQueryClientResources(display, clients[i].resource_base, &typeCount, &types)) {
      total = 0;
      for (int t = 0; t < typeCount; ++t) total += types[t].count;
      XFree(types);
    }
  }
  XFree(clients);
  return total;
}

void Ticks(int count) {
  for (int i = 0; i < count; ++i) {
    if (i % 100 == 50) Form1->FormDblClick();
    Form1->Timer1->Fire();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

struct Sample {
  long residentKiB, serverResources;
  int openFiles;
};

Sample Measure(Display* display) {
  return {ResidentKiB(), ServerResources(display, Form1->Handle()), OpenFiles()};
}

TEST(Soak, TenThousandTicksKeepMemoryAndServerResourcesFlat) {
  // The patch lies across the strip below the centred window.
  Display* probeDisplay = XOpenDisplay(nullptr);
  ASSERT_NE(probeDisplay, nullptr);
  const int width = DisplayWidth(probeDisplay, DefaultScreen(probeDisplay));
  const int height = DisplayHeight(probeDisplay, DefaultScreen(probeDisplay));
  e2e::Process canvas({XTOOL, "canvas", "E0E0E0",
                       std::to_string(width / 2 - 100) + "," + std::to_string(height / 2 + 100) +
                           ",200,100,944A4A"});
  ASSERT_TRUE(canvas.WaitLine([](const std::string&) { return true; }, std::chrono::seconds(8)));

  Application->Initialize();
  Application->CreateForm(Form1);
  Form1->Show();
  Display* display = gdk_x11_get_default_xdisplay();
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        Ticks(1);
        return Form1->Label3->Caption() == "0";
      },
      std::chrono::seconds(8)))
      << "the probe never identified the patch below it";

  Ticks(kWarmUpTicks);
  const Sample before = Measure(display);
  const auto start = std::chrono::steady_clock::now();
  Ticks(kTicks);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Sample after = Measure(display);

  std::printf(
      "soak: %d ticks in %.1f s (%.0f us a tick); resident %ld KiB -> %ld KiB; "
      "X resources %ld -> %ld; open files %d -> %d\n",
      kTicks, seconds, seconds * 1e6 / kTicks, before.residentKiB, after.residentKiB,
      before.serverResources, after.serverResources, before.openFiles, after.openFiles);

  // The last tick may come right after a view change, before the window
  // manager has resized the window; once it has, the patch is seen again.
  EXPECT_TRUE(e2e::WaitUntil(
      [&] {
        Ticks(1);
        return Form1->Label3->Caption() == "0";
      },
      std::chrono::seconds(8)))
      << "the probe stopped identifying the patch";
  EXPECT_LT(after.residentKiB - before.residentKiB, 4096) << "memory grew with the ticks";
  ASSERT_GE(before.serverResources, 0) << "X-Resource extension unavailable";
  EXPECT_LE(after.serverResources - before.serverResources, 8)
      << "X server resources grew with the ticks";
  EXPECT_EQ(after.openFiles, before.openFiles);

  Application->DestroyForms();
  XCloseDisplay(probeDisplay);
}

}  // namespace
