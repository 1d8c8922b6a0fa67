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

// A lone Esc is one that nothing follows within this time (where a DOS door
// looked at the port ten times, 10 ms apart). A terminal sends a key's
// sequence whole, so each of its bytes follows the one before within the
// same time; a sequence whose next byte does not is line noise and is
// dropped, and the byte after the pause is a key of its own.
constexpr int kEscWindowMs = 100;
// However its bytes trickle in, a sequence this old is given up.
constexpr int kSequenceLimitMs = 1000;
// No terminal sends a key as a longer sequence than this.
constexpr size_t kSequenceMax = 32;
// Bytes of unfinished sequences one pass takes at most, so a flood of
// sequence bytes cannot keep the watches from running.
constexpr int kBytesPerPass = 64;
// A 0 from the terminal is the lead byte of an extended key only when its
// second byte follows within this time.
constexpr int kPairWaitMs = 1;

constexpr uint8_t kEsc = 27;

void Append(Text& queue, uint8_t c) { queue.push_back(static_cast<char>(c)); }

void AppendExtended(Text& queue, uint8_t scan) {
    Append(queue, 0);
    Append(queue, scan);
}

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

// ---------------------------------------------------------------------------
// Escape sequences of the caller's terminal. What a PC-style or VT-style
// terminal sends for a key is turned into the code the local keyboard gives
// for the same key (0 and the BIOS scan code), so the door sees one key
// whichever side it came from.
// ---------------------------------------------------------------------------

bool IsParameterByte(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediateByte(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// PC scan codes of the letter keys, 'a' to 'z'.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// ESC and a letter or digit is what a terminal sends for that key with Alt
// (or Meta) held: the local keyboard's Alt code for it, or 0 when the byte
// is no such key.
uint8_t AltScan(uint8_t c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return kLetterScan[c - 'a'];
    if (c == '0') return 129;
    if (c >= '1' && c <= '9') return static_cast<uint8_t>(120 + (c - '1'));
    return 0;
}

// Function key n (1 to 12) with the modifier parameter of a VT-style
// terminal (1 + shift 1, alt 2, ctrl 4, meta 8; anything else is none): the
// local keyboard's codes for F1-F10 and their Shift, Ctrl and Alt forms, and
// for F11 and F12.
uint8_t FunctionScan(int n, int modifier) {
    const int m = modifier >= 2 && modifier <= 16 ? modifier - 1 : 0;
    const bool shift = (m & 1) != 0, alt = (m & 2) != 0, ctrl = (m & 4) != 0;
    if (n <= 10) return static_cast<uint8_t>((alt ? 104 : ctrl ? 94 : shift ? 84 : 59) + n - 1);
    return static_cast<uint8_t>((alt ? 139 : ctrl ? 137 : shift ? 135 : 133) + n - 11);
}

// The first two numbers of a sequence's parameter text and how many there
// are; false when it has a private marker or an intermediate byte (terminal
// reports, never keys).
bool SequenceParameters(const Text& text, int* first, int* second, int* count) {
    int values[2] = {0, 0};
    int at = 0;
    for (unsigned char c : text) {
        if (c >= '0' && c <= '9') {
            if (at < 2 && values[at] < 10000) values[at] = values[at] * 10 + (c - '0');
        } else if (c == ';') {
            ++at;
        } else {
            return false;
        }
    }
    *first = values[0];
    *second = values[1];
    *count = at + 1;
    return true;
}

// The keys a complete sequence stands for: ESC, the introducer ('[' or
// 'O'), its parameter and intermediate bytes, and its final byte. Empty when
// it stands for no key the door knows; it is then dropped whole.
Text SequenceKeys(const Text& seq) {
    Text keys;
    const uint8_t intro = static_cast<uint8_t>(seq[1]);
    const uint8_t final = static_cast<uint8_t>(seq.back());
    if (intro == '[' && seq.size() == 4 && seq[2] == '[') {
        // The Linux console's F1-F5: ESC [ [ A..E.
        if (final >= 'A' && final <= 'E') AppendExtended(keys, FunctionScan(final - 'A' + 1, 1));
        return keys;
    }
    int p = 0, modifier = 0, count = 0;
    if (!SequenceParameters(seq.substr(2, seq.size() - 3), &p, &modifier, &count)) return keys;
    if (intro == 'O' && count == 1 && p > 1) modifier = p;   // ESC O 2 P: an older Shift-F1
    uint8_t scan = 0;
    switch (final) {
    case 'A': scan = 72; break;    // Up
    case 'B': scan = 80; break;    // Down
    case 'C': scan = 77; break;    // Right
    case 'D': scan = 75; break;    // Left
    case 'H': scan = 71; break;    // Home
    case 'F': scan = 79; break;    // End
    case 'K': scan = intro == '[' ? 79 : 0; break;   // End of ANSI-BBS terminals
    case 'Z': scan = intro == '[' ? 15 : 0; break;   // Shift-Tab
    case 'P': case 'Q': case 'R': case 'S':
        if (intro == 'O' || p == 1) scan = FunctionScan(final - 'P' + 1, modifier);
        break;
    case '~':
        if (intro != '[') break;
        switch (p) {
        case 1: case 7: scan = 71; break;   // Home
        case 2: scan = 82; break;           // Ins
        case 3: scan = 83; break;           // Del
        case 4: case 8: scan = 79; break;   // End
        case 5: scan = 73; break;           // PgUp
        case 6: scan = 81; break;           // PgDn
        case 11: case 12: case 13: case 14: case 15: scan = FunctionScan(p - 10, modifier); break;
        case 17: case 18: case 19: case 20: case 21: scan = FunctionScan(p - 11, modifier); break;
        case 23: case 24: scan = FunctionScan(p - 12, modifier); break;
        default: break;
        }
        break;
    default:
        // The keypad in application mode: Enter, the digits and the signs.
        if (intro != 'O') break;
        if (final == 'M') Append(keys, 13);
        else if (final >= 'p' && final <= 'y') Append(keys, static_cast<uint8_t>('0' + final - 'p'));
        else if (final >= 'j' && final <= 'o') Append(keys, static_cast<uint8_t>("*+,-./"[final - 'j']));
        else if (final == 'X') Append(keys, '=');
        break;
    }
    if (scan != 0) AppendExtended(keys, scan);
    return keys;
}

void DecodeRemote(uint8_t c);

// The next byte of a sequence that has begun (Keys.RemoteSequence holds at
// least its ESC).
void ContinueSequence(uint8_t b) {
    Text& seq = Keys.RemoteSequence;
    Text& q = Keys.RemoteKeyQueue;
    Keys.RemoteSequenceLast = SteadyMs();
    if (seq.size() == 1) {
        if (b == '[' || b == 'O') {
            seq.push_back(static_cast<char>(b));
            return;
        }
        // Not a lone Esc: the ESC was the terminal's Alt prefix.
        seq.clear();
        if (uint8_t scan = AltScan(b)) {
            AppendExtended(q, scan);
            return;
        }
        DecodeRemote(b);
        return;
    }
    const bool linuxFunction = seq.size() == 3 && seq[2] == '[';
    if (IsFinalByte(b) && !(seq.size() == 2 && seq[1] == '[' && b == '[')) {
        seq.push_back(static_cast<char>(b));
        q += SequenceKeys(seq);
        seq.clear();
        return;
    }
    if (!linuxFunction && (IsParameterByte(b) || IsIntermediateByte(b) || (seq.size() == 2 && b == '['))) {
        seq.push_back(static_cast<char>(b));
        if (seq.size() >= kSequenceMax) seq.clear();   // no key is that long: noise, given up
        return;
    }
    // A byte that cannot be part of a sequence ends it unfinished: what came
    // so far is dropped, and the byte is a key of its own.
    seq.clear();
    DecodeRemote(b);
}

// Turns one byte from the caller (and what belongs to it) into queued keys.
void DecodeRemote(uint8_t c) {
    Text& q = Keys.RemoteKeyQueue;
    if (!Keys.RemoteSequence.empty()) {
        ContinueSequence(c);
        return;
    }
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
    case 1: AppendExtended(q, 115); return;    // Ctrl+Left
    case 3: AppendExtended(q, 81); return;     // PgDn
    case 6: AppendExtended(q, 116); return;    // Ctrl+Right
    case 7: AppendExtended(q, 83); return;     // Del
    case 18: AppendExtended(q, 73); return;    // PgUp
    case 22: AppendExtended(q, 82); return;    // Ins
    // What most terminals send for their Backspace key: it erases as 8 does.
    case 127: Append(q, 8); return;
    case kEsc:
        Keys.RemoteSequence.assign(1, static_cast<char>(kEsc));
        Keys.RemoteSequenceSince = Keys.RemoteSequenceLast = SteadyMs();
        return;
    default: Append(q, c); return;
    }
}

// Milliseconds until the sequence being collected is decided without more
// bytes, -1 when none is.
int64_t MsUntilSequenceDecided() {
    if (Keys.RemoteSequence.empty()) return -1;
    const int64_t due = std::min(Keys.RemoteSequenceLast + kEscWindowMs, Keys.RemoteSequenceSince + kSequenceLimitMs);
    const int64_t left = due - SteadyMs();
    return left > 0 ? left : 0;
}

// A sequence whose time is up: a lone ESC is the Esc key, anything longer
// is dropped.
void SettleSequence() {
    if (MsUntilSequenceDecided() != 0) return;
    if (Keys.RemoteSequence.size() == 1) Append(Keys.RemoteKeyQueue, kEsc);
    Keys.RemoteSequence.clear();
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
    if (Kit.LocalMode || Keys.RemoteKeyQueue.size() >= kQueueLimit) return;
    // Once the carrier is gone, what the port still holds is not the
    // caller's (a modem's "NO CARRIER", line noise); a connection that ended
    // in order keeps its carrier until what came before the end is read.
    const uint16_t status = FossilStatusBits(plat::kStatusCarrier | plat::kStatusReceiveReady);
    if (!(status & plat::kStatusCarrier)) return;
    bool waiting = (status & plat::kStatusReceiveReady) != 0;
    // One key a pass, as from the keyboard: bytes are taken until one is
    // decoded or none is waiting. A byte read after a sequence's time is up
    // is not part of it.
    const size_t before = Keys.RemoteKeyQueue.size();
    for (int i = 0; i < kBytesPerPass; ++i) {
        SettleSequence();
        if (Keys.RemoteKeyQueue.size() != before || !waiting) break;
        DecodeRemote(FossilReadChar());
        if (Keys.RemoteKeyQueue.size() != before) break;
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
    const int64_t sequence = MsUntilSequenceDecided();
    if (sequence >= 0 && sequence < wait) wait = static_cast<int>(sequence);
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

bool CallerKeysUnread() { return !Keys.RemoteKeyQueue.empty() || !Keys.RemoteSequence.empty(); }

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
