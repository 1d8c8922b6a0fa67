// Test twins of the platform's devices: a virtual clock, a scripted local
// keyboard, a scripted caller on the serial port, and the cell-buffer console
// without a renderer. Install them with TestDevices; the kit then runs inside
// the test process, and minutes of door time pass in milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat::testing {

class TestClock : public Clock {
public:
    DateTime Now() override;
    int64_t SteadyMs() override { return steadyMs_; }
    void Sleep(int ms) override { Advance(ms); }
    bool IsVirtual() const override { return true; }

    void Set(const DateTime& t);          // local date and time (the weekday follows from the date)
    void SetTime(int hour, int minute, int second = 0, int hundredths = 0);
    void Advance(int64_t ms);
    int64_t NowMs() const { return steadyMs_; }

private:
    // Milliseconds since 2000-01-01 00:00 local.
    int64_t wallMs_ = 0;
    int64_t steadyMs_ = 0;
    // The moment last asked for and its date and time: the kit asks the
    // time several times in every poll, and virtual time stands still
    // between the waits.
    int64_t shownMs_ = INT64_MIN;
    DateTime shown_;
    // The date of the day last asked for: the day changes seldom.
    int64_t dateDay_ = INT64_MIN;
    int dateYear_ = 2000, dateMonth_ = 1, dateDayOfMonth_ = 1;
};

// Keys typed on the local keyboard, optionally at a given virtual time.
class ScriptedKeyboard : public Keyboard {
public:
    explicit ScriptedKeyboard(TestClock* clock) : clock_(clock) {}
    bool KeyWaiting() override;
    uint8_t ReadKey() override;
    bool Lost() const override { return lost; }

    void Type(const std::string& keys, int64_t atMs = -1);   // ordinary keys
    void Extended(uint8_t scanCode, int64_t atMs = -1);      // 0 then scan code
    size_t Pending() const { return keys_.size() - next_; }
    // Earliest virtual time at which a key becomes due, -1 when none.
    int64_t NextDue() const;
    // Keys come in the order typed; a key is readable once its time has come
    // and the keys before it are read. ReadKey with none waiting advances the
    // clock to the next key (0 when nothing is scripted).

    bool lost = false;   // the sysop's terminal has gone

private:
    struct Key { uint8_t ch; int64_t at; };
    TestClock* clock_;
    std::vector<Key> keys_;   // typed, the first unread one at next_
    size_t next_ = 0;
};

// The caller at the other end of the serial port.
class ScriptedCaller {
public:
    explicit ScriptedCaller(TestClock* clock) : clock_(clock) {}

    void Send(const std::string& bytes, int64_t atMs = -1);  // caller types
    // The caller types at a steady pace: byte i comes at atMs + i * everyMs.
    void SendPaced(const std::string& bytes, int64_t atMs, int64_t everyMs);
    std::string TakeOutput();            // everything the door sent so far
    size_t Pending() const { return input_.size() - next_; }   // sent, not yet read by the door
    const std::string& Output() const { return output_; }
    void HangUp() { carrier = false; }
    // The caller hangs up at a virtual time (a wait wakes then, as the kit's
    // carrier watch would see the drop at its next look).
    void HangUpAt(int64_t atMs) { hangUpAtMs = atMs; }
    // The caller hangs up once this many more bytes have reached him, as a
    // caller who has seen enough does; a fuzz target bounds by it the
    // output one input may ask for.
    void HangUpAfter(size_t bytes) { hangUpAtByte_ = delivered_ + bytes; }
    // Earliest virtual time at which a byte becomes due (or the scheduled
    // hang-up comes), -1 when none.
    int64_t NextDue() const;
    // The carrier now, with a scheduled hang-up applied.
    bool Carrier();

    bool carrier = true;
    // The hang-up is the end of a connection (a telnet caller closing it):
    // the bytes sent before it still arrive, and the carrier stays until
    // they are read. Otherwise it is a modem's carrier drop.
    bool orderlyHangUp = false;
    bool initAnswers = true;   // the "driver" answers 1954h
    bool dtr = true;
    int inits = 0, deinits = 0, purges = 0, breaks = 0, dtrDrops = 0;
    size_t sendCalls = 0;      // how many Send calls the port got
    // What the port says Send takes without waiting for the line: as much
    // as comes, unless a test makes it a slow line's.
    size_t sendRoom = static_cast<size_t>(-1);
    int64_t hangUpAtMs = -1;   // scheduled hang-up, -1 none
    // What the kit told the port about the caller's terminal: the caller
    // then types and receives in this character set.
    CallerCharset charset = CallerCharset::Cp437;
    bool avatarCommands = false;
    // The port takes in everything that has come at its first look, as the
    // real port reads its descriptor a block at a time: a wait then no
    // longer wakes for bytes the port holds (a UTF-8 line always does so).
    bool portReadsAhead = false;

    // Used by the port twin.
    bool HasInput() const;
    int Take();
    void Deliver(const uint8_t* data, size_t size) {
        output_.append(reinterpret_cast<const char*>(data), size);
        delivered_ += size;
        if (hangUpAtByte_ > 0 && delivered_ >= hangUpAtByte_) carrier = false;
    }
    void ClearOutput() { output_.clear(); }

private:
    struct Byte { uint8_t b; int64_t at; };
    TestClock* clock_;
    // Bytes sent, the first unread one at next_: the port looks at the
    // front for every poll, and a plain array is the cheapest to look at.
    std::vector<Byte> input_;
    size_t next_ = 0;
    std::string output_;
    size_t delivered_ = 0;          // bytes that reached him, taken or not
    size_t hangUpAtByte_ = 0;       // 0: no such hang-up
};

// Every cell of a console, row by row: its character, then its attribute.
std::string CellsOf(const Console& console);

// Faults of a file system that the machine cannot be made to show at will:
// the next `count` calls of the kind on any file of the file layer fail
// with err, as a network file system that invalidated the descriptor
// (EBADFD) or lost the data on its way (EIO) makes them fail. A failed
// write of a record writes its first cutAfter bytes before it fails, as a
// write cut short does (0: nothing). Defined by the file layer; count 0
// clears.
enum class FileCall { Write, Sync, Close };
void FailFileCalls(FileCall call, int err, int count = 1, size_t cutAfter = 0);

// Every file system taken for one that other hosts share too (a network
// file system), as a test cannot mount one at will; false puts that back.
void TakeFileSystemsAsShared(bool shared);
// Calls watcher with the descriptor each time a file's data is about to be
// synced (an empty function ends that): what else holds then, a lock say.
void WhenFilesSync(std::function<void(int fd)> watcher);

// The tick that cuts the file layer's waits in the kernel for another
// program's lock short, so that the door's watches run (55 ms; 0 puts that
// back): a test that makes it long shows what else ends such a wait. And
// waits without the tick, as where no timer can be had: they ask again
// after short rests instead of waiting in the kernel.
void SetLockWaitTick(int ms);
void WaitForLocksWithoutTicks(bool on);

// Installs the twins into plat::Dev() for its lifetime and puts the previous
// devices back afterwards.
class TestDevices {
public:
    TestDevices();
    ~TestDevices();
    TestDevices(const TestDevices&) = delete;
    TestDevices& operator=(const TestDevices&) = delete;

    TestClock clock;
    ScriptedKeyboard keyboard{&clock};
    ScriptedCaller caller{&clock};
    Console console;
    // COM numbers that OpenComPort was asked for, last first.
    uint32_t lastComNumber = 0;
    bool portAvailable = true;   // false: OpenComPort gives no port at all
    // The drop-file handle the kit asked for last (-1: none), and what the
    // check of a handle answers; the port over it is the scripted caller.
    int lastHandle = -1;
    HandleKind lastHandleKind = HandleKind::Socket;
    HandleCheck handleCheck = HandleCheck::Ok;
    // How often the port over standard input and output was opened, and
    // how often any port was.
    int stdioOpens = 0;
    int portOpens = 0;
    // The caller's lines the door asked for the sysop's screen beside, in
    // order, how many ports had been opened when it first asked, and what
    // the twin answers (the twins' screen is the console above whatever it
    // answers).
    std::vector<CallerLine> consoleAsked;
    int portOpensBeforeConsole = -1;
    ConsoleAnswer consoleAnswer = ConsoleAnswer::NoTerminal;
    // Called whenever the door waits, before virtual time moves on: the
    // door is idle then and its screens are as it left them, so a test
    // may look at them at a moment of its choosing.
    std::function<void()> beforeWait;

    // Row text of the console (0-based row), trailing blanks kept.
    std::string RowText(int row0) const;
    // The console as 25 lines of text joined with '\n'.
    std::string ScreenText() const;
    // Every cell of the console, row by row, as it lies in the console: its
    // character, then its attribute. Taken in whole rows, for fuzz targets
    // that hold two screens against each other for every input.
    std::string Cells() const { return CellsOf(console); }

private:
    Devices saved_;
    TestDevices* previous_ = nullptr;   // twins installed before these (nested)
    size_t keptMessages_ = 0;           // console messages kept before these stood in
};

}  // namespace plat::testing
