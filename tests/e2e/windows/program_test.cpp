// The real ColorProbe.exe, driven from outside as a user would: its window
// on the desktop, the prompt that Esc opens in another application, the
// range message, double clicks, dragging and the mask file it leaves beside
// itself. Expects ColorProbe.exe in this program's folder.
#include <cstdio>

#include "e2e_support.h"

using namespace e2e;

namespace {

constexpr Rgb kPatch{148, 74, 74};
constexpr Rgb kRightPatch{49, 82, 132};
constexpr int kPatchTop = 500;
constexpr int kSplit = 700;
// Inside Label3 ("番号" or a number, 16 pixels high at client 2,2) whatever
// its text; client x 0 is left of every label.
constexpr POINT kOnLabel3{6, 10};
constexpr POINT kBare{0, 0};

const std::wstring& Folder() {
  static const std::wstring folder = ProgramFolder();
  return folder;
}

// The text of the executable's own manifest (resource type 24, id 1).
std::string ManifestOf(const std::wstring& exe) {
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return {};
  std::string text;
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    const DWORD size = SizeofResource(module, found);
    if (HGLOBAL loaded = LoadResource(module, found))
      text.assign(static_cast<const char*>(LockResource(loaded)), size);
  }
  FreeLibrary(module);
  return text;
}

HWND WaitFormOf(const Process& program) {
  HWND form = nullptr;
  WaitUntil([&] { return (form = FindTopWindow(kFormClass, nullptr, program.Id())) != nullptr; },
            10000);
  Expect(form != nullptr, "ColorProbe.exe shows its window");
  return form;
}

void Close(Process& program, HWND form) {
  PostMessageW(form, WM_CLOSE, 0, 0);
  DWORD code = 1;
  Expect(program.Wait(10000, &code), "the close box ends the program");
  ExpectEq(static_cast<int>(code), 0, "exit code");
}

bool WaitSize(HWND form, int width, int clientHeight) {
  WaitUntil([&] {
    const WindowFacts f = FactsOf(form);
    return f.Width() == width && f.ClientHeight() == clientHeight;
  });
  const WindowFacts f = FactsOf(form);
  return ExpectEq(f.Width(), width, "outer width") &&
         ExpectEq(f.ClientHeight(), clientHeight, "client height");
}

HWND OpenPrompt(SceneApp& patch, DWORD pid) {
  patch.TakeFocus();
  HoldKey(VK_ESCAPE);
  HWND prompt = nullptr;
  WaitUntil([&] { return (prompt = FindTopWindow(kPromptClass, L"ユーザ設定", pid)) != nullptr; });
  Expect(prompt != nullptr, "Esc in the other application opens \"ユーザ設定\"");
  if (prompt)
    Expect(WaitUntil([&] { return GetForegroundWindow() == prompt; }), "the prompt is in front");
  return prompt;
}

void FirstRun(SceneApp& patch) {
  Process program(L"\"" + Folder() + L"ColorProbe.exe\"", Folder());
  HWND form = WaitFormOf(program);
  if (!form) return;

  Step("compact, topmost and centred on the desktop");
  WaitSize(form, 40, 21);
  const WindowFacts f = FactsOf(form);
  Expect(f.topmost, "WS_EX_TOPMOST");
  ExpectEq(static_cast<int>(f.outer.left), (GetSystemMetrics(SM_CXSCREEN) - f.Width()) / 2, "left");
  ExpectEq(static_cast<int>(f.outer.top), (GetSystemMetrics(SM_CYSCREEN) - f.Height()) / 2, "top");
  Expect(f.outer.bottom < kPatchTop, "the window sits above the patch");

  Step("double click toggles the views");
  const POINT bare = ClientToScreenPoint(form, kBare.x, kBare.y);
  DoubleClick(bare.x, bare.y);
  WaitSize(form, 320, 64);
  DoubleClick(bare.x, bare.y);
  WaitSize(form, 40, 21);

  Step("Esc, 5, Enter");
  // The labels of another process cannot be read; a few ticks over the
  // patch make it the sample.
  Sleep(static_cast<DWORD>(Scaled(1000)));
  HWND prompt = OpenPrompt(patch, program.Id());
  if (prompt) {
    TypeText("5");
    Key(VK_RETURN);
    Expect(WaitUntil([&] { return !IsWindow(prompt); }), "Enter closes the prompt");
  }

  Step("30 shows the range message");
  prompt = OpenPrompt(patch, program.Id());
  if (prompt) {
    TypeText("30");
    Key(VK_RETURN);
    HWND box = nullptr;
    WaitUntil([&] {
      return (box = FindTopWindow(kMessageBoxClass, L"ColorProbe", program.Id())) != nullptr;
    });
    if (Expect(box != nullptr, "the range message appears")) {
      ExpectEq(MessageBoxText(box), std::string("0～29の範囲内の整数を入力してください。"),
               "range message");
      Key(VK_RETURN);
      Expect(WaitUntil([&] { return !IsWindow(box); }), "Enter closes the range message");
    }
  }

  Step("drag: arm over the bare area, press on Label3, move");
  const WindowFacts before = FactsOf(form);
  MoveMouse(bare.x, bare.y);
  Sleep(static_cast<DWORD>(Scaled(100)));  // the move must reach the window before the press
  const POINT from = ClientToScreenPoint(form, kOnLabel3.x, kOnLabel3.y);
  MoveMouse(from.x, from.y);
  LeftDown();
  for (int step = 1; step <= 10; ++step) MoveMouse(from.x + step * 20, from.y + step * 10);
  LeftUp();
  WaitUntil([&] { return FactsOf(form).outer.left != before.outer.left; });
  ExpectEq(static_cast<int>(FactsOf(form).outer.left), static_cast<int>(before.outer.left + 200),
           "left after drag");
  ExpectEq(static_cast<int>(FactsOf(form).outer.top), static_cast<int>(before.outer.top + 100),
           "top after drag");

  Step("close: the mask file holds mask 5");
  Close(program, form);
  const std::vector<std::uint8_t> bytes = ReadAll(Folder() + L"ColorProbe.dat");
  if (ExpectEq(static_cast<int>(bytes.size()), 93, "ColorProbe.dat size")) {
    ExpectEq(std::vector<std::uint8_t>(bytes.begin() + 3, bytes.begin() + 6),
             std::vector<std::uint8_t>{140, 140, 140}, "bytes 3-5 (mask 1, default)");
    ExpectEq(std::vector<std::uint8_t>(bytes.begin() + 15, bytes.begin() + 18),
             std::vector<std::uint8_t>{148, 74, 74}, "bytes 15-17 (mask 5, taught)");
  }
}

void SecondRun() {
  Step("the next start loads mask 5 and writes it back");
  // Shift the file's mask 5 so that only a real load can put it back.
  const std::wstring dat = Folder() + L"ColorProbe.dat";
  std::vector<std::uint8_t> bytes = ReadAll(dat);
  if (bytes.size() != 93) return;
  bytes[15] = 1, bytes[16] = 2, bytes[17] = 3;
  HANDLE file = CreateFileW(dat.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);

  Process program(L"\"" + Folder() + L"ColorProbe.exe\"", Folder());
  HWND form = WaitFormOf(program);
  if (!form) return;
  Close(program, form);
  const std::vector<std::uint8_t> after = ReadAll(dat);
  if (ExpectEq(static_cast<int>(after.size()), 93, "ColorProbe.dat size"))
    ExpectEq(std::vector<std::uint8_t>(after.begin() + 15, after.begin() + 18),
             std::vector<std::uint8_t>{1, 2, 3}, "bytes 15-17 after the second run");
}

HWND WaitBox(DWORD pid, const std::string& what) {
  HWND box = nullptr;
  WaitUntil([&] { return (box = FindTopWindow(kMessageBoxClass, L"ColorProbe", pid)) != nullptr; });
  Expect(box != nullptr, what + " appears");
  return box;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Answers a Yes/No box with its button.
void Answer(HWND box, int button) {
  PostMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0);
  Expect(WaitUntil([&] { return !IsWindow(box); }), "the question closes");
}

// Starts the program over the unreadable file and takes the load failure.
HWND StartOverUnreadable(Process& program, const std::wstring& dat) {
  HWND box = WaitBox(program.Id(), "the load failure");
  if (!box) return nullptr;
  const std::string text = MessageBoxText(box);
  Expect(Contains(text, "マスクファイルを読み込めませんでした。"), "load failure text: " + text);
  Expect(Contains(text, Narrow(dat)), "load failure names the file: " + text);
  Expect(Contains(text, SystemText(ERROR_ACCESS_DENIED)), "the system's reason: " + text);
  Key(VK_RETURN);
  return WaitFormOf(program);
}

// Closes and takes the overwrite question with `answer`.
void CloseAnswering(Process& program, HWND form, int answer) {
  PostMessageW(form, WM_CLOSE, 0, 0);
  HWND box = WaitBox(program.Id(), "the overwrite question");
  if (!box) return;
  Expect(Contains(MessageBoxText(box), "起動時に読み込めなかったマスクファイルを上書きしますか？"),
         "overwrite question text: " + MessageBoxText(box));
  Answer(box, answer);
}

void UnreadableFileRuns() {
  // A folder where the file should be: it exists, and opening it fails.
  const std::wstring dat = Folder() + L"ColorProbe.dat";
  DeleteFileW(dat.c_str());
  Expect(CreateDirectoryW(dat.c_str(), nullptr) != FALSE, "a folder named ColorProbe.dat");
  {
    Step("a mask file that cannot be read: reported at start; No leaves it alone");
    Process program(L"\"" + Folder() + L"ColorProbe.exe\"", Folder());
    if (HWND form = StartOverUnreadable(program, dat)) {
      // Esc, the tool's own key, is Cancel: the window stays.
      PostMessageW(form, WM_CLOSE, 0, 0);
      if (HWND box = WaitBox(program.Id(), "the overwrite question")) {
        Expect(WaitUntil([&] { return GetForegroundWindow() == box; }), "the question is in front");
        Key(VK_ESCAPE);
        Expect(WaitUntil([&] { return !IsWindow(box); }), "Esc closes the question");
        Expect(!program.Wait(1000), "Esc keeps the program running");
      }
      CloseAnswering(program, form, IDNO);
      DWORD code = 1;
      Expect(program.Wait(10000, &code), "No closes without saving");
      ExpectEq(static_cast<int>(code), 0, "exit code");
    }
  }
  {
    Step("Yes: the save fails with the system's reason; No stays, Yes closes");
    Process program(L"\"" + Folder() + L"ColorProbe.exe\"", Folder());
    HWND form = StartOverUnreadable(program, dat);
    for (int answer : {IDNO, IDYES}) {
      if (!form) break;
      CloseAnswering(program, form, IDYES);
      // A folder cannot be replaced by a file.
      HWND box = WaitBox(program.Id(), "the save failure");
      if (!box) break;
      const std::string text = MessageBoxText(box);
      Expect(Contains(text, "マスクファイルを保存できませんでした。"),
             "save failure text: " + text);
      Expect(Contains(text, SystemText(ERROR_ACCESS_DENIED)), "the system's reason: " + text);
      Answer(box, answer);
      if (answer == IDNO) Expect(!program.Wait(1000), "No keeps the program running");
    }
    DWORD code = 1;
    Expect(program.Wait(10000, &code), "Yes closes without saving");
  }
  Expect((GetFileAttributesW(dat.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0,
         "the folder is left as it was");
  WIN32_FIND_DATAW found;
  HANDLE temp = FindFirstFileW((dat + L".tmp*").c_str(), &found);
  Expect(temp == INVALID_HANDLE_VALUE, "no temporary file left");
  if (temp != INVALID_HANDLE_VALUE) FindClose(temp);
  RemoveDirectoryW(dat.c_str());
}

// The Linux path of a Windows one, as Wine maps it; empty outside Wine.
std::string UnixPath(const std::wstring& path) {
  using Fn = char*(CDECL*)(LPCWSTR);
  // Through void (*)(), the one type a function pointer may be cast from
  // without a warning.
  const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) return {};
  char* unix = fn(path.c_str());
  if (!unix) return {};
  std::string result = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

// Runs a program of the Linux system under Wine (Wine starts those too) and
// waits for it.
void RunUnix(const std::string& commandLine) {
  Process program(Widen(commandLine));
  if (program.Started()) program.Wait(10000);
}

bool CanCreateIn(const std::wstring& folder) {
  const std::wstring probe = folder + L"probe";
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// Installed where the user may not write (as under Program Files), the
// program keeps its file in %LOCALAPPDATA%\ColorProbe, starting from the file
// beside it until its own exists.
void UnwritableFolderRun() {
  Step("an executable's folder that takes no files: the masks live in LOCALAPPDATA");
  const std::wstring installed = Folder() + L"installed\\";
  const std::wstring local = Folder() + L"local";
  CreateDirectoryW(installed.c_str(), nullptr);
  CreateDirectoryW(local.c_str(), nullptr);
  CopyFileW((Folder() + L"ColorProbe.exe").c_str(), (installed + L"ColorProbe.exe").c_str(), FALSE);
  std::vector<std::uint8_t> beside(93, 0);
  beside[3] = 11;  // mask 1's red
  HANDLE file = CreateFileW((installed + L"ColorProbe.dat").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, beside.data(), 93, &written, nullptr);
  CloseHandle(file);

  // Permissions do not stop root, for whom the folder is made immutable.
  const std::string unixFolder = UnixPath(installed);
  RunUnix("/usr/bin/chattr +i " + unixFolder);
  if (CanCreateIn(installed)) RunUnix("/bin/chmod 555 " + unixFolder);
  if (CanCreateIn(installed)) {
    std::printf("skipped: this machine cannot make %s refuse new files\n", unixFolder.c_str());
  } else {
    SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
    Process program(L"\"" + installed + L"ColorProbe.exe\"", installed);
    if (HWND form = WaitFormOf(program)) Close(program, form);
    const std::vector<std::uint8_t> saved = ReadAll(local + L"\\ColorProbe\\ColorProbe.dat");
    if (ExpectEq(static_cast<int>(saved.size()), 93,
                 "LOCALAPPDATA\\ColorProbe\\ColorProbe.dat size"))
      ExpectEq(static_cast<int>(saved[3]), 11,
               "the masks started from the file beside the program");
    ExpectEq(ReadAll(installed + L"ColorProbe.dat"), beside, "the file beside is left alone");
  }
  RunUnix("/usr/bin/chattr -i " + unixFolder);
  RunUnix("/bin/chmod 755 " + unixFolder);
}

// Log-off or shut-down sends the session's end and no WM_CLOSE; the process
// may then be ended at any moment. What was taught is in the file before the
// answer.
void SessionEndRun(SceneApp& patch) {
  Step("teach, then the session ends: the file holds the mask");
  const std::wstring dat = Folder() + L"ColorProbe.dat";
  DeleteFileW(dat.c_str());
  Process program(L"\"" + Folder() + L"ColorProbe.exe\"", Folder());
  HWND form = WaitFormOf(program);
  if (!form) return;
  Sleep(1000);  // a few ticks over the patch
  HWND prompt = OpenPrompt(patch, program.Id());
  if (!prompt) return;
  TypeText("7");
  Key(VK_RETURN);
  Expect(WaitUntil([&] { return !IsWindow(prompt); }), "Enter closes the prompt");
  Expect(WaitUntil([&] { return ReadAll(dat).size() == 93; }), "the teach is saved at once");
  // Only a save at the session's end can bring it back now.
  DeleteFileW(dat.c_str());
  DWORD_PTR answer = 0;
  Expect(SendMessageTimeoutW(form, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000,
                             &answer) != 0,
         "WM_QUERYENDSESSION is answered");
  ExpectEq(static_cast<int>(answer), 1, "the session may end");
  SendMessageTimeoutW(form, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, nullptr);
  // The system ends the process after the answer, as here.
  const std::vector<std::uint8_t> bytes = ReadAll(dat);
  if (ExpectEq(static_cast<int>(bytes.size()), 93, "ColorProbe.dat size after the session's end"))
    ExpectEq(std::vector<std::uint8_t>(bytes.begin() + 21, bytes.begin() + 24),
             std::vector<std::uint8_t>{148, 74, 74}, "bytes 21-23 (mask 7, taught)");
}

}  // namespace

int main() {
  Step(
      "the manifest: per-monitor DPI awareness, common controls 6, no elevation, this build's CPU");
  const std::string manifest = ManifestOf(Folder() + L"ColorProbe.exe");
  const char* arch =
      sizeof(void*) == 8 ? "processorArchitecture=\"amd64\"" : "processorArchitecture=\"x86\"";
  for (const char* part :
       {"<dpiAware", "true/pm", "PerMonitorV2, PerMonitor", "Microsoft.Windows.Common-Controls",
        "version=\"6.0.0.0\"", "requestedExecutionLevel level=\"asInvoker\"", arch})
    Expect(manifest.find(part) != std::string::npos, std::string("manifest has ") + part);

  DeleteFileW((Folder() + L"ColorProbe.dat").c_str());
  {
    SceneApp patch(kPatchTop, kSplit, kPatch, kRightPatch);
    if (patch.Window()) FirstRun(patch);
  }
  SecondRun();
  UnreadableFileRuns();
  UnwritableFolderRun();
  {
    SceneApp patch(kPatchTop, kSplit, kPatch, kRightPatch);
    if (patch.Window()) SessionEndRun(patch);
  }
  return Finish("program_test");
}
