// The door run core: start-up and shut-down, the EXITINFO.BBS record, BBS
// detection and the drop files, the time and carrier watch, and external
// programs. This header also holds the kit state that the other rooms use.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/util/util.h"

namespace mivo {

// ---------------------------------------------------------------------------
// EXITINFO.BBS: 2363 bytes, the BBS's own format. Only the named fields have
// a meaning for the door; every other byte comes back as it was read.
// ---------------------------------------------------------------------------

class ExitInfoRecord : public ByteImage<2363> {
public:
    uint16_t ConnectSpeed() const { return Word(0); }
    void SetConnectSpeed(uint16_t v) { SetWord(0, v); }
    int32_t SystemCalls() const { return Long(2); }
    Text LastCallerName() const { return GetText(6, 35); }
    Text UserName() const { return GetText(241, 35); }
    void SetUserName(const Text& t) { SetText(241, 35, t); }
    Text UserLocation() const { return GetText(277, 25); }
    void SetUserLocation(const Text& t) { SetText(277, 25, t); }
    Text AddressLine1() const { return GetText(354, 50); }
    Text AddressLine2() const { return GetText(405, 50); }
    Text AddressLine3() const { return GetText(456, 50); }
    Text UserHandle() const { return GetText(507, 35); }
    void SetUserHandle(const Text& t) { SetText(507, 35, t); }
    Text UserComment() const { return GetText(543, 80); }
    Text DataPhone() const { return GetText(628, 15); }
    Text VoicePhone() const { return GetText(644, 15); }
    Text LastCallTime() const { return GetText(660, 5); }
    Text LastCallDate() const { return GetText(666, 8); }
    uint8_t UserAttribute() const { return Byte(675); }
    void SetUserAttribute(uint8_t v) { SetByte(675, v); }
    uint8_t UserAttribute2() const { return Byte(676); }
    void SetUserAttribute2(uint8_t v) { SetByte(676, v); }
    uint8_t FlagsA() const { return Byte(677); }
    uint8_t FlagsB() const { return Byte(678); }
    uint8_t FlagsC() const { return Byte(679); }
    uint8_t FlagsD() const { return Byte(680); }
    int32_t NetmailCredit() const { return Long(681); }
    uint16_t MessagesPosted() const { return Word(689); }
    uint16_t SecurityLevel() const { return Word(691); }
    void SetSecurityLevel(uint16_t v) { SetWord(691, v); }
    int32_t HighReadMessage() const { return Long(693); }
    int32_t TimesCalled() const { return Long(697); }
    int32_t UploadFiles() const { return Long(701); }
    int32_t DownloadFiles() const { return Long(705); }
    int32_t UploadKilobytes() const { return Long(709); }
    int32_t DownloadKilobytes() const { return Long(713); }
    int16_t MinutesUsedToday() const { return Integer(721); }
    void SetMinutesUsedToday(int16_t v) { SetInteger(721, v); }
    uint16_t ScreenLength() const { return Word(723); }
    void SetScreenLength(uint16_t v) { SetWord(723, v); }
    uint16_t UserGroup() const { return Word(726); }
    Text FirstCallDate() const { return GetText(1128, 8); }
    Text BirthDate() const { return GetText(1137, 8); }
    Text SubscriptionDate() const { return GetText(1146, 8); }
    uint8_t LanguageNumber() const { return Byte(1156); }
    void SetLanguageNumber(uint8_t v) { SetByte(1156, v); }
    uint8_t DateFormat() const { return Byte(1157); }
    Text ForwardTo() const { return GetText(1158, 35); }
    uint16_t MessageArea() const { return Word(1194); }
    uint16_t FileArea() const { return Word(1196); }
    uint8_t DefaultProtocol() const { return Byte(1198); }
    uint16_t FileGroup() const { return Word(1199); }
    uint8_t UserSex() const { return Byte(1202); }
    uint16_t MessageGroup() const { return Word(1207); }
    uint8_t EventStatus() const { return Byte(1257); }
    Text EventStartTime() const { return GetText(1258, 5); }
    uint8_t EventErrorLevel() const { return Byte(1264); }
    uint16_t TimeLeft() const { return Word(1293); }
    void SetTimeLeft(uint16_t v) { SetWord(1293, v); }
    int16_t ExternalRValue() const { return Integer(1299); }
    uint16_t PageCount() const { return Word(1303); }
    uint16_t SpeedLimitValue() const { return Word(1305); }
    void SetSpeedLimitValue(uint16_t v) { SetWord(1305, v); }
    Text StampTime() const { return GetText(1307, 5); }
    void SetStampTime(const Text& t) { SetText(1307, 5, t); }
    bool WantsChat() const { return Flag(1317); }
    void SetWantsChat(bool v) { SetFlag(1317, v); }
    bool ErrorFreeConnect() const { return Flag(1971); }
    bool SysopNext() const { return Flag(1972); }
    void SetSysopNext(bool v) { SetFlag(1972, v); }
    bool EmsiCall() const { return Flag(1973); }
    Text EmsiText1() const { return GetText(2097, 40); }
    Text EmsiText2() const { return GetText(2138, 40); }
    uint8_t StatusPage() const { return Byte(2263); }
    void SetStatusPage(uint8_t v) { SetByte(2263, v); }
    bool RipMode() const { return Flag(2276); }
    void SetRipMode(bool v) { SetFlag(2276, v); }
};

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

// ---------------------------------------------------------------------------
// Kit state of the door run core
// ---------------------------------------------------------------------------

using HotKeyRoutine = std::function<void()>;
using MinuteHookFn = std::function<void(uint16_t minutesLeft)>;
using InactivityHookFn = std::function<bool(uint16_t idleMinutes)>;

// RemoteAccess with its own files, or another BBS that left one drop file
// (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF) and nothing else.
enum class BbsKind { None, RemoteAccess, DropFile };

struct CoreState {
    Text ProgramDirectory;       // ends in '\' or is empty
    Text StartDirectory;         // AddBackslash form
    Text StartDirectoryPlain;    // as the platform reports it
    Text ExitInfoPath;
    HotKeyRoutine HotKeyTable[151];
    bool HotKeysEnabled = true;
    bool ExternalRunning = false;
    uint8_t ComPort = 0;
    uint8_t NodeNumber = 1;
    bool ExitInfoLoaded = false;
    bool DoorStarted = false;
    bool LocalMode = false;
    Text ShellEnterText, ShellLeaveText;
    MinuteHookFn MinuteHook;
    InactivityHookFn InactivityHook;
    BbsKind BbsState = BbsKind::None;
    UserOnRecordImage UserOnRecord;
    uint32_t UserOnIndex = 0;
    bool UserOnFound = false;    // ReadDorInfo found the caller's record
    bool LockingAvailable = false;
    bool ExitHandlerRan = false;

    // Time and carrier watch.
    uint32_t LastTick = 0;
    uint16_t MinuteTicks = 0;
    uint16_t IdleTicks = 0;
    uint16_t IdleMark = 0;
    uint16_t Page1Minutes = 0;
    bool Page1WantsChat = false;
    uint32_t Page4Mark = 0;
};
extern CoreState Core;
extern ExitInfoRecord ExitInfo;

// Resets every room's kit state to program-start values (tests call it
// between runs).
void ResetKit();

// ---------------------------------------------------------------------------
// Ends of the door. EndDoor and run-time errors unwind to RunDoor, which runs
// DoorExitHandler once and gives the exit code.
// ---------------------------------------------------------------------------

struct DoorEnd {
    int code = 0;
    bool runtimeError = false;
    uint32_t faultAddress = 0;
};

// What EndDoor and a run-time error throw. It is not a std::exception, so a
// handler in the application for those never swallows an end of the door.
struct DoorEndUnwind {
    DoorEnd end;
};

// Runs the kit's initialisation (DetectMultitasker, DoorInit), then the
// application's main code, then DoorExitHandler; returns the exit code.
int RunDoor(const std::function<void()>& application, const char* argv0 = nullptr);

void DoorInit(const char* argv0);
void DoorStart();
[[noreturn]] void EndDoor(uint8_t exitCode);
// Stops the program with a run-time error; the fault address is the caller's.
[[noreturn]] void RunError(int code);
[[noreturn]] void RunErrorAt(int code, uint32_t faultAddress);
void DoorExitHandler(DoorEnd& end);
// Fault address as SSSS:OOOO.
Text FaultAddressText(uint32_t address);

// Reads until size bytes are in or the file ends, and gives how many came; a
// failed read stops the door with a run-time error, as does a failed close.
size_t ReadOrFail(plat::File& file, void* buffer, size_t size);
void CloseOrFail(plat::File& file);

// Messages before the door text device is in place go to the local console
// only (and are kept for the sysop to read after the end).
void WriteConsoleLine(const Text& text);

// ---------------------------------------------------------------------------
// BBS detection and drop files
// ---------------------------------------------------------------------------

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
    NoName,         // neither a name nor a handle
};

struct DropFileProblem {
    DropFileError error = DropFileError::None;
    int line = 0;             // 1-based line of the file; 0 when none
    const char* field = "";   // what that line holds, for the sysop
};

struct DropFileParse {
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

// A run started from a drop file: the file, what it told, and what the run
// keeps in memory where RemoteAccess would keep a file (the sysop's paging
// choice has no PAGESTAT.RA to go to).
struct DropCallState {
    Text Path;                  // given on the command line; empty: RemoteAccess
    DropFileCall Call;
    uint8_t PagingStatus = 1;   // as PAGESTAT.RA would hold it: by the hours
};
extern DropCallState DropCall;

// The program was started with a drop file (before RunDoor).
void UseDropFile(const Text& path);
// True once DoorStart took the call from a drop file: no RemoteAccess file
// is read, written, created or deleted for the rest of the run.
bool DropFileRun();
// DoorStart's step 5 for a drop file: the file is found, read and checked,
// and the caller's handle with it; every failure ends the door after its
// message, before anything was started.
void ReadDropFile();
// Step 9: the call goes into ExitInfo and the kit state, as EXITINFO.BBS,
// DORINFO1.DEF and USERON.BBS would have put it there.
void TakeDropFileCall();
// The caller's line speed in bits per second: a drop file's may be past
// the 16 bits of ExitInfo.
uint32_t CallSpeed();

// ---------------------------------------------------------------------------
// Time accounting and carrier watch
// ---------------------------------------------------------------------------

void AccountTicks();
void CheckTimeAndCarrier();
// Acts on SIGHUP, SIGTERM and the loss of the sysop's terminal (ends the
// door when they call for it). CheckTimeAndCarrier runs it; so does every
// other wait, such as the sysop's prompts that read the keyboard directly.
void CheckSignalEvents();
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
};
ExpandedCommand ExpandStarCodes(const Text& command);

}  // namespace mivo
