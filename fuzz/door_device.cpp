// Random text through the door text device as the program's writes and
// reads: centring, codes that write inside a write, AVATAR commands that
// send by themselves, stop keys, typed lines. Nothing may crash or hang,
// every write must leave the device idle and installed, and a caller that
// gets output must get it in one piece per write when no stop keys are set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "platform/testing/testing.h"

namespace {

constexpr size_t kMaxInput = 1024;

// ^A and typed lines wait for Enter: this keyboard has one whenever the
// door looks, has none queued yet and the caller's keys are all read (so
// his stop keys and typed line come first), or (the sysop leaning on
// Enter) every time, so that its queue fills and the door stops reading
// it. The sysop
// watches the caller's screen too: once a write has sent him more than
// anyone would wait for, kept him waiting longer (a delay code repeated) or
// gone on for many polls with no time passing (AVATAR patterns repeat
// themselves to tens of kilobytes from a few bytes, one write and one poll
// a copy), the sysop presses his quit key (Alt-Q), which ends the door at
// that poll whatever else waits. Where the full queue keeps the door from
// seeing it, the caller hangs up at the same point.
class EndlessEnter : public plat::Keyboard {
public:
    EndlessEnter(plat::testing::ScriptedCaller& caller, plat::testing::TestClock& clock, bool leaning)
        : caller_(caller), clock_(clock), leaning_(leaning) {}
    // The write about to be made may send the caller this much, take this
    // long and poll this often without waiting.
    void Allow(size_t bytes, int64_t ms, int polls) {
        quitAtByte_ = caller_.Output().size() + bytes;
        quitAtMs_ = clock_.NowMs() + ms;
        pollsLeft_ = polls;
        lookedAtMs_ = clock_.NowMs();
    }
    bool KeyWaiting() override {
        if (clock_.NowMs() == lookedAtMs_ && pollsLeft_ > 0) --pollsLeft_;
        lookedAtMs_ = clock_.NowMs();
        if (leaning_ && Quits()) caller_.HangUp();
        return quitScan_ != 0 || leaning_ || Quits() || (mivo::Keys.LocalKeyQueue.empty() && !caller_.HasInput());
    }
    uint8_t ReadKey() override {
        if (quitScan_) return std::exchange(quitScan_, 0);
        if (!Quits()) return '\r';
        quitScan_ = kAltQ;
        return 0;
    }

private:
    static constexpr uint8_t kAltQ = 16;
    bool Quits() const {
        return pollsLeft_ == 0 || caller_.Output().size() > quitAtByte_ || clock_.NowMs() > quitAtMs_;
    }
    plat::testing::ScriptedCaller& caller_;
    plat::testing::TestClock& clock_;
    const bool leaning_;
    size_t quitAtByte_ = 0;
    int64_t quitAtMs_ = 0;
    int pollsLeft_ = 0;
    int64_t lookedAtMs_ = 0;
    uint8_t quitScan_ = 0;
};

// What one write may send to the caller, how long it may take and how
// often it may poll before the sysop ends the door.
constexpr size_t kMaxStepOutput = 4096;
constexpr int kMaxStepPolls = 256;
// (long enough for a minute of the time watch to pass).
constexpr int64_t kMaxStepMs = 90000;

uint8_t NoDisplay(const mivo::Text&, const mivo::Text&, bool) { return 0; }
void NoCommand(const mivo::Text&) {}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "door device: %s\n", what);
        std::abort();
    }
}

// The kit as a door has it once started, with the device in place. The
// first byte of the input picks the terminal (bits 0-1), the status line
// (bit 2), whether the text is trusted (bit 3) and stop keys (bit 4); bit 5
// adds a typed line after the writes, bit 6 has the sysop lean on Enter.
void StartKit(plat::testing::TestDevices& td, uint8_t mode) {
    mivo::ResetKit();
    mivo::Screen.AnsiMode = (mode & 3) == 1;
    mivo::Screen.AvatarMode = (mode & 3) == 2;
    mivo::ExitInfo.SetStatusPage((mode & 4) ? 10 : 2);
    mivo::ExitInfo.SetTimeLeft(1000);
    mivo::ExitInfo.SetConnectSpeed(9600);
    mivo::ExitInfo.SetUserName("Fuzz Caller");
    mivo::Line.ComPort = 1;
    mivo::Kit.DoorStarted = true;
    mivo::SetUntrustedText((mode & 8) != 0);
    mivo::DoorActions.DisplayFile = &NoDisplay;
    mivo::DoorActions.RunExternal = &NoCommand;
    mivo::SysopKeys.HotKeyTable[16] = &mivo::SysopQuit;
    mivo::StartFossil();
    mivo::InstallDoorDevice();
    if (mode & 16) {
        mivo::SetStopKeys("sS");
        td.caller.Send("xs");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) size = kMaxInput;
    if (size == 0) return 0;
    plat::testing::TestDevices td;
    const uint8_t mode = data[0];
    EndlessEnter keys(td.caller, td.clock, (mode & 64) != 0);
    plat::Dev().keyboard = &keys;
    StartKit(td, mode);

    // Each write is one step, bounded by what the sysop lets the caller be
    // sent; the door his quit ends, or a hang-up code ends at the next poll,
    // is started again for the next step, so every write of the input is
    // made.
    auto step = [&](auto&& body) {
        keys.Allow(kMaxStepOutput, kMaxStepMs, kMaxStepPolls);
        try {
            body();
        } catch (const mivo::DoorEndUnwind&) {
            // An end, not a fault.
            td.caller.carrier = true;
            StartKit(td, mode);
        }
    };

    // Pieces split where the data says (a 0xFF byte), as separate writes.
    std::string piece;
    // Text with no byte that starts a code or an AVATAR command so far:
    // such a write has nothing that sends by itself.
    bool plainSoFar = true;
    for (size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == 0xFF) {
            step([&] {
                const bool stoppable = mivo::StopKeys.Armed();
                const size_t before = td.caller.sendCalls;
                mivo::Write(piece);
                Check(mivo::DoorDeviceInstalled(), "the device was taken away by a write");
                plainSoFar = plainSoFar && piece.find_first_of("\x07\x0C\x16\x19\x01\x06\x0B\x17\x18|`") == std::string::npos;
                if (!stoppable && plainSoFar && piece.size() <= 128)
                    Check(td.caller.sendCalls - before <= 1, "plain text went out in more than one send");
            });
            piece.clear();
        } else {
            piece += static_cast<char>(data[i]);
        }
    }
    if (mode & 32) {
        step([&] {
            td.caller.Send(std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "\r");
            const mivo::Text line = mivo::ReadLn();
            Check(line.size() <= 126, "a typed line is longer than 126 characters");
        });
    }
    mivo::ResetKit();
    return 0;
}
