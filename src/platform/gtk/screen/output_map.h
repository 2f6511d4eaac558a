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

#include <cstddef>
#include <cstdint>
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

// An output whose regions a compositor copies (screencopy): its boxes, and
// its pixels. A copy holds the output's device pixels in the panel's own
// orientation, from the region's origin and length in the panel's logical
// coordinates times the scale, each truncated, as wlroots copies it.
struct CopiedOutput {
  OutputBoxes Boxes;
  // The whole output in device pixels, as shown (its transform applied);
  // 0 while its mode is not known.
  int DeviceWidth = 0, DeviceHeight = 0;
  // As wl_output numbers it: 0-3 turned by 0, 90, 180, 270 degrees; 4-7
  // the same after a flip about the vertical axis.
  int Transform = 0;
  double Scale = 0;  // device pixels per logical pixel; 0 when not known
};

// The area's parts on each output, in the outputs' order. Points on no
// output belong to no piece. Where outputs overlap (mirrored), each output
// that shows a point has a piece with it. A piece's region is the least box
// of logical pixels whose copy holds every device pixel under its root
// pixels' centres; with no scale known, the logical pixels under them.
std::vector<OutputPiece> SplitByOutputs(const LogicalBox& area,
                                        const std::vector<CopiedOutput>& outputs);
// The same with no scale known.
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

// The buffer pixel (column or row) that shows the point `offset` pixels
// into a length of `regionLength` copied as `bufferLength` pixels: the one
// under the centre of the pixel there.
int BufferPixel(int offset, int regionLength, int bufferLength);

// The device pixel of an output (column or row, as shown) under the centre
// of the root pixel `offset` pixels into its root box. Where the root holds
// the output in device pixels (its root length is not its logical length)
// the root pixel maps straight to a device pixel; where the root is the
// layout, a root pixel is a logical pixel, drawn over `scale` device pixels.
int DevicePixel(int offset, int rootLength, int logicalLength, int deviceLength, double scale);

// The device pixels a compositor copies for a logical length, as wlroots
// scales a region: times its float scale, truncated.
int ScaledLength(int logical, double scale);
// A box times the scale, each part as ScaledLength.
LogicalBox Scaled(const LogicalBox& box, double scale);

// The scale an output is drawn at, from its mode (device pixels, as shown)
// and its logical size: compositors name a scale in 120ths (fractional
// scaling's unit) or in hundredths, and give the logical size as the mode
// over the scale, truncated or rounded. The round scale that gives this
// logical size on both axes, the nearest to the plain ratio; else the plain
// ratio of the widths. 0 when any length is not known.
double OutputScale(int deviceWidth, int deviceHeight, int logicalWidth, int logicalHeight);

// wl_output's transform that undoes `transform`: only the quarter turns
// differ from their own.
int InverseTransform(int transform);

// A box of a space `width` x `height` once the space is turned by
// `transform`, as wlroots turns boxes.
LogicalBox Turned(const LogicalBox& box, int transform, int width, int height);

struct BufferPoint {
  int X = 0, Y = 0;
  bool operator==(const BufferPoint&) const = default;
};

// How a region of one output was copied.
struct CopiedRegion {
  LogicalBox Region;  // in the output's logical coordinates, as shown
  // The buffer, in the panel's own orientation.
  int BufferWidth = 0, BufferHeight = 0;
  bool YInvert = false;  // the compositor says the rows come bottom first
};

// The buffer pixel of the copy that shows the root point (x, y) of the
// output. With its scale known, the device pixel under the root pixel's
// centre, found in the panel's orientation from the copy's truncated
// origin; with none, the buffer is taken to span the region evenly.
BufferPoint CopiedPixel(const CopiedOutput& output, const CopiedRegion& copy, int x, int y);

// The pixel of a stream of a whole output, `bufferWidth` x `bufferHeight`,
// that shows the root point (x, y); nothing when the point is not on it.
// The root pixel maps straight to the buffer: where the root holds the
// output in device pixels, a root pixel is a buffer pixel.
std::optional<BufferPoint> StreamPixel(int x, int y, const OutputBoxes& boxes, int bufferWidth,
                                       int bufferHeight);

// The bytes a buffer of 32-bit pixels takes, `stride` bytes a row; nothing
// where a row does not fit in its stride or the whole is beyond the 1 GiB a
// copy may take.
std::optional<std::size_t> PixelBufferBytes(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t stride);

}  // namespace plat::gtk
