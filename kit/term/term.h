// Terminal output: the FOSSIL layer, the screen writer that keeps the local
// console and the caller's terminal in step, the door text device behind the
// standard output and input, the inline codes, screen regions, and the
// console-side AVATAR and ANSI interpreters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/util/util.h"

namespace mivo {

// ---------------------------------------------------------------------------
// FOSSIL serial port
// ---------------------------------------------------------------------------

constexpr uint16_t kNoPort = 255;

struct FossilState {
    uint16_t FossilPort = kNoPort;
    std::unique_ptr<plat::SerialPort> port;   // the backend while the port is active
    // A descriptor the BBS handed down as the caller's line (DOOR32.SYS):
    // while it is set, the driver is started over it instead of a COM port.
    int HandleFd = -1;
    plat::HandleKind HandleKind = plat::HandleKind::Socket;
};
extern FossilState Fossil;

void SetFossilPort(uint16_t port);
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
void SetDtr(bool on);
void StartFossil();
// FOSSIL 09h and 1Ah for PurgeRemoteOutput of the key reader.
void FossilPurgeOutput();
void FossilBreak(bool on);
// Descriptor of the active port for poll(), -1 when none. Pushes buffered
// output towards the caller first, since whoever asks is about to wait.
int FossilFd();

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

// What the ^K! and ^X codes hand their text to; null means DisplayFile and
// RunExternal. Tests and the fuzz target count the calls here; ResetCodeState
// puts the real routines back.
struct CodeActionHooks {
    uint8_t (*displayFile)(const Text& name, const Text& stopKeys, bool paging) = nullptr;
    void (*runExternal)(const Text& command) = nullptr;
};
extern CodeActionHooks CodeActions;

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

void ResetTermState();
// Parts of the term state reset by ResetTermState.
void ResetFossilState();
// The codes' collections and flags, and the interpreters' AvatarPending and
// escape state.
void ResetCodeState();

}  // namespace mivo
