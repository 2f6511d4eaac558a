// What a probe tick costs on the Win32 backend, measured in one run so the
// ways compare side by side on the same machine at the same moment.
//
// One probe cycle over a uniform strip (the worst case: every pixel of the
// strip is read), through the two ways of reading the screen, alternated
// round by round:
//   capture   ScreenSource: one BitBlt of the tick's area into a DIB section
//   getpixel  one GetPixel per pixel on the desktop DC, borrowed once per
//             cycle
// Then the whole worst-case tick of the real window: the key poll, a scan
// that reads the whole strip and finds a patch at its last pixel, the
// ranking and the labels of the expanded view, all of which change because
// the patch changes colour between ticks; the tick's repaints are included.
// Then the parts of a tick, each once per round in a shuffled order: the key
// poll as the program makes it and the same 256 queries bare, borrowing and
// giving back the desktop's DC (GetWindowDC, and GetDCEx for the same
// whole-window DC), GetDCOrgEx, the BitBlt of the tick's area and of one
// pixel from a desktop DC kept for the whole run, the whole capture, and the
// label updates with their repaint.
// Prints the medians and the ratio; fails only when a way reads wrong.
//
//   colorprobe_screen_bench.exe [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hotkey/key_watch.h"
#include "platform/application.h"
#include "platform/screen.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_text.h"
#include "probe/probe_cycle.h"
#include "probe/probe_state.h"
#include "probe/screen_scan.h"
#include "tick_bench.h"
#include "window/form1.h"

namespace {

constexpr int kLeft = 300, kTop = 100, kHeight = 46, kCompactWidth = 40;
constexpr COLORREF kUniform = RGB(90, 115, 140);

// The desktop DC held for one cycle, read one pixel per call.
struct GetPixelScreen {
  HDC dc;
  ColorValue GetPixel(int x, int y) const { return ::GetPixel(dc, x, y); }
};

using bench::Counting;
using bench::Median;
using bench::Now;

}  // namespace

double bench::Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

namespace {

ProbeResult CaptureCycle() {
  const ScreenSource screen(ScanArea(kLeft, kTop, kHeight, kCompactWidth));
  return ScanBelowWindow(screen, kLeft, kTop, kHeight, kCompactWidth);
}

ProbeResult GetPixelCycle() {
  HWND desktop = GetDesktopWindow();
  const win32::WindowDc dc(desktop, GetWindowDC(desktop));
  return ScanBelowWindow(GetPixelScreen{dc.get()}, kLeft, kTop, kHeight, kCompactWidth);
}

// Paints the window in the colour its user data holds.
LRESULT CALLBACK FillProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    const auto color = static_cast<COLORREF>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const win32::GdiObject<HBRUSH> brush(CreateSolidBrush(color));
    FillRect(dc, &ps.rcPaint, brush.get());
    EndPaint(window, &ps);
    return 0;
  }
  return DefWindowProcW(window, msg, wparam, lparam);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

HWND Fill(int x, int y, int width, int height, COLORREF color) {
  HWND w =
      CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, L"ColorProbeBenchFill", L"", WS_POPUP, x, y,
                      width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(w, GWLP_USERDATA, static_cast<LONG_PTR>(color));
  ShowWindow(w, SW_SHOWNOACTIVATE);
  UpdateWindow(w);
  return w;
}

void Settle(DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  while (GetTickCount() < until) {
    Pump();
    Sleep(10);
  }
}

struct Part {
  const char* what;
  std::function<void()> run;
};

// Runs each part once per round, in a new order each round, so drift hits
// all alike and no part always follows the same one (a part runs slower
// after one that leaves the X server busy). Prints each part's median.
void TimeParts(const char* title, int rounds, const std::vector<Part>& parts) {
  std::vector<std::vector<double>> times(parts.size());
  std::vector<std::size_t> order(parts.size());
  for (std::size_t p = 0; p < order.size(); ++p) order[p] = p;
  std::mt19937 shuffle(1);
  for (int i = 0; i < rounds; ++i) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (const std::size_t p : order) {
      const double t = Now();
      parts[p].run();
      times[p].push_back(Now() - t);
    }
  }
  std::printf("%s, %d rounds:\n", title, rounds);
  for (std::size_t p = 0; p < parts.size(); ++p)
    std::printf("  %-49s median %9.4f ms\n", parts[p].what, Median(times[p]) * 1e3);
}

// The desktop's DC as the capture borrows it, and the same whole-window DC
// asked for without the class and window styles GetWindowDC applies.
HDC BorrowWindowDc(HWND desktop) { return GetWindowDC(desktop); }
HDC BorrowDcEx(HWND desktop) { return GetDCEx(desktop, nullptr, DCX_WINDOW | DCX_CACHE); }

// A top-down 32-bit DIB of the area's size, as the capture makes it.
BITMAPINFO DibInfo(const ScreenArea& area) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = area.Width;
  info.bmiHeader.biHeight = -area.Height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// The same area BitBlt from both kinds of borrowed DC reads the same pixels.
bool SameCapture(const ScreenArea& area) {
  HWND desktop = GetDesktopWindow();
  const BITMAPINFO info = DibInfo(area);
  std::vector<std::uint32_t> read[2];
  HDC (*const borrow[2])(HWND) = {BorrowWindowDc, BorrowDcEx};
  for (int way = 0; way < 2; ++way) {
    const win32::MemoryDc memory(nullptr);
    void* bits = nullptr;
    const win32::GdiObject<HBITMAP> dib(
        CreateDIBSection(memory.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    const win32::SelectedObject selected(memory.get(), dib.get());
    const win32::WindowDc dc(desktop, borrow[way](desktop));
    if (!bits || !selected.ok() || !dc.get()) return false;
    POINT origin{0, 0};
    GetDCOrgEx(dc.get(), &origin);
    if (!BitBlt(memory.get(), 0, 0, area.Width, area.Height, dc.get(), area.Left - origin.x,
                area.Top - origin.y, SRCCOPY | CAPTUREBLT))
      return false;
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    read[way].assign(p, p + static_cast<std::size_t>(area.Width) * area.Height);
  }
  return read[0] == read[1];
}

// The parts of one tick of Form1 in its present view; `labels(i)` writes
// round i's label texts, which differ from round i - 1's.
bool TickParts(const char* title, int rounds, const std::function<void(int)>& labels) {
  const FormGeometry g = Form1->Geometry();
  const ScreenArea area = ScanArea(g.Left, g.Top, g.Height, CompactWidth);
  if (!SameCapture(area)) {
    std::printf("%s: GetWindowDC and GetDCEx read different pixels\n", title);
    return false;
  }

  HWND desktop = GetDesktopWindow();
  const win32::WindowDc kept(desktop, GetWindowDC(desktop));
  const win32::MemoryDc memory(nullptr);
  const BITMAPINFO info = DibInfo(area);
  void* bits = nullptr;
  const win32::GdiObject<HBITMAP> dib(
      CreateDIBSection(memory.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  const win32::SelectedObject selected(memory.get(), dib.get());
  if (!kept.get() || !bits || !selected.ok()) return false;
  POINT origin{0, 0};
  GetDCOrgEx(kept.get(), &origin);

  volatile unsigned sink = 0;
  int round = 0;
  const std::vector<Part> parts = {
      {"key poll: PollKeys, 256 codes", [] { PollKeys(); }},
      {"key poll: 256 bare GetAsyncKeyState",
       [&] {
         unsigned down = 0;
         for (int code = 0; code < 256; ++code) down += ::GetAsyncKeyState(code) != 0;
         sink = sink + down;
       }},
      {"desktop DC: GetWindowDC + ReleaseDC",
       [&] { const win32::WindowDc dc(desktop, BorrowWindowDc(desktop)); }},
      {"desktop DC: GetDCEx(WINDOW|CACHE) + ReleaseDC",
       [&] { const win32::WindowDc dc(desktop, BorrowDcEx(desktop)); }},
      {"GetDCOrgEx on the kept desktop DC",
       [&] {
         POINT o;
         GetDCOrgEx(kept.get(), &o);
         sink = sink + static_cast<unsigned>(o.x);
       }},
      {"BitBlt of the tick's area from the kept DC",
       [&] {
         BitBlt(memory.get(), 0, 0, area.Width, area.Height, kept.get(), area.Left - origin.x,
                area.Top - origin.y, SRCCOPY | CAPTUREBLT);
         GdiFlush();
       }},
      // What any BitBlt from the screen costs, whatever its size.
      {"BitBlt of one pixel from the kept DC",
       [&] {
         BitBlt(memory.get(), 0, 0, 1, 1, kept.get(), area.Left - origin.x, area.Top - origin.y,
                SRCCOPY | CAPTUREBLT);
         GdiFlush();
       }},
      {"whole capture (ScreenSource)",
       [&] {
         const ScreenSource screen(area);
         sink = sink + screen.GetPixel(area.Left, area.Top);
       }},
      {"label updates and their repaint",
       [&] {
         labels(round++);
         Pump();
       }},
  };
  TimeParts(title, rounds, parts);
  return true;
}

bool WholeTick(int ticks) {
  Application->Initialize();
  Application->CreateForm(Form1);
  Form1->Timer1->SetEnabled(false);  // the loop below makes the ticks
  Form1->Show();
  Form1->FormDblClick();  // expanded: every label is written
  Settle(500);
  const FormGeometry g = Form1->Geometry();
  const int x0 = g.Left, y0 = g.Top + g.Height + 1;
  // The strip's last pixel and the sample point below and right of it.
  HWND patch = Fill(x0 + CompactWidth, y0 + kScanRows - 1, 12, 12, RGB(148, 74, 74));
  Settle(300);

  // The scan must read the whole strip and find the patch at its end.
  if (!bench::ScansToStripEnd(g)) return false;
  // The patch changes colour between ticks, so every label changes.
  const COLORREF colors[2] = {RGB(148, 74, 74), RGB(49, 82, 132)};
  const auto repaint = [&](int i) {
    SetWindowLongPtrW(patch, GWLP_USERDATA, static_cast<LONG_PTR>(colors[i % 2]));
    InvalidateRect(patch, nullptr, TRUE);
    UpdateWindow(patch);
    GdiFlush();
  };
  if (!bench::TimeTicks("whole tick (expanded, all labels change)", ticks, repaint, Pump,
                        [](int i) { return i % 2 ? "23" : "0"; }))
    return false;
  const bool partsOk = TickParts("tick parts, expanded view", ticks, [&](int i) {
    const ColorValue v = colors[i % 2];
    Form1->Label1->SetCaption(ColorLine(v));
    Form1->Label3->SetCaption(i % 2 ? "23" : "0");
    TLabel* const candidates[3] = {Form1->Label6.get(), Form1->Label2.get(), Form1->Label4.get()};
    for (int rank = 1; rank <= 3; ++rank)
      candidates[rank - 1]->SetCaption(CandidateLine(rank, {i % 2 ? 23 : 13 + rank, 41 * rank}));
    Form1->Label5->SetCaption(std::to_string(i % 1000));
  });
  if (!partsOk) return false;

  // What the program does all day: compact, a plain strip, only the counter
  // changes.
  DestroyWindow(patch);
  Form1->FormDblClick();
  Settle(300);
  bench::TimeTicks("idle tick (compact, nothing found)", ticks, {}, Pump);
  const bool idleOk = TickParts("tick parts, compact view (only the counter changes)", ticks,
                                [](int i) { Form1->Label5->SetCaption(std::to_string(i % 1000)); });
  Application->DestroyForms();
  return idleOk;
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
  HWND fill = Fill(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), kUniform);
  Settle(500);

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
  const bool ok = WholeTick(rounds * 20);
  DestroyWindow(fill);
  return ok ? 0 : 1;
}
