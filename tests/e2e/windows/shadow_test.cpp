// The probe window asks the desktop compositor to draw no shadow around it
// (DWMWA_NCRENDERING_POLICY = DWMNCRP_DISABLED) when it is made; whatever the
// answer, the window works. Wine has no compositor,
// draws no shadows and says yes to any such request, so this program takes
// the request itself: its own import of DwmSetWindowAttribute is pointed at a
// recorder that answers what each case scripts.
#include "e2e_support.h"
// Needs <windows.h> first.
#include <dwmapi.h>

#include <cstring>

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

// DWM_E_COMPOSITIONDISABLED, which the tool chain's headers lack.
constexpr HRESULT kCompositionDisabled = static_cast<HRESULT>(0x80263001);

using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

struct Request {
  int calls = 0;
  HWND window = nullptr;
  unsigned attribute = 0, size = 0, value = 0;
};
Request seen;
HRESULT scriptedAnswer = S_OK;

HRESULT WINAPI RecordRequest(HWND window, DWORD attribute, LPCVOID data, DWORD size) {
  ++seen.calls;
  seen.window = window;
  seen.attribute = attribute;
  seen.size = size;
  seen.value = data && size >= sizeof(DWORD) ? *static_cast<const DWORD*>(data) : 0xFFFFFFFFu;
  return scriptedAnswer;
}

// Points this program's import of `function` from `dll` at `replacement`;
// answers the function it pointed at, or null when there is no such import.
void* RedirectImport(const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name; ++entry) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    if (!entry->OriginalFirstThunk) return nullptr;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                          &protection))
        return nullptr;
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return previous;
    }
  }
  return nullptr;
}

// The window is shown and sized as it would be with the shadow's request
// unanswered.
void ExpectWorkingWindow(TForm& form) {
  const HWND window = reinterpret_cast<HWND>(form.Handle());
  form.SetWidth(40);
  form.SetClientHeight(21);
  form.Show();
  const WindowFacts facts = FactsOf(window);
  ExpectEq(facts.Width(), 40, "outer width");
  ExpectEq(facts.ClientHeight(), 21, "client height");
  Expect(IsWindowVisible(window) != FALSE, "shown");
}

}  // namespace

int main() {
  plat::InitApplication();

  Step("what the system reports back after the request");
  {
    TForm form;
    // What the compositor reports back, where it can: Windows answers FALSE
    // once the policy is set; Wine does not know the attribute.
    BOOL enabled = TRUE;
    const HRESULT read = DwmGetWindowAttribute(reinterpret_cast<HWND>(form.Handle()),
                                               DWMWA_NCRENDERING_ENABLED, &enabled, sizeof enabled);
    std::printf("DwmGetWindowAttribute(DWMWA_NCRENDERING_ENABLED): %s, value %d\n",
                Hex(read).c_str(), enabled);
    if (SUCCEEDED(read)) ExpectEq(static_cast<int>(enabled), 0, "non-client rendering");
  }

  const auto real = reinterpret_cast<SetAttribute>(RedirectImport(
      "dwmapi.dll", "DwmSetWindowAttribute", reinterpret_cast<void*>(&RecordRequest)));
  if (!Expect(real != nullptr, "this program imports DwmSetWindowAttribute by name"))
    return Finish("shadow_test");

  // A compositor that says yes, one that is off and one that refuses: the
  // window works whichever answers.
  const HRESULT answers[] = {S_OK, kCompositionDisabled, E_ACCESSDENIED};
  for (const HRESULT answer : answers) {
    Step("the request when the window is made, answered " + Hex(answer));
    seen = {};
    scriptedAnswer = answer;
    TForm form;
    const HWND window = reinterpret_cast<HWND>(form.Handle());
    ExpectEq(seen.calls, 1, "requests made");
    Expect(seen.window == window, "the request is for the form's window");
    ExpectEq(seen.attribute, static_cast<unsigned>(DWMWA_NCRENDERING_POLICY), "attribute");
    ExpectEq(seen.value, static_cast<unsigned>(DWMNCRP_DISABLED), "policy asked for");
    ExpectEq(seen.size, static_cast<unsigned>(sizeof(DWMNCRENDERINGPOLICY)), "size of the policy");
    ExpectWorkingWindow(form);
    ExpectEq(seen.calls, 1, "requests made by the time it shows");
  }
  RedirectImport("dwmapi.dll", "DwmSetWindowAttribute", reinterpret_cast<void*>(real));

  return Finish("shadow_test");
}
