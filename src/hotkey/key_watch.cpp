#include "hotkey/key_watch.h"

#include "hotkey/mask_prompt.h"
#include "platform/os.h"
#include "probe/probe_state.h"

std::array<bool, 256> KeyStates{};
bool KeysReady = false;

namespace {
bool IsDown(int code) { return os::GetAsyncKeyState(code) != 0; }
}  // namespace

void InitKeyStates() {
  for (int code = 0; code < 256; ++code) KeyStates[code] = IsDown(code);
  KeysReady = true;
}

void PollKeys() {
  if (!KeysReady) return;
  for (int code = 0; code < 256; ++code) {
    const bool down = IsDown(code);
    if (down == KeyStates[code]) continue;
    KeyStates[code] = down;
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
