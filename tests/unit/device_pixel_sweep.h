// Every root pixel of a monitor at a fractional scale, read through the
// mapping each Wayland screen source uses where XWayland runs in device
// pixels (the root holds each monitor at its device size): the root pixels
// that read another device pixel than their own, and the device pixels no
// root pixel reads. The compositor's side is played here: a portal's
// stream is the whole monitor in device pixels; a screencopy of a region is
// copied as wlroots copies it, from the region turned to the panel's
// orientation, its origin and length times the float scale, truncated.
#pragma once

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/gtk/screen/output_map.h"

namespace sweep {

using plat::gtk::BufferPoint;
using plat::gtk::CopiedOutput;
using plat::gtk::CopiedRegion;
using plat::gtk::LogicalBox;
using plat::gtk::OutputBoxes;
using plat::gtk::OutputPiece;

struct Misreads {
  // Root pixels along a row and along a column of the monitor read at
  // another device pixel than their own.
  int Columns = 0, Rows = 0;
  // Device columns and rows of the monitor that no root pixel reads.
  int UnreadColumns = 0, UnreadRows = 0;
  bool operator==(const Misreads&) const = default;
};

// A 2560 x 1440 panel at `scale` right of a 1920 x 1080 monitor at scale 1,
// turned by a quarter (wl_output's transform 1) or not at all (0). Its
// logical size is its size as shown over the scale, rounded.
struct Layout {
  std::vector<LogicalBox> Logical, Root;
  int ShownWidth = 0, ShownHeight = 0;  // the panel as shown, in device pixels
};

inline Layout PanelBesideAMonitor(double scale, int transform) {
  const bool quarterTurn = transform == 1;
  Layout l;
  l.ShownWidth = quarterTurn ? 1440 : 2560;
  l.ShownHeight = quarterTurn ? 2560 : 1440;
  const auto logical = [scale](int device) { return static_cast<int>(device / scale + 0.5); };
  l.Logical = {{0, 0, 1920, 1080}, {1920, 0, logical(l.ShownWidth), logical(l.ShownHeight)}};
  l.Root = {{0, 0, 1920, 1080}, {1920, 0, l.ShownWidth, l.ShownHeight}};
  return l;
}

// Counts, for one monitor whose root box is `root`, what `read` (a root
// pixel to the device pixel it reads, as shown, or nothing) makes of every
// pixel along the middle row and the middle column.
template <class Read>
Misreads Count(const LogicalBox& root, const Read& read) {
  Misreads m;
  std::set<int> columns, rows;
  const int midX = root.X + root.Width / 2, midY = root.Y + root.Height / 2;
  for (int x = root.X; x < root.X + root.Width; ++x) {
    const std::optional<std::pair<int, int>> at = read(x, midY, true);
    if (!at || at->first != x - root.X) ++m.Columns;
    if (at) columns.insert(at->first);
  }
  for (int y = root.Y; y < root.Y + root.Height; ++y) {
    const std::optional<std::pair<int, int>> at = read(midX, y, false);
    if (!at || at->second != y - root.Y) ++m.Rows;
    if (at) rows.insert(at->second);
  }
  m.UnreadColumns = root.Width - static_cast<int>(columns.size());
  m.UnreadRows = root.Height - static_cast<int>(rows.size());
  return m;
}

// A portal's stream of the panel, a buffer of its device pixels.
inline Misreads PortalMisreads(double scale) {
  const Layout l = PanelBesideAMonitor(scale, 0);
  const OutputBoxes panel = plat::gtk::PairOutputs(l.Logical, l.Root)[1];
  return Count(panel.Root, [&](int x, int y, bool) -> std::optional<std::pair<int, int>> {
    const std::optional<BufferPoint> at =
        plat::gtk::StreamPixel(x, y, panel, l.ShownWidth, l.ShownHeight);
    if (!at) return std::nullopt;
    return std::pair(at->X, at->Y);
  });
}

// The compositor's screencopy of a region of the panel. A root pixel is
// read by every area of the tick's strip width (41) that holds it, at each
// place in it; a misread at any of them counts.
inline Misreads ScreencopyMisreads(double scale, int transform) {
  const Layout l = PanelBesideAMonitor(scale, transform);
  const std::vector<OutputBoxes> boxes = plat::gtk::PairOutputs(l.Logical, l.Root);
  std::vector<CopiedOutput> outputs;
  outputs.push_back({boxes[0], 1920, 1080, 0, plat::gtk::OutputScale(1920, 1080, 1920, 1080)});
  const LogicalBox& logical = boxes[1].Logical;
  outputs.push_back(
      {boxes[1], l.ShownWidth, l.ShownHeight, transform,
       plat::gtk::OutputScale(l.ShownWidth, l.ShownHeight, logical.Width, logical.Height)});
  const bool quarterTurn = transform == 1;
  // wlroots: an integer times its float scale, truncated.
  const auto times = [scale](int v) {
    return static_cast<int>(static_cast<float>(v) * static_cast<float>(scale));
  };
  constexpr int kStrip = 41;
  const auto readOnce = [&](const LogicalBox& area, int x,
                            int y) -> std::optional<std::pair<int, int>> {
    for (const OutputPiece& piece : plat::gtk::SplitByOutputs(area, outputs)) {
      if (piece.Output != 1) continue;
      const LogicalBox& r = piece.Region;
      // The region in the panel's orientation: a quarter turn (90) puts the
      // shown column x at the panel's row (width - 1 - x).
      const LogicalBox panelRegion =
          quarterTurn ? LogicalBox{r.Y, logical.Width - r.X - r.Width, r.Height, r.Width} : r;
      const int originX = times(panelRegion.X), originY = times(panelRegion.Y);
      const CopiedRegion copy{r, times(panelRegion.Width), times(panelRegion.Height), false};
      const BufferPoint at = plat::gtk::CopiedPixel(outputs[1], copy, x, y);
      const int panelX = originX + at.X, panelY = originY + at.Y;
      if (quarterTurn) return std::pair(l.ShownWidth - 1 - panelY, panelX);
      return std::pair(panelX, panelY);
    }
    return std::nullopt;
  };
  return Count(boxes[1].Root, [&](int x, int y, bool alongRow) {
    std::optional<std::pair<int, int>> first;
    for (int k = 0; k < kStrip; ++k) {
      const LogicalBox area =
          alongRow ? LogicalBox{x - k, y, kStrip, 1} : LogicalBox{x, y - k, 1, kStrip};
      const std::optional<std::pair<int, int>> at = readOnce(area, x, y);
      if (!at) return at;
      if (!first) first = at;
      if (*at != *first) return std::optional<std::pair<int, int>>();  // depends on the area
    }
    return first;
  });
}

}  // namespace sweep
