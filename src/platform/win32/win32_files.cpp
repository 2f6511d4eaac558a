// Files through the wide-character Win32 calls, with FormatMessageW's text
// for every failure. Paths arrive as UTF-8.
#include <algorithm>
#include <random>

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

// A new file of its own beside `path`, opened for writing: a name no other
// save, of this process or another, is using, so each save writes only its own
// bytes. The handle and its name; INVALID_HANDLE_VALUE when none can be made.
struct NewTemp {
  HANDLE handle;
  std::wstring name;
};
NewTemp CreateTempBeside(const std::string& path, DWORD flags) {
  static std::mt19937_64 random{std::random_device{}() ^ GetCurrentProcessId()};
  for (int attempt = 0;; ++attempt) {
    wchar_t suffix[40];
    swprintf(suffix, 40, L".tmp-%lu-%08llx", GetCurrentProcessId(),
             static_cast<unsigned long long>(random() & 0xFFFFFFFFull));
    std::wstring name = WidePath(path + win32::Narrow(suffix));
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS || attempt == 100)
      return {h, std::move(name)};
  }
}

}  // namespace

bool FolderWritable(const std::string& folder) {
  // Only trying tells: permissions, a read-only medium and policies all count.
  const NewTemp probe = CreateTempBeside(folder + "\\colorprobe-probe", FILE_FLAG_DELETE_ON_CLOSE);
  if (probe.handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(probe.handle);
  return true;
}

std::string UserFolder(const std::string& program) {
  std::wstring base(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), static_cast<DWORD>(base.size()));
    if (n == 0) throw PlatformError("no folder for the user's files: LOCALAPPDATA is not set");
    if (n < base.size()) {
      base.resize(n);
      break;
    }
    base.resize(n);
  }
  return win32::Narrow(base) + "\\" + program;
}

void CreateFolders(const std::string& folder) {
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '\\' && folder[at] != '/') continue;
    const std::string level = folder.substr(0, at);
    if (CreateDirectoryW(WidePath(level).c_str(), nullptr)) continue;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) continue;
    // A drive or a share answers "denied" or "invalid name" to being made;
    // a level that is really missing shows at the last one.
    if (at == folder.size()) throw FileCreateError(level, win32::ErrorText(code));
  }
}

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
  NewTemp created = CreateTempBeside(path, 0);
  if (created.handle == INVALID_HANDLE_VALUE) throw FileCreateError(path, win32::LastErrorText());
  File file(created.handle);
  const std::wstring& temp = created.name;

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
