// Multitasker support, direct video writes, the door's delay, and the kit's
// handle on the local console service.
//
// Where a DOS door spun on the keyboard or the tick count, we block in the
// platform's wait on the keyboard and the port until input comes or the next
// timer tick is due, so an idle node costs next to no CPU while the clock,
// the carrier and the status line still work.
#include <algorithm>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/term/term.h"
#include "kit/util/util.h"

namespace mivo {

MultitaskerState Multitasker;

namespace {

plat::Clock& TheClock() { return *plat::Dev().clock; }

}  // namespace

// ---------------------------------------------------------------------------
// Local console service
// ---------------------------------------------------------------------------

plat::Console& LocalConsole() { return *plat::Dev().console; }

void ConsoleOut(uint8_t ch) { LocalConsole().Write(ch); }

void ConsoleOut(const Text& text) { LocalConsole().Write(text); }

bool LocalKeyWaiting() {
    plat::Keyboard* kb = plat::Dev().keyboard;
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

uint32_t BiosTicks() { return plat::TicksAt(TheClock().Now()); }

// ---------------------------------------------------------------------------
// Multitasker support
// ---------------------------------------------------------------------------

void DetectMultitasker() {
    // Console output starts on the BIOS path; DoorStart turns direct video on
    // when CONFIG.RA asks for it. No DESQview runs under a POSIX system, so
    // the shadow buffer and the time-slice call never come into play: the
    // screen is the platform's cell buffer.
    Multitasker.DirectVideo = false;
    Multitasker.VideoSegment = 0xB800;
    Multitasker.DesqviewPresent = false;
}

namespace {

// Milliseconds until the tick count next changes. The clock gives the time of
// day in hundredths, so the count moves 50 or 60 ms apart; the platform's
// answer stops at 55, and a wait of 55 would end just before a change 60 ms
// away and cost a second wake. Waking up to 5 ms after the change instead
// costs nothing.
int MsToNextTick() {
    int ms = plat::MsUntilNextTick(TheClock().Now());
    if (ms < 1) ms = 1;
    if (ms >= 55) ms = 60;
    return ms;
}

}  // namespace

void ReleaseTimeSlice() { ReleaseTimeSliceFor(0); }

void ReleaseTimeSliceFor(int waitMs) {
    // The rest of the slice is spent blocked until the next tick is due (or
    // the longer wait the caller allows), or earlier when a key or a caller's
    // byte arrives. A source whose queue is full cannot be read now, so a wake
    // on it would only spin: then the slice is a plain sleep of one tick.
    int ms = std::max(waitMs, MsToNextTick());
    bool localBlocked = Keys.LocalKeyQueue.size() >= kQueueLimit && LocalKeyWaiting();
    bool remoteBlocked = !Core.LocalMode && Keys.RemoteKeyQueue.size() >= kQueueLimit && RemoteCharWaiting();
    if (localBlocked || remoteBlocked) {
        PlainDelay(static_cast<uint32_t>(MsToNextTick()));
        return;
    }
    bool remote = !Core.LocalMode;
    if (!plat::WaitForInput(remote ? FossilFd() : -1, ms) || !remote || !Fossil.port) return;
    // Woken for the port, yet the port's status may still be the one taken
    // while output was streaming: a look at the line (a wait of no time)
    // brings it up to date, so the key is read now and the next wait does not
    // return at once for the same byte.
    if (!RemoteCharWaiting() && !LocalKeyWaiting()) Fossil.port->WaitDrained(0);
}

// ---------------------------------------------------------------------------
// Direct video
// ---------------------------------------------------------------------------

void WriteVideoDirect(uint8_t column, uint8_t row, const Text& text) {
    if (row > 24) RunError(255);
    if (column >= plat::kColumns) return;
    size_t room = static_cast<size_t>(plat::kColumns - column);
    size_t len = std::min(text.size(), room);
    plat::Console& con = LocalConsole();
    uint8_t attr = con.attr;
    for (size_t i = 0; i < len; ++i) {
        con.PutCell(column + static_cast<int>(i), row, plat::Cell{static_cast<uint8_t>(text[i]), attr});
    }
}

// ---------------------------------------------------------------------------
// The door's delay
// ---------------------------------------------------------------------------

void DoorDelay(uint16_t ms) {
    if (!Core.DoorStarted) {
        PlainDelay(ms);
        return;
    }
    // Rounded to the nearest whole tick of 55 ms. The sum is taken wide: in
    // 16 bits a delay above 65508 ms would wrap to nothing.
    uint32_t ticks = (static_cast<uint32_t>(ms) + 27) / 55;
    if (ticks == 0) return;
    // The tick count falls back to 0 at midnight, so the ticks gone by are
    // counted modulo a day rather than compared with a fixed target; the
    // steady clock caps the wait in case the wall clock is set back or
    // forward meanwhile.
    uint32_t start = BiosTicks();
    int64_t steadyStart = TheClock().SteadyMs();
    int64_t steadyLimit = (static_cast<int64_t>(ticks) + 1) * 55 + 55;
    for (;;) {
        uint32_t now = BiosTicks();
        uint32_t gone = (now + plat::kTicksPerDay - start) % plat::kTicksPerDay;
        if (gone >= ticks) return;
        if (TheClock().SteadyMs() - steadyStart >= steadyLimit) return;
        PollInput();
        ReleaseTimeSlice();
    }
}

void ResetUtilState() { Multitasker = MultitaskerState{}; }

}  // namespace mivo
