// kit/term: terminal output: serial port, screen writer, door text device, codes, regions, interpreters
//
// What output hands to the rooms above it (a file to show, a command line to
// run, a status line to redraw) goes through the door's action slot at the
// end of this header; the keys it waits for, through the heartbeat slot of
// kit/util.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/util/util.h"

namespace mivo {

// ---------------------------------------------------------------------------
// FOSSIL serial port
// ---------------------------------------------------------------------------

constexpr uint16_t kNoPort = 255;

// The port the platform opened for the caller is this room's own; the rest
// of the kit reaches the caller through the operations below.
void SetFossilPort(uint16_t port);
uint16_t FossilPort();        // kNoPort while no port is in use
// A descriptor the BBS handed down as the caller's line (DOOR32.SYS): while
// it is set, the driver is started over it instead of a COM port.
void SetFossilHandle(int fd, plat::HandleKind kind);
void FossilInit();            // ends the door when the driver does not answer
void FossilDeinit();
uint16_t FossilStatus();
void SendRemoteChar(uint8_t b);
void SendRemote(const Text& text);
uint8_t FossilReadChar();     // 0 when nothing is there
bool RemoteCharWaiting();
bool CarrierPresent();
void WaitOutputDrained();
// The same wait, given up after timeoutMs.
void WaitOutputDrainedFor(int timeoutMs);
void SetDtr(bool on);
void StartFossil();
// FOSSIL 09h and 1Ah for PurgeRemoteOutput of the key reader.
void FossilPurgeOutput();
void FossilBreak(bool on);
// Descriptor of the active port for poll(), -1 when none. Pushes buffered
// output towards the caller first, since whoever asks is about to wait.
int FossilFd();
// What the port did at the system level (calls, bytes), for measurements.
plat::SerialCounters FossilCounters();

// ---------------------------------------------------------------------------
// Screen writer
// ---------------------------------------------------------------------------

struct ScreenState {
    uint8_t RemoteAttr = 7;
    bool AnsiMode = false;
    bool AvatarMode = false;
    bool AvatarInsert = false;
    // Node message files already shown in this run (a file that cannot be
    // deleted is not shown again).
    std::string shownNodeMessages;
};
extern ScreenState Screen;
extern const uint8_t ColourMap[8];

// The console's current text attribute.
inline uint8_t& CurrentAttr() { return LocalConsole().attr; }

void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);
void HighIntensity();
void LowIntensity();
void SyncRemoteColour();
void MoveCursor(uint8_t column, uint8_t row);
void ClearScreen();
void ClearToEol();
void RepeatOut(uint8_t ch, uint8_t count);
void ShowNodeMessages();
uint8_t CursorColumn();
uint8_t CursorRow();

// ---------------------------------------------------------------------------
// Door text device: what the program's standard output and input go through.
// ---------------------------------------------------------------------------

// Installs the device behind std::cout and std::cin (keeping their state).
void InstallDoorDevice();
// Puts the kept standard streams back.
void RestoreStandardFiles();
bool DoorDeviceInstalled();
// Kit calls that behave like a write and a write-line call of the program.
void Write(const Text& text);
void WriteLn(const Text& text = Text());
// Flushes the device (an empty write).
void FlushOutput();
// One typed line from both sides, echoed, at most 126 characters.
Text ReadLn();
// The device's byte path for one piece (at most 128 bytes are handed at a time).
void DeviceWrite(const Text& piece);
Text DeviceReadLine();
// While the device processes a piece, the text for the caller is gathered
// and sent in one go. Code that sends to the caller itself (SendRemote)
// in the middle of a write calls this first, so the caller gets every byte
// in order. The screen writer's own sequences keep their place by
// themselves.
void FlushRemoteText();

// ---------------------------------------------------------------------------
// Stop keys: the keys that stop running output. Once a stop key is seen the
// set is triggered and the door text device drops what is written, until the
// set's owner (kit/input's SetStopKeys and WaitForStopKey) clears it. The
// heartbeat (kit/input's StopKeyWaiting) feeds it the keys typed meanwhile.
// ---------------------------------------------------------------------------

class StopKeyFilter {
public:
    // StopKeys as the door keeps it: empty for none, a leading 0 once triggered.
    const Text& Keys() const { return keys_; }
    void Set(const Text& keySet) { keys_ = Cut(keySet); }
    void Clear() { keys_.clear(); }
    // Output is stoppable.
    bool Armed() const { return !keys_.empty(); }
    bool Triggered() const { return !keys_.empty() && keys_[0] == '\0'; }
    bool Stops(uint8_t key) const { return keys_.find(static_cast<char>(key)) != Text::npos; }
    void Trigger() { keys_.insert(keys_.begin(), '\0'); }

private:
    Text keys_;
};
extern StopKeyFilter StopKeys;

// ---------------------------------------------------------------------------
// Console-side interpreters
// ---------------------------------------------------------------------------

Text AvatarFilter(uint8_t b);
void AnsiLocal(uint8_t b);

// ---------------------------------------------------------------------------
// Backtick and control codes
// ---------------------------------------------------------------------------

Text ExpandCode(uint8_t c);
// While set, codes that could open a file (^K!), run a command (^X) or hang
// up (^KX) are inert: the text shown is caller-written data. Calls nest (a
// node message may clear the screen, which shows node messages again): the
// text is trusted again once every "on" has had its "off". A file name or
// command line still being collected then is dropped.
void SetUntrustedText(bool on);


// ---------------------------------------------------------------------------
// Screen region save and restore
// ---------------------------------------------------------------------------

// Eight header bytes (left, top, cursor column and row, width, height,
// RemoteAttr, StatusPage), then the cells row by row, character and attribute.
struct RegionBlock {
    std::vector<uint8_t> bytes;
};
using RegionHandle = std::unique_ptr<RegionBlock>;
RegionHandle SaveRegion(uint8_t left, uint8_t top, uint8_t width, uint8_t height);
void RestoreRegion(RegionHandle block);

// ---------------------------------------------------------------------------
// The door's actions that the rooms below the top hand work to: the ^K! and
// ^X codes, a restored whole screen, and the sysop's keys of kit/input.
// DoorInit (kit/core) fills them in with kit/input's file display and status
// line and kit/core's time watch and external programs; tests put their own
// recorders in their place. Until then each does nothing (and no file is found).
// ---------------------------------------------------------------------------

struct DoorActionSlot {
    // DisplayFile: the result of the display (0 shown, 1 no file found, ...).
    std::function<uint8_t(const Text& name, const Text& stopKeys, bool paging)> DisplayFile =
        [](const Text&, const Text&, bool) -> uint8_t { return 1; };
    // RunExternal: a command line run as an external program.
    std::function<void(const Text& command)> RunExternal = [](const Text&) {};
    // ShowStatusPage with redraw on.
    std::function<void(uint8_t page)> ShowStatusPage = [](uint8_t) {};
    // AdjustTime: minutes more (or, negative, fewer) for the caller.
    std::function<void(int16_t minutes)> AdjustTime = [](int16_t) {};
};
extern DoorActionSlot DoorActions;

void ResetTermState();
// Parts of the term state reset by ResetTermState.
void ResetFossilState();
// The codes' collections and flags, and the interpreters' AvatarPending and
// escape state.
void ResetCodeState();

}  // namespace mivo
