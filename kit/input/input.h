// Input and sysop control: the polling key reader with the inactivity watch,
// the sysop hot keys, the status line, and the display of text files.
#pragma once

#include <cstdint>
#include <string>

#include "kit/util/util.h"

namespace mivo {

// ---------------------------------------------------------------------------
// Key input and inactivity watch
// ---------------------------------------------------------------------------

constexpr size_t kQueueLimit = 250;

struct KeyState {
    Text LocalKeyQueue;
    Text RemoteKeyQueue;
    bool LastKeyLocal = false;
    bool RemotePairPending = false;
    Text StopKeys;   // a leading character 0 marks the set as triggered
};
extern KeyState Keys;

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

// ---------------------------------------------------------------------------
// Sysop hot keys
// ---------------------------------------------------------------------------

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
uint8_t DisplayFile(const Text& name, const Text& stopKeys, bool paging);
bool DisplayInProgress();
bool DisplayPaging();

void ResetInputState();

}  // namespace mivo
