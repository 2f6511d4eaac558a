// A backend for in-process tests: the screen, the keyboard and the answers to
// dialogs are scripted; what the window shows and every dialog opened are
// recorded. Events are driven through the same TForm::Dispatch and
// TTimer::Fire paths that a real backend uses.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialogs.h"
#include "platform/forms.h"
#include "platform/screen.h"

namespace fake {

// Frame of the fake window manager at 96 pixels per inch: outer = client +
// frame. Like a real one, it grows with the display's density.
inline constexpr int kFrameX = 3;       // each side
inline constexpr int kFrameTop = 22;    // title bar and top border
inline constexpr int kFrameBottom = 3;  // bottom border
inline constexpr int kDesktopWidth = 1024;
inline constexpr int kDesktopHeight = 768;

struct Dialog {
  enum Kind { Prompt, Message, Error, Question } kind;
  std::string caption;
  std::string text;
  bool canCancel = false;  // a question with a Cancel button
};

// What the next InputQuery does: run `whileOpen` inside the prompt's nested
// loop (ticks, key changes), then answer `text`, or cancel when it is empty.
struct PromptAnswer {
  std::optional<std::string> text;
  std::function<void()> whileOpen;
};

// What the next AskYesNo or AskYesNoCancel does: run `whileOpen` inside its
// nested loop, then answer. A Yes/No question answers Cancel (Esc) as No.
struct QuestionAnswer {
  QuestionAnswer(bool yes, std::function<void()> hook = {})
      : answer(yes ? TAnswer::Yes : TAnswer::No), whileOpen(std::move(hook)) {}
  QuestionAnswer(TAnswer reply, std::function<void()> hook = {})
      : answer(reply), whileOpen(std::move(hook)) {}
  TAnswer answer;
  std::function<void()> whileOpen;
};

struct Window {
  TForm* form = nullptr;
  WindowHandle handle = 0;
  int left = 0, top = 0, clientWidth = 0, clientHeight = 0;
  bool shown = false, everShown = false, topmost = true;
  std::string caption;
  int moveLoops = 0;         // interactive moves started
  bool sizePending = false;  // see State::sizesLag
};

struct State {
  // Screen: colour at a desktop point; null point = off screen.
  std::function<ColorValue(int x, int y)> screen = [](int, int) { return 0x00FFFFFFu; };
  int screenLeft = 0, screenTop = 0, screenWidth = kDesktopWidth, screenHeight = kDesktopHeight;
  // Pixels per inch of the display new forms are made on.
  int ppi = 96;
  // The window manager's frame at 96 pixels per inch.
  int frameX = kFrameX, frameTop = kFrameTop, frameBottom = kFrameBottom;
  // Like an X11 window manager, apply a window's new size only later, at
  // ApplySizes; until then the form is told it is not settled.
  bool sizesLag = false;
  int captures = 0;     // areas copied in one request
  int directReads = 0;  // pixels read one by one
  bool captureFails = false;

  // Scripted GetAsyncKeyState answers: 0x8000 while down, and 1 from a press
  // until the next query of that key, as Windows keeps it.
  std::array<short, 256> keys{};
  // Key changes not taken in yet: as on X11, a poll sees only what happened
  // before it began (BeginKeyPoll).
  std::vector<std::pair<int, bool>> keyChanges;
  // What PressReportsMayLag answers: Win32's report by default.
  bool pressReportsMayLag = true;
  // What ClockMilliseconds answers: Tick moves it on by one period.
  std::uint64_t milliseconds = 0;

  std::deque<PromptAnswer> prompts;
  std::deque<QuestionAnswer> questions;  // an unscripted question answers No
  // What the next ShowMessage or ShowErrorMessage runs inside its nested loop
  // before it is dismissed; one entry per box, in the order they open.
  std::deque<std::function<void()>> whileMessageOpen;
  std::vector<Dialog> dialogs;
  std::vector<std::string> log;  // lines the program wrote to its log

  WindowHandle foreground = 0;
  ThreadId guiThread = 1;
  ThreadId foregroundThread = 1;
  bool bringToTopSucceeds = true;
  std::vector<std::string> calls;  // BringWindowToTop / AttachThreadInput log

  std::string exePath = "/nonexistent/colorprobe";
  // When set, ExecutablePath raises PlatformError with this text.
  std::string exePathError;
  // When set, redrawing a label raises PlatformError with this text.
  std::string labelUpdateError;
  bool quit = false;
  std::vector<Window*> windows;
  std::vector<TTimer*> timers;
};

State& Get();
// Fresh state; windows and timers made so far are forgotten.
void Reset();

// Fires every enabled timer once, as one timer period passing: the clock
// moves on by the shortest enabled timer's interval first.
void Tick(int times = 1);
// Mouse events in client coordinates, through the form's window procedure.
void MouseMove(TForm& form, int x, int y);
void LeftButtonDown(TForm& form, int x, int y);
void DoubleClick(TForm& form, int x, int y);
// The close box.
void CloseBox(TForm& form);
// The session ends as a signal or a lost display ends it on Linux.
void EndSession();
// The window manager applies the sizes asked for (see State::sizesLag).
void ApplySizes();
// The form moved to a display of `newPPI`, as the system tells it
// (WM_DPICHANGED), with a suggested outer rectangle or none.
void DpiChanged(TForm& form, int newPPI, const TRect* suggested);
// The form's answer to WM_GETDPISCALEDSIZE for `newPPI`, starting from
// `proposed`; nothing when it leaves the size to the system.
std::optional<TSize> DpiScaledSize(TForm& form, int newPPI, TSize proposed);
// The frame around the client area at `ppi`.
TSize FrameAt(int ppi);
// A key goes down or up, seen from the next poll on. A press stays visible to
// the next query of the key even when the key is up again by then: a tap
// between two ticks.
void SetKey(int vk, bool down);

Window& WindowOf(const TForm& form);
// Paints a uniform screen with a rectangle of another colour.
void PaintScreen(ColorValue background, int left, int top, int width, int height, ColorValue patch);

}  // namespace fake
