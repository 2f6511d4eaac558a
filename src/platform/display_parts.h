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

// A display as a dialog sees it: all of it, the part left free by task bars,
// and its density.
struct DisplayPlace {
  ScreenRect Bounds, Work;
  int PPI = 96;
};

// The square of the distance between two rectangles; 0 when they touch or
// overlap.
inline long long Distance(const ScreenRect& a, const ScreenRect& b) {
  const long long dx = std::max({0, b.Left - a.Right, a.Left - b.Right});
  const long long dy = std::max({0, b.Top - a.Bottom, a.Top - b.Bottom});
  return dx * dx + dy * dy;
}

// The display a window is on: the one that holds most of it; when none holds
// any, the nearest; with no window, or no displays known, the first (the
// primary).
inline std::size_t DisplayOf(const std::vector<DisplayPlace>& displays, const ScreenRect& window) {
  std::size_t best = 0;
  long long bestArea = 0, bestDistance = -1;
  if (window.Empty()) return 0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const ScreenRect part = Intersect(window, displays[i].Bounds);
    const long long area = part.Empty() ? 0 : static_cast<long long>(part.Width()) * part.Height();
    const long long distance = Distance(window, displays[i].Bounds);
    if (area > bestArea ||
        (bestArea == 0 && area == 0 && (bestDistance < 0 || distance < bestDistance))) {
      best = i;
      bestArea = area;
      bestDistance = distance;
    }
  }
  return best;
}

// A box of `width` by `height` centred on `work`; where it is larger, its
// top-left corner stays on `work`, so its caption can be reached.
inline ScreenRect CentredIn(const ScreenRect& work, int width, int height) {
  const int left = std::max(work.Left, work.Left + (work.Width() - width) / 2);
  const int top = std::max(work.Top, work.Top + (work.Height() - height) / 2);
  return {left, top, left + width, top + height};
}
