// Any text through the door text device twice, once with runs of ordinary
// text passed whole and once with every byte taken through the AVATAR
// filter, the codes and the ANSI interpreter by itself: the caller and the
// console must end up the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/kit_seams.h"
#include "tests/support/two_paths.h"

namespace {
constexpr size_t kMaxInput = 1024;
// What one input may ask of the door. A few bytes of repeat patterns stand
// for tens of thousands of bytes, and an AVATAR command of three bytes to
// the caller may fill a row of the console: the caller hangs up once 512
// bytes have reached him (the door gathers up to 4 KB before it sends, so a
// bigger send is still made), once the door has looked at the keyboard 64
// times (each write and each copy of a pattern looks once, each wait of a
// code a few times) or after a minute of door time. A second passes at every
// look, so an input that polls 60 times sees the minute watch charge a
// minute and redraw the status line before the caller hangs up. Both ways
// send the same bytes in the same sends, poll at the same points and let
// the same time pass, so both end at the same place, and everything up to
// there is compared as before.
constexpr size_t kCallerSeesBytes = 512;
constexpr int kDoorPolls = 64;
constexpr int64_t kMsPerPoll = 1000;
constexpr int64_t kCallerWaitsMs = 65 * 1000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) size = kMaxInput;
    if (size == 0) return 0;
    // The first byte picks the caller's terminal, the status line, whether
    // the text is caller-written, whether the caller's terminal shows UTF-8,
    // and whether the writes are a display file's blocks, of an ANSI screen
    // (no AVATAR commands act) or an AVATAR one, a picture (SAUCE) or not;
    // a 0xFF byte ends a write call.
    const uint8_t mode = data[0];
    twopaths::Setup setup;
    setup.caller = static_cast<twopaths::Caller>((mode & 3) % 3);
    setup.statusLine = (mode & 4) != 0;
    setup.untrusted = (mode & 8) != 0;
    setup.utf8 = (mode & 0x10) != 0;
    setup.displayFile = (mode & 0x20) != 0;
    setup.form.avatarCommands = (mode & 0x40) != 0;
    setup.form.picture = (mode & 0x80) != 0;
    setup.hangUpAfterBytes = kCallerSeesBytes;
    setup.hangUpAfterMs = kCallerWaitsMs;
    setup.hangUpAfterPolls = kDoorPolls;
    setup.msPerPoll = kMsPerPoll;
    // An input of odd length has the console skip the rows that a run of
    // any length scrolls away (one of even length, those of a long run as
    // the door does): both then end as byte by byte.
    if (size % 2 == 1) setup.skipRowsFrom = 0;
    // Every other pair of lengths has the console look through a text
    // sixteen bytes at a time, as on a processor without AVX2.
    mivo::testing::LookWithAvx2(size % 4 < 2);
    // Each input leaves the kit reset; only the first one finds it as the
    // program started.
    static bool firstInput = true;
    setup.resetFirst = firstInput;
    firstInput = false;
    std::vector<std::string> writes(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF) writes.emplace_back();
        else writes.back() += static_cast<char>(data[i]);
    }
    const std::string diff = twopaths::Compare(writes, setup);
    if (!diff.empty()) {
        std::fprintf(stderr, "two paths: %s\n", diff.c_str());
        std::abort();
    }
    return 0;
}
