// The Win32 screen capture against GetPixel, pixel for pixel: one BitBlt of
// an area must read what one GetPixel per point reads, off-screen points
// (0xFFFFFFFF) and the edges of the desktop included.
#include <vector>

#include "e2e_support.h"
#include "platform/backend.h"
#include "platform/types.h"

using namespace e2e;

int main() {
  // Two patches below y = 500, split at x = 700, white above.
  SceneApp patch(500, 700, {148, 74, 74}, {49, 82, 132});
  MoveMouse(5, 5);
  Sleep(300);  // the patch window paints

  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  const struct {
    const char* name;
    ScreenArea area;
  } cases[] = {
      {"a whole tick's area across the patches' corner", {680, 300, 45, 256}},
      {"across the right edge", {w - 20, 490, 45, 16}},
      {"across the bottom edge", {690, h - 8, 45, 16}},
      {"left of the desktop", {-20, 490, 45, 16}},
      {"above the desktop", {690, -8, 45, 16}},
      {"off every display", {w + 100, h + 100, 45, 16}},
  };
  for (const auto& c : cases) {
    Step(c.name);
    std::vector<ColorValue> pixels(static_cast<std::size_t>(c.area.Width) * c.area.Height);
    if (!Expect(plat::CaptureScreen(c.area, pixels.data()), std::string(c.name) + ": captured"))
      continue;
    int mismatches = 0;
    std::string first;
    for (int dy = 0; dy < c.area.Height; ++dy)
      for (int dx = 0; dx < c.area.Width; ++dx) {
        const int x = c.area.Left + dx, y = c.area.Top + dy;
        const ColorValue got = pixels[static_cast<std::size_t>(dy) * c.area.Width + dx];
        const ColorValue want = plat::ReadScreenPixel(x, y);
        if (got != want && mismatches++ == 0)
          first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) +
                  " vs " + std::to_string(want);
      }
    ExpectEq(mismatches, 0, std::string(c.name) + ": pixels unlike GetPixel (first " + first + ")");
  }

  Step("known points");
  const struct {
    int x, y;
    ColorValue color;
  } points[] = {
      {690, 510, 0x004A4A94u},  // left patch, 0x00BBGGRR
      {710, 510, 0x00845231u},  // right patch
      {690, 490, 0x00FFFFFFu},  // white above
      {-1, 510, kPixelReadFailure}, {690, h, kPixelReadFailure},
  };
  for (const auto& p : points) {
    ColorValue captured = 0;
    plat::CaptureScreen({p.x, p.y, 1, 1}, &captured);
    const std::string where = std::to_string(p.x) + "," + std::to_string(p.y);
    ExpectEq(static_cast<unsigned>(captured), static_cast<unsigned>(p.color), "capture " + where);
    ExpectEq(static_cast<unsigned>(plat::ReadScreenPixel(p.x, p.y)), static_cast<unsigned>(p.color),
             "GetPixel " + where);
  }
  return Finish("screen_test");
}
