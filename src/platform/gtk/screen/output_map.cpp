#include "platform/gtk/screen/output_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace plat::gtk {

namespace {

// Whether a copy of the output can be followed in device pixels.
bool PixelsKnown(const CopiedOutput& output) {
  const LogicalBox& l = output.Boxes.Logical;
  return output.Scale > 0 && output.DeviceWidth > 0 && output.DeviceHeight > 0 && l.Width > 0 &&
         l.Height > 0;
}

// The span [start, start + length) of a panel's axis of `axisLength`
// logical pixels whose copy holds the device pixels [first, end): the copy
// starts at `start` times the scale and runs `length` times it, each
// truncated, so a span that starts or ends inside a device pixel's logical
// pixel may miss it. The least such span; the whole axis where none holds
// them all (its end is then beyond what any copy of a region holds).
std::pair<int, int> CoveringSpan(int first, int end, double scale, int axisLength) {
  if (axisLength <= 0) return {0, 0};
  int start =
      std::clamp(static_cast<int>(std::floor(first / scale)), 0, std::max(axisLength - 1, 0));
  while (start > 0 && ScaledLength(start, scale) > first) --start;
  for (;; --start) {
    const int origin = ScaledLength(start, scale);
    int length = std::max(1, static_cast<int>(std::ceil((end - origin) / scale)));
    while (length > 1 && origin + ScaledLength(length - 1, scale) >= end) --length;
    while (origin + ScaledLength(length, scale) < end && start + length < axisLength) ++length;
    if (origin + ScaledLength(length, scale) >= end && start + length <= axisLength)
      return {start, length};
    if (start == 0) return {0, axisLength};
  }
}

}  // namespace

std::vector<OutputPiece> SplitByOutputs(const LogicalBox& area,
                                        const std::vector<CopiedOutput>& outputs) {
  std::vector<OutputPiece> pieces;
  for (int i = 0; i < static_cast<int>(outputs.size()); ++i) {
    const CopiedOutput& output = outputs[static_cast<std::size_t>(i)];
    const LogicalBox& o = output.Boxes.Root;
    const LogicalBox& l = output.Boxes.Logical;
    const int x0 = std::max(area.X, o.X), y0 = std::max(area.Y, o.Y);
    const int x1 = std::min(area.X + area.Width, o.X + o.Width);
    const int y1 = std::min(area.Y + area.Height, o.Y + o.Height);
    if (x1 <= x0 || y1 <= y0) continue;
    const LogicalBox root{x0, y0, x1 - x0, y1 - y0};
    if (!PixelsKnown(output)) {
      // The logical pixels under the first and the last root pixel.
      const int lx0 = LogicalPixel(x0 - o.X, o.Width, l.Width);
      const int lx1 = LogicalPixel(x1 - 1 - o.X, o.Width, l.Width) + 1;
      const int ly0 = LogicalPixel(y0 - o.Y, o.Height, l.Height);
      const int ly1 = LogicalPixel(y1 - 1 - o.Y, o.Height, l.Height) + 1;
      pieces.push_back({i, root, {lx0, ly0, lx1 - lx0, ly1 - ly0}});
      continue;
    }
    // The device pixels under the first and the last root pixel, in the
    // panel's orientation, where the compositor truncates the copy's box.
    const auto device = [&](int offset, int rootLength, int logicalLength, int deviceLength) {
      return DevicePixel(offset, rootLength, logicalLength, deviceLength, output.Scale);
    };
    const int u0 = device(x0 - o.X, o.Width, l.Width, output.DeviceWidth);
    const int u1 = device(x1 - 1 - o.X, o.Width, l.Width, output.DeviceWidth) + 1;
    const int v0 = device(y0 - o.Y, o.Height, l.Height, output.DeviceHeight);
    const int v1 = device(y1 - 1 - o.Y, o.Height, l.Height, output.DeviceHeight) + 1;
    const int transform = output.Transform & 7;
    const LogicalBox panel = Turned({u0, v0, u1 - u0, v1 - v0}, InverseTransform(transform),
                                    output.DeviceWidth, output.DeviceHeight);
    const bool quarterTurn = (transform & 1) != 0;
    const int panelWidth = quarterTurn ? l.Height : l.Width;
    const int panelHeight = quarterTurn ? l.Width : l.Height;
    const auto [px, pw] = CoveringSpan(panel.X, panel.X + panel.Width, output.Scale, panelWidth);
    const auto [py, ph] = CoveringSpan(panel.Y, panel.Y + panel.Height, output.Scale, panelHeight);
    pieces.push_back({i, root, Turned({px, py, pw, ph}, transform, panelWidth, panelHeight)});
  }
  return pieces;
}

std::vector<OutputPiece> SplitByOutputs(const LogicalBox& area,
                                        const std::vector<OutputBoxes>& outputs) {
  std::vector<CopiedOutput> copied;
  for (const OutputBoxes& o : outputs) copied.push_back({o});
  return SplitByOutputs(area, copied);
}

std::vector<OutputPiece> SplitByOutputs(const LogicalBox& area,
                                        const std::vector<LogicalBox>& outputs) {
  std::vector<OutputBoxes> boxes;
  for (const LogicalBox& o : outputs) boxes.push_back({o, o});
  return SplitByOutputs(area, boxes);
}

namespace {

// How many root pixels a logical pixel of `logical` takes if `root` holds
// it: its width's ratio, when the height's agrees within the compositor's
// rounding and no logical pixel is smaller than a root pixel; 0 otherwise.
double RootScale(const LogicalBox& logical, const LogicalBox& root) {
  if (logical.Width <= 0 || logical.Height <= 0 || root.Width <= 0 || root.Height <= 0) return 0;
  const double scale = static_cast<double>(root.Width) / logical.Width;
  if (scale < 1 || std::abs(logical.Height * scale - root.Height) > std::max(1.0, scale)) return 0;
  return scale;
}

LogicalBox BoundingBox(const std::vector<LogicalBox>& boxes) {
  int x0 = boxes.front().X, y0 = boxes.front().Y;
  int x1 = x0 + boxes.front().Width, y1 = y0 + boxes.front().Height;
  for (const LogicalBox& b : boxes) {
    x0 = std::min(x0, b.X);
    y0 = std::min(y0, b.Y);
    x1 = std::max(x1, b.X + b.Width);
    y1 = std::max(y1, b.Y + b.Height);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<std::size_t> ByPlace(const std::vector<LogicalBox>& boxes) {
  std::vector<std::size_t> order(boxes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::pair(boxes[a].Y, boxes[a].X) < std::pair(boxes[b].Y, boxes[b].X);
  });
  return order;
}

}  // namespace

std::vector<OutputBoxes> PairOutputs(const std::vector<LogicalBox>& logical,
                                     const std::vector<LogicalBox>& root) {
  std::vector<OutputBoxes> pairs;
  for (const LogicalBox& l : logical) pairs.push_back({l, l});
  if (root.empty()) return pairs;
  // Every output shown, each monitor holding one: paired in the order of
  // their places, which scaling keeps, as long as each pair's sizes agree.
  if (root.size() == logical.size()) {
    const std::vector<std::size_t> outputs = ByPlace(logical), monitors = ByPlace(root);
    bool agree = true;
    for (std::size_t k = 0; k < outputs.size() && agree; ++k)
      agree = RootScale(logical[outputs[k]], root[monitors[k]]) > 0;
    if (agree) {
      for (std::size_t k = 0; k < outputs.size(); ++k) pairs[outputs[k]].Root = root[monitors[k]];
      return pairs;
    }
  }
  // Otherwise (some outputs not shown, or one stream of the whole
  // workspace) each output takes the box that holds it at its own scale:
  // its very box where the root is the layout, else the one whose place is
  // nearest its place times that scale. The whole root is a candidate too,
  // for a stream of every monitor at once.
  std::vector<LogicalBox> candidates = root;
  if (root.size() > 1) candidates.push_back(BoundingBox(root));
  struct Fit {
    double Cost;
    std::size_t Output, Box;
  };
  std::vector<Fit> fits;
  for (std::size_t o = 0; o < logical.size(); ++o) {
    const LogicalBox& l = logical[o];
    for (std::size_t b = 0; b < candidates.size(); ++b) {
      const LogicalBox& r = candidates[b];
      const double scale = RootScale(l, r);
      if (scale == 0) continue;
      const double cost =
          r == l ? 0 : 1 + std::abs(r.X - l.X * scale) + std::abs(r.Y - l.Y * scale);
      fits.push_back({cost, o, b});
    }
  }
  std::stable_sort(fits.begin(), fits.end(),
                   [](const Fit& a, const Fit& b) { return a.Cost < b.Cost; });
  std::vector<bool> outputTaken(logical.size()), boxTaken(candidates.size());
  for (const Fit& fit : fits) {
    if (outputTaken[fit.Output] || boxTaken[fit.Box]) continue;
    outputTaken[fit.Output] = boxTaken[fit.Box] = true;
    pairs[fit.Output].Root = candidates[fit.Box];
  }
  return pairs;
}

int LogicalPixel(int offset, int rootLength, int logicalLength) {
  // The same choice as a buffer pixel's: under the centre.
  return BufferPixel(offset, rootLength, logicalLength);
}

int BufferPixel(int offset, int regionLength, int bufferLength) {
  if (regionLength <= 0 || bufferLength <= 0) return 0;
  // (offset + 1/2) * bufferLength / regionLength, in integers.
  const std::int64_t pixel = (2 * static_cast<std::int64_t>(offset) + 1) * bufferLength /
                             (2 * static_cast<std::int64_t>(regionLength));
  return static_cast<int>(std::clamp<std::int64_t>(pixel, 0, bufferLength - 1));
}

int DevicePixel(int offset, int rootLength, int logicalLength, int deviceLength, double scale) {
  if (rootLength != logicalLength || scale <= 0)
    return BufferPixel(offset, rootLength, deviceLength);
  if (deviceLength <= 0) return 0;
  // The logical pixel `offset` is drawn over [offset, offset + 1) times the
  // scale; the device pixel under its centre.
  const auto pixel = static_cast<std::int64_t>(std::floor((offset + 0.5) * scale));
  return static_cast<int>(std::clamp<std::int64_t>(pixel, 0, deviceLength - 1));
}

int ScaledLength(int logical, double scale) {
  // wlroots multiplies the region's integers by its float scale in place.
  return static_cast<int>(static_cast<float>(logical) * static_cast<float>(scale));
}

LogicalBox Scaled(const LogicalBox& box, double scale) {
  return {ScaledLength(box.X, scale), ScaledLength(box.Y, scale), ScaledLength(box.Width, scale),
          ScaledLength(box.Height, scale)};
}

double OutputScale(int deviceWidth, int deviceHeight, int logicalWidth, int logicalHeight) {
  if (deviceWidth <= 0 || deviceHeight <= 0 || logicalWidth <= 0 || logicalHeight <= 0) return 0;
  const double ratio = static_cast<double>(deviceWidth) / logicalWidth;
  if (logicalWidth < 2) return ratio;
  const auto gives = [](int device, int logical, double scale) {
    const double length = device / scale;
    return static_cast<int>(length) == logical || std::lround(length) == logical;
  };
  for (const int units : {120, 100}) {
    // Truncated or rounded, the logical width comes from a scale between
    // these two.
    const auto low = static_cast<int>(std::floor(units * deviceWidth / (logicalWidth + 1.0)));
    const auto high = static_cast<int>(std::ceil(units * deviceWidth / (logicalWidth - 0.5)));
    double best = 0;
    for (int n = std::max(low, 1); n <= high; ++n) {
      const double scale = static_cast<double>(n) / units;
      if (gives(deviceWidth, logicalWidth, scale) && gives(deviceHeight, logicalHeight, scale) &&
          (best == 0 || std::abs(scale - ratio) < std::abs(best - ratio)))
        best = scale;
    }
    if (best > 0) return best;
  }
  return ratio;
}

int InverseTransform(int transform) {
  return (transform == 1 || transform == 3) ? 4 - transform : transform;
}

LogicalBox Turned(const LogicalBox& b, int transform, int width, int height) {
  LogicalBox t{0, 0, b.Width, b.Height};
  if (transform & 1) std::swap(t.Width, t.Height);
  switch (transform & 7) {
    case 0:
      t.X = b.X;
      t.Y = b.Y;
      break;
    case 1:
      t.X = height - b.Y - b.Height;
      t.Y = b.X;
      break;
    case 2:
      t.X = width - b.X - b.Width;
      t.Y = height - b.Y - b.Height;
      break;
    case 3:
      t.X = b.Y;
      t.Y = width - b.X - b.Width;
      break;
    case 4:
      t.X = width - b.X - b.Width;
      t.Y = b.Y;
      break;
    case 5:
      t.X = b.Y;
      t.Y = b.X;
      break;
    case 6:
      t.X = b.X;
      t.Y = height - b.Y - b.Height;
      break;
    case 7:
      t.X = height - b.Y - b.Height;
      t.Y = width - b.X - b.Width;
      break;
  }
  return t;
}

BufferPoint CopiedPixel(const CopiedOutput& output, const CopiedRegion& copy, int x, int y) {
  const LogicalBox& root = output.Boxes.Root;
  const LogicalBox& l = output.Boxes.Logical;
  const int transform = output.Transform & 7;
  const int back = InverseTransform(transform);
  BufferPoint point;
  if (PixelsKnown(output)) {
    // The output's device pixel as shown, turned to the panel's
    // orientation, less where the copy begins in it.
    const int u = DevicePixel(x - root.X, root.Width, l.Width, output.DeviceWidth, output.Scale);
    const int v = DevicePixel(y - root.Y, root.Height, l.Height, output.DeviceHeight, output.Scale);
    const LogicalBox panel = Turned({u, v, 1, 1}, back, output.DeviceWidth, output.DeviceHeight);
    const LogicalBox origin = Scaled(Turned(copy.Region, back, l.Width, l.Height), output.Scale);
    point = {panel.X - origin.X, panel.Y - origin.Y};
  } else {
    // The region spread evenly over the buffer: the logical pixel under
    // the root pixel's centre, then the buffer pixel under its centre, in
    // the region as shown (on a quarter turn the buffer's width is the
    // region's height).
    const bool quarterTurn = (transform & 1) != 0;
    const int shownWidth = quarterTurn ? copy.BufferHeight : copy.BufferWidth;
    const int shownHeight = quarterTurn ? copy.BufferWidth : copy.BufferHeight;
    const LogicalBox& r = copy.Region;
    const int sx =
        BufferPixel(LogicalPixel(x - root.X, root.Width, l.Width) - r.X, r.Width, shownWidth);
    const int sy =
        BufferPixel(LogicalPixel(y - root.Y, root.Height, l.Height) - r.Y, r.Height, shownHeight);
    const LogicalBox panel = Turned({sx, sy, 1, 1}, back, shownWidth, shownHeight);
    point = {panel.X, panel.Y};
  }
  if (copy.YInvert) point.Y = copy.BufferHeight - 1 - point.Y;
  point.X = std::clamp(point.X, 0, std::max(copy.BufferWidth - 1, 0));
  point.Y = std::clamp(point.Y, 0, std::max(copy.BufferHeight - 1, 0));
  return point;
}

std::optional<BufferPoint> StreamPixel(int x, int y, const OutputBoxes& boxes, int bufferWidth,
                                       int bufferHeight) {
  const LogicalBox& r = boxes.Root;
  if (x < r.X || y < r.Y || x >= r.X + r.Width || y >= r.Y + r.Height) return std::nullopt;
  // Straight from the root box to the buffer, rounded once: through the
  // logical pixel, a root in device pixels would read a neighbour.
  return BufferPoint{BufferPixel(x - r.X, r.Width, bufferWidth),
                     BufferPixel(y - r.Y, r.Height, bufferHeight)};
}

std::optional<std::size_t> PixelBufferBytes(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t stride) {
  // In 64 bits: a width of 2^30 or more times 4 wraps in 32.
  const std::uint64_t row = static_cast<std::uint64_t>(width) * 4;
  const std::uint64_t bytes = static_cast<std::uint64_t>(stride) * height;
  if (width == 0 || height == 0 || row > stride || bytes > (std::uint64_t{1} << 30))
    return std::nullopt;
  return static_cast<std::size_t>(bytes);
}

}  // namespace plat::gtk
