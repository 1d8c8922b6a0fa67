// The test twins: virtual clock, scripted keyboard, scripted caller and the
// serial port that connects the door to that caller.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/testing/testing.h"

#include "platform/charset.h"
#include "platform/internal.h"

namespace plat::testing {

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days from 2000-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 - 10957;  // 10957 days from 1970 to 2000
}

void CivilFromDays(int64_t days2000, int* year, int* month, int* day) {
    const int64_t z = days2000 + 10957 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp + (mp < 10 ? 3 : -9);
    *year = static_cast<int>(yoe + era * 400 + (m <= 2));
    *month = static_cast<int>(m);
    *day = static_cast<int>(d);
}

// The moment a scripted byte or key comes: "now" when no time is given.
int64_t DueAt(const TestClock* clock, int64_t atMs) { return atMs < 0 ? clock->NowMs() : atMs; }

}  // namespace

// ---------------------------------------------------------------------------
// TestClock
// ---------------------------------------------------------------------------

DateTime TestClock::Now() {
    if (wallMs_ == shownMs_) return shown_;
    int64_t days = wallMs_ / kMsPerDay;
    int64_t ms = wallMs_ % kMsPerDay;
    if (ms < 0) {
        ms += kMsPerDay;
        --days;
    }
    DateTime t;
    if (days != dateDay_) {
        CivilFromDays(days, &dateYear_, &dateMonth_, &dateDayOfMonth_);
        dateDay_ = days;
    }
    t.year = dateYear_;
    t.month = dateMonth_;
    t.day = dateDayOfMonth_;
    // 2000-01-01 was a Saturday.
    t.weekday = static_cast<int>(((days % 7) + 7 + 6) % 7);
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.hundredths = static_cast<int>(ms / 10 % 100);
    shownMs_ = wallMs_;
    shown_ = t;
    return t;
}

void TestClock::Set(const DateTime& t) {
    wallMs_ = DaysFromCivil(t.year, t.month, t.day) * kMsPerDay +
              ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.hundredths * 10;
}

void TestClock::SetTime(int hour, int minute, int second, int hundredths) {
    DateTime t = Now();
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.hundredths = hundredths;
    Set(t);
}

void TestClock::Advance(int64_t ms) {
    if (ms <= 0) return;
    wallMs_ += ms;
    steadyMs_ += ms;
}

// ---------------------------------------------------------------------------
// ScriptedKeyboard: keys come in the order typed; each becomes readable once
// its moment has come (and not before the keys typed ahead of it).
// ---------------------------------------------------------------------------

bool ScriptedKeyboard::KeyWaiting() { return next_ < keys_.size() && keys_[next_].at <= clock_->NowMs(); }

uint8_t ScriptedKeyboard::ReadKey() {
    if (next_ == keys_.size()) return 0;
    // A read with nothing waiting waits for the next key: virtual time passes.
    clock_->Advance(keys_[next_].at - clock_->NowMs());
    return keys_[next_++].ch;
}

void ScriptedKeyboard::Type(const std::string& keys, int64_t atMs) {
    const int64_t at = DueAt(clock_, atMs);
    if (next_ == keys_.size()) {
        keys_.clear();
        next_ = 0;
    }
    for (char c : keys) keys_.push_back({static_cast<uint8_t>(c), at});
}

void ScriptedKeyboard::Extended(uint8_t scanCode, int64_t atMs) {
    const int64_t at = DueAt(clock_, atMs);
    if (next_ == keys_.size()) {
        keys_.clear();
        next_ = 0;
    }
    keys_.push_back({0, at});
    keys_.push_back({scanCode, at});
}

int64_t ScriptedKeyboard::NextDue() const { return next_ == keys_.size() ? -1 : keys_[next_].at; }

// ---------------------------------------------------------------------------
// ScriptedCaller
// ---------------------------------------------------------------------------

void ScriptedCaller::Send(const std::string& bytes, int64_t atMs) {
    const int64_t at = DueAt(clock_, atMs);
    if (next_ == input_.size()) {
        input_.clear();
        next_ = 0;
    }
    for (char c : bytes) input_.push_back({static_cast<uint8_t>(c), at});
}

void ScriptedCaller::SendPaced(const std::string& bytes, int64_t atMs, int64_t everyMs) {
    if (next_ == input_.size()) {
        input_.clear();
        next_ = 0;
    }
    input_.reserve(input_.size() + bytes.size());
    int64_t at = atMs;
    for (char c : bytes) {
        input_.push_back({static_cast<uint8_t>(c), at});
        at += everyMs;
    }
}

std::string ScriptedCaller::TakeOutput() { return std::exchange(output_, std::string()); }

int64_t ScriptedCaller::NextDue() const {
    int64_t next = next_ == input_.size() ? -1 : input_[next_].at;
    if (carrier && hangUpAtMs >= 0 && (next < 0 || hangUpAtMs < next)) next = hangUpAtMs;
    return next;
}

bool ScriptedCaller::Carrier() {
    if (hangUpAtMs >= 0 && clock_->NowMs() >= hangUpAtMs) {
        carrier = false;
        hangUpAtMs = -1;
    }
    return carrier;
}

bool ScriptedCaller::HasInput() const { return next_ < input_.size() && input_[next_].at <= clock_->NowMs(); }

int ScriptedCaller::Take() {
    if (!HasInput()) return -1;
    return input_[next_++].b;
}

// ---------------------------------------------------------------------------
// The port twin: what the kit's FOSSIL layer talks to in a test.
// ---------------------------------------------------------------------------

namespace {

class TestPort : public SerialPort {
public:
    explicit TestPort(ScriptedCaller& caller) : caller_(caller) {}

    bool Init() override {
        ++caller_.inits;
        return caller_.initAnswers;
    }
    void Deinit() override { ++caller_.deinits; }
    void Send(const uint8_t* data, size_t size) override {
        ++caller_.sendCalls;
        // Bytes sent after a hang-up reach nobody, as on a real line.
        if (!caller_.Carrier()) return;
        if (!charset_.Transcodes()) {
            caller_.Deliver(data, size);
            return;
        }
        std::string line;
        charset_.Encode(data, size, line);
        caller_.Deliver(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    size_t SendRoom() const override { return caller_.Carrier() ? caller_.sendRoom : 0; }
    int ReadByte() override {
        if (!ReadsAhead()) return caller_.Take();
        PullKeys();
        if (keys_.empty()) return -1;
        const uint8_t k = static_cast<uint8_t>(keys_.front());
        keys_.erase(0, 1);
        return k;
    }
    uint16_t Status() override {
        bool input;
        if (ReadsAhead()) {
            PullKeys();
            input = !keys_.empty();
        } else {
            input = caller_.HasInput();
        }
        uint16_t s = kStatusTransmitEmpty;
        if (caller_.Carrier() || (caller_.orderlyHangUp && input)) s |= kStatusCarrier;
        if (input) s |= kStatusReceiveReady;
        return s;
    }
    void SetCharset(CallerCharset charset, bool avatarCommands) override {
        caller_.charset = charset;
        caller_.avatarCommands = avatarCommands;
        charset_.SetCharset(charset);
        charset_.SetAvatarCommands(avatarCommands);
    }
    void SetDtr(bool on) override {
        caller_.dtr = on;
        if (!on) {
            ++caller_.dtrDrops;
            caller_.carrier = false;  // a modem hangs up when DTR drops
            caller_.orderlyHangUp = false;  // our hang-up: what he sent counts no more
        }
    }
    void PurgeOutput() override { ++caller_.purges; }
    void Break(bool on) override {
        if (on) ++caller_.breaks;
    }
    bool WaitDrained(int) override { return true; }
    void Flush() override {}

private:
    bool ReadsAhead() const { return charset_.Transcodes() || caller_.portReadsAhead || !keys_.empty(); }
    // What the caller has typed so far arrives on the line in its character
    // set; a key is waiting once a whole character has come.
    void PullKeys() {
        for (int b; (b = caller_.Take()) >= 0;) {
            const uint8_t byte = static_cast<uint8_t>(b);
            charset_.Decode(&byte, 1, keys_);
        }
    }

    ScriptedCaller& caller_;
    CharsetCodec charset_;
    std::string keys_;   // the caller's typed bytes decoded, not yet read
};

TestDevices* active = nullptr;

std::unique_ptr<SerialPort> OpenTestPort(uint32_t comNumber) {
    if (active == nullptr) return nullptr;
    ++active->portOpens;
    active->lastComNumber = comNumber;
    if (!active->portAvailable) return nullptr;
    return std::make_unique<TestPort>(active->caller);
}

std::unique_ptr<SerialPort> OpenTestHandle(int fd, HandleKind kind) {
    if (active == nullptr) return nullptr;
    ++active->portOpens;
    active->lastHandle = fd;
    active->lastHandleKind = kind;
    if (!active->portAvailable || active->handleCheck != HandleCheck::Ok) return nullptr;
    return std::make_unique<TestPort>(active->caller);
}

std::unique_ptr<SerialPort> OpenTestStdio() {
    if (active == nullptr) return nullptr;
    ++active->stdioOpens;
    ++active->portOpens;
    if (!active->portAvailable) return nullptr;
    return std::make_unique<TestPort>(active->caller);
}

ConsoleAnswer OpenTestConsole(const CallerLine& line) {
    if (active == nullptr) return ConsoleAnswer::NoTerminal;
    if (active->consoleAsked.empty()) active->portOpensBeforeConsole = active->portOpens;
    active->consoleAsked.push_back(line);
    return active->consoleAnswer;
}

HandleCheck CheckTestHandle(int, HandleKind) { return active == nullptr ? HandleCheck::NotOpen : active->handleCheck; }

}  // namespace

// ---------------------------------------------------------------------------
// TestDevices
// ---------------------------------------------------------------------------

TestDevices::TestDevices() : saved_(Dev()), previous_(active), keptMessages_(KeptConsoleMessageCount()) {
    active = this;
    // Events left over from an earlier test must not leak in.
    while (PendingSignal() != SignalEvent::None) {
    }
    Devices& d = Dev();
    d.clock = &clock;
    d.keyboard = &keyboard;
    d.renderer = nullptr;
    d.console = &console;
    d.openPort = &OpenTestPort;
    d.openHandle = &OpenTestHandle;
    d.openStdio = &OpenTestStdio;
    d.checkHandle = &CheckTestHandle;
    d.openConsole = &OpenTestConsole;
    // A wait never blocks: virtual time jumps to the end of the wait or to the
    // next scripted key or byte, whichever comes first.
    d.wait = [this](int, int timeoutMs) {
        if (beforeWait) beforeWait();
        caller.Carrier();  // a hang-up that has come is no longer ahead
        const int64_t now = clock.NowMs();
        int64_t next = -1;
        for (int64_t due : {keyboard.NextDue(), caller.NextDue()}) {
            if (due >= 0 && (next < 0 || due < next)) next = due;
        }
        if (next >= 0 && next <= now) return true;
        // An endless wait with nothing scripted still lets one tick pass, so
        // a door that waits for ever makes progress in virtual time.
        const int64_t end = now + (timeoutMs < 0 ? 55 : timeoutMs);
        if (next >= 0 && next <= end) {
            clock.Advance(next - now);
            return true;
        }
        clock.Advance(end - now);
        return false;
    };
}

TestDevices::~TestDevices() {
    Dev() = saved_;
    active = previous_;
    // The lines kept for the sysop while the twins stood in were the twin
    // console's; they are not left for the next run to carry.
    DropConsoleMessagesAfter(keptMessages_);
    ForgetDrawnScreen();
}

std::string TestDevices::RowText(int row0) const {
    std::string text(kColumns, ' ');
    if (row0 < 0 || row0 >= kRows) return text;
    const Cell* row = console.Row(row0);
    for (int col = 0; col < kColumns; ++col) text[col] = static_cast<char>(row[col].ch);
    return text;
}

std::string TestDevices::ScreenText() const {
    std::string text(static_cast<size_t>(kRows) * (kColumns + 1) - 1, '\n');
    for (int r = 0; r < kRows; ++r) {
        const Cell* row = console.Row(r);
        char* line = text.data() + static_cast<size_t>(r) * (kColumns + 1);
        for (int col = 0; col < kColumns; ++col) line[col] = static_cast<char>(row[col].ch);
    }
    return text;
}

std::string CellsOf(const Console& console) {
    static_assert(sizeof(Cell) == 2 && offsetof(Cell, ch) == 0 && offsetof(Cell, attr) == 1);
    constexpr size_t kRowBytes = sizeof(Cell) * kColumns;
    std::string cells(kRowBytes * kRows, '\0');
    for (int r = 0; r < kRows; ++r) std::memcpy(cells.data() + kRowBytes * r, console.Row(r), kRowBytes);
    return cells;
}

}  // namespace plat::testing
