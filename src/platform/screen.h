// Read access to screen pixels for one timer tick.
//
// A ScreenSource borrows the screen when it is made and gives it back when it
// goes away. The backend copies the whole area the tick may touch in one
// request: reading a desktop one pixel at a time costs a round trip (or a
// composition flush) per pixel. Points outside the area are read one by one.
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
