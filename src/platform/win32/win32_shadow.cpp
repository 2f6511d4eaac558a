// The probe window casts no shadow. On Windows 10 and 11 the desktop
// compositor draws a soft shadow along the left, right and bottom edges of
// every framed window; screen reads include it, and GetWindowRect counts it
// as part of the window. The strip that the probe reads starts just under
// the window, so it would start in that shadow.
#include "platform/win32/win32_text.h"
// Needs <windows.h> first.
#include <dwmapi.h>

#include "platform/win32/win32_windows.h"

namespace win32 {

HRESULT DisableCompositorShadow(HWND window) {
  // Without the compositor's non-client rendering the window has the classic
  // frame, no shadow, and its rectangle is what is seen.
  const DWMNCRENDERINGPOLICY policy = DWMNCRP_DISABLED;
  return DwmSetWindowAttribute(window, DWMWA_NCRENDERING_POLICY, &policy, sizeof policy);
}

}  // namespace win32
