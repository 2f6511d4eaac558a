// Screen pixels from the X server's root window: one GetImage for a whole
// area, or one per pixel. Pixels become 0x00BBGGRR whatever the visual's
// channel layout.
#include <algorithm>
#include <memory>

#include "platform/backend.h"
#include "platform/gtk/gtk_internal.h"

namespace {

using plat::gtk::XDisplay;

using plat::gtk::XImagePtr;

// One channel of a pixel, scaled to 0..255.
unsigned Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long max = mask >> shift;
  const unsigned long value = (pixel & mask) >> shift;
  return static_cast<unsigned>(max == 255 ? value : value * 255 / max);
}

ColorValue ToColorValue(unsigned long pixel, const XImage& image) {
  return Channel(pixel, image.red_mask) | (Channel(pixel, image.green_mask) << 8) |
         (Channel(pixel, image.blue_mask) << 16);
}

// Null when the area cannot be read. XGetImage waits for its reply anyway
// and answers null on an error, so the trap needs no extra round trip.
XImagePtr GetImage(int x, int y, int width, int height) {
  const plat::gtk::XErrorTrap trap;
  return XImagePtr(XGetImage(XDisplay(), plat::gtk::RootXWindow(), x, y,
                             static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                             ZPixmap));
}

struct ScreenSize {
  int Width, Height;
};

ScreenSize RootSize() {
  Display* display = XDisplay();
  const int screen = DefaultScreen(display);
  return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

}  // namespace

namespace plat {

bool CaptureScreen(const ScreenArea& area, ColorValue* pixels) {
  if (!XDisplay()) return false;
  std::fill(pixels, pixels + area.Width * area.Height, kPixelReadFailure);
  const ScreenSize screen = RootSize();
  const int x0 = std::max(area.Left, 0), y0 = std::max(area.Top, 0);
  const int x1 = std::min(area.Left + area.Width, screen.Width);
  const int y1 = std::min(area.Top + area.Height, screen.Height);
  if (x1 <= x0 || y1 <= y0) return true;  // all of it off the screen

  const XImagePtr image = GetImage(x0, y0, x1 - x0, y1 - y0);
  if (!image) return false;
  const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                      image->green_mask == 0xFF00 && image->blue_mask == 0xFF &&
                      image->byte_order == LSBFirst;
  for (int y = y0; y < y1; ++y) {
    ColorValue* out = pixels + (y - area.Top) * area.Width + (x0 - area.Left);
    if (direct) {
      const auto* row =
          reinterpret_cast<const std::uint32_t*>(image->data + (y - y0) * image->bytes_per_line);
      for (int x = 0; x < x1 - x0; ++x) {
        const std::uint32_t p = row[x];
        out[x] = ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
      }
    } else {
      for (int x = 0; x < x1 - x0; ++x)
        out[x] = ToColorValue(XGetPixel(image.get(), x, y - y0), *image);
    }
  }
  return true;
}

ColorValue ReadScreenPixel(int x, int y) {
  if (!XDisplay()) return kPixelReadFailure;
  const ScreenSize screen = RootSize();
  if (x < 0 || y < 0 || x >= screen.Width || y >= screen.Height) return kPixelReadFailure;
  const XImagePtr image = GetImage(x, y, 1, 1);
  if (!image) return kPixelReadFailure;
  return ToColorValue(XGetPixel(image.get(), 0, 0), *image);
}

}  // namespace plat
