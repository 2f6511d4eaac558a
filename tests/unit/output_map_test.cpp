// Root coordinates to outputs and to the pixels of a capture: the
// arithmetic behind reading the screen through a Wayland compositor.
#include "platform/gtk/screen/output_map.h"

#include <gtest/gtest.h>

namespace {

using plat::gtk::BufferPixel;
using plat::gtk::BufferPoint;
using plat::gtk::CapturePixel;
using plat::gtk::CopiedPixel;
using plat::gtk::CopiedRegion;
using plat::gtk::LogicalBox;
using plat::gtk::OutputBoxes;
using plat::gtk::OutputPiece;
using plat::gtk::PairOutputs;
using plat::gtk::SplitByOutputs;
using plat::gtk::StreamPixel;

TEST(OutputMap, SplitsAnAreaByTheOutputsItLiesOn) {
  // Two outputs side by side, the right one lower and smaller.
  const std::vector<LogicalBox> outputs{{0, 0, 1024, 768}, {1024, 100, 800, 600}};
  struct Case {
    const char* what;
    LogicalBox area;
    std::vector<OutputPiece> pieces;
  };
  const Case cases[] = {
      {"inside the first", {10, 20, 41, 251}, {{0, {10, 20, 41, 251}, {10, 20, 41, 251}}}},
      {"inside the second, in its own coordinates",
       {1100, 200, 41, 251},
       {{1, {1100, 200, 41, 251}, {76, 100, 41, 251}}}},
      {"across the edge: each part from its own output",
       {1000, 300, 41, 10},
       {{0, {1000, 300, 24, 10}, {1000, 300, 24, 10}}, {1, {1024, 300, 17, 10}, {0, 200, 17, 10}}}},
      {"below the first and beside the second: a part on neither",
       {1000, 700, 41, 100},
       {{0, {1000, 700, 24, 68}, {1000, 700, 24, 68}}}},
      {"off every output", {-50, -50, 41, 10}, {}},
      {"partly above the first", {5, -5, 2, 10}, {{0, {5, 0, 2, 5}, {5, 0, 2, 5}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitByOutputs(c.area, outputs), c.pieces) << c.what;
}

TEST(OutputMap, PicksTheBufferPixelUnderEachLogicalPixelsCentre) {
  struct Case {
    const char* what;
    int offset, region, buffer, pixel;
  };
  const Case cases[] = {
      {"scale 1: the same pixel", 0, 41, 41, 0},
      {"scale 1, last", 40, 41, 41, 40},
      {"scale 2: the second of each pair", 0, 41, 82, 1},
      {"scale 2, last", 40, 41, 82, 81},
      {"scale 1.5, first", 0, 10, 15, 0},
      {"scale 1.5, second", 1, 10, 15, 2},
      {"scale 1.5, last", 9, 10, 15, 14},
      {"scale 1.25: 41 px copied as 51", 3, 41, 51, 4},
      {"an empty buffer", 3, 41, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BufferPixel(c.offset, c.region, c.buffer), c.pixel) << c.what;
}

// A region of 4 x 2 logical pixels; its corners as shown are A (0, 0),
// B (3, 0), C (0, 1). The buffer is in the panel's own orientation, 2 x 4
// after a quarter turn, twice that at scale 2.
TEST(OutputMap, FindsEachShownPixelInABufferOfATurnedOrFlippedOutput) {
  struct Case {
    const char* what;
    int transform, bufferWidth, bufferHeight;
    bool yInvert;
    BufferPoint a, b, c;
  };
  const Case cases[] = {
      {"normal", 0, 4, 2, false, {0, 0}, {3, 0}, {0, 1}},
      {"normal, rows bottom first", 0, 4, 2, true, {0, 1}, {3, 1}, {0, 0}},
      {"90", 1, 2, 4, false, {0, 3}, {0, 0}, {1, 3}},
      {"180", 2, 4, 2, false, {3, 1}, {0, 1}, {3, 0}},
      {"270", 3, 2, 4, false, {1, 0}, {1, 3}, {0, 0}},
      {"flipped", 4, 4, 2, false, {3, 0}, {0, 0}, {3, 1}},
      {"flipped 90", 5, 2, 4, false, {0, 0}, {0, 3}, {1, 0}},
      {"flipped 180", 6, 4, 2, false, {0, 1}, {3, 1}, {0, 0}},
      {"flipped 270", 7, 2, 4, false, {1, 3}, {1, 0}, {0, 3}},
      {"90 at scale 2: the second of each pair", 1, 4, 8, false, {1, 6}, {1, 0}, {3, 6}},
      {"90, rows bottom first", 1, 2, 4, true, {0, 0}, {0, 3}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CopiedRegion copy{{0, 0, 4, 2}, c.bufferWidth, c.bufferHeight, c.transform, c.yInvert};
    const auto at = [&](int column, int row) { return CapturePixel(copy, column, row); };
    EXPECT_EQ(at(0, 0), c.a);
    EXPECT_EQ(at(3, 0), c.b);
    EXPECT_EQ(at(0, 1), c.c);
  }
}

// wlroots copies a region at a fractional scale from its origin and length
// times the scale, each truncated: at 1.5 a region that starts on an odd
// logical pixel starts half-way into that pixel's device pixels, and the
// buffer's first column still belongs to the logical pixel before it.
TEST(OutputMap, FollowsTheTruncatedOriginOfACopyAtAFractionalScale) {
  struct Case {
    const char* what;
    int start, offset, region, buffer;
    double scale;
    int pixel;
  };
  const Case cases[] = {
      {"1.5, even start: as if proportional", 150, 0, 41, 61, 1.5, 0},
      {"1.5, odd start: the first column is the pixel before's", 151, 0, 41, 61, 1.5, 1},
      {"1.5, odd start, second pixel", 151, 1, 41, 61, 1.5, 2},
      {"1.5, odd start, last pixel", 151, 40, 41, 61, 1.5, 60},
      {"1.25: 1.25 * 3 = 3.75 truncated to 3", 3, 0, 41, 51, 1.25, 1},
      {"2: the second of each pair", 7, 0, 41, 82, 2, 1},
      {"scale not known: proportional", 151, 0, 41, 61, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CopiedPixel(c.start, c.offset, c.region, c.buffer, c.scale), c.pixel) << c.what;
  // The same through a copied region: the column and the row alike.
  const CopiedRegion copy{{151, 151, 41, 41}, 61, 61, 0, false, 1.5};
  EXPECT_EQ(CapturePixel(copy, 0, 1), (plat::gtk::BufferPoint{1, 2}));
}

// XWayland in device pixels (KDE's "applications scale themselves",
// Hyprland's force_zero_scaling): the root holds each output at its device
// size, so a root area maps to the output's logical pixels through its own
// box. Two outputs: the left at scale 2 (1024 x 768 logical, 2048 x 1536 on
// the root), the right at scale 1 (800 x 600) beside it on both.
TEST(OutputMap, MapsARootInDevicePixelsThroughEachOutputsOwnBox) {
  const std::vector<OutputBoxes> outputs{{{0, 0, 2048, 1536}, {0, 0, 1024, 768}},
                                         {{2048, 0, 800, 600}, {1024, 0, 800, 600}}};
  struct Case {
    const char* what;
    LogicalBox area;
    std::vector<OutputPiece> pieces;
  };
  const Case cases[] = {
      {"scale 2: half the root's pixels",
       {300, 600, 90, 40},
       {{0, {300, 600, 90, 40}, {150, 300, 45, 20}}}},
      {"scale 2, odd start: the logical pixel under the first root pixel's centre",
       {301, 601, 4, 2},
       {{0, {301, 601, 4, 2}, {150, 300, 3, 2}}}},
      {"across into the scale-1 output, in its own logical coordinates",
       {2040, 10, 20, 4},
       {{0, {2040, 10, 8, 4}, {1020, 5, 4, 2}}, {1, {2048, 10, 12, 4}, {0, 10, 12, 4}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitByOutputs(c.area, outputs), c.pieces) << c.what;
}

TEST(OutputMap, PairsTheRootsMonitorsWithTheOutputsByPlace) {
  const std::vector<LogicalBox> logical{{1024, 0, 800, 600}, {0, 0, 1024, 768}};
  struct Case {
    const char* what;
    std::vector<LogicalBox> root;
    std::vector<OutputBoxes> pairs;
  };
  const Case cases[] = {
      {"the root is the layout",
       {{0, 0, 1024, 768}, {1024, 0, 800, 600}},
       {{{1024, 0, 800, 600}, {1024, 0, 800, 600}}, {{0, 0, 1024, 768}, {0, 0, 1024, 768}}}},
      {"device pixels: paired left to right",
       {{2048, 0, 800, 600}, {0, 0, 2048, 1536}},
       {{{2048, 0, 800, 600}, {1024, 0, 800, 600}}, {{0, 0, 2048, 1536}, {0, 0, 1024, 768}}}},
      {"a monitor more than outputs: each output still finds its own",
       {{0, 0, 2048, 1536}, {2048, 0, 800, 600}, {0, 1536, 10, 10}},
       {{{2048, 0, 800, 600}, {1024, 0, 800, 600}}, {{0, 0, 2048, 1536}, {0, 0, 1024, 768}}}},
      {"no box of a size that holds either: the layout",
       {{0, 0, 640, 480}, {640, 0, 500, 500}},
       {{{1024, 0, 800, 600}, {1024, 0, 800, 600}}, {{0, 0, 1024, 768}, {0, 0, 1024, 768}}}},
      {"the X server cannot say",
       {},
       {{{1024, 0, 800, 600}, {1024, 0, 800, 600}}, {{0, 0, 1024, 768}, {0, 0, 1024, 768}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(PairOutputs(logical, c.root), c.pairs) << c.what;
}

// A stream, or a compositor's output, read through the root box it is paired
// with, whatever the numbers of streams and X monitors. The left monitor is
// at scale 2: 1024 x 768 logical, its buffer 2048 x 1536; the right one is
// 800 x 600 at scale 1. Under logical XWayland the root is the layout; in
// device pixels the root holds each monitor at its device size, or (one
// scale for all, as KWin applies it) the whole layout times 2.
TEST(OutputMap, ReadsEachStreamThroughTheRootBoxThatHoldsIt) {
  const LogicalBox left{0, 0, 1024, 768}, right{1024, 0, 800, 600};
  const std::vector<LogicalBox> asLaidOut{left, right},
      devicePixels{{0, 0, 2048, 1536}, {2048, 0, 800, 600}},
      allTimesTwo{{0, 0, 2048, 1536}, {2048, 0, 1600, 1200}};
  struct Stream {
    LogicalBox logical;
    int bufferWidth, bufferHeight;
  };
  const Stream leftAlone{left, 2048, 1536}, rightAlone{right, 800, 600},
      workspace{{0, 0, 1824, 768}, 1824, 768};
  struct Case {
    const char* what;
    std::vector<Stream> streams;
    std::vector<LogicalBox> root;
    int x, y;
    int stream;  // which stream shows the point; -1 none
    BufferPoint pixel;
  };
  const Case cases[] = {
      {"device pixels, only the left shared: (300, 300) is logical (150, 150)",
       {leftAlone},
       devicePixels,
       300,
       300,
       0,
       {301, 301}},
      {"device pixels, only the left shared: its lower right",
       {leftAlone},
       devicePixels,
       1500,
       1000,
       0,
       {1501, 1001}},
      {"device pixels, only the left shared: the right is read by none",
       {leftAlone},
       devicePixels,
       2100,
       10,
       -1,
       {}},
      {"logical, only the left shared", {leftAlone}, asLaidOut, 300, 300, 0, {601, 601}},
      {"logical, only the left shared: (1500, 1000) is on no stream",
       {leftAlone},
       asLaidOut,
       1500,
       1000,
       -1,
       {}},
      {"device pixels, only the right shared",
       {rightAlone},
       devicePixels,
       2048 + 10,
       20,
       0,
       {10, 20}},
      {"one scale for all, only the right shared",
       {rightAlone},
       allTimesTwo,
       2048 + 20,
       40,
       0,
       {10, 20}},
      {"one scale for all, both shared, the right's point",
       {leftAlone, rightAlone},
       allTimesTwo,
       2048 + 20,
       40,
       1,
       {10, 20}},
      {"logical, the whole workspace as one stream",
       {workspace},
       asLaidOut,
       1500,
       100,
       0,
       {1500, 100}},
      {"one scale for all, the whole workspace as one stream",
       {workspace},
       allTimesTwo,
       3000,
       200,
       0,
       {1500, 100}},
      {"logical, mixed scales both shared: the left's second of each pair",
       {leftAlone, rightAlone},
       asLaidOut,
       300,
       300,
       0,
       {601, 601}},
      {"logical, mixed scales both shared: the right's",
       {leftAlone, rightAlone},
       asLaidOut,
       1024 + 10,
       20,
       1,
       {10, 20}},
      // A monitor left of the primary: the primary's place in the layout is
      // (0, 0), but the root puts the left monitor first.
      {"device pixels, a monitor left of the primary, only the primary shared",
       {leftAlone},
       {{0, 0, 800, 600}, {800, 0, 2048, 1536}},
       800 + 300,
       300,
       0,
       {301, 301}},
      {"logical, a monitor left of the primary, only the primary shared",
       {leftAlone},
       {{0, 0, 800, 600}, {800, 0, 1024, 768}},
       800 + 300,
       300,
       0,
       {601, 601}},
      {"logical, a monitor left of the primary, both shared",
       {{{-800, 0, 800, 600}, 800, 600}, leftAlone},
       {{0, 0, 800, 600}, {800, 0, 1024, 768}},
       10,
       20,
       0,
       {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<LogicalBox> logical;
    for (const Stream& s : c.streams) logical.push_back(s.logical);
    const std::vector<OutputBoxes> pairs = PairOutputs(logical, c.root);
    ASSERT_EQ(pairs.size(), c.streams.size());
    int found = -1;
    std::optional<BufferPoint> pixel;
    for (std::size_t i = 0; i < pairs.size() && found < 0; ++i) {
      pixel = StreamPixel(c.x, c.y, pairs[i], c.streams[i].bufferWidth, c.streams[i].bufferHeight);
      if (pixel) found = static_cast<int>(i);
    }
    EXPECT_EQ(found, c.stream);
    if (c.stream >= 0 && pixel) {
      EXPECT_EQ(*pixel, c.pixel);
    }
  }
}

// A portal's stream of a whole monitor: 320 x 240 logical at (320, 0),
// 640 x 480 pixels. Where XWayland runs in device pixels the root holds the
// monitor at (640, 0), 640 x 480.
TEST(OutputMap, FindsARootPointInAStreamOfItsMonitor) {
  const LogicalBox logical{320, 0, 320, 240};
  const OutputBoxes asLaidOut{logical, logical}, inDevicePixels{{640, 0, 640, 480}, logical};
  struct Case {
    const char* what;
    OutputBoxes boxes;
    int x, y;
    std::optional<BufferPoint> pixel;
  };
  const Case cases[] = {
      {"the root is the layout", asLaidOut, 400, 100, BufferPoint{161, 201}},
      {"the root is the layout, left of the monitor", asLaidOut, 319, 100, std::nullopt},
      {"device pixels: the root point 160 px in is logical 80", inDevicePixels, 800, 200,
       BufferPoint{161, 201}},
      {"device pixels: the last root pixel", inDevicePixels, 1279, 479, BufferPoint{639, 479}},
      {"device pixels: where the layout's box would be, but the root's is not", inDevicePixels, 400,
       100, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StreamPixel(c.x, c.y, c.boxes, 640, 480), c.pixel) << c.what;
}

}  // namespace
