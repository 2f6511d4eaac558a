// Root coordinates to outputs and to the pixels of a capture: the
// arithmetic behind reading the screen through a Wayland compositor.
#include "platform/gtk/screen/output_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "device_pixel_sweep.h"

namespace {

using plat::gtk::BufferPixel;
using plat::gtk::BufferPoint;
using plat::gtk::CopiedOutput;
using plat::gtk::CopiedPixel;
using plat::gtk::CopiedRegion;
using plat::gtk::LogicalBox;
using plat::gtk::OutputBoxes;
using plat::gtk::OutputPiece;
using plat::gtk::OutputScale;
using plat::gtk::PairOutputs;
using plat::gtk::PixelBufferBytes;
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

// A region of 4 x 2 logical pixels, all of an output; its corners as shown
// are A (0, 0), B (3, 0), C (0, 1). The buffer is in the panel's own
// orientation, 2 x 4 after a quarter turn, twice that at scale 2. Each case
// is read with the output's scale known (device pixels followed) and not
// (the buffer spread over the region): both find the same pixels.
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
  const LogicalBox region{0, 0, 4, 2};
  for (const Case& c : cases) {
    const bool quarterTurn = (c.transform & 1) != 0;
    const int shownWidth = quarterTurn ? c.bufferHeight : c.bufferWidth;
    const int shownHeight = quarterTurn ? c.bufferWidth : c.bufferHeight;
    for (const bool scaleKnown : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (scaleKnown ? ", scale known" : ", scale not known"));
      const CopiedOutput output = scaleKnown ? CopiedOutput{{region, region},
                                                            shownWidth,
                                                            shownHeight,
                                                            c.transform,
                                                            shownWidth / 4.0}
                                             : CopiedOutput{{region, region}, 0, 0, c.transform, 0};
      const CopiedRegion copy{region, c.bufferWidth, c.bufferHeight, c.yInvert};
      const auto at = [&](int column, int row) { return CopiedPixel(output, copy, column, row); };
      EXPECT_EQ(at(0, 0), c.a);
      EXPECT_EQ(at(3, 0), c.b);
      EXPECT_EQ(at(0, 1), c.c);
    }
  }
}

// wlroots copies a region at a fractional scale from its origin and length
// times the scale, each truncated: at 1.5 a region that starts on an odd
// logical pixel starts half-way into that pixel's device pixels, and the
// buffer's first column still belongs to the logical pixel before it. The
// root is the layout; the output 1000 x 1000 logical.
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
      {"1.5, odd start, the last pixel lies past a buffer this short", 151, 40, 41, 61, 1.5, 60},
      {"1.25: 1.25 * 3 = 3.75 truncated to 3", 3, 0, 41, 51, 1.25, 1},
      {"2: the second of each pair", 7, 0, 41, 82, 2, 1},
      {"scale not known: proportional", 151, 0, 41, 61, 0, 0},
  };
  const LogicalBox layout{0, 0, 1000, 1000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int device = static_cast<int>(1000 * c.scale);
    const CopiedOutput output{{layout, layout}, device, device, 0, c.scale};
    const CopiedRegion copy{{c.start, c.start, c.region, c.region}, c.buffer, c.buffer, false};
    const int point = c.start + c.offset;
    EXPECT_EQ(CopiedPixel(output, copy, point, point), (BufferPoint{c.pixel, c.pixel}));
  }
}

// The region asked of the compositor holds every device pixel under the
// area's root pixels, though its copy's origin and length are truncated: at
// 1.5 the area 151-191 lies on device pixels 227-287, which 41 logical
// pixels from 151 (226-286) miss by one; one more holds them.
TEST(OutputMap, AsksForARegionWhoseCopyHoldsTheWholeArea) {
  const LogicalBox layout{0, 0, 1000, 800};
  struct Case {
    const char* what;
    CopiedOutput output;
    LogicalBox area;
    LogicalBox region;
  };
  const Case cases[] = {
      {"the root is the layout, 1.5",
       {{layout, layout}, 1500, 1200, 0, 1.5},
       {151, 10, 41, 1},
       {151, 10, 42, 1}},
      {"the root is the layout, 2: the area itself",
       {{layout, layout}, 2000, 1600, 0, 2},
       {151, 10, 41, 3},
       {151, 10, 41, 3}},
      {"device pixels, 1.5: root 227-287 is device 227-287",
       {{{0, 0, 1500, 1200}, layout}, 1500, 1200, 0, 1.5},
       {227, 0, 61, 1},
       {151, 0, 42, 1}},
      {"device pixels, 1.5, at the output's right end: begun a pixel earlier to fit",
       {{{0, 0, 1500, 1200}, layout}, 1500, 1200, 0, 1.5},
       {1490, 0, 10, 1},
       {992, 0, 8, 1}},
      // Shown column 0 is the panel's last device row, 1499; a copy from
      // logical row 999 begins at 1498 (1498.5 truncated) and must take 2
      // rows, past the panel's end: it begins a row earlier instead.
      {"a quarter turn at 1.5: truncated in the panel's orientation",
       {{layout, layout}, 1500, 1200, 1, 1.5},
       {0, 151, 1, 41},
       {0, 151, 2, 42}},
      {"scale not known: the logical pixels under the area",
       {{layout, layout}, 0, 0, 0, 0},
       {151, 10, 41, 1},
       {151, 10, 41, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<OutputPiece> pieces = SplitByOutputs(c.area, {c.output});
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].Root, c.area);
    EXPECT_EQ(pieces[0].Region, c.region);
  }
}

// Every root pixel of a 2560 x 1440 monitor at each fractional scale, where
// XWayland runs in device pixels, reads its own device pixel through both
// sources, and every device pixel is read: a root pixel mapped to a logical
// pixel and then to the buffer reads a neighbour (at 1.75, 1097 of the 2560
// columns) and leaves as many device columns unread.
TEST(OutputMap, ReadsEveryDevicePixelOfAMonitorAtEachScale) {
  for (const double scale : {1.25, 1.5, 1.75, 2.0}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    EXPECT_EQ(sweep::PortalMisreads(scale), sweep::Misreads{}) << "the portal's stream";
    EXPECT_EQ(sweep::ScreencopyMisreads(scale, 0), sweep::Misreads{}) << "screencopy";
    EXPECT_EQ(sweep::ScreencopyMisreads(scale, 1), sweep::Misreads{})
        << "screencopy, a quarter-turned panel";
  }
}

// The scale an output is drawn at, from its mode and logical size: exact
// where a round scale gives that size, which the ratio alone is not.
TEST(OutputMap, FindsTheScaleAnOutputIsDrawnAt) {
  struct Case {
    const char* what;
    int deviceWidth, deviceHeight, logicalWidth, logicalHeight;
    double scale;
  };
  const Case cases[] = {
      {"1", 1920, 1080, 1920, 1080, 1},
      {"2", 2560, 1440, 1280, 720, 2},
      {"1.25", 2560, 1440, 2048, 1152, 1.25},
      {"1.5, the logical size rounded", 2560, 1440, 1707, 960, 1.5},
      {"1.5, the logical size truncated", 2560, 1440, 1706, 960, 1.5},
      {"1.75, rounded", 2560, 1440, 1463, 823, 1.75},
      {"1.75, truncated", 2560, 1440, 1462, 822, 1.75},
      {"1.33, in hundredths", 2560, 1440, 1924, 1082, 1.33},
      {"no round scale gives it: the ratio", 1000, 1000, 777, 777, 1000.0 / 777},
      {"the mode not known", 0, 0, 1000, 1000, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(OutputScale(c.deviceWidth, c.deviceHeight, c.logicalWidth, c.logicalHeight),
                     c.scale)
        << c.what;
}

// A buffer the compositor offers is taken only where each row fits its
// stride, counted in 64 bits: 2^30 pixels of 4 bytes wrap to 0 in 32.
TEST(OutputMap, TakesOnlyABufferWhoseRowsFitTheirStride) {
  constexpr std::uint32_t kWraps = (1u << 30) + 1;  // times 4 is 4 in 32 bits
  struct Case {
    const char* what;
    std::uint32_t width, height, stride;
    std::optional<std::size_t> bytes;
  };
  const Case cases[] = {
      {"rows of 1024 pixels", 1024, 768, 4096, std::size_t{4096} * 768},
      {"a stride with padding", 1023, 2, 4096, std::size_t{8192}},
      {"a stride a byte short", 1024, 768, 4095, std::nullopt},
      {"a width that wraps in 32 bits", kWraps, 1, 4, std::nullopt},
      {"2^30 pixels and no stride", 1u << 30, 1, 0, std::nullopt},
      {"beyond 1 GiB", 16384, 16385, 65536, std::nullopt},
      {"no rows", 1024, 0, 4096, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PixelBufferBytes(c.width, c.height, c.stride), c.bytes) << c.what;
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
      {"device pixels, only the left shared: root (300, 300) is buffer (300, 300)",
       {leftAlone},
       devicePixels,
       300,
       300,
       0,
       {300, 300}},
      {"device pixels, only the left shared: its lower right",
       {leftAlone},
       devicePixels,
       1500,
       1000,
       0,
       {1500, 1000}},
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
       {300, 300}},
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
      {"device pixels: the root pixel 160 px in is the buffer's 160", inDevicePixels, 800, 200,
       BufferPoint{160, 200}},
      {"device pixels: the last root pixel", inDevicePixels, 1279, 479, BufferPoint{639, 479}},
      {"device pixels: where the layout's box would be, but the root's is not", inDevicePixels, 400,
       100, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StreamPixel(c.x, c.y, c.boxes, 640, 480), c.pixel) << c.what;
}

}  // namespace
