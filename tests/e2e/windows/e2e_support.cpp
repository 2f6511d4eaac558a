/*
 * Drives Windows programs from outside and tallies what the tests find. Input helpers build INPUT
 * records and hand them to SendInputs; MoveMouse stores its target in pointerX and pointerY, which
 * later button events repeat, so a press needs a MoveMouse before it. Failed pointer moves,
 * process launches and window waits go through Expect, whose counters Finish turns into the exit
 * code. Counters and pointer position are unlocked globals, so the helpers expect one calling
 * thread.
 */
#include "e2e_support.h"

#include <cstdio>
#include <cstdlib>

namespace e2e {

namespace {
int failures = 0;
int checks = 0;

// One SendInput call inserts its events in order with no other input between them; events that
// need a gap go in separate calls.
void SendInputs(std::vector<INPUT> inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  // Let the receiving thread see them before the next step.
  Sleep(30);
}

INPUT MouseInput(DWORD flags, LONG dx = 0, LONG dy = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  in.mi.dx = dx;
  in.mi.dy = dy;
  return in;
}

// Where the pointer was sent last, in absolute input units.
LONG pointerX = 0, pointerY = 0;

// A button event that carries the pointer's place too: under Wine a bare
// button event can land where the pointer was one move earlier.
INPUT ButtonInput(DWORD button) {
  return MouseInput(button | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, pointerX, pointerY);
}

INPUT KeyInput(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}
}  // namespace

std::string Show(int v) { return std::to_string(v); }
std::string Show(long v) { return std::to_string(v); }
std::string Show(unsigned v) { return std::to_string(v); }
// The quotes make empty strings and trailing spaces visible in a failure message.
std::string Show(const std::string& v) { return "\"" + v + "\""; }
std::string Show(const char* v) { return Show(std::string(v)); }
std::string Show(const std::vector<std::uint8_t>& v) {
  std::string out = "{";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(v[i]);
  }
  return out + "}";
}

// A failure is counted and printed but does not stop the test, so a caller whose next step depends
// on the condition has to look at the result.
bool Expect(bool ok, const std::string& what, std::source_location where) {
  ++checks;
  if (!ok) {
    ++failures;
    std::printf("FAIL %s:%u: %s\n", where.file_name(), static_cast<unsigned>(where.line()),
                what.c_str());
    std::fflush(stdout);
  }
  return ok;
}

void Step(const std::string& name) {
  std::printf("-- %s\n", name.c_str());
  std::fflush(stdout);
}

int Finish(const char* program) {
  std::printf("%s: %d checks, %d failed\n", program, checks, failures);
  std::fflush(stdout);
  // A run that made no checks also returns 1, so a test that skipped everything cannot pass.
  return failures == 0 && checks > 0 ? 0 : 1;
}

int Scaled(int ms) {
  // Read once, at the first call. Unset, non-numeric, zero and negative values all give 1; "3"
  // turns a 200 ms limit into 600.
  static const int scale = [] {
    const char* text = std::getenv("COLORPROBE_WINE_TIME_SCALE");
    const int value = text ? std::atoi(text) : 1;
    return value > 0 ? value : 1;
  }();
  return ms * scale;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(Scaled(timeoutMs));
  for (;;) {
    // Tested before the deadline, so the condition is evaluated at least once even with a timeout
    // of 0, and once more after the last sleep.
    if (done()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
}

void MoveMouse(int x, int y) {
  // Absolute input is in 1/65536 of the primary display; round up so that
  // the system's truncation lands on the very pixel.
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  // With w = 1920, x = 100 gives 3414, which maps back to 100.02, pixel 100; rounding down to 3413
  // would give 99.99, pixel 99. The product is 64-bit because x * 65536 overflows 32 bits from x =
  // 32768.
  const LONG dx = static_cast<LONG>((static_cast<long long>(x) * 65536 + w - 1) / w);
  const LONG dy = static_cast<LONG>((static_cast<long long>(y) * 65536 + h - 1) / h);
  pointerX = dx;
  pointerY = dy;
  // Until the system reports the pointer there, so that the window under it
  // has had its WM_MOUSEMOVE.
  auto there = [&] {
    POINT p;
    return GetCursorPos(&p) && p.x == x && p.y == y;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    SendInputs({MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, dx, dy)});
    if (WaitUntil(there, 200)) {
      // And still there a moment later.
      Sleep(20);
      if (there()) return;
    }
  }
  Expect(false, "the pointer reaches " + std::to_string(x) + "," + std::to_string(y));
}

void LeftDown() { SendInputs({ButtonInput(MOUSEEVENTF_LEFTDOWN)}); }
void LeftUp() { SendInputs({ButtonInput(MOUSEEVENTF_LEFTUP)}); }

void Click(int x, int y) {
  MoveMouse(x, y);
  LeftDown();
  LeftUp();
}

void DoubleClick(int x, int y) {
  MoveMouse(x, y);
  // All four events go in one batch, without the pause of SendInputs between the clicks, so the
  // second falls within the system's double-click time.
  SendInputs({ButtonInput(MOUSEEVENTF_LEFTDOWN), ButtonInput(MOUSEEVENTF_LEFTUP),
              ButtonInput(MOUSEEVENTF_LEFTDOWN), ButtonInput(MOUSEEVENTF_LEFTUP)});
}

void Key(WORD vk) {
  // Held for a moment, as fingers do.
  SendInputs({KeyInput(vk, false)});
  SendInputs({KeyInput(vk, true)});
}

void HoldKey(WORD vk, int ms) {
  SendInputs({KeyInput(vk, false)});
  // SendInputs has already slept 30 ms after the press, so 400 here keeps the key down for about
  // 430 ms.
  Sleep(static_cast<DWORD>(ms));
  SendInputs({KeyInput(vk, true)});
}

void TypeText(const std::string& text) {
  for (char c : text) {
    // Virtual key codes of digits and letters equal the ASCII codes of '0' to '9' and 'A' to 'Z',
    // so 'b' is sent as 0x42. Shift is not pressed, and characters outside these branches send
    // nothing.
    if (c >= '0' && c <= '9')
      Key(static_cast<WORD>(c));
    else if (c >= 'a' && c <= 'z')
      Key(static_cast<WORD>(c - 'a' + 'A'));
    else if (c == '-')
      Key(VK_OEM_MINUS);
    else if (c == ' ')
      Key(VK_SPACE);
  }
}

namespace {
// Carries the search terms in and the result out through the single LPARAM that EnumWindows passes
// on. It can live on the stack because EnumWindows returns only after the last callback.
struct FindRequest {
  const wchar_t* cls;
  const wchar_t* caption;
  DWORD pid;
  HWND found = nullptr;
};

// TRUE moves on to the next window, FALSE ends the enumeration, so the first match wins.
BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  auto* req = reinterpret_cast<FindRequest*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  wchar_t cls[128] = {};
  GetClassNameW(window, cls, 128);
  if (std::wstring(cls) != req->cls) return TRUE;
  if (req->caption) {
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 256);
    if (std::wstring(caption) != req->caption) return TRUE;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (req->pid && pid != req->pid) return TRUE;
  req->found = window;
  return FALSE;
}
}  // namespace

HWND FindTopWindow(const wchar_t* cls, const wchar_t* caption, DWORD pid) {
  FindRequest req{cls, caption, pid};
  // The return value says nothing useful here, since a callback that stops early makes it FALSE
  // too; found stays null without a match.
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&req));
  return req.found;
}

WindowFacts FactsOf(HWND window) {
  WindowFacts f;
  GetWindowRect(window, &f.outer);
  GetClientRect(window, &f.client);
  f.topmost = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  return f;
}

POINT ClientToScreenPoint(HWND window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  return p;
}

Process::Process(const std::wstring& commandLine, const std::wstring& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // CreateProcessW may write into the command line, so it gets a modifiable copy.
  std::wstring line = commandLine;
  // With no application name given, the program is the first token of the line, so a path with
  // spaces must be quoted. An empty folder means the child inherits the current directory.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info_)) {
    Expect(false,
           "CreateProcessW " + Narrow(commandLine) + " failed: " + std::to_string(GetLastError()));
    // Zeroed handles make Started return false and turn Wait and the destructor into no-ops.
    info_ = {};
    return;
  }
  CloseHandle(info_.hThread);
  info_.hThread = nullptr;
}

Process::~Process() {
  if (!info_.hProcess) return;
  // A zero timeout only asks whether the child still runs. TerminateProcess returns before the
  // process is gone, hence the second wait, limited to five seconds.
  if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(info_.hProcess, 99);
    WaitForSingleObject(info_.hProcess, 5000);
  }
  CloseHandle(info_.hProcess);
}

bool Process::Wait(int timeoutMs, DWORD* exitCode) {
  if (!info_.hProcess) return false;
  // On a timeout the child keeps running and exitCode is untouched, so Wait can be called again.
  if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(Scaled(timeoutMs))) != WAIT_OBJECT_0)
    return false;
  if (exitCode) GetExitCodeProcess(info_.hProcess, exitCode);
  return true;
}

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring p = path;
  // The + 1 keeps the separator, so a file name can be appended directly.
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  // The first call measures, the second converts. Passing the length leaves the terminator out of
  // the count, and a length of 0 is an error for this function, hence the early return.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::string SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system writes a pointer into buffer, hence the cast and the
  // LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are supplied.
  FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = buffer ? buffer : L"";
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  return Narrow(text);
}

std::vector<std::uint8_t> ReadAll(const std::wstring& path) {
  std::vector<std::uint8_t> bytes;
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // A file that cannot be opened and an empty file both give an empty vector.
  if (file == INVALID_HANDLE_VALUE) return bytes;
  std::uint8_t buffer[4096];
  DWORD n = 0;
  // At the end of the file ReadFile succeeds with n = 0, which ends the loop.
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  CloseHandle(file);
  return bytes;
}

namespace {
// Two digits per component, so {255, 0, 16} becomes FF0010; components must lie in 0 to 255 to
// keep the length at six.
std::wstring Hex(Rgb c) {
  wchar_t text[16];
  swprintf(text, 16, L"%02X%02X%02X", c.r, c.g, c.b);
  return text;
}
}  // namespace

SceneApp::SceneApp(int patchTop, int split, Rgb left, Rgb right)
    : process_(L"\"" + ProgramFolder() + L"scene_app.exe\" " + std::to_wstring(patchTop) + L" " +
               std::to_wstring(split) + L" " + Hex(left) + L" " + Hex(right)) {
  // The lambda stores each lookup in window_, so the member holds the handle once the wait
  // succeeds and null after a timeout.
  WaitUntil(
      [&] { return (window_ = FindTopWindow(kPatchClass, nullptr, process_.Id())) != nullptr; },
      10000);
  Expect(window_ != nullptr, "the scene application shows its window");
}

void SceneApp::TakeFocus() {
  // Top-left corner: white, and far from where the probe window sits.
  Click(5, 5);
  // The foreground changes some time after the click, so it is polled before the check.
  WaitUntil([&] { return GetForegroundWindow() == window_; }, 3000);
  Expect(GetForegroundWindow() == window_, "the scene application has the foreground");
}

std::string MessageBoxText(HWND box) {
  // The message is the box's static text (id 0xFFFF).
  wchar_t text[512] = {};
  // The zeroed buffer yields an empty string if the box has no such control; longer messages are
  // cut at 511 characters.
  GetDlgItemTextW(box, 0xFFFF, text, 512);
  return Narrow(text);
}

}  // namespace e2e
