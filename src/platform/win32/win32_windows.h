// What the Win32 backend's files share: the window classes, the window that
// owns dialogs, and the fonts of the labels.
#pragma once

#include "platform/win32/win32_text.h"
// Project headers after <windows.h>.
#include "platform/forms.h"

namespace win32 {

inline constexpr const wchar_t* kFormClass = L"ColorProbeForm";
inline constexpr const wchar_t* kPromptClass = L"ColorProbePrompt";

// Once per process, from InitApplication.
void RegisterWindowClasses();
LRESULT CALLBACK FormWindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK PromptWindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);

// The main form's window, which owns the dialogs; null before it exists.
HWND DialogOwner();

// A font for `font` at the given height in pixels (character height, not
// cell height).
HFONT CreateLabelFont(const TFont& font);

}  // namespace win32
