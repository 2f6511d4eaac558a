// Root coordinates to outputs and to the pixels of a capture: the
// arithmetic behind reading the screen through a Wayland compositor.
#include "platform/gtk/output_map.h"

#include <gtest/gtest.h>

namespace {

using plat::gtk::BufferPixel;
using plat::gtk::LogicalBox;
using plat::gtk::OutputPiece;
using plat::gtk::SplitByOutputs;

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
      {"scale 1.25 rounded up by the compositor", 3, 41, 52, 4},
      {"an empty buffer", 3, 41, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BufferPixel(c.offset, c.region, c.buffer), c.pixel) << c.what;
}

}  // namespace
