// Thousands of ticks through the real Win32 backend: the probe window over
// two colour patches, moved from one to the other every tick so that every
// label changes and is repainted. The committed private memory and the
// thread's windows must stay flat, and so must the GDI and user objects and
// the private bytes where the system counts them.
//
//   soak_test.exe [ticks]
#include "e2e_support.h"
// psapi.h needs <windows.h> first.
#include <psapi.h>

#include <cstdio>
#include <cstdlib>

#include "platform/application.h"
#include "window/form1.h"

using namespace e2e;

namespace {

struct Usage {
  DWORD gdi = 0, user = 0;
  SIZE_T privateBytes = 0;    // as the system reports them
  SIZE_T committedBytes = 0;  // counted: committed private pages
  int windows = 0;            // counted: windows of this thread
};

BOOL CALLBACK CountWindow(HWND, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

// Wine answers 0 for the object counts and the private bytes, so the
// committed private memory is summed from the address space as well: a DC,
// bitmap or font kept per tick grows it.
SIZE_T CommittedPrivateBytes() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION info;
  for (const char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
       p = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    if (static_cast<const char*>(info.BaseAddress) + info.RegionSize < p) break;
  }
  return total;
}

Usage Measure() {
  Usage u;
  u.gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  u.user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(),
                           reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
    u.privateBytes = counters.PrivateUsage;
  u.committedBytes = CommittedPrivateBytes();
  EnumThreadWindows(GetCurrentThreadId(), CountWindow, reinterpret_cast<LPARAM>(&u.windows));
  return u;
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Tick(HWND form, int i, int leftX, int rightX, int top) {
  // Left patch on even ticks, right patch on odd ones.
  SetWindowPos(form, nullptr, i % 2 ? rightX : leftX, top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Form1->Timer1->Fire();
  UpdateWindow(form);
  Pump();
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 20000;
  SceneApp patch(500, 700, {148, 74, 74}, {49, 82, 132});
  Application->Initialize();
  Application->CreateForm(Form1);
  Form1->Show();
  Form1->FormDblClick();  // expanded: all six labels change
  HWND form = reinterpret_cast<HWND>(Form1->Handle());
  RECT r;
  GetWindowRect(form, &r);
  const int leftX = 300, rightX = 750;
  // The loop drives the ticks; the form's own timer fires in Pump() as well.

  for (int i = 0; i < 200; ++i) Tick(form, i, leftX, rightX, r.top);
  const Usage before = Measure();
  const ULONGLONG start = GetTickCount64();
  for (int i = 0; i < ticks; ++i) Tick(form, i, leftX, rightX, r.top);
  const ULONGLONG elapsed = GetTickCount64() - start;
  const Usage after = Measure();

  std::printf("ticks %d in %llu ms\n", ticks, static_cast<unsigned long long>(elapsed));
  std::printf("GDI objects %lu -> %lu, user objects %lu -> %lu\n", before.gdi, after.gdi,
              before.user, after.user);
  std::printf("private bytes %lu -> %lu\n", static_cast<unsigned long>(before.privateBytes),
              static_cast<unsigned long>(after.privateBytes));
  std::printf("committed private bytes %lu -> %lu (%+ld), windows %d -> %d\n",
              static_cast<unsigned long>(before.committedBytes),
              static_cast<unsigned long>(after.committedBytes),
              static_cast<long>(after.committedBytes) - static_cast<long>(before.committedBytes),
              before.windows, after.windows);

  // The last tick (odd) sampled the right-hand patch in the expanded view.
  ExpectEq(Form1->Label3->Caption(), std::string("23"), "Label3 after the last tick");
  ExpectEq(Form1->Label1->Caption(), std::string("[色値] 00845231(49,82,132)"),
           "Label1 after the last tick");
  // Wine counts none of these three: it answers 0 before and after, and a
  // check of 0 against 0 could not fail. Where the system answers 0 the
  // check is left out and the run says so; Windows counts them.
  const struct {
    const char* what;
    SIZE_T before, after, slack;
  } counted[] = {
      {"GDI objects", before.gdi, after.gdi, 8},
      {"user objects", before.user, after.user, 8},
      {"private bytes", before.privateBytes, after.privateBytes, 4 * 1024 * 1024},
  };
  for (const auto& c : counted) {
    if (c.before == 0 && c.after == 0) {
      std::printf("%s: not counted by this system, not checked\n", c.what);
      continue;
    }
    Expect(c.after <= c.before + c.slack, std::string(c.what) + " stay flat");
  }
  // A DIB section kept per tick is 46 KB; a DC or font a few hundred bytes.
  // Thousands of ticks of either add far more than this.
  Expect(before.committedBytes > 0, "committed private bytes are counted");
  Expect(after.committedBytes <= before.committedBytes + 256 * 1024,
         "committed private bytes stay flat");
  ExpectEq(after.windows, before.windows, "windows of this thread");
  Application->DestroyForms();
  return Finish("soak_test");
}
