// The pixel value of an RGB colour (0xRRGGBB) on the default screen, for the
// test and benchmark windows that paint colour patches.
#pragma once

#include <X11/Xlib.h>

namespace e2e {

inline unsigned long PixelOf(Display* d, unsigned long rgb) {
  XColor c{};
  c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  c.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  c.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
  return c.pixel;
}

}  // namespace e2e
