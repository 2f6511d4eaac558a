// ColorProbe.exe's resources as Windows reads them: the version block
// (Japanese, numbers from the project's version) and the icon group with every
// size; and the icons that a form's window carries, in process. Expects
// ColorProbe.exe in this program's folder.
#include <cstdlib>
#include <set>

#include "e2e_support.h"
#include "platform/backend.h"
#include "platform/forms.h"
#include "platform/win32/win32_windows.h"

using namespace e2e;

namespace {

// Checks icons and version data from two sides. VersionBlock and IconGroup read the executable on
// disk through the path cached here, while WindowIcons creates a form in this process and asks it
// for its icons. Both icon checks pass through FactsOfIcon, which reduces an icon handle to its
// size and one pixel, and ExpectOurIcon, which judges those facts. A failed precondition ends only
// the function it occurs in, so main still runs the remaining checks before Finish supplies the
// exit code.
const std::wstring& Exe() {
  static const std::wstring exe = ProgramFolder() + L"ColorProbe.exe";
  return exe;
}

void VersionBlock() {
  Step("version block, read with GetFileVersionInfoW");
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(Exe().c_str(), &ignored);
  if (!Expect(size > 0, "ColorProbe.exe has version information: " + SystemText(GetLastError())))
    return;
  // VerQueryValueW hands back pointers into this buffer, not copies, so it has to outlive every
  // use of `data` below.
  std::vector<std::uint8_t> block(size);
  if (!Expect(GetFileVersionInfoW(Exe().c_str(), 0, size, block.data()) != 0,
              "GetFileVersionInfoW: " + SystemText(GetLastError())))
    return;

  void* data = nullptr;
  UINT length = 0;
  if (Expect(
          VerQueryValueW(block.data(), L"\\", &data, &length) && length >= sizeof(VS_FIXEDFILEINFO),
          "fixed file information")) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(data);
    ExpectEq(static_cast<unsigned>(fixed->dwSignature), 0xFEEF04BDu, "signature");
    // MAKELONG takes the low word first, hence minor before major: version 1.2.3 gives ms
    // 0x00010002 and ls 0x00030000, with the fourth number fixed at 0.
    const unsigned ms = MAKELONG(COLORPROBE_VERSION_MINOR, COLORPROBE_VERSION_MAJOR);
    const unsigned ls = MAKELONG(0, COLORPROBE_VERSION_PATCH);
    ExpectEq(static_cast<unsigned>(fixed->dwFileVersionMS), ms, "file version, high half");
    ExpectEq(static_cast<unsigned>(fixed->dwFileVersionLS), ls, "file version, low half");
    ExpectEq(static_cast<unsigned>(fixed->dwProductVersionMS), ms, "product version, high half");
    ExpectEq(static_cast<unsigned>(fixed->dwProductVersionLS), ls, "product version, low half");
    ExpectEq(static_cast<unsigned>(fixed->dwFileType), static_cast<unsigned>(VFT_APP), "file type");
  }

  if (Expect(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &data, &length),
             "translation table")) {
    // The length is in bytes here: one language and code page pair is two WORDs, so 4.
    ExpectEq(static_cast<unsigned>(length), 4u, "one translation");
    const auto* pair = static_cast<const WORD*>(data);
    ExpectEq(static_cast<unsigned>(pair[0]), 0x0411u, "language: Japanese");
    ExpectEq(static_cast<unsigned>(pair[1]), 1200u, "code page: Unicode");
  }

  const std::wstring version = Widen(COLORPROBE_VERSION);
  const struct {
    const wchar_t* name;
    std::wstring want;
  } strings[] = {
      {L"CompanyName", L"ColorProbe プロジェクト"},
      {L"FileDescription", L"画面の色を判定するツール"},
      {L"FileVersion", version},
      {L"InternalName", L"ColorProbe"},
      {L"LegalCopyright", L"Copyright © 2026 ColorProbe プロジェクト"},
      {L"OriginalFilename", L"ColorProbe.exe"},
      {L"ProductName", L"ColorProbe"},
      {L"ProductVersion", version},
  };
  for (const auto& s : strings) {
    // The block's name is the translation pair in hexadecimal: language 0411, then code page 1200,
    // which is 04B0.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\041104B0\\") + s.name;
    const std::string name = Narrow(s.name);
    // For strings the length counts characters, not bytes. Requiring more than 0 also keeps
    // `length - 1` below from wrapping around. A missing string skips only its own comparison.
    if (!Expect(VerQueryValueW(block.data(), path.c_str(), &data, &length) && length > 0,
                name + " in the Japanese block"))
      continue;
    // The length counts the terminating null.
    ExpectEq(Narrow(std::wstring(static_cast<const wchar_t*>(data), length - 1)), Narrow(s.want),
             name);
  }
}

// The defaults double as the failure result: no real icon has side 0 and no channel is -1, so an
// icon that could not be read fails ExpectOurIcon.
struct IconFacts {
  int width = 0, height = 0;
  // The pixel at (3/4, 3/16) of the side, R, G, B: in the yellow patch.
  Rgb probe{-1, -1, -1};
};

// Only borrows the icon; destroying it, where that is needed, stays with the caller. A null handle
// is accepted and yields the default facts.
IconFacts FactsOfIcon(HICON icon) {
  IconFacts facts;
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return facts;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  facts.width = bitmap.bmWidth;
  facts.height = bitmap.bmHeight;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = bitmap.bmWidth;
  // With a positive height, row 0 would be the bottom one, and the probe would read the wrong end
  // of the icon: at 16 px, row 12 from the top instead of row 3.
  bi.bmiHeader.biHeight = -bitmap.bmHeight;  // top-down
  bi.bmiHeader.biPlanes = 1;
  // At 32 bits a pixel fills one uint32_t and rows need no padding, so row * width + column
  // indexes the buffer directly.
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(bitmap.bmWidth) * bitmap.bmHeight);
  HDC screen = GetDC(nullptr);
  // GetDIBits returns 0 on failure, which leaves the probe at -1.
  if (GetDIBits(screen, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &bi, DIB_RGB_COLORS)) {
    // Integer division picks the pixel: at 16 px it is row 3, column 12, index 60; at 24 px row 4
    // (4.5 cut down), column 18.
    const std::uint32_t p =
        pixels[static_cast<std::size_t>(bitmap.bmHeight * 3 / 16) * bitmap.bmWidth +
               bitmap.bmWidth * 3 / 4];
    // A pixel reads as 0x00RRGGBB, blue in the lowest byte, so 0xF0C020 splits into 240, 192, 32.
    // The top byte is ignored.
    facts.probe = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                   static_cast<int>(p & 0xFF)};
  }
  ReleaseDC(nullptr, screen);
  // GetIconInfo creates both bitmaps for the caller, so they leak unless deleted here.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return facts;
}

// The icon's own yellow patch (#F0C020), not the system's application icon.
void ExpectOurIcon(const IconFacts& facts, int side, const std::string& what) {
  ExpectEq(facts.width, side, what + ": width");
  ExpectEq(facts.height, side, what + ": height");
  // Each channel may be off by 2, so red passes from 0xEE to 0xF2.
  const bool yellow = std::abs(facts.probe.r - 0xF0) <= 2 && std::abs(facts.probe.g - 0xC0) <= 2 &&
                      std::abs(facts.probe.b - 0x20) <= 2;
  Expect(yellow, what + ": the icon's yellow patch, got " + Show(facts.probe.r) + "," +
                     Show(facts.probe.g) + "," + Show(facts.probe.b));
}

// `names` carries the caller's vector through the enumeration. A group named by a string is stored
// as 0, so it still counts but cannot pass for id 1. Returning TRUE keeps the enumeration going.
BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  reinterpret_cast<std::vector<ULONG_PTR>*>(names)->push_back(
      IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0);
  return TRUE;
}

void IconGroup() {
  Step("icon group: the first one, with every size");
  // Mapped for its resources only: none of the program's code runs.
  HMODULE module = LoadLibraryExW(Exe().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!Expect(module != nullptr,
              "ColorProbe.exe loads as resources: " + SystemText(GetLastError())))
    return;
  std::vector<ULONG_PTR> groups;
  EnumResourceNamesW(module, RT_GROUP_ICON, CollectName, reinterpret_cast<LONG_PTR>(&groups));
  ExpectEq(static_cast<int>(groups.size()), 1, "icon groups");
  if (!groups.empty()) ExpectEq(static_cast<unsigned>(groups[0]), 1u, "the first icon group's id");

  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  auto* group = loaded ? static_cast<BYTE*>(LockResource(loaded)) : nullptr;
  if (Expect(group != nullptr, "icon group 1")) {
    // GRPICONDIR: reserved, type, count (WORDs), then 14-byte entries whose
    // first byte is the width (0 for 256).
    const WORD count = reinterpret_cast<const WORD*>(group)[2];
    // A set, so images of the same width at different colour depths count once.
    std::set<int> sizes;
    for (int i = 0; i < count; ++i) {
      // The header takes 6 bytes, so entry 0 starts at byte 6 and entry 1 at byte 20.
      const int width = group[6 + 14 * i];
      sizes.insert(width == 0 ? 256 : width);
    }
    // Together with the membership checks below, a count of 5 means that the group holds these
    // sizes and no others.
    ExpectEq(static_cast<int>(sizes.size()), 5, "sizes in the group");
    for (int side : {16, 24, 32, 48, 256}) {
      const std::string what = Show(side) + " px";
      Expect(sizes.count(side) == 1, what + " is in the group");
      // LoadImage takes the image of that size from the group, unscaled.
      const int id = LookupIconIdFromDirectoryEx(group, TRUE, side, side, LR_DEFAULTCOLOR);
      HRSRC image = id ? FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON) : nullptr;
      Expect(image != nullptr, what + ": an image of its own");
      // Loaded without LR_SHARED, so this icon belongs to the loop and is destroyed once its facts
      // are taken.
      HICON icon = static_cast<HICON>(
          LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
      ExpectOurIcon(FactsOfIcon(icon), side, what + " through LoadImageW");
      if (icon) DestroyIcon(icon);
    }
  }
  // `group` points into the mapped module, so this comes after its last use.
  FreeLibrary(module);
}

// Looks the function up at run time, so the program also starts where user32.dll lacks it; the
// fallback then ignores `dpi`.
int MetricForDpi(int index, UINT dpi) {
  using ForDpi = int(WINAPI*)(int, UINT);
  const auto forDpi = reinterpret_cast<ForDpi>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  return forDpi ? forDpi(index, dpi) : GetSystemMetrics(index);
}

// In this process, whose own icon resource is ColorProbe.exe's: Wine keeps
// an icon's pixels in the process that made it, so another process cannot
// read the program's.
void WindowIcons() {
  Step("a form's window carries the icon at its DPI's sizes");
  plat::InitApplication();
  TForm form;
  const HWND window = reinterpret_cast<HWND>(form.Handle());
  const UINT dpi = GetDpiForWindow(window);
  const int big = MetricForDpi(SM_CXICON, dpi), small = MetricForDpi(SM_CXSMICON, dpi);
  // These handles belong to the window or its class, so they are read but not destroyed.
  ExpectOurIcon(FactsOfIcon(reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON))), big,
                "class icon");
  ExpectOurIcon(FactsOfIcon(reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICONSM))), small,
                "small class icon");
  // The window's own icons are stored apart from the class's, so each place is checked for both
  // sizes.
  ExpectOurIcon(FactsOfIcon(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0))),
                big, "window's big icon");
  ExpectOurIcon(
      FactsOfIcon(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0))), small,
      "window's small icon");

  Step("the icon at the sizes of other DPIs");
  // With the usual 32 and 16 pixel metrics at 96 DPI, 144 DPI asks for 48 and 24.
  for (UINT other : {96u, 120u, 144u, 192u}) {
    const std::string at = " at " + Show(static_cast<int>(other)) + " DPI";
    ExpectOurIcon(FactsOfIcon(win32::ProgramIcon(win32::IconSize::Big, other)),
                  MetricForDpi(SM_CXICON, other), "big icon" + at);
    ExpectOurIcon(FactsOfIcon(win32::ProgramIcon(win32::IconSize::Small, other)),
                  MetricForDpi(SM_CXSMICON, other), "small icon" + at);
  }
}

}  // namespace

int main() {
  VersionBlock();
  IconGroup();
  WindowIcons();
  return Finish("resources_test");
}
