// How many root pixels of a 2560 x 1440 monitor read another device pixel
// than their own where XWayland runs in device pixels, at each fractional
// scale, through the mapping of each Wayland screen source: a portal's
// stream and the compositor's screencopy (plain and quarter-turned). Also
// how many of the monitor's device columns and rows no root pixel reads.
// For the log (scripts/test-linux.sh); the unit tests require zeros.
#include <cstdio>

#include "device_pixel_sweep.h"

int main() {
  std::printf("%-6s %-22s %22s %22s\n", "scale", "path", "misread (cols, rows)",
              "unread (cols, rows)");
  for (const double scale : {1.25, 1.5, 1.75, 2.0}) {
    const struct {
      const char* path;
      sweep::Misreads m;
    } rows[] = {{"portal", sweep::PortalMisreads(scale)},
                {"screencopy", sweep::ScreencopyMisreads(scale, 0)},
                {"screencopy, turned 90", sweep::ScreencopyMisreads(scale, 1)}};
    for (const auto& r : rows)
      std::printf("%-6.2f %-22s %14d, %5d %15d, %5d\n", scale, r.path, r.m.Columns, r.m.Rows,
                  r.m.UnreadColumns, r.m.UnreadRows);
  }
  return 0;
}
