// Read access to screen pixels for one timer tick.
//
// A ScreenSource copies the whole area the tick may touch when it is made, in
// one request: reading a desktop one pixel at a time costs a round trip (or a
// composition flush) per pixel. It answers from that copy, so it holds nothing
// of the screen's; what the backend needs for the copy it keeps from tick to
// tick itself. Points outside the area are read one by one, when asked.
#pragma once

#include <vector>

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

 private:
  ScreenArea area_;
  bool captured_ = false;
  std::vector<ColorValue> pixels_;
};
