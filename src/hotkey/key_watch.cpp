#include "hotkey/key_watch.h"

#include "hotkey/mask_prompt.h"
#include "platform/application.h"
#include "platform/os.h"
#include "probe/probe_state.h"

std::array<bool, 256> KeyStates{};
bool KeysReady = false;

namespace {

bool IsDown(int code) { return os::GetAsyncKeyState(code) != 0; }

// Takes the keys as they are, reacting to none.
void ReadKeyStates() {
  os::BeginKeyPoll();
  for (int code = 0; code < 256; ++code) KeyStates[code] = IsDown(code);
}

}  // namespace

void InitKeyStates() {
  ReadKeyStates();
  KeysReady = true;
  // Keys pressed in a dialog of ours (Enter, the Esc that cancels it) are the
  // dialog's own. Read again the moment one closes, a key still held then
  // counts as already down, and a tap made in it is spent; the prompt's own
  // dialogs close while InputActive is still true.
  Application->OnModalEnd = ReadKeyStates;
}

void PollKeys() {
  if (!KeysReady) return;
  os::BeginKeyPoll();
  for (int code = 0; code < 256; ++code) {
    const bool down = IsDown(code);
    if (down == KeyStates[code]) continue;
    KeyStates[code] = down;
    // Typed into a dialog that is open (a tick runs inside its loop).
    if (Application->ModalLevel() > 0) continue;
    if (down) KeyPressed(code);
  }
}

void KeyPressed(int code) {
  if (code == vk::Escape && !InputActive) ShowMaskPrompt();
}
