// The system services the program calls by name, answered by user32 itself.
#include "platform/os.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_windows.h"

// The numbers the core uses for the system's messages and keys are the
// system's.
static_assert(wm::Close == WM_CLOSE);
static_assert(wm::QueryEndSession == WM_QUERYENDSESSION);
static_assert(wm::EndSession == WM_ENDSESSION);
static_assert(wm::SysCommand == WM_SYSCOMMAND);
static_assert(wm::MouseMove == WM_MOUSEMOVE);
static_assert(wm::LButtonDown == WM_LBUTTONDOWN);
static_assert(wm::LButtonUp == WM_LBUTTONUP);
static_assert(wm::LButtonDblClk == WM_LBUTTONDBLCLK);
static_assert(wm::DpiChanged == WM_DPICHANGED);
static_assert(wm::GetDpiScaledSize == WM_GETDPISCALEDSIZE);
static_assert(vk::Escape == VK_ESCAPE);
static_assert(kSysCommandDragMove == (SC_MOVE | HTCAPTION));

namespace {
HWND Window(WindowHandle handle) { return reinterpret_cast<HWND>(handle); }
ULONGLONG lastKeyQuery = 0;
}  // namespace

namespace win32 {
ULONGLONG LastKeyQuery() { return lastKeyQuery; }
}  // namespace win32

namespace os {

// The system keeps every key's state itself.
void BeginKeyPoll() {}

bool PressReportsMayLag() { return true; }

std::uint64_t ClockMilliseconds() { return GetTickCount64(); }

short GetAsyncKeyState(int vk) {
  lastKeyQuery = GetTickCount64();
  return ::GetAsyncKeyState(vk);
}

WindowHandle GetForegroundWindow() {
  return reinterpret_cast<WindowHandle>(::GetForegroundWindow());
}

ThreadId GetWindowThreadProcessId(WindowHandle window) {
  return ::GetWindowThreadProcessId(Window(window), nullptr);
}

bool AttachThreadInput(ThreadId attach, ThreadId attachTo, bool doAttach) {
  return ::AttachThreadInput(attach, attachTo, doAttach ? TRUE : FALSE) != FALSE;
}

bool BringWindowToTop(WindowHandle window) { return ::BringWindowToTop(Window(window)) != FALSE; }

std::intptr_t SendMessageA(WindowHandle window, std::uint32_t msg, std::uintptr_t wparam,
                           std::intptr_t lparam) {
  // Our windows are Unicode windows; the messages sent carry no text.
  return ::SendMessageW(Window(window), msg, wparam, lparam);
}

}  // namespace os
