#include "hotkey/key_watch.h"

#include <cstdint>
#include <optional>

#include "hotkey/mask_prompt.h"
#include "platform/application.h"
#include "platform/os.h"
#include "probe/probe_state.h"

std::array<bool, 256> KeyStates{};
bool KeysReady = false;

namespace {

// GetAsyncKeyState's bit for a key that is down now; the other one it may
// set says only that the key went down since someone last asked.
constexpr short kDownNow = static_cast<short>(0x8000);

// How long after one of the program's dialogs closed a tap may still be its
// own, reported late: under Wine the report came at the tick after the
// close, 80 ms later, and Wine's resync of the key may come later still,
// after the tick, so the rule counts time, not ticks. Two ticks (300 ms
// each) and some lag fit in it.
constexpr std::uint64_t kLateTapMs = 700;

// When the last of the program's dialogs closed, on the backend's clock,
// until the time for a late tap is over.
std::optional<std::uint64_t> dialogClosedAt;

// Takes the keys as they are, reacting to none.
void ReadKeyStates() {
  os::BeginKeyPoll();
  for (int code = 0; code < 256; ++code) KeyStates[code] = os::GetAsyncKeyState(code) != 0;
}

void TakeKeysAfterDialog() {
  ReadKeyStates();
  dialogClosedAt = os::ClockMilliseconds();
}

// Whether a tap reported now may be the late report of one made in the
// dialog that closed last.
bool LateTapTime() {
  if (!dialogClosedAt) return false;
  if (os::ClockMilliseconds() - *dialogClosedAt < kLateTapMs) return true;
  dialogClosedAt.reset();
  return false;
}

}  // namespace

void InitKeyStates() {
  ReadKeyStates();
  dialogClosedAt.reset();
  KeysReady = true;
  // Keys pressed in a dialog of ours (Enter, the Esc that cancels it) are the
  // dialog's own. Read again the moment one closes, a key still held then
  // counts as already down, and a tap made in it is spent; the prompt's own
  // dialogs close while InputActive is still true.
  Application->OnModalEnd = TakeKeysAfterDialog;
}

void PollKeys() {
  if (!KeysReady) return;
  os::BeginKeyPoll();
  // Where the "went down since" report is the system's, it may come late:
  // under Wine the Esc that closed the prompt was seen reported only at the
  // first tick after it closed, though the read at its close found the key
  // quiet, and the prompt opened again by itself. A tap reported within
  // kLateTapMs of the close, the key up again, is taken for the dialog's,
  // whichever tick it comes at; a key that is down then counts as ever.
  const bool spendTaps = os::PressReportsMayLag() && LateTapTime();
  for (int code = 0; code < 256; ++code) {
    const short state = os::GetAsyncKeyState(code);
    const bool down = state != 0;
    if (down == KeyStates[code]) continue;
    if (spendTaps && down && (state & kDownNow) == 0) continue;
    KeyStates[code] = down;
    // Typed into a dialog that is open (a tick runs inside its loop).
    if (Application->ModalLevel() > 0) continue;
    if (down) KeyPressed(code);
  }
}

void KeyPressed(int code) {
  if (code == vk::Escape && !InputActive) ShowMaskPrompt();
}
