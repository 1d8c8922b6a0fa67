// The caller's bytes through the key reader: random streams, floods larger
// than the queues, with and without the door reading while they come.
//
// Input: one control byte, then the bytes the caller sends.
//   bit 0      0: everything arrives at once; 1: one byte every gap ms
//   bits 1-3   gap - 1 (1 to 8 ms)
//   bits 4-7   passes the door polls without reading, times 32, before it
//              starts reading (fills the queues to their limit)
// The keys the door reads must be exactly what the decoding rules make of
// the stream: nothing lost beyond the dropped lone 0s, nothing invented, and
// the queues never beyond their limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/term/term.h"
#include "platform/testing/testing.h"

namespace {

using namespace mivo;

constexpr size_t kMaxStream = 4096;
// A decoded unit is at most three characters and is only appended below the
// limit.
constexpr size_t kQueueBound = kQueueLimit + 3;

// What the rules make of the stream. In a flood the second byte of a 0 pair
// is always there at once, and with a gap of 1 ms it comes within the pair's
// wait; with a longer gap it never does, so each 0 is dropped and the byte
// after it stands alone. Every gap is well inside
// the Esc window. An Esc '[' at the very end waits for a third byte that
// never comes, so it gives nothing.
std::string Expected(const std::string& s, bool pairs) {
    std::string out;
    auto ext = [&](int scan) {
        out.push_back('\0');
        out.push_back(static_cast<char>(scan));
    };
    for (size_t i = 0; i < s.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        bool more = i + 1 < s.size();
        switch (c) {
        case 0:
            if (pairs && more) {
                out.push_back('\0');
                out.push_back(s[++i]);
            }
            break;
        case 1: ext(115); break;
        case 3: ext(81); break;
        case 6: ext(116); break;
        case 7: ext(83); break;
        case 18: ext(73); break;
        case 22: ext(82); break;
        case 127: ext(83); break;
        case 27: {
            if (!more) {
                out.push_back('\x1b');
                break;
            }
            uint8_t d = static_cast<uint8_t>(s[++i]);
            if (d != '[') {
                out.push_back('\x1b');
                out.push_back(static_cast<char>(d));
                break;
            }
            if (i + 1 >= s.size()) break;
            uint8_t e = static_cast<uint8_t>(s[++i]);
            switch (e) {
            case 'A': ext(72); break;
            case 'B': ext(80); break;
            case 'C': ext(77); break;
            case 'D': ext(75); break;
            case 'H': ext(71); break;
            case 'K': ext(79); break;
            default:
                out += "\x1b[";
                out.push_back(static_cast<char>(e));
                break;
            }
            break;
        }
        default: out.push_back(static_cast<char>(c)); break;
        }
    }
    return out;
}

void CheckBounds() {
    if (Keys.RemoteKeyQueue.size() > kQueueBound || Keys.LocalKeyQueue.size() > kQueueBound) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const bool flood = (control & 1) == 0;
    const int gap = ((control >> 1) & 7) + 1;
    const int holdPasses = (control >> 4) * 32;
    std::string stream(reinterpret_cast<const char*>(data + 1), std::min(size - 1, kMaxStream));

    plat::testing::TestDevices dev;
    ResetKit();
    ExitInfo.SetStatusPage(10);
    // One minute left: a sequence that never ends (Esc '[' as the last
    // bytes) is ended by the time watch instead of waiting for ever.
    ExitInfo.SetTimeLeft(1);
    ExitInfo.SetConnectSpeed(2400);
    Kit.DoorStarted = true;
    Kit.LocalMode = false;
    SetFossilPort(0);
    FossilInit();
    CheckTimeAndCarrier();

    if (flood) {
        dev.caller.Send(stream);
    } else {
        int64_t start = dev.clock.NowMs();
        for (size_t i = 0; i < stream.size(); ++i) dev.caller.Send(stream.substr(i, 1), start + static_cast<int64_t>(i) * gap);
    }

    std::string got;
    try {
        for (int i = 0; i < holdPasses; ++i) {
            PollInput();
            CheckBounds();
        }
        for (;;) {
            while (PollInput()) {
                CheckBounds();
                got.push_back(static_cast<char>(GetKey()));
            }
            if (dev.caller.NextDue() < 0) break;
            ReleaseTimeSlice();
        }
    } catch (const DoorEndUnwind&) {
        // Only the endless Esc '[' wait may end the door here.
        if (stream.size() < 2 || stream.substr(stream.size() - 2) != "\x1b[") std::abort();
    }
    // Keys still queued when the door ended come out in order.
    got += Keys.RemoteKeyQueue;

    if (got != Expected(stream, flood || gap == 1)) std::abort();
    ResetKit();
    return 0;
}
