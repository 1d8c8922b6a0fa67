// Multitasker support, direct video writes, the door's delay, the rest
// between the heartbeat's passes, and the kit flags and heartbeat slot that
// live on this floor.
//
// Where a DOS door spun on the keyboard or the tick count, we block in the
// platform's wait on the keyboard and the port until input comes or the next
// timer tick is due, so an idle node costs next to no CPU while the clock,
// the carrier and the status line still work.
#include <algorithm>

#include "kit/util/util.h"

namespace mivo {

MultitaskerState Multitasker;
KitFlags Kit;
HeartbeatSlot Heartbeat = LocalConsoleHeartbeat();

HeartbeatSlot LocalConsoleHeartbeat() {
    HeartbeatSlot slot;
    slot.PollInput = [] { return LocalKeyWaiting(); };
    slot.GetKey = [] { return LocalReadKey(); };
    slot.StopKeyWaiting = [] { return false; };
    slot.WaitForKeyIn = [](const Text& keySet) {
        for (;;) {
            uint8_t c = LocalReadKey();
            if (c == 0) LocalReadKey();
            if (keySet.find(static_cast<char>(c)) != Text::npos) return c;
        }
    };
    slot.CheckTimeAndCarrier = [] {};
    slot.CheckSignalEvents = [] {};
    slot.WatchBlockedWait = [] { return true; };
    slot.Rest = [] { return RestSources{}; };
    return slot;
}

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
    int ms = plat::MsUntilNextTick(ClockNow());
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
    // The platform looks at the port again after every wake, so a key that
    // woke us is seen by the next pass.
    const RestSources sources = Heartbeat.Rest();
    // What the last pass left unread at the port is read at once: a wait
    // would not wake for bytes already taken in from the line.
    if (sources.inputReady) return;
    int ms = std::max(waitMs, MsToNextTick());
    if (sources.inputBlocked) {
        PlainDelay(static_cast<uint32_t>(MsToNextTick()));
        return;
    }
    plat::WaitForInput(sources.lineFd, ms);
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
    if (!Kit.DoorStarted) {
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
    int64_t steadyStart = SteadyMs();
    int64_t steadyLimit = (static_cast<int64_t>(ticks) + 1) * 55 + 55;
    for (;;) {
        uint32_t now = BiosTicks();
        uint32_t gone = (now + plat::kTicksPerDay - start) % plat::kTicksPerDay;
        if (gone >= ticks) return;
        if (SteadyMs() - steadyStart >= steadyLimit) return;
        Heartbeat.PollInput();
        ReleaseTimeSlice();
    }
}

// ---------------------------------------------------------------------------
// Waits for another program's lock
// ---------------------------------------------------------------------------

bool WaitForLockAgain(int attempt, int64_t* since) {
    const int64_t now = SteadyMs();
    if (attempt == 0) *since = now;
    if (now - *since >= kLockWaitMs) return false;
    // A hang-up, the time limit, a signal or the sysop's keys end the door
    // here, with the lock never had.
    if (!Heartbeat.WatchBlockedWait()) return false;
    // The file layer waits next, blocked in the kernel until the lock comes
    // or the next tick: what the door wrote for the caller ("Saving Line")
    // goes on its way first, as before every rest of the door.
    Heartbeat.Rest();
    return true;
}

void ResetUtilState() {
    Multitasker = MultitaskerState{};
    Kit = KitFlags{};
    Heartbeat = LocalConsoleHeartbeat();
}

}  // namespace mivo
