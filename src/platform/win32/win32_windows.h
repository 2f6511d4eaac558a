// What the Win32 backend's files share: the window classes, the window that
// owns dialogs, and the fonts of the labels.
#pragma once

#include "platform/forms.h"
#include "platform/win32/win32_text.h"

namespace win32 {

inline constexpr const wchar_t* kFormClass = L"ColorProbeForm";
inline constexpr const wchar_t* kPromptClass = L"ColorProbePrompt";

// Once per process, from InitApplication.
void RegisterWindowClasses();
LRESULT CALLBACK FormWindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK PromptWindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);

// The display settings changed (WM_DISPLAYCHANGE): screen reads take the
// list of displays afresh.
void DisplaysChanged();

// The main form's window, which owns the dialogs; null before it exists.
HWND DialogOwner();
// GetTickCount64 at the last key-state query (os::GetAsyncKeyState).
ULONGLONG LastKeyQuery();
// Pixels per inch of the system: of every display before Windows 10 1607,
// of the primary display at logon after.
int SystemPPI();
// Pixels per inch of the display the window is on.
int WindowPPI(HWND window);
// Pixels per inch dialogs are laid out at: the main form's display, or the
// system's before there is a form.
int DialogPPI();
// Grows a client rectangle to the outer one of a window of this style at
// `ppi`.
void AdjustRectForPPI(RECT& r, DWORD style, DWORD exStyle, int ppi);

// The program's icon at the system's sizes for a DPI (the system DPI when
// none is given); the system's own icon when the program has none. Kept for
// the life of the process.
enum class IconSize { Small, Big };
HICON ProgramIcon(IconSize size, UINT dpi);
HICON ProgramIcon(IconSize size);
// Gives the window the program's icons at the window's DPI.
void SetWindowIcons(HWND window);

// Asks the desktop compositor to draw no shadow around the window. Answers
// the call's result; the window works the same when it fails.
HRESULT DisableCompositorShadow(HWND window);

// A font for `font` at the given height in pixels (character height, not
// cell height).
HFONT CreateLabelFont(const TFont& font);

}  // namespace win32
