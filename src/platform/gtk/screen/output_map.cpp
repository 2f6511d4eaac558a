#include "platform/gtk/screen/output_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace plat::gtk {

std::vector<OutputPiece> SplitByOutputs(const LogicalBox& area,
                                        const std::vector<OutputBoxes>& outputs) {
  std::vector<OutputPiece> pieces;
  for (int i = 0; i < static_cast<int>(outputs.size()); ++i) {
    const LogicalBox& o = outputs[static_cast<std::size_t>(i)].Root;
    const LogicalBox& l = outputs[static_cast<std::size_t>(i)].Logical;
    const int x0 = std::max(area.X, o.X), y0 = std::max(area.Y, o.Y);
    const int x1 = std::min(area.X + area.Width, o.X + o.Width);
    const int y1 = std::min(area.Y + area.Height, o.Y + o.Height);
    if (x1 <= x0 || y1 <= y0) continue;
    // The logical pixels under the first and the last root pixel.
    const int lx0 = LogicalPixel(x0 - o.X, o.Width, l.Width);
    const int lx1 = LogicalPixel(x1 - 1 - o.X, o.Width, l.Width) + 1;
    const int ly0 = LogicalPixel(y0 - o.Y, o.Height, l.Height);
    const int ly1 = LogicalPixel(y1 - 1 - o.Y, o.Height, l.Height) + 1;
    pieces.push_back({i, {x0, y0, x1 - x0, y1 - y0}, {lx0, ly0, lx1 - lx0, ly1 - ly0}});
  }
  return pieces;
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

std::optional<BufferPoint> StreamPixel(int x, int y, const OutputBoxes& boxes, int bufferWidth,
                                       int bufferHeight) {
  const LogicalBox& r = boxes.Root;
  const LogicalBox& l = boxes.Logical;
  if (x < r.X || y < r.Y || x >= r.X + r.Width || y >= r.Y + r.Height) return std::nullopt;
  return BufferPoint{
      BufferPixel(LogicalPixel(x - r.X, r.Width, l.Width), l.Width, bufferWidth),
      BufferPixel(LogicalPixel(y - r.Y, r.Height, l.Height), l.Height, bufferHeight)};
}

int BufferPixel(int offset, int regionLength, int bufferLength) {
  if (regionLength <= 0 || bufferLength <= 0) return 0;
  // (offset + 1/2) * bufferLength / regionLength, in integers.
  const std::int64_t pixel = (2 * static_cast<std::int64_t>(offset) + 1) * bufferLength /
                             (2 * static_cast<std::int64_t>(regionLength));
  return static_cast<int>(std::clamp<std::int64_t>(pixel, 0, bufferLength - 1));
}

int CopiedPixel(int start, int offset, int regionLength, int bufferLength, double scale) {
  if (scale <= 0) return BufferPixel(offset, regionLength, bufferLength);
  if (bufferLength <= 0) return 0;
  const auto device = [scale](double logical) {
    return static_cast<std::int64_t>(std::floor(logical * scale));
  };
  const std::int64_t pixel = device(start + offset + 0.5) - device(start);
  return static_cast<int>(std::clamp<std::int64_t>(pixel, 0, bufferLength - 1));
}

BufferPoint CapturePixel(const CopiedRegion& copy, int column, int row) {
  // The region as shown, in device pixels: on a quarter turn the buffer's
  // width is the region's height.
  const bool quarterTurn = (copy.Transform & 1) != 0;
  const int shownWidth = quarterTurn ? copy.BufferHeight : copy.BufferWidth;
  const int shownHeight = quarterTurn ? copy.BufferWidth : copy.BufferHeight;
  const LogicalBox& r = copy.Region;
  const int x = CopiedPixel(r.X, column, r.Width, shownWidth, copy.Scale);
  const int y = CopiedPixel(r.Y, row, r.Height, shownHeight, copy.Scale);
  const int right = shownWidth - 1 - x, bottom = shownHeight - 1 - y;
  BufferPoint point;
  switch (copy.Transform & 7) {
    case 0:
      point = {x, y};
      break;
    case 1:
      point = {y, right};
      break;
    case 2:
      point = {right, bottom};
      break;
    case 3:
      point = {bottom, x};
      break;
    case 4:
      point = {right, y};
      break;
    case 5:
      point = {y, x};
      break;
    case 6:
      point = {x, bottom};
      break;
    case 7:
      point = {bottom, right};
      break;
  }
  if (copy.YInvert) point.Y = copy.BufferHeight - 1 - point.Y;
  point.X = std::clamp(point.X, 0, std::max(copy.BufferWidth - 1, 0));
  point.Y = std::clamp(point.Y, 0, std::max(copy.BufferHeight - 1, 0));
  return point;
}

}  // namespace plat::gtk
