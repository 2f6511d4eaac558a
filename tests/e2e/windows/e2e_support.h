// What the end-to-end tests under Wine share: checks that count failures,
// polling with deadlines, real input through SendInput, finding top-level
// windows, child processes, and the tests' own "other application" that
// paints colour patches and holds the keyboard focus.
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

#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <vector>

namespace e2e {

// Values as failure messages print them.
std::string Show(int v);
std::string Show(long v);
std::string Show(unsigned v);
std::string Show(const std::string& v);
std::string Show(const char* v);
std::string Show(const std::vector<std::uint8_t>& v);

// Records a failure with where it happened; returns `ok`.
bool Expect(bool ok, const std::string& what,
            std::source_location where = std::source_location::current());
template <class A, class B>
bool ExpectEq(const A& actual, const B& expected, const std::string& what,
              std::source_location where = std::source_location::current()) {
  return Expect(actual == expected, what + ": got " + Show(actual) + ", want " + Show(expected),
                where);
}
// A section of the run, printed so a failure can be placed.
void Step(const std::string& name);
// 0 when every check passed; prints a summary.
int Finish(const char* program);

// A time limit in milliseconds, stretched by COLORPROBE_WINE_TIME_SCALE where
// the loader runs under an emulator. Every wait below applies it itself.
int Scaled(int ms);

// Polls `done` every 20 ms until it holds or `timeoutMs` (scaled) passes.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Real input, as the user gives it, in screen pixels.
void MoveMouse(int x, int y);
void LeftDown();
void LeftUp();
void Click(int x, int y);
void DoubleClick(int x, int y);
// Press and release of a virtual key; TypeText types digits, '-' and letters.
void Key(WORD vk);
// Held across more than one 300 ms tick, so the key watch sees it down
// whether or not the system keeps the "pressed since" bit.
void HoldKey(WORD vk, int ms = 400);
void TypeText(const std::string& text);

// A visible top-level window of that class (and caption, unless null) that
// belongs to process `pid` (any process when 0).
HWND FindTopWindow(const wchar_t* cls, const wchar_t* caption = nullptr, DWORD pid = 0);

struct WindowFacts {
  RECT outer{};
  RECT client{};  // client rectangle, origin 0,0
  bool topmost = false;
  int Width() const { return outer.right - outer.left; }
  int Height() const { return outer.bottom - outer.top; }
  int ClientHeight() const { return client.bottom; }
};
WindowFacts FactsOf(HWND window);
// Screen point of a client point.
POINT ClientToScreenPoint(HWND window, int x, int y);

// A child process, ended at scope exit if it still runs.
class Process {
 public:
  Process(const std::wstring& commandLine, const std::wstring& folder = L"");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool Started() const { return info_.hProcess != nullptr; }
  DWORD Id() const { return info_.dwProcessId; }
  // The exit code, or nothing when it still runs after `timeoutMs` (scaled).
  bool Wait(int timeoutMs, DWORD* exitCode = nullptr);

 private:
  PROCESS_INFORMATION info_{};
};

// Folder of the running test program, with a trailing backslash.
std::wstring ProgramFolder();
std::wstring Widen(const std::string& s);
std::string Narrow(const std::wstring& s);
// The system's own text for an error code, without the trailing line break.
std::string SystemText(DWORD code);
std::vector<std::uint8_t> ReadAll(const std::wstring& path);

// The other application: a full-desktop window, white down to `patchTop`,
// then `left` colour for x < split and `right` colour from split on. Colours
// are R, G, B.
struct Rgb {
  int r, g, b;
};
class SceneApp {
 public:
  SceneApp(int patchTop, int split, Rgb left, Rgb right);
  HWND Window() const { return window_; }
  // Clicks the app's own bare area so that it has the keyboard focus.
  void TakeFocus();

 private:
  Process process_;
  HWND window_ = nullptr;
};

inline constexpr const wchar_t* kPatchClass = L"ColorProbeTestPatch";
inline constexpr const wchar_t* kFormClass = L"ColorProbeForm";
inline constexpr const wchar_t* kPromptClass = L"ColorProbePrompt";
inline constexpr const wchar_t* kMessageBoxClass = L"#32770";

// The text of a message box's message.
std::string MessageBoxText(HWND box);

}  // namespace e2e
