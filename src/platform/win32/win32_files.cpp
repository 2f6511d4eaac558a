// Files through the wide-character Win32 calls, with FormatMessageW's text
// for every failure. Paths arrive as UTF-8.
#include <algorithm>

#include "platform/files.h"
#include "platform/types.h"
#include "platform/win32/win32_text.h"

namespace {

// Absolute paths past MAX_PATH need the \\?\ form, which takes backslashes
// only and no relative parts.
std::wstring WidePath(const std::string& path) {
  std::wstring wide = win32::Widen(path);
  if (wide.size() < MAX_PATH - 12) return wide;
  std::wstring full(wide.size() + MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  std::replace(full.begin(), full.end(), L'/', L'\\');
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

class File {
 public:
  explicit File(HANDLE h) : h_(h) {}
  ~File() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  HANDLE get() const { return h_; }
  // Closes now and reports the result.
  bool Close() {
    const BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE h_;
};

}  // namespace

bool FileExists(const std::string& path) {
  return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::uint8_t> ReadFileHead(const std::string& path, std::size_t maxBytes) {
  // A folder fails here too (access denied) without backup semantics.
  File file(CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) throw FileOpenError(path, win32::LastErrorText());
  std::vector<std::uint8_t> bytes(maxBytes);
  std::size_t got = 0;
  while (got < maxBytes) {
    DWORD n = 0;
    if (!ReadFile(file.get(), bytes.data() + got, static_cast<DWORD>(maxBytes - got), &n, nullptr))
      throw FileOpenError(path, win32::LastErrorText());
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

void ReplaceFileContents(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::wstring target = WidePath(path);
  const std::wstring temp = WidePath(path + ".tmp");
  File file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) throw FileCreateError(path, win32::LastErrorText());

  auto fail = [&] {
    const DWORD code = GetLastError();
    if (file.get() != INVALID_HANDLE_VALUE) file.Close();
    DeleteFileW(temp.c_str());
    throw FileCreateError(path, win32::ErrorText(code));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                   nullptr))
      fail();
    done += n;
  }
  if (!FlushFileBuffers(file.get())) fail();
  if (!file.Close()) fail();
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail();
}
