// Contracts between the pieces of the platform layer (not for the kit).
#pragma once

#include <memory>

#include "platform/platform.h"

namespace plat {

// Opens the sysop's terminal (/dev/tty) through ncurses: the renderer and the
// local keyboard read through the same screen. Null when there is no
// terminal to use.
std::unique_ptr<Renderer> OpenTerminalRenderer(std::unique_ptr<Keyboard>* keyboard);

// The code page 437 byte that shows a Unicode character, -1 when none does.
// Only the upper half is searched (below 0x80 the code point is the byte):
// keys typed on the sysop's terminal come back to the kit this way.
int UnicodeToCp437(char32_t cp);

// The signal self-pipe's read end, polled by WaitForInput so a signal wakes a wait.
int SignalFd();
// Empties the self-pipe (the pending events stay until PendingSignal).
void DrainSignalPipe();
// True while a SIGHUP or SIGTERM event waits for PendingSignal.
bool SignalEventWaiting();

// The host's clock: local wall time, a steady millisecond count, plain sleep.
Clock& RealClock();

}  // namespace plat
