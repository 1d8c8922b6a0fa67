// kit/input: keys and sysop control: key reader, inactivity watch, hot keys, status line, file display
//
// The time and carrier watch that every pass runs first, and the programs
// the sysop's keys start, belong to kit/core above: this room reaches them
// through the heartbeat slot (kit/util) and the door's action slot
// (kit/term) that DoorInit fills in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kit/term/term.h"
#include "kit/util/util.h"

namespace mivo {

// ---------------------------------------------------------------------------
// Key input and inactivity watch
// ---------------------------------------------------------------------------

constexpr size_t kQueueLimit = 250;

using InactivityHookFn = std::function<bool(uint16_t idleMinutes)>;

struct KeyState {
    Text LocalKeyQueue;
    Text RemoteKeyQueue;
    bool LastKeyLocal = false;
    bool RemotePairPending = false;
    // Ticks since the last key (the time watch advances it) and its value at
    // the last call of the inactivity hook.
    uint16_t IdleTicks = 0;
    uint16_t IdleMark = 0;
    // Called once per idle minute; true asks for the disconnect. DoorStart
    // installs InactivityWarning.
    InactivityHookFn InactivityHook;
    // What the caller's terminal sends, read as keys into RemoteKeyQueue;
    // it holds the start of a sequence until it is complete, turns out to be
    // no sequence, or is given up.
    plat::KeyDecoder RemoteDecoder{plat::KeySource::Caller};
    // The last pass stopped at its share of bytes with more waiting at the
    // port: the next pass comes without a rest.
    bool RemoteInputLeft = false;
};
extern KeyState Keys;

// The counters of the time and carrier watch of kit/core. It keeps them;
// they are declared here, below it, because the key reader reads them to
// know how long a key wait may sleep and the sysop's keys change them.
struct TimeWatchState {
    uint32_t LastTick = 0;          // the tick count the last look saw, 0 before the first
    uint16_t MinuteTicks = 0;       // ticks gathered towards the next charged minute
    bool ExternalRunning = false;   // no time is gathered meanwhile (a program, a chat)
    // The status-line clock fields as last written: page 1's minutes left and
    // "wants chat" mark, and the tick count of page 4's clock.
    uint16_t MinutesShown = 0;
    bool WantsChatShown = false;
    uint32_t ClockShownAt = 0;
};
extern TimeWatchState TimeWatch;

bool PollInput();
uint8_t GetKey();
void FlushKeys();
uint8_t WaitForKeyIn(const Text& keySet);
void SetStopKeys(const Text& keySet);
bool StopKeyWaiting();
uint8_t WaitForStopKey();
void PurgeRemoteOutput();
bool InactivityWarning(uint16_t idleMinutes);
// Puts a key back in front of the queue that LastKeyLocal names.
void PutKeyBack(uint8_t key);
// What a rest between passes watches: the caller's line unless the call is
// local, and whether a queue is too full to take the input that waits.
RestSources KeyRestSources();
// True while keys the caller sent are still unread: in the remote key queue
// or as the start of an escape sequence. A lost carrier ends the door only
// once they are read, so that the Enter of a caller who hangs up at once
// still counts.
bool CallerKeysUnread();

// ---------------------------------------------------------------------------
// Sysop hot keys
// ---------------------------------------------------------------------------

using HotKeyRoutine = std::function<void()>;

// ResetInputState resets every field in place: a field added here is
// reset there too.
struct SysopKeyState {
    // The routine of each scan code of the local keyboard, or none.
    HotKeyRoutine HotKeyTable[151];
    bool HotKeysEnabled = true;   // off while a routine runs
    // Shown around the sysop's DOS shell; DoorStart takes them from the language.
    Text ShellEnterText, ShellLeaveText;
};
extern SysopKeyState SysopKeys;

// Fills HotKeyTable with the routines below (DoorInit).
void InstallHotKeys();
void SysopQuit();
void SysopPagingOptions();
void SysopSecurity();
void SysopLineNoise();
void SysopHangUp();
void SysopShell();
void SysopLockOut();
void SysopNextToggle();
void SysopMoreTime();
void SysopLessTime();
void SysopKeyCommand(int n);
// Alt-C: a chat between the sysop and the caller, each side's typing shown
// on both screens; Esc or Alt-C at the local keyboard ends it.
void SysopChat();
void TimeWarning(uint16_t minutesLeft);

// ---------------------------------------------------------------------------
// Status line
// ---------------------------------------------------------------------------

void ShowStatusPage(uint8_t page, bool redraw);
uint8_t CallerAge();
// Status attribute (foreground + 16 x background) and the highlight one
// (with blink) from CONFIG.RA.
uint8_t StatusAttribute();
uint8_t HighlightAttribute();

// ---------------------------------------------------------------------------
// File display
// ---------------------------------------------------------------------------

// Result: 0 shown, 1 no file found, 2 stopped at the more prompt, other: the
// key that ended the display.
// While it runs, Kit.DisplayInProgress and Kit.DisplayPaging say so.
uint8_t DisplayFile(const Text& name, const Text& stopKeys, bool paging);

void ResetInputState();

}  // namespace mivo
