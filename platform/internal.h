// Contracts between the pieces of the platform layer (not for the kit).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace plat {

// The directory part of a path ("." for a bare name, "/" for one in the
// root) and its last component.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

// Opens the sysop's terminal (/dev/tty) through ncurses: the renderer and the
// local keyboard read through the same screen. Null when there is no
// terminal to use; when the terminal is there but its type cannot be drawn
// on, *unusableTerm (if given) receives the TERM value (empty when unset).
std::unique_ptr<Renderer> OpenTerminalRenderer(std::unique_ptr<Keyboard>* keyboard,
                                               std::optional<std::string>* unusableTerm = nullptr);
// A line of the terminal renderer's own below the door's screen, where the
// terminal has a row to spare (ASCII, shown reversed; empty takes it away).
// alert rings the bell. Shown at the next Draw.
void ShowCaption(Renderer& renderer, const std::string& text, bool alert);
// Why a terminal of this type (TERM, empty when unset) cannot be drawn on.
std::string UnusableTerminalText(const std::string& term);
// The sysop's terminal could not be used: says so on stderr and keeps keys
// typed there from echoing or raising signals while the door runs headless.
void QuietUnusableTerminal(const std::string& term);
// Puts back a terminal kept quiet as it was found, dropping keys typed on it.
void RestoreQuietTerminal();
// Around an external program: the quiet terminal's own settings, then quiet again.
void QuietTerminalForProgram(bool running);

// The line a sysop's terminal smaller than the door's 80 x 25 screen shows:
// what of the screen is cut, in the longest wording that fits its width.
std::string SizeNotice(int width, int height);
// A door without a sysop screen listens on the console socket named by
// MIVO_CONSOLE_SOCKET, if any (platform/console_socket.h); UseRealDevices
// starts it. Closing it tells the watchers why and removes it.
void StartConsoleSocket();
void CloseConsoleSocket(const std::string& why);

// The caller turned out to be on descriptor fd: when that is the terminal
// the sysop's screen is drawn on, the renderer is closed and the door goes on
// headless.
void ReleaseTerminalForCaller(int fd);

// The code page 437 byte that shows a Unicode character, -1 when none does.
// Only the upper half is searched (below 0x80 the code point is the byte):
// keys typed on the sysop's terminal come back to the kit this way.
int UnicodeToCp437(char32_t cp);

// The sysop's terminal as the BIOS keyboard: the key decoder reading it as
// the console (ESC before a key is Alt), and the keys it gave, waiting to be
// read. An ESC is held back for a short window: a lone ESC is 27, ESC with a
// letter in the same burst is Alt and that letter.
class TerminalKeyDecoder {
public:
    static constexpr int kEscapeWindowMs = KeyDecoder::kEscWindowMs;

    explicit TerminalKeyDecoder(bool utf8 = true) : decoder_(KeySource::Console, utf8) {}

    // A sequence the terminal's description names (F1, Up, ...) and the key
    // bytes it stands for; it wins over the built-in decoding.
    void AddSequence(const std::string& bytes, const std::string& keys) { decoder_.AddSequence(bytes, keys); }

    // Bytes read from the terminal at nowMs on a steady clock.
    void Feed(const uint8_t* data, size_t size, int64_t nowMs) { decoder_.Decode(data, size, nowMs, keys_); }
    // Decides what was held back once its window has passed.
    void Settle(int64_t nowMs) { decoder_.Settle(nowMs, keys_); }
    // Milliseconds until held-back bytes are decided, -1 when none are.
    int MsUntilSettled(int64_t nowMs) const { return decoder_.MsUntilDecided(nowMs); }

    bool HasKey() const { return head_ < keys_.size(); }
    uint8_t TakeKey() {
        if (!HasKey()) return 0;
        const auto k = static_cast<uint8_t>(keys_[head_++]);
        if (head_ == keys_.size()) {
            keys_.clear();
            head_ = 0;
        }
        return k;
    }

private:
    KeyDecoder decoder_;
    std::string keys_;   // decoded, from head_ on not yet read
    size_t head_ = 0;
};

// The signal self-pipe's read end, polled by WaitForInput so a signal wakes a wait.
int SignalFd();
// Empties the self-pipe (the pending events stay until PendingSignal).
void DrainSignalPipe();
// True while a SIGHUP or SIGTERM event waits for PendingSignal.
bool SignalEventWaiting();
// True while a SIGHUP or SIGTERM waits: an end of the door is asked for, and
// a wait inside a device (for the line to take output) stops to let the
// kit act on it.
bool EndSignalWaiting();

// A wait in one system call that the kernel ends the moment what it waits
// for comes (another program's lock, F_OFD_SETLKW), and that is still never
// deaf to the door: while a TickedWait is in place, a timer of this thread's
// ticks about once a BIOS tick (55 ms), and a call made through Call fails
// with EINTR at the next tick, or at once when SIGHUP or SIGTERM comes, so
// that the waiter can run the door's watches and make the call again.
// Between the calls the tick is held back and SIGHUP and SIGTERM restart
// what they interrupt, as everywhere else: nothing the watches do is cut
// short. Nothing of it is in place before the first TickedWait (no lock is
// contended), and the last one puts everything back as it found it; waits
// may nest.
class TickedWait {
public:
    TickedWait();
    ~TickedWait();
    TickedWait(const TickedWait&) = delete;
    TickedWait& operator=(const TickedWait&) = delete;

    // False where no timer could be had: the call would then block
    // unwatched, so the caller asks without waiting and rests between the
    // questions instead.
    bool Running() const;
    // call() with the tick and the end signals able to interrupt it; its
    // result, with errno as it left it. A SIGHUP or SIGTERM that came since
    // the last call ends this one before it begins (-1, EINTR).
    template <typename Fn>
    int Call(Fn call) {
        if (!OpenCall()) {
            errno = EINTR;
            return -1;
        }
        const int rc = call();
        const int err = errno;
        CloseCall();
        errno = err;
        return rc;
    }

private:
    bool OpenCall();
    void CloseCall();
};

// Around a wait of the file layer that blocks in the kernel: the console is
// drawn first (and a sysop's terminal that has gone is let go); afterwards
// the port asks its line afresh, and the test clock moves on by the time
// the wait took, as it does for RestFor.
void BeforeBlockedWait();
void AfterBlockedWait(int64_t tookMs);

// How many times the door's wait (WaitForInput) has ended, woken for input or
// at its timeout. A port that answers its status from what it last learned
// looks at the line again once this has moved: a byte that woke the wait is
// seen at once, and a wait that ran out means output is not streaming, so
// the answer of before it is stale (a modem's carrier, which wakes no wait
// on a line opened local, may have dropped meanwhile).
// Read inline: a streaming port asks before every piece it sends.
extern uint64_t waitsEnded;
inline uint64_t WaitsEnded() { return waitsEnded; }

// What the door's latest wait (WaitForInput, woken or timed out) saw on a
// descriptor it watched, if it ended no more than maxAgeMs ago: the poll
// events, 0 for none. False when it did not watch fd or is older. A device
// asked right after the wait answers from this instead of asking its
// descriptor again: a byte that woke the wait is read at once, and one that
// came after the look wakes the next wait at once.
bool LastWaitSaw(int fd, int maxAgeMs, short* events);

// Forgets which console the sysop's screen last showed, so the next
// RefreshScreen draws whatever console is in place then. The test twins call
// it as they go: a twin console of the next run may lie where this one lay,
// with as many changes, and would otherwise not be drawn at all.
void ForgetDrawnScreen();

// The pieces of a text between the characters that separate them, empty
// pieces left out: the parts of a path, the words of a parameter text.
template <typename IsSeparatorFn>
std::vector<std::string> SplitPieces(const std::string& text, IsSeparatorFn isSeparator) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (isSeparator(c)) {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// Milliseconds on the host's monotonic clock, for the devices' own timing
// (the kit's time comes through the Clock, which tests replace).
int64_t MonotonicMs();

// The host's clock: local wall time, a steady millisecond count, plain sleep.
Clock& RealClock();

// The local time of day kept between looks at the wall clock. Within one
// second of the wall clock only the hundredths move, and those are counted
// on the steady clock; the wall clock and the time zone (localtime) are
// looked at again only once that second can be over. So the BIOS tick count
// that the kit reads in every poll costs no time-zone conversion, and a
// midnight, a change of the clock or of summer time is seen within a second.
// The first hundredth of the day at which TicksAt reads ticks + 1 (beyond
// the day for the last tick of the day).
int64_t NextTickHundredths(uint32_t ticks);

class LocalTimeCache {
public:
    struct WallReading {
        int64_t seconds = 0;       // since the epoch
        int64_t nanoseconds = 0;   // within that second
    };
    // steadyNs: a steady clock in nanoseconds; readWall and toLocal are
    // asked only when the second can have changed.
    template <typename ReadWall, typename ToLocal>
    DateTime Now(int64_t steadyNs, ReadWall readWall, ToLocal toLocal) {
        if (!valid_ || steadyNs < steadyAt_ || steadyNs >= secondEndsAt_) {
            const WallReading w = readWall();
            if (!valid_ || w.seconds != second_) {
                local_ = toLocal(w.seconds);
                second_ = w.seconds;
            }
            valid_ = true;
            steadyAt_ = steadyNs;
            nsAt_ = w.nanoseconds;
            secondEndsAt_ = steadyNs + (1000000000 - w.nanoseconds);
        }
        DateTime t = local_;
        t.hundredths = static_cast<int>((nsAt_ + (steadyNs - steadyAt_)) / 10000000);
        return t;
    }

    // TicksAt(Now(...)), worked out again only once the steady clock has
    // reached the moment at which the count can move on: the first
    // hundredth that reads as the next tick, or the end of the second
    // (after which the wall clock is looked at again).
    template <typename ReadWall, typename ToLocal>
    uint32_t Ticks(int64_t steadyNs, ReadWall readWall, ToLocal toLocal) {
        if (ticksValid_ && steadyNs >= ticksFrom_ && steadyNs < ticksUntil_) return ticks_;
        const DateTime t = Now(steadyNs, readWall, toLocal);
        ticks_ = TicksAt(t);
        ticksValid_ = true;
        ticksFrom_ = steadyNs;
        const int64_t secondStart = ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 100;
        const int64_t next = NextTickHundredths(ticks_) - secondStart;
        ticksUntil_ = next >= 100 ? secondEndsAt_ : std::min(secondEndsAt_, steadyAt_ + next * 10000000 - nsAt_);
        return ticks_;
    }

    // The count last worked out, and the steady time up to which it holds.
    uint32_t HeldTicks() const { return ticks_; }
    int64_t TicksHoldUntil() const { return ticksValid_ ? ticksUntil_ : 0; }

private:
    bool valid_ = false;
    DateTime local_;            // the second's date and time, hundredths 0
    int64_t second_ = 0;        // the wall-clock second local_ is for
    int64_t steadyAt_ = 0;      // steady time of the last wall-clock look
    int64_t nsAt_ = 0;          // wall nanoseconds at that look
    int64_t secondEndsAt_ = 0;  // steady time at which that second is over
    // The tick count last worked out holds from ticksFrom_ to ticksUntil_.
    bool ticksValid_ = false;
    uint32_t ticks_ = 0;
    int64_t ticksFrom_ = 0;
    int64_t ticksUntil_ = 0;
};

// Whether the tick count last worked out still holds, judged from the
// kernel's coarse clock, which costs a fraction of a steady reading. The
// coarse clock is the steady one as of the kernel's last timer tick, so it
// is never ahead of it and seldom behind by more than two of its
// resolution: while it reads earlier than the count's end less three of
// them, the count cannot have moved on. A steady reading that finds it
// further behind leaves every answer to the steady clock until the next.
class CoarseTickGate {
public:
    explicit CoarseTickGate(int64_t resolutionNs)
        : margin_(3 * resolutionNs), lagLimit_(2 * resolutionNs),
          enabled_(resolutionNs > 0 && resolutionNs <= kLargestResolutionNs) {}

    bool Holds(int64_t coarseNs) const { return coarseNs < until_; }

    // After a steady reading and the coarse one right behind it: the count
    // holds until holdsUntilNs of the steady clock.
    void Learn(int64_t steadyNs, int64_t coarseNs, int64_t holdsUntilNs) {
        until_ = enabled_ && steadyNs - coarseNs <= lagLimit_ ? holdsUntilNs - margin_ : INT64_MIN;
    }

private:
    static constexpr int64_t kLargestResolutionNs = 10000000;
    int64_t margin_, lagLimit_;
    bool enabled_;
    int64_t until_ = INT64_MIN;
};

}  // namespace plat
