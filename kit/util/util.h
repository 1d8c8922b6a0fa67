// kit/util: the ground floor: text helpers, byte images, console, delays, ends, kit flags, heartbeat slot
//
// Every other room of the kit stands on this one. What the rooms above the
// ground floor do while the door waits (the heartbeat) reaches it only
// through the slot at the end of this header, which the top of the kit
// fills in.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace mivo {

// A text: 0 to 255 characters of code page 437, one byte a character.
using Text = std::string;
constexpr size_t kMaxText = 255;

// Cuts a text to at most n characters (255 by default).
inline Text Cut(const Text& t, size_t n = kMaxText) { return t.size() > n ? t.substr(0, n) : t; }

// ---------------------------------------------------------------------------
// Text and number helpers
// ---------------------------------------------------------------------------

Text NumberToText(int32_t number);
Text RepeatChar(uint8_t ch, uint8_t count);
Text PadLeft(const Text& text, uint8_t width, uint8_t fill = ' ');
Text PadRight(const Text& text, uint8_t width, uint8_t fill = ' ');
Text TodayText();
Text NowText(bool withSeconds = false, bool withHundredths = false);
uint8_t LastChar(const Text& text);
bool IsBlankChar(uint8_t ch);
Text TrimLeft(const Text& text);
Text TrimRight(const Text& text);
Text Trim(const Text& text);
Text AddBackslash(const Text& directory);
uint8_t UpCaseChar(uint8_t ch);
Text UpCaseText(const Text& text);
int32_t TextToNumber(const Text& text);
// The number conversion of TextToNumber without the trim; false when the
// text spells no number (leading spaces are skipped, nothing may follow).
bool ParseNumber(const Text& text, int32_t* value);
Text HexByteText(int32_t number);
// A count with its thousands grouped, for messages to the sysop: 1,284.
Text GroupedNumber(int64_t number);
uint8_t HexTextToByte(const Text& text);
extern const char kHexDigits[17];

// ---------------------------------------------------------------------------
// Byte images: records on disk kept as bytes, read and written by field
// offset. Lengths read from a text field are clamped to the field.
// ---------------------------------------------------------------------------

template <size_t N>
class ByteImage {
public:
    static constexpr size_t kSize = N;

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    constexpr size_t size() const { return N; }
    void Clear() { bytes_.fill(0); }

    uint8_t Byte(size_t off) const { return off < N ? bytes_[off] : 0; }
    void SetByte(size_t off, uint8_t v) { if (off < N) bytes_[off] = v; }
    uint16_t Word(size_t off) const { return static_cast<uint16_t>(Byte(off) | (Byte(off + 1) << 8)); }
    void SetWord(size_t off, uint16_t v) { SetByte(off, v & 0xFF); SetByte(off + 1, v >> 8); }
    int16_t Integer(size_t off) const { return static_cast<int16_t>(Word(off)); }
    void SetInteger(size_t off, int16_t v) { SetWord(off, static_cast<uint16_t>(v)); }
    int32_t Long(size_t off) const {
        return static_cast<int32_t>(static_cast<uint32_t>(Word(off)) | (static_cast<uint32_t>(Word(off + 2)) << 16));
    }
    void SetLong(size_t off, int32_t v) {
        SetWord(off, static_cast<uint32_t>(v) & 0xFFFF);
        SetWord(off + 2, static_cast<uint32_t>(v) >> 16);
    }
    // A text field of maxLen characters: length byte at off, characters behind.
    Text GetText(size_t off, size_t maxLen) const {
        if (off >= N) return Text();
        size_t len = bytes_[off];
        if (len > maxLen) len = maxLen;
        if (off + 1 + len > N) len = N - off - 1;
        return Text(reinterpret_cast<const char*>(&bytes_[off + 1]), len);
    }
    // Stores a text cut to maxLen; the bytes behind the new length keep what
    // they held.
    void SetText(size_t off, size_t maxLen, const Text& t) {
        size_t len = t.size() < maxLen ? t.size() : maxLen;
        if (off >= N) return;
        if (off + 1 + len > N) len = N - off - 1;
        bytes_[off] = static_cast<uint8_t>(len);
        std::memcpy(&bytes_[off + 1], t.data(), len);
    }
    bool Flag(size_t off) const { return Byte(off) != 0; }
    void SetFlag(size_t off, bool v) { SetByte(off, v ? 1 : 0); }
    bool Bit(size_t off, int bit) const { return (Byte(off) >> bit) & 1; }

private:
    std::array<uint8_t, N> bytes_{};
};

// ---------------------------------------------------------------------------
// Kit flags: set by the start-up of kit/core (and the file display of
// kit/input), read by every room.
// ---------------------------------------------------------------------------

struct KitFlags {
    // DoorStart has found the BBS: from now on output and keys take the
    // door's path; before it they use the plain local console.
    bool DoorStarted = false;
    // The caller sits at the console (connection speed 0): no serial port.
    bool LocalMode = false;
    // ExitInfo holds the BBS's data, so it is written back at the end.
    bool ExitInfoLoaded = false;
    // The call came from another BBS's drop file (kit/core): no RemoteAccess
    // file is read, written, created or deleted for the rest of the run.
    bool DropFileRun = false;
    // A file display runs, so a display started inside it (a ^K! code) is
    // nested; and the paging choice of the display that runs.
    bool DisplayInProgress = false;
    bool DisplayPaging = false;
};
extern KitFlags Kit;

// ---------------------------------------------------------------------------
// Ends of the door. EndDoor and run-time errors unwind to RunDoor (kit/core),
// which runs DoorExitHandler once and gives the exit code.
// ---------------------------------------------------------------------------

struct DoorEnd {
    int code = 0;
    bool runtimeError = false;
    uint32_t faultAddress = 0;
    // For a run-time error, one plain line that names the file and what is
    // wrong with it ("...WALLTALK.DAT is 1,283 bytes; a wall is 1,284"),
    // logged beside the error's number; empty when none is known.
    std::string reason;
};

// What EndDoor and a run-time error throw. It is not a std::exception, so a
// handler in the application for those never swallows an end of the door.
struct DoorEndUnwind {
    DoorEnd end;
};

[[noreturn]] void EndDoor(uint8_t exitCode);
// Stops the program with a run-time error; the fault address is the caller's.
[[noreturn]] void RunError(int code);
// The same with the reason the sysop reads in the log and on stderr.
[[noreturn]] void RunError(int code, const Text& reason);
[[noreturn]] void RunErrorAt(int code, uint32_t faultAddress, const Text& reason = Text());

// Reads until size bytes are in or the file ends, and gives how many came; a
// failed read stops the door with a run-time error, as does a failed close,
// each with the file's name and the system's words as its reason.
size_t ReadOrFail(plat::File& file, void* buffer, size_t size);
void CloseOrFail(plat::File& file);
// "<file>: <what>: <the system's words>", the reason of a failed file
// operation; the name is the file's on the host when it is open.
Text FileFailure(const plat::File& file, const Text& what);

// ---------------------------------------------------------------------------
// Waits for another program's lock on a file: the platform's lock waiter
// while the kit runs (InstallKitSlots hands it to the file layer). The file
// layer waits in the kernel, which hands the lock over the moment it is
// free, and asks the waiter about once a BIOS tick whether to go on: it
// runs the heartbeat's watch for blocked waits, and stops the wait after
// kLockWaitMs, when the caller of the file layer hears that the file is
// locked (kLockViolation, or the sharing violation of an open). A save
// holds the lock for well under a millisecond; three seconds mean a program
// that is stuck.
// ---------------------------------------------------------------------------

constexpr int kLockWaitMs = 3000;
bool WaitForLockAgain(int attempt, int64_t* since);

// ---------------------------------------------------------------------------
// The local console service, as the kit sees it.
// ---------------------------------------------------------------------------

// The console in use (the platform's cell buffer); a program that runs no
// door (a tool) may have none.
plat::Console& LocalConsole();
// The console as it is, for the door text device, which may let it lag
// behind the caller inside one write (see plat::consoleSettle) and shows
// what is pending itself; LocalConsole brings it up to date first.
plat::Console& LocalConsoleAsIs();
bool LocalConsolePresent();
// Write one character at the console cursor in CurrentAttr.
void ConsoleOut(uint8_t ch);
void ConsoleOut(const Text& text);
// The console cursor as a screen position (column and row from 1), whatever
// window is set.
int ConsoleScreenColumn();
int ConsoleScreenRow();
bool LocalKeyWaiting();     // BIOS key-waiting test
uint8_t LocalReadKey();     // BIOS read key: waits, extended keys as 0 + scan code
// False once there is no local keyboard (headless, or the sysop's terminal
// went away).
bool LocalKeyboardPresent();
// Waits up to ms for a local key (or a signal, or the loss of the
// terminal) without spinning.
void WaitForLocalKey(int ms);
void PlainDelay(uint32_t ms);  // polls nothing

// Until the door text device (kit/term) takes its place, the standard output
// is the console's own: each byte goes to the console and each line is kept
// for the sysop, who may not see the screen before the door ends.
//
// A message line on the standard output (the console alone before the door
// text device is in place), kept to be read after the end either way.
void WriteConsoleLine(const Text& text);

// ---------------------------------------------------------------------------
// Time. One minute is 1092 ticks everywhere in the kit.
// ---------------------------------------------------------------------------

constexpr uint16_t kTicksPerMinute = 1092;
uint32_t BiosTicks();           // 32-bit tick count since midnight
plat::DateTime ClockNow();      // the DOS date (with weekday) and time (with hundredths)
int64_t SteadyMs();             // milliseconds on a clock that never jumps back

// ---------------------------------------------------------------------------
// Multitasker support and delays
// ---------------------------------------------------------------------------

struct MultitaskerState {
    bool DesqviewPresent = false;
    uint16_t VideoSegment = 0xB800;
    bool DirectVideo = false;
    bool SnowCheck = false;
};
extern MultitaskerState Multitasker;

void DetectMultitasker();
// Gives the rest of the time slice away: blocks in poll() on the keyboard and
// the port until input comes or the next tick is due.
void ReleaseTimeSlice();
// The same wait when the caller has nothing to do at the next tick: it lasts
// up to waitMs (at least until the next tick), ending early when input comes.
void ReleaseTimeSliceFor(int waitMs);
// Writes the text into the cell buffer from (column, row), both from 0, in
// CurrentAttr; row above 24 is run-time error 255.
void WriteVideoDirect(uint8_t column, uint8_t row, const Text& text);
void DoorDelay(uint16_t ms);

// ---------------------------------------------------------------------------
// The heartbeat slot: how the rooms below the top of the kit reach the
// door's heartbeat and the key reader on top of it. DoorInit (kit/core)
// fills it in with the key reader of kit/input and the time and carrier
// watch of kit/core. Until then (and after ResetUtilState) it holds the
// local console alone: keys come from the local keyboard, nothing is
// watched, and a rest between passes waits for the local keyboard only.
// ---------------------------------------------------------------------------

// What a rest between heartbeat passes watches besides the local keyboard.
struct RestSources {
    int lineFd = -1;             // the caller's line, -1 for none
    bool inputBlocked = false;   // input waits that its full queue cannot take now
    bool inputReady = false;     // input already read in waits for the next pass: no rest
};

// Plain routines, since every piece of output runs a pass: a call through
// the slot costs no more than a call.
struct HeartbeatSlot {
    // One pass of PollInput: the time and carrier watch, both keyboards, the
    // sysop's hot keys and status pages, the inactivity watch. True when a
    // key is queued.
    bool (*PollInput)() = nullptr;
    // GetKey: the next key from either side, waiting with the heartbeat
    // running (an extended key comes as 0, then its scan code).
    uint8_t (*GetKey)() = nullptr;
    // StopKeyWaiting: a pass that hands the first waiting key to the stop
    // keys of running output (kit/term); true when a stop key waits or the
    // set is triggered.
    bool (*StopKeyWaiting)() = nullptr;
    // WaitForKeyIn: the first key read that is in the set.
    uint8_t (*WaitForKeyIn)(const Text& keySet) = nullptr;
    // CheckTimeAndCarrier: the time and carrier watch alone, which every
    // pass runs first.
    void (*CheckTimeAndCarrier)() = nullptr;
    // CheckSignalEvents: SIGHUP, SIGTERM and the loss of the sysop's
    // terminal acted on (the door ends when they call for it), for waits
    // that run no pass, such as the sysop's prompts.
    void (*CheckSignalEvents)() = nullptr;
    // WatchBlockedWait: what a wait for something other than a key (another
    // program's lock on a file) watches between its rests: as much of a
    // pass as the door's state allows, ending the door when the watches
    // call for it. False when the wait should give up at once (the door is
    // ending already and a signal asks it to hurry).
    bool (*WatchBlockedWait)() = nullptr;
    RestSources (*Rest)() = nullptr;
};
extern HeartbeatSlot Heartbeat;
// The slot as it is before DoorInit: the local console alone.
HeartbeatSlot LocalConsoleHeartbeat();

void ResetUtilState();

}  // namespace mivo
