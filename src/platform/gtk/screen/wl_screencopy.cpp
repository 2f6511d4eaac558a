// Screen pixels from a Wayland compositor that offers wlroots' screencopy
// (sway, Hyprland, river, labwc, Wayfire, niri): a tick asks for just its
// area of each output it lies on, copied into a shared-memory buffer that is
// kept across ticks and made again only when the size or format the
// compositor asks for changes. No tick waits for the compositor: the copy
// arrives through the main loop, and a tick reads the newest finished copy
// of its area, or finds nothing while none has arrived (the first tick after
// a move), and asks for the next one. The outputs' places in the layout come from
// xdg-output, their transforms from wl_output: a buffer keeps the panel's
// own orientation.
//
// On a quarter-turned output, wlroots 0.15 (sway 1.7) turns the region
// asked for to the panel's orientation the wrong way round, so it copies
// the region turned half about the output's centre. Whether a compositor
// does is seen, not assumed: until it is known, a tick on such an output
// copies the whole output (right whatever the compositor does) and, beside
// it, its region as asked, and compares the two. Then only the region is
// copied, asked turned half about the centre where the compositor turns it
// wrong, so that the compositor's turn brings it back to the right place.
//
// A request the compositor leaves unanswered is given up after a few ticks
// and asked again; the copy kept from before it is dropped then, so a
// compositor that stops answering is never read as showing the screen as it
// was. The program's own connection is used on the GUI thread
// only: the main loop reads it whenever the compositor has news (an output
// plugged in or out), and a tick takes in what has arrived
// without waiting.
#include <glib-unix.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/gtk/screen/output_map.h"
#include "platform/gtk/screen/screen_sources.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace plat::gtk {

namespace {

// Ticks a request may stay unanswered before it is given up and asked again.
constexpr int kUnansweredTicks = 5;

// A wl_shm buffer over a memfd, kept while the compositor asks for the same
// size and format.
struct ShmBuffer {
  ShmBuffer() = default;
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  ~ShmBuffer() { Release(); }

  bool Fits(std::uint32_t format, std::uint32_t width, std::uint32_t height,
            std::uint32_t stride) const {
    return buffer && format == Format && width == Width && height == Height && stride == Stride;
  }

  bool Make(wl_shm* shm, std::uint32_t format, std::uint32_t width, std::uint32_t height,
            std::uint32_t stride) {
    Release();
    const std::optional<std::size_t> bytes = PixelBufferBytes(width, height, stride);
    if (!bytes) return false;
    const std::size_t size = *bytes;
    const int fd = memfd_create("colorprobe-screencopy", MFD_CLOEXEC);
    if (fd < 0) return false;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      close(fd);
      return false;
    }
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
      close(fd);
      return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(width),
                                       static_cast<std::int32_t>(height),
                                       static_cast<std::int32_t>(stride), format);
    wl_shm_pool_destroy(pool);
    close(fd);  // the pool holds its own reference
    Data = static_cast<unsigned char*>(mapped);
    Size = size;
    Format = format;
    Width = width;
    Height = height;
    Stride = stride;
    return buffer != nullptr;
  }

  void Release() {
    if (buffer) wl_buffer_destroy(buffer);
    if (Data) munmap(Data, Size);
    buffer = nullptr;
    Data = nullptr;
    Size = 0;
  }

  wl_buffer* buffer = nullptr;
  unsigned char* Data = nullptr;
  std::size_t Size = 0;
  std::uint32_t Format = 0, Width = 0, Height = 0, Stride = 0;
};

// A buffer and whether a capture given up on may still write it.
struct Slot {
  ShmBuffer buffer;
  bool busy = false;
};

// Whether the compositor copies a region of a quarter-turned output from the
// wrong place.
enum class RegionFault { kUnknown, kAbsent, kPresent };

struct Output {
  std::uint32_t name = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  LogicalBox box;
  bool placed = false, sized = false;
  int transform = WL_OUTPUT_TRANSFORM_NORMAL;
  int modeWidth = 0, modeHeight = 0;  // the current mode, in the panel's orientation

  // The output in device pixels as shown, and its scale: 0 while not known.
  int ShownWidth() const { return (transform & 1) ? modeHeight : modeWidth; }
  int ShownHeight() const { return (transform & 1) ? modeWidth : modeHeight; }
  double Scale() const { return OutputScale(ShownWidth(), ShownHeight(), box.Width, box.Height); }
  // Whether a region of it is copied from the wrong place: only a
  // quarter-turned output can be.
  bool QuarterTurned() const { return InverseTransform(transform) != transform; }
  // Unplugged: dropped before the next capture, not while one may use it.
  bool gone = false;
  Slot copy;   // the buffer of the tick's copy
  Slot probe;  // the region asked beside a whole copy, while the fault is unknown
  RegionFault fault = RegionFault::kUnknown;

  ~Output() {
    if (xdg) zxdg_output_v1_destroy(xdg);
    if (output) wl_output_destroy(output);
  }
};

// One capture of a piece of the area.
struct Frame {
  class ScreencopySource* source = nullptr;
  Output* output = nullptr;
  Slot* slot = nullptr;
  OutputPiece piece;
  CopiedOutput on;  // the output's boxes on the root and in the layout, and its pixels
  zwlr_screencopy_frame_v1* frame = nullptr;
  bool copying = false, done = false, ok = false, yInvert = false;
  bool whole = false;  // the whole output copied, not just the piece
  bool probe = false;  // the piece's region as asked, only to compare
};

// The copies asked for one area; finished when every piece has its answer.
struct Request {
  LogicalBox area;
  std::vector<std::unique_ptr<Frame>> frames;
  int ticks = 0;  // ticks passed unanswered
};

bool KnownFormat(std::uint32_t format) {
  return format == WL_SHM_FORMAT_ARGB8888 || format == WL_SHM_FORMAT_XRGB8888 ||
         format == WL_SHM_FORMAT_ABGR8888 || format == WL_SHM_FORMAT_XBGR8888;
}

// A buffer pixel as 0x00BBGGRR; the formats name the channels of a
// little-endian 32-bit word from the high end.
ColorValue ToColorValue(std::uint32_t word, std::uint32_t format) {
  if (format == WL_SHM_FORMAT_ABGR8888 || format == WL_SHM_FORMAT_XBGR8888) return word & 0xFFFFFF;
  return ((word >> 16) & 0xFF) | (word & 0xFF00) | ((word & 0xFF) << 16);
}

class ScreencopySource final : public PixelSource {
 public:
  ~ScreencopySource() override {
    if (watch_) g_source_remove(watch_);
    if (request_) GiveUp();
    outputs_.clear();
    if (manager_) zwlr_screencopy_manager_v1_destroy(manager_);
    if (xdgManager_) zxdg_output_manager_v1_destroy(xdgManager_);
    if (shm_) wl_shm_destroy(shm_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }

  bool Open(std::string* why) {
    display_ = wl_display_connect(nullptr);
    if (!display_) {
      *why = "no Wayland compositor to connect to (WAYLAND_DISPLAY)";
      return false;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    // The globals, then the outputs' places.
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) {
      *why = "the Wayland connection failed";
      return false;
    }
    if (!manager_) {
      *why = "the compositor offers no zwlr_screencopy_manager_v1";
      return false;
    }
    if (!xdgManager_ || !shm_) {
      *why = "the compositor offers no zxdg_output_manager_v1 or wl_shm";
      return false;
    }
    rootBoxes_ = RootMonitorBoxes();
    watch_ =
        g_unix_fd_add(wl_display_get_fd(display_),
                      static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP), OnReadable, this);
    return true;
  }

  const char* Name() const override { return "the compositor's screencopy (wlr-screencopy)"; }

  bool Capture(int x, int y, int width, int height, ColorValue* pixels) override {
    std::fill(pixels, pixels + static_cast<std::size_t>(width) * height, kPixelReadFailure);
    if (broken_) return false;
    // Whatever arrived since the main loop last looked, without waiting.
    if (!ReadArrived()) return Broken();
    const LogicalBox area{x, y, width, height};
    if (request_) {
      if (++request_->ticks <= kUnansweredTicks) return Answer(area, pixels);
      if (!stalled_)
        Log("the compositor gave no copy in time; nothing is read until it answers again");
      stalled_ = true;
      GiveUp();
      // What was copied before the unanswered request is older than it.
      finishedArea_.reset();
      finished_.clear();
    }
    // Outputs that went since the last request: no request uses them now.
    std::erase_if(outputs_, [](const auto& o) { return o->gone; });
    const bool answered = Answer(area, pixels);
    Ask(area);
    return answered;
  }

  // The X server's monitors may now lie elsewhere on the root.
  void LayoutChanged() override { rootBoxes_ = RootMonitorBoxes(); }

  // A point of the newest finished copy, if it holds the point.
  ColorValue ReadOne(int x, int y) override {
    if (!finishedArea_ || x < finishedArea_->X || y < finishedArea_->Y ||
        x >= finishedArea_->X + finishedArea_->Width ||
        y >= finishedArea_->Y + finishedArea_->Height)
      return kPixelReadFailure;
    return finished_[static_cast<std::size_t>(y - finishedArea_->Y) * finishedArea_->Width +
                     (x - finishedArea_->X)];
  }

 private:
  // The newest finished copy of exactly this area, if there is one; the
  // area stays "nothing found" otherwise. Always true: the read itself did
  // not fail.
  bool Answer(const LogicalBox& area, ColorValue* pixels) {
    if (finishedArea_ && *finishedArea_ == area)
      std::copy(finished_.begin(), finished_.end(), pixels);
    return true;
  }

  // Asks for a copy of each piece of the area on a known output.
  void Ask(const LogicalBox& area) {
    std::vector<LogicalBox> logical;
    std::vector<Output*> known;
    for (const auto& o : outputs_)
      if (o->placed && o->sized) {
        logical.push_back(o->box);
        known.push_back(o.get());
      }
    const std::vector<OutputBoxes> boxes = PairOutputs(logical, rootBoxes_);
    const bool devicePixels =
        std::any_of(boxes.begin(), boxes.end(), [](const auto& b) { return b.Root != b.Logical; });
    if (devicePixels != devicePixels_) {
      devicePixels_ = devicePixels;
      Log(devicePixels ? "the X root is not the compositor's layout (XWayland in device pixels): "
                         "each output is read through its own box on the root"
                       : "the X root is the compositor's layout");
    }
    std::vector<CopiedOutput> copied;
    for (std::size_t i = 0; i < boxes.size(); ++i)
      copied.push_back({boxes[i], known[i]->ShownWidth(), known[i]->ShownHeight(),
                        known[i]->transform, known[i]->Scale()});
    const std::vector<OutputPiece> pieces = SplitByOutputs(area, copied);
    if (pieces.empty()) {
      // All of it on no output: that is the answer, at once.
      finishedArea_ = area;
      finished_.assign(static_cast<std::size_t>(area.Width) * area.Height, kPixelReadFailure);
      return;
    }
    request_.emplace();
    request_->area = area;
    for (const OutputPiece& piece : pieces) {
      Output* output = known[static_cast<std::size_t>(piece.Output)];
      const CopiedOutput& on = copied[static_cast<std::size_t>(piece.Output)];
      if (!output->QuarterTurned() || output->fault != RegionFault::kUnknown) {
        AskFrame(*output, piece, on, false, false);
      } else {
        AskFrame(*output, piece, on, true, false);
        AskFrame(*output, piece, on, false, true);
      }
    }
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) Broken();
  }

  // Asks for the whole output, or for the piece's region: as it is, or,
  // where the compositor turns regions the wrong way, turned half about the
  // output's centre, which its wrong turn brings to the right place.
  void AskFrame(Output& output, const OutputPiece& piece, const CopiedOutput& on, bool whole,
                bool probe) {
    auto f = std::make_unique<Frame>();
    f->source = this;
    f->output = &output;
    f->slot = probe ? &output.probe : &output.copy;
    f->piece = piece;
    f->on = on;
    f->whole = whole;
    f->probe = probe;
    LogicalBox asked = piece.Region;
    if (!probe && output.fault == RegionFault::kPresent)
      asked = Turned(asked, 2, output.box.Width, output.box.Height);
    f->frame = whole ? zwlr_screencopy_manager_v1_capture_output(manager_, 0, output.output)
                     : zwlr_screencopy_manager_v1_capture_output_region(
                           manager_, 0, output.output, asked.X, asked.Y, asked.Width, asked.Height);
    zwlr_screencopy_frame_v1_add_listener(f->frame, &kFrameListener, f.get());
    request_->frames.push_back(std::move(f));
  }

  // Called as each frame of the request ends: once all have, the area's
  // pixels are kept as the newest finished copy.
  void FrameEnded() {
    if (!request_) return;
    for (const auto& f : request_->frames)
      if (!f->done) return;
    const LogicalBox& area = request_->area;
    std::vector<ColorValue> pixels(static_cast<std::size_t>(area.Width) * area.Height,
                                   kPixelReadFailure);
    bool any = false;
    for (const auto& f : request_->frames)
      if (f->ok && !f->probe) {
        Copy(*f, area.X, area.Y, area.Width, pixels.data());
        any = true;
      }
    for (std::size_t i = 1; i < request_->frames.size(); ++i) {
      const Frame& whole = *request_->frames[i - 1];
      const Frame& probe = *request_->frames[i];
      if (probe.probe && probe.ok && whole.ok) Judge(whole, probe);
    }
    if (stalled_) Log("the compositor answers again");
    stalled_ = false;
    // Failed everywhere: keep nothing, so the area finds nothing rather
    // than reading as off every output.
    if (any) {
      finishedArea_ = area;
      finished_ = std::move(pixels);
    } else {
      finishedArea_.reset();
    }
    for (const auto& f : request_->frames) zwlr_screencopy_frame_v1_destroy(f->frame);
    request_.reset();
  }

  // Whether the compositor copied the region asked from the place a turn
  // from the panel's orientation back to the output's gives (right), or
  // from the place the transform itself gives (wrong): the region's copy
  // is compared with both places in the whole output's copy, taken in the
  // same frame. Undecided while both places show the same.
  void Judge(const Frame& whole, const Frame& probe) {
    Output& o = *whole.output;
    const double scale = o.Scale();
    if (o.fault != RegionFault::kUnknown || scale <= 0) return;
    const LogicalBox& r = probe.piece.Region;
    const LogicalBox right =
        Scaled(Turned(r, InverseTransform(o.transform), o.box.Width, o.box.Height), scale);
    const LogicalBox wrong = Scaled(Turned(r, o.transform, o.box.Width, o.box.Height), scale);
    const bool atRight = Shows(whole, probe, right), atWrong = Shows(whole, probe, wrong);
    if (atRight == atWrong) return;
    o.fault = atRight ? RegionFault::kAbsent : RegionFault::kPresent;
    Log(atRight ? "a turned output's region is copied from its place: only the region is copied"
                : "a turned output's region is copied from the wrong place (wlroots 0.15): only "
                  "the region is copied, asked where the compositor's turn finds it");
  }

  // Whether the region's copy is the panel's pixels at `at` in the whole
  // output's copy.
  static bool Shows(const Frame& whole, const Frame& probe, const LogicalBox& at) {
    const ShmBuffer& w = whole.slot->buffer;
    const ShmBuffer& p = probe.slot->buffer;
    if (static_cast<int>(p.Width) != at.Width || static_cast<int>(p.Height) != at.Height ||
        p.Format != w.Format || at.X < 0 || at.Y < 0 ||
        at.X + at.Width > static_cast<int>(w.Width) ||
        at.Y + at.Height > static_cast<int>(w.Height))
      return false;
    for (int row = 0; row < at.Height; ++row) {
      const int panelRow = at.Y + row;
      const int wholeRow = whole.yInvert ? static_cast<int>(w.Height) - 1 - panelRow : panelRow;
      const int probeRow = probe.yInvert ? at.Height - 1 - row : row;
      if (std::memcmp(w.Data + static_cast<std::size_t>(wholeRow) * w.Stride +
                          static_cast<std::size_t>(at.X) * 4,
                      p.Data + static_cast<std::size_t>(probeRow) * p.Stride,
                      static_cast<std::size_t>(at.Width) * 4) != 0)
        return false;
    }
    return true;
  }

  // A request that went unanswered: its buffers may still be written by the
  // compositor, so they are not used again.
  void GiveUp() {
    for (const auto& f : request_->frames) {
      if (!f->done && f->copying) f->slot->busy = true;
      zwlr_screencopy_frame_v1_destroy(f->frame);
    }
    request_.reset();
  }

  // Reads and handles what the compositor has sent, without waiting.
  bool ReadArrived() {
    while (wl_display_prepare_read(display_) != 0)
      if (wl_display_dispatch_pending(display_) < 0) return false;
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN)) {
      if (wl_display_read_events(display_) < 0) return false;
    } else {
      wl_display_cancel_read(display_);
    }
    return wl_display_dispatch_pending(display_) >= 0 &&
           (wl_display_flush(display_) >= 0 || errno == EAGAIN);
  }

  // Copies a finished frame's pixels into the area.
  static void Copy(const Frame& f, int x, int y, int width, ColorValue* pixels) {
    const ShmBuffer& b = f.slot->buffer;
    const LogicalBox& r = f.piece.Root;
    // What the buffer holds, in the output's logical coordinates.
    const LogicalBox copied =
        f.whole ? LogicalBox{0, 0, f.output->box.Width, f.output->box.Height} : f.piece.Region;
    const CopiedRegion copy{copied, static_cast<int>(b.Width), static_cast<int>(b.Height),
                            f.yInvert};
    for (int row = 0; row < r.Height; ++row) {
      ColorValue* out = pixels + static_cast<std::size_t>(r.Y + row - y) * width + (r.X - x);
      for (int col = 0; col < r.Width; ++col) {
        const BufferPoint at = CopiedPixel(f.on, copy, r.X + col, r.Y + row);
        std::uint32_t word;
        std::memcpy(
            &word,
            b.Data + static_cast<std::size_t>(at.Y) * b.Stride + static_cast<std::size_t>(at.X) * 4,
            4);
        out[col] = ToColorValue(word, b.Format);
      }
    }
  }

  // The main loop's turn: whatever the compositor sent since, such as an
  // output plugged in or out, is taken in at once rather than at the next
  // capture, which may never come while the area lies only on a new output.
  static gboolean OnReadable(int, GIOCondition condition, gpointer data) {
    auto* self = static_cast<ScreencopySource*>(data);
    if (!self->broken_ && !(condition & (G_IO_ERR | G_IO_HUP)) && self->ReadArrived())
      return G_SOURCE_CONTINUE;
    self->Broken();
    self->watch_ = 0;
    return G_SOURCE_REMOVE;
  }

  bool Broken() {
    if (!broken_) Log("the Wayland connection was lost; nothing more is read");
    broken_ = true;
    return false;
  }

  static void Log(const std::string& what) { plat::WriteLog("screencopy: " + what); }

  // --- registry
  static void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
    auto* self = static_cast<ScreencopySource*>(data);
    if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
      self->manager_ = static_cast<zwlr_screencopy_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
      self->xdgManager_ = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
          registry, name, &zxdg_output_manager_v1_interface, std::min(version, 2u)));
      for (const auto& o : self->outputs_) self->WatchPlace(*o);
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
      self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
      auto o = std::make_unique<Output>();
      o->name = name;
      o->output =
          static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
      wl_output_add_listener(o->output, &kOutputListener, o.get());
      self->WatchPlace(*o);
      self->outputs_.push_back(std::move(o));
    }
  }

  static void OnGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    for (const auto& o : static_cast<ScreencopySource*>(data)->outputs_)
      if (o->name == name) o->gone = true;
  }

  void WatchPlace(Output& o) {
    if (!xdgManager_ || o.xdg) return;
    o.xdg = zxdg_output_manager_v1_get_xdg_output(xdgManager_, o.output);
    zxdg_output_v1_add_listener(o.xdg, &kXdgOutputListener, &o);
  }

  // --- wl_output: its transform and current mode; places and logical sizes
  // come from xdg-output.
  static void OnGeometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t, std::int32_t, const char*, const char*,
                         std::int32_t transform) {
    static_cast<Output*>(data)->transform = transform;
  }
  static void OnMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                     std::int32_t height, std::int32_t) {
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    auto* o = static_cast<Output*>(data);
    o->modeWidth = width;
    o->modeHeight = height;
  }
  static void OnOutputDone(void*, wl_output*) {}
  static void OnOutputScale(void*, wl_output*, std::int32_t) {}
  static void OnOutputText(void*, wl_output*, const char*) {}

  // --- xdg-output
  static void OnLogicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* o = static_cast<Output*>(data);
    o->box.X = x;
    o->box.Y = y;
    o->placed = true;
  }
  static void OnLogicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto* o = static_cast<Output*>(data);
    o->box.Width = width;
    o->box.Height = height;
    o->sized = true;
  }
  static void OnXdgDone(void*, zxdg_output_v1*) {}
  static void OnXdgText(void*, zxdg_output_v1*, const char*) {}

  // --- frames
  static void OnBuffer(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
                       std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
    auto* f = static_cast<Frame*>(data);
    Slot& s = *f->slot;
    if (!KnownFormat(format) || !PixelBufferBytes(width, height, stride)) {
      f->done = true;
      f->source->FrameEnded();
      return;
    }
    if (s.busy || !s.buffer.Fits(format, width, height, stride)) {
      s.busy = false;
      if (!s.buffer.Make(f->source->shm_, format, width, height, stride)) {
        f->done = true;
        f->source->FrameEnded();
        return;
      }
    }
    f->copying = true;
    zwlr_screencopy_frame_v1_copy(frame, s.buffer.buffer);
  }
  static void OnFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
    static_cast<Frame*>(data)->yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  }
  static void OnReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                      std::uint32_t) {
    auto* f = static_cast<Frame*>(data);
    f->done = f->ok = true;
    f->source->FrameEnded();
  }
  static void OnFailed(void* data, zwlr_screencopy_frame_v1*) {
    auto* f = static_cast<Frame*>(data);
    f->done = true;
    f->source->FrameEnded();
  }

  static constexpr wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};
  static constexpr wl_output_listener kOutputListener{OnGeometry,    OnMode,       OnOutputDone,
                                                      OnOutputScale, OnOutputText, OnOutputText};
  static constexpr zxdg_output_v1_listener kXdgOutputListener{OnLogicalPosition, OnLogicalSize,
                                                              OnXdgDone, OnXdgText, OnXdgText};
  static constexpr zwlr_screencopy_frame_v1_listener kFrameListener{OnBuffer, OnFlags, OnReady,
                                                                    OnFailed};

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
  zxdg_output_manager_v1* xdgManager_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
  bool broken_ = false;
  bool stalled_ = false;  // a request was given up on, and none answered since
  guint watch_ = 0;
  std::optional<Request> request_;     // the copy asked for and not yet finished
  std::vector<LogicalBox> rootBoxes_;  // the X server's monitors, from RandR
  bool devicePixels_ = false;          // the root and the layout differ
  std::optional<LogicalBox> finishedArea_;
  std::vector<ColorValue> finished_;  // the newest finished copy, of finishedArea_
};

}  // namespace

std::unique_ptr<PixelSource> OpenScreencopySource(std::string* why) {
  auto source = std::make_unique<ScreencopySource>();
  if (!source->Open(why)) return nullptr;
  return source;
}

}  // namespace plat::gtk
