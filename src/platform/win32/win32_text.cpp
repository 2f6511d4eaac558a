/*
 * Converts between UTF-8 and UTF-16 by asking the system for the length first, then filling a
 * string of that size. Error messages are fetched as UTF-16 and go out through Narrow.
 */
#include "platform/win32/win32_text.h"

#include <cstdio>

namespace win32 {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The size is passed explicitly, so n counts no terminator; a failed call gives 0 and so an
  // empty result.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string ErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, hence the LocalFree after the copy. IGNORE_INSERTS leaves placeholders such as %1
  // alone, as no arguments are passed.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && buffer) text.assign(buffer, n);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) {
    char number[48];
    std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
    return number;
  }
  return Narrow(text);
}

std::string LastErrorText() { return ErrorText(GetLastError()); }

}  // namespace win32
