// Watches the whole keyboard, whichever application has the focus, by
// polling the asynchronous state of every virtual-key code once per tick.
// Only Esc going down does anything: it opens the mask prompt. Keys typed
// into one of the program's dialogs never do, even when still held as it
// closes.
#pragma once

#include <array>

extern std::array<bool, 256> KeyStates;
extern bool KeysReady;

// Records which keys are already down, so they are not taken for presses,
// and does so again whenever one of the program's dialogs closes.
void InitKeyStates();
// Calls KeyPressed for every code that went down, except while a dialog is
// open, and, where the system's press reports may lag, except a tap (the key
// up again) first reported within a short time (700 ms on the backend's
// clock) after a dialog closed: that may still be the dialog's own.
void PollKeys();
void KeyPressed(int code);
