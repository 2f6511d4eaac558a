#include "probe/screen_scan.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "fake/fake_backend.h"
#include "platform/backend.h"
#include "platform/screen.h"

namespace {

// A screen that records every read, in order.
struct RecordingScreen {
  std::function<ColorValue(int, int)> pixel;
  mutable std::vector<std::pair<int, int>> reads;
  ColorValue GetPixel(int x, int y) const {
    reads.emplace_back(x, y);
    return pixel(x, y);
  }
};

constexpr int kLeft = 100, kTop = 50, kHeight = 46, kWidth = 40;
constexpr int kX0 = kLeft, kY0 = kTop + kHeight + 1;

TEST(ScreenScan, UniformStripIsNotFoundAfterReadingEveryPixel) {
  RecordingScreen screen{[](int, int) { return 0x123456u; }, {}};
  const ProbeResult result = ScanBelowWindow(screen, kLeft, kTop, kHeight, kWidth);
  EXPECT_FALSE(result.Found);
  // The reference, then 41 columns by 251 rows.
  EXPECT_EQ(screen.reads.size(), 1u + 41u * 251u);
  EXPECT_EQ(screen.reads.back(), std::make_pair(kX0 + 40, kY0 + 250));
}

TEST(ScreenScan, SamplesFourRightAndFiveBelowTheFirstDifferenceThenStops) {
  struct Case {
    const char* name;
    int diffX, diffY;  // first differing pixel, relative to the strip origin
  } cases[] = {
      {"second pixel of the first row", 1, 0},
      {"last column of a row, before the next row", 40, 7},
      {"last pixel of the strip", 40, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int dx = c.diffX, dy = c.diffY;
    RecordingScreen screen{[=](int x, int y) -> ColorValue {
                             if (x == kX0 + dx + 4 && y == kY0 + dy + 5) return 0xABCDEF;
                             // Everything at or after the difference in walk order differs.
                             const bool after =
                                 (y - kY0) > dy || ((y - kY0) == dy && x - kX0 >= dx);
                             return after ? 0x00FF00u : 0x0000FFu;
                           },
                           {}};
    const ProbeResult result = ScanBelowWindow(screen, kLeft, kTop, kHeight, kWidth);
    ASSERT_TRUE(result.Found);
    EXPECT_EQ(result.Color, 0xABCDEFu);
    EXPECT_EQ(screen.reads.back(), std::make_pair(kX0 + dx + 4, kY0 + dy + 5));
    // Reference + the walk up to and including the difference + the sample.
    EXPECT_EQ(screen.reads.size(), 1u + static_cast<std::size_t>(dy * 41 + dx + 1) + 1u);
  }
}

TEST(ScreenScan, TheRowRightUnderTheWindowIsNotLookedAt) {
  RecordingScreen screen{[](int, int y) { return y == kTop + kHeight ? 0x00FF00u : 0x0000FFu; },
                         {}};
  EXPECT_FALSE(ScanBelowWindow(screen, kLeft, kTop, kHeight, kWidth).Found);
  EXPECT_EQ(screen.reads.front(), std::make_pair(kX0, kY0));
}

// With the window partly off every display the strip's first pixel may not be
// readable; the strip's other pixels then are no difference from anything.
TEST(ScreenScan, AFailedReferenceReadFindsNothing) {
  const auto white = [](int, int) { return 0xFFFFFFu; };
  struct Case {
    const char* name;
    int left, top;
    std::function<bool(int x, int y)> onScreen;
  } cases[] = {
      {"strip below the bottom of the screen", kLeft, kTop, [](int, int) { return false; }},
      {"two columns left of the screen, over white", -2, kTop, [](int x, int) { return x >= 0; }},
      {"above the top, over white", kLeft, -kHeight - 3, [](int, int y) { return y >= 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingScreen screen{
        [&](int x, int y) { return c.onScreen(x, y) ? white(x, y) : kPixelReadFailure; }, {}};
    const ProbeResult result = ScanBelowWindow(screen, c.left, c.top, kHeight, kWidth);
    EXPECT_FALSE(result.Found);
    EXPECT_EQ(screen.reads.size(), 1u) << "only the reference is read";
  }
}

TEST(ScreenScan, CapturedScreenAnswersAsDirectReadsWithOneCapture) {
  fake::Reset();
  fake::Get().screenHeight = 300;  // part of the area hangs off the bottom
  fake::Get().screen = [](int x, int y) { return static_cast<ColorValue>(x * 1000 + y); };
  const ScreenArea area = ScanArea(kLeft, kTop, kHeight, kWidth);
  EXPECT_EQ(area.Width, 45);
  EXPECT_EQ(area.Height, 256);
  {
    const ScreenSource captured(area);
    EXPECT_EQ(fake::Get().captures, 1);
    const int reads[][2] = {
        {kX0, kY0},      {kX0 + 44, kY0}, {kX0, kY0 + 255}, {kX0 + 44, kY0 + 255},
        {kX0 + 20, 299}, {kX0 + 20, 300}, {kX0 - 1, kY0},   {kX0 + 45, kY0 + 10},
        {-5, -5}};
    for (const auto& p : reads) {
      SCOPED_TRACE(::testing::Message() << p[0] << "," << p[1]);
      EXPECT_EQ(captured.GetPixel(p[0], p[1]), plat::ReadScreenPixel(p[0], p[1]));
    }
    EXPECT_EQ(captured.GetPixel(kX0 + 20, 300), kPixelReadFailure);
  }
}

// The copy is searched a row at a time; what it finds must be what reading
// the same screen pixel by pixel finds, with one capture and no direct read
// but the sample's where it falls outside the copy.
TEST(ScreenScan, ACapturedStripFindsWhatPixelByPixelReadsFind) {
  struct Case {
    const char* name;
    int left, top;
    int diffX, diffY;  // first differing pixel from the strip's origin; -1: none
    int screenHeight;
  } cases[] = {
      {"uniform strip", kLeft, kTop, -1, 0, 1000},
      {"second pixel of the first row", kLeft, kTop, 1, 0, 1000},
      {"first pixel of a later row", kLeft, kTop, 0, 9, 1000},
      {"last column of a row", kLeft, kTop, 40, 7, 1000},
      {"last pixel of the strip", kLeft, kTop, 40, 250, 1000},
      {"uniform strip hanging off the bottom", kLeft, kTop, -1, 0, 200},
      {"uniform strip two columns left of the screen", -2, kTop, -1, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int x0 = c.left, y0 = c.top + kHeight + 1;
    const auto pixel = [&](int x, int y) -> ColorValue {
      if (c.diffX < 0) return 0x0000FFu;
      // Each pixel its own colour from the difference on in walk order, so
      // a search that stops one pixel off samples another colour.
      const int at = (y - y0) * 41 + (x - x0), diff = c.diffY * 41 + c.diffX;
      return at >= diff ? static_cast<ColorValue>(0x010000 + at) : 0x0000FFu;
    };
    fake::Reset();
    fake::Get().screenHeight = c.screenHeight;
    fake::Get().screen = pixel;
    RecordingScreen direct{[](int x, int y) { return plat::ReadScreenPixel(x, y); }, {}};
    const ProbeResult expected = ScanBelowWindow(direct, c.left, c.top, kHeight, kWidth);
    fake::Reset();
    fake::Get().screenHeight = c.screenHeight;
    fake::Get().screen = pixel;
    const ScreenSource captured(ScanArea(c.left, c.top, kHeight, kWidth));
    const ProbeResult found = ScanBelowWindow(captured, c.left, c.top, kHeight, kWidth);
    EXPECT_EQ(found.Found, expected.Found);
    EXPECT_EQ(found.Color, expected.Color);
    EXPECT_EQ(fake::Get().captures, 1);
    EXPECT_EQ(fake::Get().directReads, 0);
  }
}

TEST(ScreenScan, AFailedCaptureFallsBackToDirectReads) {
  fake::Reset();
  fake::Get().captureFails = true;
  fake::Get().screen = [](int x, int) { return static_cast<ColorValue>(x); };
  const ScreenSource screen(ScanArea(kLeft, kTop, kHeight, kWidth));
  EXPECT_EQ(screen.GetPixel(kX0 + 3, kY0), static_cast<ColorValue>(kX0 + 3));
  EXPECT_EQ(fake::Get().directReads, 1);
}

}  // namespace
