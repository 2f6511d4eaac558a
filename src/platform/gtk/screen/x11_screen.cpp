// Screen pixels from the X server's root window: one request for a whole
// area, or one per pixel. Where the server offers MIT-SHM, an area is copied
// into a shared-memory image made once and reused, so a capture costs one
// small request and no pixel data on the socket; otherwise, or when that
// fails (as on a remote display), it is read with GetImage. Pixels become
// 0x00BBGGRR whatever the visual's channel layout. Only a plain X server
// answers with other programs' pixels; XWayland does not.
#include <X11/Xlib.h>
// XShm.h needs Xlib.h first.
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/backend.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/screen/screen_sources.h"

namespace {

using plat::gtk::XDisplay;

using plat::gtk::XImagePtr;

// One channel of a pixel, scaled to 0..255.
unsigned Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long max = mask >> shift;
  const unsigned long value = (pixel & mask) >> shift;
  return static_cast<unsigned>(max == 255 ? value : value * 255 / max);
}

ColorValue ToColorValue(unsigned long pixel, const XImage& image) {
  return Channel(pixel, image.red_mask) | (Channel(pixel, image.green_mask) << 8) |
         (Channel(pixel, image.blue_mask) << 16);
}

// 0x??RRGGBB pixels as 0x00BBGGRR, four at a time in a vector register
// (GCC's and Clang's vector types; -O2 vectorises no loop whose length is
// unknown), as the tick converts the whole strip. `out` may be `row`.
void SwapRedAndBlue(const std::uint32_t* row, ColorValue* out, int count) {
  const auto swap = [](auto p) { return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16); };
  using Four = std::uint32_t __attribute__((vector_size(16)));
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    Four p;
    std::memcpy(&p, row + x, sizeof p);
    p = swap(p);
    std::memcpy(out + x, &p, sizeof p);
  }
  for (; x < count; ++x) out[x] = swap(row[x]);
}

// Null when the area cannot be read. XGetImage waits for its reply anyway
// and answers null on an error, so the trap needs no extra round trip.
XImagePtr GetImage(int x, int y, int width, int height) {
  const plat::gtk::XErrorTrap trap;
  return XImagePtr(XGetImage(XDisplay(), plat::gtk::RootXWindow(), x, y,
                             static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                             ZPixmap));
}

// Catches the errors of the requests made while it lives, for a request
// that waits for its reply and says itself that it failed: its error
// arrives within the call. GDK's trap would do, but records each trap in a
// list of its display's, allocated and freed at every tick. An error of an
// earlier request (one of GDK's own, not waited for) goes on to the handler
// that was there, GDK's, as without the trap.
class RequestTrap {
 public:
  explicit RequestTrap(Display* display) : first_(NextRequest(display)) {
    active = this;
    previous_ = XSetErrorHandler(OnError);
  }
  ~RequestTrap() {
    XSetErrorHandler(previous_);
    active = nullptr;
  }
  RequestTrap(const RequestTrap&) = delete;
  RequestTrap& operator=(const RequestTrap&) = delete;

 private:
  static int OnError(Display* display, XErrorEvent* error) {
    if (error->serial >= active->first_) return 0;
    return active->previous_ ? active->previous_(display, error) : 0;
  }

  static inline RequestTrap* active = nullptr;
  unsigned long first_;
  XErrorHandler previous_ = nullptr;
};

// The shared-memory image: one segment, attached to GDK's connection once,
// and an image header of the last area's size over it.
class SharedImage {
 public:
  SharedImage() = default;
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;
  // Left attached: the server lets go of the segment when the connection
  // closes, and it was marked for removal as soon as both had it.
  ~SharedImage() { Release(); }

  // The image for an area of this size, not filled yet, or null when
  // shared memory cannot be used for it.
  XImage* Prepare(int width, int height) {
    if (disabled_) return nullptr;
    Display* display = XDisplay();
    if (display != display_) Reset(display);
    if (unusable_ || !Fit(width, height)) return nullptr;
    return image_;
  }

  // The prepared image filled with the area from (x, y).
  bool Fill(int x, int y) {
    const RequestTrap trap(display_);
    // XShmGetImage waits for its reply and answers false on an error.
    return XShmGetImage(display_, DefaultRootWindow(display_), image_, x, y, AllPlanes);
  }

  // The area's pixels, or null when shared memory cannot be used for it.
  XImage* Get(int x, int y, int width, int height) {
    XImage* image = Prepare(width, height);
    return image && Fill(x, y) ? image : nullptr;
  }

  void Disable(bool disabled) { disabled_ = disabled; }

  // The filled image's rows of 0x??RRGGBB pixels converted in place, and
  // where each starts. A row the same as the one above (most rows of a plain
  // background) is not converted: it shares the first row of its run. Each
  // row is compared with the one above while both are as the server wrote
  // them, so the first row of a run is converted only once the next row was
  // compared with it. Rows that lie end to end and are all alike, as the
  // idle strip over a plain background is, take one comparison of the image
  // with itself a row further on, and leave the table as the last such
  // capture wrote it; where one row is unlike, the rows above it are
  // compared twice, at less than half the cost of the row by row pass.
  const ColorValue* const* ConvertRows() {
    const int width = image_->width, height = image_->height;
    const std::size_t stride = static_cast<std::size_t>(image_->bytes_per_line);
    const std::size_t rowBytes = sizeof(std::uint32_t) * static_cast<std::size_t>(width);
    char* const data = image_->data;
    auto* const first = reinterpret_cast<std::uint32_t*>(data);
    if (stride == rowBytes &&
        std::memcmp(data + stride, data, stride * static_cast<std::size_t>(height - 1)) == 0) {
      SwapRedAndBlue(first, first, width);
      if (!rowsAllFirst_) std::fill(rows_.begin(), rows_.end(), first);
      rowsAllFirst_ = true;
      return rows_.data();
    }
    rowsAllFirst_ = false;
    std::uint32_t* above = first;
    std::uint32_t* head = first;  // the first row of the present run
    rows_[0] = head;
    for (int dy = 1; dy < height; ++dy) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(dy) * stride);
      const bool same = std::memcmp(row, above, rowBytes) == 0;
      if (head == above) SwapRedAndBlue(head, head, width);
      if (!same) head = row;
      rows_[static_cast<std::size_t>(dy)] = head;
      above = row;
    }
    if (head == above) SwapRedAndBlue(head, head, width);
    return rows_.data();
  }

 private:
  // A new connection knows nothing of the old one's segment.
  void Reset(Display* display) {
    Release();
    display_ = display;
    unusable_ = !XShmQueryExtension(display);
  }

  void Release() {
    if (image_) {
      image_->data = nullptr;  // the segment's memory is not the image's own
      XDestroyImage(image_);
      image_ = nullptr;
    }
    if (segment_.shmaddr) shmdt(segment_.shmaddr);
    segment_ = {};
    capacity_ = 0;
  }

  // An image header of this size over a segment that holds it; a bigger
  // segment only when the area outgrows the present one.
  bool Fit(int width, int height) {
    if (image_ && image_->width == width && image_->height == height) return true;
    Display* display = display_;
    const int screen = DefaultScreen(display);
    XImage* image =
        XShmCreateImage(display, DefaultVisual(display, screen),
                        static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, nullptr,
                        &segment_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return unusable_ = true, false;
    const std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * height;
    if (size > capacity_ && !Attach(size)) {
      XDestroyImage(image);
      unusable_ = true;
      return false;
    }
    image->data = segment_.shmaddr;
    if (image_) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    image_ = image;
    rows_.assign(static_cast<std::size_t>(height), nullptr);
    rowsAllFirst_ = false;
    return true;
  }

  bool Attach(std::size_t size) {
    if (segment_.shmaddr) {
      const plat::gtk::XErrorTrap trap;
      XShmDetach(display_, &segment_);
      shmdt(segment_.shmaddr);
      segment_.shmaddr = nullptr;
      capacity_ = 0;
    }
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    segment_.shmid = id;
    segment_.shmaddr =
        address == reinterpret_cast<void*>(-1) ? nullptr : static_cast<char*>(address);
    segment_.readOnly = False;
    bool attached = false;
    if (segment_.shmaddr) {
      // A server on another machine refuses the segment.
      plat::gtk::XErrorTrap trap;
      attached = XShmAttach(display_, &segment_) && trap.Check() == 0;
    }
    // Gone once both sides let go, however the program ends.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
      if (segment_.shmaddr) shmdt(segment_.shmaddr);
      segment_.shmaddr = nullptr;
      return false;
    }
    capacity_ = size;
    return true;
  }

  Display* display_ = nullptr;
  XShmSegmentInfo segment_{};
  XImage* image_ = nullptr;
  std::size_t capacity_ = 0;
  // Where each row of the last capture starts: made with the image, not at
  // every tick.
  std::vector<const ColorValue*> rows_;
  // Every entry of rows_ is the first row, as a capture of rows all alike
  // left it.
  bool rowsAllFirst_ = false;
  bool unusable_ = false;
  bool disabled_ = false;
};

SharedImage& Shared() {
  static SharedImage image;
  return image;
}

struct ScreenSize {
  int Width, Height;
};

ScreenSize RootSize() {
  Display* display = XDisplay();
  const int screen = DefaultScreen(display);
  return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

// 32-bit pixels of 0x??RRGGBB, as in nearly every visual of a desktop.
bool Direct(const XImage& image) {
  return image.bits_per_pixel == 32 && image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
         image.blue_mask == 0xFF && image.byte_order == LSBFirst;
}

// The area, wholly on the screen, in the shared-memory image and converted
// there (SharedImage::ConvertRows).
const ColorValue* const* CaptureInPlace(const ScreenArea& area) {
  if (!XDisplay()) return nullptr;
  const ScreenSize screen = RootSize();
  if (area.Left < 0 || area.Top < 0 || area.Width > screen.Width - area.Left ||
      area.Height > screen.Height - area.Top)
    return nullptr;
  SharedImage& shared = Shared();
  XImage* image = shared.Prepare(area.Width, area.Height);
  if (!image || !Direct(*image) || !shared.Fill(area.Left, area.Top)) return nullptr;
  return shared.ConvertRows();
}

// False when the area could not be captured at all: the caller then reads
// it pixel by pixel.
bool CaptureArea(const ScreenArea& area, ColorValue* pixels) {
  if (!XDisplay()) return false;
  const ScreenSize screen = RootSize();
  const int x0 = std::max(area.Left, 0), y0 = std::max(area.Top, 0);
  const int x1 = std::min(area.Left + area.Width, screen.Width);
  const int y1 = std::min(area.Top + area.Height, screen.Height);
  // What lies off the screen is a failed read; an area wholly on it (as
  // the strip is, nearly always) is all written below.
  if (x0 != area.Left || y0 != area.Top || x1 != area.Left + area.Width ||
      y1 != area.Top + area.Height)
    std::fill(pixels, pixels + area.Width * area.Height, kPixelReadFailure);
  if (x1 <= x0 || y1 <= y0) return true;  // all of it off the screen

  XImagePtr fallback;
  XImage* image = Shared().Get(x0, y0, x1 - x0, y1 - y0);
  if (!image) {
    fallback = GetImage(x0, y0, x1 - x0, y1 - y0);
    image = fallback.get();
  }
  if (!image) return false;
  const bool direct = Direct(*image);
  const std::size_t rowBytes = sizeof(std::uint32_t) * static_cast<std::size_t>(x1 - x0);
  for (int y = y0; y < y1; ++y) {
    ColorValue* out = pixels + (y - area.Top) * area.Width + (x0 - area.Left);
    if (direct) {
      const char* row = image->data + (y - y0) * image->bytes_per_line;
      // A row the same as the one above (most rows of a plain background)
      // becomes the same pixels: memcmp and memcpy take many bytes a step.
      if (y > y0 && std::memcmp(row, row - image->bytes_per_line, rowBytes) == 0)
        std::memcpy(out, out - area.Width, rowBytes);
      else
        SwapRedAndBlue(reinterpret_cast<const std::uint32_t*>(row), out, x1 - x0);
    } else {
      for (int x = 0; x < x1 - x0; ++x) out[x] = ToColorValue(XGetPixel(image, x, y - y0), *image);
    }
  }
  return true;
}

ColorValue ReadPixel(int x, int y) {
  if (!XDisplay()) return kPixelReadFailure;
  const ScreenSize screen = RootSize();
  if (x < 0 || y < 0 || x >= screen.Width || y >= screen.Height) return kPixelReadFailure;
  const XImagePtr image = GetImage(x, y, 1, 1);
  if (!image) return kPixelReadFailure;
  return ToColorValue(XGetPixel(image.get(), 0, 0), *image);
}

class X11Source final : public plat::gtk::PixelSource {
 public:
  const char* Name() const override { return "the X server's root window"; }
  bool Capture(int x, int y, int width, int height, ColorValue* pixels) override {
    return CaptureArea({x, y, width, height}, pixels);
  }
  const ColorValue* const* CaptureRows(int x, int y, int width, int height) override {
    return CaptureInPlace({x, y, width, height});
  }
  bool ReadsPixelByPixel() const override { return true; }
  ColorValue ReadOne(int x, int y) override { return ReadPixel(x, y); }
};

}  // namespace

namespace plat::gtk {

std::unique_ptr<PixelSource> OpenX11Source(std::string* why) {
  if (!XDisplay()) {
    *why = "no X display";
    return nullptr;
  }
  return std::make_unique<X11Source>();
}

void UseSharedMemoryCapture(bool use) { Shared().Disable(!use); }

}  // namespace plat::gtk
