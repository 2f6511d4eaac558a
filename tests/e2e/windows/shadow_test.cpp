// The probe window asks the desktop compositor to draw no shadow around it
// (DWMWA_NCRENDERING_POLICY = DWMNCRP_DISABLED) when it is made, and keeps
// the answer; whatever the answer, the window works. Wine has no compositor
// and draws no shadows, so what shows here is the request and its answer.
#include "e2e_support.h"
// Needs <windows.h> first.
#include <dwmapi.h>

#include "platform/backend.h"
#include "platform/forms.h"
#include "platform/win32/win32_windows.h"

using namespace e2e;

namespace {

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace

int main() {
  plat::InitApplication();

  Step("the request is made when the window is made, and its answer kept");
  {
    TForm form;
    const HWND window = reinterpret_cast<HWND>(form.Handle());
    const HRESULT kept = win32::CompositorShadowResult(form.Native());
    Expect(kept != E_PENDING, "the form's window asked for no shadow");
    // Asked again of the same window, the compositor answers the same.
    const HRESULT again = win32::DisableCompositorShadow(window);
    ExpectEq(Hex(kept), Hex(again), "the answer kept is the compositor's");
    ExpectEq(Hex(kept), Hex(S_OK), "the answer");

    // What the compositor reports back, where it can: Windows answers FALSE
    // once the policy is set; Wine does not know the attribute.
    BOOL enabled = TRUE;
    const HRESULT read =
        DwmGetWindowAttribute(window, DWMWA_NCRENDERING_ENABLED, &enabled, sizeof enabled);
    std::printf("DwmGetWindowAttribute(DWMWA_NCRENDERING_ENABLED): %s, value %d\n",
                Hex(read).c_str(), enabled);
    if (SUCCEEDED(read)) ExpectEq(static_cast<int>(enabled), 0, "non-client rendering");

    Step("the window is shown and sized as before");
    form.SetWidth(40);
    form.SetClientHeight(21);
    form.Show();
    const WindowFacts facts = FactsOf(window);
    ExpectEq(facts.Width(), 40, "outer width");
    ExpectEq(facts.ClientHeight(), 21, "client height");
    Expect(IsWindowVisible(window) != FALSE, "shown");
  }

  return Finish("shadow_test");
}
