// Basic types shared by the core and every backend: window handles, colour
// values, window messages and the exceptions the platform layer raises.
//
// Messages carry the Win32 numbers on every platform, so a form's window
// procedure reads the same whether the backend is Win32, GTK or the test fake.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// HWND on Windows, the X window id on X11; 0 means no window.
using WindowHandle = std::uintptr_t;
using ThreadId = std::uint32_t;

// A screen colour laid out as 0x00BBGGRR.
using ColorValue = std::uint32_t;
// What a pixel read answers for a point it cannot read.
inline constexpr ColorValue kPixelReadFailure = 0xFFFFFFFFu;

struct TMessage {
  std::uint32_t Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::intptr_t Result = 0;
};

// Client coordinates packed the Win32 way: x in the low word, y in the high
// word, both signed 16-bit.
inline std::intptr_t PackPoint(int x, int y) {
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                    static_cast<std::uint32_t>(x & 0xFFFF));
}
inline int PointX(std::intptr_t lparam) { return static_cast<std::int16_t>(lparam & 0xFFFF); }
inline int PointY(std::intptr_t lparam) {
  return static_cast<std::int16_t>((lparam >> 16) & 0xFFFF);
}

// Window messages and keys by their Win32 numbers (WM_CLOSE, WM_LBUTTONDOWN,
// VK_ESCAPE...), under names of our own so that <windows.h>, whose names are
// macros, may come before or after this header. The Win32 backend checks
// that they equal the system's.
namespace wm {
inline constexpr std::uint32_t Close = 0x0010;
// The user's session is ending (log-off, shut-down; on Linux also a signal to
// end or the display going away): asked first, then told. Not followed by
// wm::Close.
inline constexpr std::uint32_t QueryEndSession = 0x0011;
inline constexpr std::uint32_t EndSession = 0x0016;
inline constexpr std::uint32_t SysCommand = 0x0112;
inline constexpr std::uint32_t MouseMove = 0x0200;
inline constexpr std::uint32_t LButtonDown = 0x0201;
inline constexpr std::uint32_t LButtonUp = 0x0202;
inline constexpr std::uint32_t LButtonDblClk = 0x0203;
inline constexpr std::uint32_t DpiChanged = 0x02E0;
inline constexpr std::uint32_t GetDpiScaledSize = 0x02E4;
}  // namespace wm

namespace vk {
inline constexpr int Escape = 0x1B;
}  // namespace vk

// Rectangles and sizes that messages point at (wm::DpiChanged's suggested
// outer rectangle, wm::GetDpiScaledSize's outer size). A backend translates
// its own structures to these before a form sees them.
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};
struct TSize {
  int Width = 0, Height = 0;
};

// The pixel density the layouts are designed at: 100 % display scale.
inline constexpr int kDesignPPI = 96;

// `value` designed at 96 pixels per inch, in pixels at `ppi`: value * ppi /
// 96, rounded half away from zero, as the window system rounds its own
// metrics.
inline int ScaleForPPI(int value, int ppi) {
  const std::int64_t product = static_cast<std::int64_t>(value) * ppi;
  const std::int64_t half = product < 0 ? -kDesignPPI / 2 : kDesignPPI / 2;
  return static_cast<int>((product + half) / kDesignPPI);
}

// wm::SysCommand command that starts the system's move-by-mouse loop, as if the
// title bar were dragged (SC_MOVE combined with the caption hit code).
inline constexpr std::uintptr_t kSysCommandDragMove = 0xF012;

// Any failure the platform layer reports. what() is the whole sentence.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that could not be opened, read, created or written. Reason() is the
// operating system's own text for the failure.
class FileError : public PlatformError {
 public:
  FileError(std::string path, std::string reason)
      : PlatformError(path + ": " + reason), path_(std::move(path)), reason_(std::move(reason)) {}
  const std::string& Path() const { return path_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

class FileOpenError : public FileError {
 public:
  using FileError::FileError;
};
class FileCreateError : public FileError {
 public:
  using FileError::FileError;
};
