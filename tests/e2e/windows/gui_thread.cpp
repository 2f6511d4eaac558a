/*
 * Hands a function to the thread that made the GuiThread, through a message-only window whose
 * procedure calls it there. SendMessageW returns only after the handler has finished, so Run can
 * pass the address of the caller's function object.
 */
#include "gui_thread.h"

namespace e2e {

namespace {
constexpr UINT kRunMessage = WM_APP + 1;

LRESULT CALLBACK RunProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == kRunMessage) {
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 0;
  }
  return DefWindowProcW(window, msg, wparam, lparam);
}
}  // namespace

GuiThread::GuiThread() {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = RunProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"ColorProbeTestGuiThread";
  RegisterClassExW(&cls);
  window_ = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            cls.hInstance, nullptr);
}

// Windows lets only the creating thread destroy a window, so destruction belongs on the GUI thread
// too.
GuiThread::~GuiThread() { DestroyWindow(window_); }

void GuiThread::Run(const std::function<void()>& work) const {
  SendMessageW(window_, kRunMessage, 0, reinterpret_cast<LPARAM>(&work));
}

}  // namespace e2e
