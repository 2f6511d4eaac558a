// End-to-end tests of the probe on a Wayland desktop: headless sway with
// XWayland (with-sway.sh), a picture drawn by a Wayland program (swaybg)
// under the window, the window placed through sway's IPC. The program reads
// the picture through the compositor; through the X server it would read
// black. The picture's patches are listed in with-sway.sh.
//
// Sway keeps floating windows at least 75 x 50 unless its configuration
// says otherwise; the fixture's does not, as a user's usually does not.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "e2e_desktop.h"
#include "process.h"

namespace fs = std::filesystem;
using e2e::Output;
using e2e::Process;
using e2e::RunCommand;
using e2e::TempDir;
using e2e::WaitUntil;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kTimeout(8000);

// What the harness reports: the compact number, the colour line, the
// counter and the window's outer and client geometry.
struct Shown {
  std::string number, color, counter;
  int left = 0, top = 0, width = 0, height = 0, clientWidth = 0, clientHeight = 0;
};

std::optional<Shown> Parse(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  if (fields.size() != 7) return std::nullopt;
  Shown s;
  s.number = fields[0];
  s.color = fields[1];
  s.counter = fields[5];
  if (std::sscanf(fields[6].c_str(), "%d %d %d %d %d %d", &s.left, &s.top, &s.width, &s.height,
                  &s.clientWidth, &s.clientHeight) != 6)
    return std::nullopt;
  return s;
}

std::optional<Shown> WaitShown(Process& harness, const std::function<bool(const Shown&)>& match,
                               std::chrono::milliseconds timeout = kTimeout) {
  const auto line = harness.WaitLine(
      [&](const std::string& l) {
        const auto s = Parse(l);
        return s && match(*s);
      },
      timeout);
  if (!line) return std::nullopt;
  return Parse(*line);
}

std::string LastLine(Process& p) { return p.Lines().empty() ? "(nothing)" : p.Lines().back(); }

void Sway(const std::string& command) {
  const Output out = RunCommand({"swaymsg", command}, {}, true);
  ASSERT_EQ(out.status, 0) << command << ": " << out.out;
}

// Places the program's window with its top-left corner at (x, y), once sway
// manages it (a window mapped a moment ago may not be yet).
void MoveTo(const Process& program, int x, int y) {
  const std::string pid = "\"pid\": " + std::to_string(program.Pid()) + ",";
  ASSERT_TRUE(WaitUntil(
      [&] {
        return RunCommand({"swaymsg", "-r", "-t", "get_tree"}).out.find(pid) != std::string::npos;
      },
      kTimeout))
      << "sway does not manage the window";
  Sway("[pid=" + std::to_string(program.Pid()) + "] move position " + std::to_string(x) + " " +
       std::to_string(y));
}

unsigned long WaitWindow(const std::vector<std::string>& search) {
  return e2e::WaitWindow(search, kTimeout);
}

std::string ReadText(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = e2e::ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

// The harness with its log in a file, for the source it chose.
struct Harness {
  explicit Harness(const TempDir& dir, const std::vector<std::string>& env = {})
      : log(dir.Path() / "log"),
        process({"sh", "-c", "exec \"$0\" 2>\"$1\"", HARNESS, log.string()}, env) {}
  fs::path log;
  Process process;
};

// Moves the window, asking again until it holds: a window mapped a moment
// ago can still be put back in the middle after the first move (seen once in
// some dozens of runs). The first report from the new place.
std::optional<Shown> MoveAndWait(Process& harness, int x, int y) {
  std::optional<Shown> shown;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    MoveTo(harness, x, y);
    shown = WaitShown(
        harness, [&](const Shown& s) { return s.left == x && s.top == y; }, kTimeout / 3);
  }
  return shown;
}

// What the harness shows `ticks` ticks after `from`, or nothing when the
// ticks stopped.
std::optional<Shown> After(Process& harness, const Shown& from, int ticks) {
  const int counter = std::atoi(from.counter.c_str());
  return WaitShown(harness,
                   [&](const Shown& s) { return std::atoi(s.counter.c_str()) >= counter + ticks; });
}

// The window as the X server has it.
e2e::XGeometry XGeometryOf(Process& program) {
  return e2e::GeometryOf(WaitWindow({"--pid", std::to_string(program.Pid())}));
}

// Double-clicks the number, which toggles the view as the bare area does,
// straight from wherever the pointer is: it never moves over the bare area,
// so a press does not start a move. Sway would end such a move only when its
// own pointer's button is let go, which xdotool's does not reach.
void DoubleClickNumber(const Shown& at) {
  RunCommand({"xdotool", "mousemove", std::to_string(at.left + e2e::kClientLeft + 5),
              std::to_string(at.top + e2e::kClientTop + 9)});
  RunCommand({"xdotool", "click", "--repeat", "2", "--delay", "60", "1"});
}

// Sway draws no frame around the window, which draws its own, and keeps it
// at its 75 x 50 minimum for floating windows, larger than the compact view:
// the program changes no setting of sway's to make it smaller. The strip
// starts under the window's real bottom edge: over the first patch it names
// mask 0, over the second 22, and placed so that the strip starts just
// inside the first patch, with the rows above it on the background, it finds
// nothing. A strip that runs off the output finds nothing either, however
// uniform the part on it. Both views still switch.
TEST(Wayland, ReadsThroughTheCompositorBelowTheWindowsRealEdge) {
  TempDir dir;
  Harness h(dir);
  Process& harness = h.process;
  const auto first = WaitShown(harness, [](const Shown& s) { return s.width == 75; });
  ASSERT_TRUE(first) << "not at sway's minimum size; last: " << LastLine(harness);
  EXPECT_EQ(first->height, 50);
  EXPECT_NE(ReadText(h.log).find("screencopy"), std::string::npos) << ReadText(h.log);

  const auto shown = MoveAndWait(harness, 150, 220);
  ASSERT_TRUE(shown) << "the window did not move; last: " << LastLine(harness);
  EXPECT_TRUE(WaitShown(harness, [](const Shown& s) { return s.number == "0"; }))
      << "over (148, 74, 74) at 150, 220; last: " << LastLine(harness);
  // Where sway put the container is where the X window is, at the size the
  // program reports: no title bar or border outside it.
  const e2e::XGeometry x = XGeometryOf(harness);
  EXPECT_EQ(x.x, 150);
  EXPECT_EQ(x.y, 220);
  EXPECT_EQ(x.width, shown->width);
  EXPECT_EQ(x.height, shown->height);
  EXPECT_EQ(shown->clientHeight, 50 - e2e::kFrameHeight);

  ASSERT_TRUE(MoveAndWait(harness, 650, 220));
  ASSERT_TRUE(WaitShown(harness, [](const Shown& s) { return s.number == "22"; }))
      << "over (82, 90, 140) at 650, 220; last: " << LastLine(harness);
  // The strip starts at 252 + 50 + 1 = 303, three rows inside the patch
  // that begins at 300, clear of the rows where a scaled output blends the
  // patch's edge into the background. Taken as the compact view's 46 rows,
  // the window would end higher and the strip would start at 299, above the
  // patch, and meet it.
  const auto inside = MoveAndWait(harness, 150, 252);
  ASSERT_TRUE(inside) << LastLine(harness);
  const auto later = After(harness, *inside, 3);
  ASSERT_TRUE(later) << LastLine(harness);
  EXPECT_EQ(later->number, "22") << "the strip did not start under the window's real edge";

  // The bottom edge at 758: the strip's lower part is off the output.
  const auto off = MoveAndWait(harness, 650, 708);
  ASSERT_TRUE(off) << LastLine(harness);
  const auto offLater = After(harness, *off, 3);
  ASSERT_TRUE(offLater) << LastLine(harness);
  EXPECT_EQ(offLater->number, "22") << "a strip partly off the output found a colour";

  // Expanded: larger than sway's minimum, so exactly the view's size. Sway
  // centres a floating window whose size changes; moved back over the first
  // patch, the colour line shows it.
  DoubleClickNumber(*offLater);
  ASSERT_TRUE(
      WaitShown(harness, [](const Shown& s) { return s.width == 320 && s.clientHeight == 64; }))
      << "a double click did not expand the view; last: " << LastLine(harness);
  ASSERT_TRUE(MoveAndWait(harness, 150, 200)) << LastLine(harness);
  const auto expanded =
      WaitShown(harness, [](const Shown& s) { return s.color == "[色値] 004A4A94(148,74,74)"; });
  ASSERT_TRUE(expanded) << "over (148, 74, 74) at 150, 200; last: " << LastLine(harness);
  // Compact again, back at sway's minimum: over the second patch only the
  // number follows, the colour line stays. Three ticks after the first
  // double click, so GTK does not take this one's first click for the third
  // of a triple.
  ASSERT_TRUE(After(harness, *expanded, 3)) << LastLine(harness);
  DoubleClickNumber(*expanded);
  ASSERT_TRUE(WaitShown(harness, [](const Shown& s) { return s.width == 75; }))
      << "a double click did not go back; last: " << LastLine(harness);
  ASSERT_TRUE(MoveAndWait(harness, 650, 220)) << LastLine(harness);
  const auto compact = WaitShown(harness, [](const Shown& s) { return s.number == "22"; });
  ASSERT_TRUE(compact) << "over (82, 90, 140) at 650, 220; last: " << LastLine(harness);
  EXPECT_EQ(compact->color, expanded->color) << "the compact view wrote the colour line";
}

// The one line a user adds to sway's configuration for the exact size: no
// minimum for floating windows. The test sets it as that line would, and
// puts sway's default back afterwards.
TEST(Wayland, NoFloatingMinimumGivesTheExactSizes) {
  Sway("floating_minimum_size -1 x -1");
  struct Restore {
    ~Restore() { RunCommand({"swaymsg", "floating_minimum_size 75 x 50"}); }
  } restore;
  TempDir dir;
  Harness h(dir);
  Process& harness = h.process;
  const auto compact = WaitShown(harness, [](const Shown& s) { return s.width == 40; });
  ASSERT_TRUE(compact) << "no compact window; last: " << LastLine(harness);
  EXPECT_EQ(compact->clientHeight, 21);
  EXPECT_EQ(compact->height, 21 + e2e::kFrameHeight);
  const e2e::XGeometry x = XGeometryOf(harness);
  EXPECT_EQ(x.width, 40);
  EXPECT_EQ(x.height, 21 + e2e::kFrameHeight);
}

// The darkest pixel of the window's client area, from the X server's copy
// of the window: the text's own colour.
std::string TextColour(unsigned long window) {
  const Output shot = RunCommand(
      {"import", "-window", std::to_string(window), "-crop",
       "34x21+" + std::to_string(e2e::kClientLeft) + "+" + std::to_string(e2e::kClientTop),
       "-depth", "8", "txt:-"});
  int darkest = 3 * 256;
  std::string colour = "no pixels";
  std::istringstream lines(shot.out);
  for (std::string line; std::getline(lines, line);) {
    int x = 0, y = 0, r = 0, g = 0, b = 0;
    if (std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d", &x, &y, &r, &g, &b) != 5) continue;
    if (r + g + b >= darkest) continue;
    darkest = r + g + b;
    colour = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
  }
  return colour;
}

// Sway tells X windows whether they have the focus (_NET_WM_STATE_FOCUSED).
// The probe window is used while another has it: its number is drawn in the
// same colour either way.
TEST(Wayland, NumberKeepsItsColourWithoutTheFocus) {
  TempDir dir;
  Harness h(dir);
  Process& harness = h.process;
  const auto shown = MoveAndWait(harness, 150, 220);
  ASSERT_TRUE(shown) << LastLine(harness);
  ASSERT_TRUE(WaitShown(harness, [](const Shown& s) { return s.number == "0"; }))
      << LastLine(harness);
  const unsigned long window = WaitWindow({"--pid", std::to_string(harness.Pid())});
  const auto state = [&] {
    return RunCommand({"xprop", "-id", std::to_string(window), "_NET_WM_STATE"}).out;
  };
  ASSERT_TRUE(WaitUntil([&] { return state().find("_NET_WM_STATE_FOCUSED") != std::string::npos; },
                        kTimeout))
      << "the window never had the focus: " << state();
  const std::string focused = TextColour(window);

  // A new window takes the focus.
  TempDir otherDir;
  Harness other(otherDir);
  ASSERT_TRUE(WaitUntil([&] { return state().find("_NET_WM_STATE_FOCUSED") == std::string::npos; },
                        kTimeout))
      << "the window kept the focus";
  // Drawn again by then, had the focus changed how it looks.
  const auto now = Parse(LastLine(harness));
  ASSERT_TRUE(now && After(harness, *now, 3)) << LastLine(harness);
  EXPECT_EQ(TextColour(window), focused) << "the number changed colour with the focus";
}

fs::path SocketFolder() { return fs::path(std::getenv("XDG_RUNTIME_DIR")) / "colorprobe"; }

// A connected Unix socket, or -1.
int Connect(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket nobody listens on any more, as a crashed program leaves it.
void LeaveStaleSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Whether a window of that exact title is on the screen.
bool Shows(const std::string& title) {
  return !RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})
              .out.empty();
}

// Types `keys` (xdotool's words, one key or text after "type") into one of
// the program's dialogs once it has the keyboard focus. Sway focuses a new
// window only a moment after the X server shows it, longer on a loaded
// machine, and its focus is the one that counts: it does not hand it over
// on request (windowactivate), and keys xdotool sends to a window without
// the focus are synthetic events, which GTK drops.
void TypeInto(unsigned long window, const std::vector<std::vector<std::string>>& keys) {
  const std::string id = std::to_string(window);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto focused = e2e::Ids(RunCommand({"xdotool", "getwindowfocus", "-f"}).out);
        return focused.size() == 1 && focused[0] == window;
      },
      kTimeout))
      << "the dialog never had the keyboard focus; it has: "
      << RunCommand({"xdotool", "getwindowfocus", "-f"}, {}, true).out;
  for (const auto& words : keys) {
    std::vector<std::string> argv{"xdotool", words[0], "--window", id};
    argv.insert(argv.end(), words.begin() + 1, words.end());
    const Output out = RunCommand(argv, {}, true);
    ASSERT_EQ(out.status, 0) << out.out;
  }
}

// A strip across the edge between two outputs (the second at another
// scale, all of it (82, 90, 140)) reads each part from its own output: the
// walk meets the second output's colour where the first ends.
TEST(Wayland, StripAcrossTwoOutputsReadsEach) {
  TempDir dir;
  Harness h(dir);
  Process& harness = h.process;
  ASSERT_TRUE(WaitShown(harness, [](const Shown& s) { return s.width == 75; }))
      << LastLine(harness);
  MoveTo(harness, 1000, 220);
  EXPECT_TRUE(WaitShown(harness, [](const Shown& s) { return s.number == "22"; }))
      << "the strip at x 1000-1040 across the edge at 1024; last: " << LastLine(harness);
}

// A monitor plugged in while the program runs is read as soon as the window
// is over it, even when the window lay on no output before, so that no
// capture was under way to hear of it; unplugged, it is read no more. The new output, right of the
// first, shows the first output's picture: (148, 74, 74) from 100 px in.
TEST(Wayland, OutputPluggedInWhileRunningIsRead) {
  TempDir dir;
  const fs::path picture = dir.Path() / "second.png";
  ASSERT_EQ(RunCommand({"convert", "-size", "1024x768", "xc:#E0E0E0", "-fill", "#944A4A", "-draw",
                        "rectangle 100,300 399,699", "PNG24:" + picture.string()})
                .status,
            0);
  Harness h(dir);
  Process& harness = h.process;
  ASSERT_TRUE(WaitShown(harness, [](const Shown&) { return true; })) << LastLine(harness);
  MoveTo(harness, 1024 + 150, 220);
  ASSERT_TRUE(WaitShown(harness, [](const Shown& s) { return s.left == 1024 + 150; }))
      << LastLine(harness);
  Sway("create_output");
  Sway("output HEADLESS-2 resolution 1024x768 position 1024 0 scale 1 bg " + picture.string() +
       " stretch");
  const auto plugged = WaitShown(harness, [](const Shown& s) { return s.number == "0"; });
  ASSERT_TRUE(plugged) << "over (148, 74, 74) on the output plugged in; last: "
                       << LastLine(harness);
  // Unplugged under the window (sway leaves the window where it was): the
  // strip lies on no output and finds nothing, and the ticks go on; over
  // the first output's second patch the reading resumes.
  Sway("output HEADLESS-2 disable");
  const auto unplugged = After(harness, *plugged, 3);
  ASSERT_TRUE(unplugged) << "the ticks stopped; last: " << LastLine(harness);
  EXPECT_EQ(unplugged->number, "0");
  MoveTo(harness, 650, 220);
  EXPECT_TRUE(WaitShown(harness, [](const Shown& s) { return s.number == "22"; }))
      << "over (82, 90, 140) on the first output; last: " << LastLine(harness);
}

// `colorprobe --prompt` from the same user opens the prompt, as Esc would;
// the number typed there teaches the colour below the window, and the file
// holds it once the window is closed. Anything else on the socket opens
// nothing; a socket left by a crashed program is removed on the way.
TEST(Wayland, PromptFromTheCommandLineTeaches) {
  TempDir dir;
  const std::string program = dir.Install(COLORPROBE);
  Process probe({program});
  ASSERT_NE(WaitWindow({"--pid", std::to_string(probe.Pid())}), 0u);
  MoveTo(probe, 150, 220);

  const fs::path socket = SocketFolder() / std::to_string(probe.Pid());
  ASSERT_TRUE(fs::exists(socket));
  EXPECT_EQ(fs::status(SocketFolder()).permissions(), fs::perms::owner_all);
  for (const char* other : {"prompt", "hello\n", "prompt\nprompt\n"}) {
    const int fd = Connect(socket);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, other, std::strlen(other), 0), static_cast<ssize_t>(std::strlen(other)));
    ::close(fd);
  }
  // A few ticks, over the patch, with those messages read.
  ::usleep(1200 * 1000);
  EXPECT_FALSE(Shows("ユーザ設定")) << "a message other than the request opened the prompt";

  const fs::path stale = SocketFolder() / "999999999";
  LeaveStaleSocket(stale);
  const Output asked = RunCommand({program, "--prompt"}, {}, true);
  EXPECT_EQ(asked.status, 0) << asked.out;
  const unsigned long prompt = WaitWindow({"--name", "^ユーザ設定$"});
  ASSERT_NE(prompt, 0u) << "no prompt after colorprobe --prompt";
  EXPECT_FALSE(fs::exists(stale)) << "the stale socket was left";
  ASSERT_NO_FATAL_FAILURE(TypeInto(prompt, {{"type", "7"}, {"key", "Return"}}));
  EXPECT_TRUE(WaitUntil([] { return !Shows("ユーザ設定"); }, kTimeout)) << "the prompt stayed open";

  Sway("[pid=" + std::to_string(probe.Pid()) + "] kill");
  ASSERT_TRUE(probe.Wait(kTimeout)) << "the window did not close";
  EXPECT_FALSE(fs::exists(socket)) << "the program left its socket";
  const std::vector<std::uint8_t> file = e2e::ReadBytes(dir.Path() / "colorprobe.dat");
  ASSERT_GE(file.size(), 24u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 21, file.begin() + 24),
            (std::vector<std::uint8_t>{148, 74, 74}))
      << "mask 7 is not the patch's colour";
}

// No running program: --prompt says so and fails.
TEST(Wayland, PromptWithNoProgramRunningFails) {
  const Output asked = RunCommand({COLORPROBE, "--prompt"}, {}, true);
  EXPECT_EQ(asked.status, 1) << asked.out;
}

// A private session bus on which nobody offers anything: no service files,
// so nothing is started on demand.
class EmptyBus {
 public:
  explicit EmptyBus(const fs::path& folder) : config_(folder / "bus.conf") {
    std::ofstream(config_) << "<busconfig><type>session</type><listen>unix:path="
                           << (folder / "bus").string()
                           << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                              "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
    daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address",
                                             "--config-file=" + config_.string()});
    const auto line = daemon_->WaitLine([](const std::string& l) { return !l.empty(); }, kTimeout);
    if (line) address_ = *line;
  }
  const std::string& Address() const { return address_; }

 private:
  fs::path config_;
  std::optional<Process> daemon_;
  std::string address_;
};

// Without any way to read the screen the program says what is missing once,
// then runs on and finds nothing: with no compositor to connect to and no
// session bus, or a session bus that offers no ScreenCast portal, which the
// program learns from the bus's answer without waiting for it.
TEST(Wayland, WithoutAnySourceSaysSoAndKeepsRunning) {
  TempDir dir;
  EmptyBus bus(dir.Path());
  ASSERT_FALSE(bus.Address().empty()) << "no private bus";
  struct Case {
    const char* what;
    std::string bus;
    const char* logged;
  } cases[] = {
      {"no session bus", "unix:path=" + (dir.Path() / "no-bus").string(), "no D-Bus session bus"},
      {"a bus without a portal", bus.Address(), "offers no ScreenCast portal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir run;
    Harness h(run, {"WAYLAND_DISPLAY=no-such-compositor", "DBUS_SESSION_BUS_ADDRESS=" + c.bus});
    Process& harness = h.process;
    const unsigned long message = WaitWindow({"--name", "^ColorProbe$"});
    ASSERT_NE(message, 0u) << "no message; log: " << ReadText(h.log);
    // The log names what is missing.
    EXPECT_NE(ReadText(h.log).find("no Wayland compositor"), std::string::npos) << ReadText(h.log);
    EXPECT_NE(ReadText(h.log).find(c.logged), std::string::npos) << ReadText(h.log);
    ASSERT_NO_FATAL_FAILURE(TypeInto(message, {{"key", "Return"}}));
    // Closed first, so that a message seen below is a second one.
    ASSERT_TRUE(WaitUntil([] { return !Shows("ColorProbe"); }, kTimeout))
        << "the message did not close on Return";

    const auto first = WaitShown(harness, [](const Shown&) { return true; });
    ASSERT_TRUE(first) << LastLine(harness);
    MoveTo(harness, 150, 220);
    const int counter = std::atoi(first->counter.c_str());
    const auto later = WaitShown(
        harness, [&](const Shown& s) { return std::atoi(s.counter.c_str()) >= counter + 3; });
    ASSERT_TRUE(later) << "the ticks stopped; last: " << LastLine(harness);
    EXPECT_EQ(later->number, first->number) << "found a colour with nothing to read from";
    EXPECT_FALSE(Shows("ColorProbe")) << "the message came again";
  }
}

}  // namespace
