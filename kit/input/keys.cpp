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

// How long the caller's terminal may take to send the rest of an escape
// sequence: ten looks, 10 ms apart.
constexpr int kEscLooks = 10;
constexpr int kEscLookMs = 10;
// A 0 from the terminal is the lead byte of an extended key only when its
// second byte follows within this time.
constexpr int kPairWaitMs = 1;

void Append(Text& queue, uint8_t c) { queue.push_back(static_cast<char>(c)); }

// Waits up to ms for a byte from the caller without spinning. A local key
// that is waiting would wake the platform's wait at once, so then, and after
// any other early wake, the rest of the time is a plain sleep. The platform
// looks at the port again after a wake, so a byte that woke it is seen.
void WaitForRemote(int ms) {
    if (ms <= 0 || RemoteCharWaiting()) return;
    int64_t deadline = SteadyMs() + ms;
    if (!LocalKeyWaiting()) plat::WaitForInput(FossilFd(), ms);
    if (RemoteCharWaiting()) return;
    int64_t rest = deadline - SteadyMs();
    if (rest > 0) PlainDelay(static_cast<uint32_t>(rest));
}

// Turns one byte from the caller (and what belongs to it) into queued keys.
void DecodeRemote(uint8_t c) {
    Text& q = Keys.RemoteKeyQueue;
    switch (c) {
    case 0: {
        // The second byte of a pair comes right behind the first. Where a DOS
        // door looked at the port 255 times in a row (about a millisecond),
        // we wait that long on the port instead of asking it 255 times.
        if (!RemoteCharWaiting()) WaitForRemote(kPairWaitMs);
        if (!RemoteCharWaiting()) return;  // a lone 0 stands for no key
        uint8_t d = FossilReadChar();
        Append(q, 0);
        Append(q, d);
        return;
    }
    case 1: Append(q, 0); Append(q, 115); return;    // Ctrl+Left
    case 3: Append(q, 0); Append(q, 81); return;     // PgDn
    case 6: Append(q, 0); Append(q, 116); return;    // Ctrl+Right
    case 7: Append(q, 0); Append(q, 83); return;     // Del
    case 18: Append(q, 0); Append(q, 73); return;    // PgUp
    case 22: Append(q, 0); Append(q, 82); return;    // Ins
    case 127: Append(q, 0); Append(q, 83); return;   // Del
    case 27: {
        for (int i = 0; i < kEscLooks && !RemoteCharWaiting(); ++i) WaitForRemote(kEscLookMs);
        if (!RemoteCharWaiting()) {
            Append(q, 27);
            return;
        }
        uint8_t d = FossilReadChar();
        if (d != '[') {
            Append(q, 27);
            Append(q, d);
            return;
        }
        // The rest of a cursor sequence is waited for as long as it takes,
        // with the time and the carrier watched between looks.
        for (;;) {
            Heartbeat.CheckTimeAndCarrier();
            if (RemoteCharWaiting()) break;
            WaitForRemote(plat::MsUntilNextTick(ClockNow()));
        }
        uint8_t e = FossilReadChar();
        uint8_t scan = 0;
        switch (e) {
        case 'A': scan = 72; break;
        case 'B': scan = 80; break;
        case 'C': scan = 77; break;
        case 'D': scan = 75; break;
        case 'H': scan = 71; break;
        case 'K': scan = 79; break;
        default: break;
        }
        if (scan != 0) {
            Append(q, 0);
            Append(q, scan);
        } else {
            Append(q, 27);
            Append(q, '[');
            Append(q, e);
        }
        return;
    }
    default: Append(q, c); return;
    }
}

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
    if (k >= 59 && k <= 68) {
        ShowStatusPage(static_cast<uint8_t>(k - 58), true);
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
    if (Kit.LocalMode || Keys.RemoteKeyQueue.size() >= kQueueLimit || !RemoteCharWaiting()) return;
    DecodeRemote(FossilReadChar());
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
    return ms >= kLongestKeyWaitMs ? kLongestKeyWaitMs : static_cast<int>(ms);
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
    sources.inputBlocked = localBlocked || remoteBlocked;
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
    SysopKeys = SysopKeyState{};
    ResetDisplayState();
}

}  // namespace mivo
