// The GTK backend's seam functions against a real X server: screen reads at
// and beyond the screen's edges, the key state with its latched presses,
// timers that keep firing inside a modal dialog opened by a tick, and the
// frame the window manager (openbox) gives each modal dialog. And the
// `--prompt` listener in a process of its own: beside a socket folder of
// another user, in its own folder found open to others, and out of file
// descriptors.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/backend.h"
#include "platform/dialogs.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/prompt/prompt_socket.h"
#include "platform/os.h"
#include "platform/screen.h"
#include "process.h"
#include "x_color.h"

namespace {

using std::chrono::milliseconds;

constexpr ColorValue kPatch = 0x004A4A94;  // (148, 74, 74)

class Backend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Application->Initialize(); }

  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    screenWidth_ = DisplayWidth(display_, DefaultScreen(display_));
    screenHeight_ = DisplayHeight(display_, DefaultScreen(display_));
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  // A window of the patch colour, exactly where asked (no window manager).
  void Patch(int x, int y, int width, int height) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = e2e::PixelOf(display_, 0x944A4A);
    const Window w =
        XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, w);
    XSync(display_, False);
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return plat::ReadScreenPixel(x, y) == kPatch; }, milliseconds(5000)));
  }

  Display* display_ = nullptr;
  int screenWidth_ = 0, screenHeight_ = 0;
};

// An area of the screen a case reads.
struct AreaCase {
  const char* name;
  ScreenArea area;
};

TEST_F(Backend, CaptureReadsColoursAndFailsOffScreen) {
  Patch(screenWidth_ - 20, screenHeight_ - 20, 20, 20);
  const AreaCase cases[] = {
      {"across the right edge", {screenWidth_ - 10, screenHeight_ - 15, 20, 4}},
      {"across the bottom edge", {screenWidth_ - 15, screenHeight_ - 3, 6, 8}},
      {"across the bottom-right corner", {screenWidth_ - 5, screenHeight_ - 5, 10, 10}},
      {"above and left of the screen", {-6, -4, 10, 8}},
      {"wholly below the screen", {10, screenHeight_ + 5, 10, 10}},
      {"wholly on the screen, over the patch's corner",
       {screenWidth_ - 25, screenHeight_ - 25, 10, 10}},
  };
  // Through the shared-memory image (reused from case to case, resized at
  // the edges) and through GetImage alike.
  for (bool shared : {true, false})
    for (const AreaCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (shared ? ", shared memory" : ", GetImage"));
      plat::gtk::UseSharedMemoryCapture(shared);
      // A value no read gives, so a pixel the capture left unwritten shows.
      std::vector<ColorValue> pixels(static_cast<std::size_t>(c.area.Width * c.area.Height),
                                     0x01020304);
      ASSERT_TRUE(plat::CaptureScreen(c.area, pixels.data()));
      for (int dy = 0; dy < c.area.Height; ++dy)
        for (int dx = 0; dx < c.area.Width; ++dx) {
          const int x = c.area.Left + dx, y = c.area.Top + dy;
          const ColorValue got = pixels[static_cast<std::size_t>(dy * c.area.Width + dx)];
          // The one-pixel read must agree with the capture everywhere.
          ASSERT_EQ(got, plat::ReadScreenPixel(x, y)) << x << "," << y;
          const bool off = x < 0 || y < 0 || x >= screenWidth_ || y >= screenHeight_;
          if (off) {
            ASSERT_EQ(got, kPixelReadFailure) << x << "," << y;
          } else if (x >= screenWidth_ - 20 && y >= screenHeight_ - 20) {
            ASSERT_EQ(got, kPatch) << x << "," << y;
          }
        }
    }
  plat::gtk::UseSharedMemoryCapture(true);
}

// The tick's view of its area: where the shared-memory image holds the area
// wholly, the rows are converted in it and rows alike share one; elsewhere
// a copy. Each answers what the one-pixel read does, pixel by pixel and row
// by row.
TEST_F(Backend, ScreenSourceAnswersAsOnePixelReadsDo) {
  Patch(screenWidth_ - 20, screenHeight_ - 20, 20, 20);
  const AreaCase cases[] = {
      {"one row", {screenWidth_ - 25, screenHeight_ - 10, 10, 1}},
      // The next three are of one size, so the shared image's table of rows
      // is kept from one to the next: rows all alike fill it once, rows
      // unlike rewrite it, and rows all alike after them must fill it again.
      {"rows all alike, in the patch", {screenWidth_ - 15, screenHeight_ - 15, 10, 10}},
      {"a run of rows, then the patch's rows", {screenWidth_ - 25, screenHeight_ - 25, 10, 10}},
      {"rows all alike after rows unlike", {screenWidth_ - 12, screenHeight_ - 12, 10, 10}},
      {"the last row alone unlike the others", {screenWidth_ - 25, screenHeight_ - 22, 10, 3}},
      {"one column across the patch's top", {screenWidth_ - 5, screenHeight_ - 23, 1, 6}},
      {"across the bottom-right corner", {screenWidth_ - 5, screenHeight_ - 5, 10, 10}},
  };
  for (bool shared : {true, false})
    for (const AreaCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (shared ? ", shared memory" : ", GetImage"));
      plat::gtk::UseSharedMemoryCapture(shared);
      const ScreenSource screen(c.area);
      for (int dy = 0; dy < c.area.Height; ++dy) {
        const int y = c.area.Top + dy;
        const ColorValue* row = screen.Row(c.area.Left, y, c.area.Width);
        const bool whole = c.area.Left + c.area.Width <= screenWidth_ && y < screenHeight_;
        ASSERT_TRUE(row || !whole) << "no row " << y;
        for (int dx = 0; dx < c.area.Width; ++dx) {
          const int x = c.area.Left + dx;
          const ColorValue expected = plat::ReadScreenPixel(x, y);
          ASSERT_EQ(screen.GetPixel(x, y), expected) << x << "," << y;
          if (row) {
            ASSERT_EQ(row[dx], expected) << x << "," << y;
          }
        }
      }
    }
  plat::gtk::UseSharedMemoryCapture(true);
}

// One key's state, in a poll of its own.
short Query(int vk) {
  os::BeginKeyPoll(os::KeyPollStart::ReadNow);
  return os::GetAsyncKeyState(vk);
}

// Waits for a key's state to be reported nonzero; answers what was reported.
short WaitDown(int vk) {
  short state = 0;
  e2e::WaitUntil([&] { return (state = Query(vk)) != 0; }, milliseconds(3000));
  return state;
}

void Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(e2e::RunCommand(argv).status, 0);
}

TEST_F(Backend, KeyTappedBetweenQueriesCountsOnceAndHeldKeyStaysDown) {
  Query('A');  // the watch starts with the first query

  // A tap long over before the query: seen once, then up.
  Xdo({"key", "a"});
  EXPECT_NE(WaitDown('A'), 0) << "a tap between two queries was missed";
  EXPECT_EQ(Query('A'), 0) << "a tap counted twice";
  // Esc and digits too, each under its own code only.
  Xdo({"key", "Escape", "5"});
  EXPECT_NE(WaitDown(vk::Escape), 0);
  EXPECT_NE(WaitDown('5'), 0);
  EXPECT_EQ(Query('6'), 0);

  Xdo({"keydown", "shift"});
  EXPECT_NE(WaitDown(0x10) & 0x8000, 0) << "VK_SHIFT is not down while Shift is held";
  EXPECT_NE(Query(0xA0) & 0x8000, 0) << "VK_LSHIFT is not down";
  EXPECT_NE(Query(0x10) & 0x8000, 0) << "a held key must stay down";
  Xdo({"keyup", "shift"});
  EXPECT_TRUE(e2e::WaitUntil([] { return Query(0x10) == 0; }, milliseconds(3000)));

  // Codes with no key are never down, whatever is pressed.
  Xdo({"key", "a", "Escape"});
  for (int vk : {0x00, 0x07, 0x0A, 0xE8, 0xFF, -1, 256}) EXPECT_EQ(Query(vk), 0) << vk;
}

// The key table as the program polls it: every code, in ascending order.
// At a tick, the main loop has just waited (on the watch's socket too, and
// what it found was read then); anything else reads the socket itself.
std::array<short, 256> Poll(os::KeyPollStart start = os::KeyPollStart::ReadNow) {
  if (start == os::KeyPollStart::AtTick)
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  std::array<short, 256> states{};
  os::BeginKeyPoll(start);
  for (int vk = 0; vk < 256; ++vk) states[vk] = os::GetAsyncKeyState(vk);
  return states;
}

TEST_F(Backend, KeyTappedBetweenPollsIsReportedByOnePollOnly) {
  for (const auto start : {os::KeyPollStart::ReadNow, os::KeyPollStart::AtTick}) {
    SCOPED_TRACE(start == os::KeyPollStart::AtTick ? "at a tick" : "read now");
    Poll(start);
    Xdo({"key", "a"});
    // Polls until one reports the tap, whether its events came before that
    // poll or in the middle of it.
    int reported = 0;
    e2e::WaitUntil(
        [&] {
          const std::array<short, 256> states = Poll(start);
          EXPECT_EQ(states[vk::Escape], 0);
          if (states['A'] != 0) ++reported;
          return reported > 0;
        },
        milliseconds(3000));
    EXPECT_EQ(reported, 1) << "the tap was never seen";
    // Later polls must not see it again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Poll(start)['A'], 0) << "a tap counted twice";
  }

  // A key held across polls is down in each of them.
  Xdo({"keydown", "Escape"});
  EXPECT_TRUE(
      e2e::WaitUntil([] { return (Poll()[vk::Escape] & 0x8000) != 0; }, milliseconds(3000)));
  EXPECT_NE(Poll()[vk::Escape] & 0x8000, 0) << "a held key must stay down";
  Xdo({"keyup", "Escape"});
  EXPECT_TRUE(e2e::WaitUntil([] { return Poll()[vk::Escape] == 0; }, milliseconds(3000)));
}

// Closes the open dialog from inside its own nested loop.
void CancelOpenDialog() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
  g_list_free(windows);
}

TEST_F(Backend, TimerKeepsFiringInsideADialogThatItsTickOpened) {
  int fires = 0, firesInDialog = 0;
  bool inDialog = false, answered = true;
  TTimer timer;
  timer.OnTimer = [&] {
    ++fires;
    if (inDialog) {
      if (++firesInDialog == 3) CancelOpenDialog();
      return;
    }
    if (fires == 1) {
      inDialog = true;
      std::string value;
      answered = InputQuery("timer", "ticks go on", value);
      inDialog = false;
    }
  };
  timer.SetInterval(20);
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        g_main_context_iteration(nullptr, FALSE);
        return fires >= 5;
      },
      milliseconds(5000)));
  EXPECT_EQ(firesInDialog, 3);
  EXPECT_FALSE(answered) << "the cancelled prompt answered OK";
}

// A form's window carries the program's icon at every size, for the window
// manager and the task switcher to pick from: _NET_WM_ICON holds width,
// height, then the ARGB pixels of each image.
TEST_F(Backend, FormWindowCarriesTheIconAtEverySize) {
  TForm form;
  const Window window = form.Handle();
  const Atom icon = XInternAtom(display_, "_NET_WM_ICON", False);
  std::vector<unsigned long> items;
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        g_main_context_iteration(nullptr, FALSE);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, icon, 0, 1 << 20, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
          const auto* longs = reinterpret_cast<const long*>(data);
          items.assign(longs, longs + count);
        }
        if (data) XFree(data);
        return !items.empty();
      },
      milliseconds(5000)))
      << "no _NET_WM_ICON on the form's window";

  std::vector<int> sizes;
  unsigned long yellowAt16 = 0;
  for (std::size_t at = 0; at + 2 <= items.size();) {
    const auto width = items[at], height = items[at + 1];
    ASSERT_LE(at + 2 + width * height, items.size()) << "image " << sizes.size() << " is cut";
    ASSERT_EQ(width, height);
    sizes.push_back(static_cast<int>(width));
    // The yellow patch, at (12, 3) of the 16 px image.
    if (width == 16) yellowAt16 = items[at + 2 + 3 * 16 + 12] & 0xFFFFFFFFu;
    at += 2 + width * height;
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256}));
  EXPECT_EQ(yellowAt16, 0xFFF0C020u) << "the 16 px image is not the program's icon";
}

// A form's place follows every move of the windows it sits in, also when
// nobody tells the form about them, as a window manager that sends no
// synthetic ConfigureNotify does not: the form is put into plain windows of
// ours, out of the window manager's hands, which are then moved directly.
TEST_F(Backend, FormPlaceFollowsMovesOfTheWindowsItSitsIn) {
  TForm form;
  const Window window = form.Handle();
  XSetWindowAttributes unmanaged{};
  unmanaged.override_redirect = True;
  XChangeWindowAttributes(display_, window, CWOverrideRedirect, &unmanaged);
  XSync(display_, False);
  form.Show();

  const auto holder = [&](Window parent, int x, int y) {
    const Window w = XCreateWindow(display_, parent, x, y, 400, 300, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect, &unmanaged);
    XMapWindow(display_, w);
    return w;
  };
  const Window outer = holder(DefaultRootWindow(display_), 100, 100);
  const Window inner = holder(outer, 10, 10);
  XSync(display_, False);

  // Once the form is up and still, its place is its window's own: the form
  // draws its frame inside the window.
  const auto pump = [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        pump();
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) &&
               attributes.map_state == IsViewable;
      },
      milliseconds(3000)));
  gdk_display_sync(gdk_display_get_default());
  pump();
  int x = 0, y = 0;
  Window child = 0;
  ASSERT_TRUE(
      XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child));
  ASSERT_EQ(std::make_pair(form.Left(), form.Top()), std::make_pair(x, y));

  // Where the form says it is, once it says `want` or time is up.
  const auto place = [&] { return std::make_pair(form.Left(), form.Top()); };
  const auto settle = [&](std::pair<int, int> want) {
    e2e::WaitUntil(
        [&] {
          pump();
          return place() == want;
        },
        milliseconds(3000));
    return place();
  };

  struct Step {
    const char* name;
    std::function<void()> move;
    int x, y;  // where the form's window is then on the screen
  };
  const Step steps[] = {
      {"it is put into a window of ours", [&] { XReparentWindow(display_, window, outer, 20, 30); },
       120, 130},
      {"the window it sits in moves", [&] { XMoveWindow(display_, outer, 300, 200); }, 320, 230},
      {"it moves within that window", [&] { XMoveWindow(display_, window, 5, 6); }, 305, 206},
      {"it is put into a window inside that one",
       [&] { XReparentWindow(display_, window, inner, 1, 2); }, 311, 212},
      {"the outermost window moves", [&] { XMoveWindow(display_, outer, 50, 60); }, 61, 72},
      {"the window between moves", [&] { XMoveWindow(display_, inner, 40, 20); }, 91, 82},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.move();
    XSync(display_, False);
    const std::pair<int, int> want{step.x, step.y};
    EXPECT_EQ(settle(want), want);
  }
  // Back to the root first: destroying ours would destroy the form's too.
  XReparentWindow(display_, window, DefaultRootWindow(display_), 0, 0);
  XDestroyWindow(display_, outer);
  XSync(display_, False);
  pump();
}

// The text of the open message box, which is then answered; empty when none
// is open.
std::string AnswerOpenMessageBox() {
  std::string text;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    gchar* shown = nullptr;
    g_object_get(w->data, "text", &shown, nullptr);
    text = shown ? shown : "";
    g_free(shown);
    gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
  }
  g_list_free(windows);
  return text;
}

// A tick's failure of any type goes to the error box; none is dropped on
// the way out of GLib's callback.
TEST_F(Backend, AFailureInATimerTickIsReportedInAnErrorBox) {
  const std::string unknown = "a failure without text";
  Application->SetUnknownFailureText(unknown);
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string report;
  } cases[] = {
      {"std::exception", [] { throw std::runtime_error("tick failed"); }, "tick failed"},
      {"anything else", [] { throw 42; }, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTimer failing;
    failing.OnTimer = [&] {
      failing.SetEnabled(false);
      c.fail();
    };
    failing.SetInterval(20);
    // The box runs its own loop; another timer reads and answers it there.
    std::string shown;
    TTimer reader;
    reader.OnTimer = [&] {
      if (shown.empty()) shown = AnswerOpenMessageBox();
    };
    reader.SetInterval(50);
    EXPECT_TRUE(e2e::WaitUntil(
        [&] {
          g_main_context_iteration(nullptr, FALSE);
          return !shown.empty();
        },
        milliseconds(5000)))
        << "no error box";
    EXPECT_EQ(shown, c.report);
  }
}

// The names of an atom-list property of a window; empty when it is missing.
std::vector<std::string> AtomNames(Display* display, Window window, const char* property) {
  std::vector<std::string> names;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      names.emplace_back(name ? name : "");
      if (name) XFree(name);
    }
  }
  if (data) XFree(data);
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The open dialog's X window, 0 when none shows.
Window OpenDialogWindow() {
  Window found = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      found = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w->data)));
  g_list_free(windows);
  return found;
}

// Bits of _MOTIF_WM_HINTS: functions move and close; decorations all, title,
// minimise and maximise buttons.
constexpr unsigned long kMotifMove = 4, kMotifClose = 32;
constexpr unsigned long kMotifAll = 1, kMotifTitle = 8, kMotifMinimize = 32, kMotifMaximize = 64;

// What the window manager made of a dialog's window, and the Motif hints
// (flags, functions, decorations, ...) the dialog asked it for.
struct DialogFrame {
  std::vector<std::string> actions;
  std::vector<unsigned long> motif;
  Window transientFor = 0;
  bool fixedSize = false;
};

// Every modal dialog is a fixed-size dialog frame with the close box only:
// a minimised modal dialog would leave the probe window blocked with nothing
// to show why. Over the probe window once it exists, and before it (the
// start-up messages) alike.
TEST_F(Backend, EveryDialogHasAFixedFrameWithTheCloseBoxOnly) {
  struct Case {
    const char* name;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"mask prompt",
       [] {
         std::string value;
         InputQuery("ユーザ設定", "現在の色値を何番のマスクの色値として設定しますか？(0-29)",
                    value);
       }},
      {"message box", [] { ShowMessage("0～29の範囲内の整数を入力してください。"); }},
      {"error report", [] { ShowErrorMessage("failed"); }},
      {"yes/no question", [] { AskYesNo("overwrite?"); }},
  };
  for (bool withForm : {false, true}) {
    TForm* form = nullptr;
    if (withForm) {
      Application->CreateForm(form);
      form->Show();
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (withForm ? " over the probe window" : " before it"));
      // The dialog's own loop runs this timer: once the window manager has
      // managed and activated the dialog, its frame is read and it is closed;
      // after five seconds it is closed unread.
      DialogFrame frame;
      bool read = false;
      int fires = 0;
      TTimer reader;
      reader.OnTimer = [&] {
        const Window dialog = OpenDialogWindow();
        if (!dialog || read) return;
        if (++fires == 100) CancelOpenDialog();
        const std::vector<unsigned long> active =
            plat::gtk::ReadProperty32(plat::gtk::RootXWindow(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        if (active.empty() || active[0] != dialog) return;
        frame.actions = AtomNames(display_, dialog, "_NET_WM_ALLOWED_ACTIONS");
        frame.motif = plat::gtk::ReadProperty32(dialog, "_MOTIF_WM_HINTS",
                                                XInternAtom(display_, "_MOTIF_WM_HINTS", False));
        XGetTransientForHint(display_, dialog, &frame.transientFor);
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(display_, dialog, &hints, &supplied))
          frame.fixedSize = (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                            hints.min_width == hints.max_width &&
                            hints.min_height == hints.max_height;
        read = true;
        CancelOpenDialog();
      };
      reader.SetInterval(50);
      c.open();
      ASSERT_TRUE(read) << "the dialog closed before its frame was read";

      const std::string actions = Joined(frame.actions);
      EXPECT_TRUE(Has(frame.actions, "_NET_WM_ACTION_CLOSE")) << actions;
      EXPECT_TRUE(Has(frame.actions, "_NET_WM_ACTION_MOVE")) << actions;
      for (const char* offered :
           {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
            "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN"})
        EXPECT_FALSE(Has(frame.actions, offered)) << actions;
      EXPECT_TRUE(frame.fixedSize) << "the user can resize the dialog";
      // Openbox ignores them, but other window managers take their buttons
      // from these: functions move and close, a title and no min/max boxes.
      ASSERT_GE(frame.motif.size(), 3u);
      EXPECT_EQ(frame.motif[0] & 3, 3u) << "functions and decorations not both given";
      EXPECT_EQ(frame.motif[1], kMotifMove | kMotifClose);
      EXPECT_NE(frame.motif[2] & kMotifTitle, 0u);
      EXPECT_EQ(frame.motif[2] & (kMotifAll | kMotifMinimize | kMotifMaximize), 0u);
      EXPECT_EQ(frame.transientFor, withForm ? form->Handle() : 0);
    }
    if (withForm) Application->DestroyForms();
  }
}

// The frame's colours come from the theme: a dark theme's close box has a
// lit edge lighter than its face but not white, and a theme whose window
// background is see-through gets its face laid over the theme's opaque base
// (Adwaita's white), not over black. Drawn into an image and read back.
TEST_F(Backend, FrameTakesItsColoursFromTheTheme) {
  struct Case {
    const char* name;
    const char* css;
    std::uint32_t face;   // 0xRRGGBB
    std::uint32_t light;  // the close box's lit edge
  } cases[] = {
      {"the default light theme", "", 0, 0xFFFFFF},
      {"a dark theme", "window { background-color: #303030; color: #E0E0E0; }", 0x303030, 0x3E3E3E},
      {"a see-through window background",
       "window { background-color: rgba(48, 48, 48, 0.0); color: #202020; }", 0xFFFFFF, 0xFFFFFF},
      {"a half see-through one", "window { background-color: rgba(0, 0, 0, 0.5); }", 0x808080,
       0xA5A5A5},
  };
  constexpr int kWidth = 100, kHeight = 46;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GtkCssProvider* css = gtk_css_provider_new();
    ASSERT_TRUE(gtk_css_provider_load_from_data(css, c.css, -1, nullptr));
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_USER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const plat::gtk::FrameColors colors = plat::gtk::FrameColorsOf(window);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(image);
    plat::gtk::DrawFrame(cr, colors, kWidth, kHeight, false);
    cairo_destroy(cr);
    cairo_surface_flush(image);
    const auto pixel = [&](int x, int y) {
      const unsigned char* row =
          cairo_image_surface_get_data(image) +
          static_cast<std::size_t>(y) * cairo_image_surface_get_stride(image);
      std::uint32_t word;
      std::memcpy(&word, row + static_cast<std::size_t>(x) * 4, 4);
      return word & 0xFFFFFF;
    };
    // Inside the title bar, clear of the outline; the close box's top row.
    const std::uint32_t face = pixel(plat::gtk::kFrameEdge + 4, plat::gtk::kFrameEdge + 4);
    const int boxLeft = kWidth - plat::gtk::kFrameEdge - 2 - 16, boxTop = plat::gtk::kFrameEdge + 2;
    const std::uint32_t light = pixel(boxLeft + 5, boxTop);
    // Each channel within one step of what is asked: 0.5 is 127 or 128.
    const auto near = [](std::uint32_t a, std::uint32_t b) {
      for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) -
                     static_cast<int>((b >> shift) & 0xFF)) > 1)
          return false;
      return true;
    };
    if (c.face) {
      EXPECT_TRUE(near(face, c.face)) << std::hex << face;
    }
    EXPECT_NE(face, 0u) << "a black face";
    EXPECT_TRUE(near(light, c.light)) << std::hex << light;
    cairo_surface_destroy(image);
    gtk_widget_destroy(window);
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css));
    g_object_unref(css);
  }
}

// --- the `--prompt` listener, in a child process started from this test
// program (it runs PromptListenerChild.Run), so that the runtime folder and
// the file descriptor limit are its own.

// Runs the main loop until `done` holds or the time is up, looking every
// `poll` as the key watch polls (none when 0); answers how many times the
// loop woke.
int RunLoop(const std::function<bool()>& done, milliseconds limit, milliseconds poll) {
  const guint poller = poll.count() > 0
                           ? g_timeout_add(
                                 static_cast<guint>(poll.count()),
                                 [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr)
                           : 0;
  bool timedOut = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  int wakeups = 0;
  while (!timedOut && !done()) {
    g_main_context_iteration(nullptr, TRUE);
    ++wakeups;
  }
  if (!timedOut) g_source_remove(timer);
  if (poller) g_source_remove(poller);
  return wakeups;
}

// The child: a listener; with COLORPROBE_PROMPT_CHILD=emfile it first uses
// up its file descriptors, so a connection cannot be taken, and says how
// often the main loop woke in one second, before it frees them again. Then
// it waits for the request.
TEST(PromptListenerChild, Run) {
  const char* mode = std::getenv("COLORPROBE_PROMPT_CHILD");
  if (!mode) GTEST_SKIP() << "started by the PromptListener tests only";
  plat::gtk::PromptListener listener;
  bool taken = false;
  const auto take = [&] { return taken = taken || listener.Take(); };
  if (std::strcmp(mode, "emfile") == 0) {
    const rlimit limit{64, 64};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    std::printf("ready\n");
    std::fflush(stdout);
    const int wakeups = RunLoop(take, milliseconds(1000), milliseconds(0));
    std::printf("wakeups %d\n", wakeups);
    for (int fd : fillers) ::close(fd);
  } else {
    std::printf("ready\n");
  }
  std::fflush(stdout);
  RunLoop(take, milliseconds(10000), milliseconds(20));
  std::printf(taken ? "taken\n" : "not taken\n");
  std::fflush(stdout);
}

class PromptListener : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/colorprobe-listener-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(runtime_); }

  // This test program as the child, its stderr with its stdout.
  std::unique_ptr<e2e::Process> Child(const std::string& mode) {
    return std::make_unique<e2e::Process>(
        std::vector<std::string>{"sh", "-c",
                                 "exec \"$0\" --gtest_filter=PromptListenerChild.Run 2>&1",
                                 "/proc/" + std::to_string(::getpid()) + "/exe"},
        std::vector<std::string>{"COLORPROBE_PROMPT_CHILD=" + mode, "XDG_RUNTIME_DIR=" + runtime_});
  }
  // Whether any line the child wrote so far holds `what`.
  static bool Said(e2e::Process& p, const std::string& what) {
    for (const std::string& l : p.Lines())
      if (l.find(what) != std::string::npos) return true;
    return false;
  }
  static bool Line(e2e::Process& p, const std::string& start) {
    return p
        .WaitLine([&](const std::string& l) { return l.rfind(start, 0) == 0; }, milliseconds(10000))
        .has_value();
  }

  std::string runtime_;
};

// A run as root with the user's runtime folder (plain `su`) leaves a
// colorprobe/ folder that is root's: the user's program listens beside it
// and says where, and `colorprobe --prompt` reaches it there.
TEST_F(PromptListener, ListensBesideAFolderThatIsNotThisUsers) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  const std::string folder = runtime_ + "/colorprobe";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);  // nobody
  const auto child = Child("listen");
  ASSERT_TRUE(Line(*child, "ready"));
  const std::string beside = runtime_ + "/colorprobe-" + std::to_string(::getuid());
  EXPECT_TRUE(std::filesystem::is_socket(beside + "/" + std::to_string(child->Pid())));
  EXPECT_TRUE(Said(*child, "listening in " + beside)) << "the program did not say where it listens";
  const e2e::Output sent =
      e2e::RunCommand({COLORPROBE, "--prompt"}, {"XDG_RUNTIME_DIR=" + runtime_}, true);
  EXPECT_EQ(sent.status, 0) << sent.out;
  EXPECT_TRUE(Line(*child, "taken")) << "the program did not hear --prompt";
}

// The user's own colorprobe/ folder open to others (made by hand, or under
// a loose umask) is theirs to close: the program closes it (0700), says
// so, and listens there; nothing is blamed on another user. Opened again
// while it runs, `colorprobe --prompt` closes it and reaches the program.
TEST_F(PromptListener, ClosesItsOwnFolderOpenToOthers) {
  const std::string folder = runtime_ + "/colorprobe";
  const auto mode = [&] { return std::filesystem::status(folder).permissions(); };
  for (const mode_t open : {0755, 0711, 0777}) {
    SCOPED_TRACE("mode " + std::to_string(open));
    std::filesystem::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), open), 0);
    const auto child = Child("listen");
    ASSERT_TRUE(Line(*child, "ready"));
    EXPECT_TRUE(std::filesystem::is_socket(folder + "/" + std::to_string(child->Pid())));
    EXPECT_EQ(mode(), std::filesystem::perms::owner_all);
    EXPECT_TRUE(Said(*child, "was open to other users")) << "the program did not say so";
    EXPECT_FALSE(Said(*child, "listening in")) << "the program listened elsewhere";
    EXPECT_FALSE(std::filesystem::exists(runtime_ + "/colorprobe-" + std::to_string(::getuid())));

    ASSERT_EQ(::chmod(folder.c_str(), open), 0);
    const e2e::Output sent =
        e2e::RunCommand({COLORPROBE, "--prompt"}, {"XDG_RUNTIME_DIR=" + runtime_}, true);
    EXPECT_EQ(sent.status, 0) << sent.out;
    EXPECT_TRUE(Line(*child, "taken")) << "the program did not hear --prompt";
    EXPECT_EQ(mode(), std::filesystem::perms::owner_all);
  }
}

// Out of file descriptors, a connection waits in the socket's queue and the
// socket stays readable: the main loop must not wake for it again and again
// (unwatched, it wakes tens of thousands of times a second). Once
// descriptors are free, the request is taken.
TEST_F(PromptListener, OutOfFileDescriptorsTheLoopDoesNotSpin) {
  const auto child = Child("emfile");
  ASSERT_TRUE(Line(*child, "ready")) << (child->Lines().empty() ? "" : child->Lines().back());
  const std::string path = runtime_ + "/colorprobe/" + std::to_string(child->Pid());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << path << ": " << std::strerror(errno);
  ASSERT_EQ(::send(fd, "prompt\n", 7, MSG_NOSIGNAL), 7);
  const auto wakeups = child->WaitLine(
      [](const std::string& l) { return l.rfind("wakeups ", 0) == 0; }, milliseconds(10000));
  ::close(fd);
  ASSERT_TRUE(wakeups);
  std::printf("%s in one second with no file descriptor left\n", wakeups->c_str());
  EXPECT_LT(std::atoi(wakeups->c_str() + 8), 100) << *wakeups << " in one second";
  EXPECT_TRUE(Line(*child, "taken")) << "the request was not taken once descriptors were free";
}

}  // namespace
