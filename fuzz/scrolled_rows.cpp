// Any text on the console alone, shown twice by the ANSI interpreter: once
// with the rows it scrolls away before its end left out of the cells
// wherever that can be done, once in the console's full model, where every
// byte is carried out. The console (every cell, the cursor, its wrap, the
// colours, the beeps) and what the interpreter keeps must end up the same,
// also after a probe that shows the saved cursor and a sequence left
// running.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/kit_seams.h"
#include "tests/support/two_paths.h"

namespace {
// Texts of many screens: the rows of a few are what can be skipped.
constexpr size_t kMaxInput = 64 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) size = kMaxInput;
    if (size == 0) return 0;
    // The first byte says where the console stands: the status line shown
    // (a window of rows 1 to 23), the cursor on the last row, colours the
    // caller's terminal does not have, a saved cursor and a wrap at the
    // edge, a colour sequence begun; a 0xFF byte ends a write.
    const uint8_t mode = data[0];
    twopaths::ConsoleStart start;
    start.statusLine = (mode & 1) != 0;
    if ((mode & 2) != 0) {
        start.x = 1 + (mode >> 5);
        start.y = start.statusLine ? 23 : 25;
    }
    if ((mode & 4) != 0) {
        start.attr = 0x9E;
        start.remoteAttr = 0x1C;
    }
    if ((mode & 8) != 0) start.before += "\x1B[5;7H\x1B[s" + std::string(80, '=');
    if ((mode & 16) != 0) start.before += "\x1B[1;3";
    std::vector<std::string> writes(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF) writes.emplace_back();
        else writes.back() += static_cast<char>(data[i]);
    }
    // An input of odd length is looked through sixteen bytes at a time, as
    // on a processor without AVX2; one of even length thirty-two at a time
    // where this processor can.
    mivo::testing::LookWithAvx2(size % 2 == 0);
    const std::string diff = twopaths::CompareConsoles(start, writes);
    if (!diff.empty()) {
        std::fprintf(stderr, "scrolled rows: %s\n", diff.c_str());
        std::abort();
    }
    return 0;
}
