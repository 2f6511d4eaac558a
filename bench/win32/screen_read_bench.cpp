// One probe cycle over a uniform strip (the worst case: every pixel of the
// strip is read), through the two ways of reading the screen, side by side
// in one run:
//   capture   ScreenSource: one BitBlt of the tick's area into a DIB section
//   getpixel  one GetPixel per pixel on the desktop DC, borrowed once per
//             cycle
// Prints the median time per cycle of each and their ratio.
//
//   colorprobe_screen_bench.exe [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/screen.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_text.h"
#include "probe/screen_scan.h"

namespace {

constexpr int kLeft = 300, kTop = 100, kHeight = 46, kCompactWidth = 40;
constexpr COLORREF kUniform = RGB(90, 115, 140);

// The desktop DC held for one cycle, read one pixel per call.
struct GetPixelScreen {
  HDC dc;
  ColorValue GetPixel(int x, int y) const { return ::GetPixel(dc, x, y); }
};

// Counts the reads a scan makes, to show both ways do the same work.
template <class Screen>
struct Counting {
  const Screen& screen;
  mutable long reads = 0;
  ColorValue GetPixel(int x, int y) const {
    ++reads;
    return screen.GetPixel(x, y);
  }
};

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

ProbeResult CaptureCycle() {
  const ScreenSource screen(ScanArea(kLeft, kTop, kHeight, kCompactWidth));
  return ScanBelowWindow(screen, kLeft, kTop, kHeight, kCompactWidth);
}

ProbeResult GetPixelCycle() {
  HWND desktop = GetDesktopWindow();
  const win32::WindowDc dc(desktop, GetWindowDC(desktop));
  return ScanBelowWindow(GetPixelScreen{dc.get()}, kLeft, kTop, kHeight, kCompactWidth);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

LRESULT CALLBACK FillProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    const win32::GdiObject<HBRUSH> brush(CreateSolidBrush(kUniform));
    FillRect(dc, &ps.rcPaint, brush.get());
    EndPaint(window, &ps);
    return 0;
  }
  return DefWindowProcW(window, msg, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

  // A uniform screen: one window over the whole desktop in one colour.
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = FillProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"ColorProbeBenchFill";
  RegisterClassExW(&cls);
  HWND fill = CreateWindowExW(WS_EX_TOPMOST, cls.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0,
                              GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr,
                              nullptr, cls.hInstance, nullptr);
  UpdateWindow(fill);
  const DWORD settle = GetTickCount() + 500;
  MSG msg;
  while (GetTickCount() < settle) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }

  // Both ways must see the same uniform strip and read it all.
  const ScreenSource captured(ScanArea(kLeft, kTop, kHeight, kCompactWidth));
  HWND desktop = GetDesktopWindow();
  long capturedReads = 0, directReads = 0;
  bool same = false;
  {
    const win32::WindowDc dc(desktop, GetWindowDC(desktop));
    const GetPixelScreen direct{dc.get()};
    const Counting<ScreenSource> a{captured};
    const Counting<GetPixelScreen> b{direct};
    const ProbeResult ra = ScanBelowWindow(a, kLeft, kTop, kHeight, kCompactWidth);
    const ProbeResult rb = ScanBelowWindow(b, kLeft, kTop, kHeight, kCompactWidth);
    capturedReads = a.reads;
    directReads = b.reads;
    same =
        !ra.Found && !rb.Found &&
        captured.GetPixel(kLeft, kTop + kHeight + 1) == direct.GetPixel(kLeft, kTop + kHeight + 1);
  }
  std::printf("uniform strip: %s, %ld reads per cycle (capture) / %ld (getpixel)\n",
              same ? "not found by either way, same colour" : "MISMATCH", capturedReads,
              directReads);
  if (!same) return 1;

  // Alternate the two ways round by round, so drift hits both alike.
  std::vector<double> capture, getpixel;
  for (int i = 0; i < rounds; ++i) {
    double t = Now();
    const ProbeResult a = CaptureCycle();
    capture.push_back(Now() - t);
    t = Now();
    const ProbeResult b = GetPixelCycle();
    getpixel.push_back(Now() - t);
    if (a.Found || b.Found) return 1;
  }
  const double c = Median(capture) * 1e3, g = Median(getpixel) * 1e3;
  std::printf("rounds %d\n", rounds);
  std::printf("capture  (one BitBlt per cycle)   median %10.3f ms per cycle\n", c);
  std::printf("getpixel (one GetPixel per pixel) median %10.3f ms per cycle\n", g);
  std::printf("getpixel / capture = %.1f\n", g / c);
  DestroyWindow(fill);
  return 0;
}
