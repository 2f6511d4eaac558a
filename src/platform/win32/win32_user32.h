// The user32 functions of later Windows than the oldest the program runs on
// (all of Windows 10 1607): looked up once, by name, into one table. Each is
// null where the system lacks it, and the caller then does what those
// systems do.
#pragma once

#include "platform/win32/win32_text.h"

namespace win32 {

struct User32Functions {
  UINT(WINAPI* GetDpiForWindow)(HWND) = nullptr;
  int(WINAPI* GetSystemMetricsForDpi)(int, UINT) = nullptr;
  BOOL(WINAPI* AdjustWindowRectExForDpi)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
  BOOL(WINAPI* SystemParametersInfoForDpi)(UINT, UINT, PVOID, UINT, UINT) = nullptr;
};

// Filled on first use; the program links user32, so it is always loaded.
const User32Functions& User32();

}  // namespace win32
