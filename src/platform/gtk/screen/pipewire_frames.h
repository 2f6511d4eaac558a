// The newest frame of each screen-cast stream, received through PipeWire.
//
// PipeWire delivers frames on its own thread. Each stream keeps only the
// newest buffer, mapped and held back from the producer until a newer one
// arrives; a capture on the main loop reads just its area out of it under a
// lock, so whole frames are never copied.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/screen/output_map.h"
#include "platform/types.h"

namespace plat::gtk {

// The id the desktop knows the program by (its desktop entry's name).
inline constexpr char kApplicationId[] = "io.github.colorprobe.ColorProbe";

// One stream as the portal describes it: its PipeWire node and, when known,
// where it lies in the desktop's logical layout (X root coordinates).
struct StreamPlace {
  std::uint32_t Node = 0;
  bool Placed = false;  // false: no position given; read only where Root is known
  int X = 0, Y = 0;
  bool Sized = false;  // false: no size given, taken as the frame's pixels
  int Width = 0, Height = 0;
  // Where the X root holds the stream's monitor, when that is not its
  // logical box (XWayland in device pixels), or where a stream with no
  // position was found by its size.
  std::optional<LogicalBox> Root;
};

class PipeWireFrames {
 public:
  // Connects through `fd` (taken over) and asks each node for frames.
  // `ended` is called on PipeWire's thread when a stream goes away, at most
  // once for each, with its node, or with node 0 when the connection does
  // (at most once; nothing more follows). Null, with the reason in *why, on
  // failure.
  using Ended = std::function<void(std::uint32_t node, const std::string& reason)>;
  static std::unique_ptr<PipeWireFrames> Open(int fd, const std::vector<StreamPlace>& streams,
                                              Ended ended, std::string* why);
  virtual ~PipeWireFrames() = default;

  // The streams' places from now on, by node: a monitor that moved is read
  // where it now is, and a stream left out is no longer read (its monitor
  // went away).
  virtual void Place(const std::vector<StreamPlace>& streams) = 0;

  // Fills the area from the streams' newest frames: 0x00BBGGRR, row by row,
  // kPixelReadFailure where no stream covers a point. False while no stream
  // has a frame yet.
  virtual bool Read(int x, int y, int width, int height, ColorValue* pixels) = 0;
};

}  // namespace plat::gtk
