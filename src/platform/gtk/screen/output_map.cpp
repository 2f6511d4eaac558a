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

std::vector<OutputBoxes> PairOutputs(const std::vector<LogicalBox>& logical,
                                     const std::vector<LogicalBox>& root) {
  std::vector<OutputBoxes> pairs;
  for (const LogicalBox& l : logical) pairs.push_back({l, l});
  if (root.size() != logical.size()) return pairs;
  const auto byPlace = [](const std::vector<LogicalBox>& boxes) {
    std::vector<std::size_t> order(boxes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return std::pair(boxes[a].Y, boxes[a].X) < std::pair(boxes[b].Y, boxes[b].X);
    });
    return order;
  };
  const std::vector<std::size_t> outputs = byPlace(logical), monitors = byPlace(root);
  for (std::size_t k = 0; k < outputs.size(); ++k) pairs[outputs[k]].Root = root[monitors[k]];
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
