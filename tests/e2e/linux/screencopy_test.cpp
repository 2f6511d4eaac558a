// The compositor's screencopy source in process, under headless sway
// (with-sway.sh): what it reads against the picture the fixture draws, on a
// plain and on a turned output, and what it does when the compositor stops
// answering (sway stopped with SIGSTOP, then let go on).
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gtk/screen/screen_sources.h"
#include "process.h"

namespace {

using plat::gtk::PixelSource;

constexpr ColorValue kBackground = 0x00E0E0E0, kFirstPatch = 0x004A4A94, kSecondPatch = 0x008C5A52;

// The fixture's picture (1024 x 768), in the layout's pixels; nothing
// within two pixels of a patch's or the output's edge, where a scaled
// output blends the picture into what lies beside it.
std::optional<ColorValue> PictureAt(int x, int y) {
  if (x < 2 || y < 2 || x > 1021 || y > 765) return std::nullopt;
  struct Patch {
    int left, top, right, bottom;  // inclusive
    ColorValue color;
  } patches[] = {{100, 300, 399, 699, kFirstPatch}, {600, 300, 899, 767, kSecondPatch}};
  for (const Patch& p : patches) {
    const bool inside = x >= p.left - 2 && x <= p.right + 2 && y >= p.top - 2 && y <= p.bottom + 2;
    const bool deep = x >= p.left + 2 && x <= p.right - 2 && y >= p.top + 2 && y <= p.bottom - 2;
    if (deep) return p.color;
    if (inside) return std::nullopt;
  }
  return kBackground;
}

// What the source logs (on stderr) while it lives.
class StderrFile {
 public:
  StderrFile() : path_("/tmp/colorprobe-screencopy-log-" + std::to_string(::getpid())) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    std::FILE* file = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(file), 2);
    std::fclose(file);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::remove(path_.c_str());
  }
  std::string Text() const {
    std::fflush(stderr);
    std::ifstream in(path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  int Count(const std::string& what) const {
    const std::string text = Text();
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

std::unique_ptr<PixelSource> Open() {
  gdk_set_allowed_backends("x11");
  gdk_init(nullptr, nullptr);
  std::string why;
  auto source = plat::gtk::OpenScreencopySource(&why);
  EXPECT_TRUE(source) << why;
  return source;
}

// One tick's capture, spaced as ticks are.
std::vector<ColorValue> Tick(PixelSource& source, int x, int y, int width, int height) {
  ::usleep(40000);
  std::vector<ColorValue> pixels(static_cast<std::size_t>(width) * height);
  source.Capture(x, y, width, height, pixels.data());
  return pixels;
}

// Ticks over the area until its copy has arrived (nothing is found before).
std::vector<ColorValue> Read(PixelSource& source, int x, int y, int width, int height) {
  std::vector<ColorValue> pixels;
  for (int tick = 0; tick < 50; ++tick) {
    pixels = Tick(source, x, y, width, height);
    if (pixels[0] != kPixelReadFailure) break;
  }
  return pixels;
}

// Sway's process id, from the name of its socket: .../sway-ipc.<uid>.<pid>.sock
pid_t SwayPid() {
  const char* sock = std::getenv("SWAYSOCK");
  if (!sock) return 0;
  const std::string name(sock);
  const auto end = name.rfind(".sock");
  const auto start = name.rfind('.', end - 1);
  return static_cast<pid_t>(std::atoi(name.substr(start + 1, end - start - 1).c_str()));
}

bool QuarterTurned() {
  const e2e::Output outputs = e2e::RunCommand({"swaymsg", "-t", "get_outputs", "-r"});
  return outputs.out.find("\"transform\": \"90\"") != std::string::npos ||
         outputs.out.find("\"transform\": \"270\"") != std::string::npos;
}

// Areas as ticks read them, across the picture: each pixel is compared with
// the picture. Read from the wrong place of a turned output (the region
// turned half about the output's centre), each finds another colour.
TEST(Screencopy, ReadsThePictureWhereItIs) {
  const StderrFile log;
  const auto source = Open();
  ASSERT_TRUE(source);
  struct Area {
    int x, y, width, height;
  } areas[] = {
      {150, 271, 45, 256},  // the strip of a window at 150, 220 (a quarter turn: patch 2)
      {650, 271, 45, 256},  // the same over the second patch (turned: patch 1's edge)
      {380, 280, 40, 40},   // the first patch's top right corner (turned: no patch edge)
      {90, 690, 300, 20},   // along the first patch's bottom edge
      {0, 0, 64, 64},       // the output's top left corner (turned: its bottom right)
      {960, 704, 64, 64},   // its bottom right corner
  };
  for (const Area& a : areas) {
    SCOPED_TRACE(std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) +
                 "x" + std::to_string(a.height));
    const std::vector<ColorValue> pixels = Read(*source, a.x, a.y, a.width, a.height);
    int wrong = 0, checked = 0;
    for (int row = 0; row < a.height; ++row)
      for (int col = 0; col < a.width; ++col) {
        const auto want = PictureAt(a.x + col, a.y + row);
        if (!want) continue;
        ++checked;
        const ColorValue got = pixels[static_cast<std::size_t>(row) * a.width + col];
        if (got != *want && wrong++ < 3) {
          ADD_FAILURE() << "at " << a.x + col << "," << a.y + row << ": " << std::hex << got
                        << ", not " << *want;
        }
      }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(wrong, 0);
  }
  // On a quarter-turned output the compositor's way with regions was seen,
  // so the ticks above copied their areas only, not the whole output.
  if (QuarterTurned()) {
    EXPECT_EQ(log.Count("a turned output's region is copied"), 1) << log.Text();
    const std::string text = log.Text();
    const auto at = text.find("a turned output's region");
    if (at != std::string::npos)
      std::printf("the log: %s\n", text.substr(at, text.find('\n', at) - at).c_str());
  }
}

// Sway stopped: after the ticks a request may wait, the copy from before
// is no longer read, and the stall is said once however long it lasts; let
// go on, the area is read again and that is said; stopped again, the stall
// is said again.
TEST(Screencopy, AStalledCompositorIsNotReadAndIsSaidOnce) {
  const pid_t sway = SwayPid();
  ASSERT_GT(sway, 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{sway};
  const StderrFile log;
  const auto source = Open();
  ASSERT_TRUE(source);
  const char* const stalled = "the compositor gave no copy in time";
  const char* const back = "the compositor answers again";
  for (int stall = 1; stall <= 2; ++stall) {
    SCOPED_TRACE("stall " + std::to_string(stall));
    ASSERT_EQ(Read(*source, 150, 320, 20, 20)[0], kFirstPatch);
    ASSERT_EQ(::kill(sway, SIGSTOP), 0);
    // Twenty ticks: the request is given up on three times.
    int stale = 0;
    for (int tick = 0; tick < 20; ++tick)
      if (Tick(*source, 150, 320, 20, 20)[0] != kPixelReadFailure) ++stale;
    EXPECT_LE(stale, 6) << "the copy from before the stall was read on";
    EXPECT_EQ(log.Count(stalled), stall) << log.Text();
    ::kill(sway, SIGCONT);
    EXPECT_EQ(Read(*source, 150, 320, 20, 20)[0], kFirstPatch);
    EXPECT_EQ(log.Count(back), stall) << log.Text();
  }
}

}  // namespace
