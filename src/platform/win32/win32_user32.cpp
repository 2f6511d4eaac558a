/*
 * Looks up the newer user32 functions by name when User32() is first called and hands out the same
 * table from then on.
 */
#include "platform/win32/win32_user32.h"

namespace win32 {

namespace {

template <class F>
void Find(HMODULE module, const char* name, F& function) {
  // GetProcAddress gives null for a name the module lacks, so that entry stays null for callers to
  // test.
  function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

User32Functions Load() {
  User32Functions f;
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return f;
  Find(user32, "GetDpiForWindow", f.GetDpiForWindow);
  Find(user32, "GetSystemMetricsForDpi", f.GetSystemMetricsForDpi);
  Find(user32, "AdjustWindowRectExForDpi", f.AdjustWindowRectExForDpi);
  Find(user32, "SystemParametersInfoForDpi", f.SystemParametersInfoForDpi);
  return f;
}

}  // namespace

const User32Functions& User32() {
  static const User32Functions functions = Load();
  return functions;
}

}  // namespace win32
