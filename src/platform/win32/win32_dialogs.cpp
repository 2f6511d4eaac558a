// Modal dialogs: message boxes from MessageBoxW, and the one-line input
// prompt built in code. Both run nested message loops that dispatch WM_TIMER,
// so the form's timer keeps firing while they are open.
#include <algorithm>
#include <vector>

#include "platform/application.h"
#include "platform/backend.h"
#include "platform/display_parts.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_user32.h"
#include "platform/win32/win32_windows.h"

namespace {

constexpr int kEditId = 100;
constexpr int kPromptId = 101;
constexpr int kMargin = 10;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kEditHeight = 21;

constexpr DWORD kPromptStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kPromptExStyle = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST | WS_EX_CONTROLPARENT;

struct PromptState {
  HWND edit = nullptr;
  bool done = false;
  bool ok = false;
  std::wstring text;
  // The prompt's text and its font at the density it is laid out at.
  std::wstring promptText;
  win32::GdiObject<HFONT> font;
};

// Dispatches what is queued, timers included; false on WM_QUIT, which is
// posted again for the outer loop.
bool PumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

// When a dialog closes, the key watch takes the keys afresh, so that the keys
// typed into it stay its own. Wine answers a key-state query from the
// thread's copy of an earlier answer for 50 ms, so a read that soon after
// the last one could see the key that closed the dialog still up and leave
// its "pressed" bit for the next tick to take as a new press. The dialog
// returns once the last query is older than that, with messages and timers
// running meanwhile. Windows has no such copy; there this costs at most 60 ms.
void LetKeyStatesSettle() {
  while (GetTickCount64() - win32::LastKeyQuery() <= 60) {
    if (!PumpPending()) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

int Box(const std::string& text, UINT type) {
  const std::wstring caption = win32::Widen(Application->Title());
  // Our form is topmost; the box must not open behind it.
  const int answer = MessageBoxW(win32::DialogOwner(), win32::Widen(text).c_str(), caption.c_str(),
                                 type | MB_TOPMOST | MB_SETFOREGROUND);
  LetKeyStatesSettle();
  return answer;
}

// The font dialogs use by default, at `ppi` where the system can say
// (Windows 10 1607 on), else at the system's density.
win32::GdiObject<HFONT> MessageFont(int ppi) {
  const auto infoForDpi = win32::User32().SystemParametersInfoForDpi;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  const BOOL got =
      infoForDpi
          ? infoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(ppi))
          : SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  if (got) return win32::GdiObject<HFONT>(CreateFontIndirectW(&metrics.lfMessageFont));
  return win32::GdiObject<HFONT>();
}

SIZE TextExtent(HFONT font, const std::wstring& text) {
  const win32::WindowDc dc(nullptr, GetDC(nullptr));
  SIZE size{0, 0};
  if (!dc.get()) return size;
  const win32::SelectedObject selected(
      dc.get(), font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  GetTextExtentPoint32W(dc.get(), text.data(), static_cast<int>(text.size()), &size);
  return size;
}

HWND Child(HWND parent, const wchar_t* cls, const std::wstring& text, DWORD style, int x, int y,
           int w, int h, int id, HFONT font, DWORD exStyle = 0) {
  HWND child = CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w,
                               h, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  if (child && font) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

BOOL CALLBACK AddDisplay(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& displays = *reinterpret_cast<std::vector<DisplayPlace>*>(data);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const auto rect = [](const RECT& r) { return ScreenRect{r.left, r.top, r.right, r.bottom}; };
  const DisplayPlace place{rect(info.rcMonitor), rect(info.rcWork), win32::DialogPPI()};
  if (info.dwFlags & MONITORINFOF_PRIMARY)
    displays.insert(displays.begin(), place);
  else
    displays.push_back(place);
  return TRUE;
}

// The displays, the primary first, each with its work area. Their density
// is the probe window's, which follows the display it is on; the prompt
// takes it from there.
std::vector<DisplayPlace> Displays() {
  std::vector<DisplayPlace> displays;
  EnumDisplayMonitors(nullptr, nullptr, AddDisplay, reinterpret_cast<LPARAM>(&displays));
  if (displays.empty()) {
    const ScreenRect screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    displays.push_back({screen, screen, win32::DialogPPI()});
  }
  return displays;
}

// Lays the prompt's children out at `ppi` (designed at 96 pixels per inch)
// with the message font of that density; returns the window's outer size.
SIZE LayOutPrompt(HWND dialog, PromptState& state, int ppi) {
  const auto scaled = [ppi](int v) { return ScaleForPPI(v, ppi); };
  const int margin = scaled(kMargin), buttonWidth = scaled(kButtonWidth);
  const int buttonHeight = scaled(kButtonHeight), editHeight = scaled(kEditHeight);
  const int gap = scaled(6);

  state.font = MessageFont(ppi);
  const SIZE promptSize = TextExtent(state.font.get(), state.promptText);
  const int clientWidth = std::max<int>(promptSize.cx, 2 * buttonWidth + margin) + 2 * margin;
  const int promptHeight = std::max<int>(promptSize.cy, scaled(13));
  const int editTop = margin + promptHeight + gap;
  const int buttonTop = editTop + editHeight + scaled(12);
  const int clientHeight = buttonTop + buttonHeight + margin;
  const int okLeft = clientWidth - margin - 2 * buttonWidth - gap;

  const struct {
    int id, left, top, width, height;
  } places[] = {
      {kPromptId, margin, margin, clientWidth - 2 * margin, promptHeight},
      {kEditId, margin, editTop, clientWidth - 2 * margin, editHeight},
      {IDOK, okLeft, buttonTop, buttonWidth, buttonHeight},
      {IDCANCEL, okLeft + buttonWidth + gap, buttonTop, buttonWidth, buttonHeight},
  };
  for (const auto& p : places) {
    HWND child = GetDlgItem(dialog, p.id);
    SetWindowPos(child, nullptr, p.left, p.top, p.width, p.height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (state.font.get())
      SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(state.font.get()), TRUE);
  }
  RECT outer{0, 0, clientWidth, clientHeight};
  win32::AdjustRectForPPI(outer, kPromptStyle, kPromptExStyle, ppi);
  return {outer.right - outer.left, outer.bottom - outer.top};
}

}  // namespace

namespace win32 {

namespace {

LRESULT PromptMessage(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* state = reinterpret_cast<PromptState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!state) return DefWindowProcW(window, msg, wparam, lparam);
  switch (msg) {
    case DM_GETDEFID:
      // Enter presses OK.
      return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        const int n = GetWindowTextLengthW(state->edit);
        std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
        GetWindowTextW(state->edit, text.data(), n + 1);
        text.resize(static_cast<std::size_t>(n));
        state->text = text;
        state->ok = true;
        state->done = true;
        return 0;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        state->done = true;
        return 0;
      }
      break;
    case WM_CLOSE:
      state->done = true;
      return 0;
    case WM_DPICHANGED: {
      // Moved to a display of another density: laid out again there, where
      // the system suggests.
      const SIZE size = LayOutPrompt(window, *state, HIWORD(wparam));
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, msg, wparam, lparam);
}

}  // namespace

LRESULT CALLBACK PromptWindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Nothing may unwind through the system's frames; a message whose handling
  // failed is dropped, as the form's are.
  try {
    return PromptMessage(window, msg, wparam, lparam);
  } catch (...) {
    return 0;
  }
}

}  // namespace win32

namespace plat {

bool RunInputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  // On the probe window's display, laid out for its density and centred on
  // its work area.
  HWND owner = win32::DialogOwner();
  RECT ownerRect{};
  if (owner) GetWindowRect(owner, &ownerRect);
  const std::vector<DisplayPlace> displays = Displays();
  const DisplayPlace& display = displays[DisplayOf(
      displays, ScreenRect{ownerRect.left, ownerRect.top, ownerRect.right, ownerRect.bottom})];

  PromptState state;
  state.promptText = win32::Widen(prompt);
  HWND dialog = CreateWindowExW(kPromptExStyle, win32::kPromptClass, win32::Widen(caption).c_str(),
                                kPromptStyle, display.Work.Left, display.Work.Top, 0, 0, owner,
                                nullptr, GetModuleHandleW(nullptr), &state);
  if (!dialog) throw PlatformError("CreateWindowExW: " + win32::LastErrorText());

  Child(dialog, L"STATIC", state.promptText, SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, kPromptId, nullptr);
  state.edit = Child(dialog, L"EDIT", win32::Widen(value), WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0, 0,
                     kEditId, nullptr, WS_EX_CLIENTEDGE);
  Child(dialog, L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0, IDOK, nullptr);
  Child(dialog, L"BUTTON", L"キャンセル", WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, IDCANCEL,
        nullptr);
  // The probe window's density is its display's: it follows every move to
  // another one (WM_DPICHANGED).
  const SIZE size = LayOutPrompt(dialog, state, display.PPI);
  const ScreenRect place = CentredIn(display.Work, size.cx, size.cy);
  SetWindowPos(dialog, nullptr, place.Left, place.Top, size.cx, size.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);

  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(dialog, SW_SHOW);
  SetForegroundWindow(dialog);
  SetFocus(state.edit);
  SendMessageW(state.edit, EM_SETSEL, 0, -1);

  MSG msg;
  bool quit = false;
  while (!state.done) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      quit = got == 0;
      break;
    }
    if (IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The owner takes the activation back before the dialog goes.
  if (owner) EnableWindow(owner, TRUE);
  DestroyWindow(dialog);
  if (quit)
    PostQuitMessage(static_cast<int>(msg.wParam));
  else
    LetKeyStatesSettle();
  if (!state.ok) return false;
  value = win32::Narrow(state.text);
  return true;
}

void RunMessageBox(const std::string& text) { Box(text, MB_OK); }

void RunErrorBox(const std::string& text) { Box(text, MB_OK | MB_ICONERROR); }

bool RunYesNoBox(const std::string& text) { return Box(text, MB_YESNO | MB_ICONQUESTION) == IDYES; }

TAnswer RunYesNoCancelBox(const std::string& text) {
  // Esc and the close box answer IDCANCEL.
  switch (Box(text, MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
      return TAnswer::Yes;
    case IDNO:
      return TAnswer::No;
    default:
      return TAnswer::Cancel;
  }
}

}  // namespace plat
