// Finds the colour to identify: walks a strip of screen below the window's
// left edge, row by row, until a pixel differs from the strip's first pixel,
// then samples a few pixels inside from there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/screen.h"
#include "platform/types.h"

struct ProbeResult {
  bool Found = false;
  ColorValue Color = 0;  // as read, the failure value included
};

inline constexpr int kScanRows = 251;
inline constexpr int kSampleDx = 4;
inline constexpr int kSampleDy = 5;

// The strip's length and the sample point's offset from the first differing
// pixel, in screen pixels: the numbers above at 100 % display scale, scaled
// with the window at any other.
struct StripShape {
  int Rows = kScanRows;
  int SampleDx = kSampleDx;
  int SampleDy = kSampleDy;
};

// Everything a scan may read, strip and sample offsets together.
inline ScreenArea ScanArea(int left, int top, int height, int compactWidth,
                           const StripShape& shape = {}) {
  return {left, top + height + 1, compactWidth + 1 + shape.SampleDx, shape.Rows + shape.SampleDy};
}

// `screen` is anything with `ColorValue GetPixel(int x, int y) const`, and
// may offer `const ColorValue* Row(int x, int y, int count) const` (null
// where it cannot).
template <class Screen>
ProbeResult ScanBelowWindow(const Screen& screen, int left, int top, int height, int compactWidth,
                            const StripShape& shape = {}) {
  const int x0 = left;
  // The row right under the window's bottom edge is skipped: one row at any
  // scale.
  const int y0 = top + height + 1;
  // A reference that could not be read (the window partly off every display)
  // is no background: any pixel the walk can read would differ from it, so
  // nothing is found, as with a sample that could not be read.
  const ColorValue first = screen.GetPixel(x0, y0);
  if (first == kPixelReadFailure) return {false, 0};
  const std::int64_t reference = first;
  const int columns = compactWidth + 1;
  // The last row walked whole, all of it the reference.
  [[maybe_unused]] const ColorValue* uniform = nullptr;
  for (int y = y0; y <= y0 + shape.Rows - 1; ++y) {
    int x = x0;
    // A screen copied beforehand hands out whole rows, searched without a
    // call per pixel; it answers for them as GetPixel would. A row equal to
    // a uniform one is uniform too, and memcmp compares many pixels at once.
    if constexpr (requires { screen.Row(x0, y, columns); }) {
      const ColorValue* row = screen.Row(x0, y, columns);
      if (row && uniform && std::memcmp(row, uniform, sizeof *row * columns) == 0) continue;
      uniform = nullptr;
      if (row) {
        x += static_cast<int>(
            std::find_if(row, row + columns, [first](ColorValue c) { return c != first; }) - row);
        if (x == x0 + columns) {
          uniform = row;
          continue;
        }
      }
    }
    for (; x <= x0 + compactWidth; ++x) {
      const std::int64_t c = screen.GetPixel(x, y);
      if (c != reference) return {true, screen.GetPixel(x + shape.SampleDx, y + shape.SampleDy)};
    }
  }
  return {false, 0};
}
