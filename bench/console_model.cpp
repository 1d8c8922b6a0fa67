// What the sysop's console costs per byte of ANSI art: the ANSI interpreter
// carrying the art out on the cell buffer, in the pieces the display loop
// hands it (128 bytes) and in one write, without the caller's side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench/art.h"
#include "kit/core/core.h"
#include "kit/term/term.h"
#include "platform/platform.h"

namespace {

const std::string& Art() {
    static const std::string art = benchart::ArtOfSize(1u << 20);
    return art;
}

void ShowArt(benchmark::State& state, size_t piece) {
    mivo::ResetKit();
    const std::string& art = Art();
    plat::Console console;
    mivo::AnsiInterpreter ansi;
    for (auto _ : state) {
        for (size_t at = 0; at < art.size(); at += piece)
            ansi.Show(console, art.data() + at, std::min(piece, art.size() - at));
        benchmark::DoNotOptimize(console.Row(0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * art.size()));
}

void BM_ConsoleArtInPieces(benchmark::State& state) { ShowArt(state, 128); }
BENCHMARK(BM_ConsoleArtInPieces);

void BM_ConsoleArtWhole(benchmark::State& state) { ShowArt(state, Art().size()); }
BENCHMARK(BM_ConsoleArtWhole);

}  // namespace

BENCHMARK_MAIN();
