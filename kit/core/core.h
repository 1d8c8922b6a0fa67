// kit/core: the door run: start-up and shut-down, drop files, time and carrier watch, programs
//
// It is the only room that sees all the others: DoorInit fills the slots
// through which the rooms below reach the heartbeat and the door's actions.
// Its header brings every room's header with it, so an application needs
// only this one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/input/input.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "kit/util/util.h"

namespace mivo {

// ---------------------------------------------------------------------------
// The door run
// ---------------------------------------------------------------------------

using MinuteHookFn = std::function<void(uint16_t minutesLeft)>;

// RemoteAccess with its own files, or another BBS that left one drop file
// (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF) and nothing else.
enum class BbsKind { None, RemoteAccess, DropFile };

struct DoorRunState {
    Text ExitInfoPath;           // full name of EXITINFO.BBS
    BbsKind BbsState = BbsKind::None;
    // Called with the minutes left after each charged minute; DoorStart
    // installs TimeWarning.
    MinuteHookFn MinuteHook;
    bool LockingAvailable = false;   // the file system honours region locks
    bool ExitHandlerRan = false;
    // The door ends because the system asked it to (SIGTERM): whoever asked
    // waits a few seconds only, so the output's last bytes get a second to
    // reach the caller, and EXITINFO.BBS goes back in time.
    bool StopAsked = false;
};
extern DoorRunState DoorRun;

// Resets every room's kit state to program-start values, with the slots of
// the rooms below filled in as DoorInit fills them (tests call it between
// runs).
void ResetKit();
// Fills the heartbeat slot (kit/util) and the door's action slot (kit/term)
// with the routines of kit/input and of this room.
void InstallKitSlots();

// Runs the kit's initialisation (DetectMultitasker, DoorInit), then the
// application's main code, then DoorExitHandler; returns the exit code.
int RunDoor(const std::function<void()>& application, const char* argv0 = nullptr);

void DoorInit(const char* argv0);
void DoorStart();
void DoorExitHandler(DoorEnd& end);
// Fault address as SSSS:OOOO.
Text FaultAddressText(uint32_t address);

// ---------------------------------------------------------------------------
// BBS detection and drop files
// ---------------------------------------------------------------------------

// USERON.BBS record, 214 bytes.
class UserOnRecordImage : public ByteImage<214> {
public:
    Text Name() const { return GetText(0, 35); }
    void SetName(const Text& t) { SetText(0, 35, t); }
    Text Handle() const { return GetText(36, 35); }
    void SetHandle(const Text& t) { SetText(36, 35, t); }
    uint8_t Line() const { return Byte(72); }
    Text City() const { return GetText(75, 25); }
    void SetCity(const Text& t) { SetText(75, 25, t); }
    uint8_t Status() const { return Byte(101); }
    void SetStatus(uint8_t v) { SetByte(101, v); }
    Text StatusText() const { return GetText(103, 10); }
    void SetStatusText(const Text& t) { SetText(103, 10, t); }
};

// The caller's USERON.BBS record as ReadDorInfo found it, written back
// around external programs.
struct UserOnState {
    UserOnRecordImage Record;
    uint32_t Index = 0;          // its record number in the file
    bool Found = false;          // ReadDorInfo found the caller's record
};
extern UserOnState UserOn;

void DetectBbs();
bool FindRaFile(const Text& fileName, const Text& variableName);
void ReadExitInfo();
void WriteExitInfo();
void ReadDorInfo();
void WriteUserOn();

// ---------------------------------------------------------------------------
// The drop files of other BBS programs: DOOR32.SYS, DOOR.SYS (the 52-line
// GAP form) and DORINFOn.DEF. They are read, never written: the BBS counts
// the minutes itself. Parsing is a pure step, text in and a call out, so
// every rule can be held against a table of files.
// ---------------------------------------------------------------------------

enum class DropFileKind { Door32Sys, DoorSys, DorInfo };

// How the drop file says the caller is reached.
enum class CallerLineKind {
    Local,      // DOOR32.SYS comm type 0, COM0
    Terminal,   // DOOR32.SYS comm type 1: an inherited serial device or terminal
    Socket,     // DOOR32.SYS comm type 2: an inherited telnet socket
    ComPort,    // DOOR.SYS, DORINFOn.DEF: COMn, reached through MIVO_COM<n>
    // Standard input and output: DOOR32.SYS handle -1 ("no handle"), and a
    // COMn that no MIVO_COM<n> names (the way a BBS on Linux runs a door).
    Stdio,
};

enum class DropTerminal { Plain, Ansi, Avatar, Rip };

// What a drop file tells about the call, in the kit's terms.
struct DropFileCall {
    DropFileKind kind = DropFileKind::Door32Sys;
    CallerLineKind line = CallerLineKind::Local;
    int32_t handle = -1;         // DOOR32.SYS line 2, for Terminal and Socket
    uint8_t comPort = 0;         // COMn of DOOR.SYS and DORINFOn.DEF
    uint32_t speed = 0;          // bits per second as the file gives them
    Text software;               // DOOR32.SYS line 4, DORINFOn.DEF line 1
    Text userName;               // never empty: a file without a name is refused
    Text userHandle;
    Text userLocation;
    uint16_t security = 0;
    uint16_t minutesLeft = 0;    // at most kDropMinutesLimit
    DropTerminal terminal = DropTerminal::Plain;
    uint8_t node = 1;
    uint16_t screenLength = 24;  // DOOR.SYS line 21; 24 where a file has none
};

// More minutes than this would read as a count that ran below zero once the
// first minute is charged, and end the call; such a file means "unlimited".
constexpr uint16_t kDropMinutesLimit = 60000;

enum class DropFileError {
    None,
    UnknownName,    // the file's name tells no kind the door knows
    CannotOpen,     // missing, unreadable, a directory
    MissingLine,    // the file ends before a line the door needs
    NotANumber,
    OutOfRange,
    BadComPort,     // not COMn
    BadHandle,      // a comm handle below -1
    NoName,         // neither a name nor a handle
};

struct DropFileProblem {
    DropFileError error = DropFileError::None;
    int line = 0;             // 1-based line of the file; 0 when none
    const char* field = "";   // what that line holds, for the sysop
};

struct DropFileParse {
    // With a problem: what the lines before it gave (the caller's line once
    // its lines are read, the node where it comes before the problem).
    DropFileCall call;
    DropFileProblem problem;
    bool ok() const { return problem.error == DropFileError::None; }
};

// The kind a drop file's name tells, letter case ignored (the directory part
// does not count); for DORINFOn.DEF the node n names (DORINFO.DEF: 1).
bool DropFileKindOf(const Text& fileName, DropFileKind* kind, uint8_t* dorInfoNode);
// The lines of a drop file: CR LF or LF end a line, a ^Z ends the file, each
// line is kept up to 255 characters, and no more than maxLines are taken.
std::vector<Text> DropFileLines(const std::string& content, size_t maxLines);
DropFileParse ParseDoor32Sys(const std::string& content);
DropFileParse ParseDoorSys(const std::string& content);
DropFileParse ParseDorInfo(const std::string& content, uint8_t node);
DropFileParse ParseDropFile(DropFileKind kind, const std::string& content, uint8_t dorInfoNode);
// The line the sysop sees when the file cannot be used (code page 437).
Text DropFileMessage(const Text& fileName, const DropFileProblem& problem);

// A run started from a drop file: the file and what it told. Kit.DropFileRun
// is set as soon as DoorStart reads it.
struct DropCallState {
    Text Path;                  // given on the command line; empty: RemoteAccess
    DropFileCall Call;
};
extern DropCallState DropCall;

// The program was started with a drop file (before RunDoor).
void UseDropFile(const Text& path);
// DoorStart's step 5 for a drop file: the file is found, read and checked,
// and the caller's handle with it; every failure ends the door after its
// message, before anything was started.
void ReadDropFile();
// The sysop's screen of a drop-file run, right after the file was read and
// before anything touches the terminal: opened for a local call, or when the
// sysop asks for it with MIVO_SYSOP_SCREEN=1, and never on the caller's line.
void OpenDropFileConsole();
// Step 9: the call goes into ExitInfo and the kit state, as EXITINFO.BBS,
// DORINFO1.DEF and USERON.BBS would have put it there.
void TakeDropFileCall();

// ---------------------------------------------------------------------------
// Time accounting and carrier watch (its counters: TimeWatch, kit/input)
// ---------------------------------------------------------------------------

void AccountTicks();
void CheckTimeAndCarrier();
// Acts on SIGHUP, SIGTERM and the loss of the sysop's terminal (ends the
// door when they call for it). CheckTimeAndCarrier runs it; so does every
// other wait, such as the sysop's prompts that read the keyboard directly.
void CheckSignalEvents();
// The watches of a wait for another program's lock (the heartbeat's
// WatchBlockedWait): a whole pass of PollInput once the door runs, the
// signals alone while it starts (before the port and the time watch are
// there), and in the exit handler nothing but a signal, which makes the wait
// give up instead of ending the door a second time.
bool WatchBlockedWait();
void AdjustTime(int16_t minutes);

// ---------------------------------------------------------------------------
// External programs
// ---------------------------------------------------------------------------

void RunExternal(const Text& command);
void TestFileLocking();
int LockRegion(plat::File& file, uint32_t start, uint32_t count, uint32_t recordSize = 1);
int UnlockRegion(plat::File& file, uint32_t start, uint32_t count, uint32_t recordSize = 1);
// The star-code expansion of a command text, and whether it held *H and *#.
struct ExpandedCommand {
    Text text;
    bool keepPort = false;   // *H
    bool clearChat = false;  // *#
    // Where text holds what a caller chose (*F and *L, his name): start and
    // length, in order.
    std::vector<std::pair<size_t, size_t>> callerText;
};
ExpandedCommand ExpandStarCodes(const Text& command);
// The program and its arguments: the words of the expanded text between
// spaces, where a caller's text is always inside one word, whatever spaces
// it holds, and a star code that stands as a word of its own is one word
// even when its text is empty.
std::vector<Text> CommandWords(const ExpandedCommand& expanded);

}  // namespace mivo
