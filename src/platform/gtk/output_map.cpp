/*
 * Cuts a screen area along output borders and, separately, scales an offset in a region to a
 * buffer of another length.
 */
#include "platform/gtk/output_map.h"

#include <algorithm>
#include <cstdint>

namespace plat::gtk {

std::vector<OutputPiece> SplitByOutputs(const LogicalBox& area,
                                        const std::vector<LogicalBox>& outputs) {
  std::vector<OutputPiece> pieces;
  for (int i = 0; i < static_cast<int>(outputs.size()); ++i) {
    const LogicalBox& o = outputs[static_cast<std::size_t>(i)];
    const int x0 = std::max(area.X, o.X), y0 = std::max(area.Y, o.Y);
    const int x1 = std::min(area.X + area.Width, o.X + o.Width);
    const int y1 = std::min(area.Y + area.Height, o.Y + o.Height);
    // Outputs that only touch the area are dropped: an area ending at 100 and an output starting
    // there give x0 = x1 = 100.
    if (x1 <= x0 || y1 <= y0) continue;
    pieces.push_back({i, {x0, y0, x1 - x0, y1 - y0}, {x0 - o.X, y0 - o.Y, x1 - x0, y1 - y0}});
  }
  return pieces;
}

// Picks the buffer pixel under the offset's centre: offset 1 of 3 over 6 pixels gives 3 * 6 / 6 =
// 3.
int BufferPixel(int offset, int regionLength, int bufferLength) {
  if (regionLength <= 0 || bufferLength <= 0) return 0;
  // (offset + 1/2) * bufferLength / regionLength, in integers.
  const std::int64_t pixel = (2 * static_cast<std::int64_t>(offset) + 1) * bufferLength /
                             (2 * static_cast<std::int64_t>(regionLength));
  // Offsets outside the region land on the nearest end pixel.
  return static_cast<int>(std::clamp<std::int64_t>(pixel, 0, bufferLength - 1));
}

}  // namespace plat::gtk
