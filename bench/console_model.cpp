// What the sysop's console costs per byte of ANSI art: the ANSI interpreter
// carrying the art out on the cell buffer, in the pieces the display loop
// hands it (128 bytes), in the blocks it hands a title that no stop key can
// cut (64 KB) and in one write, without the caller's side. Blocks and the
// whole are measured twice: with the rows the art scrolls away left out of
// the cells, as the door shows them, and in the console's full model, where
// every row is laid into cells (the baseline of the same run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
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

void ShowArt(benchmark::State& state, size_t piece, bool fullModel) {
    mivo::ResetKit();
    const std::string& art = Art();
    plat::Console console;
    mivo::AnsiInterpreter ansi;
    if (fullModel) ansi.SkipScrolledRowsFrom(std::numeric_limits<size_t>::max());
    for (auto _ : state) {
        for (size_t at = 0; at < art.size(); at += piece)
            ansi.Show(console, art.data() + at, std::min(piece, art.size() - at));
        benchmark::DoNotOptimize(console.Row(0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * art.size()));
}

void BM_ConsoleArtInPieces(benchmark::State& state) { ShowArt(state, 128, false); }
BENCHMARK(BM_ConsoleArtInPieces);

void BM_ConsoleArtInBlocks(benchmark::State& state) { ShowArt(state, 64 * 1024, false); }
BENCHMARK(BM_ConsoleArtInBlocks);

void BM_ConsoleArtInBlocksFullModel(benchmark::State& state) { ShowArt(state, 64 * 1024, true); }
BENCHMARK(BM_ConsoleArtInBlocksFullModel);

void BM_ConsoleArtWhole(benchmark::State& state) { ShowArt(state, Art().size(), false); }
BENCHMARK(BM_ConsoleArtWhole);

void BM_ConsoleArtWholeFullModel(benchmark::State& state) { ShowArt(state, Art().size(), true); }
BENCHMARK(BM_ConsoleArtWholeFullModel);

}  // namespace

BENCHMARK_MAIN();
