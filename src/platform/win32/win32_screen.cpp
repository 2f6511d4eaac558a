// Screen reads through the desktop window's device context. A tick's area is
// copied with one BitBlt into a 32-bit DIB section and read from memory: a
// GetPixel on the desktop can cost a composition flush per call.
//
// The memory DC and the DIB section are kept from tick to tick (made again
// only for an area of another size), and so is the list of displays, which
// is read again when the display settings change. The desktop's DC itself is
// borrowed and given back within each read.
#include <algorithm>
#include <vector>

#include "platform/backend.h"
#include "platform/display_parts.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_windows.h"

namespace {

BOOL CALLBACK AddMonitor(HMONITOR, HDC, LPRECT rect, LPARAM rects) {
  reinterpret_cast<std::vector<ScreenRect>*>(rects)->push_back(
      {rect->left, rect->top, rect->right, rect->bottom});
  return TRUE;
}

bool displaysKnown = false;

// Screen coordinates of every display, negative ones included for displays
// left of or above the primary.
const std::vector<ScreenRect>& Displays() {
  static std::vector<ScreenRect> rects;
  if (!displaysKnown) {
    rects.clear();
    EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&rects));
    displaysKnown = true;
  }
  return rects;
}

// The memory DC with a top-down 32-bit DIB section selected into it.
class CaptureTarget {
 public:
  CaptureTarget() = default;
  ~CaptureTarget() { Release(); }
  CaptureTarget(const CaptureTarget&) = delete;
  CaptureTarget& operator=(const CaptureTarget&) = delete;

  // False when no DC or DIB of that size could be made.
  bool Fit(int width, int height) {
    if (dib_ && width == width_ && height == height_) return true;
    Release();
    dc_ = CreateCompatibleDC(nullptr);
    if (!dc_) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dib_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib_ || !bits) {
      Release();
      return false;
    }
    previous_ = SelectObject(dc_, dib_);
    if (!previous_ || previous_ == HGDI_ERROR) {
      previous_ = nullptr;
      Release();
      return false;
    }
    bits_ = static_cast<const std::uint32_t*>(bits);
    width_ = width;
    height_ = height;
    return true;
  }

  HDC dc() const { return dc_; }
  const std::uint32_t* bits() const { return bits_; }
  int width() const { return width_; }

 private:
  void Release() {
    if (previous_) SelectObject(dc_, previous_);
    if (dib_) DeleteObject(dib_);
    if (dc_) DeleteDC(dc_);
    dc_ = nullptr;
    dib_ = nullptr;
    previous_ = nullptr;
    bits_ = nullptr;
    width_ = height_ = 0;
  }

  HDC dc_ = nullptr;
  HBITMAP dib_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  const std::uint32_t* bits_ = nullptr;
  int width_ = 0, height_ = 0;
};

CaptureTarget& Target() {
  static CaptureTarget target;
  return target;
}

// The desktop window's DC for one read, and where screen point (0, 0) lies
// in it: the DC's origin is the desktop window's corner, which is not the
// primary display's when a display lies left of or above it.
struct DesktopDc {
  HWND window = GetDesktopWindow();
  win32::WindowDc dc{window, GetWindowDC(window)};
  POINT origin{0, 0};
  DesktopDc() {
    if (dc.get()) GetDCOrgEx(dc.get(), &origin);
  }
};

}  // namespace

namespace win32 {

void DisplaysChanged() { displaysKnown = false; }

}  // namespace win32

namespace plat {

// The capture goes through a memory DC, whose bitmap is copied from.
const ColorValue* const* CaptureScreenRows(const ScreenArea&) { return nullptr; }

bool CaptureScreen(const ScreenArea& area, ColorValue* pixels) {
  const std::size_t count = static_cast<std::size_t>(area.Width) * area.Height;
  std::fill(pixels, pixels + count, kPixelReadFailure);

  // The part of the area on some display; the rest stays a failed read.
  const std::vector<ScreenRect>& displays = Displays();
  const ScreenRect bounds = CaptureBounds(area, displays);
  if (bounds.Empty()) return true;

  // Sized for the whole area, so moving across a display's edge does not
  // make it again.
  CaptureTarget& target = Target();
  if (!target.Fit(area.Width, area.Height)) return false;
  {
    const DesktopDc screen;
    if (!screen.dc.get()) return false;
    if (!BitBlt(target.dc(), 0, 0, bounds.Width(), bounds.Height(), screen.dc.get(),
                bounds.Left - screen.origin.x, bounds.Top - screen.origin.y, SRCCOPY | CAPTUREBLT))
      return false;
    GdiFlush();
  }
  CopyDisplayedPixels(area, displays, bounds, target.bits(), target.width(), pixels);
  return true;
}

ColorValue ReadScreenPixel(int x, int y) {
  if (!OnADisplay(x, y, Displays())) return kPixelReadFailure;
  const DesktopDc screen;
  if (!screen.dc.get()) return kPixelReadFailure;
  // CLR_INVALID is the failure value already.
  return ::GetPixel(screen.dc.get(), x - screen.origin.x, y - screen.origin.y);
}

}  // namespace plat
