// What the Linux end-to-end tests share: a program's window as xwininfo and
// xprop see it, and a private folder to run a copy of a program in, so its
// mask file is the test's own.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace e2e {

namespace fs = std::filesystem;

// The frame the program draws itself around its client area, at scale 1
// (it grows with the scale): edges of 3 pixels on every side, and a title bar
// of 19 under the top edge with the close box, 16 x 14, 2 pixels in from the
// title bar's right end and top.
inline constexpr int kFrameEdge = 3;
inline constexpr int kCaptionHeight = 19;
inline constexpr int kClientLeft = kFrameEdge;
inline constexpr int kClientTop = kFrameEdge + kCaptionHeight;
inline constexpr int kFrameWidth = 2 * kFrameEdge;
inline constexpr int kFrameHeight = 2 * kFrameEdge + kCaptionHeight;
// The close box's centre, from the window's top-right corner.
inline constexpr int kCloseBoxFromRight = kFrameEdge + 2 + 8;
inline constexpr int kCloseBoxFromTop = kFrameEdge + 2 + 7;

// What the window declares of that frame in _COLORPROBE_FRAME at a scale:
// the frame's left, right, top and bottom widths around the client area,
// then the close box's left edge from the window's right edge, its top,
// width and height.
inline std::string DeclaredFrameAt(int scale) {
  const int values[8] = {kFrameEdge,
                         kFrameEdge,
                         kFrameEdge + kCaptionHeight,
                         kFrameEdge,
                         kFrameEdge + 2 + 16,
                         kFrameEdge + 2,
                         16,
                         14};
  std::string text = "_COLORPROBE_FRAME(CARDINAL) =";
  for (int i = 0; i < 8; ++i) text += (i ? ", " : " ") + std::to_string(values[i] * scale);
  return text;
}

// A window's rectangle on the screen, and the frame the window manager put
// around it.
struct XGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  int frameLeft = 0, frameRight = 0, frameTop = 0, frameBottom = 0;
};

inline XGeometry GeometryOf(unsigned long window) {
  XGeometry g;
  std::istringstream info(RunCommand({"xwininfo", "-id", std::to_string(window)}).out);
  for (std::string line; std::getline(info, line);) {
    std::sscanf(line.c_str(), " Absolute upper-left X: %d", &g.x);
    std::sscanf(line.c_str(), " Absolute upper-left Y: %d", &g.y);
    std::sscanf(line.c_str(), " Width: %d", &g.width);
    std::sscanf(line.c_str(), " Height: %d", &g.height);
  }
  const std::string frame =
      RunCommand({"xprop", "-id", std::to_string(window), "_NET_FRAME_EXTENTS"}).out;
  std::sscanf(frame.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &g.frameLeft,
              &g.frameRight, &g.frameTop, &g.frameBottom);
  return g;
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/colorprobe-e2e-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }
  // A copy of the program in this folder, so its mask file is ours; named
  // `as` where given (its X window's class follows the name).
  std::string Install(const char* program, const std::string& as = {}) const {
    const fs::path to = path_ / (as.empty() ? fs::path(program).filename() : fs::path(as));
    fs::copy_file(program, to, fs::copy_options::overwrite_existing);
    return to.string();
  }

 private:
  fs::path path_;
};

// Window ids in decimal (xdotool) or 0x-hexadecimal (xprop), in order.
inline std::vector<unsigned long> Ids(const std::string& text) {
  std::vector<unsigned long> ids;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    if (!word.empty() && word[0] >= '0' && word[0] <= '9')
      ids.push_back(std::stoul(word, nullptr, 0));
  return ids;
}

// The first visible window that xdotool finds with `search`, once there is
// one; 0 if none comes within `timeout`.
inline unsigned long WaitWindow(const std::vector<std::string>& search,
                                std::chrono::milliseconds timeout) {
  unsigned long id = 0;
  WaitUntil(
      [&] {
        std::vector<std::string> argv{"xdotool", "search", "--onlyvisible"};
        argv.insert(argv.end(), search.begin(), search.end());
        const auto ids = Ids(RunCommand(argv).out);
        if (!ids.empty()) id = ids[0];
        return id != 0;
      },
      timeout);
  return id;
}

inline std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace e2e
