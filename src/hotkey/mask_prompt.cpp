#include "hotkey/mask_prompt.h"

#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/os.h"
#include "platform/strtoint.h"
#include "probe/mask_table.h"
#include "probe/probe_state.h"
#include "window/form1.h"

namespace {

// Sets InputActive for as long as the prompt (and its range message) is open,
// whichever way it ends.
class InputActiveScope {
 public:
  InputActiveScope() { InputActive = true; }
  ~InputActiveScope() { InputActive = false; }
  InputActiveScope(const InputActiveScope&) = delete;
  InputActiveScope& operator=(const InputActiveScope&) = delete;
};

}  // namespace

bool ForceForeground(WindowHandle window) {
  const ThreadId self = os::GetWindowThreadProcessId(window);
  const ThreadId foreground = os::GetWindowThreadProcessId(os::GetForegroundWindow());
  if (self == foreground) return os::BringWindowToTop(window);
  // Shares the foreground thread's input state for the moment. Detached by
  // hand, not from a destructor: the call may fail.
  os::AttachThreadInput(self, foreground, true);
  bool brought = false;
  try {
    brought = os::BringWindowToTop(window);
  } catch (...) {
    os::AttachThreadInput(self, foreground, false);
    throw;
  }
  os::AttachThreadInput(self, foreground, false);
  return brought;
}

void ShowMaskPrompt() {
  ForceForeground(Application->Handle());
  const InputActiveScope active;
  std::string text;
  if (!InputQuery(kPromptCaption, kPromptText, text)) return;
  const auto number = TryStrToInt(text);
  if (!number || *number < 0 || *number > 29) {
    ShowMessage(kRangeMessage);
    return;
  }
  SetMask(*number, CurrentColor.R, CurrentColor.G, CurrentColor.B);
  SaveTaughtMasks();
}
