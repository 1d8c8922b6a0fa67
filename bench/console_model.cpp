// What the sysop's console costs per byte of ANSI art: the ANSI interpreter
// carrying the art out on the cell buffer, in the pieces the display loop
// hands it (128 bytes), in the blocks it hands a title that no stop key can
// cut (64 KB) and in one write, without the caller's side; and the whole
// door text device showing the art as a display file to an ANSI caller, in
// those blocks, with the console there (as with no sysop's screen and no
// watcher: nothing draws it while the blocks are written).
//
// Blocks, the whole and the door are measured with the rows the art
// scrolls away left out of the cells, as the door shows them, and in the
// console's full model, where every row is laid into cells: the baseline of
// the same run. The rows are skipped once with the look through the text
// this processor takes (thirty-two bytes at a time where it has AVX2) and
// once with the sixteen-byte steps of a processor without it. At the end
// the ratios of the times in this run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "bench/art.h"
#include "bench/started_door.h"
#include "kit/core/core.h"
#include "kit/term/term.h"
#include "platform/platform.h"
#include "platform/testing/kit_seams.h"
#include "platform/testing/testing.h"

namespace {

const std::string& Art() {
    static const std::string art = benchart::ArtOfSize(1u << 20);
    return art;
}

enum class Model { Skipping, SkippingBy16, Full };

// The look through the text for the model, back as the program starts it
// when the benchmark ends.
struct LookScope {
    explicit LookScope(Model model) { mivo::testing::LookWithAvx2(model != Model::SkippingBy16); }
    ~LookScope() { mivo::testing::LookWithAvx2(true); }
    LookScope(const LookScope&) = delete;
    LookScope& operator=(const LookScope&) = delete;
};

void ShowArt(benchmark::State& state, size_t piece, Model model) {
    mivo::ResetKit();
    LookScope look(model);
    const std::string& art = Art();
    plat::Console console;
    mivo::AnsiInterpreter ansi;
    if (model == Model::Full) ansi.SkipScrolledRowsFrom(std::numeric_limits<size_t>::max());
    for (auto _ : state) {
        for (size_t at = 0; at < art.size(); at += piece)
            ansi.Show(console, art.data() + at, std::min(piece, art.size() - at));
        benchmark::DoNotOptimize(console.Row(0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * art.size()));
}

constexpr size_t kBlock = 64 * 1024;

void BM_ConsoleArtInPieces(benchmark::State& state) { ShowArt(state, 128, Model::Skipping); }
BENCHMARK(BM_ConsoleArtInPieces);

void BM_ConsoleArtInBlocks(benchmark::State& state) { ShowArt(state, kBlock, Model::Skipping); }
BENCHMARK(BM_ConsoleArtInBlocks);
void BM_ConsoleArtInBlocksBy16(benchmark::State& state) { ShowArt(state, kBlock, Model::SkippingBy16); }
BENCHMARK(BM_ConsoleArtInBlocksBy16);
void BM_ConsoleArtInBlocksFullModel(benchmark::State& state) { ShowArt(state, kBlock, Model::Full); }
BENCHMARK(BM_ConsoleArtInBlocksFullModel);

void BM_ConsoleArtWhole(benchmark::State& state) { ShowArt(state, Art().size(), Model::Skipping); }
BENCHMARK(BM_ConsoleArtWhole);
void BM_ConsoleArtWholeBy16(benchmark::State& state) { ShowArt(state, Art().size(), Model::SkippingBy16); }
BENCHMARK(BM_ConsoleArtWholeBy16);
void BM_ConsoleArtWholeFullModel(benchmark::State& state) { ShowArt(state, Art().size(), Model::Full); }
BENCHMARK(BM_ConsoleArtWholeFullModel);

// The door text device showing the art as an ANSI display file in the
// blocks the display loop hands it; the caller's bytes are dropped.
void ShowTitle(benchmark::State& state, Model model) {
    plat::testing::TestDevices dev;
    benchdoor::StartDoor();
    LookScope look(model);
    if (model == Model::Full) mivo::Interpreters.Ansi.SkipScrolledRowsFrom(std::numeric_limits<size_t>::max());
    const std::string& art = Art();
    mivo::TextForm form;
    form.avatarCommands = false;
    size_t sent = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < art.size(); at += kBlock)
            mivo::WriteDisplayBytes(art.data() + at, std::min(kBlock, art.size() - at), form);
        mivo::EndDisplayText(form);
        sent = dev.caller.TakeOutput().size();
    }
    if (sent < art.size()) state.SkipWithError("the caller got less than the art");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * art.size()));
    mivo::ResetKit();
}

void BM_DoorTitle(benchmark::State& state) { ShowTitle(state, Model::Skipping); }
BENCHMARK(BM_DoorTitle);
void BM_DoorTitleBy16(benchmark::State& state) { ShowTitle(state, Model::SkippingBy16); }
BENCHMARK(BM_DoorTitleBy16);
void BM_DoorTitleFullModel(benchmark::State& state) { ShowTitle(state, Model::Full); }
BENCHMARK(BM_DoorTitleFullModel);

// The console report, and each run's time per iteration kept for the
// ratios.
class Reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0)
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The kit points std::cout at the local console before main runs, so
    // the report goes to the real standard output by its own stream.
    std::ofstream out("/dev/stdout");
    Reporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    out.flush();
    const bool avx2 = mivo::testing::LookWithAvx2(true);
    std::printf("\nthe full model's time over the skipping one's, this run (look: %s)\n",
                avx2 ? "32 bytes at a time with AVX2" : "16 bytes at a time, no AVX2 here");
    std::printf("%-28s %12s %12s\n", "", "skipping", "16-byte look");
    for (const char* what : {"BM_ConsoleArtInBlocks", "BM_ConsoleArtWhole", "BM_DoorTitle"}) {
        const std::string name = what;
        auto time = [&](const std::string& n) {
            auto it = reporter.seconds.find(n);
            return it == reporter.seconds.end() ? 0.0 : it->second;
        };
        const double full = time(name + "FullModel"), skipping = time(name), by16 = time(name + "By16");
        if (full <= 0 || skipping <= 0 || by16 <= 0) continue;
        std::printf("%-28s %11.2fx %11.2fx\n", what + 3, full / skipping, full / by16);
    }
    return 0;
}
