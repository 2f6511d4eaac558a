#include "hotkey/key_watch.h"

#include "hotkey/mask_prompt.h"
#include "platform/dialogs.h"
#include "platform/os.h"
#include "probe/probe_state.h"

std::array<bool, 256> KeyStates{};
bool KeysReady = false;

namespace {

// DialogsClosed() when the keys were last polled.
unsigned dialogsSeen = 0;

bool IsDown(int code) { return os::GetAsyncKeyState(code) != 0; }

// Keys pressed in a dialog of ours (Enter, the Esc that cancels it, an Esc
// still held when it closes) belong to it. While one is open, and at the
// first poll after one closed, the table takes the keys as they are and
// nothing reacts: a key still down then counts as already down, and a tap
// made in the dialog is spent.
bool DialogKeys() { return DialogsOpen() > 0 || DialogsClosed() != dialogsSeen; }

}  // namespace

void InitKeyStates() {
  for (int code = 0; code < 256; ++code) KeyStates[code] = IsDown(code);
  dialogsSeen = DialogsClosed();
  KeysReady = true;
}

void PollKeys() {
  if (!KeysReady) return;
  const bool afterDialog = DialogKeys();
  dialogsSeen = DialogsClosed();
  for (int code = 0; code < 256; ++code) {
    const bool down = IsDown(code);
    if (down == KeyStates[code]) continue;
    KeyStates[code] = down;
    // A dialog opened by a key of this poll has closed: the rest are its keys.
    if (afterDialog || DialogKeys()) continue;
    if (down)
      KeyPressed(code);
    else
      KeyReleased(code);
  }
}

void KeyPressed(int code) {
  if (code == VK_ESCAPE && !InputActive) ShowMaskPrompt();
}

void KeyReleased(int) {}
