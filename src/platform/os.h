// The operating-system services the program uses by name: keyboard state,
// the foreground window, thread input, Z order and sending a window a message.
// Win32 answers them directly; other backends answer them as closely as their
// system allows.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace os {

// Starts a poll of the keys: what happened to them since the previous poll
// is taken in now, so the queries that follow answer from it. Win32 needs
// nothing here; X11 reads its key events.
void BeginKeyPoll();
// Nonzero when the key is down now or was pressed since the previous query.
// Codes are Windows virtual-key codes 0..255.
short GetAsyncKeyState(int vk);
// Whether a "pressed since" report may come a poll late: true where it is the
// system's own, shared by every program (Win32, which documents it as
// unreliable); false where the watch latches each press itself (X11), so
// that every report is a real press or a `colorprobe --prompt`.
bool PressReportsMayLag();
// A clock that only goes forward, in milliseconds from some start of its own.
std::uint64_t ClockMilliseconds();

WindowHandle GetForegroundWindow();
// Thread that owns `window`; 0 when unknown.
ThreadId GetWindowThreadProcessId(WindowHandle window);
bool AttachThreadInput(ThreadId attach, ThreadId attachTo, bool doAttach);
bool BringWindowToTop(WindowHandle window);

// Delivers the message to the window's procedure and returns its result.
std::intptr_t SendMessageA(WindowHandle window, std::uint32_t msg, std::uintptr_t wparam,
                           std::intptr_t lparam);

}  // namespace os
