// Which points of a screen area lie on a display, and where a capture copies
// them from. Screen coordinates have their origin at the top-left of the
// primary display, so displays left of or above it have negative ones, and
// the space between displays of different sizes belongs to none of them.
//
// A backend copies the smallest rectangle that holds every displayed part of
// the area in one go, then takes from that copy only the points that lie on
// a display; every other point stays a failed read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/screen.h"
#include "platform/types.h"

// Right and Bottom are one past the last column and row.
struct ScreenRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

inline ScreenRect Intersect(const ScreenRect& a, const ScreenRect& b) {
  return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
}

inline ScreenRect RectOf(const ScreenArea& area) {
  return {area.Left, area.Top, area.Left + area.Width, area.Top + area.Height};
}

// The smallest rectangle holding every part of `area` that lies on a
// display; empty when none does.
inline ScreenRect CaptureBounds(const ScreenArea& area, const std::vector<ScreenRect>& displays) {
  ScreenRect bounds;
  for (const ScreenRect& display : displays) {
    const ScreenRect part = Intersect(RectOf(area), display);
    if (part.Empty()) continue;
    if (bounds.Empty()) {
      bounds = part;
    } else {
      bounds = {std::min(bounds.Left, part.Left), std::min(bounds.Top, part.Top),
                std::max(bounds.Right, part.Right), std::max(bounds.Bottom, part.Bottom)};
    }
  }
  return bounds;
}

inline bool OnADisplay(int x, int y, const std::vector<ScreenRect>& displays) {
  for (const ScreenRect& d : displays)
    if (x >= d.Left && x < d.Right && y >= d.Top && y < d.Bottom) return true;
  return false;
}

// 32-bit BGRA as a device-independent bitmap holds it (0xAARRGGBB as a
// number) to 0x00BBGGRR.
inline ColorValue FromBgra(std::uint32_t p) {
  return ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
}

// Fills the points of `area` that lie on a display into `pixels` (row-major,
// area.Width per row) from `copy`, a top-down BGRA image of `bounds` whose
// rows are `copyStride` values apart. Other points are left as they are.
inline void CopyDisplayedPixels(const ScreenArea& area, const std::vector<ScreenRect>& displays,
                                const ScreenRect& bounds, const std::uint32_t* copy, int copyStride,
                                ColorValue* pixels) {
  for (const ScreenRect& display : displays) {
    // Within `bounds` by its making; overlapping displays copy twice, alike.
    const ScreenRect part = Intersect(Intersect(RectOf(area), display), bounds);
    if (part.Empty()) continue;
    for (int y = part.Top; y < part.Bottom; ++y) {
      const std::uint32_t* from = copy + static_cast<std::ptrdiff_t>(y - bounds.Top) * copyStride;
      ColorValue* to = pixels + static_cast<std::ptrdiff_t>(y - area.Top) * area.Width;
      for (int x = part.Left; x < part.Right; ++x)
        to[x - area.Left] = FromBgra(from[x - bounds.Left]);
    }
  }
}
