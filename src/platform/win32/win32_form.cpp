// Forms as top-level Win32 windows: dialog frame, topmost, button-face
// background. Labels are painted by the form itself, so every mouse message
// over them reaches the form's window procedure.
#include <algorithm>
#include <climits>
#include <map>
#include <tuple>

#include "platform/application.h"
#include "platform/backend.h"
#include "platform/label_repaint.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_user32.h"
#include "platform/win32/win32_windows.h"

namespace {

constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST;

}  // namespace

namespace plat {

struct NativeForm {
  TForm* form = nullptr;
  HWND window = nullptr;
  // Messages reach the form only between creation and destruction; before and
  // after, the form object is not whole.
  bool live = false;
  bool everShown = false;
  std::map<std::tuple<std::string, int, bool>, win32::GdiObject<HFONT>> fonts;
  // Where each label was last painted.
  LabelPlaces painted;
};

}  // namespace plat

namespace win32 {

namespace {

plat::NativeForm* MainNative = nullptr;

plat::NativeForm* NativeOf(HWND window) {
  return reinterpret_cast<plat::NativeForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

HFONT FontFor(plat::NativeForm& native, const TFont& font) {
  auto& slot = native.fonts[{font.Name, font.Height, font.Bold}];
  if (!slot.get()) slot = GdiObject<HFONT>(CreateLabelFont(font));
  return slot.get();
}

// Win32 draws in device pixels.
constexpr int kDeviceScale = 1;

// The client area's size; as large as can be when it cannot be read, so no
// label is taken for hidden then.
SIZE ClientSize(HWND window) {
  RECT client{};
  if (!GetClientRect(window, &client)) return {INT_MAX, INT_MAX};
  return {client.right, client.bottom};
}

RECT ToRect(const plat::LabelRect& r) { return {r.Left, r.Top, r.Right, r.Bottom}; }

void PaintLabels(plat::NativeForm& native) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(native.window, &ps);
  if (!dc) return;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  const SIZE client = ClientSize(native.window);
  for (const TLabel* label : native.form->Labels()) {
    if (plat::LabelOutside(*label, kDeviceScale, client.cx, client.cy)) continue;
    const RECT place = ToRect(plat::LabelPlace(*label, kDeviceScale));
    RECT common;
    if (!IntersectRect(&common, &place, &ps.rcPaint)) continue;
    const SelectedObject font(dc, FontFor(native, label->Font()));
    const std::wstring text = Widen(label->Caption());
    TextOutW(dc, label->Left(), label->Top(), text.data(), static_cast<int>(text.size()));
  }
  EndPaint(native.window, &ps);
}

// The frame a window of this style has at `ppi`. Per-monitor aware windows
// get frames scaled for their display; AdjustWindowRectExForDpi knows that,
// AdjustWindowRectEx only knows the system's density.
RECT FrameRect(HWND window, int clientWidth, int clientHeight, int ppi) {
  RECT r{0, 0, clientWidth, clientHeight};
  AdjustRectForPPI(r, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)),
                   static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), ppi);
  return r;
}

// Outer size for a client size, with the frame at the form's density.
SIZE OuterForClient(const plat::NativeForm& native, int clientWidth, int clientHeight) {
  const RECT r = FrameRect(native.window, clientWidth, clientHeight, native.form->CurrentPPI());
  return {r.right - r.left, r.bottom - r.top};
}

void Resize(HWND window, int width, int height) {
  SetWindowPos(window, nullptr, 0, 0, std::max(0, width), std::max(0, height),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

HWND DialogOwner() { return MainNative ? MainNative->window : nullptr; }

int DialogPPI() { return MainNative ? MainNative->form->CurrentPPI() : SystemPPI(); }

// Every display has this density before Windows 10 1607; after, it is the
// density of the primary display when the user logged on.
int SystemPPI() {
  const WindowDc screen(nullptr, GetDC(nullptr));
  const int ppi = screen.get() ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
  return ppi > 0 ? ppi : kDesignPPI;
}

int WindowPPI(HWND window) {
  const UINT dpi = User32().GetDpiForWindow ? User32().GetDpiForWindow(window) : 0;
  return dpi > 0 ? static_cast<int>(dpi) : SystemPPI();
}

void AdjustRectForPPI(RECT& r, DWORD style, DWORD exStyle, int ppi) {
  if (const auto adjustForDpi = User32().AdjustWindowRectExForDpi)
    adjustForDpi(&r, style, FALSE, exStyle, static_cast<UINT>(ppi));
  else
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
}

HFONT CreateLabelFont(const TFont& font) {
  const std::wstring face = Widen(font.Name);
  LOGFONTW lf{};
  lf.lfHeight = -font.Height;
  lf.lfWeight = font.Bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = SHIFTJIS_CHARSET;
  lf.lfQuality = DEFAULT_QUALITY;
  lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  face.copy(lf.lfFaceName, LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

static LRESULT FormMessage(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (msg == WM_DISPLAYCHANGE) DisplaysChanged();
  plat::NativeForm* native = NativeOf(window);
  if (!native || !native->live) return DefWindowProcW(window, msg, wparam, lparam);
  if (msg == WM_PAINT) {
    PaintLabels(*native);
    return 0;
  }
  TMessage m;
  m.Msg = msg;
  m.WParam = wparam;
  m.LParam = lparam;
  if (msg == WM_DPICHANGED) {
    // Moved to a display of another density: fonts are made anew at the
    // sizes the form now asks for, the form sees the portable rectangle, and
    // the icons are those of the new density.
    native->fonts.clear();
    const auto* r = reinterpret_cast<const RECT*>(lparam);
    TRect suggested;
    if (r) suggested = {r->left, r->top, r->right, r->bottom};
    m.LParam = r ? reinterpret_cast<LPARAM>(&suggested) : 0;
    native->form->Dispatch(m);
    SetWindowIcons(window);
    InvalidateRect(window, nullptr, TRUE);
    return m.Result;
  }
  if (msg == WM_GETDPISCALEDSIZE) {
    auto* size = reinterpret_cast<SIZE*>(lparam);
    if (!size) return FALSE;
    TSize proposed{size->cx, size->cy};
    m.LParam = reinterpret_cast<LPARAM>(&proposed);
    native->form->Dispatch(m);
    if (m.Result) *size = {proposed.Width, proposed.Height};
    return m.Result;
  }
  native->form->Dispatch(m);
  if (msg == WM_GETMINMAXINFO) {
    // The compact view is narrower than the system's smallest captioned
    // window; the form's own sizes are the ones that count.
    auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
    info->ptMinTrackSize = {1, 1};
  }
  return m.Result;
}

LRESULT CALLBACK FormWindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Nothing may unwind through the system's frames: a failure while handling
  // a message is dropped, as the program's own window procedure drops its own.
  try {
    return FormMessage(window, msg, wparam, lparam);
  } catch (...) {
    return 0;
  }
}

void RegisterWindowClasses() {
  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  // Double clicks come as WM_LBUTTONDBLCLK only with CS_DBLCLKS.
  form.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  form.lpfnWndProc = FormWindowProc;
  form.hInstance = GetModuleHandleW(nullptr);
  form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  form.hIcon = ProgramIcon(IconSize::Big);
  form.hIconSm = ProgramIcon(IconSize::Small);
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFormClass;
  if (!RegisterClassExW(&form) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw PlatformError("RegisterClassExW: " + LastErrorText());

  WNDCLASSEXW prompt = form;
  prompt.style = 0;
  prompt.lpfnWndProc = PromptWindowProc;
  prompt.lpszClassName = kPromptClass;
  if (!RegisterClassExW(&prompt) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw PlatformError("RegisterClassExW: " + LastErrorText());
}

}  // namespace win32

namespace plat {

NativeForm* CreateNativeForm(TForm& form) {
  auto* native = new NativeForm;
  native->form = &form;
  native->window = CreateWindowExW(kFormExStyle, win32::kFormClass, L"", kFormStyle, 0, 0, 0, 0,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), native);
  if (!native->window) {
    const std::string reason = win32::LastErrorText();
    delete native;
    throw PlatformError("CreateWindowExW: " + reason);
  }
  win32::SetWindowIcons(native->window);
  // A failure leaves the compositor's shadow; nothing else depends on it.
  win32::DisableCompositorShadow(native->window);
  native->live = true;
  if (!win32::MainNative) win32::MainNative = native;
  return native;
}

void DestroyNativeForm(NativeForm* form) {
  if (!form) return;
  form->live = false;
  if (win32::MainNative == form) win32::MainNative = nullptr;
  DestroyWindow(form->window);
  delete form;
}

WindowHandle FormHandle(NativeForm* form) { return reinterpret_cast<WindowHandle>(form->window); }

void ShowForm(NativeForm* form) {
  if (!form->everShown) {
    // Centred on the primary display, in physical pixels.
    RECT r;
    GetWindowRect(form->window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(form->window, HWND_TOPMOST, left, top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    form->everShown = true;
  }
  ShowWindow(form->window, SW_SHOW);
  UpdateWindow(form->window);
}

FormGeometry GetFormGeometry(NativeForm* form) {
  RECT outer{}, client{};
  GetWindowRect(form->window, &outer);
  GetClientRect(form->window, &client);
  FormGeometry g;
  g.Left = outer.left;
  g.Top = outer.top;
  g.Width = outer.right - outer.left;
  g.Height = outer.bottom - outer.top;
  g.ClientWidth = client.right;
  g.ClientHeight = client.bottom;
  return g;
}

void SetFormOuterWidth(NativeForm* form, int width) {
  RECT r;
  GetWindowRect(form->window, &r);
  win32::Resize(form->window, width, r.bottom - r.top);
}

void SetFormClientWidth(NativeForm* form, int width) {
  RECT client, outer;
  GetClientRect(form->window, &client);
  GetWindowRect(form->window, &outer);
  const SIZE size = win32::OuterForClient(*form, width, client.bottom);
  win32::Resize(form->window, size.cx, outer.bottom - outer.top);
}

void SetFormClientHeight(NativeForm* form, int height) {
  RECT client, outer;
  GetClientRect(form->window, &client);
  GetWindowRect(form->window, &outer);
  const SIZE size = win32::OuterForClient(*form, client.right, height);
  win32::Resize(form->window, outer.right - outer.left, size.cy);
}

void SetFormBounds(NativeForm* form, int left, int top, int width, int height) {
  SetWindowPos(form->window, nullptr, left, top, std::max(0, width), std::max(0, height),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

int FormPPI(NativeForm* form) { return win32::WindowPPI(form->window); }

TSize FormFrameSize(NativeForm* form, int ppi) {
  const RECT r = win32::FrameRect(form->window, 0, 0, ppi);
  return {r.right - r.left, r.bottom - r.top};
}

// SetWindowPos has given the window its size by the time it returns.
bool FormSizeSettled(NativeForm*) { return true; }

void SetFormCaption(NativeForm* form, const std::string& caption) {
  SetWindowTextW(form->window, win32::Widen(caption).c_str());
}

void UpdateLabel(NativeForm* form, const TLabel& label) {
  const SIZE client = win32::ClientSize(form->window);
  const LabelRepaint repaint =
      form->painted.Changed(label, win32::kDeviceScale, client.cx, client.cy);
  if (repaint.Whole) InvalidateRect(form->window, nullptr, TRUE);
  for (int i = 0; i < repaint.Count; ++i) {
    const RECT place = win32::ToRect(repaint.Places[i]);
    InvalidateRect(form->window, &place, TRUE);
  }
}

TextSize MeasureLabel(NativeForm* form, const TLabel& label) {
  const win32::WindowDc dc(form->window, GetDC(form->window));
  if (!dc.get()) return {0, label.Font().Height};
  const win32::SelectedObject font(dc.get(), win32::FontFor(*form, label.Font()));
  const std::wstring text = win32::Widen(label.Caption());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc.get(), &tm);
  SIZE size{0, 0};
  if (!text.empty())
    GetTextExtentPoint32W(dc.get(), text.data(), static_cast<int>(text.size()), &size);
  return {size.cx, static_cast<int>(tm.tmHeight)};
}

void DefaultWindowProc(NativeForm* form, TMessage& msg) {
  // WM_SYSCOMMAND with SC_MOVE | HTCAPTION (0xF012) runs the system's move
  // loop here until the button goes up.
  msg.Result = DefWindowProcW(form->window, msg.Msg, msg.WParam, msg.LParam);
}

}  // namespace plat
