// The system services the program calls by name, answered by user32 itself.
#include "platform/win32/win32_text.h"
// Project headers after <windows.h>.
#include "platform/os.h"

namespace {
HWND Window(WindowHandle handle) { return reinterpret_cast<HWND>(handle); }
}  // namespace

namespace os {

short GetAsyncKeyState(int vk) { return ::GetAsyncKeyState(vk); }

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
