// Screen reads through the desktop window's device context. A tick's area is
// copied with one BitBlt into a 32-bit DIB section and read from memory: a
// GetPixel on the desktop can cost a composition flush per call.
#include <algorithm>
#include <vector>

#include "platform/backend.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_text.h"

namespace {

BOOL CALLBACK AddMonitor(HMONITOR, HDC, LPRECT rect, LPARAM rects) {
  reinterpret_cast<std::vector<RECT>*>(rects)->push_back(*rect);
  return TRUE;
}

// Screen coordinates of every display, negative ones included for displays
// left of or above the primary.
std::vector<RECT> Monitors() {
  std::vector<RECT> rects;
  EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&rects));
  return rects;
}

// BGRA in memory (0xAARRGGBB as a number) to 0x00BBGGRR.
ColorValue FromDib(std::uint32_t p) {
  return ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
}

}  // namespace

namespace plat {

bool CaptureScreen(const ScreenArea& area, ColorValue* pixels) {
  const std::size_t count = static_cast<std::size_t>(area.Width) * area.Height;
  std::fill(pixels, pixels + count, kPixelReadFailure);

  // The part of the area on some display; the rest stays a failed read.
  const RECT wanted{area.Left, area.Top, area.Left + area.Width, area.Top + area.Height};
  const std::vector<RECT> monitors = Monitors();
  RECT bounds{0, 0, 0, 0};
  for (const RECT& m : monitors) {
    RECT part;
    if (IntersectRect(&part, &wanted, &m)) UnionRect(&bounds, &bounds, &part);
  }
  if (IsRectEmpty(&bounds)) return true;
  const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;

  HWND desktop = GetDesktopWindow();
  const win32::WindowDc screen(desktop, GetWindowDC(desktop));
  if (!screen.get()) return false;
  const win32::MemoryDc memory(screen.get());
  if (!memory.get()) return false;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const win32::GdiObject<HBITMAP> dib(
      CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!dib.get() || !bits) return false;
  {
    const win32::SelectedObject selected(memory.get(), dib.get());
    if (!selected.ok()) return false;
    if (!BitBlt(memory.get(), 0, 0, width, height, screen.get(), bounds.left, bounds.top,
                SRCCOPY | CAPTUREBLT))
      return false;
    GdiFlush();
  }

  const auto* dibPixels = static_cast<const std::uint32_t*>(bits);
  for (const RECT& m : monitors) {
    RECT part;
    if (!IntersectRect(&part, &bounds, &m)) continue;
    for (int y = part.top; y < part.bottom; ++y) {
      const std::uint32_t* from = dibPixels + static_cast<std::size_t>(y - bounds.top) * width;
      ColorValue* to = pixels + static_cast<std::size_t>(y - area.Top) * area.Width;
      for (int x = part.left; x < part.right; ++x)
        to[x - area.Left] = FromDib(from[x - bounds.left]);
    }
  }
  return true;
}

ColorValue ReadScreenPixel(int x, int y) {
  HWND desktop = GetDesktopWindow();
  const win32::WindowDc screen(desktop, GetWindowDC(desktop));
  if (!screen.get()) return kPixelReadFailure;
  // CLR_INVALID is the failure value already.
  return ::GetPixel(screen.get(), x, y);
}

}  // namespace plat
