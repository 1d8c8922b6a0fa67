// The key reader: one polling pass over both keyboards, the two key queues,
// the decoding of what the caller's terminal sends, the stop keys of
// stoppable output, and the inactivity watch.
#include <algorithm>

#include "kit/input/input.h"
#include "kit/input/input_internal.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"

namespace mivo {

KeyState Keys;
TimeWatchState TimeWatch;

namespace {

// Bytes from the caller one pass reads at most (a read of the port's), so
// that a flood cannot keep the watches from running; while more wait, the
// rest between passes is skipped.
constexpr int kBytesPerPass = 4096;

void Append(Text& queue, uint8_t c) { queue.push_back(static_cast<char>(c)); }

// Runs a sysop routine with hot keys off and no stoppable output, and puts
// both back however the routine ends.
void RunHotKey(const HotKeyRoutine& routine) {
    struct Restore {
        StopKeyFilter saved;
        ~Restore() {
            StopKeys = saved;
            SysopKeys.HotKeysEnabled = true;
        }
    } restore{StopKeys};
    SysopKeys.HotKeysEnabled = false;
    StopKeys.Clear();
    routine();
}

void PollLocal() {
    if (!LocalKeyWaiting() || Keys.LocalKeyQueue.size() >= kQueueLimit) return;
    uint8_t c = LocalReadKey();
    if (c != 0) {
        Append(Keys.LocalKeyQueue, c);
        return;
    }
    uint8_t k = LocalReadKey();
    if (k >= plat::scan::kF1 && k < plat::scan::kF1 + 10) {
        ShowStatusPage(static_cast<uint8_t>(k - plat::scan::kF1 + 1), true);
        return;
    }
    if (k < 151 && SysopKeys.HotKeyTable[k] && SysopKeys.HotKeysEnabled) {
        HotKeyRoutine routine = SysopKeys.HotKeyTable[k];  // the routine may change the table
        RunHotKey(routine);
        return;
    }
    Append(Keys.LocalKeyQueue, 0);
    Append(Keys.LocalKeyQueue, k);
}

void PollRemote() {
    Keys.RemoteInputLeft = false;
    if (Kit.LocalMode || Keys.RemoteKeyQueue.size() >= kQueueLimit) return;
    // Once the carrier is gone, what the port still holds is not the
    // caller's (a modem's "NO CARRIER", line noise); a connection that ended
    // in order keeps its carrier until what came before the end is read.
    const uint16_t status = FossilStatusBits(plat::kStatusCarrier | plat::kStatusReceiveReady);
    if (!(status & plat::kStatusCarrier)) return;
    bool waiting = (status & plat::kStatusReceiveReady) != 0;
    plat::KeyDecoder& decoder = Keys.RemoteDecoder;
    // Most passes (one for every piece of output) find nothing to do, and
    // look at no clock.
    if (!waiting && !decoder.Holding()) return;
    Text& q = Keys.RemoteKeyQueue;
    // The time of the pass, looked up once and only when something of the
    // caller's depends on it: a flood of plain keys costs no clock.
    int64_t now = -1;
    const auto passTime = [&now] {
        if (now < 0) now = SteadyMs();
        return now;
    };
    const size_t before = q.size();
    // What the caller's terminal began is decided once its time is up (a
    // lone Esc is Esc, the key of this pass); a byte read after that is not
    // part of it.
    if (decoder.Holding()) {
        decoder.Settle(passTime(), q);
        if (q.size() != before) return;
    }
    // One key a pass, as from the keyboard: bytes are read until one is
    // decoded or none is waiting. Bytes that make no key (reports, strings,
    // noise) are all read before the pass ends, and so is the rest of a key
    // that has begun: none of it is left to wait for the next pass while
    // its time runs out.
    for (int taken = 0; waiting && q.size() < kQueueLimit; ++taken) {
        if (taken == kBytesPerPass) {
            Keys.RemoteInputLeft = true;
            break;
        }
        const uint8_t b = FossilReadChar();
        // On a UTF-8 line the port has made the caller's characters code
        // page 437 already; otherwise a UTF-8 character he types is read here.
        if (b >= 0x80) decoder.SetUtf8(FossilCharset() != plat::CallerCharset::Utf8);
        decoder.Decode(b, decoder.NeedsTime(b) ? passTime() : 0, q);
        if (q.size() != before && !decoder.Holding()) break;
        waiting = RemoteCharWaiting();
    }
}

}  // namespace

bool PollInput() {
    if (!Kit.DoorStarted) return LocalKeyWaiting();
    Heartbeat.CheckTimeAndCarrier();
    PollLocal();
    PollRemote();
    bool any = !Keys.LocalKeyQueue.empty() || !Keys.RemoteKeyQueue.empty();
    if (any) {
        Keys.IdleTicks = 0;
        Keys.IdleMark = 0;
    }
    if (static_cast<uint16_t>(Keys.IdleTicks - Keys.IdleMark) > kTicksPerMinute) {
        Keys.IdleMark = Keys.IdleTicks;
        uint16_t minutes = static_cast<uint16_t>(Keys.IdleTicks / kTicksPerMinute);
        if (Keys.InactivityHook && Keys.InactivityHook(minutes)) {
            WriteBbsLog("Keyboard inactivity timeout. User disconnected.");
            SetDtr(false);
            EndDoor(0);
        }
    }
    return any;
}

namespace {

constexpr double kMsPerTick = 65536.0 * 1000.0 / 1193180.0;
// However far the next thing is, a key wait looks at the line at least this
// often: a serial line's carrier drop does not always wake the wait.
constexpr int kLongestKeyWaitMs = 500;

// How long a key wait may sleep when no key comes: until the next whole
// minute of the time watch, the next idle minute or the next page-4 clock
// refresh, whichever is first. Nothing else the watch does changes between
// ticks, and a key, a caller's byte, a hang-up or a signal end the wait at
// once.
int KeyWaitMs() {
    uint32_t ticks = kTicksPerMinute + 1;
    if (!TimeWatch.ExternalRunning && TimeWatch.MinuteTicks < kTicksPerMinute) ticks = kTicksPerMinute - TimeWatch.MinuteTicks;
    else if (!TimeWatch.ExternalRunning) ticks = 1;
    uint16_t idle = static_cast<uint16_t>(Keys.IdleTicks - Keys.IdleMark);
    if (Keys.InactivityHook) ticks = std::min<uint32_t>(ticks, idle <= kTicksPerMinute ? kTicksPerMinute + 1 - idle : 1);
    if (ExitInfo.StatusPage() == 4) {
        uint32_t since = BiosTicks() - TimeWatch.ClockShownAt;
        ticks = std::min<uint32_t>(ticks, since <= kTicksPerMinute ? kTicksPerMinute + 1 - since : 1);
    }
    double ms = ticks * kMsPerTick;
    int wait = ms >= kLongestKeyWaitMs ? kLongestKeyWaitMs : static_cast<int>(ms);
    // A sequence the caller's terminal has begun is decided when its time
    // is up, whether or not another byte comes.
    if (Keys.RemoteDecoder.Holding()) wait = std::min(wait, Keys.RemoteDecoder.MsUntilDecided(SteadyMs()));
    return wait;
}

}  // namespace

uint8_t GetKey() {
    if (!Kit.DoorStarted) return LocalReadKey();
    while (!PollInput()) ReleaseTimeSliceFor(KeyWaitMs());
    Text& remote = Keys.RemoteKeyQueue;
    Text& local = Keys.LocalKeyQueue;
    if ((Keys.RemotePairPending && !remote.empty()) || local.empty()) {
        Keys.RemotePairPending = false;
        uint8_t c = static_cast<uint8_t>(remote.front());
        if (c == 0 && remote.size() > 1) Keys.RemotePairPending = true;
        remote.erase(0, 1);
        Keys.LastKeyLocal = false;
        return c;
    }
    uint8_t c = static_cast<uint8_t>(local.front());
    local.erase(0, 1);
    Keys.LastKeyLocal = true;
    return c;
}

bool CallerKeysUnread() { return !Keys.RemoteKeyQueue.empty() || Keys.RemoteDecoder.Holding(); }

void PutKeyBack(uint8_t key) {
    Text& q = Keys.LastKeyLocal ? Keys.LocalKeyQueue : Keys.RemoteKeyQueue;
    q.insert(q.begin(), static_cast<char>(key));
}

void FlushKeys() {
    while (PollInput()) GetKey();
}

uint8_t WaitForKeyIn(const Text& keySet) {
    for (;;) {
        uint8_t c = GetKey();
        if (c == 0) GetKey();
        if (keySet.find(static_cast<char>(c)) != Text::npos) return c;
    }
}

void SetStopKeys(const Text& keySet) {
    StopKeys.Set(keySet);
    if (!Kit.LocalMode) WaitOutputDrained();
}

// The heartbeat's feed to the stop keys of running output: a key read here
// that stops output waits for the program; any other key is dropped.
bool StopKeyWaiting() {
    if (!StopKeys.Armed()) return PollInput();
    if (StopKeys.Triggered()) return true;
    if (!PollInput()) return false;
    uint8_t c = GetKey();
    if (c == 0) {
        GetKey();
        return false;
    }
    if (StopKeys.Stops(c)) {
        PutKeyBack(c);
        return true;
    }
    return false;
}

uint8_t WaitForStopKey() {
    while (!StopKeyWaiting()) {
        if (Keys.LocalKeyQueue.empty() && Keys.RemoteKeyQueue.empty()) ReleaseTimeSlice();
    }
    uint8_t c = GetKey();
    if (!Kit.LocalMode) PurgeRemoteOutput();
    StopKeys.Clear();
    return c;
}

RestSources KeyRestSources() {
    // A source whose queue is full cannot be read now; a wake on it would
    // only spin.
    RestSources sources;
    const bool localBlocked = Keys.LocalKeyQueue.size() >= kQueueLimit && LocalKeyWaiting();
    const bool remoteBlocked = !Kit.LocalMode && Keys.RemoteKeyQueue.size() >= kQueueLimit && RemoteCharWaiting();
    // After the carrier is gone the port is read no more (the door is only
    // finishing the caller's queued keys), so it is not waited on either.
    const bool remoteGone = !Kit.LocalMode && FossilPort() != kNoPort && !CarrierPresent();
    sources.inputBlocked = localBlocked || remoteBlocked || remoteGone;
    // Bytes the last pass left at the port for the next one: no rest.
    sources.inputReady = Keys.RemoteInputLeft && !sources.inputBlocked;
    if (!sources.inputBlocked && !Kit.LocalMode) sources.lineFd = FossilFd();
    return sources;
}

void PurgeRemoteOutput() {
    // Without a port there is nothing to purge and no line to send a break on.
    if (FossilPort() == kNoPort) return;
    FossilPurgeOutput();
    if (ModemImage.SendBreakOnPurge()) {
        FossilBreak(true);
        PlainDelay(250);
        FossilBreak(false);
        PlainDelay(250);
    }
}

bool InactivityWarning(uint16_t idleMinutes) {
    switch (idleMinutes) {
    case 3:
        Write(LanguagePrompt(67));
        WriteLn("\x07");
        return false;
    case 4:
        Write(LanguagePrompt(66));
        WriteLn("\x07");
        WaitOutputDrained();
        return true;
    default:
        return false;
    }
}

void ResetInputState() {
    Keys = KeyState{};
    TimeWatch = TimeWatchState{};
    // The hot-key table is emptied in place: a fresh state would make, move
    // and destroy 151 routines, and the kit is reset for every test and
    // every fuzz input.
    for (HotKeyRoutine& slot : SysopKeys.HotKeyTable) slot = nullptr;
    SysopKeys.HotKeysEnabled = true;
    SysopKeys.ShellEnterText.clear();
    SysopKeys.ShellLeaveText.clear();
    ResetDisplayState();
}

}  // namespace mivo
