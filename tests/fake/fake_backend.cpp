#include "fake/fake_backend.h"

#include <algorithm>
#include <memory>

#include "platform/application.h"
#include "platform/backend.h"
#include "platform/os.h"

namespace plat {
// Holds the window record by value, so what WindowOf hands a test is the very record the plat
// functions write.
struct NativeForm {
  fake::Window window;
};
struct NativeTimer {
  TTimer* timer;
};
}  // namespace plat

namespace fake {

namespace {
State state;
// Reset leaves this alone, so handles stay unique across tests in one process. Starting above 0
// keeps a real window apart from the default `foreground` of 0.
WindowHandle nextHandle = 0x1000;
}  // namespace

State& Get() { return state; }

// Forms and timers that outlive this call can still be destroyed: their removal from the new,
// empty lists simply finds nothing.
void Reset() { state = State(); }

void Tick(int times) {
  for (int i = 0; i < times; ++i) {
    // 0 means no enabled timer found yet. With enabled timers of 100 and 250 the clock moves on by
    // 100 and both are fired; with none enabled it stands still.
    unsigned period = 0;
    for (const TTimer* timer : state.timers)
      if (timer->Enabled() && (period == 0 || timer->Interval() < period))
        period = timer->Interval();
    state.milliseconds += period;
    // Copy: a tick may start or stop timers.
    const std::vector<TTimer*> timers = state.timers;
    // A timer stopped by an earlier one in this round may already be deleted, so its pointer is
    // looked up in the live list before use. A timer started during the round is not in the copy
    // and waits for the next.
    for (TTimer* timer : timers)
      if (std::find(state.timers.begin(), state.timers.end(), timer) != state.timers.end())
        timer->Fire();
  }
}

namespace {
void Send(TForm& form, std::uint32_t msg, int x, int y) {
  TMessage m;
  m.Msg = msg;
  m.LParam = PackPoint(x, y);
  form.Dispatch(m);
}
}  // namespace

void MouseMove(TForm& form, int x, int y) { Send(form, wm::MouseMove, x, y); }
void LeftButtonDown(TForm& form, int x, int y) { Send(form, wm::LButtonDown, x, y); }
void DoubleClick(TForm& form, int x, int y) { Send(form, wm::LButtonDblClk, x, y); }
void CloseBox(TForm& form) { Send(form, wm::Close, 0, 0); }
void EndSession() { Application->EndSession(); }
void ApplySizes() {
  for (Window* w : state.windows) w->sizePending = false;
}

void DpiChanged(TForm& form, int newPPI, const TRect* suggested) {
  TMessage m;
  m.Msg = wm::DpiChanged;
  // As in WM_DPICHANGED, both words carry the density: 144 gives 0x00900090.
  m.WParam = (static_cast<std::uintptr_t>(newPPI) << 16) | static_cast<std::uintptr_t>(newPPI);
  m.LParam = reinterpret_cast<std::intptr_t>(suggested);
  form.Dispatch(m);
}

std::optional<TSize> DpiScaledSize(TForm& form, int newPPI, TSize proposed) {
  TMessage m;
  m.Msg = wm::GetDpiScaledSize;
  m.WParam = static_cast<std::uintptr_t>(newPPI);
  // The handler writes its size through this pointer into the local copy, which counts only if it
  // also sets a nonzero Result.
  m.LParam = reinterpret_cast<std::intptr_t>(&proposed);
  form.Dispatch(m);
  if (!m.Result) return std::nullopt;
  return proposed;
}

// Each border is scaled on its own and then added, so rounding happens per border. The default
// frame at 96 is 6 wide and 25 high.
TSize FrameAt(int ppi) {
  return {2 * ScaleForPPI(state.frameX, ppi),
          ScaleForPPI(state.frameTop, ppi) + ScaleForPPI(state.frameBottom, ppi)};
}

void SetKey(int vk, bool down) { state.keyChanges.emplace_back(vk, down); }

Window& WindowOf(const TForm& form) { return form.Native()->window; }

void PaintScreen(ColorValue background, int left, int top, int width, int height,
                 ColorValue patch) {
  // Captures by value, because the function is kept in `state` after this call returns. The edges
  // are half-open: left 10 and width 5 cover x from 10 to 14.
  state.screen = [=](int x, int y) {
    return x >= left && x < left + width && y >= top && y < top + height ? patch : background;
  };
}

namespace {
bool OnScreen(int x, int y) {
  return x >= state.screenLeft && x < state.screenLeft + state.screenWidth &&
         y >= state.screenTop && y < state.screenTop + state.screenHeight;
}
// Captures and single reads both come through here, so they agree on every point, and the scripted
// screen is never asked about a point outside the desktop.
ColorValue Pixel(int x, int y) { return OnScreen(x, y) ? state.screen(x, y) : kPixelReadFailure; }
}  // namespace

}  // namespace fake

using fake::state;

namespace plat {

void InitApplication() {}
void RunMessageLoop() {}
void QuitMessageLoop() { state.quit = true; }
void WriteLog(const std::string& line) { state.log.push_back(line); }
std::string ExecutablePath() {
  if (!state.exePathError.empty()) throw PlatformError(state.exePathError);
  return state.exePath;
}

NativeForm* CreateNativeForm(TForm& form) {
  auto* native = new NativeForm;
  native->window.form = &form;
  native->window.handle = fake::nextHandle++;
  // The list borrows a pointer into the heap object, so it must be taken out before that object is
  // deleted.
  state.windows.push_back(&native->window);
  return native;
}

void DestroyNativeForm(NativeForm* form) {
  auto& windows = state.windows;
  windows.erase(std::remove(windows.begin(), windows.end(), &form->window), windows.end());
  delete form;
}

WindowHandle FormHandle(NativeForm* form) { return form->window.handle; }

void ShowForm(NativeForm* form) {
  fake::Window& w = form->window;
  // Only the first show centres the window; later ones keep its position. An outer width of 106
  // gives left (1024 - 106) / 2 = 459.
  if (!w.everShown) {
    const FormGeometry g = GetFormGeometry(form);
    w.left = (fake::kDesktopWidth - g.Width) / 2;
    w.top = (fake::kDesktopHeight - g.Height) / 2;
  }
  w.shown = w.everShown = true;
}

FormGeometry GetFormGeometry(NativeForm* form) {
  const fake::Window& w = form->window;
  const TSize frame = fake::FrameAt(w.form->CurrentPPI());
  FormGeometry g;
  g.Left = w.left;
  g.Top = w.top;
  g.ClientWidth = w.clientWidth;
  g.ClientHeight = w.clientHeight;
  g.Width = w.clientWidth + frame.Width;
  g.Height = w.clientHeight + frame.Height;
  return g;
}

void SetFormOuterWidth(NativeForm* form, int width) {
  // The new size is stored at once; `sizesLag` only makes FormSizeSettled answer false until
  // ApplySizes.
  form->window.sizePending = state.sizesLag;
  const TSize frame = fake::FrameAt(form->window.form->CurrentPPI());
  // A width smaller than the frame leaves an empty client area, not a negative one: 4 with a frame
  // of 6 gives 0.
  form->window.clientWidth = std::max(0, width - frame.Width);
}

void SetFormBounds(NativeForm* form, int left, int top, int width, int height) {
  fake::Window& w = form->window;
  const TSize frame = fake::FrameAt(w.form->CurrentPPI());
  w.sizePending = state.sizesLag;
  w.left = left;
  w.top = top;
  w.clientWidth = std::max(0, width - frame.Width);
  w.clientHeight = std::max(0, height - frame.Height);
}

int FormPPI(NativeForm*) { return state.ppi; }

TSize FormFrameSize(NativeForm*, int ppi) { return fake::FrameAt(ppi); }
void SetFormClientWidth(NativeForm* form, int width) {
  form->window.sizePending = state.sizesLag;
  form->window.clientWidth = width;
}
void SetFormClientHeight(NativeForm* form, int height) {
  form->window.sizePending = state.sizesLag;
  form->window.clientHeight = height;
}
bool FormSizeSettled(NativeForm* form) { return !form->window.sizePending; }
void SetFormCaption(NativeForm* form, const std::string& caption) {
  form->window.caption = caption;
}

void UpdateLabel(NativeForm*, const TLabel&) {
  if (!state.labelUpdateError.empty()) throw PlatformError(state.labelUpdateError);
}

TextSize MeasureLabel(NativeForm*, const TLabel& label) {
  // A fixed-pitch stand-in: half the character height per byte.
  const int height = label.Font().Height;
  // Counts bytes, so a multibyte character is wider than an ASCII one. Multiplying first keeps the
  // halves: 3 bytes at height 13 give 19.
  return {static_cast<int>(label.Caption().size()) * height / 2, height};
}

void DefaultWindowProc(NativeForm* form, TMessage& msg) {
  if (msg.Msg == wm::SysCommand && msg.WParam == kSysCommandDragMove) ++form->window.moveLoops;
}

// The period is not stored; Tick asks the timer for its current interval.
NativeTimer* StartTimer(TTimer& timer, unsigned) {
  state.timers.push_back(&timer);
  return new NativeTimer{&timer};
}

void StopTimer(NativeTimer* timer) {
  auto& timers = state.timers;
  timers.erase(std::remove(timers.begin(), timers.end(), timer->timer), timers.end());
  delete timer;
}

bool CaptureScreen(const ScreenArea& area, ColorValue* pixels) {
  // Counted before the failure check, so refused requests are included. A refusal leaves `pixels`
  // untouched.
  ++state.captures;
  if (state.captureFails) return false;
  for (int dy = 0; dy < area.Height; ++dy)
    for (int dx = 0; dx < area.Width; ++dx)
      pixels[dy * area.Width + dx] = fake::Pixel(area.Left + dx, area.Top + dy);
  return true;
}

ColorValue ReadScreenPixel(int x, int y) {
  ++state.directReads;
  return fake::Pixel(x, y);
}

}  // namespace plat

namespace plat {

bool RunInputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  state.dialogs.push_back({fake::Dialog::Prompt, caption, prompt});
  if (state.prompts.empty()) return false;
  fake::PromptAnswer answer = std::move(state.prompts.front());
  // The answer is taken off the queue before its hook runs, so a prompt opened inside the hook
  // gets the next one.
  state.prompts.pop_front();
  if (answer.whileOpen) answer.whileOpen();
  // No text means cancelled and leaves `value` as it was; an empty string is an accepted answer.
  if (!answer.text) return false;
  value = *answer.text;
  return true;
}

namespace {
void Box(fake::Dialog::Kind kind, const std::string& text) {
  state.dialogs.push_back({kind, "", text});
  // A box without a script is dismissed at once. An empty function also runs nothing but uses up
  // one box's turn.
  if (state.whileMessageOpen.empty()) return;
  const std::function<void()> whileOpen = std::move(state.whileMessageOpen.front());
  state.whileMessageOpen.pop_front();
  if (whileOpen) whileOpen();
}
}  // namespace

void RunMessageBox(const std::string& text) { Box(fake::Dialog::Message, text); }

void RunErrorBox(const std::string& text) { Box(fake::Dialog::Error, text); }

namespace {
TAnswer Question(const std::string& text, bool canCancel) {
  state.dialogs.push_back({fake::Dialog::Question, "", text, canCancel});
  if (state.questions.empty()) return TAnswer::No;
  const fake::QuestionAnswer answer = std::move(state.questions.front());
  state.questions.pop_front();
  if (answer.whileOpen) answer.whileOpen();
  return answer.answer;
}
}  // namespace

// Cancel counts as No here, since only Yes compares equal.
bool RunYesNoBox(const std::string& text) { return Question(text, false) == TAnswer::Yes; }

TAnswer RunYesNoCancelBox(const std::string& text) { return Question(text, true); }

}  // namespace plat

namespace os {

void BeginKeyPoll() {
  for (const auto& [vk, down] : state.keyChanges) {
    short& key = state.keys[vk];
    // Going down sets the held bit and the pressed bit; going up clears only the held bit. A tap
    // queued as down then up therefore ends as 1, not 0. `vk` must be within 0 to 255.
    key = static_cast<short>(down ? 0x8001 : key & 1);
  }
  state.keyChanges.clear();
}

bool PressReportsMayLag() { return state.pressReportsMayLag; }

std::uint64_t ClockMilliseconds() { return state.milliseconds; }

short GetAsyncKeyState(int vk) {
  if (vk < 0 || vk >= 256) return 0;
  const short answer = state.keys[vk];
  // Reading uses up the pressed bit, so after a tap the first query answers 1 and the second 0,
  // while a held key keeps answering 0x8000.
  state.keys[vk] = static_cast<short>(answer & 0x8000);
  return answer;
}

WindowHandle GetForegroundWindow() { return state.foreground; }

ThreadId GetWindowThreadProcessId(WindowHandle window) {
  // Windows made here belong to the GUI thread; any other handle, 0 included, is answered with the
  // foreground thread.
  for (const fake::Window* w : state.windows)
    if (w->handle == window) return state.guiThread;
  return state.foregroundThread;
}

bool AttachThreadInput(ThreadId attach, ThreadId attachTo, bool doAttach) {
  state.calls.push_back((doAttach ? "attach " : "detach ") + std::to_string(attach) + "->" +
                        std::to_string(attachTo));
  return true;
}

bool BringWindowToTop(WindowHandle window) {
  state.calls.push_back("bring " + std::to_string(window));
  return state.bringToTopSucceeds;
}

std::intptr_t SendMessageA(WindowHandle window, std::uint32_t msg, std::uintptr_t wparam,
                           std::intptr_t lparam) {
  for (fake::Window* w : state.windows) {
    if (w->handle != window) continue;
    TMessage m;
    m.Msg = msg;
    m.WParam = wparam;
    m.LParam = lparam;
    w->form->Dispatch(m);
    // Returns without touching the list again, since the handler may have changed it.
    return m.Result;
  }
  return 0;
}

}  // namespace os
