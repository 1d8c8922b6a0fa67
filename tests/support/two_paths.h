// The door text device passes runs of ordinary text whole and takes every
// other byte through AvatarFilter, ExpandCode and AnsiLocal one at a time.
// These helpers write the same text both ways, each from a freshly started
// door, and tell where the two differ: what the caller received (and in how
// many sends), every console cell, the cursor, the window, the colours, the
// insert mode, the beeps, and the files and commands the codes asked for.
// Used by the device tests and by a fuzz target; no test framework here.
//
// The console alone is compared the same way (CompareConsoles): the ANSI
// interpreter shows the text with the rows it scrolls away left out of the
// cells wherever it can, and in its full model, where every byte is laid
// into cells; the console and the interpreter must end up the same.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/term/term.h"
#include "platform/testing/kit_seams.h"
#include "platform/testing/testing.h"

namespace twopaths {

enum class Caller : uint8_t { Tty, Ansi, Avatar };

struct Setup {
    Caller caller = Caller::Ansi;
    // The caller's terminal shows UTF-8 (MIVO_CALLER_CHARSET=utf8).
    bool utf8 = false;
    // Each text is written as a display file's block in this form
    // (WriteDisplayBytes) where set.
    bool displayFile = false;
    mivo::TextForm form;
    bool statusLine = false;   // rows 24 and 25 taken by the status line
    bool untrusted = false;    // the text is caller-written
    // The caller hangs up once this many bytes have reached him, or once
    // this much virtual time has passed (0: never). Both ways send the same
    // bytes in the same sends and let the same time pass at the same
    // points, so the door ends at the same place on both; the fuzz target
    // bounds by them the work one input may ask for.
    size_t hangUpAfterBytes = 0;
    int64_t hangUpAfterMs = 0;
    // ... or once the door has looked at the keyboard this many times (0:
    // never): every poll looks, and both ways poll at the same points.
    int hangUpAfterPolls = 0;
    // Virtual time that passes at every look at the keyboard (0: none), so
    // that the door's minute watch runs within a bound of polls.
    int64_t msPerPoll = 0;
    // The kit is reset before the first way is written. Every way ends with
    // a reset, so a caller whose last use of the kit was a Compare may leave
    // it out; the second way never needs it.
    bool resetFirst = true;
    // Each text is written as the display writes a file's blocks
    // (WriteBytes), where the console may lag behind the caller inside one
    // write and is brought up to date whenever it is looked at or drawn.
    bool wholeBlocks = false;
    // At this look at the keyboard (0: never) the sysop presses `key`, or a
    // hot key where it is 0; the hot key's routine draws the sysop's screen,
    // as the next wait would.
    int keyAtPoll = 0;
    uint8_t key = 0;
    // The stop keys set for the writes (none where empty).
    std::string stopKeys;
    // The texts of runs (the first way) from this length on are looked
    // through for the rows they scroll away, which the console then leaves
    // out of its cells (0: every text); the byte-by-byte way always lays
    // every row into cells.
    size_t skipRowsFrom = mivo::AnsiInterpreter::kSkipFrom;
};

struct Outcome {
    std::string sent;          // every byte the caller received
    size_t sends = 0;          // how many sends the port got
    std::string cells;         // character and attribute of every cell, row by row (TestDevices::Cells)
    int x = 0, y = 0;
    bool wrappedAtEdge = false;   // the cursor went on from column 80 by itself
    int left = 0, top = 0, right = 0, bottom = 0;
    uint8_t attr = 0, remoteAttr = 0;
    bool avatarInsert = false;
    int beeps = 0;
    std::string actions;       // files shown and commands run by the codes
    bool ended = false;        // a hang-up code ended the door
    // The console as the sysop's screen was drawn at the first status-line
    // update of a minute and at the hot key (empty where none came).
    std::string drawnAtMinute;
    std::string drawnAtHotKey;
};

namespace detail {

// ^A waits for Enter: this keyboard always has one.
// Every poll looks here; each look lets `msPerLook` of virtual time pass,
// and after `polls` looks (0: never) the caller hangs up.
class EndlessEnter : public plat::Keyboard {
public:
    EndlessEnter(plat::testing::TestClock& clock, plat::testing::ScriptedCaller& caller, int polls, int64_t msPerLook)
        : clock_(clock), caller_(caller), polls_(polls), msPerLook_(msPerLook) {}
    bool KeyWaiting() override {
        if (msPerLook_ > 0) clock_.Advance(msPerLook_);
        if (++looks_ == polls_) caller_.HangUp();
        if (looks_ == keyAt) queued = key == 0 ? std::string{'\0', static_cast<char>(kHotKey)} : std::string(1, static_cast<char>(key));
        return true;
    }
    uint8_t ReadKey() override {
        if (queued.empty()) return '\r';
        const auto k = static_cast<uint8_t>(queued[0]);
        queued.erase(0, 1);
        return k;
    }
    static constexpr uint8_t kHotKey = 35;   // Alt-H
    int keyAt = 0;
    uint8_t key = 0;
    std::string queued;

private:
    plat::testing::TestClock& clock_;
    plat::testing::ScriptedCaller& caller_;
    int polls_;
    int64_t msPerLook_;
    int looks_ = 0;
};

inline std::string& Actions() {
    static std::string actions;
    return actions;
}

// The sysop's screen: every cell as it is drawn.
class RecordingRenderer : public plat::Renderer {
public:
    std::string last;
    void Draw(const plat::Console& console) override {
        last = plat::testing::CellsOf(console);
    }
    void Suspend() override {}
    void Resume() override {}
    void Close() override {}
};

inline uint8_t RecordDisplay(const mivo::Text& name, const mivo::Text&, bool) {
    Actions() += "display " + name + "\n";
    return 0;
}
inline void RecordCommand(const mivo::Text& command) { Actions() += "run " + command + "\n"; }

}  // namespace detail

// Writes each text of `writes` as one write call of the program, from a
// reset kit (`reset`: reset it first; it is reset afterwards in any case).
inline Outcome Run(const std::vector<std::string>& writes, const Setup& setup, bool byteAtATime, bool reset = true) {
    plat::testing::TestDevices td;
    detail::EndlessEnter keys(td.clock, td.caller, setup.hangUpAfterPolls, setup.msPerPoll);
    plat::Dev().keyboard = &keys;
    detail::Actions().clear();

    if (reset) mivo::ResetKit();
    mivo::Screen.AnsiMode = setup.caller == Caller::Ansi;
    mivo::Screen.AvatarMode = setup.caller == Caller::Avatar;
    mivo::ExitInfo.SetStatusPage(setup.statusLine ? 2 : 10);
    mivo::ExitInfo.SetTimeLeft(1000);
    mivo::ExitInfo.SetConnectSpeed(9600);
    mivo::ExitInfo.SetUserName("Two Paths");
    mivo::Line.ComPort = 1;
    mivo::Kit.DoorStarted = true;
    mivo::DoorActions.DisplayFile = &detail::RecordDisplay;
    mivo::DoorActions.RunExternal = &detail::RecordCommand;
    // The port reads the caller's character set when it is opened.
    setenv("MIVO_CALLER_CHARSET", setup.utf8 ? "utf8" : "cp437", 1);
    mivo::StartFossil();
    unsetenv("MIVO_CALLER_CHARSET");
    mivo::InstallDoorDevice();
    if (setup.untrusted) mivo::SetUntrustedText(true);
    mivo::testing::SetByteAtATime(byteAtATime);
    if (!byteAtATime) mivo::Interpreters.Ansi.SkipScrolledRowsFrom(setup.skipRowsFrom);
    Outcome o;
    detail::RecordingRenderer screen;
    plat::Dev().renderer = &screen;
    // The sysop's screen is drawn where a minute's status-line update and a
    // hot key find the console: also the kit's own look must find it so.
    auto draw = [&screen](std::string& into) {
        plat::RefreshScreen();
        into = screen.last;
        if (plat::testing::CellsOf(mivo::LocalConsole()) != into) into += "(the kit's look differs)";
    };
    mivo::DoorRun.MinuteHook = [&](uint16_t) {
        if (o.drawnAtMinute.empty()) draw(o.drawnAtMinute);
    };
    keys.keyAt = setup.keyAtPoll;
    keys.key = setup.key;
    if (!setup.stopKeys.empty()) mivo::StopKeys.Set(setup.stopKeys);
    mivo::SysopKeys.HotKeyTable[detail::EndlessEnter::kHotKey] = [&] { draw(o.drawnAtHotKey); };
    td.caller.TakeOutput();
    const size_t sendsBefore = td.caller.sendCalls;
    if (setup.hangUpAfterBytes > 0) td.caller.HangUpAfter(setup.hangUpAfterBytes);
    if (setup.hangUpAfterMs > 0) td.caller.HangUpAt(td.clock.NowMs() + setup.hangUpAfterMs);

    try {
        for (const std::string& w : writes) {
            if (setup.displayFile) mivo::WriteDisplayBytes(w.data(), w.size(), setup.form);
            else if (setup.wholeBlocks) mivo::WriteBytes(w.data(), w.size());
            else mivo::Write(w);
        }
        if (setup.displayFile) mivo::EndDisplayText(setup.form);
    } catch (const mivo::DoorEndUnwind&) {
        o.ended = true;
    }
    o.sent = td.caller.TakeOutput();
    o.sends = td.caller.sendCalls - sendsBefore;
    const plat::Console& con = td.console;
    o.cells = td.Cells();
    o.x = con.WhereX();
    o.y = con.WhereY();
    o.wrappedAtEdge = con.WrappedAtEdge();
    o.left = con.WindowLeft();
    o.top = con.WindowTop();
    o.right = con.WindowRight();
    o.bottom = con.WindowBottom();
    o.attr = con.attr;
    o.remoteAttr = mivo::Screen.RemoteAttr;
    o.avatarInsert = mivo::Screen.AvatarInsert;
    o.beeps = con.beeps;
    o.actions = detail::Actions();
    plat::Dev().renderer = nullptr;
    mivo::ResetKit();
    return o;
}

// Empty when both ways give the same; otherwise what differs first.
inline std::string Difference(const Outcome& fast, const Outcome& slow) {
    auto number = [](const char* what, long long a, long long b) {
        char line[160];
        std::snprintf(line, sizeof line, "%s: %lld by runs, %lld byte by byte", what, a, b);
        return std::string(line);
    };
    if (fast.sent != slow.sent) {
        size_t at = 0;
        while (at < fast.sent.size() && at < slow.sent.size() && fast.sent[at] == slow.sent[at]) ++at;
        return number("the caller's bytes differ from byte", static_cast<long long>(at), static_cast<long long>(at)) +
               "; lengths " + std::to_string(fast.sent.size()) + " and " + std::to_string(slow.sent.size());
    }
    if (fast.sends != slow.sends) return number("sends", static_cast<long long>(fast.sends), static_cast<long long>(slow.sends));
    if (fast.cells != slow.cells) {
        size_t at = 0;
        while (fast.cells[at] == slow.cells[at]) ++at;
        const int cell = static_cast<int>(at / 2);
        return "console cell at column " + std::to_string(cell % plat::kColumns + 1) + ", row " +
               std::to_string(cell / plat::kColumns + 1) + " differs";
    }
    if (fast.x != slow.x) return number("cursor column", fast.x, slow.x);
    if (fast.y != slow.y) return number("cursor row", fast.y, slow.y);
    if (fast.wrappedAtEdge != slow.wrappedAtEdge)
        return number("cursor wrapped at the edge", fast.wrappedAtEdge, slow.wrappedAtEdge);
    if (fast.left != slow.left || fast.top != slow.top || fast.right != slow.right || fast.bottom != slow.bottom)
        return "the console window differs";
    if (fast.attr != slow.attr) return number("CurrentAttr", fast.attr, slow.attr);
    if (fast.remoteAttr != slow.remoteAttr) return number("RemoteAttr", fast.remoteAttr, slow.remoteAttr);
    if (fast.avatarInsert != slow.avatarInsert) return number("AvatarInsert", fast.avatarInsert, slow.avatarInsert);
    if (fast.beeps != slow.beeps) return number("beeps", fast.beeps, slow.beeps);
    if (fast.actions != slow.actions) return "files shown or commands run differ";
    if (fast.ended != slow.ended) return number("door ended", fast.ended, slow.ended);
    if (fast.drawnAtMinute != slow.drawnAtMinute) return "the sysop's screen at a minute's status-line update differs";
    if (fast.drawnAtHotKey != slow.drawnAtHotKey) return "the sysop's screen at the hot key differs";
    return std::string();
}

inline std::string Compare(const std::vector<std::string>& writes, const Setup& setup) {
    const Outcome fast = Run(writes, setup, false, setup.resetFirst);
    return Difference(fast, Run(writes, setup, true, false));
}

// ---------------------------------------------------------------------------
// The console alone: the rows a text scrolls away skipped, and in full
// ---------------------------------------------------------------------------

// Where the console and the interpreter stand before the writes.
struct ConsoleStart {
    bool statusLine = false;   // the window is rows 1 to 23
    // Shown first, in full both ways (a saved cursor, a sequence begun, a
    // wrap at the edge); then the cursor, the colour and the caller's
    // colour are set as below where they are not 0.
    std::string before;
    int x = 0, y = 0;
    uint8_t attr = 0, remoteAttr = 0;
};

struct ConsoleOutcome {
    std::string cells;
    int x = 0, y = 0;
    bool wrappedAtEdge = false;
    uint8_t attr = 0, remoteAttr = 0;
    int beeps = 0;
    uint64_t generation = 0;
};

namespace detail {

inline ConsoleOutcome ConsoleNow(const plat::Console& con) {
    return {plat::testing::CellsOf(con), con.WhereX(), con.WhereY(), con.WrappedAtEdge(), con.attr,
            mivo::Screen.RemoteAttr, con.beeps, con.Generation()};
}

inline std::string ConsoleDifference(const ConsoleOutcome& lazy, const ConsoleOutcome& full) {
    auto number = [](const char* what, long long a, long long b) {
        return std::string(what) + ": " + std::to_string(a) + " skipping rows, " + std::to_string(b) + " in full";
    };
    if (lazy.cells != full.cells) {
        size_t at = 0;
        while (lazy.cells[at] == full.cells[at]) ++at;
        const int cell = static_cast<int>(at / 2);
        return "console cell at column " + std::to_string(cell % plat::kColumns + 1) + ", row " +
               std::to_string(cell / plat::kColumns + 1) + " differs";
    }
    if (lazy.x != full.x) return number("cursor column", lazy.x, full.x);
    if (lazy.y != full.y) return number("cursor row", lazy.y, full.y);
    if (lazy.wrappedAtEdge != full.wrappedAtEdge)
        return number("cursor wrapped at the edge", lazy.wrappedAtEdge, full.wrappedAtEdge);
    if (lazy.attr != full.attr) return number("CurrentAttr", lazy.attr, full.attr);
    if (lazy.remoteAttr != full.remoteAttr) return number("RemoteAttr", lazy.remoteAttr, full.remoteAttr);
    if (lazy.beeps != full.beeps) return number("beeps", lazy.beeps, full.beeps);
    // A renderer draws only where the generation moved.
    if ((lazy.generation == 0) != (full.generation == 0)) return "one console changed, the other did not";
    return std::string();
}

// What follows the writes and shows what the interpreter kept: a sequence
// they left running goes on, the saved cursor comes back, 25 takes the
// caller's colour, and a character and the erases show the colour.
inline const std::string& Probe() {
    static const std::string probe = "1;5mP\x1B[uQ\x1B[25mR\x1B[K\r\nS\x1B[1KT";
    return probe;
}

}  // namespace detail

// The writes shown one after another on a console as `start` has it, by an
// interpreter that skips the rows they scroll away (texts of any length) or
// lays every row into cells; then the probe. After the writes and after the
// probe.
inline std::vector<ConsoleOutcome> ShowOnConsole(const ConsoleStart& start, const std::vector<std::string>& writes,
                                                 bool skipRows) {
    plat::testing::TestDevices td;
    mivo::ResetKit();
    plat::Console& con = td.console;
    if (start.statusLine) con.SetWindow(1, 1, plat::kColumns, plat::kRows - 2);
    mivo::AnsiInterpreter ansi;
    ansi.SkipScrolledRowsFrom(std::numeric_limits<size_t>::max());
    ansi.Show(con, start.before.data(), start.before.size());
    if (start.x != 0 || start.y != 0) con.GotoXY(start.x, start.y);
    if (start.attr != 0) con.attr = start.attr;
    if (start.remoteAttr != 0) mivo::Screen.RemoteAttr = start.remoteAttr;
    ansi.SkipScrolledRowsFrom(skipRows ? 0 : std::numeric_limits<size_t>::max());
    const uint64_t generation = con.Generation();
    std::vector<ConsoleOutcome> outcomes;
    for (const std::string& w : writes) ansi.Show(con, w.data(), w.size());
    outcomes.push_back(detail::ConsoleNow(con));
    outcomes.back().generation -= generation;
    ansi.Show(con, detail::Probe().data(), detail::Probe().size());
    outcomes.push_back(detail::ConsoleNow(con));
    outcomes.back().generation -= generation;
    mivo::ResetKit();
    return outcomes;
}

// Empty when both ways leave the console and the interpreter the same;
// otherwise what differs first.
inline std::string CompareConsoles(const ConsoleStart& start, const std::vector<std::string>& writes) {
    const std::vector<ConsoleOutcome> lazy = ShowOnConsole(start, writes, true);
    const std::vector<ConsoleOutcome> full = ShowOnConsole(start, writes, false);
    for (size_t i = 0; i < lazy.size(); ++i) {
        const std::string diff = detail::ConsoleDifference(lazy[i], full[i]);
        if (!diff.empty()) return diff + (i == 0 ? " after the writes" : " after the probe behind them");
    }
    return std::string();
}

}  // namespace twopaths
