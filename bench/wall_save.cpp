// What a saved line costs now that it reaches the disk: the wall's save
// (lock, read, write under the lock) as it was, with the cached pages
// dropped after the lock, with the data synced, with both (what the door
// does), and the door's own SaveWall; the EXITINFO.BBS write-back as it was
// and synced. Each on tmpfs (/dev/shm) and on a disk file (/var/tmp, or
// MIVO_BENCH_DISK_DIR).
//
// Then many nodes saving at the same moment (200, or the first argument
// that is a number): from the moment they are let go to each one's save,
// as it was (waiting for the lock in the kernel, no sync), the kernel's
// wait given a sync and drop under the lock, the kernel's wait with the
// sync after the lock is given back, and the door's own save (synced, on a
// local disk after the lock went; its wait in the kernel cut short by the
// tick that runs its watches); and the door's save where no tick can be had, which
// asks for the lock again after short rests, so that what such asking
// costs against the kernel's wait shows apart from the sync.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/walltalk.h"
#include "kit/core/core.h"
#include "platform/testing/testing.h"
#include "tests/support/processes.h"

namespace {

constexpr size_t kWall = walltalk::kWallSize;

// A directory of its own in the place named, removed at the end.
std::string Scratch(const char* place) {
    std::string base = place;
    if (base == "disk") {
        const char* d = std::getenv("MIVO_BENCH_DISK_DIR");
        base = d != nullptr ? d : "/var/tmp";
    } else {
        base = "/dev/shm";
    }
    std::string tmpl = base + "/mivo-save-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return {};
    static std::vector<std::string>* made = new std::vector<std::string>;
    if (made->empty()) {
        std::atexit([] {
            for (const std::string& d : *made) [[maybe_unused]] int rc = std::system(("rm -rf '" + d + "'").c_str());
        });
    }
    made->push_back(tmpl);
    return tmpl;
}

void PutFile(const std::string& path, size_t size) {
    const std::string bytes(size, '\0');
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The save in plain system calls: the lock waited for in the kernel, the
// record read, one entry changed, written back; with the cache drop and the
// sync when asked for.
bool RawSave(const std::string& path, bool fresh, bool sync, int n, bool syncAfterUnlock = false) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    bool ok = fcntl(fd, F_OFD_SETLKW, &fl) == 0;
    if (fresh) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    walltalk::WallRecord r;
    ok = ok && pread(fd, r.data(), kWall, 0) == static_cast<ssize_t>(kWall);
    r.PushDown();
    r.SetName(0, "bench");
    r.SetLine(0, "line " + std::to_string(n));
    ok = ok && pwrite(fd, r.data(), kWall, 0) == static_cast<ssize_t>(kWall);
    if (syncAfterUnlock) {
        fl.l_type = F_UNLCK;
        ok = ok && fcntl(fd, F_OFD_SETLK, &fl) == 0;
    }
    if (sync) ok = ok && fdatasync(fd) == 0;
    return close(fd) == 0 && ok;
}

// The door's own save, through the kit: the wall in dir, the line set.
struct DoorWall {
    plat::testing::TestDevices devices;
    explicit DoorWall(const std::string& dir) {
        mivo::ResetKit();
        walltalk::ResetWalltalkState();
        mivo::Directories.ProgramDirectory = dir + "/";
    }
    bool Save(int n) {
        try {
            walltalk::SetNewestEntry("bench", "line " + std::to_string(n));
            return walltalk::SaveWall();
        } catch (const mivo::DoorEndUnwind&) {
            return false;
        }
    }
};

enum Variant { kAsBefore, kCacheDropped, kSynced, kBoth, kDoorSaveWall };

void BM_WallSave(benchmark::State& state, const char* place, Variant v) {
    const std::string dir = Scratch(place);
    const std::string wall = dir + "/WALLTALK.DAT";
    PutFile(wall, kWall);
    DoorWall door(dir);
    int n = 0;
    for (auto _ : state) {
        const bool ok = v == kDoorSaveWall ? door.Save(++n) : RawSave(wall, v == kCacheDropped || v == kBoth,
                                                                       v == kSynced || v == kBoth, ++n);
        if (!ok) state.SkipWithError("save failed");
    }
}

// The write-back of EXITINFO.BBS at the end of a call: opened denying
// writes, one write of the record, as before; and synced, as now.
void BM_ExitInfoWriteBack(benchmark::State& state, const char* place, bool synced) {
    const std::string dir = Scratch(place);
    const std::string path = dir + "/EXITINFO.BBS";
    PutFile(path, 2363);
    const std::string record(2363, 'e');
    for (auto _ : state) {
        plat::File f;
        if (f.Open(path, plat::kModeReadWriteDenyWrite, synced ? plat::kOpenFresh : 0) != 0 ||
            f.WriteAt(0, record.data(), record.size()) != 0 || (synced && f.Sync() != 0) || f.Close() != 0)
            state.SkipWithError("write-back failed");
    }
}

#define WALL_SAVES(place)                                                                                 \
    BENCHMARK_CAPTURE(BM_WallSave, place##_as_before, #place, kAsBefore);                                 \
    BENCHMARK_CAPTURE(BM_WallSave, place##_cache_dropped, #place, kCacheDropped);                         \
    BENCHMARK_CAPTURE(BM_WallSave, place##_synced, #place, kSynced);                                      \
    BENCHMARK_CAPTURE(BM_WallSave, place##_synced_and_dropped, #place, kBoth);                            \
    BENCHMARK_CAPTURE(BM_WallSave, place##_door_SaveWall, #place, kDoorSaveWall);                         \
    BENCHMARK_CAPTURE(BM_ExitInfoWriteBack, place##_as_before, #place, false);                            \
    BENCHMARK_CAPTURE(BM_ExitInfoWriteBack, place##_synced, #place, true)
WALL_SAVES(tmpfs);
WALL_SAVES(disk);

// ---------------------------------------------------------------------------
// Many nodes at once
// ---------------------------------------------------------------------------

enum class Way { KernelWait, KernelWaitSynced, KernelWaitSyncedAfterUnlock, Door, DoorAskingAgain };

const char* WayName(Way w) {
    switch (w) {
        case Way::KernelWait: return "as before: kernel wait, no sync";
        case Way::KernelWaitSynced: return "kernel wait, synced, cache dropped";
        case Way::KernelWaitSyncedAfterUnlock: return "kernel wait, synced after unlock";
        case Way::Door: return "the door: ticked kernel wait, synced";
        case Way::DoorAskingAgain: return "the door without ticks: asks again";
    }
    return "";
}

struct Round {
    std::vector<double> ms;   // each node's time from the start to its save
    double allMs = 0;         // the start to the last save
    int failed = 0;
};

// n processes let go at once, each reading the wall and saving one line.
Round NodesAtOnce(const std::string& dir, Way way, int n) {
    const std::string wall = dir + "/WALLTALK.DAT";
    PutFile(wall, kWall);
    int go[2], times[2];
    if (pipe(go) != 0 || pipe(times) != 0) return {};
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            close(times[0]);
            // A door read the wall when its caller came; the callers press
            // Enter at the same moment.
            DoorWall door(dir);
            const bool doors = way == Way::Door || way == Way::DoorAskingAgain;
            if (doors) {
                plat::testing::WaitForLocksWithoutTicks(way == Way::DoorAskingAgain);
                walltalk::LoadWall();
                walltalk::PushDownWall();
            }
            char b;
            [[maybe_unused]] const ssize_t r = read(go[0], &b, 1);   // the end of the pipe: all let go
            const double start = NowMs();
            bool ok;
            if (doors) {
                ok = door.Save(i);
            } else {
                ok = RawSave(wall, way == Way::KernelWaitSynced, way != Way::KernelWait, i,
                             way == Way::KernelWaitSyncedAfterUnlock);
            }
            const double took = ok ? NowMs() - start : -1;
            [[maybe_unused]] const ssize_t w = write(times[1], &took, sizeof took);
            _exit(ok ? 0 : 1);
        }
        pids.push_back(pid);
    }
    close(go[0]);
    close(times[1]);
    usleep(300000);   // every node at its start line
    const double start = NowMs();
    close(go[1]);
    Round round;
    double took = 0;
    while (read(times[0], &took, sizeof took) == sizeof took) {
        if (took < 0) ++round.failed;
        else round.ms.push_back(took);
    }
    round.allMs = NowMs() - start;
    close(times[0]);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    return round;
}

void ReportNodesAtOnce(int n) {
    std::printf("\n%d nodes saving at the same moment (ms from the start; median, 90%%, slowest, all done):\n", n);
    for (const char* place : {"tmpfs", "disk"}) {
        const std::string dir = Scratch(place);
        double baseline = 0;
        for (Way way : {Way::KernelWait, Way::KernelWaitSynced, Way::KernelWaitSyncedAfterUnlock, Way::Door, Way::DoorAskingAgain}) {
            // Three rounds, the middle one by its total counted.
            std::vector<Round> rounds;
            for (int r = 0; r < 3; ++r) rounds.push_back(NodesAtOnce(dir, way, n));
            std::sort(rounds.begin(), rounds.end(), [](const Round& a, const Round& b) { return a.allMs < b.allMs; });
            const Round& m = rounds[1];
            if (way == Way::KernelWait) baseline = m.allMs;
            std::printf("  %-6s %-42s %8.2f %8.2f %8.2f %8.2f  (%.2fx)%s\n", place, WayName(way),
                        testsupport::Median(m.ms), testsupport::Quantile(m.ms, 0.9), testsupport::Quantile(m.ms, 1.0),
                        m.allMs, baseline > 0 ? m.allMs / baseline : 0.0,
                        m.failed > 0 ? (" " + std::to_string(m.failed) + " failed").c_str() : "");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int nodes = 200;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] >= '0' && argv[i][0] <= '9') {
            nodes = std::atoi(argv[i]);
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    ReportNodesAtOnce(nodes);
    benchmark::Shutdown();
    return 0;
}
