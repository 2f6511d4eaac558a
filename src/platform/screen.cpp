/*
 * Copies an area once on construction and answers reads from that copy, or else from the backend
 * one pixel at a time.
 */
#include "platform/screen.h"

#include "platform/backend.h"

ScreenSource::ScreenSource(const ScreenArea& area) : area_(area) {
  // Dividing the limit, once the height is known to be positive, avoids overflowing int in Width *
  // Height.
  if (area.Width > 0 && area.Height > 0 && area.Width <= kMaxPixels / area.Height) {
    pixels_.reset(new ColorValue[static_cast<std::size_t>(area.Width) *
                                 static_cast<std::size_t>(area.Height)]);
    captured_ = plat::CaptureScreen(area, pixels_.get());
  }
}

ScreenSource::~ScreenSource() = default;

ColorValue ScreenSource::GetPixel(int x, int y) const {
  const int dx = x - area_.Left, dy = y - area_.Top;
  if (captured_ && dx >= 0 && dx < area_.Width && dy >= 0 && dy < area_.Height)
    return pixels_[static_cast<std::size_t>(dy * area_.Width + dx)];
  return plat::ReadScreenPixel(x, y);
}
