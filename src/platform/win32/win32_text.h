// Text at the Win32 boundary: the program keeps UTF-8, the wide-character
// calls take UTF-16. Also the system's own wording for an error code.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <string>

namespace win32 {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// FormatMessageW's text for `code`, without the trailing line break; the code
// in numbers when the system has no text for it.
std::string ErrorText(DWORD code);
// ErrorText(GetLastError()).
std::string LastErrorText();

}  // namespace win32
