// The program's icon at the sizes the system uses for a DPI. The icon group
// holds 16, 24, 32, 48 and 256 px images; LoadImageW picks the closest and
// scales only when none fits.
#include <map>
#include <utility>

#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_resources.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_user32.h"
#include "platform/win32/win32_windows.h"

namespace win32 {

namespace {

// An icon loaded at a size of our choosing, which only its owner destroys.
class OwnedIcon {
 public:
  explicit OwnedIcon(HICON icon) : icon_(icon) {}
  ~OwnedIcon() {
    if (icon_) DestroyIcon(icon_);
  }
  OwnedIcon(const OwnedIcon&) = delete;
  OwnedIcon& operator=(const OwnedIcon&) = delete;
  HICON get() const { return icon_; }

 private:
  HICON icon_;
};

int MetricForDpi(int index, UINT dpi) {
  if (const auto metricsForDpi = User32().GetSystemMetricsForDpi) return metricsForDpi(index, dpi);
  // Before Windows 10 1607 the metrics are those of the system DPI.
  return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), SystemPPI());
}

}  // namespace

HICON ProgramIcon(IconSize size, UINT dpi) {
  // Kept for the life of the process: window classes and windows hold them.
  static std::map<std::pair<int, UINT>, OwnedIcon> icons;
  const int index = size == IconSize::Small ? SM_CXSMICON : SM_CXICON;
  auto found = icons.find({index, dpi});
  if (found == icons.end()) {
    const int side = MetricForDpi(index, dpi);
    HICON icon =
        static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(COLORPROBE_ICON),
                                      IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
    found = icons.try_emplace({index, dpi}, icon).first;
  }
  // A program without the icon resource (the test programs) gets the
  // system's.
  return found->second.get() ? found->second.get() : LoadIconW(nullptr, IDI_APPLICATION);
}

HICON ProgramIcon(IconSize size) { return ProgramIcon(size, static_cast<UINT>(SystemPPI())); }

void SetWindowIcons(HWND window) {
  const UINT dpi = static_cast<UINT>(WindowPPI(window));
  SendMessageW(window, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(ProgramIcon(IconSize::Big, dpi)));
  SendMessageW(window, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(ProgramIcon(IconSize::Small, dpi)));
}

}  // namespace win32
