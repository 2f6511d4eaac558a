// Where a point of the X root window lies in the compositor's outputs and in
// the pixels of a capture, without any Wayland or X call, so the arithmetic
// can be tested on its own.
//
// Under XWayland the root window is usually the compositor's logical layout:
// each output is a box of it (its logical position and size). Where XWayland
// runs in device pixels (KDE's "applications scale themselves", Hyprland's
// force_zero_scaling), an output's box on the root is its logical box times
// its scale; the X server's own boxes (RandR) tell which holds. A capture of a box
// of an output comes back as a buffer of the output's device pixels, which
// at scale 2 has twice the box's width, at scale 1.5 one and a half times
// it, rounded by the compositor. On a turned or flipped output the buffer
// keeps the panel's own orientation, so its rows may be the area's columns.
#pragma once

#include <optional>
#include <vector>

namespace plat::gtk {

struct LogicalBox {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const LogicalBox&) const = default;
};

// One output's share of an area: the part of the area on it, in root
// coordinates, and the same part in the output's own logical coordinates,
// which is what a capture of that output asks for.
struct OutputPiece {
  int Output = 0;  // index into the outputs given
  LogicalBox Root;
  LogicalBox Region;
  bool operator==(const OutputPiece&) const = default;
};

// An output's box on the X root and in the compositor's logical layout.
struct OutputBoxes {
  LogicalBox Root;
  LogicalBox Logical;
  bool operator==(const OutputBoxes&) const = default;
};

// The area's parts on each output, in the outputs' order. Points on no
// output belong to no piece. Where outputs overlap (mirrored), each output
// that shows a point has a piece with it. A piece's region covers the
// logical pixels under its root pixels' centres.
std::vector<OutputPiece> SplitByOutputs(const LogicalBox& area,
                                        const std::vector<OutputBoxes>& outputs);
// The same where the root is the logical layout.
std::vector<OutputPiece> SplitByOutputs(const LogicalBox& area,
                                        const std::vector<LogicalBox>& outputs);

// Pairs the compositor's outputs or a portal's streams (logical boxes) with
// the X server's monitors (root boxes), whatever their numbers: some
// monitors may not be shared, and one stream may show the whole workspace.
// Each output gets the root box that holds it under its own scale (the box
// of the same size where the root is the layout; one of its size times a
// scale, at the place that fits, where XWayland runs in device pixels; the
// whole root for a stream of every monitor). An output no box holds (or
// with no root boxes at all) keeps its logical box: the root is taken to be
// the layout there.
std::vector<OutputBoxes> PairOutputs(const std::vector<LogicalBox>& logical,
                                     const std::vector<LogicalBox>& root);

// The logical pixel of an output under the centre of the root pixel
// `offset` pixels into its root box.
int LogicalPixel(int offset, int rootLength, int logicalLength);

// The buffer pixel (column or row) that shows the logical point `offset`
// pixels into a region of `regionLength` captured as `bufferLength` pixels:
// the one under the logical pixel's centre.
int BufferPixel(int offset, int regionLength, int bufferLength);

struct BufferPoint {
  int X = 0, Y = 0;
  bool operator==(const BufferPoint&) const = default;
};

// The buffer pixel (column or row) under the centre of the logical pixel
// `offset` pixels into a region that starts `start` pixels into its output,
// copied at the output's `scale` as wlroots copies it: the region's origin
// and length are multiplied by the scale and truncated, so at a fractional
// scale the buffer may start inside a device pixel's logical pixel. With no
// scale known (0) the buffer is taken to span the region exactly.
int CopiedPixel(int start, int offset, int regionLength, int bufferLength, double scale);

// How a region of one output was copied.
struct CopiedRegion {
  LogicalBox Region;  // in the output's logical coordinates
  // The buffer, in the panel's own orientation: the region turned back by
  // the output's transform.
  int BufferWidth = 0, BufferHeight = 0;
  // As wl_output numbers it: 0-3 turned by 0, 90, 180, 270 degrees; 4-7
  // the same after a flip about the vertical axis.
  int Transform = 0;
  bool YInvert = false;  // the compositor says the rows come bottom first
  double Scale = 0;      // device pixels per logical pixel; 0 when not known
};

// The buffer pixel that shows the logical point `column`, `row` of the
// copied region.
BufferPoint CapturePixel(const CopiedRegion& copy, int column, int row);

// The pixel of a stream of a whole output, `bufferWidth` x `bufferHeight`,
// that shows the root point (x, y); nothing when the point is not on it.
std::optional<BufferPoint> StreamPixel(int x, int y, const OutputBoxes& boxes, int bufferWidth,
                                       int bufferHeight);

}  // namespace plat::gtk
