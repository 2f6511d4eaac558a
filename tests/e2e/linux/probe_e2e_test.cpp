// End-to-end tests of the probe on a real X server (Xvfb with openbox, set up
// by with-x.sh): the shipped program, and the same program with a reporter of
// its labels (probe_harness), driven by real X input through xdotool while
// another application (x_tool canvas) shows known colours.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include "e2e_desktop.h"
#include "process.h"

namespace fs = std::filesystem;
using e2e::GeometryOf;
using e2e::Ids;
using e2e::kClientLeft;
using e2e::kClientTop;
using e2e::kFrameHeight;
using e2e::Output;
using e2e::Process;
using e2e::ReadBytes;
using e2e::RunCommand;
using e2e::TempDir;
using e2e::WaitUntil;
using e2e::XGeometry;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kTimeout(8000);

// The colours of the scene: a plain background, the patch the probe is held
// over, and a second patch it is dragged to (exactly default mask 22).
constexpr const char* kBackground = "E0E0E0";
constexpr const char* kPatchColor = "944A4A";  // (148, 74, 74)
constexpr const char* kOtherColor = "525A8C";  // (82, 90, 140)

struct Size {
  int width = 0, height = 0;
};

// Zero when xdpyinfo does not say.
Size ScreenSize() {
  const Output out = RunCommand({"xdpyinfo"});
  Size s;
  const auto at = out.out.find("dimensions:");
  if (at != std::string::npos)
    std::sscanf(out.out.c_str() + at, "dimensions: %dx%d", &s.width, &s.height);
  return s;
}

// A whole decimal number, or nothing.
std::optional<unsigned long> Number(const std::string& text) {
  unsigned long n = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, n);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return n;
}

// Every visible window with its name, for failure messages.
std::string VisibleWindows() {
  std::string list;
  for (unsigned long id : Ids(RunCommand({"xdotool", "search", "--onlyvisible", "--name", ""}).out))
    list +=
        std::to_string(id) + " " + RunCommand({"xdotool", "getwindowname", std::to_string(id)}).out;
  return list;
}

std::vector<unsigned long> VisibleWindowsOf(pid_t pid) {
  return Ids(RunCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).out);
}

// The one visible window of a program, once it shows.
unsigned long ShownWindowOf(const Process& program) {
  unsigned long id = 0;
  WaitUntil(
      [&] {
        const auto ids = VisibleWindowsOf(program.Pid());
        if (ids.size() == 1) id = ids[0];
        return id != 0;
      },
      kTimeout);
  return id;
}

std::vector<unsigned long> WindowsNamed(const std::string& name) {
  return Ids(RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}).out);
}

unsigned long ActiveWindow() {
  const auto ids = Ids(RunCommand({"xdotool", "getactivewindow"}).out);
  return ids.empty() ? 0 : ids[0];
}

void Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Output out = RunCommand(argv, {}, true);
  ASSERT_EQ(out.status, 0) << out.out;
}

// What the harness printed: the six labels and the geometry it reads.
struct Shown {
  std::string number, color, first, second, third, counter;
  int left = 0, top = 0, width = 0, height = 0, clientWidth = 0, clientHeight = 0;
  int label3Height = 0, label1Height = 0;
};

std::optional<Shown> Parse(const std::string& line) {
  std::vector<std::string> f;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
  if (f.size() != 7) return std::nullopt;
  Shown s{f[0], f[1], f[2], f[3], f[4], f[5]};
  std::istringstream(f[6]) >> s.left >> s.top >> s.width >> s.height >> s.clientWidth >>
      s.clientHeight >> s.label3Height >> s.label1Height;
  return s;
}

std::optional<Shown> WaitShown(Process& harness, const std::function<bool(const Shown&)>& match,
                               milliseconds timeout = kTimeout) {
  const auto line = harness.WaitLine(
      [&](const std::string& l) {
        const auto s = Parse(l);
        return s && match(*s);
      },
      timeout);
  return line ? Parse(*line) : std::nullopt;
}

// The tick counter shown; nothing before the first tick ("Count").
std::optional<unsigned long> Ticks(const Shown& s) { return Number(s.counter); }

// Waits until the harness's tick counter has moved on `ticks` times, which
// proves the program ran that many ticks. False when it did not in time (the
// program stalled), or as soon as `never`, checked meanwhile, holds.
bool WaitTicks(Process& harness, int ticks, const std::function<bool()>& never = nullptr) {
  const std::vector<std::string>& lines = harness.Lines();
  std::optional<unsigned long> last;
  for (auto line = lines.rbegin(); line != lines.rend() && !last; ++line)
    if (const auto shown = Parse(*line)) last = Ticks(*shown);
  std::size_t next = lines.size();
  int moved = 0;
  bool broken = false;
  WaitUntil(
      [&] {
        if (never && never()) return broken = true;
        const std::vector<std::string>& now = harness.Lines();
        for (; next < now.size(); ++next) {
          const auto shown = Parse(now[next]);
          const auto counter = shown ? Ticks(*shown) : std::nullopt;
          if (!counter || counter == last) continue;
          last = counter;
          ++moved;
        }
        return moved >= ticks;
      },
      kTimeout);
  return !broken && moved >= ticks;
}

bool AnyPrompt() { return !WindowsNamed("ユーザ設定").empty(); }

// The screen the probe is held over: the patch lies across the strip below
// the centred compact window; the other patch is far from it.
class ProbeScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = ScreenSize();
    ASSERT_TRUE(screen_.width > 0 && screen_.height > 0) << "xdpyinfo gave no screen size";
    // Below the expanded window too, so the strip starts on the background.
    patchTop_ = screen_.height / 2 + 100;
    const std::string patch = std::to_string(screen_.width / 2 - 100) + "," +
                              std::to_string(patchTop_) + ",200,100," + kPatchColor;
    const std::string other = "100,100,200,300," + std::string(kOtherColor);
    canvas_ = std::make_unique<Process>(
        std::vector<std::string>{XTOOL, "canvas", kBackground, patch, other});
    const auto id = canvas_->WaitLine([](const std::string&) { return true; }, kTimeout);
    ASSERT_TRUE(id) << "the canvas did not show";
    const auto window = Number(*id);
    ASSERT_TRUE(window) << "the canvas printed no window id: " << *id;
    canvasId_ = *window;
    // The pointer starts away from where the probe will be.
    Xdo({"mousemove", "0", "0"});
  }

  // Gives the focus to the other application.
  void FocusCanvas() {
    Xdo({"windowactivate", "--sync", std::to_string(canvasId_)});
    ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == canvasId_; }, kTimeout));
  }

  unsigned long WaitWindowNamed(const std::string& name) {
    unsigned long id = 0;
    WaitUntil(
        [&] {
          const auto ids = WindowsNamed(name);
          if (!ids.empty()) id = ids[0];
          return id != 0;
        },
        kTimeout);
    return id;
  }

  // Esc typed into the other application, and the prompt that it opens,
  // holding the focus.
  // A new press counts once a tick has seen Esc up since the last one.
  unsigned long EscOpensPrompt(Process& harness) {
    EXPECT_TRUE(WaitTicks(harness, 2)) << "the program stopped ticking";
    return EscOpensPrompt();
  }
  // The first Esc since the program started needs no wait: its key watch
  // began before its window showed.
  unsigned long EscOpensPrompt() {
    FocusCanvas();
    Xdo({"key", "Escape"});
    const unsigned long prompt = WaitWindowNamed("ユーザ設定");
    EXPECT_NE(prompt, 0u) << "Esc in another application opened no prompt; windows:\n"
                          << VisibleWindows();
    EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == prompt; }, kTimeout))
        << "the prompt did not get the focus";
    return prompt;
  }

  void WaitGone(unsigned long window) {
    EXPECT_TRUE(WaitUntil(
        [&] {
          const Output info = RunCommand({"xwininfo", "-id", std::to_string(window)}, {}, true);
          return info.status != 0 || info.out.find("IsViewable") == std::string::npos;
        },
        kTimeout))
        << "window " << window << " stayed open";
  }

  // Closes the program through the window manager, as the close box does.
  void CloseBox(unsigned long window, Process& program) {
    ASSERT_EQ(RunCommand({XTOOL, "close", std::to_string(window)}).status, 0);
    const auto status = program.Wait(kTimeout);
    ASSERT_TRUE(status) << "the program did not end after its window was closed";
    EXPECT_EQ(*status, 0);
  }

  Size screen_;
  int patchTop_ = 0;
  std::unique_ptr<Process> canvas_;
  unsigned long canvasId_ = 0;
};

TEST(NoDisplay, SaysSoInOneLineAndFails) {
  const Output out = RunCommand({COLORPROBE}, {"-DISPLAY", "-WAYLAND_DISPLAY"}, true);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), 1) << out.out;
  EXPECT_NE(out.out.find("DISPLAY"), std::string::npos) << out.out;
}

// The X server goes away under the program (the session ended, the server
// was stopped): GDK would end the process at once; the masks are saved first.
TEST(DisplayLost, TheMasksAreSavedBeforeTheProcessEnds) {
  Process xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
  const auto number = xvfb.WaitLine([](const std::string&) { return true; }, kTimeout);
  ASSERT_TRUE(number) << "Xvfb did not start";
  const std::string display = "DISPLAY=:" + *number;
  TempDir dir;
  Process probe({dir.Install(COLORPROBE)}, {display, "-WAYLAND_DISPLAY"});
  ASSERT_TRUE(WaitUntil(
      [&] {
        return !RunCommand(
                    {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(probe.Pid())},
                    {display})
                    .out.empty();
      },
      kTimeout))
      << "the program showed no window";
  ASSERT_FALSE(fs::exists(dir.Path() / "colorprobe.dat"));
  ASSERT_EQ(::kill(xvfb.Pid(), SIGTERM), 0);
  EXPECT_EQ(probe.Wait(kTimeout), 1);
  EXPECT_EQ(ReadBytes(dir.Path() / "colorprobe.dat").size(), 93u);
}

// The shipped program leaves the default masks at its close. The program
// (with the reporter of its ticks) starts compact, centred and above; Esc in
// another application opens the prompt; cancel and an out-of-range number
// change nothing; 5 teaches the patch to mask 5, which the file holds after
// the close box and the next start shows.
TEST_F(ProbeScreen, StartsCompactCentredAboveAndTeachesMaskFromEsc) {
  // A run that teaches nothing: the file it leaves is the defaults.
  TempDir plain;
  {
    Process probe({plain.Install(COLORPROBE)});
    const unsigned long window = ShownWindowOf(probe);
    ASSERT_NE(window, 0u);
    CloseBox(window, probe);
  }
  const std::vector<std::uint8_t> defaults = ReadBytes(plain.Path() / "colorprobe.dat");
  ASSERT_EQ(defaults.size(), 93u);

  TempDir dir;
  Process probe({dir.Install(HARNESS)});
  const unsigned long window = ShownWindowOf(probe);
  ASSERT_NE(window, 0u);

  // The window is the whole form, its own frame included: the window
  // manager adds none, and is told it need not.
  const XGeometry g = GeometryOf(window);
  EXPECT_EQ(g.frameLeft + g.frameRight + g.frameTop + g.frameBottom, 0)
      << "the window manager framed the window";
  EXPECT_EQ(g.width, 40);
  EXPECT_EQ(g.height, 21 + kFrameHeight);
  EXPECT_NEAR(g.x, (screen_.width - g.width) / 2, 1);
  EXPECT_NEAR(g.y, (screen_.height - g.height) / 2, 1);
  const std::string properties =
      RunCommand({"xprop", "-id", std::to_string(window), "_NET_WM_STATE", "_MOTIF_WM_HINTS",
                  "_GTK_FRAME_EXTENTS", "_COLORPROBE_FRAME"})
          .out;
  EXPECT_NE(properties.find("_NET_WM_STATE_ABOVE"), std::string::npos) << properties;
  // Motif hints: functions and decorations given, move and close, no decorations.
  EXPECT_NE(properties.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0x0,"),
            std::string::npos)
      << properties;
  EXPECT_NE(properties.find("_GTK_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"), std::string::npos)
      << properties;
  // The frame it draws, declared for scripts that click into it.
  EXPECT_NE(properties.find(e2e::DeclaredFrameAt(1) + "\n"), std::string::npos) << properties;
  // The window manager offers the close box's action, and neither minimise,
  // maximise nor resize.
  const std::string actions =
      RunCommand({"xprop", "-id", std::to_string(window), "_NET_WM_ALLOWED_ACTIONS"}).out;
  EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
  for (const char* offered : {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                              "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
    EXPECT_EQ(actions.find(offered), std::string::npos) << actions;

  // Another application has the focus and the probe stays on top of it.
  FocusCanvas();
  const std::string stackingProperty =
      RunCommand({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out;
  const auto stacking = Ids(stackingProperty.substr(stackingProperty.find('#') + 1));
  ASSERT_FALSE(stacking.empty());
  EXPECT_EQ(stacking.back(), window) << "the probe is not above the focused application";

  // There is no minimised state: a minimise request gives the window back.
  Xdo({"windowminimize", std::to_string(window)});
  RunCommand({"sleep", "0.3"});  // the window manager has acted on it by then
  EXPECT_TRUE(WaitUntil(
      [&] {
        return RunCommand({"xprop", "-id", std::to_string(window), "WM_STATE"})
                   .out.find("window state: Normal") != std::string::npos;
      },
      kTimeout))
      << "the window stayed minimised";

  // Esc in the prompt cancels it. The prompt opens at a tick's key poll,
  // before that tick's probe, so the teach below comes after a sample.
  unsigned long prompt = EscOpensPrompt(probe);
  Xdo({"key", "Escape"});
  WaitGone(prompt);

  // 30 is out of range: the message, and nothing taught.
  prompt = EscOpensPrompt(probe);
  Xdo({"type", "30"});
  Xdo({"key", "Return"});
  const unsigned long message = WaitWindowNamed("ColorProbe");
  ASSERT_NE(message, 0u) << "no range message";
  WaitGone(prompt);
  ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == message; }, kTimeout));
  Xdo({"key", "Return"});
  WaitGone(message);

  prompt = EscOpensPrompt(probe);
  Xdo({"type", "5"});
  Xdo({"key", "Return"});
  WaitGone(prompt);

  CloseBox(window, probe);
  std::vector<std::uint8_t> taught = ReadBytes(dir.Path() / "probe_harness.dat");
  ASSERT_EQ(taught.size(), 93u);
  EXPECT_EQ(taught[15], 148);
  EXPECT_EQ(taught[16], 74);
  EXPECT_EQ(taught[17], 74);
  // Everything else is as a run that taught nothing left it.
  std::copy(defaults.begin() + 15, defaults.begin() + 18, taught.begin() + 15);
  EXPECT_EQ(taught, defaults);

  // The next start loads it: over the patch, mask 5 now wins.
  TempDir next;
  const std::string harness = next.Install(HARNESS);
  fs::copy_file(dir.Path() / "probe_harness.dat", next.Path() / "probe_harness.dat");
  Process restarted({harness});
  EXPECT_TRUE(WaitShown(restarted, [](const Shown& s) { return s.number == "5"; }))
      << "the taught mask was not shown after a restart";
}

// A program replaced on disk while it runs (a rebuild, an unpacked release, a
// package upgrade) still saves beside itself, under the name the next start
// reads.
TEST_F(ProbeScreen, SavesWhereTheNextStartReadsAfterItsFileWasReplaced) {
  TempDir dir;
  const std::string exe = dir.Install(COLORPROBE);
  Process probe({exe});
  const unsigned long window = ShownWindowOf(probe);
  ASSERT_NE(window, 0u);
  // As an installer does it: the new file is renamed over the old one.
  fs::copy_file(COLORPROBE, exe + ".new");
  fs::rename(exe + ".new", exe);
  CloseBox(window, probe);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"colorprobe", "colorprobe.dat"}));
  EXPECT_EQ(ReadBytes(dir.Path() / "colorprobe.dat").size(), 93u);
}

// The files in a folder, by name.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The program as the package installs it (scripts/test-package.sh unpacks
// the package and names the program in COLORPROBE_INSTALLED): the masks it
// is taught go to the user's own configuration folder,
// $XDG_CONFIG_HOME/colorprobe, or ~/.config/colorprobe when that is not set,
// even though its own folder is writable to the user who runs it (root, or
// a group's member in a shared /usr/local/bin), and its folder gains no file.
TEST_F(ProbeScreen, InstalledProgramKeepsTheMasksInTheUsersFolder) {
  const char* program = std::getenv("COLORPROBE_INSTALLED");
  ASSERT_TRUE(program && *program) << "COLORPROBE_INSTALLED names no installed program";
  const fs::path bin = fs::path(program).parent_path();
  ASSERT_EQ(::access(bin.c_str(), W_OK), 0) << bin << " is not writable: the test proves nothing";
  const std::vector<std::string> binBefore = FilesIn(bin);

  TempDir home;
  const fs::path config = home.Path() / "config";
  Process probe({program}, {"HOME=" + home.Path().string(), "XDG_CONFIG_HOME=" + config.string()});
  const unsigned long window = ShownWindowOf(probe);
  ASSERT_NE(window, 0u);
  // The installed program reports no ticks. Its first one replaces the
  // caption 番号, two wide glyphs, with the one narrow digit of the mask: the
  // right half of the compact window is then bare, and a sample was taken.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return RunCommand({XTOOL, "ink", std::to_string(window), std::to_string(kClientLeft + 20),
                           std::to_string(kClientTop), "14", "21"})
                   .out == "0\n";
      },
      kTimeout))
      << "no tick drew the mask's number";
  const unsigned long prompt = EscOpensPrompt();
  ASSERT_NE(prompt, 0u);
  Xdo({"type", "5"});
  Xdo({"key", "Return"});
  WaitGone(prompt);
  CloseBox(window, probe);
  const std::vector<std::uint8_t> taught = ReadBytes(config / "colorprobe" / "colorprobe.dat");
  ASSERT_EQ(taught.size(), 93u) << "no mask file in " << config / "colorprobe";
  EXPECT_EQ(std::vector<std::uint8_t>(taught.begin() + 15, taught.begin() + 18),
            (std::vector<std::uint8_t>{148, 74, 74}))
      << "mask 5 is not the patch's colour";
  EXPECT_FALSE(fs::exists(bin / "colorprobe.dat"));

  // Without XDG_CONFIG_HOME: under ~/.config.
  Process plain({program}, {"HOME=" + home.Path().string(), "-XDG_CONFIG_HOME"});
  const unsigned long plainWindow = ShownWindowOf(plain);
  ASSERT_NE(plainWindow, 0u);
  CloseBox(plainWindow, plain);
  EXPECT_EQ(ReadBytes(home.Path() / ".config" / "colorprobe" / "colorprobe.dat").size(), 93u);
  EXPECT_EQ(FilesIn(bin), binBefore) << bin << " gained a file";
}

// Closing asks whether to quit without saving when the mask file cannot be
// written (here its temporary file cannot be made): No keeps the window, and
// the Esc that answered No opens no prompt; Yes ends the program.
TEST_F(ProbeScreen, CloseAsksWhenTheMaskFileCannotBeWritten) {
  TempDir dir;
  Process probe({dir.Install(HARNESS)});
  const unsigned long window = ShownWindowOf(probe);
  ASSERT_NE(window, 0u);
  // A folder where the file goes: the save's rename fails.
  fs::create_directory(dir.Path() / "probe_harness.dat");

  const auto askToClose = [&] {
    RunCommand({XTOOL, "close", std::to_string(window)});
    const unsigned long question = WaitWindowNamed("ColorProbe");
    EXPECT_NE(question, 0u) << "no question after a failed save";
    EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == question; }, kTimeout));
    return question;
  };

  const unsigned long question = askToClose();
  Xdo({"key", "Escape"});
  WaitGone(question);
  // Two ticks, in which that Esc must start nothing.
  EXPECT_TRUE(WaitTicks(probe, 2, AnyPrompt)) << "no two ticks without a prompt";
  EXPECT_FALSE(AnyPrompt()) << "the Esc that answered No opened the prompt";
  EXPECT_FALSE(probe.Wait(milliseconds(0))) << "No ended the program";

  askToClose();
  Xdo({"key", "Return"});
  const auto status = probe.Wait(kTimeout);
  ASSERT_TRUE(status) << "Yes did not end the program";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(fs::is_directory(dir.Path() / "probe_harness.dat"));
}

// A mask file that could not be read at start is not overwritten unasked;
// Esc, the tool's own key, cancels the question and keeps the window.
TEST_F(ProbeScreen, EscAtTheOverwriteQuestionKeepsTheWindow) {
  TempDir dir;
  fs::create_directory(dir.Path() / "colorprobe.dat");
  Process probe({dir.Install(COLORPROBE)});
  const unsigned long failure = WaitWindowNamed("ColorProbe");
  ASSERT_NE(failure, 0u) << "no load failure at start";
  ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == failure; }, kTimeout));
  Xdo({"key", "Return"});
  WaitGone(failure);
  const unsigned long window = ShownWindowOf(probe);
  ASSERT_NE(window, 0u);

  RunCommand({XTOOL, "close", std::to_string(window)});
  const unsigned long question = WaitWindowNamed("ColorProbe");
  ASSERT_NE(question, 0u) << "no overwrite question";
  ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == question; }, kTimeout));
  Xdo({"key", "Escape"});
  WaitGone(question);
  EXPECT_FALSE(probe.Wait(milliseconds(1000))) << "Esc ended the program";
  EXPECT_TRUE(fs::is_directory(dir.Path() / "colorprobe.dat"));
}

// Taught masks outlive any end of the program: each teach is saved at once
// (so even SIGKILL loses nothing), and a request to end saves again and ends
// as a close does.
TEST_F(ProbeScreen, TaughtMasksOutliveTheProgramsEnd) {
  struct Case {
    const char* name;
    int signal;
    bool removeTheTeachesSave;  // so only the save at the end can bring it back
    std::optional<int> status;
  } cases[] = {
      {"kill -KILL", SIGKILL, false, -1},
      {"kill -TERM", SIGTERM, true, 0},
      {"kill -HUP", SIGHUP, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.Path() / "probe_harness.dat";
    Process probe({dir.Install(HARNESS)});
    const unsigned long window = ShownWindowOf(probe);
    ASSERT_NE(window, 0u);
    // Taught only once a tick has sampled the patch.
    const unsigned long prompt = EscOpensPrompt(probe);
    ASSERT_NE(prompt, 0u);
    Xdo({"type", "5"});
    Xdo({"key", "Return"});
    WaitGone(prompt);
    if (c.removeTheTeachesSave) {
      EXPECT_TRUE(WaitUntil([&] { return fs::exists(file); }, kTimeout))
          << "not saved at the teach";
      fs::remove(file);
    }
    ASSERT_EQ(::kill(probe.Pid(), c.signal), 0);
    EXPECT_EQ(probe.Wait(kTimeout), c.status);
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    ASSERT_EQ(bytes.size(), 93u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 15, bytes.begin() + 18),
              (std::vector<std::uint8_t>{148, 74, 74}));
  }
}

// The Esc that closes the prompt is the prompt's own: tapped, or held down
// through the close and let go two ticks later, it opens no new prompt. The
// next press in the other application does.
TEST_F(ProbeScreen, EscThatClosesThePromptOpensNoOther) {
  TempDir dir;
  Process probe({dir.Install(HARNESS)});
  const unsigned long window = ShownWindowOf(probe);
  ASSERT_NE(window, 0u);

  struct Case {
    const char* name;
    std::vector<std::string> keys;  // typed into the prompt
  } cases[] = {
      {"held", {"xdotool", "keydown", "Escape", "sleep", "0.7", "keyup", "Escape"}},
      {"tapped", {"xdotool", "key", "Escape"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned long prompt = EscOpensPrompt(probe);
    ASSERT_NE(prompt, 0u);
    Process keys(c.keys);
    WaitGone(prompt);
    // Watched until three ticks after the key is up again: a prompt that
    // opens and is closed at once by the key's repeats still counts.
    bool opened = false;
    EXPECT_TRUE(WaitUntil(
        [&] {
          opened = opened || AnyPrompt();
          return opened || keys.Wait(milliseconds(0)).has_value();
        },
        kTimeout))
        << "the keys were not typed";
    EXPECT_TRUE(opened || WaitTicks(probe, 3, AnyPrompt))
        << "three ticks did not pass without a prompt";
    EXPECT_FALSE(opened || AnyPrompt()) << "the Esc that closed the prompt opened it again";
  }

  const unsigned long prompt = EscOpensPrompt(probe);
  ASSERT_NE(prompt, 0u);
  Xdo({"key", "Escape"});
  WaitGone(prompt);
  CloseBox(window, probe);
}

// A key still held as one of the program's dialogs opens is not the
// dialog's: held well past the X server's auto-repeat delay (660 ms on
// Xvfb), its repeats neither cancel the prompt that Esc in the other
// application opened nor dismiss the range message that Enter led to; a new
// press does.
TEST_F(ProbeScreen, KeyHeldAsADialogOpensIsNotTheDialogs) {
  TempDir dir;
  Process probe({dir.Install(HARNESS)});
  const unsigned long window = ShownWindowOf(probe);
  ASSERT_NE(window, 0u);
  const auto viewable = [](unsigned long id) {
    return RunCommand({"xwininfo", "-id", std::to_string(id)}, {}, true).out.find("IsViewable") !=
           std::string::npos;
  };

  struct Case {
    const char* name;
    const char* key;
    const char* dialog;            // its title
    std::function<void()> leadUp;  // up to the key's press
  } cases[] = {
      {"Esc in the other application, the prompt", "Escape", "ユーザ設定",
       [&] {
         EXPECT_TRUE(WaitTicks(probe, 2)) << "the program stopped ticking";
         FocusCanvas();
       }},
      {"Enter in the prompt, the range message", "Return", "ColorProbe",
       [&] {
         ASSERT_NE(EscOpensPrompt(probe), 0u);
         Xdo({"type", "30"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.leadUp();
    Xdo({"keydown", c.key});
    const unsigned long dialog = WaitWindowNamed(c.dialog);
    ASSERT_NE(dialog, 0u) << "no dialog; windows:\n" << VisibleWindows();
    EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == dialog; }, kTimeout))
        << "the dialog did not get the focus";
    RunCommand({"sleep", "1.5"});  // some 20 repeats at Xvfb's 25 a second
    Xdo({"keyup", c.key});
    RunCommand({"sleep", "0.3"});
    EXPECT_TRUE(viewable(dialog)) << "the held key's repeats closed the dialog";
    Xdo({"key", c.key});
    WaitGone(dialog);
  }
  CloseBox(window, probe);
}

// A plain X server is read directly even where a Wayland session is named
// in the environment (an X server nested in a Wayland desktop): the probe
// starts without a message, even over the X server's black root window.
TEST_F(ProbeScreen, PlainXServerIsReadDirectlyWhateverTheSessionSays) {
  TempDir dir;
  canvas_.reset();  // leaves Xvfb's black root window
  ASSERT_TRUE(WaitUntil([] { return WindowsNamed("canvas").empty(); }, kTimeout));
  Process probe({dir.Install(COLORPROBE)},
                {"WAYLAND_DISPLAY=wayland-e2e", "XDG_SESSION_TYPE=wayland"});
  EXPECT_NE(ShownWindowOf(probe), 0u) << "the probe did not start";
  EXPECT_TRUE(WindowsNamed("ColorProbe").empty()) << "a message over a plain X server";
}

// Over the patch the compact view shows 0; a double click expands it to the
// colour and the three candidates, a double click on Label1 does nothing, and
// another on the bare area goes back.
TEST_F(ProbeScreen, ShowsNearestMaskAndExpandsOnDoubleClick) {
  TempDir dir;
  Process harness({dir.Install(HARNESS)});
  const auto compact = WaitShown(harness, [](const Shown& s) { return s.number == "0"; });
  ASSERT_TRUE(compact) << "the patch was not identified";
  EXPECT_EQ(compact->width, 40);
  EXPECT_EQ(compact->clientHeight, 21);
  EXPECT_EQ(compact->color, "info");
  EXPECT_EQ(compact->first, "info");

  const unsigned long window = ShownWindowOf(harness);
  ASSERT_NE(window, 0u);
  XGeometry g = GeometryOf(window);
  // At a point of the client area.
  const auto doubleClick = [&](int x, int y) {
    Xdo({"mousemove", std::to_string(g.x + kClientLeft + x), std::to_string(g.y + kClientTop + y)});
    Xdo({"click", "--repeat", "2", "--delay", "60", "1"});
  };

  doubleClick(30, 10);  // right of the number: the bare form
  const auto expanded = WaitShown(harness, [](const Shown& s) {
    return s.width == 320 && s.clientHeight == 64 && s.color != "info";
  });
  ASSERT_TRUE(expanded) << "a double click did not expand the view";
  EXPECT_EQ(expanded->number, "0");
  EXPECT_EQ(expanded->color, "[色値] 004A4A94(148,74,74)");
  EXPECT_EQ(expanded->first, "[候補1] 0 (0)");
  EXPECT_EQ(expanded->second, "[候補2] 13 (41)");
  EXPECT_EQ(expanded->third, "[候補3] 15 (41)");
  ASSERT_TRUE(WaitUntil([&] { return GeometryOf(window).height == 64 + kFrameHeight; }, kTimeout));
  g = GeometryOf(window);
  EXPECT_EQ(g.width, 320);

  doubleClick(70, 5);  // on Label1
  ASSERT_FALSE(harness.Lines().empty());
  const auto last = Parse(harness.Lines().back());
  ASSERT_TRUE(last && Ticks(*last)) << "no counter in: " << harness.Lines().back();
  const unsigned long counter = *Ticks(*last);
  // Two ticks later the view is still expanded.
  const auto later = WaitShown(harness, [&](const Shown& s) {
    const auto ticks = Ticks(s);
    return ticks && *ticks >= counter + 2;
  });
  ASSERT_TRUE(later);
  EXPECT_EQ(later->width, 320);

  doubleClick(30, 30);  // below Label5's line, left of the candidates: bare
  EXPECT_TRUE(WaitShown(harness, [](const Shown& s) {
    return s.width == 40 && s.clientHeight == 21;
  })) << "a second double click did not go back to the compact view";
}

// A press does not drag the window until the pointer has crossed the bare
// area; then press-and-drag moves it, and the next tick reads below its new
// place.
TEST_F(ProbeScreen, DragsOnlyOnceArmedAndProbesBelowTheNewPlace) {
  TempDir dir;
  Process harness({dir.Install(HARNESS)});
  const auto start = WaitShown(harness, [](const Shown& s) { return s.number == "0" && Ticks(s); });
  ASSERT_TRUE(start);
  const unsigned long startTicks = *Ticks(*start);
  const unsigned long window = ShownWindowOf(harness);
  ASSERT_NE(window, 0u);
  const XGeometry g = GeometryOf(window);

  // From a point of the client area.
  const auto drag = [&](int x, int y, int dx, int dy) {
    const int ax = g.x + kClientLeft + x, ay = g.y + kClientTop + y;
    Xdo({"mousemove", std::to_string(ax), std::to_string(ay)});
    Xdo({"mousedown", "1"});
    Xdo({"sleep", "0.3", "mousemove", std::to_string(ax + dx / 2), std::to_string(ay + dy / 2),
         "sleep", "0.1", "mousemove", std::to_string(ax + dx), std::to_string(ay + dy), "sleep",
         "0.3"});
    Xdo({"mouseup", "1"});
  };

  // Straight onto the number (no motion over the bare area), then drag.
  drag(5, 8, 200, 200);
  const auto unarmed = WaitShown(harness, [&](const Shown& s) {
    const auto ticks = Ticks(s);
    return ticks && *ticks >= startTicks + 3;
  });
  ASSERT_TRUE(unarmed);
  EXPECT_EQ(unarmed->left, start->left);
  EXPECT_EQ(unarmed->top, start->top);

  // Across the bare area, then a press on the number drags: to above the
  // other patch, so the strip starts on the background and meets it.
  Xdo({"mousemove", std::to_string(g.x + kClientLeft + 30), std::to_string(g.y + kClientTop + 10)});
  drag(5, 8, 150 - start->left, 20 - start->top);
  const auto moved = WaitShown(harness, [&](const Shown& s) {
    return std::abs(s.left - 150) <= 2 && std::abs(s.top - 20) <= 2;
  });
  ASSERT_TRUE(moved) << "the window did not move";
  EXPECT_TRUE(WaitShown(harness, [&](const Shown& s) {
    return s.number == "22" && s.left == moved->left && s.top == moved->top;
  })) << "the tick after the move did not read the other patch";
}

// The window's own frame: a double click on its title bar changes nothing,
// a press there moves the window whether or not the drag is armed, and the
// close box, which the compact view has too, ends the program as a close
// does.
TEST_F(ProbeScreen, OwnTitleBarMovesTheWindowAndItsCloseBoxCloses) {
  TempDir dir;
  Process harness({dir.Install(HARNESS)});
  const auto start = WaitShown(harness, [](const Shown& s) { return s.number == "0" && Ticks(s); });
  ASSERT_TRUE(start);
  const unsigned long window = ShownWindowOf(harness);
  ASSERT_NE(window, 0u);
  XGeometry g = GeometryOf(window);
  // Left of the close box, straight there: the pointer never crosses the
  // client area.
  const int titleX = g.x + e2e::kFrameEdge + 4, titleY = g.y + e2e::kFrameEdge + 8;

  Xdo({"mousemove", std::to_string(titleX), std::to_string(titleY)});
  Xdo({"click", "--repeat", "2", "--delay", "60", "1"});
  ASSERT_TRUE(WaitTicks(harness, 2)) << "the program stopped ticking";
  const auto after = Parse(harness.Lines().back());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->width, 40) << "a double click on the title bar changed the view";
  EXPECT_EQ(after->height, start->height);
  EXPECT_EQ(after->left, start->left);
  EXPECT_EQ(after->top, start->top);

  Xdo({"mousedown", "1"});
  Xdo({"sleep", "0.3", "mousemove", std::to_string(titleX + 50), std::to_string(titleY + 30),
       "sleep", "0.1", "mousemove", std::to_string(titleX + 100), std::to_string(titleY + 60),
       "sleep", "0.3"});
  Xdo({"mouseup", "1"});
  EXPECT_TRUE(WaitShown(harness,
                        [&](const Shown& s) {
                          return std::abs(s.left - (start->left + 100)) <= 2 &&
                                 std::abs(s.top - (start->top + 60)) <= 2;
                        }))
      << "a drag on the title bar did not move the window; last: " << harness.Lines().back();

  g = GeometryOf(window);
  Xdo({"mousemove", std::to_string(g.x + g.width - e2e::kCloseBoxFromRight),
       std::to_string(g.y + e2e::kCloseBoxFromTop)});
  Xdo({"click", "1"});
  const auto status = harness.Wait(kTimeout);
  ASSERT_TRUE(status) << "the close box did not end the program";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadBytes(dir.Path() / "probe_harness.dat").size(), 93u)
      << "nothing saved at the close";
}

// Under a compositor that draws shadows (with-picom.sh): the probe window
// casts none on the strip, which starts one row under it. A patch begins two
// rows into the strip, where a shadow would lie, and must read as its own
// colour, in both views.
TEST(Compositor, StripUnderTheWindowIsNotShaded) {
  ASSERT_EQ(RunCommand({XTOOL, "composited"}).status, 0) << "no compositor runs";
  TempDir dir;
  Process harness({dir.Install(HARNESS)});
  const auto start = WaitShown(harness, [](const Shown&) { return true; });
  ASSERT_TRUE(start) << "the probe did not start";
  unsigned long window = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto ids = VisibleWindowsOf(harness.Pid());
        if (ids.size() == 1) window = ids[0];
        return window != 0;
      },
      kTimeout));

  // Expanded, so the colour line shows what was sampled.
  const XGeometry g = GeometryOf(window);
  Xdo({"mousemove", std::to_string(g.x + kClientLeft + 30), std::to_string(g.y + kClientTop + 10)});
  Xdo({"click", "--repeat", "2", "--delay", "60", "1"});
  const auto expanded =
      WaitShown(harness, [](const Shown& s) { return s.width == 320 && s.clientHeight == 64; });
  ASSERT_TRUE(expanded) << "a double click did not expand the view";

  const int stripTop = expanded->top + expanded->height + 1;
  const std::string patch = std::to_string(expanded->left) + "," + std::to_string(stripTop + 2) +
                            ",200,100," + kPatchColor;
  Process canvas({XTOOL, "canvas", kBackground, patch});
  ASSERT_TRUE(canvas.WaitLine([](const std::string&) { return true; }, kTimeout))
      << "the canvas did not show";
  const auto patchRead =
      WaitShown(harness, [](const Shown& s) { return s.color == "[色値] 004A4A94(148,74,74)"; });
  ASSERT_TRUE(patchRead) << "the strip starts at row " << stripTop
                         << " and read: " << harness.Lines().back();
  EXPECT_EQ(patchRead->number, "0");
}

struct Pixel {
  int x = 0, y = 0, r = 0, g = 0, b = 0;
};

// The pixels of the window's client area, at the window's `scale`, from a
// screenshot.
std::vector<Pixel> ClientPixels(unsigned long window, int scale = 1) {
  const XGeometry g = GeometryOf(window);
  const int left = kClientLeft * scale, top = kClientTop * scale;
  const Output shot = RunCommand({"import", "-window", "root", "-crop",
                                  std::to_string(g.width - e2e::kFrameWidth * scale) + "x" +
                                      std::to_string(g.height - kFrameHeight * scale) + "+" +
                                      std::to_string(g.x + left) + "+" + std::to_string(g.y + top),
                                  "-depth", "8", "txt:-"});
  std::vector<Pixel> pixels;
  std::istringstream lines(shot.out);
  for (std::string line; std::getline(lines, line);) {
    Pixel p;
    if (std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d", &p.x, &p.y, &p.r, &p.g, &p.b) == 5)
      pixels.push_back(p);
  }
  return pixels;
}

// Rows of the window's client area that hold ink (dark text on the light
// face): the height of the text as drawn.
int InkRows(unsigned long window, int scale = 1) {
  int first = -1, last = -1;
  for (const Pixel& p : ClientPixels(window, scale)) {
    if (p.r + p.g + p.b >= 3 * 128) continue;
    if (first < 0 || p.y < first) first = p.y;
    last = std::max(last, p.y);
  }
  return first < 0 ? 0 : last - first + 1;
}

// Under GDK_SCALE=2, with Xft.dpi 192 as a desktop at 200 % sets both, the
// window, its frame included, and its text are twice as large in the X server's
// pixels, and the strip (81 columns, 502 rows) and the sample point (8 right,
// 10 down) are read in those pixels below the window's place on the screen.
TEST(ScaledDisplay, GdkScale2DoublesTheWindowAndItsText) {
  struct ResourceGuard {
    ResourceGuard() {
      RunCommand({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                  "Xft.dpi:\t192\n"});
    }
    ~ResourceGuard() { RunCommand({"xprop", "-root", "-remove", "RESOURCE_MANAGER"}); }
  };

  // At scale 1 first, for the text's height as drawn there.
  int inkAt1 = 0, label3At1 = 0, label1At1 = 0;
  {
    TempDir dir;
    Process harness({dir.Install(HARNESS)}, {"-GDK_SCALE", "-GDK_DPI_SCALE"});
    const auto shown = WaitShown(harness, [](const Shown& s) { return s.width == 40; });
    ASSERT_TRUE(shown);
    label3At1 = shown->label3Height;
    label1At1 = shown->label1Height;
    const unsigned long window = ShownWindowOf(harness);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitUntil([&] { return (inkAt1 = InkRows(window)) > 0; }, kTimeout));
  }

  const ResourceGuard resources;
  TempDir dir;
  Process harness({dir.Install(HARNESS)}, {"GDK_SCALE=2", "-GDK_DPI_SCALE"});
  const auto compact = WaitShown(harness, [](const Shown& s) { return s.width == 80; });
  ASSERT_TRUE(compact) << "the compact view is not 80 pixels wide";
  EXPECT_EQ(compact->clientHeight, 42);
  EXPECT_EQ(compact->label3Height, 2 * label3At1);
  EXPECT_EQ(compact->label1Height, 2 * label1At1);
  const unsigned long window = ShownWindowOf(harness);
  ASSERT_NE(window, 0u);
  XGeometry g = GeometryOf(window);
  EXPECT_EQ(g.height, 42 + 2 * kFrameHeight) << "outer height in the X server's pixels";
  EXPECT_EQ(g.width, 80);
  const std::string declared =
      RunCommand({"xprop", "-id", std::to_string(window), "_COLORPROBE_FRAME"}).out;
  EXPECT_EQ(declared, e2e::DeclaredFrameAt(2) + "\n") << "the declared frame is not scaled";
  int ink = 0;
  ASSERT_TRUE(WaitUntil([&] { return (ink = InkRows(window, 2)) > 0; }, kTimeout));
  std::printf(
      "GDK_SCALE=2: compact outer %dx%d, client %dx%d; text %d rows of ink (%d at scale 1)\n",
      compact->width, compact->height, compact->clientWidth, compact->clientHeight, ink, inkAt1);
  EXPECT_NEAR(ink, 2 * inkAt1, 2) << "the text is not twice as tall as at scale 1";

  // High on the screen, so the 502 rows of the strip fit below.
  Xdo({"windowmove", std::to_string(window), "100", "20"});
  const auto placed = WaitShown(harness, [](const Shown& s) { return s.top <= 60; });
  ASSERT_TRUE(placed) << "the window did not move";
  // The walk meets a band in the strip's last pixel; the patch is only at
  // the scaled sample point from there, the unscaled one is on the band.
  const int lastColumn = placed->left + 80;
  const int lastRow = placed->top + placed->height + 1 + 502 - 1;
  const std::string band = std::to_string(lastColumn) + "," + std::to_string(lastRow) + ",60,40," +
                           std::string(kOtherColor);
  const std::string patch = std::to_string(lastColumn + 8) + "," + std::to_string(lastRow + 10) +
                            ",30,30," + std::string(kPatchColor);
  Process canvas({XTOOL, "canvas", kBackground, band, patch});
  ASSERT_TRUE(canvas.WaitLine([](const std::string&) { return true; }, kTimeout));
  const auto probed = WaitShown(harness, [](const Shown& s) { return s.number != "番号"; });
  ASSERT_TRUE(probed) << "nothing found at the end of the scaled strip";
  EXPECT_EQ(probed->number, "0") << "22 is the band: the sample point was not scaled";
  EXPECT_EQ(probed->left, placed->left);
  EXPECT_EQ(probed->top, placed->top);

  // The expanded view: 640 wide, client 128 high.
  g = GeometryOf(window);
  Xdo({"mousemove", std::to_string(g.x + 2 * kClientLeft + 60),
       std::to_string(g.y + 2 * kClientTop + 20)});
  Xdo({"click", "--repeat", "2", "--delay", "60", "1"});
  const auto expanded = WaitShown(harness, [](const Shown& s) { return s.width == 640; });
  ASSERT_TRUE(expanded) << "a double click did not expand the view";
  EXPECT_EQ(expanded->clientHeight, 128);
  ASSERT_TRUE(
      WaitUntil([&] { return GeometryOf(window).height == 128 + 2 * kFrameHeight; }, kTimeout));
  std::printf("GDK_SCALE=2: expanded outer %dx%d, client %dx%d\n", expanded->width,
              expanded->height, expanded->clientWidth, expanded->clientHeight);
}

}  // namespace
