// The application side of the Win32 backend: start-up, the message loop,
// timers and the executable's path.
#include "platform/win32/win32_text.h"
// Needs <windows.h> first.
#include <commctrl.h>

#include <map>

#include "platform/backend.h"
#include "platform/win32/win32_windows.h"

namespace plat {

// The Windows program takes no arguments; whatever it is given is ignored.
std::optional<int> HandleCommandLine(int, char**) { return std::nullopt; }

void InitApplication() {
  // Version 6 of the common controls (the manifest asks for it) gives the
  // prompt's edit field and buttons the current look.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  win32::RegisterWindowClasses();
}

void RunMessageLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void QuitMessageLoop() { PostQuitMessage(0); }

void WriteLog(const std::string& line) {
  OutputDebugStringW(win32::Widen("ColorProbe: " + line + "\n").c_str());
}

std::string ExecutablePath() {
  // Grows until the whole path fits: paths may be longer than MAX_PATH.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) throw PlatformError("GetModuleFileNameW: " + win32::LastErrorText());
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // The long-path prefix is ours to add when opening, not part of the name.
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  return win32::Narrow(path);
}

// Thread timers: WM_TIMER reaches TimerProc through whichever loop is running,
// the main loop or a modal one (dialogs, the move loop).
struct NativeTimer {
  UINT_PTR id;
};

namespace {
std::map<UINT_PTR, TTimer*>& Timers() {
  static std::map<UINT_PTR, TTimer*> timers;
  return timers;
}

// Fire reports every failure of the tick itself and lets none out, so nothing
// unwinds through the system's frames from here.
void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  const auto it = Timers().find(id);
  if (it != Timers().end()) it->second->Fire();
}
}  // namespace

NativeTimer* StartTimer(TTimer& timer, unsigned intervalMs) {
  const UINT_PTR id = SetTimer(nullptr, 0, intervalMs, TimerProc);
  if (id == 0) throw PlatformError("SetTimer: " + win32::LastErrorText());
  Timers()[id] = &timer;
  return new NativeTimer{id};
}

void StopTimer(NativeTimer* timer) {
  KillTimer(nullptr, timer->id);
  Timers().erase(timer->id);
  delete timer;
}

}  // namespace plat
