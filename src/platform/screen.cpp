#include "platform/screen.h"

#include "platform/backend.h"

ScreenSource::ScreenSource(const ScreenArea& area) : area_(area) {
  if (area.Width <= 0 || area.Height <= 0 || area.Width > kMaxPixels / area.Height) return;
  rows_ = plat::CaptureScreenRows(area);
  if (rows_) {
    captured_ = true;
    return;
  }
  const auto height = static_cast<std::size_t>(area.Height);
  pixels_.reset(new ColorValue[static_cast<std::size_t>(area.Width) * height]);
  copyRows_.reset(new const ColorValue*[height]);
  for (std::size_t dy = 0; dy < height; ++dy) copyRows_[dy] = pixels_.get() + dy * area.Width;
  rows_ = copyRows_.get();
  captured_ = plat::CaptureScreen(area, pixels_.get());
}

ScreenSource::~ScreenSource() = default;

ColorValue ScreenSource::GetPixel(int x, int y) const {
  const int dx = x - area_.Left, dy = y - area_.Top;
  if (captured_ && dx >= 0 && dx < area_.Width && dy >= 0 && dy < area_.Height)
    return rows_[static_cast<std::size_t>(dy)][dx];
  return plat::ReadScreenPixel(x, y);
}
