// Read access to screen pixels for one timer tick.
//
// A ScreenSource copies the whole area the tick may touch when it is made, in
// one request: reading a desktop one pixel at a time costs a round trip (or a
// composition flush) per pixel. It answers from that copy, so it holds nothing
// of the screen's; what the backend needs for the copy it keeps from tick to
// tick itself. Points outside the area are read one by one, when asked.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/types.h"

struct ScreenArea {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

class ScreenSource {
 public:
  // Enough for the strip at five times the designed density; larger areas
  // are read pixel by pixel.
  static constexpr int kMaxPixels = 1 << 19;

  explicit ScreenSource(const ScreenArea& area);
  ~ScreenSource();
  ScreenSource(const ScreenSource&) = delete;
  ScreenSource& operator=(const ScreenSource&) = delete;

  // 0x00BBGGRR, or kPixelReadFailure where the point is off every screen.
  ColorValue GetPixel(int x, int y) const;
  // The copy's `count` pixels from (x, y) rightwards, as GetPixel answers
  // them, so a row can be searched without a call per pixel; null when any
  // of them lies outside the copied area or nothing was copied. Here, for
  // the compiler to inline it in the search: it is asked for every row.
  const ColorValue* Row(int x, int y, int count) const {
    const int dx = x - area_.Left, dy = y - area_.Top;
    if (!captured_ || count <= 0 || dx < 0 || dx > area_.Width - count || dy < 0 ||
        dy >= area_.Height)
      return nullptr;
    return pixels_.get() + static_cast<std::size_t>(dy) * area_.Width + dx;
  }

 private:
  ScreenArea area_;
  bool captured_ = false;
  // Left unset until the capture writes every pixel of it: filling it first
  // would cost as much as the copy.
  std::unique_ptr<ColorValue[]> pixels_;
};
