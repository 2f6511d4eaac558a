#include "hotkey/mask_prompt.h"

#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/os.h"
#include "platform/strtoint.h"
#include "probe/mask_table.h"
#include "probe/probe_state.h"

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

// Shares the foreground thread's input state while alive.
class AttachedInput {
 public:
  AttachedInput(ThreadId self, ThreadId foreground) : self_(self), foreground_(foreground) {
    os::AttachThreadInput(self_, foreground_, true);
  }
  ~AttachedInput() { os::AttachThreadInput(self_, foreground_, false); }
  AttachedInput(const AttachedInput&) = delete;
  AttachedInput& operator=(const AttachedInput&) = delete;

 private:
  ThreadId self_, foreground_;
};

}  // namespace

bool ForceForeground(WindowHandle window) {
  const ThreadId self = os::GetWindowThreadProcessId(window);
  const ThreadId foreground = os::GetWindowThreadProcessId(os::GetForegroundWindow());
  if (self == foreground) return os::BringWindowToTop(window);
  const AttachedInput attached(self, foreground);
  return os::BringWindowToTop(window);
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
}
