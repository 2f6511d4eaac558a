// Files through the Win32 backend: UTF-8 paths to wide ones, long paths, the
// replacement that leaves either the old or the new file, and the system's
// own text in every failure.
#include "platform/files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "platform/backend.h"
#include "platform/types.h"
#include "platform/win32/win32_text.h"

using namespace e2e;

namespace {

// The system's own text for the codes these tests meet, as Wine words it in
// English. Comparing with a second FormatMessageW call would only compare
// that call with itself.
struct KnownText {
  DWORD code;
  const char* text;
};
const KnownText kKnownTexts[] = {
    {ERROR_FILE_NOT_FOUND, "File not found."},
    {ERROR_PATH_NOT_FOUND, "Path not found."},
    {ERROR_ACCESS_DENIED, "Access denied."},
    {ERROR_DISK_FULL, "Disk full."},
};

bool EnglishSession() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_ENGLISH; }

// What a failure with `code` must carry as its reason. In another language the
// wording is unknown here; the checks of ErrorText below still hold.
std::string ReasonFor(DWORD code) {
  if (EnglishSession())
    for (const KnownText& known : kKnownTexts)
      if (known.code == code) return known.text;
  return win32::ErrorText(code);
}

template <class Error, class F>
void ExpectFailure(F f, DWORD code, const std::string& what) {
  try {
    f();
    Expect(false, what + ": no error raised");
  } catch (const Error& e) {
    ExpectEq(e.Reason(), ReasonFor(code), what + ": reason");
  } catch (const std::exception& e) {
    Expect(false, what + ": wrong error: " + e.what());
  }
}

// True when a temporary file of a save is left beside `path`.
bool TempLeftBeside(const std::string& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Widen(path + ".tmp*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

const std::vector<std::uint8_t> kOld{1, 2, 3};
const std::vector<std::uint8_t> kNew{9, 8, 7, 6, 5};

}  // namespace

int main() {
  wchar_t tempBase[MAX_PATH];
  GetTempPathW(MAX_PATH, tempBase);
  const std::string root =
      Narrow(tempBase) + "colorprobe-files-" + std::to_string(GetCurrentProcessId());
  // In the Wine prefix of the run, which goes away with it.
  CreateDirectoryW(Widen(root).c_str(), nullptr);

  Step("replace, read back, nothing left beside it");
  {
    const struct {
      const char* name;
      std::string path;
    } cases[] = {
        {"plain name", root + "\\mask.dat"},
        {"Japanese name", root + "\\マスク.dat"},
        {"path past MAX_PATH",
         root + "\\" + std::string(120, 'a') + "\\" + std::string(120, 'b') + "\\mask.dat"},
    };
    for (const auto& c : cases) {
      const std::string folder = c.path.substr(0, c.path.find_last_of('\\'));
      // Folders of the long path, made with the \\?\ form.
      for (std::size_t at = root.size() + 1; at <= folder.size(); ++at)
        if (at == folder.size() || folder[at] == '\\')
          CreateDirectoryW((L"\\\\?\\" + Widen(folder.substr(0, at))).c_str(), nullptr);
      ReplaceFileContents(c.path, kOld);
      ReplaceFileContents(c.path, kNew);
      Expect(FileExists(c.path), std::string(c.name) + ": exists");
      ExpectEq(ReadFileHead(c.path, 100), kNew, std::string(c.name) + ": contents");
      ExpectEq(ReadFileHead(c.path, 2), std::vector<std::uint8_t>{9, 8},
               std::string(c.name) + ": head");
      Expect(!TempLeftBeside(c.path), std::string(c.name) + ": no temporary file left");
    }
    const std::wstring wide = Widen(root) + L"\\\u30de\u30b9\u30af.dat";
    Expect(GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES,
           "the Japanese name is the wide name on disk");
  }

  Step("the system's own text for an error code");
  {
    std::vector<std::string> texts;
    for (const KnownText& known : kKnownTexts) {
      const std::string text = win32::ErrorText(known.code);
      const std::string what = "code " + std::to_string(known.code);
      if (EnglishSession()) ExpectEq(text, std::string(known.text), what);
      Expect(!text.empty() && text.rfind("error ", 0) != 0,
             what + " has the system's text: " + text);
      Expect(std::find(texts.begin(), texts.end(), text) == texts.end(),
             what + " has a text of its own: " + text);
      texts.push_back(text);
    }
    ExpectEq(win32::ErrorText(0xE0001234), std::string("error 3758101044"),
             "a code the system has no text for");
  }

  Step("failures carry the system's text");
  const std::string missingFolder = root + "\\no such folder\\mask.dat";
  ExpectFailure<FileCreateError>([&] { ReplaceFileContents(missingFolder, kNew); },
                                 ERROR_PATH_NOT_FOUND, "replace in a missing folder");
  ExpectFailure<FileOpenError>([&] { ReadFileHead(root + "\\missing.dat", 10); },
                               ERROR_FILE_NOT_FOUND, "read a missing file");
  ExpectFailure<FileOpenError>([&] { ReadFileHead(root, 10); }, ERROR_ACCESS_DENIED,
                               "read a folder");
  Expect(!FileExists(missingFolder), "nothing made in a missing folder");

  Step("a target that cannot be replaced keeps its old contents");
  {
    const std::string path = root + "\\locked.dat";
    ReplaceFileContents(path, kOld);
    // Open without sharing delete: the rename over it must fail.
    HANDLE holder = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ExpectFailure<FileCreateError>([&] { ReplaceFileContents(path, kNew); }, ERROR_ACCESS_DENIED,
                                   "replace a file held open");
    CloseHandle(holder);
    ExpectEq(ReadFileHead(path, 100), kOld, "old contents kept");
    Expect(!TempLeftBeside(path), "temporary file removed after the failure");
  }

  Step("the executable's path");
  const std::string exe = plat::ExecutablePath();
  Expect(exe.size() > 15 && exe.substr(exe.size() - 15) == "\\files_test.exe",
         "ExecutablePath ends in files_test.exe: " + exe);
  Expect(FileExists(exe), "ExecutablePath exists");

  return Finish("files_test");
}
