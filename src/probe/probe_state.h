// State shared across the program's parts; lives for the whole process. All
// of it is touched only on the GUI thread.
#pragma once

#include <cstdint>

struct RGBColor {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const RGBColor&, const RGBColor&) = default;
};

// The last colour sampled; what Esc teaches.
extern RGBColor CurrentColor;
// True while the mask prompt is open; the probe cycle then does nothing.
extern bool InputActive;
// Outer width of the compact view, and the scan width less one.
extern int CompactWidth;
// True while the expanded view shows; false in the compact view.
extern bool ExpandedView;
// Ticks that ran, 0..999, wrapping to 0.
extern int TickCount;
