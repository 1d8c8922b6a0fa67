// What the file layer's DOS ways cost: a case-blind name against the exact
// spelling, and a record rewritten under the lock that keeps it whole against
// a plain rewrite in place.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace {

// A BBS directory of a few hundred files, with the file under test stored
// once in upper case and once in lower case.
const std::string& BbsDirectory() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/mivo-bench-XXXXXX";
        std::string d = mkdtemp(tmpl);
        mkdir((d + "/RA").c_str(), 0755);
        for (int i = 0; i < 300; ++i) std::ofstream(d + "/RA/FILE" + std::to_string(i) + ".DAT") << i;
        std::ofstream(d + "/RA/CONFIG.RA") << std::string(6331, 'c');
        std::ofstream(d + "/RA/modem.ra") << std::string(1159, 'm');
        setenv("MIVO_DRIVE_C", d.c_str(), 1);
        static const std::string* cleanup = new std::string("rm -rf '" + d + "'");
        std::atexit([] { [[maybe_unused]] int rc = std::system(cleanup->c_str()); });
        return d;
    }();
    return dir;
}

void OpenAndRead(benchmark::State& state, const char* name) {
    BbsDirectory();
    char buffer[512];
    for (auto _ : state) {
        plat::File f;
        size_t got = 0;
        if (f.Open(name, 0x20) != 0 || f.Read(buffer, sizeof buffer, &got) != 0) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(got);
    }
}

void BM_OpenExactSpelling(benchmark::State& state) { OpenAndRead(state, "C:\\RA\\CONFIG.RA"); }
void BM_OpenCaseBlind(benchmark::State& state) { OpenAndRead(state, "C:\\RA\\MODEM.RA"); }

const std::string kExitInfo(2363, 'e');

void BM_RewriteInPlace(benchmark::State& state) {
    BbsDirectory();
    for (auto _ : state) {
        plat::File f;
        if (f.Create("C:\\RA\\EXITINFO.BBS") != 0 || f.Write(kExitInfo.data(), kExitInfo.size()) != 0)
            state.SkipWithError("write failed");
    }
}

void BM_RewriteRecordUnderLock(benchmark::State& state) {
    BbsDirectory();
    {
        plat::File f;
        if (f.Create("C:\\RA\\EXITINFO.BBS") != 0 || f.Write(kExitInfo.data(), kExitInfo.size()) != 0)
            state.SkipWithError("write failed");
    }
    // What the door does at the end of a call: open denying writes, one
    // write of the record at the start of the file.
    for (auto _ : state) {
        plat::File f;
        if (f.Open("C:\\RA\\EXITINFO.BBS", 0x12) != 0 || f.WriteAt(0, kExitInfo.data(), kExitInfo.size()) != 0)
            state.SkipWithError("write failed");
    }
}

void BM_RewriteFile(benchmark::State& state) {
    BbsDirectory();
    for (auto _ : state) {
        if (plat::RewriteFile("C:\\RA\\PAGESTAT.RA", "3\r\n", 3) != 0) state.SkipWithError("rewrite failed");
    }
}

BENCHMARK(BM_OpenExactSpelling);
BENCHMARK(BM_OpenCaseBlind);
BENCHMARK(BM_RewriteInPlace);
BENCHMARK(BM_RewriteRecordUnderLock);
BENCHMARK(BM_RewriteFile);

}  // namespace

BENCHMARK_MAIN();
