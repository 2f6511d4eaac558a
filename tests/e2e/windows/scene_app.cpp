// The tests' "other application": a window over every display, white at the
// top, with two colour patches below `top` split at x = `split` (screen
// coordinates, which are negative left of the primary display). It takes
// the keyboard focus when clicked, so keys typed at it are typed in another
// application than the probe.
//
//   scene_app.exe <top> <split> <RRGGBB left> <RRGGBB right>
#include <cstdlib>

#include "e2e_support.h"

namespace {

int top = 500, split = 700;
// The screen point at the window's client origin.
POINT origin{};
COLORREF left = RGB(255, 255, 255), right = RGB(255, 255, 255);

COLORREF ParseColor(const char* hex) {
  const unsigned long v = std::strtoul(hex, nullptr, 16);
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

void Fill(HDC dc, RECT r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

LRESULT CALLBACK PatchProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT client;
      GetClientRect(window, &client);
      const int y = top - origin.y, x = split - origin.x;
      Fill(dc, {0, 0, client.right, y}, RGB(255, 255, 255));
      Fill(dc, {0, y, x, client.bottom}, left);
      Fill(dc, {x, y, client.right, client.bottom}, right);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, msg, wparam, lparam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5) {
    top = std::atoi(argv[1]);
    split = std::atoi(argv[2]);
    left = ParseColor(argv[3]);
    right = ParseColor(argv[4]);
  }
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = PatchProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.lpszClassName = e2e::kPatchClass;
  RegisterClassExW(&cls);
  origin = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)};
  HWND window =
      CreateWindowExW(0, e2e::kPatchClass, L"patch", WS_POPUP | WS_VISIBLE, origin.x, origin.y,
                      GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN),
                      nullptr, nullptr, cls.hInstance, nullptr);
  if (!window) return 1;
  SetForegroundWindow(window);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
