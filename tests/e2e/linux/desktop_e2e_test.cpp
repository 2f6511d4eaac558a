// The same checks on every desktop the program must hold on (one CTest entry
// per desktop, each started by its fixture): the strip below the window
// reads the screen, not a shadow the compositor casts around the window, and
// the number keeps its colour when another window has the focus.
//
// The picture under the window: a light background with the patch
// (148, 74, 74) from column A and the patch (82, 90, 140) from column B, each
// at least 300 pixels wide and covering rows TOP to TOP + 400. A fixture
// that shows its own picture names it in COLORPROBE_SCENE=A,B,TOP; without
// it the test shows one itself (white, A = 400, B = 800, TOP = 0) through
// x_tool canvas. The window is placed through sway's IPC where SWAYSOCK is
// set, otherwise through the X window manager (xdotool).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "e2e_desktop.h"
#include "process.h"

using e2e::Output;
using e2e::Process;
using e2e::RunCommand;
using e2e::RunCommandApart;
using e2e::TempDir;
using e2e::WaitUntil;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kTimeout(10000);

// What the harness reports: the compact number, the counter, the window's
// outer and client geometry, and whether it has the focus.
struct Shown {
  std::string number, counter;
  int left = 0, top = 0, width = 0, height = 0, clientWidth = 0, clientHeight = 0;
  bool focused = false;
};

std::optional<Shown> Parse(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  if (fields.size() != 7) return std::nullopt;
  Shown s;
  s.number = fields[0];
  s.counter = fields[5];
  int label3 = 0, label1 = 0, focused = 0;
  if (std::sscanf(fields[6].c_str(), "%d %d %d %d %d %d %d %d %d", &s.left, &s.top, &s.width,
                  &s.height, &s.clientWidth, &s.clientHeight, &label3, &label1, &focused) != 9)
    return std::nullopt;
  s.focused = focused == 1;
  return s;
}

struct Scene {
  int patchColumn = 400, otherColumn = 800, top = 0;
};

Scene SceneOfThisDesktop() {
  Scene scene;
  if (const char* named = std::getenv("COLORPROBE_SCENE"))
    std::sscanf(named, "%d,%d,%d", &scene.patchColumn, &scene.otherColumn, &scene.top);
  return scene;
}

bool OnSway() {
  const char* sock = std::getenv("SWAYSOCK");
  return sock && *sock;
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale the fixture named must be the one the program runs in.
    if (const char* wanted = std::getenv("LC_ALL"); wanted && *wanted) {
      ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr) << "LC_ALL=" << wanted << " is not installed";
    }
    if (!std::getenv("COLORPROBE_SCENE")) {
      const std::string height = std::to_string(2000);
      canvas_ = std::make_unique<Process>(std::vector<std::string>{
          XTOOL, "canvas", "FFFFFF",
          std::to_string(scene_.patchColumn) + ",0,300," + height + ",944A4A",
          std::to_string(scene_.otherColumn) + ",0,300," + height + ",525A8C"});
      ASSERT_TRUE(canvas_->WaitLine([](const std::string&) { return true; }, kTimeout))
          << "the canvas did not show";
    }
    // Named as the installed program, so that a desktop's window rules for
    // it (as the user guide gives them) find the harness too.
    harness_ = std::make_unique<Process>(std::vector<std::string>{
        "sh", "-c", "exec \"$0\" 2>\"$1\"", dir_.Install(HARNESS, "colorprobe"),
        (dir_.Path() / "log").string()});
    first_ = WaitShown([](const Shown& s) { return std::atol(s.counter.c_str()) > 0; });
    ASSERT_TRUE(first_) << "the program reported nothing; " << Last();
    window_ = e2e::WaitWindow({"--pid", std::to_string(harness_->Pid())}, kTimeout);
    ASSERT_NE(window_, 0u) << "the program's window is not on the X server";
    // Compact, 40 wide; or wider where the desktop has a minimum size for
    // floating windows (sway: 75 x 50). The first tick that sees the window
    // at its size on the screen: a tick before the window manager mapped it
    // may still see the size the X window was made with (200 x 200, seen
    // under KWin 6 on a busy machine).
    const e2e::XGeometry mapped = e2e::GeometryOf(window_);
    first_ = WaitShown(
        [&](const Shown& s) { return s.width == mapped.width && s.height == mapped.height; });
    ASSERT_TRUE(first_) << "no tick saw the window at its size on the X server, " << mapped.width
                        << " x " << mapped.height << "; " << Last();
    ASSERT_GE(first_->width, 40);
    // Another application's window to give the focus to, away from the
    // strips below (desktops place it at the top left or in the middle).
    other_ = std::make_unique<Process>(std::vector<std::string>{XTOOL, "other"});
    const auto otherId = other_->WaitLine([](const std::string&) { return true; }, kTimeout);
    ASSERT_TRUE(otherId) << "the other window did not show";
    otherWindow_ = std::stoul(*otherId);
  }

  std::optional<Shown> WaitShown(const std::function<bool(const Shown&)>& match,
                                 milliseconds timeout = kTimeout) {
    const auto line = harness_->WaitLine(
        [&](const std::string& l) {
          const auto s = Parse(l);
          return s && match(*s);
        },
        timeout);
    return line ? Parse(*line) : std::nullopt;
  }

  std::string Last() {
    const auto& lines = harness_->Lines();
    const std::vector<std::uint8_t> log = e2e::ReadBytes(dir_.Path() / "log");
    return "last report: " + (lines.empty() ? std::string("(nothing)") : lines.back()) +
           "\nprogram's log: " + std::string(log.begin(), log.end());
  }

  // Asks the desktop to put the window's top-left corner at (x, y).
  void Place(pid_t pid, unsigned long window, int x, int y) {
    if (OnSway()) {
      RunCommand({"swaymsg", "[pid=" + std::to_string(pid) + "] move position " +
                                 std::to_string(x) + " " + std::to_string(y)});
    } else {
      RunCommand(
          {"xdotool", "windowmove", std::to_string(window), std::to_string(x), std::to_string(y)});
    }
  }

  // Moves the window until the program reports its outer top-left corner at
  // (x, y): a desktop may put a frame's offset between what is asked and
  // where the window lands, or put a window just mapped back once; a slow
  // one (KWin under emulation) takes a second or two to move it.
  std::optional<Shown> MoveTo(int x, int y) {
    int askX = x, askY = y;
    for (int attempt = 0; attempt < 4; ++attempt) {
      Place(harness_->Pid(), window_, askX, askY);
      const auto moved =
          WaitShown([&](const Shown& s) { return s.left == x && s.top == y; }, milliseconds(3000));
      if (moved) return moved;
      const auto& lines = harness_->Lines();
      for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (const auto s = Parse(*line)) {
          askX += x - s->left;
          askY += y - s->top;
          break;
        }
    }
    return std::nullopt;
  }

  // The report once the counter has moved on `ticks` times after `from`.
  std::optional<Shown> TicksLater(const Shown& from, int ticks) {
    const long start = std::atol(from.counter.c_str());
    return WaitShown([&](const Shown& s) { return std::atol(s.counter.c_str()) >= start + ticks; });
  }

  // Gives the focus to the program's window or to the other one, and waits
  // until the program sees it so.
  std::optional<Shown> SetFocus(bool toTheProgram) {
    const pid_t pid = toTheProgram ? harness_->Pid() : other_->Pid();
    const unsigned long window = toTheProgram ? window_ : otherWindow_;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (OnSway())
        RunCommand({"swaymsg", "[pid=" + std::to_string(pid) + "] focus"});
      else
        RunCommand({"xdotool", "windowactivate", std::to_string(window)});
      if (const auto state =
              WaitShown([&](const Shown& s) { return s.focused == toTheProgram; }, kTimeout / 3))
        return state;
    }
    return std::nullopt;
  }

  // The pixels the window drew in its client area as "pixel count" lines.
  // Its own frame is left out: the title bar above, and edges as wide on
  // the left, right and bottom (none where the X window is the client
  // area alone).
  std::string ClientPixels(const Shown& s) {
    const e2e::XGeometry g = e2e::GeometryOf(window_);
    const int edge = std::max(0, (g.width - s.clientWidth) / 2);
    const int x = edge;
    const int y = std::max(0, g.height - s.clientHeight - edge);
    return RunCommand({XTOOL, "colors", std::to_string(window_), std::to_string(x),
                       std::to_string(y), std::to_string(std::min(g.width, s.clientWidth)),
                       std::to_string(std::min(g.height, s.clientHeight))})
        .out;
  }

  Scene scene_ = SceneOfThisDesktop();
  TempDir dir_;
  std::unique_ptr<Process> canvas_;
  std::unique_ptr<Process> harness_;
  unsigned long window_ = 0;
  std::optional<Shown> first_;
  std::unique_ptr<Process> other_;
  unsigned long otherWindow_ = 0;
};

// The strip starts one row under the window's bottom-left corner. A shadow
// there is a darker copy of what lies below and reads as a colour of its
// own: inside a uniform patch it is found as "different" (a shaded copy of
// the patch), and over the light background it is sampled in place of a
// patch 20 pixels to the right. Some desktops shade a focused window more,
// so the strip is read with and without the focus.
TEST_F(Desktop, StripReadsTheScreenNotTheWindowsShadow) {
  // 80 rows into the patches, so the whole strip lies on them.
  const int stripTop = scene_.top + 80;
  const int top = stripTop - first_->height - 1;
  struct Case {
    const char* where;
    int left;
    const char* number;  // nullptr: nothing found, the number stays
  } cases[] = {
      // A number to start from that a shaded read of the patch cannot give.
      {"background, then (82, 90, 140) 20 pixels to the right", scene_.otherColumn - 20, "22"},
      {"inside the uniform (148, 74, 74) patch", scene_.patchColumn + 40, nullptr},
      {"background, then (148, 74, 74) 20 pixels to the right", scene_.patchColumn - 20, "0"},
  };
  for (const bool focused : {false, true}) {
    SCOPED_TRACE(focused ? "the window has the focus" : "another window has the focus");
    ASSERT_TRUE(SetFocus(focused)) << "the focus did not move; " << Last();
    std::string shownBefore;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.where);
      const auto placed = MoveTo(c.left, top);
      ASSERT_TRUE(placed) << "the window did not move to " << c.left << ", " << top << "; "
                          << Last();
      // The first number of each pass may wait for the screen source's
      // first frame (a portal's stream on a slow machine takes seconds);
      // each one after it is read within three ticks of the move.
      const auto later = shownBefore.empty() ? WaitShown([&](const Shown& s) {
        return std::atol(s.counter.c_str()) >= std::atol(placed->counter.c_str()) + 3 &&
               s.number == c.number;
      })
                                             : TicksLater(*placed, 3);
      ASSERT_TRUE(later) << "the ticks stopped, or the first number never came; " << Last();
      std::printf("%s, %s: window at %d, %d, outer %dx%d: shows %s\n",
                  focused ? "focused" : "unfocused", c.where, later->left, later->top, later->width,
                  later->height, later->number.c_str());
      EXPECT_EQ(later->focused, focused);
      EXPECT_EQ(later->number, c.number ? c.number : shownBefore)
          << (c.number ? "" : "a uniform strip found a colour");
      shownBefore = later->number;
    }
  }
}

// The compact view's number is drawn in the same colours whether the window
// has the focus or another window has: the program is used while another
// application has it.
TEST_F(Desktop, NumberKeepsItsColourWithoutTheFocus) {
  // Over the edge of the patch, for a number; then inside the patch, where
  // only a shaded read could find anything else (and that is 0 too).
  const int top = scene_.top + 80 - first_->height - 1;
  ASSERT_TRUE(MoveTo(scene_.patchColumn - 20, top)) << "the window did not move; " << Last();
  ASSERT_TRUE(WaitShown([](const Shown& s) {
    return !s.number.empty() && std::isdigit(static_cast<unsigned char>(s.number[0]));
  })) << "no number; "
      << Last();
  ASSERT_TRUE(MoveTo(scene_.patchColumn + 40, top)) << "the window did not move; " << Last();

  struct Shot {
    std::string pixels;
    Shown shown;
  };
  const auto shoot = [&](bool focused) -> std::optional<Shot> {
    const auto state = SetFocus(focused);
    if (!state) return std::nullopt;
    // Two ticks later the window has been drawn in that state.
    const auto later = TicksLater(*state, 2);
    if (!later || later->focused != focused) return std::nullopt;
    return Shot{ClientPixels(*later), *later};
  };
  const auto unfocused = shoot(false);
  ASSERT_TRUE(unfocused) << "the other window did not take the focus; " << Last();
  const auto focused = shoot(true);
  ASSERT_TRUE(focused) << "the window did not take the focus; " << Last();
  const auto unfocusedAgain = shoot(false);
  ASSERT_TRUE(unfocusedAgain) << "the other window did not take the focus back; " << Last();

  // The number is there: more than the face's one colour. Each line is
  // "AARRGGBB count", the darkest (the glyph's own colour) first.
  const auto colours = std::count(focused->pixels.begin(), focused->pixels.end(), '\n');
  ASSERT_GT(colours, 1) << "nothing drawn: " << focused->pixels;
  const auto darkest = [](const Shot& shot) { return shot.pixels.substr(0, 8); };
  std::printf("unfocused %s, focused %s, unfocused %s; darkest %s, %s, %s\n",
              unfocused->shown.number.c_str(), focused->shown.number.c_str(),
              unfocusedAgain->shown.number.c_str(), darkest(*unfocused).c_str(),
              darkest(*focused).c_str(), darkest(*unfocusedAgain).c_str());
  EXPECT_EQ(darkest(*unfocused), darkest(*focused));
  EXPECT_EQ(darkest(*unfocusedAgain), darkest(*focused));
  // The same number drawn alike, pixel for pixel.
  EXPECT_EQ(unfocused->shown.number, focused->shown.number);
  EXPECT_EQ(unfocusedAgain->shown.number, focused->shown.number);
  if (unfocused->shown.number == focused->shown.number) {
    EXPECT_TRUE(unfocused->pixels == focused->pixels) << "unfocused, then focused";
  }
  if (unfocusedAgain->shown.number == focused->shown.number) {
    EXPECT_TRUE(unfocusedAgain->pixels == focused->pixels) << "focused, then unfocused";
  }
}

// The window stays above another application's window that is newer,
// activated and raised over it. Where the compositor hands out its picture
// (grim, through wlroots' screencopy) the screen is read where the program
// sits: the number's dark glyph must show there, not the other window's
// white. Elsewhere the X window manager's stacking order (bottom first, in
// _NET_CLIENT_LIST_STACKING) must have the program after it; labwc's does
// not follow its own layers, which is why the picture comes first.
TEST_F(Desktop, StaysAboveANewerWindowRaisedOverIt) {
  const auto stacking = [] {
    std::vector<unsigned long> windows;
    const std::string out =
        RunCommand({"xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING"}).out;
    const auto hash = out.find('#');
    if (hash == std::string::npos) return windows;
    std::istringstream list(out.substr(hash + 1));
    for (std::string id; std::getline(list, id, ',');)
      windows.push_back(std::stoul(id, nullptr, 0));
    return windows;
  };
  const auto place = [](const std::vector<unsigned long>& windows, unsigned long window) {
    return std::find(windows.begin(), windows.end(), window) - windows.begin();
  };
  // The darkest pixel of a picture of the screen (logical pixels from x, y),
  // as the sum of its channels; nullopt where there is no such picture.
  const auto darkest = [](int x, int y, int width, int height) -> std::optional<int> {
    // Without a Wayland compositor or without grim there is no picture.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || !*wayland || RunCommand({"sh", "-c", "command -v grim"}).status != 0)
      return std::nullopt;
    const Output shot = RunCommandApart({"grim", "-t", "ppm", "-g",
                                         std::to_string(x) + "," + std::to_string(y) + " " +
                                             std::to_string(width) + "x" + std::to_string(height),
                                         "-"});
    int w = 0, h = 0, max = 0, header = 0;
    if (shot.status != 0 ||
        std::sscanf(shot.out.c_str(), "P6 %d %d %d%n", &w, &h, &max, &header) != 3 || max != 255)
      return std::nullopt;
    const std::size_t pixels = static_cast<std::size_t>(header) + 1;
    if (shot.out.size() < pixels + 3u * w * h) return std::nullopt;
    int least = 3 * 255;
    for (std::size_t i = pixels; i + 2 < pixels + 3u * w * h; i += 3)
      least = std::min(least, static_cast<unsigned char>(shot.out[i]) +
                                  static_cast<unsigned char>(shot.out[i + 1]) +
                                  static_cast<unsigned char>(shot.out[i + 2]));
    return least;
  };
  // The program's number over the uniform patch, then the other window over
  // the program's (it is 120 x 80, the program's window smaller), activated
  // and raised.
  const int left = scene_.patchColumn + 40, top = scene_.top + 80 - first_->height - 1;
  const auto placed = MoveTo(left, top);
  ASSERT_TRUE(placed) << "the window did not move; " << Last();
  Place(other_->Pid(), otherWindow_, left - 10, top - 10);
  ASSERT_TRUE(SetFocus(false)) << "the other window did not take the focus; " << Last();
  RunCommand({"xdotool", "windowraise", std::to_string(otherWindow_)});
  // The raise has had time to land.
  std::this_thread::sleep_for(milliseconds(500));

  if (const auto seen = darkest(left, top, placed->width, placed->height)) {
    std::printf(
        "the screen where the program is: darkest channel sum %d (the other window is "
        "white, 765)\n",
        *seen);
    EXPECT_LT(*seen, 3 * 128) << "the newer window covers the program: no glyph on the screen";
    return;
  }
  if (RunCommand({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out.find("not found") !=
      std::string::npos)
    GTEST_SKIP() << "no picture of the screen, and the desktop lists no stacking order";
  std::vector<unsigned long> windows;
  ASSERT_TRUE(WaitUntil(
      [&] {
        windows = stacking();
        return place(windows, window_) < static_cast<long>(windows.size()) &&
               place(windows, otherWindow_) < static_cast<long>(windows.size());
      },
      milliseconds(3000)))
      << "the stacking order lacks a window";
  std::string order;
  for (const unsigned long w : windows)
    order += (w == window_        ? "program "
              : w == otherWindow_ ? "other "
                                  : "") +
             std::to_string(w) + "; ";
  std::printf("stacking, bottom first: %s\n", order.c_str());
  EXPECT_GT(place(windows, window_), place(windows, otherWindow_))
      << "the newer window covers the program";
}

}  // namespace
