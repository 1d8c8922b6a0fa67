// Random text through the door text device as the program's writes and
// reads: centring, codes that write inside a write, AVATAR commands that
// send by themselves, stop keys, typed lines. Nothing may crash or hang,
// every write must leave the device idle and installed, and a caller that
// gets output must get it in one piece per write when no stop keys are set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "platform/testing/testing.h"

namespace {

constexpr size_t kMaxInput = 1024;

// ^A and typed lines wait for Enter; this keyboard always has one.
class EndlessEnter : public plat::Keyboard {
public:
    bool KeyWaiting() override { return true; }
    uint8_t ReadKey() override { return '\r'; }
};

uint8_t NoDisplay(const mivo::Text&, const mivo::Text&, bool) { return 0; }
void NoCommand(const mivo::Text&) {}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "door device: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) size = kMaxInput;
    if (size == 0) return 0;
    plat::testing::TestDevices td;
    EndlessEnter keys;
    plat::Dev().keyboard = &keys;

    mivo::ResetKit();
    // The first byte picks the terminal, the status line, stop keys and
    // whether the text is trusted.
    const uint8_t mode = data[0];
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
    mivo::StartFossil();
    mivo::InstallDoorDevice();
    if (mode & 16) {
        mivo::SetStopKeys("sS");
        td.caller.Send("xs");
    }

    try {
        // Pieces split where the data says (a 0xFF byte), as separate writes.
        std::string piece;
        // Text with no byte that starts a code or an AVATAR command so far:
        // such a write has nothing that sends by itself.
        bool plainSoFar = true;
        for (size_t i = 1; i <= size; ++i) {
            if (i == size || data[i] == 0xFF) {
                const bool stoppable = mivo::StopKeys.Armed();
                const size_t before = td.caller.sendCalls;
                mivo::Write(piece);
                Check(mivo::DoorDeviceInstalled(), "the device was taken away by a write");
                plainSoFar = plainSoFar && piece.find_first_of("\x07\x0C\x16\x19\x01\x06\x0B\x17\x18|`") == std::string::npos;
                if (!stoppable && plainSoFar && piece.size() <= 128)
                    Check(td.caller.sendCalls - before <= 1, "plain text went out in more than one send");
                piece.clear();
            } else {
                piece += static_cast<char>(data[i]);
            }
        }
        if (mode & 32) {
            td.caller.Send(std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "\r");
            const mivo::Text line = mivo::ReadLn();
            Check(line.size() <= 126, "a typed line is longer than 126 characters");
        }
    } catch (const mivo::DoorEndUnwind&) {
        // A hang-up code ends the door at the next poll; that is an end, not a fault.
    }
    mivo::ResetKit();
    return 0;
}
