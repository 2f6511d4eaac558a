// The probe window at other display densities than 96 pixels per inch, on the
// real Win32 backend, in-process.
//
//   scale_test.exe         for 96, 120, 144 and 192: sets the density Wine
//                          reports (HKCU\Control Panel\Desktop LogPixels),
//                          runs itself at it, then puts the old value back;
//                          last, the label text must grow with the density
//   scale_test.exe <ppi>   at that density: sizes of both views, fonts, the
//                          strip and sample point against a scene that only
//                          the scaled sample point sees right, the mask
//                          prompt, and a WM_DPICHANGED with a suggested
//                          rectangle
//
// Wine reads LogPixels when a process starts, so each density is a process
// of its own; every other test program keeps 96.
#ifndef WINVER
#define WINVER 0x0A00
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "e2e_support.h"
#include "gui_thread.h"
#include "platform/application.h"
#include "probe/probe_state.h"
#include "window/form1.h"

using namespace e2e;

namespace {

constexpr int kDensities[] = {96, 120, 144, 192};
// Where the window is put: high on the desktop, so the strip at 200 % (502
// rows) and the scene below it fit on a 1024x768 desktop.
constexpr int kFormLeft = 100, kFormTop = 10;

// The colours of the scene: the walk stops on the band, and the sample lands
// in the patch only when it is taken at the scaled offset.
constexpr COLORREF kBandColor = RGB(49, 82, 132);   // default mask 23
constexpr COLORREF kPatchColor = RGB(148, 74, 74);  // default mask 0

const GuiThread* gui = nullptr;
int ppi = 96;

// The density a designed size is scaled to, computed here independently of
// the program, with the system's own rounding.
int S(int value, int at) { return MulDiv(value, at, 96); }

HWND FormWindow() {
  return reinterpret_cast<HWND>(gui->Get([] { return Form1->Handle(); }));
}

std::string Label3Text() {
  return gui->Get([] { return Form1->Label3->Caption(); });
}

// The other application: white, with a band and a patch at given places.
// It lives on the GUI thread, below the always-on-top probe window.
struct Scene {
  RECT band{}, patch{};
};
Scene scene;
HWND sceneWindow = nullptr;

LRESULT CALLBACK SceneProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg != WM_PAINT) return DefWindowProcW(window, msg, wparam, lparam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT all;
  GetClientRect(window, &all);
  const struct {
    const RECT& r;
    COLORREF color;
  } fills[] = {{all, RGB(255, 255, 255)}, {scene.band, kBandColor}, {scene.patch, kPatchColor}};
  for (const auto& f : fills) {
    HBRUSH brush = CreateSolidBrush(f.color);
    FillRect(dc, &f.r, brush);
    DeleteObject(brush);
  }
  EndPaint(window, &ps);
  return 0;
}

void ShowScene(const Scene& s) {
  gui->Run([&] {
    scene = s;
    if (!sceneWindow) {
      WNDCLASSEXW cls{};
      cls.cbSize = sizeof cls;
      cls.lpfnWndProc = SceneProc;
      cls.hInstance = GetModuleHandleW(nullptr);
      cls.lpszClassName = L"ColorProbeTestScaleScene";
      RegisterClassExW(&cls);
      sceneWindow =
          CreateWindowExW(WS_EX_NOACTIVATE, cls.lpszClassName, L"scene", WS_POPUP | WS_VISIBLE, 0,
                          0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr,
                          nullptr, cls.hInstance, nullptr);
    }
    InvalidateRect(sceneWindow, nullptr, TRUE);
    UpdateWindow(sceneWindow);
  });
}

// Waits for three ticks on the scene as it is now.
void WaitTicks() {
  const int start = gui->Get([] { return TickCount; });
  WaitUntil([&] { return (gui->Get([] { return TickCount; }) - start + 1000) % 1000 >= 3; });
}

// The frame of the probe window's style at a density.
SIZE FrameAt(HWND form, int at) {
  RECT r{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongW(form, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(form, GWL_EXSTYLE)),
                           static_cast<UINT>(at));
  return {r.right - r.left, r.bottom - r.top};
}

// A client point over no label, in screen pixels.
POINT BarePoint(HWND form) {
  const POINT client = gui->Get([] {
    for (int y = 0; y < Form1->ClientHeight(); ++y)
      for (int x = 0; x < Form1->ClientWidth(); ++x)
        if (!Form1->LabelAt(x, y)) return POINT{x, y};
    return POINT{-1, -1};
  });
  Expect(client.x >= 0, "the view has a bare client point");
  return ClientToScreenPoint(form, client.x, client.y);
}

// Double-clicks the bare area and waits until the window is `wantWidth`
// wide and the double click's handler has run to its end.
void ToggleView(HWND form, int wantWidth) {
  const POINT bare = BarePoint(form);
  DoubleClick(bare.x, bare.y);
  WaitUntil([&] { return FactsOf(form).Width() == wantWidth; });
  gui->Run([] {});
}

void PrintSizes(const char* view, HWND form) {
  const WindowFacts f = FactsOf(form);
  std::printf("%s at %d: outer %dx%d, client %dx%d\n", view, ppi, f.Width(), f.Height(),
              static_cast<int>(f.client.right), f.ClientHeight());
}

void CheckSizes(HWND form) {
  Step("compact view: outer width Scale(40), client height Scale(21)");
  PrintSizes("compact", form);
  ExpectEq(FactsOf(form).Width(), S(40, ppi), "compact outer width");
  ExpectEq(FactsOf(form).ClientHeight(), S(21, ppi), "compact client height");
  ExpectEq(gui->Get([] { return CompactWidth; }), S(40, ppi), "CompactWidth");

  Step("expanded view: outer width Scale(320), client height Scale(64)");
  ToggleView(form, S(320, ppi));
  ExpectEq(FactsOf(form).Width(), S(320, ppi), "expanded outer width");
  ExpectEq(FactsOf(form).ClientHeight(), S(64, ppi), "expanded client height");
  PrintSizes("expanded", form);
  ToggleView(form, S(40, ppi));
  ExpectEq(FactsOf(form).Width(), S(40, ppi), "compact again");
}

void CheckLabels() {
  Step("labels: places and fonts scaled, text measured in the scaled fonts");
  const struct {
    std::unique_ptr<TLabel> TForm1::*label;
    const char* name;
    int left, top, font;
  } rows[] = {
      {&TForm1::Label3, "Label3", 2, 2, 16},
      {&TForm1::Label1, "Label1", 56, 0, 12},
      {&TForm1::Label6, "Label6", 56, 16, 12},
      {&TForm1::Label5, "Label5", 3, 27, 12},
  };
  for (const auto& row : rows) {
    const auto facts = gui->Get([&] {
      const TLabel& l = *(Form1->*row.label);
      return std::array<int, 4>{l.Left(), l.Top(), l.Font().Height, l.Height()};
    });
    ExpectEq(facts[0], S(row.left, ppi), std::string(row.name) + " left");
    ExpectEq(facts[1], S(row.top, ppi), std::string(row.name) + " top");
    ExpectEq(facts[2], S(row.font, ppi), std::string(row.name) + " font height");
    // The measured line height of the font as the system made it.
    Expect(facts[3] >= S(row.font, ppi), std::string(row.name) + " text height " +
                                             std::to_string(facts[3]) + " below its font's " +
                                             std::to_string(S(row.font, ppi)));
  }
  // For the parent's check that the text grows with the density.
  std::ofstream(Narrow(ProgramFolder()) + "scale_test_" + std::to_string(ppi) + ".txt")
      << gui->Get([] { return Form1->Label3->Height(); }) << ' '
      << gui->Get([] { return Form1->Label1->Height(); }) << '\n';
}

// Checks the strip's extent and the sample offset at the density `at` the
// window probes with, against scenes placed from the window's outer rectangle.
void CheckStrip(HWND form, int at) {
  const RECT outer = FactsOf(form).outer;
  const int x0 = outer.left, y0 = outer.bottom + 1;
  const int lastColumn = x0 + S(40, at), lastRow = y0 + S(251, at) - 1;

  Step("the last pixel of a Scale(40)+1 by Scale(251) strip, sampled at Scale(4), Scale(5)");
  Scene found;
  found.band = {lastColumn, lastRow, lastColumn + 60, lastRow + 40};
  found.patch = {lastColumn + S(4, at), lastRow + S(5, at), lastColumn + S(4, at) + 30,
                 lastRow + S(5, at) + 30};
  const POINT unscaled{lastColumn + 4, lastRow + 5};
  Expect(at == 96 || !PtInRect(&found.patch, unscaled),
         "the unscaled sample point lies outside the patch");
  gui->Run([] { Form1->Label3->SetCaption("番号"); });
  ShowScene(found);
  WaitUntil([] { return Label3Text() == "0"; });
  ExpectEq(Label3Text(), std::string("0"), "Label3 over the patch at the scaled sample point");

  const struct {
    const char* name;
    RECT band;
  } outside[] = {
      {"a band one row past the strip is not seen", {x0, lastRow + 1, x0 + 100, lastRow + 41}},
      {"a band one column past the strip is not seen",
       {lastColumn + 1, y0, lastColumn + 61, lastRow + 41}},
  };
  for (const auto& c : outside) {
    Step(c.name);
    ShowScene({c.band, {}});
    gui->Run([] { Form1->Label3->SetCaption("番号"); });
    WaitTicks();
    ExpectEq(Label3Text(), std::string("番号"), c.name);
  }
}

// The mask prompt, opened by Esc, is laid out at the density `at` of the
// probe window, and its edit field holds a line of its font.
void CheckPrompt(int at) {
  Step("the mask prompt at " + std::to_string(at) + " pixels per inch");
  HoldKey(VK_ESCAPE);
  HWND prompt = nullptr;
  WaitUntil([&] {
    return (prompt = FindTopWindow(kPromptClass, nullptr, GetCurrentProcessId())) != nullptr;
  });
  if (!Expect(prompt != nullptr, "Esc opens the prompt")) return;
  const auto height = [](HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    return static_cast<int>(r.bottom - r.top);
  };
  HWND edit = GetDlgItem(prompt, 100), ok = GetDlgItem(prompt, IDOK);
  ExpectEq(height(edit), S(21, at), "edit field height");
  ExpectEq(height(ok), S(23, at), "OK button height");
  RECT okRect{};
  GetWindowRect(ok, &okRect);
  ExpectEq(static_cast<int>(okRect.right - okRect.left), S(75, at), "OK button width");
  TEXTMETRICW tm{};
  const HDC dc = GetDC(edit);
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)));
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(edit, dc);
  RECT client{};
  GetClientRect(edit, &client);
  Expect(tm.tmHeight <= client.bottom, "a line of the edit's font (" + std::to_string(tm.tmHeight) +
                                           " pixels) fits its client area (" +
                                           std::to_string(client.bottom) + ")");
  Key(VK_ESCAPE);
  Expect(WaitUntil([&] { return !IsWindow(prompt); }), "Esc closes the prompt");
  WaitUntil([] { return !gui->Get([] { return InputActive; }); });
  // The key watch must not take that Esc for a new one once the prompt is
  // gone: the probe would stop again behind a prompt nobody asked for.
  WaitTicks();
  Expect(FindTopWindow(kPromptClass, nullptr, GetCurrentProcessId()) == nullptr,
         "the Esc that closed the prompt opens no other");
}

// What WM_GETDPISCALEDSIZE answers for `at`, if anything.
std::optional<SIZE> ScaledSize(HWND form, int at) {
  SIZE size{1, 1};
  if (!SendMessageW(form, WM_GETDPISCALEDSIZE, static_cast<WPARAM>(at),
                    reinterpret_cast<LPARAM>(&size)))
    return std::nullopt;
  return size;
}

// As the system moves the window to a display of density `to`: asks for its
// size there, then sends WM_DPICHANGED with a rectangle of that size at
// (left, top). Checks that the window took the rectangle.
void MoveToDensity(HWND form, int to, bool compact, int left, int top) {
  const int clientHeight = S(compact ? 21 : 64, to);
  const int width = S(compact ? 40 : 320, to);
  const std::optional<SIZE> size = ScaledSize(form, to);
  if (!Expect(size.has_value(), "WM_GETDPISCALEDSIZE is answered")) return;
  ExpectEq(static_cast<int>(size->cx), width, "WM_GETDPISCALEDSIZE width");
  ExpectEq(static_cast<int>(size->cy), clientHeight + static_cast<int>(FrameAt(form, to).cy),
           "WM_GETDPISCALEDSIZE height");

  RECT suggested{left, top, left + size->cx, top + size->cy};
  SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
  const RECT outer = FactsOf(form).outer;
  ExpectEq(static_cast<int>(outer.left), left, "left after WM_DPICHANGED");
  ExpectEq(static_cast<int>(outer.top), top, "top after WM_DPICHANGED");
  ExpectEq(static_cast<int>(outer.right), static_cast<int>(suggested.right), "right");
  ExpectEq(static_cast<int>(outer.bottom), static_cast<int>(suggested.bottom), "bottom");
  ExpectEq(gui->Get([] { return Form1->CurrentPPI(); }), to, "the window's density");
  ExpectEq(gui->Get([] { return CompactWidth; }), S(40, to), "CompactWidth");
  ExpectEq(gui->Get([] { return Form1->Label3->Font().Height; }), S(16, to), "Label3 font");
  ExpectEq(gui->Get([] { return Form1->Label1->Left(); }), S(56, to), "Label1 left");
  // Wine keeps measuring the client area with the frame of the density it
  // runs at, so the client height is checked through the outer one.
  ExpectEq(FactsOf(form).Height(), clientHeight + static_cast<int>(FrameAt(form, to).cy),
           "outer height: the view's client height plus the frame at the new density");
}

void CheckDpiChange(HWND form) {
  const int other = ppi == 192 ? 96 : 192;
  Step("WM_DPICHANGED to " + std::to_string(other) + " in the compact view");
  MoveToDensity(form, other, true, kFormLeft + 20, kFormTop);
  ExpectEq(FactsOf(form).Width(), S(40, other), "still compact");
  CheckStrip(form, other);
  CheckPrompt(other);

  Step("expanded, and WM_DPICHANGED back to " + std::to_string(ppi));
  ToggleView(form, S(320, other));
  ExpectEq(FactsOf(form).Width(), S(320, other), "expanded at " + std::to_string(other));
  MoveToDensity(form, ppi, false, kFormLeft, kFormTop);
  ExpectEq(FactsOf(form).Width(), S(320, ppi), "still expanded");
  ExpectEq(FactsOf(form).ClientHeight(), S(64, ppi), "expanded client height");
}

UINT SystemPPI() {
  const HDC screen = GetDC(nullptr);
  const int logPixels = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return static_cast<UINT>(logPixels);
}

DWORD WINAPI Driver(void*) {
  HWND form = FormWindow();
  WaitUntil([&] { return IsWindowVisible(form) != FALSE; });
  Step("the system reports " + std::to_string(ppi) + " pixels per inch");
  ExpectEq(SystemPPI(), static_cast<unsigned>(ppi), "system density");
  ExpectEq(gui->Get([] { return Form1->CurrentPPI(); }), ppi, "the window's density");
  SetWindowPos(form, nullptr, kFormLeft, kFormTop, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  CheckSizes(form);
  CheckLabels();
  CheckStrip(form, ppi);
  CheckPrompt(ppi);
  CheckDpiChange(form);

  PostMessageW(form, WM_CLOSE, 0, 0);
  return 0;
}

int RunAtDensity() {
  const std::wstring datFile = ProgramFolder() + L"scale_test.dat";
  DeleteFileW(datFile.c_str());
  Application->Initialize();
  const GuiThread guiThread;
  gui = &guiThread;
  Application->CreateForm(Form1);
  HANDLE driver = CreateThread(nullptr, 0, Driver, nullptr, 0, nullptr);
  Application->Run();
  WaitForSingleObject(driver, static_cast<DWORD>(Scaled(60000)));
  CloseHandle(driver);
  if (sceneWindow) DestroyWindow(sceneWindow);
  Application->DestroyForms();
  DeleteFileW(datFile.c_str());
  return Finish(("scale_test " + std::to_string(ppi)).c_str());
}

// HKCU\Control Panel\Desktop LogPixels: read, written, or removed when
// `value` is empty.
constexpr const wchar_t* kDesktopKey = L"Control Panel\\Desktop";

std::optional<DWORD> ReadLogPixels() {
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

bool WriteLogPixels(std::optional<DWORD> value) {
  const LSTATUS status = value ? RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels",
                                                 REG_DWORD, &*value, sizeof *value)
                               : RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels");
  return Expect(status == ERROR_SUCCESS || (!value && status == ERROR_FILE_NOT_FOUND),
                "LogPixels written: " + SystemText(static_cast<DWORD>(status)));
}

// Runs this program at a density, with its output on ours.
bool RunChild(int at) {
  std::wstring line = L"\"" + ProgramFolder() + L"scale_test.exe\" " + std::to_wstring(at);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!Expect(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &info) != FALSE,
              "CreateProcessW: " + SystemText(GetLastError())))
    return false;
  CloseHandle(info.hThread);
  DWORD code = 1;
  // A run takes a few seconds; one that hangs is ended well before the whole
  // program's time is up, so LogPixels is always put back.
  if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(Scaled(30000))) != WAIT_OBJECT_0) {
    TerminateProcess(info.hProcess, 99);
    WaitForSingleObject(info.hProcess, 5000);
  }
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return ExpectEq(static_cast<unsigned>(code), 0u, "scale_test " + std::to_string(at));
}

int CompareDensities(const std::vector<int>& densities) {
  // Each density's text heights, written by its run.
  Step("the label text grows with the density");
  int lastNumber = 0, lastLine = 0;
  for (int at : densities) {
    const std::wstring path = ProgramFolder() + L"scale_test_" + std::to_wstring(at) + L".txt";
    int number = 0, line = 0;
    std::ifstream(Narrow(path)) >> number >> line;
    DeleteFileW(path.c_str());
    std::printf("text heights at %d: Label3 %d, Label1 %d\n", at, number, line);
    Expect(number > lastNumber && line > lastLine,
           "Label3 and Label1 taller at " + std::to_string(at) + " than at the density before");
    lastNumber = number;
    lastLine = line;
  }
  return Finish("scale_test");
}

int RunDensities(const std::vector<int>& densities) {
  const std::optional<DWORD> before = ReadLogPixels();
  for (int at : densities) {
    Step("=== at " + std::to_string(at) + " pixels per inch");
    if (WriteLogPixels(static_cast<DWORD>(at))) RunChild(at);
  }
  Step("LogPixels back as it was");
  WriteLogPixels(before);
  return CompareDensities(densities);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return RunDensities({std::begin(kDensities), std::end(kDensities)});
  ppi = std::atoi(argv[1]);
  return RunAtDensity();
}
