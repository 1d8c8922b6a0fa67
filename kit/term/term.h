// kit/term: terminal output: serial port, screen writer, door text device, codes, regions, interpreters
//
// What output hands to the rooms above it (a file to show, a command line to
// run, a status line to redraw) goes through the door's action slot at the
// end of this header; the keys it waits for, through the heartbeat slot of
// kit/util.
#pragma once

#include <array>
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
// The caller is on standard input and output (a BBS that runs the door as a
// stdio door): the driver is started over them, whatever the port number.
void SetFossilStdio();
// What the port is started over, for the sysop's log: "standard input and
// output", "descriptor 5", "MIVO_COM1=/dev/ttyS0", "COM1".
Text FossilLineText();
// The character set of the caller's terminal, as MIVO_CALLER_CHARSET says.
plat::CallerCharset CallerCharsetSetting();
void FossilInit();            // ends the door when the driver does not answer
void FossilDeinit();
uint16_t FossilStatus();
// The status word's bits asked for (the others read 0): the port looks up
// only what they need, so a key's read and its echo ask the line no more
// than they must.
uint16_t FossilStatusBits(uint16_t bits);
void SendRemoteChar(uint8_t b);
void SendRemote(const Text& text);
void SendRemote(const char* data, size_t size);
// An AVATAR command the door sends to a caller whose terminal is not in
// AVATAR mode (the clear of a plain terminal): the line hands its bytes to
// the terminal as they are. (In text, a UTF-8 line gives such a caller a
// control byte as the character a PC draws for it.)
void SendRemoteCommand(const Text& bytes);
uint8_t FossilReadChar();     // 0 when nothing is there
bool RemoteCharWaiting();
bool CarrierPresent();
void WaitOutputDrained();
// The same wait, given up after timeoutMs.
void WaitOutputDrainedFor(int timeoutMs);
// How much text SendRemote hands the port now without waiting for the line
// (0 when there is no port or it cannot tell).
size_t FossilSendRoom();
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
// The character set the active port speaks with the caller (code page 437
// while none is in use). On a UTF-8 line the port turns the caller's UTF-8
// back into code page 437 itself.
plat::CallerCharset FossilCharset();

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

// The status line's pages: 1 to 9 show it on rows 24 and 25, where the door's
// output does not go; this one, the last, shows none and gives the door all
// 25 rows.
constexpr uint8_t kNoStatusLinePage = 10;
// A page of the status line is shown (StatusPage below kNoStatusLinePage).
bool StatusLineShown();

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
// Draws the console's screen (rows 1 to 23 while the status line is shown)
// on the caller's ANSI or AVATAR terminal afresh, with the console's colour
// and cursor: after the sysop's chat or shell, the caller gets back the
// screen the console got back. A plain terminal is left as it is.
void RepaintRemote();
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
// The same as Write(Text(data, size)) for bytes that stay as they are until
// it returns (a display file's block): the pieces are handed on from where
// the bytes lie, without a copy into the device's buffer first.
void WriteBytes(const char* data, size_t size);

// How a text holds AVATAR commands and control bytes. The door's own text
// (its screens, prompts, the codes' output) is written in the AVATAR form:
// for a caller in AVATAR mode its ^L, ^V and ^Y begin commands. A display
// file is in that form only as an AVATAR screen (.AVT); any other (an ANSI
// screen, a plain one) was drawn for a PC's ANSI terminal, which shows those
// bytes as characters, and every caller gets them so. A picture (a file
// that a drawing program saved, with a SAUCE record) holds all its control
// bytes as characters: ^A, ^F, ^K, ^W, ^X and ^Z act in no code either.
struct TextForm {
    bool avatarCommands = true;
    bool picture = false;
    bool operator==(const TextForm&) const = default;
};
// WriteBytes for a display file's block in the form given. The form holds
// for these bytes only: what is written while they are shown (a code's
// repeat, a time warning, the sysop's keys) is the door's own text.
void WriteDisplayBytes(const char* data, size_t size, TextForm form);
// The end of a display file in that form: an AVATAR command that it began
// and that is not carried out is shown as far as it came, rather than take
// in what the door writes next.
void EndDisplayText(TextForm form);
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
// The console-side interpreters and the code expander, as instances. Each
// keeps its state (a command or escape sequence half read, a code being
// collected) in a record of its own, so a piece may end in the middle of one
// and the next write goes on where it stopped. The door text device feeds
// the live ones (Interpreters); measuring a line, tests and fuzz targets use
// instances of their own and leave the live ones as they are.
// ---------------------------------------------------------------------------

// AVATAR/0+ in the door's text: each command is carried out on the console
// and forwarded whole to the caller, so both screens show the same.
class AvatarInterpreter {
public:
    // AvatarFilter: what to pass on for byte b. Outside a command that is b;
    // while a command is collected nothing (a completed one is carried out
    // and sent to the caller here); bytes that turn out to be no command
    // come back as text.
    Text Filter(uint8_t b);
    // How many of the next count bytes Filter would pass on unchanged, none
    // of them being ^L, ^V or ^Y: all of them while no command is collected,
    // fewer when a running repeat pattern has less of its allowance left,
    // none while one is collected. The bytes counted are taken from the
    // allowance as Filter itself would take them.
    size_t TakePlain(size_t count);
    bool Collecting() const { return !state_.AvatarPending.empty(); }
    // Whether TakePlain would take anything at all: no command is collected
    // and a running repeat pattern has some allowance left.
    bool TakesPlain() const {
        return state_.AvatarPending.empty() && (state_.patternDepth == 0 || state_.patternBudget > 0);
    }
    // The form of the text at hand (the door text device sets it for each
    // piece). Where it is not the AVATAR form, or the caller is not in
    // AVATAR mode, no command is carried out: the bytes that make one up
    // (^V ^A 1Eh, ^Y c n, ...) come back together, to be shown as text and
    // never read as codes (Verbatim), except in a picture, where each byte
    // is a character by itself.
    void SetForm(const TextForm& form) { state_.form = form; }
    const TextForm& Form() const { return state_.form; }
    // Whether AVATAR commands in the text at hand are carried out.
    bool CarriesOut() const;
    // The text Filter returned last holds the bytes of a command that is not
    // carried out: it is shown as it is, none of it is a code.
    bool Verbatim() const { return state_.verbatim; }
    // A command to be passed on whole that is not complete yet: the form of
    // the text it began in, null where there is none. Where that text is
    // over (a display file ended in the middle of it), what follows is no
    // part of it.
    const TextForm* Unfinished() const {
        return !state_.AvatarPending.empty() && state_.pendingReading == Reading::Whole ? &state_.pendingForm : nullptr;
    }
    // The bytes of such a command, taken out: shown as they are, none of
    // them a code. Empty where none is being collected.
    Text TakeUnfinished();

    // How the bytes being collected are read: as a command carried out, or
    // as one passed on whole.
    enum class Reading : uint8_t { Commands, Whole };
    struct State {
        Text AvatarPending;
        Reading pendingReading = Reading::Commands;
        TextForm pendingForm;   // the form of the text the command began in
        TextForm form;
        bool verbatim = false;
        int patternDepth = 0;
        size_t patternBudget = 0;   // bytes the running outermost pattern may still pass
    };

private:
    State state_;
};

// ANSI on the console (AnsiLocal): shows the text and carries out the escape
// sequences in it. The caller's terminal gets the same sequences as text.
class AnsiInterpreter {
public:
    // Each byte of the text, first to last, with the text between escape
    // sequences written to the console in one go.
    void Show(plat::Console& console, const char* text, size_t length);
    // One byte by itself: the way every text would go a byte at a time.
    // While the console lags (below), it joins what it lags behind.
    void Show(plat::Console& console, uint8_t b);
    // The same, but the console may be left behind the text: the rows of
    // its end wait to be carried out with what follows, where another
    // stretch may scroll them away, until CatchUp. Only for the door text
    // device, which brings the console up to date before anything else
    // reaches or looks at it.
    void ShowLagging(plat::Console& console, const char* text, size_t length);
    bool Lags() const { return !lagging_.empty(); }
    void CatchUp(plat::Console& console);
    // A text of at least this many bytes is first looked through for the
    // rows it scrolls away before its end: what it writes there is never
    // laid into cells, while the cursor, the colours, the beeps and the
    // sequences' state come out as when every byte is carried out. A
    // shorter text costs less carried out in full. SIZE_MAX: never (the
    // console's full model, for tests that hold the two against each
    // other).
    static constexpr size_t kSkipFrom = 2048;
    void SkipScrolledRowsFrom(size_t bytes) { skipFrom_ = bytes; }

    static constexpr int kMaxParameters = 100;
    // Where the interpreter is in the text: showing it, after an ESC, after
    // an ESC and intermediate bytes, or in a control sequence (ESC [).
    enum class Phase : uint8_t { Text, Escape, EscapeIntermediate, Control };
    struct State {
        Phase phase = Phase::Text;
        // The control sequence has no private or intermediate bytes, so it
        // may be one the console carries out.
        bool plain = true;
        int count = 0;
        std::array<uint8_t, kMaxParameters + 1> parameter{};   // numbered from 1
        int highest = 0;   // every parameter above this one is 0, so '[' clears no more
        uint8_t savedColumn = 1;
        uint8_t savedRow = 1;
    };

private:
    void ShowInPieces(plat::Console& console, const char* text, size_t length);
    // Shows the text skipping the rows it scrolls away; where `lagging`, it
    // may leave the rows of its end, and returns where what it left begins.
    const char* ShowSkipping(plat::Console& console, const char* text, size_t length, bool lagging);
    bool SkipTo(plat::Console& console, const char* from, const char* to, bool bells, bool returns);
    void ShowBytes(plat::Console& console, const char* p, const char* end, bool padded);
    void ReleaseHeld(plat::Console& console);
    State state_;
    static size_t DefaultSkipFrom();
    size_t skipFrom_ = DefaultSkipFrom();
    // The text the console lags behind, and its length at which it is
    // looked through again.
    std::string lagging_;
    size_t lookAgainAt_ = kSkipFrom;
    // The first bytes of a colour or cursor sequence that the end of a text
    // cut (ESC, '[', parameter digits and ';'), kept for the next text to
    // carry out whole; until then nothing of it has acted.
    static constexpr size_t kHoldBytes = 16;
    char* Held() { return held_.data(); }
    std::array<char, kHoldBytes> held_{};
    uint8_t heldLength_ = 0;
};

// The inline code language of door text (ExpandCode): backtick codes, ^F and
// ^K information codes, the collecting ^K forms, the single control bytes.
class CodeExpander {
public:
    // The text shown in place of byte c.
    Text Expand(uint8_t c);
    // Nothing is being collected (no backtick code, no ^K or ^X collection,
    // no ^F or ^K waiting for its character): then every byte except the
    // backtick and the control bytes acted on comes back as it is.
    bool Idle() const;
    // While set, codes that could open a file (^K!), run a command (^X) or
    // hang up (^KX) are inert: the text shown is caller-written data. Calls
    // nest: the text is trusted again once every "on" has had its "off". A
    // file name or command line still being collected then is dropped.
    void SetUntrusted(bool on);
    // While set, the text is a picture from a drawing program: its control
    // bytes were drawn as characters (a smiley, an arrow), so ^A, ^F, ^K,
    // ^W, ^X and ^Z come back as themselves instead of acting. The bell and
    // the backtick codes, which are typed as text, still act. Calls nest.
    // The door text device then writes every piece as a picture (TextForm).
    void SetPicture(bool on);
    bool PictureSet() const { return state_.picture > 0; }
    // The same for the text at hand alone: the door text device sets it for
    // each piece from the piece's form.
    void SetPieceIsPicture(bool on) { state_.pieceIsPicture = on; }
    bool PieceIsPicture() const { return state_.pieceIsPicture; }
    // A copy that acts on nothing: colour, cursor and clear codes, waits, the
    // bell, hang-ups, file displays and command lines are taken in without
    // effect; what they would show comes back as text. A line is measured
    // with it.
    CodeExpander Measuring() const;
    // A copy that collects nothing, for text the door writes of its own
    // between the codes of a piece.
    CodeExpander Between() const;

    struct State {
        Text PendingCode;
        Text PendingColour;
        Text PendingPrompt;
        Text PendingFile;
        Text PendingCommand;
        bool fPending = false;
        bool kPending = false;
        int untrusted = 0;              // SetUntrusted(true) calls not yet ended
        int picture = 0;                // SetPicture(true) calls not yet ended
        bool pieceIsPicture = false;    // the piece being written is a picture
        int displayDepth = 0;
        int nestedDisplays = 0;         // started inside the running outermost one
        bool colourCodesOnly = false;   // carrying out the codes of a prompt
        bool measuring = false;         // acts on nothing (Measuring)
    };

private:
    State state_;
};

struct OutputInterpreters {
    AvatarInterpreter Avatar;
    CodeExpander Codes;
    AnsiInterpreter Ansi;
};
// The live ones, which the door text device feeds.
extern OutputInterpreters Interpreters;

// The live interpreters, as the door text device takes each byte through them.
Text AvatarFilter(uint8_t b);
Text ExpandCode(uint8_t c);
void AnsiLocal(uint8_t b);
// SetUntrusted of the live code expander.
void SetUntrustedText(bool on);
// SetPicture of the live code expander.
void SetPictureText(bool on);

// Text a caller wrote (a name, a handle, a wall line), as the door shows it
// from a file: every byte reaches both screens as itself and nothing acts.
// A control byte (0-31, 127) is shown as the stand-in '?', since it would
// wait, ring, pause, insert the viewer's data or act on his terminal; a
// backtick is doubled so that the code expander shows it.
constexpr char kControlStandIn = '?';
Text InertText(const Text& stored);
// The same for data the information codes insert, which the expander does
// not read again: only the control bytes are replaced.
Text InertData(const Text& stored);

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
// The live interpreters back to program-start state: nothing half read.
void ResetCodeState();

}  // namespace mivo
