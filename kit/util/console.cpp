// The kit's handle on the local console service and the clock: the console's
// cells and cursor, the BIOS keyboard, the plain delay, the tick count and
// the date; and the standard output that is the console's own until the door
// text device takes its place.
#include <algorithm>
#include <iostream>
#include <streambuf>

#include "kit/util/util.h"

namespace mivo {

namespace {

// The platform's device table stays where it is for the whole run (the
// devices in it are swapped, never the table), so every pass of the
// heartbeat looks into it without asking for it again. Kept as a plain
// pointer, filled at the first look: a guarded static would be tested for
// its first use at every look.
plat::Devices* table = nullptr;
plat::Devices& Table() {
    if (table == nullptr) table = &plat::Dev();
    return *table;
}

plat::Clock& TheClock() { return *Table().clock; }

// Writes each byte on the console and keeps each completed line for the
// sysop, who may not see the screen before the door ends. A lone LF starts
// a new line at column 1, as a message writer expects.
//
// A program that runs no door at all (a tool, a benchmark) has no console
// device: its output goes to the standard output it was started with.
class ConsoleBuf : public std::streambuf {
public:
    std::streambuf* original = nullptr;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (!LocalConsolePresent()) {
            return original != nullptr ? original->sputc(traits_type::to_char_type(c)) : c;
        }
        Put(static_cast<uint8_t>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (!LocalConsolePresent()) return original != nullptr ? original->sputn(s, n) : n;
        for (std::streamsize i = 0; i < n; ++i) Put(static_cast<uint8_t>(s[i]));
        return n;
    }
    int sync() override {
        if (!LocalConsolePresent() && original != nullptr) return original->pubsync();
        return 0;
    }

private:
    void Put(uint8_t b) {
        if (b == '\n') {
            if (!afterCr_) ConsoleOut('\r');
            ConsoleOut('\n');
            plat::KeepConsoleMessage(line_ + "\r\n");
            line_.clear();
        } else {
            ConsoleOut(b);
            if (b != '\r' && line_.size() < 1024) line_ += static_cast<char>(b);
        }
        afterCr_ = b == '\r';
    }
    std::string line_;
    bool afterCr_ = false;
};

// The stream buffer lives to the very end of the program: the standard
// streams are flushed after every static object has gone, and must still
// find their buffer then.
ConsoleBuf& ConsoleOutput() {
    static ConsoleBuf* buf = new ConsoleBuf;
    return *buf;
}

// While the door runs, the standard output is the console only until the
// door text device is in place. Done while the program starts, so even a
// message written before the kit's first call cannot land on a caller's line
// that happens to be the standard output.
[[maybe_unused]] const bool consoleOutputInstalled = [] {
    static std::ios_base::Init streamsReady;
    ConsoleOutput().original = std::cout.rdbuf(&ConsoleOutput());
    return true;
}();

}  // namespace

// ---------------------------------------------------------------------------
// Local console service
// ---------------------------------------------------------------------------

plat::Console& LocalConsole() {
    plat::SettleConsole();
    return *Table().console;
}

plat::Console& LocalConsoleAsIs() { return *Table().console; }

bool LocalConsolePresent() { return Table().console != nullptr; }

void ConsoleOut(uint8_t ch) { LocalConsole().Write(ch); }

void ConsoleOut(const Text& text) { LocalConsole().Write(text); }

int ConsoleScreenColumn() {
    const plat::Console& con = LocalConsole();
    return con.WindowLeft() + con.WhereX() - 1;
}

int ConsoleScreenRow() {
    const plat::Console& con = LocalConsole();
    return con.WindowTop() + con.WhereY() - 1;
}

bool LocalKeyWaiting() {
    plat::Keyboard* kb = Table().keyboard;
    return kb != nullptr && kb->KeyWaiting();
}

uint8_t LocalReadKey() {
    plat::Clock& clock = TheClock();
    // The keyboard is looked up afresh on each pass: a terminal that goes
    // away leaves the console headless.
    for (;;) {
        plat::Keyboard* kb = plat::Dev().keyboard;
        // The test keyboard's own read advances virtual time to its next key.
        if (kb != nullptr && (clock.IsVirtual() || kb->KeyWaiting())) return kb->ReadKey();
        if (kb == nullptr && clock.IsVirtual()) return 0;
        // A headless console has no keys: the reader waits as the BIOS
        // would. A wake without a key (a signal event waiting for the next
        // poll) is followed by a tick's sleep, so such a wait never spins.
        if (plat::WaitForInput(-1, 1000) && !LocalKeyWaiting()) clock.Sleep(55);
    }
}

bool LocalKeyboardPresent() { return plat::Dev().keyboard != nullptr; }

void WaitForLocalKey(int ms) {
    // A wake for an event that is still to be handled must not turn into a
    // spin: the caller handles it before it waits again.
    plat::WaitForInput(-1, ms);
}

void PlainDelay(uint32_t ms) {
    // Sleep takes an int; a delay beyond that range is done in slices.
    while (ms > 0) {
        uint32_t slice = std::min<uint32_t>(ms, 1u << 30);
        TheClock().Sleep(static_cast<int>(slice));
        ms -= slice;
    }
}

void WriteConsoleLine(const Text& text) {
    // The console's own standard output keeps each line itself. Once the
    // door text device is there the screen is gone when the door ends, so a
    // line that explains the end is kept here.
    const Text line = text + "\r\n";
    std::streambuf* out = std::cout.rdbuf();
    if (out == nullptr) return;
    if (out != &ConsoleOutput()) plat::KeepConsoleMessage(line);
    out->sputn(line.data(), static_cast<std::streamsize>(line.size()));
    out->pubsync();
}

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

uint32_t BiosTicks() { return TheClock().Ticks(); }

plat::DateTime ClockNow() { return TheClock().Now(); }

int64_t SteadyMs() { return TheClock().SteadyMs(); }

}  // namespace mivo
