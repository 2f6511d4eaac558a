// Screen captures across several displays, against a scripted layout with
// displays left of and above the primary (negative coordinates) and gaps
// that belong to no display: one copy of the bounding rectangle, then only
// the points on a display taken from it.
#include "platform/display_parts.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "probe/screen_scan.h"

namespace {

// Primary 1920 x 1080; a taller one left of it, starting 100 rows lower; a
// narrower one above it, flush with its left edge.
const std::vector<ScreenRect> kDisplays = {
    {0, 0, 1920, 1080},
    {-1280, 100, 0, 1124},
    {0, -768, 1024, 0},
};

// What the screen shows at a point on a display: unique per point, never the
// failure value.
ColorValue Truth(int x, int y) {
  return static_cast<ColorValue>(((x + 2000) & 0xFFF) | (((y + 1000) & 0xFFF) << 12));
}

std::uint32_t ToBgra(ColorValue c) {
  return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu) | 0xFF000000u;
}

// What a capture of `area` answers: the copy of the bounds is the screen's
// truth where a display is and junk in the gaps, as a blit of the desktop
// may answer there. The copy is as wide as the area, as the backend keeps it.
std::vector<ColorValue> Capture(const ScreenArea& area, const std::vector<ScreenRect>& displays,
                                const std::function<ColorValue(int, int)>& screen) {
  std::vector<ColorValue> pixels(static_cast<std::size_t>(area.Width) * area.Height,
                                 kPixelReadFailure);
  const ScreenRect bounds = CaptureBounds(area, displays);
  if (bounds.Empty()) return pixels;
  std::vector<std::uint32_t> copy(static_cast<std::size_t>(area.Width) * area.Height, 0xFF00FF00u);
  for (int y = bounds.Top; y < bounds.Bottom; ++y)
    for (int x = bounds.Left; x < bounds.Right; ++x) {
      bool shown = false;
      for (const ScreenRect& d : displays)
        shown = shown || (x >= d.Left && x < d.Right && y >= d.Top && y < d.Bottom);
      copy[static_cast<std::size_t>(y - bounds.Top) * area.Width + (x - bounds.Left)] =
          shown ? ToBgra(screen(x, y)) : 0xFF123456u;
    }
  CopyDisplayedPixels(area, displays, bounds, copy.data(), area.Width, pixels.data());
  return pixels;
}

TEST(DisplayParts, OnlyPointsOnADisplayAreReadAndEachFromItsOwnPlace) {
  struct Case {
    const char* name;
    ScreenArea area;
    int readable;  // counted by hand from the layout
    std::vector<std::pair<int, int>> unreadable;
  };
  const Case cases[] = {
      {"a tick's area on the display left of the primary", {-300, 500, 45, 256}, 45 * 256, {}},
      {"across the left display's edge into the primary", {-20, 500, 45, 256}, 45 * 256, {}},
      // Left of 0 the left display reaches row 1123; right of it the
      // primary ends at row 1079.
      {"below the primary, beside the taller left display",
       {-20, 1070, 45, 40},
       20 * 40 + 25 * 10,
       {{0, 1080}, {24, 1109}}},
      // Above row 100 left of 0 is no display; above row 0 right of it is
      // the display above.
      {"the corner where three displays meet",
       {-20, -20, 45, 256},
       20 * 136 + 25 * 256,
       {{-20, -20}, {-1, 99}}},
      {"above the primary, past the right edge of the display above",
       {1000, -30, 45, 60},
       24 * 30 + 45 * 30,
       {{1024, -1}, {1044, -30}}},
      // The copy then starts right of or below the area's corner.
      {"partly left of the left display", {-1300, 500, 45, 256}, 25 * 256, {{-1281, 500}}},
      {"partly above the display above", {100, -790, 45, 256}, 45 * 234, {{100, -769}}},
      {"on no display at all", {-1500, -800, 45, 256}, 0, {{-1500, -800}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CaptureBounds(c.area, kDisplays).Empty(), c.readable == 0);
    const std::vector<ColorValue> pixels = Capture(c.area, kDisplays, Truth);
    int readable = 0;
    for (int dy = 0; dy < c.area.Height; ++dy)
      for (int dx = 0; dx < c.area.Width; ++dx) {
        const int x = c.area.Left + dx, y = c.area.Top + dy;
        const ColorValue got = pixels[static_cast<std::size_t>(dy) * c.area.Width + dx];
        if (got == kPixelReadFailure) continue;
        ++readable;
        ASSERT_EQ(got, Truth(x, y)) << x << "," << y;
      }
    EXPECT_EQ(readable, c.readable);
    for (auto [x, y] : c.unreadable) {
      EXPECT_EQ(pixels[static_cast<std::size_t>(y - c.area.Top) * c.area.Width + (x - c.area.Left)],
                kPixelReadFailure)
          << x << "," << y;
      EXPECT_FALSE(OnADisplay(x, y, kDisplays)) << x << "," << y;
    }
  }
  EXPECT_TRUE(OnADisplay(-1280, 100, kDisplays));
  EXPECT_TRUE(OnADisplay(1023, -768, kDisplays));
}

// The captured pixels of a tick's area, read as the scan reads a screen.
struct CapturedArea {
  ScreenArea area;
  std::vector<ColorValue> pixels;
  ColorValue GetPixel(int x, int y) const {
    const int dx = x - area.Left, dy = y - area.Top;
    if (dx < 0 || dy < 0 || dx >= area.Width || dy >= area.Height) return kPixelReadFailure;
    return pixels[static_cast<std::size_t>(dy) * area.Width + dx];
  }
};

TEST(DisplayParts, ScanBelowAWindowOnDisplaysLeftOfAndAboveThePrimary) {
  constexpr ColorValue kGrey = 0x00808080, kPatch = 0x004A4A94;
  // A patch on the left display and one on the display above.
  const auto screen = [](int x, int y) {
    const bool left = x >= -250 && x < -200 && y >= 700 && y < 760;
    const bool above = x >= 300 && x < 340 && y >= -400 && y < -380;
    return left || above ? kPatch : kGrey;
  };
  struct Case {
    const char* name;
    int left, top, height;
    ProbeResult want;
  };
  const Case cases[] = {
      // Strip from row 661: the patch's first pixel is at (-250, 700), so the
      // sample is at (-246, 705).
      {"window on the left display", -260, 600, 60, {true, kPatch}},
      // Strip from row -449: first patch pixel (300, -400).
      {"window on the display above", 290, -500, 50, {true, kPatch}},
      {"uniform strip on the left display", -900, 300, 60, {false, 0}},
      // The strip starts left of the left display: the reference read fails,
      // and nothing is found.
      {"strip starting off every display", -1290, 300, 60, {false, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenArea area = ScanArea(c.left, c.top, c.height, 40);
    const CapturedArea captured{area, Capture(area, kDisplays, screen)};
    const ProbeResult got = ScanBelowWindow(captured, c.left, c.top, c.height, 40);
    EXPECT_EQ(got.Found, c.want.Found);
    EXPECT_EQ(got.Color, c.want.Color);
  }
}

}  // namespace

// Two displays of different density: the primary at 100 %, one left of it at
// 150 % with its task bar at the bottom.
const std::vector<DisplayPlace> kTwoDensities = {
    {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96},
    {{-2560, -200, 0, 1240}, {-2560, -200, 0, 1180}, 144},
};

TEST(DisplayParts, ADialogOpensOnItsOwnersDisplayAtThatDisplaysDensity) {
  struct Case {
    const char* name;
    ScreenRect owner;
    std::size_t display;
  };
  const Case cases[] = {
      {"owner on the primary", {900, 500, 940, 521}, 0},
      {"owner on the left display", {-1500, 600, -1440, 632}, 1},
      {"owner across the edge, mostly on the left display", {-50, 10, 10, 42}, 1},
      {"owner across the edge, mostly on the primary", {-10, 10, 50, 42}, 0},
      {"owner off every display, nearest the left one", {-1000, 1300, -940, 1332}, 1},
      {"owner off every display, nearest the primary", {1000, 1200, 1040, 1221}, 0},
      {"no owner", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t i = DisplayOf(kTwoDensities, c.owner);
    EXPECT_EQ(i, c.display);
    // A dialog laid out at 96 as 300 x 120, scaled to its display.
    const DisplayPlace& d = kTwoDensities[i];
    const ScreenRect box = CentredIn(d.Work, ScaleForPPI(300, d.PPI), ScaleForPPI(120, d.PPI));
    EXPECT_EQ(box.Width(), c.display == 1 ? 450 : 300);
    EXPECT_EQ(box.Height(), c.display == 1 ? 180 : 120);
    // Centred on the work area, whose centre is not the display's.
    EXPECT_EQ(box.Left + box.Right, d.Work.Left + d.Work.Right);
    EXPECT_EQ(box.Top + box.Bottom, d.Work.Top + d.Work.Bottom);
  }
  EXPECT_EQ(DisplayOf({}, {0, 0, 10, 10}), 0u);
}

TEST(DisplayParts, ADialogLargerThanItsDisplayKeepsItsCornerOnIt) {
  const ScreenRect work = kTwoDensities[1].Work;
  const ScreenRect box = CentredIn(work, 3000, 2000);
  EXPECT_EQ(box.Left, work.Left);
  EXPECT_EQ(box.Top, work.Top);
  EXPECT_EQ(box.Width(), 3000);
}
