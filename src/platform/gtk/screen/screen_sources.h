// Where the Linux backend gets the screen's pixels from.
//
// The window is always an X11 client (under XWayland on a Wayland desktop),
// but only a plain X server lets a client read other programs' pixels. So
// the backend picks one source at start: the X server itself, a Wayland
// compositor's screencopy protocol, or the desktop's ScreenCast portal. Each
// lives in its own file behind this interface; the choice and its reason go
// to the log.
//
// Coordinates are X root coordinates, which under XWayland are the
// compositor's logical layout; each source maps them to its outputs' pixels.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/screen/output_map.h"
#include "platform/types.h"

namespace plat::gtk {

class PixelSource {
 public:
  virtual ~PixelSource() = default;
  // For the log: which source this is.
  virtual const char* Name() const = 0;
  // Copies the area's pixels, row by row, as 0x00BBGGRR into `pixels`
  // (width * height values). Pixels on no output are kPixelReadFailure.
  // False when nothing could be read this time.
  virtual bool Capture(int x, int y, int width, int height, ColorValue* pixels) = 0;
  // The area in the source's own image, converted in place, and where each
  // row starts (plat::CaptureScreenRows). Null where the source has no such
  // image; then Capture.
  virtual const ColorValue* const* CaptureRows(int, int, int, int) { return nullptr; }
  // One pixel, for a point outside the tick's area. By default a capture of
  // one pixel.
  virtual ColorValue ReadOne(int x, int y) {
    ColorValue pixel = kPixelReadFailure;
    return Capture(x, y, 1, 1, &pixel) ? pixel : kPixelReadFailure;
  }
  // Whether a tick whose capture failed should read its area again pixel by
  // pixel. Only where a pixel is one cheap request (the X server); elsewhere
  // a failed capture leaves the whole area a failed read.
  virtual bool ReadsPixelByPixel() const { return false; }
  // The desktop's monitors were rearranged, added, removed or resized.
  // Sources that learn the layout on their own need do nothing.
  virtual void LayoutChanged() {}
};

// One of the X server's monitors (RandR): its name, which XWayland gives
// each output and keeps while the output moves, and its box on the root.
struct RootMonitor {
  std::string Name;
  LogicalBox Box;
  bool operator==(const RootMonitor&) const = default;
};
// The X server's monitors, to compare with a compositor's layout; empty
// when the server cannot say.
std::vector<RootMonitor> RootMonitors();
std::vector<LogicalBox> RootMonitorBoxes();

// Each answers null, with the reason in *why, when it cannot serve here.
std::unique_ptr<PixelSource> OpenX11Source(std::string* why);
std::unique_ptr<PixelSource> OpenScreencopySource(std::string* why);
// Why the portal source stopped for good: `Unavailable` when the desktop
// turned out to offer no usable ScreenCast portal (nothing was ever
// shared); otherwise the user refused, or the share ended and could not be
// opened again.
struct PortalStop {
  std::string Reason;
  bool Unavailable = false;
};
// Nothing here waits on the desktop: the session bus is connected, the
// portal asked what it offers, then for the screen, and each answers later;
// until there is a frame, Capture fails. `stopped` is called on the main
// loop, at most once, with a reason for the message and the log.
// `notShared` is called on the main loop when monitors arrived while the
// program ran and the user, asked once, did not share them: the others are
// read on, these never.
std::unique_ptr<PixelSource> OpenPortalSource(
    std::function<void(const PortalStop&)> stopped,
    std::function<void(const std::vector<RootMonitor>&)> notShared = {});
// Where the portal's permission is kept.
std::string ScreenCastTokenPath();
// What the user is told of monitors that are not read (Japanese, as the
// program's other messages).
std::string NotSharedMessage(const std::vector<RootMonitor>& monitors);

}  // namespace plat::gtk
