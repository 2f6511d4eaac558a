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

// <windows.h> defines these as macros with the same values; only define our
// own where it has not been included.
#ifndef WM_CLOSE
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
#endif
#ifndef WM_SYSCOMMAND
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
#endif
#ifndef WM_TIMER
inline constexpr std::uint32_t WM_TIMER = 0x0113;
#endif
#ifndef WM_MOUSEMOVE
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
#endif
#ifndef WM_LBUTTONDOWN
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
#endif
#ifndef WM_LBUTTONUP
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
#endif
#ifndef WM_LBUTTONDBLCLK
inline constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
#endif
#ifndef WM_DPICHANGED
inline constexpr std::uint32_t WM_DPICHANGED = 0x02E0;
#endif
#ifndef WM_GETDPISCALEDSIZE
inline constexpr std::uint32_t WM_GETDPISCALEDSIZE = 0x02E4;
#endif
#ifndef VK_ESCAPE
inline constexpr int VK_ESCAPE = 0x1B;
#endif

// Rectangles and sizes that messages point at (WM_DPICHANGED's suggested
// outer rectangle, WM_GETDPISCALEDSIZE's outer size). A backend translates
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

// WM_SYSCOMMAND command that starts the system's move-by-mouse loop, as if the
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

// Text that is not an integer.
class ConvertError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};
