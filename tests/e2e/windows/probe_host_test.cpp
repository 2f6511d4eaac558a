// The probe window in-process, on the real Win32 backend, driven with real
// input while its own message loop runs: a driver thread clicks, types and
// drags through SendInput and reads the labels on the GUI thread.
//
//   probe_host_test.exe teach   patch, views, prompt, range message, drag,
//                               teaching mask 0;
//                               keys held through the prompt's close;
//                               failures in the system's callbacks; the
//                               mask file after closing
//   probe_host_test.exe reload  the next start uses the taught mask
//   probe_host_test.exe monitors
//                               on two displays, the primary 640x480 at 0,0
//                               and an 800x600 one left of it (the session's
//                               --two-monitors): the probe, a strip across
//                               both, a drag across, and the prompt on the
//                               probe's display
#include <memory>
#include <stdexcept>
#include <vector>

#include "e2e_support.h"
#include "gui_thread.h"
#include "hotkey/key_watch.h"
#include "hotkey/mask_prompt.h"
#include "platform/application.h"
#include "probe/mask_table.h"
#include "probe/probe_state.h"
#include "window/form1.h"

using namespace e2e;

namespace {

// The left-hand colour of the scene. Label3 reads 0 over it until mask 5 is taught the same
// colour.
constexpr Rgb kPatch{148, 74, 74};
constexpr Rgb kRightPatch{49, 82, 132};  // default mask 23
// The patch starts at y 500, and Driver checks that the probe window ends above that line. At x
// 700 its colour changes from the left one to the right one.
constexpr int kPatchTop = 500;
constexpr int kSplit = 700;

// Points at a local of main and is set before the driver thread starts. The driver reads the form
// and the masks through it, so those reads run on the GUI thread.
const GuiThread* gui = nullptr;
// Both flags are written before CreateThread and only read afterwards, so they need no lock.
bool reloadPhase = false;
bool monitorsPhase = false;

HWND FormWindow() {
  return reinterpret_cast<HWND>(gui->Get([] { return Form1->Handle(); }));
}

std::string LabelText(std::unique_ptr<TLabel> TForm1::*label) {
  return gui->Get([&] { return (Form1->*label)->Caption(); });
}

bool WaitLabel(std::unique_ptr<TLabel> TForm1::*label, const std::string& text,
               const std::string& name, int timeoutMs = 5000) {
  // The wait's result is dropped on purpose. The caption is read again below, so a timeout reports
  // the text that was really there.
  WaitUntil([&] { return LabelText(label) == text; }, timeoutMs);
  return ExpectEq(LabelText(label), text, name);
}

// A client point over no label, and one over Label3, in screen pixels.
POINT BarePoint() {
  const POINT client = gui->Get([] {
    // Goes row by row from the top left, so the first point without a label wins. If labels cover
    // everything, the result is -1,-1 and the check below fails.
    for (int y = 0; y < Form1->ClientHeight(); ++y)
      for (int x = 0; x < Form1->ClientWidth(); ++x)
        if (!Form1->LabelAt(x, y)) return POINT{x, y};
    return POINT{-1, -1};
  });
  Expect(client.x >= 0, "the compact view has a bare client point");
  return ClientToScreenPoint(FormWindow(), client.x, client.y);
}

POINT Label3Point() {
  // Asked afresh on each call, because the window moves between checks and the screen point moves
  // with it.
  const POINT client = gui->Get([] {
    return POINT{Form1->Label3->Left() + Form1->Label3->Width() / 2,
                 Form1->Label3->Top() + Form1->Label3->Height() / 2};
  });
  return ClientToScreenPoint(FormWindow(), client.x, client.y);
}

// Matches class, title and this process's id. Returns null after a timeout, and callers must then
// stop, since their next keys would go to some other window.
HWND WaitPrompt() {
  HWND prompt = nullptr;
  WaitUntil([&] {
    return (prompt = FindTopWindow(kPromptClass, L"ユーザ設定", GetCurrentProcessId())) != nullptr;
  });
  Expect(prompt != nullptr, "Esc in the other application opens the prompt");
  return prompt;
}

void WaitGone(HWND window, const std::string& what) {
  Expect(WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }), what);
}

// Starts in the compact view and returns to it. Must run before CheckTeach, because the expected
// labels belong to the untaught masks.
void CheckViews() {
  Step("double click expands, and the labels show the sample");
  const POINT bare = BarePoint();
  DoubleClick(bare.x, bare.y);
  HWND form = FormWindow();
  // The width and the client height change in two steps: wait for both.
  WaitUntil([&] { return FactsOf(form).Width() == 320 && FactsOf(form).ClientHeight() == 64; });
  ExpectEq(FactsOf(form).Width(), 320, "expanded outer width");
  ExpectEq(FactsOf(form).ClientHeight(), 64, "expanded client height");
  // The hex part of Label1 runs blue, green, red: for 148,74,74 that is 4A, 4A, 94, as 148 is 0x94
  // and 74 is 0x4A. Captions follow the ticks, hence the wait on each row.
  const struct {
    std::unique_ptr<TLabel> TForm1::*label;
    const char* name;
    const char* text;
  } expanded[] = {
      {&TForm1::Label1, "Label1", "[色値] 004A4A94(148,74,74)"},
      {&TForm1::Label3, "Label3", "0"},
      {&TForm1::Label6, "Label6", "[候補1] 0 (0)"},
      {&TForm1::Label2, "Label2", "[候補2] 13 (41)"},
      {&TForm1::Label4, "Label4", "[候補3] 15 (41)"},
  };
  for (const auto& row : expanded) WaitLabel(row.label, row.text, row.name);

  Step("double click on Label1 does nothing");
  const POINT label1 = ClientToScreenPoint(form, gui->Get([] { return Form1->Label1->Left(); }) + 2,
                                           gui->Get([] { return Form1->Label1->Top(); }) + 4);
  DoubleClick(label1.x, label1.y);
  // A check that nothing happens: the wait has to run out its 800 ms without seeing another width.
  Expect(!WaitUntil([&] { return FactsOf(form).Width() != 320; }, 800),
         "a double click on Label1 keeps the expanded view");

  Step("double click on Label3 goes back to compact");
  const POINT number = Label3Point();
  DoubleClick(number.x, number.y);
  WaitUntil([&] { return FactsOf(form).Width() == 40 && FactsOf(form).ClientHeight() == 21; });
  ExpectEq(FactsOf(form).Width(), 40, "compact outer width");
  ExpectEq(FactsOf(form).ClientHeight(), 21, "compact client height");
}

// The steps build on each other: mask 5 is taught first, and the table copied after that is what
// the range and cancel steps compare with. The probe must still be over the left-hand colour, so
// this runs before CheckDrag.
void CheckTeach(SceneApp& patch) {
  Step("Esc in the other application, then 5: mask 5 takes the sample");
  patch.TakeFocus();
  // The key watch polls, so Esc is held here. Keys meant for the prompt itself go through Key or
  // TypeText.
  HoldKey(VK_ESCAPE);
  HWND prompt = WaitPrompt();
  if (!prompt) return;
  wchar_t text[256] = {};
  GetDlgItemTextW(prompt, 101, text, 256);
  ExpectEq(Narrow(text), std::string(kPromptText), "prompt text");
  // SendInput delivers to whatever window has the focus, so the digit below would be lost if the
  // prompt were not yet in front.
  Expect(WaitUntil([&] { return GetForegroundWindow() == prompt; }), "the prompt is in front");

  // The key watch keeps polling inside the prompt's own loop: the timer fires
  // there too.
  INPUT down{};
  // Press and release are sent separately, so that 5 stays down until a tick has seen it. The same
  // press also types the digit into the prompt, which is why no TypeText follows.
  down.type = INPUT_KEYBOARD;
  down.ki.wVk = '5';
  SendInput(1, &down, sizeof down);
  // Digit keys have virtual key codes equal to their characters, so '5' serves as the index too.
  Expect(WaitUntil([] { return gui->Get([] { return KeyStates['5']; }); }, 3000),
         "ticks run inside the prompt (the key watch saw 5 go down)");
  Expect(gui->Get([] { return InputActive; }), "InputActive while the prompt is open");
  INPUT up = down;
  up.ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, &up, sizeof up);
  Key(VK_RETURN);
  WaitGone(prompt, "Enter closes the prompt");
  // Taught once the prompt's call returns, a moment after its window goes.
  Expect(WaitUntil([] {
           return gui->Get([] { return MaskColors[5]; }) == MaskColor{148, 74, 74};
         }),
         "mask 5 is the patch colour");
  // Masks 0 and 5 now hold the same colour. Mask 0 sits in slot 30 and mask 5 in slot 5, so the
  // tie goes to 5.
  WaitLabel(&TForm1::Label3, "5", "Label3 after teaching 5 (ties go to the lower slot)");

  Step("30 shows the range message and changes nothing");
  // A copy of the whole table, made on the GUI thread. A stray write to any slot shows up in the
  // comparisons below, including the one after the cancel step.
  const MaskTable before = gui->Get([] { return MaskColors; });
  patch.TakeFocus();
  HoldKey(VK_ESCAPE);
  prompt = WaitPrompt();
  if (!prompt) return;
  TypeText("30");
  Key(VK_RETURN);
  HWND box = nullptr;
  WaitUntil([&] {
    return (box = FindTopWindow(kMessageBoxClass, L"ColorProbe", GetCurrentProcessId())) != nullptr;
  });
  if (Expect(box != nullptr, "the range message appears")) {
    ExpectEq(MessageBoxText(box), std::string(kRangeMessage), "range message text");
    // The flag covers the message as well as the prompt, so it has to be still set here.
    Expect(gui->Get([] { return InputActive; }), "InputActive while the range message is open");
    Key(VK_RETURN);
    WaitGone(box, "Enter closes the range message");
  }
  Expect(gui->Get([] { return MaskColors; }) == before, "no mask changed");
  Expect(WaitUntil([] { return !gui->Get([] { return InputActive; }); }), "InputActive ends");

  Step("Esc inside the prompt cancels it and opens no other");
  patch.TakeFocus();
  HoldKey(VK_ESCAPE);
  prompt = WaitPrompt();
  if (!prompt) return;
  // Typed but never confirmed: 7 is within the range, so only the cancel can keep slot 7 from
  // changing.
  TypeText("7");
  // This is the same key that opens the prompt. A watch that took it for a new request would bring
  // up a second one, which the 1500 ms below leave time for.
  Key(VK_ESCAPE);
  WaitGone(prompt, "Esc closes the prompt");
  Expect(
      !WaitUntil([] { return FindTopWindow(kPromptClass, nullptr, GetCurrentProcessId()); }, 1500),
      "no second prompt");
  Expect(gui->Get([] { return MaskColors; }) == before, "no mask changed by the cancel");

  Step("Esc held down through the prompt's close opens no other, nor once let go");
  patch.TakeFocus();
  HoldKey(VK_ESCAPE);
  prompt = WaitPrompt();
  if (!prompt) return;
  INPUT escDown{};
  escDown.type = INPUT_KEYBOARD;
  escDown.ki.wVk = VK_ESCAPE;
  // Only the press is sent. The prompt closes on it while the key stays down for the polling to
  // see.
  SendInput(1, &escDown, sizeof escDown);
  WaitGone(prompt, "Esc closes the prompt");
  const auto anyPrompt = [] {
    return FindTopWindow(kPromptClass, nullptr, GetCurrentProcessId()) != nullptr;
  };
  // Two ticks with Esc down, then up.
  Expect(!WaitUntil(anyPrompt, 700), "no prompt while the Esc that closed one is held");
  INPUT escUp = escDown;
  escUp.ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, &escUp, sizeof escUp);
  // Letting go is a change of key state too, and must not count as a request.
  Expect(!WaitUntil(anyPrompt, 1500), "no prompt once that Esc is let go");

  // Shows that the held Esc was ignored only for that one press, and that the watch still works
  // afterwards.
  Step("the next Esc in the other application opens the prompt again");
  patch.TakeFocus();
  HoldKey(VK_ESCAPE);
  prompt = WaitPrompt();
  if (!prompt) return;
  Key(VK_ESCAPE);
  WaitGone(prompt, "Esc closes the prompt");
}

// Failures in the system's callbacks: none may unwind through its frames.
void CheckCallbackFailures() {
  Step("a failure in any form's message handling is reported once");
  int throws = 0;
  std::unique_ptr<TForm> form;
  gui->Run([&] {
    form = std::make_unique<TForm>();
    form->OnDblClick = [&throws] {
      ++throws;
      throw std::runtime_error("double click failed");
    };
  });
  HWND extra = reinterpret_cast<HWND>(gui->Get([&] { return form->Handle(); }));
  // Posted, not sent: the driver has to stay free to find and close the report that the handler's
  // failure brings up.
  PostMessageW(extra, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 5));
  HWND failure = nullptr;
  WaitUntil([&] {
    return (failure = FindTopWindow(kMessageBoxClass, L"ColorProbe", GetCurrentProcessId())) !=
           nullptr;
  });
  if (Expect(failure != nullptr, "the failure is reported")) {
    ExpectEq(MessageBoxText(failure), std::string("double click failed"), "the report's text");
    Key(VK_RETURN);
    WaitGone(failure, "Enter closes the report");
  }
  PostMessageW(extra, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 5));
  // The count proves that the second message did reach the handler. Without it, a missing box
  // could also mean a lost message. It is read on the GUI thread, where it is incremented.
  Expect(WaitUntil([&] { return gui->Get([&] { return throws; }) == 2; }),
         "the form's handler ran and failed again");
  Sleep(300);
  Expect(FindTopWindow(kMessageBoxClass, L"ColorProbe", GetCurrentProcessId()) == nullptr,
         "a repeat opens no new box");
  // Ticks change Label5, so any new caption shows that the timer outlived the two failures.
  const std::string count = LabelText(&TForm1::Label5);
  Expect(WaitUntil([&] { return LabelText(&TForm1::Label5) != count; }), "the ticks go on");
  gui->Run([&] { form.reset(); });

  Step("a failure of any type in a timer tick goes to the error report");
  std::unique_ptr<TTimer> timer;
  gui->Run([&] {
    timer = std::make_unique<TTimer>();
    // The handler keeps its own plain pointer and does not touch the driver's unique_ptr. It
    // disables the timer before throwing, so the failure comes once and not every 50 ms.
    timer->OnTimer = [t = timer.get()] {
      t->SetEnabled(false);
      // An int is no std::exception and carries no text, so the report must fall back on
      // kUnknownFailureText.
      throw 42;
    };
    timer->SetInterval(50);
  });
  HWND box = nullptr;
  WaitUntil([&] {
    return (box = FindTopWindow(kMessageBoxClass, L"ColorProbe", GetCurrentProcessId())) != nullptr;
  });
  if (Expect(box != nullptr, "the failure is reported")) {
    ExpectEq(MessageBoxText(box), std::string(kUnknownFailureText), "the report's text");
    Key(VK_RETURN);
    WaitGone(box, "Enter closes the report");
  }
  gui->Run([&] { timer.reset(); });
}

// Must come before CheckViews, whose double click on a bare point takes the pointer across the
// area that arms the drag.
void CheckUnarmedPress() {
  Step("a press before the pointer crossed the bare area does not move the window");
  HWND form = FormWindow();
  const WindowFacts start = FactsOf(form);
  // Straight from outside onto Label3: the bare area is never crossed.
  MoveMouse(5, 5);
  const POINT number = Label3Point();
  MoveMouse(number.x, number.y);
  Expect(!gui->Get([] { return DragArmed; }), "not armed by a move over Label3");
  LeftDown();
  MoveMouse(number.x + 100, number.y + 40);
  LeftUp();
  ExpectEq(static_cast<int>(FactsOf(form).outer.left), static_cast<int>(start.outer.left),
           "left after an unarmed press");
}

// Arms the drag over the bare area, then presses on Label3 and moves the
// pointer `dx` pixels sideways in steps of 30.
void DragBy(int dx) {
  // Both points are looked up at the time of the drag, so DragBy works wherever an earlier step
  // left the window.
  const POINT bare = BarePoint();
  MoveMouse(bare.x, bare.y);
  // Input from SendInput arrives later, so the press has to wait until the window has handled the
  // move.
  Expect(WaitUntil([] { return gui->Get([] { return DragArmed; }); }), "drag armed over bare area");
  const POINT from = Label3Point();
  MoveMouse(from.x, from.y);
  LeftDown();
  const int step = dx < 0 ? -30 : 30;
  // Multiplying both sides by the step makes one test serve both directions. For -300, d reaches
  // -300 (9000 <= 9000) and stops at -330 (9900). The distance must be a multiple of 30: 100 would
  // end at 90.
  for (int d = step; d * step <= dx * step; d += step) MoveMouse(from.x + d, from.y);
  LeftUp();
}

void CheckDrag() {
  HWND form = FormWindow();
  Step("drag by a press on Label3 moves the window and the strip follows");
  const WindowFacts before = FactsOf(form);
  // Takes the probe over to the right-hand colour, where CheckTeachZero needs it. The pointer
  // keeps its y, so the top must not change.
  DragBy(300);
  WaitUntil([&] { return FactsOf(form).outer.left != before.outer.left; });
  ExpectEq(FactsOf(form).outer.left, static_cast<int>(before.outer.left + 300), "left after drag");
  ExpectEq(FactsOf(form).outer.top, static_cast<int>(before.outer.top), "top after drag");
  // Label3 showed 5 before the drag, so 23 proves that the sample is taken at the new place.
  WaitLabel(&TForm1::Label3, "23", "Label3 over the right-hand patch");
}

// Mask 0 is the last slot, and the last three bytes of the file.
void CheckTeachZero(SceneApp& patch) {
  Step("Esc in the other application, then 0: mask 0 takes the right-hand patch's sample");
  patch.TakeFocus();
  HoldKey(VK_ESCAPE);
  HWND prompt = WaitPrompt();
  if (!prompt) return;
  TypeText("0");
  Key(VK_RETURN);
  WaitGone(prompt, "Enter closes the prompt");
  Expect(WaitUntil([] {
           // Mask 0 is stored at index 30, not at index 0.
           return gui->Get([] { return MaskColors[30]; }) == MaskColor{49, 82, 132};
         }),
         "mask 0 is the right-hand patch's colour");
  // Now equal to mask 23's default, and the last slot loses every tie.
  WaitLabel(&TForm1::Label3, "23", "Label3 after teaching 0");
}

// Two displays side by side: the primary, and one left of it at negative
// coordinates, taller than the primary.
constexpr RECT kPrimaryDisplay{0, 0, 640, 480};
constexpr RECT kLeftDisplay{-800, 0, 0, 600};
constexpr Rgb kWhite{255, 255, 255};

// kLeftDisplay, for example, becomes "-800,0-0,600".
std::string ShowRect(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// Shared edges count as inside, since the right and bottom of these rectangles are exclusive.
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Called once per display, with the address of the caller's string in `data`. Two displays give
// "0,0-640,480 (primary) -800,0-0,600". Returning TRUE keeps the enumeration going.
BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the size is filled in first.
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(monitor, &info)) {
    auto& shown = *reinterpret_cast<std::string*>(data);
    if (!shown.empty()) shown += ' ';
    shown += ShowRect(info.rcMonitor);
    if (info.dwFlags & MONITORINFOF_PRIMARY) shown += " (primary)";
  }
  return TRUE;
}

// Moves the probe window's top-left corner to `at`.
void PlaceForm(POINT at) {
  HWND form = FormWindow();
  // The zero width and height are ignored because of SWP_NOSIZE. The other flags keep the window's
  // place in the z-order and leave the focus with the other application.
  SetWindowPos(form, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  WaitUntil([&] { return FactsOf(form).outer.left == at.x && FactsOf(form).outer.top == at.y; });
  ExpectEq(FactsOf(form).outer.left, at.x, "the probe window's left");
  ExpectEq(FactsOf(form).outer.top, at.y, "the probe window's top");
}

// Esc in the other application opens the prompt on `display`, and Esc
// closes it.
void CheckPromptOn(SceneApp& scene, const RECT& display, const std::string& name) {
  scene.TakeFocus();
  HoldKey(VK_ESCAPE);
  HWND prompt = WaitPrompt();
  if (!prompt) return;
  // Read while the prompt is open, since the rectangle is lost once Esc closes it.
  const RECT place = FactsOf(prompt).outer;
  Step("the prompt at " + ShowRect(place));
  Expect(Inside(place, display), "the prompt lies on " + name + " (" + ShowRect(display) + ")");
  Key(VK_ESCAPE);
  WaitGone(prompt, "Esc closes the prompt");
}

void CheckTwoMonitors() {
  Step("the displays");
  std::string displays;
  EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&displays));
  Step("  " + displays);
  // All positions below assume exactly these two displays, in this order of enumeration, so any
  // other layout ends the phase here.
  if (!ExpectEq(displays, ShowRect(kPrimaryDisplay) + " (primary) " + ShowRect(kLeftDisplay),
                "the session's displays"))
    return;

  // The strip runs right from the window's left edge, so the one that
  // crosses runs from the left display onto the primary.
  const struct {
    const char* name;
    POINT at;  // the probe window's top-left
    int top, split;
    Rgb left, right;
    const char* label;
  } strips[] = {
      {"the probe on the left display", {-500, 150}, 300, -300, kPatch, kRightPatch, "0"},
      // The first differing pixel on the left display, the sample on the
      // primary.
      {"a strip from the left display onto the primary",
       {-20, 150},
       300,
       -2,
       kWhite,
       kRightPatch,
       "23"},
      {"a strip on the left display below the primary's bottom",
       {-60, 400},
       550,
       0,
       kPatch,
       kRightPatch,
       "0"},
  };
  // The scene is made anew for each row and destroyed at the end of the pass. In the last row the
  // strip's top, 550, lies below the primary's bottom at 480, so only the left display has pixels
  // there.
  for (const auto& c : strips) {
    Step(c.name);
    SceneApp scene(c.top, c.split, c.left, c.right);
    PlaceForm(c.at);
    WaitLabel(&TForm1::Label3, c.label, std::string("Label3: ") + c.name);
  }

  Step("a drag from the primary across onto the left display");
  // With the split at 0, each display shows one colour: the left one kPatch, the primary
  // kRightPatch. Label3 therefore tells which display was sampled.
  SceneApp scene(300, 0, kPatch, kRightPatch);
  PlaceForm({100, 150});
  WaitLabel(&TForm1::Label3, "23", "Label3 on the primary");
  CheckPromptOn(scene, kPrimaryDisplay, "the primary");
  HWND form = FormWindow();
  // From 100 to -200, past the shared edge at 0.
  DragBy(-300);
  WaitUntil([&] { return FactsOf(form).outer.left == -200; });
  ExpectEq(FactsOf(form).outer.left, -200, "left after the drag");
  ExpectEq(FactsOf(form).outer.top, 150, "top after the drag");
  WaitLabel(&TForm1::Label3, "0", "Label3 on the left display after the drag");

  Step("the prompt opens on the probe's display");
  // The scene and the steps are the same as on the primary. Only the probe has moved, so the
  // prompt must be following the probe.
  CheckPromptOn(scene, kLeftDisplay, "the left display");
}

// Runs beside the GUI thread and ends by posting WM_CLOSE, which lets Application->Run in main
// return.
DWORD WINAPI Driver(void*) {
  if (monitorsPhase) {
    HWND form = FormWindow();
    WaitUntil([&] { return IsWindowVisible(form) != FALSE; });
    CheckTwoMonitors();
    PostMessageW(form, WM_CLOSE, 0, 0);
    return 0;
  }
  // Made before the checks and kept until the thread returns, since they borrow it for the focus
  // and read its colours.
  SceneApp patch(kPatchTop, kSplit, kPatch, kRightPatch);
  HWND form = FormWindow();
  WaitUntil([&] { return IsWindowVisible(form) != FALSE; });
  Expect(FactsOf(form).outer.bottom < kPatchTop, "the window sits above the patch");
  if (reloadPhase) {
    Step("the next start uses the taught mask");
    // The defaults would give 0 here, so 5 can only come from the file the teach run left.
    WaitLabel(&TForm1::Label3, "5", "Label3 with mask 5 loaded");
    Expect(gui->Get([] { return MaskColors[30]; }) == MaskColor{49, 82, 132}, "mask 0 as taught");
  } else {
    Step("the patch shows mask 0");
    WaitLabel(&TForm1::Label3, "0", "Label3 over the patch");
    // The order matters: the unarmed press before anything arms the drag, the views while the
    // masks are still the defaults, mask 5 over the left-hand colour, then the drag, then mask 0
    // over the right-hand one.
    CheckUnarmedPress();
    CheckViews();
    CheckTeach(patch);
    CheckDrag();
    CheckTeachZero(patch);
    CheckCallbackFailures();
  }
  // The close box's message: FormClose saves and the loop ends.
  PostMessageW(form, WM_CLOSE, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "teach";
  reloadPhase = mode == "reload";
  monitorsPhase = mode == "monitors";
  const std::wstring datFile = ProgramFolder() + L"probe_host_test.dat";
  // Starts the other modes from the default masks. The reload mode keeps the file, so a teach run
  // must come before it.
  if (!reloadPhase) DeleteFileW(datFile.c_str());

  Application->Initialize();
  const GuiThread guiThread;
  gui = &guiThread;
  Application->CreateForm(Form1);
  // Started only once gui and Form1 are set, because the driver uses both straight away.
  HANDLE driver = CreateThread(nullptr, 0, Driver, nullptr, 0, nullptr);
  Application->Run();
  // The loop ends on the driver's own WM_CLOSE, so the thread is about to finish. The wait keeps
  // the forms alive for it, but is bounded so that a stuck driver cannot hang the test.
  WaitForSingleObject(driver, static_cast<DWORD>(Scaled(30000)));
  CloseHandle(driver);
  Application->DestroyForms();

  if (mode == "teach") {
    Step("the mask file after closing");
    const std::vector<std::uint8_t> bytes = ReadAll(datFile);
    // 31 slots of three bytes each make 93.
    if (ExpectEq(static_cast<int>(bytes.size()), 93, "mask file size")) {
      // Slot n starts at byte 3n: mask 5 at 15, and mask 0, in slot 30, at 90.
      ExpectEq(std::vector<std::uint8_t>(bytes.begin() + 15, bytes.begin() + 18),
               std::vector<std::uint8_t>{148, 74, 74}, "bytes 15-17 (mask 5)");
      ExpectEq(std::vector<std::uint8_t>(bytes.begin() + 90, bytes.end()),
               std::vector<std::uint8_t>{49, 82, 132}, "bytes 90-92 (mask 0)");
    }
  }
  return Finish(("probe_host_test " + mode).c_str());
}
