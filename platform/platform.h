// platform: what stands in for DOS, the BIOS, FOSSIL and video memory on POSIX, and its test twins
//
// The kit never calls POSIX itself; it calls what this header offers. Every
// device here (clock, local keyboard, console renderer, serial port) has a
// test twin in platform/testing/, so a whole door run can happen inside one
// test process with virtual time, scripted keys and a scripted caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

struct DateTime {
    int year = 2000;     // four digits
    int month = 1;       // 1-12
    int day = 1;         // 1-31
    int weekday = 6;     // 0 = Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int hundredths = 0;
};

// BIOS timer ticks: 1193180/65536 a second (about 18.2), counted from local
// midnight, falling back to 0 at midnight. One minute is 1092 ticks.
constexpr uint32_t kTicksPerDay = 1573040;
uint32_t TicksAt(const DateTime& t);
// Milliseconds from now until the BIOS tick count next changes (1..55).
int MsUntilNextTick(const DateTime& t);

class Clock {
public:
    virtual ~Clock() = default;
    // Local date and time of day.
    virtual DateTime Now() = 0;
    // The BIOS tick count of this moment, TicksAt(Now()). The host clock
    // answers from the count it last worked out until the next tick can be
    // due, so asking on every pass of a busy loop costs one look at the
    // steady clock.
    virtual uint32_t Ticks() { return TicksAt(Now()); }
    // Milliseconds on a steady clock (never jumps back).
    virtual int64_t SteadyMs() = 0;
    // A plain wait that polls nothing. The test clock advances instead.
    virtual void Sleep(int ms) = 0;
    // True for the test clock: waits advance the clock instead of blocking.
    virtual bool IsVirtual() const { return false; }
};

// ---------------------------------------------------------------------------
// The local console: an 80 x 25 cell buffer (the stand-in for B800h) and the
// console service of the BIOS/CRT on top of it.
// ---------------------------------------------------------------------------

constexpr int kColumns = 80;
constexpr int kRows = 25;

struct Cell {
    uint8_t ch = ' ';    // code page 437
    uint8_t attr = 7;    // foreground + 16 x background, bit 7 blink
    bool operator==(const Cell&) const = default;
};

// What an interpreter took at a stop byte of a run (Console::WriteRun): where
// the bytes it took end (nullptr: none, the run stops at that byte), the
// attribute from then on, and how many columns the cursor moves right.
struct RunStep {
    const char* next = nullptr;
    uint8_t attr = 0;
    uint8_t right = 0;
};

class Console {
public:
    Console();

    // Direct cell access, 0-based (row 0..24, column 0..79). Out-of-range
    // positions are ignored on write and read as a blank cell.
    Cell GetCell(int col0, int row0) const;
    void PutCell(int col0, int row0, Cell c);
    // The cells from col0 to col1 (both included) of rows row0 to row1 all
    // become c, each row in one piece; the part outside the screen is
    // ignored.
    void FillCells(int col0, int row0, int col1, int row1, Cell c);
    // The cells of row0 from col0 on become cells[0] to cells[count - 1], in
    // one piece; the part outside the screen is ignored.
    void PutCells(int col0, int row0, const Cell* cells, int count);
    // The cells of row0 from col0 on move one to the right (the last one of
    // the row is lost); the cell at col0 stays as it was.
    void ShiftRight(int col0, int row0);
    const Cell* Row(int row0) const { return cells_[rowAt_[row0]]; }

    // The current text attribute (the kit's CurrentAttr lives here).
    uint8_t attr = 7;

    // Window, 1-based screen positions, inclusive.
    int WindowLeft() const { return winLeft_; }
    int WindowTop() const { return winTop_; }
    int WindowRight() const { return winRight_; }
    int WindowBottom() const { return winBottom_; }
    void SetWindow(int left, int top, int right, int bottom);  // cursor to its top-left

    // Cursor, counted from 1 within the window.
    int WhereX() const { return curX_ - winLeft_ + 1; }
    int WhereY() const { return curY_ - winTop_ + 1; }
    void GotoXY(int x, int y);  // ignored when outside the window
    // True while the cursor stands where the last character written put it
    // by filling the window's last column: the console went on to the next
    // line at once, where a VT-style terminal still holds its cursor in that
    // column until the next character comes.
    bool WrappedAtEdge() const { return wrapped_; }

    // Write one character: CR to column 1, LF one row down, BS one column
    // left without erasing, BEL a beep; wraps at the window's right edge and
    // scrolls the window up one line at its bottom.
    void Write(uint8_t ch);
    void Write(const std::string& text);
    // The same as writing the bytes one at a time, for text that comes in
    // runs (the door's output): cells are stored a row at a time.
    void Write(const char* text, size_t length);
    // Writes the text up to its first `stop` byte (ESC, for an interpreter
    // that acts on what follows it) and returns how many bytes it wrote.
    size_t WriteUntil(const char* text, size_t length, uint8_t stop) {
        return WriteRun(text, length, stop, [](const char*, const char*, uint8_t) { return RunStep{}; });
    }
    // The same, but each `stop` byte is first handed to atStop(at, end,
    // attr), which may take the bytes from `at` on that do no more than
    // change the attribute or move the cursor right in its row (ANSI colour
    // and cursor-forward sequences) and say so in its RunStep; a move past
    // the window's right edge leaves the cursor where it is. The cursor and
    // the attribute stay in registers all along, which matters for ANSI art:
    // a few characters, a colour, a few characters. `stop` is a control byte
    // (below 20h), or -1 for none. Defined below, in this header.
    //
    //
    // With `ends` set the caller promises that text[length] is a bell (a
    // byte the loop looks at twice anyway) and that eight more bytes after
    // it may be read: the loop then looks at nothing but the bytes
    // themselves to find the end, and atStop may always read eight bytes.
    template <bool ends = false, class AtStop>
    size_t WriteRun(const char* text, size_t length, int stop, AtStop&& atStop);
    void ClearWindow();   // spaces in the current attribute, cursor to top-left
    void ClearToEol();    // from the cursor to the window's right edge
    void InsertLine();    // at the cursor row within the window
    void DeleteLine();

    void Beep();
    int beeps = 0;

    // Renderers draw only what changed since they last looked.
    uint64_t Generation() const { return generation_; }
    bool cursorVisible = true;

private:
    void ScrollUp();
    void NextRow();   // the cursor one row down, scrolling at the window's bottom
    void Touch() { ++generation_; }
    Cell* Line(int row0) { return cells_[rowAt_[row0]]; }
    Cell cells_[kRows][kColumns];
    // Where each screen row is kept in cells_: a window as wide as the
    // screen scrolls by moving these instead of its cells.
    uint8_t rowAt_[kRows];
    int winLeft_ = 1, winTop_ = 1, winRight_ = kColumns, winBottom_ = kRows;
    int curX_ = 1, curY_ = 1;  // absolute, 1-based
    bool wrapped_ = false;
    uint64_t generation_ = 1;
};

template <bool ends, class AtStop>
inline size_t Console::WriteRun(const char* text, size_t length, int stop, AtStop&& atStop) {
    const char* p = text;
    const char* const end = text + length;
    // The cell a character goes to next, and the last one of the window's
    // row; each cell as the character in its low byte and the attribute in
    // its high one.
    static_assert(sizeof(Cell) == 2 && offsetof(Cell, ch) == 0 && offsetof(Cell, attr) == 1);
    uint8_t a = attr;
    uint32_t high = uint32_t{a} << 8;
    Cell* row = Line(curY_ - 1);
    Cell* at = row + (curX_ - 1);
    Cell* last = row + (winRight_ - 1);
    // Where the cursor stood after the last wrap at the right edge: it
    // still stands there unmoved while nothing but colours and bells came
    // since. Every character moves the cursor; the line ends and backspace,
    // which may leave it in place, forget the wrap themselves.
    Cell* wrapAt = wrapped_ ? at : nullptr;
    // The cursor one row down: the row that scrolls in is blank in the
    // attribute of the moment.
    auto nextRow = [&](int column) {
        attr = a;
        NextRow();
        row = Line(curY_ - 1);
        at = row + (column - 1);
        last = row + (winRight_ - 1);
    };
    for (;;) {
        if (!ends && p == end) break;
        const auto ch = static_cast<uint8_t>(*p);
        if (ch < 0x20) [[unlikely]] {
            if (ch == stop) {
                const RunStep step = atStop(p, end, a);
                if (step.next == nullptr) break;
                p = step.next;
                a = step.attr;
                high = uint32_t{a} << 8;
                // A move past the right edge leaves the cursor where it is.
                if (step.right != 0 && step.right <= last - at) [[unlikely]] at += step.right;
                continue;
            }
            if (ch == '\a' || ch == '\b' || ch == '\n' || ch == '\r') {
                // The control bytes that move the cursor or ring instead of
                // showing.
                if (ends && p == end) break;
                ++p;
                if (ch == '\a') {
                    ++beeps;
                    continue;
                }
                wrapAt = nullptr;
                if (ch == '\r') at = row + (winLeft_ - 1);
                else if (ch == '\n') nextRow(static_cast<int>(at - row) + 1);
                else if (at > row + (winLeft_ - 1)) --at;   // backspace
                continue;
            }
        }
        ++p;
        const auto cell = static_cast<uint16_t>(high | ch);
        std::memcpy(static_cast<void*>(at), &cell, sizeof cell);
        // The cursor never rests beyond the right edge: the next line
        // starts at once, as on the PC's text screen.
        if (at < last) [[likely]] {
            ++at;
            continue;
        }
        nextRow(winLeft_);
        wrapAt = at;
    }
    const auto taken = static_cast<size_t>(p - text);
    attr = a;
    if (taken > 0) {
        curX_ = static_cast<int>(at - row) + 1;
        wrapped_ = wrapAt == at;
        Touch();
    }
    return taken;
}

// Code page 437 to Unicode, for renderers and for messages printed to stderr.
char32_t Cp437ToUnicode(uint8_t ch);
std::string Cp437ToUtf8(const std::string& text);

// ---------------------------------------------------------------------------
// Local keyboard (BIOS keyboard): an ordinary key reads as its code page 437
// character, an extended key as 0 and then its scan code.
// ---------------------------------------------------------------------------

class Keyboard {
public:
    virtual ~Keyboard() = default;
    virtual bool KeyWaiting() = 0;
    virtual uint8_t ReadKey() = 0;   // waits (without spinning) when none is waiting
    virtual int Fd() const { return -1; }  // descriptor to poll, -1 if none
    // Milliseconds until bytes held back (a lone Esc that may still become
    // Alt and a key) are decided without anything more arriving; -1 when
    // nothing is held. A wait for input ends by then, so the key is taken
    // within the decision window.
    virtual int MsUntilKeyDecided() const { return -1; }
    // True once the terminal behind the keyboard has gone (window closed,
    // connection dropped): no key will come from it again.
    virtual bool Lost() const { return false; }
};

// ---------------------------------------------------------------------------
// Key codes, and the decoder that turns what a terminal sends into them
// ---------------------------------------------------------------------------

// The keys the kit and the door act on by name. An ordinary key is its code
// page 437 byte; an extended key is 0 and then one of the scan codes below.
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;

// Scan codes of the PC keyboard: the second byte of an extended key.
namespace scan {
constexpr uint8_t kCtrlAt = 3;       // Ctrl-@ (the BIOS gives 0, 3)
constexpr uint8_t kShiftTab = 15;
constexpr uint8_t kF1 = 59;          // F1-F10: 59-68
constexpr uint8_t kHome = 71;
constexpr uint8_t kUp = 72;
constexpr uint8_t kPgUp = 73;
constexpr uint8_t kLeft = 75;
constexpr uint8_t kRight = 77;
constexpr uint8_t kEnd = 79;
constexpr uint8_t kDown = 80;
constexpr uint8_t kPgDn = 81;
constexpr uint8_t kIns = 82;
constexpr uint8_t kDel = 83;
constexpr uint8_t kShiftF1 = 84;     // Shift-F1-F10: 84-93
constexpr uint8_t kCtrlF1 = 94;      // Ctrl-F1-F10: 94-103
constexpr uint8_t kAltF1 = 104;      // Alt-F1-F10: 104-113
constexpr uint8_t kCtrlLeft = 115;
constexpr uint8_t kCtrlRight = 116;
constexpr uint8_t kAlt1 = 120;       // Alt-1-Alt-9: 120-128, Alt-0: 129
constexpr uint8_t kF11 = 133;        // F11, F12: 133, 134
constexpr uint8_t kShiftF11 = 135;   // and with Shift 135, 136, Ctrl 137, 138, Alt 139, 140
constexpr uint8_t kCtrlF11 = 137;
constexpr uint8_t kAltF11 = 139;

// Alt and a letter (either case) or a digit: its scan code; 0 for any other byte.
constexpr uint8_t Alt(uint8_t c) {
    constexpr uint8_t letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return letters[c - 'a'];
    if (c == '0') return static_cast<uint8_t>(kAlt1 + 9);
    if (c >= '1' && c <= '9') return static_cast<uint8_t>(kAlt1 + (c - '1'));
    return 0;
}
}  // namespace scan

// Whose terminal a KeyDecoder reads. The sequences of cursor and function
// keys are read the same way for both; the two differ where a caller's
// terminal on a line differs from the PC's own keyboard:
//
// - Caller: the door's remote decoding. Control bytes are the door's editing
//   keys (Ctrl-A Ctrl+Left, Ctrl-C PgDn, Ctrl-F Ctrl+Right, Ctrl-G Del,
//   Ctrl-R PgUp, Ctrl-V Ins, 127 Backspace), 0 and the byte right behind it
//   are an extended key the terminal sends as a pair (a lone 0 is dropped).
//   ESC begins a sequence only before '[' or 'O', or a terminal's string
//   before ']', 'P', '_' or '^' (answers such as a colour report, read up to
//   BEL or ST and dropped); before any other byte it is the Esc key and the
//   byte a key of its own, so no caller's bytes ever read as an Alt key. The
//   door never turns the terminal's application keypad on, so ESC O t, u, v,
//   l, w, x are F5-F10 as BBS terminals send them.
// - Console: the sysop's terminal as the BIOS keyboard. ESC before a key is
//   Alt held with it (as is the meta bit), ESC before a whole sequence is
//   that key with Alt; Ctrl-@ is 0, 3 and control bytes are themselves.
//   ncurses puts the terminal's keypad into application mode, so ESC O p..y
//   are its digits. The door asks this terminal nothing, so no strings come.
//
// From both, ESC [ 1 ; 9 P (the xterm encoding of Meta with F1) is Alt-F1:
// the PC keyboard's one such modifier is Alt, and a terminal that tells Meta
// from Alt gives Meta for the key a PC user holds as Alt.
enum class KeySource : uint8_t { Caller, Console };

// Turns the bytes a terminal sends for keys into the keys of the PC keyboard:
// bytes and the time they arrived in, keys out, no input or output of its
// own (a TelnetCodec for keys). A sequence may be split anywhere between two
// calls; what belongs to an unfinished one is held until it is complete, is
// cut short by a byte that cannot belong to it, or its time is up:
//
// - a lone ESC is the Esc key once kEscWindowMs have passed without a byte;
// - the bytes of a sequence follow each other within kEscWindowMs, and a
//   sequence that can still be a key is decided within kSequenceLimitMs
//   (from the caller an unfinished one is dropped, on the console its ESC is
//   read as Alt or Esc and the rest as keys);
// - a control sequence (CSI) too long for any key, and a string, are
//   consumed however long they are, up to their final byte or terminator,
//   in bounded memory;
// - a UTF-8 character is whole within kEscWindowMs. With UTF-8 set, a whole
//   and valid character that code page 437 shows in its upper half is that
//   key; from the caller, anything else stays the bytes it came as, on the
//   console it is dropped (or read as the meta bit).
//
// Nothing is allocated per key: the held bytes live in the instance, and the
// keys are appended to the caller's text.
class KeyDecoder {
public:
    static constexpr int kEscWindowMs = 100;
    static constexpr int kSequenceLimitMs = 1000;
    // A caller's 0 and the byte behind it come together, within this time.
    static constexpr int kPairWaitMs = 1;
    // The most bytes of a sequence kept for reading it as a key (no key is
    // longer); beyond this it is discarded up to its end.
    static constexpr size_t kHeldMax = 32;

    explicit KeyDecoder(KeySource source = KeySource::Caller, bool utf8 = false) : source_(source), utf8_(utf8) {}

    void SetUtf8(bool on) { utf8_ = on; }

    // A sequence the terminal's own description gives for a key (bytes that
    // begin with ESC, at most kHeldMax) and the key bytes it stands for; it
    // wins over the built-in reading. The first one given for bytes stays.
    void AddSequence(const std::string& bytes, const std::string& keys);

    // Bytes that arrived at nowMs (steady milliseconds); the keys they
    // complete are appended to keys.
    void Decode(const uint8_t* in, size_t size, int64_t nowMs, std::string& keys);
    void Decode(uint8_t byte, int64_t nowMs, std::string& keys) {
        // Most bytes are printable characters with nothing held: each is
        // its own key from either side.
        if (state_ == State::Ground && !learning_ && byte >= 0x20 && byte < 0x7F) {
            keys.push_back(static_cast<char>(byte));
            return;
        }
        DecodeHeld(byte, nowMs, keys);
    }
    // Decides what is held once its time is up (a lone ESC becomes Esc).
    void Settle(int64_t nowMs, std::string& keys);
    // Milliseconds until Settle would decide what is held (0: now), -1 when
    // nothing is held.
    int MsUntilDecided(int64_t nowMs) const;
    // True while bytes of an unfinished key, sequence or string are held.
    bool Holding() const { return state_ != State::Ground || learning_; }
    // Whether what this byte is depends on when it came (it is held, or
    // something is): for any other the time given with it is not looked at,
    // and a reader may spare itself the clock.
    bool NeedsTime(uint8_t b) const { return Holding() || b == kEsc || b == 0 || (utf8_ && b >= 0xC2 && b <= 0xF4); }

private:
    enum class State : uint8_t { Ground, Pair, Esc, Csi, Ss3, LinuxKey, String, StringEsc, Utf8 };

    void DecodeHeld(uint8_t b, int64_t nowMs, std::string& keys);

    void Step(uint8_t b, std::string& keys);
    void Ground(uint8_t b, std::string& keys);
    void EscByte(uint8_t b, std::string& keys);
    void Utf8Byte(uint8_t b, std::string& keys);
    void Complete(uint8_t final, std::string& keys);
    void Cut(uint8_t b, std::string& keys);
    void Expire(std::string& keys);
    void Fallback(std::string& keys);
    void Meta(uint8_t b, std::string& keys) const;
    void Hold(State state, uint8_t b);
    void Append(uint8_t b);
    void Learn(uint8_t b, std::string& keys);
    void EndLearning(std::string& keys);
    int64_t DueAt() const;
    bool Caller() const { return source_ == KeySource::Caller; }

    KeySource source_;
    bool utf8_;
    State state_ = State::Ground;
    bool alt_ = false;        // console: an ESC came before this sequence
    bool overflow_ = false;   // the sequence outgrew held_: discarded to its end
    uint8_t heldLength_ = 0;
    uint8_t utf8Left_ = 0;    // continuation bytes still to come
    uint8_t held_[kHeldMax] = {};
    char32_t code_ = 0;       // the UTF-8 character being put together
    int64_t now_ = 0;         // when the byte being read arrived
    int64_t since_ = 0;       // when the first held byte came
    int64_t last_ = 0;        // when the last one came

    // The terminal's own sequences (console). While the bytes since an ESC
    // are the start of one of them, they wait here before the built-in
    // reading sees them.
    std::vector<std::pair<std::string, std::string>> learned_;
    bool learning_ = false;
    uint8_t learnLength_ = 0;
    uint8_t learnHeld_[kHeldMax] = {};
    int64_t learnLast_ = 0;
};

// Shows the console's cells on the sysop's terminal.
class Renderer {
public:
    virtual ~Renderer() = default;
    virtual void Draw(const Console& console) = 0;  // draws what changed
    virtual void Suspend() = 0;   // hand the terminal to an external program
    virtual void Resume() = 0;
    virtual void Close() = 0;     // terminal restored
};

// ---------------------------------------------------------------------------
// The serial port (what stands in for FOSSIL)
// ---------------------------------------------------------------------------

// FOSSIL status bits.
constexpr uint16_t kStatusCarrier = 0x0080;
constexpr uint16_t kStatusReceiveReady = 0x0100;
constexpr uint16_t kStatusTransmitEmpty = 0x4000;

// What a port did at the system level, for tests and measurements.
struct SerialCounters {
    uint64_t writes = 0;        // write/send calls
    uint64_t reads = 0;         // read/recv calls
    uint64_t polls = 0;
    uint64_t ioctls = 0;
    uint64_t bytesWritten = 0;  // bytes the line took, telnet escapes included
    uint64_t dropped = 0;       // bytes dropped because the caller was gone
};

// The character set of the caller's terminal: code page 437 as the door
// speaks it, or UTF-8 (platform/charset.h).
enum class CallerCharset : uint8_t { Cp437, Utf8 };

class SerialPort {
public:
    virtual ~SerialPort() = default;
    // FOSSIL function 04h: true stands for the 1954h answer.
    virtual bool Init() = 0;
    // Function 05h: release without hanging up the caller.
    virtual void Deinit() = 0;
    // Function 03h.
    virtual uint16_t Status() = 0;
    // Function 03h for the bits asked for only (the others read 0): a port
    // may then leave out what it would have to look up for the others.
    virtual uint16_t StatusBits(uint16_t bits) { return Status() & bits; }
    // Function 01h for many bytes: buffered inside the port, never one
    // system call per byte. Bytes are dropped when the caller is gone.
    virtual void Send(const uint8_t* data, size_t size) = 0;
    // How many bytes Send takes now without waiting for the line: the free
    // room of the port's buffer (0 when the port cannot tell; the door then
    // hands it every piece of its text by itself).
    virtual size_t SendRoom() const { return 0; }
    // Function 02h without waiting: -1 when nothing has arrived.
    virtual int ReadByte() = 0;
    virtual void SetDtr(bool on) = 0;      // function 06h
    virtual void PurgeOutput() = 0;        // function 09h
    virtual void Break(bool on) = 0;       // function 1Ah
    // Blocks until the output has left (buffer and kernel queue) or the
    // carrier is gone, or timeoutMs has passed (-1: no limit). No spinning.
    virtual bool WaitDrained(int timeoutMs) = 0;
    // Pushes buffered output towards the caller without blocking long.
    virtual void Flush() = 0;
    // Descriptor to poll for input, -1 if none (also once the caller is
    // gone, so that a wait does not wake up on the hang-up again and again).
    virtual int Fd() const { return -1; }
    virtual SerialCounters Counters() const { return {}; }
    // What the caller's terminal shows, and whether it reads AVATAR commands
    // (whose arguments are never characters). Code page 437 until told.
    virtual void SetCharset(CallerCharset charset, bool avatarCommands) = 0;
};

// The port for COM n (1-based) from MIVO_COM<n>: a device path, "fd:N" or
// "stdio"; /dev/ttyS<n-1> when unset. Null when n is out of range.
std::unique_ptr<SerialPort> OpenComPort(uint32_t comNumber);

// A descriptor a BBS handed down as the caller's line (the handle of
// DOOR32.SYS): a connected stream socket, spoken as telnet, or a terminal
// (a serial device or a pseudo-terminal).
enum class HandleKind { Socket, Terminal };
enum class HandleCheck {
    Ok,
    NotOpen,        // no such descriptor
    NotInherited,   // one the door opened itself (close-on-exec set)
    WrongKind,      // open, but not a connected socket / not a terminal
};
// Whether fd is a descriptor of that kind that the program inherited. The
// number comes from a file: it is checked before the descriptor is used.
HandleCheck CheckInheritedHandle(int fd, HandleKind kind);
// The port over such a descriptor; its Init fails unless the check passes.
// A terminal that is also the sysop's own takes the sysop's screen away:
// the renderer would otherwise draw in front of the caller.
std::unique_ptr<SerialPort> OpenHandlePort(int fd, HandleKind kind);

// The port over standard input and output, the caller's line of a door a
// BBS runs as a stdio door (the same backend as MIVO_COM<n>=stdio).
std::unique_ptr<SerialPort> OpenStdioPort();

// The line a caller is on, as far as the sysop's screen must keep off it.
struct CallerLine {
    enum class Kind {
        None,        // a local call: the caller sits at the console
        Stdio,       // standard input and output
        Descriptor,  // an inherited descriptor (fd)
        ComPort,     // COM comNumber, as MIVO_COM<n> names it
    };
    Kind kind = Kind::None;
    int fd = -1;
    uint32_t comNumber = 0;
};

// What came of asking for the sysop's screen.
enum class ConsoleAnswer {
    Opened,         // drawn on the terminal the door was started from
    Headless,       // MIVO_HEADLESS=1
    NoTerminal,     // the program has no controlling terminal
    CallersLine,    // that terminal is the caller's line
    Unusable,       // its type cannot be drawn on (said on stderr)
};

// ---------------------------------------------------------------------------
// The devices in use. The real ones are set up by UseRealDevices(); tests
// install their twins (platform/testing/testing.h).
// ---------------------------------------------------------------------------

using PortFactory = std::unique_ptr<SerialPort> (*)(uint32_t comNumber);
using HandlePortFactory = std::unique_ptr<SerialPort> (*)(int fd, HandleKind kind);
using StdioPortFactory = std::unique_ptr<SerialPort> (*)();
using HandleChecker = HandleCheck (*)(int fd, HandleKind kind);
using ConsoleOpener = ConsoleAnswer (*)(const CallerLine& line);

struct Devices {
    Clock* clock = nullptr;
    Keyboard* keyboard = nullptr;     // null: no local keyboard (headless)
    Renderer* renderer = nullptr;     // null: headless
    Console* console = nullptr;
    PortFactory openPort = &OpenComPort;
    HandlePortFactory openHandle = &OpenHandlePort;
    StdioPortFactory openStdio = &OpenStdioPort;
    HandleChecker checkHandle = &CheckInheritedHandle;
    // Opens the sysop's screen once the door knows its caller's line (a
    // start from another BBS's drop file); null when that is not the
    // door's to decide (it was opened, or not, before the run).
    ConsoleOpener openConsole = nullptr;
    // When set, WaitForInput hands its wait to this instead of poll(): the
    // test twins advance virtual time to the next scripted input.
    std::function<bool(int portFd, int timeoutMs)> wait;
};

Devices& Dev();
// When the sysop's screen of the real devices is opened.
enum class ConsoleStart {
    Now,        // at once, when there is a terminal that is not the caller's line
    WhenAsked,  // not before the door asks through Devices::openConsole
};
// Real clock, the sysop's terminal through ncurses when there is one (and it
// is not the caller's line), headless otherwise. With WhenAsked nothing
// touches the terminal until the door has asked for the screen. A headless
// door offers its console on the socket named by MIVO_CONSOLE_SOCKET: while
// watchers are attached (walltalk-watch) they are the renderer, and the one
// that types the keyboard.
void UseRealDevices(ConsoleStart start = ConsoleStart::Now);
// Opens the sysop's screen beside a caller on this line, unless the
// terminal the door was started from is that line: the terminal is taken
// to be the caller's when it is the same device (st_rdev) as any descriptor
// of the line (standard input or output for stdio, the descriptor, the
// device MIVO_COM<n> names), and, when the program cannot tell which
// terminal it was started from, whenever the line is a terminal at all.
ConsoleAnswer OpenConsoleBesideCaller(const CallerLine& line);
// Whether the terminal the door was started from is the caller's line, as
// above; false when there is no such terminal.
bool ConsoleIsCallersLine(const CallerLine& line);
// Whether standard error is the caller's line itself (the same file, or the
// same terminal): a message that reached the caller there need not be
// printed on it a second time.
bool StandardErrorIsCallersLine(const CallerLine& line);
// Why the sysop's screen could not be had where the door looked for one
// (no terminal, a terminal type nothing can draw with); empty when it is
// there or none was looked for (MIVO_HEADLESS=1, the caller's own line). A
// local call cannot go on without it.
std::string SysopScreenMissing();
// Closes the renderer (terminal restored) and prints the console messages
// kept for the sysop to stderr as UTF-8.
void ShutdownDevices();

// Messages written to the console before the door runs (start-up failures,
// language warnings) are kept so the sysop can read them after the end.
void KeepConsoleMessage(const std::string& cp437Text);
// How many console messages are kept for the sysop, and dropping the newest
// of them down to such a count: the test twins give back what was kept
// while they stood in, so the lines of one test or fuzz input never reach
// the next one; a message that reached the sysop another way is not
// printed again.
size_t KeptConsoleMessageCount();
void DropConsoleMessagesAfter(size_t count);

// Waits without spinning until the local keyboard or the port (fd) has
// input, a signal arrives, or timeoutMs passes; redraws the console first.
// With the test clock it advances virtual time instead.
// Returns true when something may be ready to read.
bool WaitForInput(int portFd, int timeoutMs);
// Redraw the console on the renderer if it changed.
void RefreshScreen();
// The kit's console may lag behind the caller's text inside one write; while
// it does, the kit leaves here the routine that brings it up to date, which
// runs before the screen is drawn (and before the kit itself looks at the
// console).
inline void (*consoleSettle)() = nullptr;
inline void SettleConsole() {
    if (consoleSettle != nullptr) consoleSettle();
}

// ---------------------------------------------------------------------------
// Signals: SIGHUP and SIGTERM become events; SIGPIPE is ignored. The loss of
// the sysop's terminal is an event of the same kind: the wait that notices it
// goes on headless (no renderer, no local keyboard) and reports it once.
// ---------------------------------------------------------------------------

enum class SignalEvent { None, HangUp, Terminate, TerminalLost };
void InstallSignalHandlers();
SignalEvent PendingSignal();     // reads and clears
void RaiseSignalEvent(SignalEvent e);  // for tests
// A rest of up to ms that watches for nothing but signals: it ends early
// when SIGHUP or SIGTERM comes, and draws the console first. For waits that
// look at the keys and the line themselves between rests (a wait for
// another program's lock). With the test clock, virtual time passes by as
// much, and the rest is still taken: what such a wait waits for is another
// process, which takes real time.
void RestFor(int ms);

// ---------------------------------------------------------------------------
// Files: DOS-style names, drive mapping (MIVO_DRIVE_X), case-blind lookup,
// DOS error numbers, open-mode bytes mapped to OFD locks.
// ---------------------------------------------------------------------------

// DOS error numbers used for run-time errors.
enum DosError : int {
    kOk = 0,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kInvalidAccess = 12,
    kLockViolation = 33,
    kFileExists = 80,
    kDiskReadError = 100,
    kDiskWriteError = 101,
    kFileNotAssigned = 102,
    kFileNotOpen = 103,
    kFileNotOpenForInput = 104,
    kFileNotOpenForOutput = 105,
};
int DosErrorFromErrno(int err);

// Translates a DOS-style name to a host path: '\' and '/' separate, "X:" maps
// through MIVO_DRIVE_X, each component matched case-blind when the exact
// spelling is missing. forCreate: the last component may be new; it gets the
// upper-case DOS spelling unless one in another case exists.
// Empty optional: not found (an unmapped drive, a missing directory).
std::optional<std::string> HostPath(const std::string& dosName, bool forCreate = false);

// Open-mode byte: low 3 bits access (0 read, 1 write, 2 read/write), bits
// 4-6 sharing (0 compatibility, 1 deny all, 2 deny write, 3 deny read,
// 4 deny none).
constexpr uint8_t kModeDefault = 0x02;
// The modes the door opens the BBS's files with: read with deny write for
// files other nodes read at the same time (20h), read or read/write with
// deny none for files every node keeps open (40h, 42h, USERON.BBS), and
// read/write with deny write for a record only this node writes (12h).
constexpr uint8_t kModeReadDenyWrite = 0x20;
constexpr uint8_t kModeReadDenyNone = 0x40;
constexpr uint8_t kModeReadWriteDenyNone = 0x42;
constexpr uint8_t kModeReadWriteDenyWrite = 0x12;

// Only the first this many bytes of a file are read unless the reader asks
// for more (SetReadLimit); the rest reads as the end of the file. Every file
// of a BBS that the door reads whole is far smaller.
constexpr int64_t kFileReadLimit = int64_t{1} << 20;
// A display file is streamed a block at a time: large art is shown whole,
// and a file that keeps growing still ends.
constexpr int64_t kDisplayReadLimit = int64_t{64} << 20;

// Only ordinary files are opened: a FIFO, a device or a directory under a
// file's name fails like a file that cannot be read (error 5), and opening
// one never waits. Files the door creates in a directory that is writable
// for its group belong to that group and are writable for it.

// What the file layer does while a whole-file lock it was asked to wait
// for is held by another program (a node that is saving, or one that is
// stuck): before each stretch of the wait it asks the kit's waiter, which
// runs the door's watches and says whether to go on. Each stretch waits in
// the kernel, which hands the lock over the moment it is free; it ends at
// the next tick of about 55 ms, or at once when SIGHUP or SIGTERM comes,
// and then the waiter is asked again. (Where the kernel's wait cannot be cut
// short, the layer asks for the lock after rests of a few milliseconds.)
// attempt counts from 0 within one wait; *since is the wait's own note of
// when it began, for the waiter to keep (waits may nest). The waiter may end
// the door (an exception passes through the file layer). Until a waiter is
// set (a tool that is no door), and after SetLockWaiter(nullptr), the layer
// waits in the kernel until the lock is had; the program's signals end such
// a wait as they end the program.
using LockWaiter = bool (*)(int attempt, int64_t* since);
void SetLockWaiter(LockWaiter waiter);

// Options of File::Open for a record that other nodes read and rewrite too
// (EXITINFO.BBS, PAGESTAT.RA).
// kOpenWaitForLock: a lock the open mode asks for that another program
// holds is waited for through the lock waiter before the open fails as a
// sharing violation.
constexpr uint8_t kOpenWaitForLock = 0x01;
// kOpenFresh: once the open mode's lock is had, the file's cached pages are
// dropped, so what is read is the file as it is now, also where another
// host has just written it (a network file system's cache may be older).
constexpr uint8_t kOpenFresh = 0x02;

class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Opens an existing file. Returns a DOS error (0 on success).
    int Open(const std::string& dosName, uint8_t mode, uint8_t options = 0);
    // Creates or truncates, read/write. Returns a DOS error.
    int Create(const std::string& dosName);
    // Opens for appending, creating when missing.
    int OpenAppend(const std::string& dosName);
    int Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Reads up to size bytes; *got receives how many (nothing beyond the
    // read limit). Returns a DOS error.
    int Read(void* buffer, size_t size, size_t* got);
    // How far this open file may be read: kFileReadLimit unless set (a
    // display file is read up to kDisplayReadLimit).
    void SetReadLimit(int64_t bytes) { readLimit_ = bytes; }
    // Writes all bytes or fails. Returns a DOS error. Bytes that the
    // file-size limit (ulimit -f) would cut off are not begun: the write
    // fails whole (error 101, "File too large").
    int Write(const void* data, size_t size);
    // Writes all bytes at offset in one call, leaving the file position
    // alone. A record that lies within the first 4096 bytes is never left
    // half written when the door is killed. A record that would end beyond
    // the file-size limit is not begun; one whose write stops half way
    // (a full disk, a broken network file system) gets `old` back, the
    // bytes it held before, when the caller knows them. Returns a DOS error.
    int WriteAt(int64_t offset, const void* data, size_t size, const void* old = nullptr);
    // The file's data on the disk before this returns (fdatasync): a saved
    // record survives a power cut. Returns a DOS error.
    int Sync();
    // Cuts the file (or lengthens it with zero bytes) to size bytes.
    int Truncate(int64_t size);
    int Seek(int64_t offset);
    int64_t Size() const;
    int64_t Position() const;
    // Byte-range lock (DOS 5Ch) on this descriptor: exclusive, no waiting.
    int LockRange(int64_t start, int64_t length);
    int UnlockRange(int64_t start, int64_t length);
    // Whole-file exclusive lock, waited for through the lock waiter while
    // another program holds the file; kLockViolation when the waiter gave
    // up. Once it is had the file's cached pages are dropped, so the record
    // is read as it is now.
    int LockExclusiveWait();
    // The same without waiting: kLockViolation at once when it is held.
    int TryLockExclusive();
    // Whole-file shared lock (readers together, no writer meanwhile),
    // waited for in the same way.
    int LockSharedWait();
    // Gives the whole-file lock back (the open mode's own lock stays).
    int Unlock();
    // Whether the file lies on a file system of this host's own (a local
    // disk, tmpfs), where every program reads the same cached pages: a
    // record written under the lock is what the next holder reads, before
    // it is synced. False on a network file system, or one not known.
    bool OnThisHostOnly() const;
    int Fd() const { return fd_; }
    const std::string& HostName() const { return host_; }

private:
    // Opens or creates the file to write with the given open(2) flags; a new
    // file gets its directory's group, an existing one is emptied when
    // truncate is set.
    int OpenToWrite(const std::string& dosName, int flags, bool truncate);
    // A whole-file lock of this kind (F_RDLCK, F_WRLCK), waited for when
    // asked to; the file's cached pages go once it is had.
    int WholeFileLock(short type, bool wait);

    int fd_ = -1;
    std::string host_;
    int openLock_ = 0;   // whole-file lock the open mode took: 0 none, 1 shared, 2 exclusive
    int64_t position_ = 0;
    int64_t readLimit_ = kFileReadLimit;
};

// Creates a file with its whole content at once, only when there is none:
// others never see it empty or half written, and a file another node made
// meanwhile is left alone (kFileExists). Returns a DOS error.
int CreateNew(const std::string& dosName, const void* data, size_t size);
// Gives a small file (a line or a record of at most 4096 bytes) new content
// in place, under an exclusive lock: the file keeps its inode, owner, group
// and mode, and a save needs write access to the file only, not to its
// directory. A missing file is created with CreateNew. The new bytes go in
// with one write from the start of the file and the rest is cut off
// afterwards, so a kill never leaves the start torn; they are on the disk
// when it returns. The lock is waited for through the lock waiter
// (kLockViolation when it gave up). Returns a DOS error.
int RewriteFile(const std::string& dosName, const void* data, size_t size);

// The system's words for the last failure of the file layer ("No space left
// on device"), for messages to the sysop; a lock another program held, or
// the file-size limit, is said in the layer's own words with its figure.
std::string LastFileErrorText();
// True when the last failure of the file layer was a lock that another
// program held (a wait for it that gave up, or an open that was refused).
bool LastFileErrorWasLock();

// DOS find-first: true when a file matching the (wildcard-free) name exists
// and its attributes fit the mask (3Fh: any).
bool FindFirst(const std::string& dosName, uint8_t attrMask = 0x3F);
bool FileExists(const std::string& dosName);
int DeleteFile(const std::string& dosName);

// Current directory, as the host reports it (no trailing separator except
// for the root).
std::string GetCurrentDir();
int ChangeDir(const std::string& dosName);
// A name expanded to a full path against the current directory (FExpand).
std::string FullPath(const std::string& dosName);
// Full path of the running program (argument 0 expanded).
std::string ProgramPath();

std::string GetEnv(const std::string& name);   // empty when unset

// ---------------------------------------------------------------------------
// Programs
// ---------------------------------------------------------------------------

// Runs a program with arguments, no shell involved; the renderer is
// suspended around it. The program gets the standard three descriptors and
// the caller's line, nothing else of the door's. Returns its exit status,
// or -1 when it could not be started.
int RunProgram(const std::string& dosProgram, const std::vector<std::string>& args);
// A descriptor that is the caller's line (fd:N), handed on to programs.
void NoteCallerLine(int fd);
// Splits a DOS parameter text into arguments at spaces.
std::vector<std::string> SplitArguments(const std::string& params);

// Switch the PC speaker off (nothing to do on a terminal).
void SpeakerOff();

// Code address of a call site, made independent of the load address.
uint32_t RelativeCodeAddress(const void* returnAddress);

}  // namespace plat
