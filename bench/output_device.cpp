// What the door text device costs per byte of ANSI art written to an ANSI
// caller: the whole path (AVATAR filter, code expander, one send per piece,
// the local ANSI interpreter on the console) against the bare send of the
// same bytes in the same pieces, measured in the same run.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "bench/started_door.h"
#include "kit/core/core.h"
#include "kit/term/term.h"
#include "platform/testing/testing.h"

namespace {

const std::string& Art() {
    static const std::string art = [] {
        std::string all;
        for (const char* name : {"bs-ansilove.ans", "n-silove.ans"}) {
            std::ifstream in(std::string(MIVO_SOURCE_DIR) + "/../shared/art/" + name, std::ios::binary);
            if (!in) in.open(std::string("/work/shared/art/") + name, std::ios::binary);
            std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The screen ends at ^Z; the SAUCE record behind it is not shown.
            all += file.substr(0, file.find('\x1A'));
        }
        // Two screens without control bytes that the codes would act on (the
        // other art files hold ^A, which waits for Enter). Backtick is a code
        // lead-in; ANSI art has none worth keeping.
        for (char& c : all)
            if (c == '`') c = '\'';
        return all;
    }();
    return art;
}

struct Door {
    Door() { benchdoor::StartDoor(); }
    ~Door() { mivo::ResetKit(); }
    plat::testing::TestDevices dev;
};

void BM_DeviceWriteAnsiArt(benchmark::State& state) {
    Door door;
    const std::string& art = Art();
    for (auto _ : state) {
        mivo::Write(art);
        door.dev.caller.ClearOutput();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * art.size()));
}
BENCHMARK(BM_DeviceWriteAnsiArt);

void BM_BareSendSamePieces(benchmark::State& state) {
    Door door;
    const std::string& art = Art();
    for (auto _ : state) {
        for (size_t at = 0; at < art.size(); at += 128) mivo::SendRemote(art.substr(at, 128));
        door.dev.caller.ClearOutput();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * art.size()));
}
BENCHMARK(BM_BareSendSamePieces);

}  // namespace

BENCHMARK_MAIN();
