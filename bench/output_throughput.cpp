// Inside one process, for work on the FOSSIL layer and the output path (the
// real door's figure is bench_door_process): a few
// megabytes of ANSI art sent through the kit's FOSSIL layer (SendRemote in
// the pieces the door text device hands it, and SendRemoteChar byte by
// byte) and through the whole output path (Write: AvatarFilter, ExpandCode,
// AnsiLocal, SendRemote), against `cat` of the same bytes into the same kind
// of socket in the same run. The caller's end reads and discards.
//
// Besides the rates it reports the port's system calls per kilobyte.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/art.h"
#include "kit/core/core.h"
#include "kit/term/term.h"
#include "platform/testing/testing.h"

extern char** environ;

namespace {

constexpr size_t kTargetBytes = 4 << 20;

// The caller: reads everything and throws it away, counting.
class DiscardingCaller {
public:
    DiscardingCaller() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
        door_ = sv[0];
        caller_ = sv[1];
        reader_ = std::thread([this] { Run(); });
    }
    ~DiscardingCaller() {
        shutdown(door_, SHUT_RDWR);
        reader_.join();
        close(door_);
        close(caller_);
    }
    int DoorFd() const { return door_; }
    uint64_t Received() {
        std::lock_guard<std::mutex> l(m_);
        return received_;
    }
    void WaitFor(uint64_t total) {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return received_ >= total || closed_; });
    }

private:
    void Run() {
        std::vector<char> buf(1 << 17);
        for (;;) {
            ssize_t r = read(caller_, buf.data(), buf.size());
            std::lock_guard<std::mutex> l(m_);
            if (r <= 0) {
                closed_ = true;
                cv_.notify_all();
                return;
            }
            received_ += static_cast<uint64_t>(r);
            cv_.notify_all();
        }
    }
    int door_ = -1, caller_ = -1;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t received_ = 0;
    bool closed_ = false;
};

// Every case sends these same bytes: the art to a few MB (MIVO_BENCH_BYTES
// sets another size).
std::string& Art() {
    static std::string art = [] {
        size_t target = kTargetBytes;
        if (const char* b = std::getenv("MIVO_BENCH_BYTES")) target = std::strtoul(b, nullptr, 10);
        return benchart::ArtOfSize(target);
    }();
    return art;
}

std::map<std::string, double> g_rate;   // MB/s by case

void Record(benchmark::State& state, const std::string& name, double seconds, uint64_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (seconds > 0) g_rate[name] = static_cast<double>(bytes) / seconds / 1e6;
}

void BM_CatIntoSocket(benchmark::State& state) {
    const std::string& art = Art();
    char path[] = "/tmp/mivo-art-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, art.data(), art.size()) != static_cast<ssize_t>(art.size())) std::abort();
    close(fd);
    DiscardingCaller caller;
    double seconds = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const uint64_t target = caller.Received() + art.size();
        auto t0 = std::chrono::steady_clock::now();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, caller.DoorFd(), 1);
        char cat[] = "cat";
        char* argv[] = {cat, path, nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "cat", &fa, nullptr, argv, environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&fa);
        int st = 0;
        waitpid(pid, &st, 0);
        caller.WaitFor(target);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bytes += art.size();
    }
    unlink(path);
    Record(state, "cat", seconds, bytes);
}
BENCHMARK(BM_CatIntoSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

// A started door whose caller is on the telnet socket of `caller`, with an
// ANSI terminal and the door text device in place.
void StartDoor(plat::testing::TestDevices& dev, DiscardingCaller& caller, const char* charset = "cp437") {
    mivo::ResetKit();
    setenv("MIVO_CALLER_CHARSET", charset, 1);
    plat::Dev().openPort = &plat::OpenComPort;
    (void)dev;
    mivo::ExitInfo.SetStatusPage(10);
    mivo::ExitInfo.SetConnectSpeed(38400);
    mivo::ExitInfo.SetUserName("Bench Caller");
    mivo::ExitInfo.SetTimeLeft(600);
    mivo::Line.ComPort = 1;
    mivo::Kit.LocalMode = false;
    setenv("MIVO_COM1", ("fd:" + std::to_string(caller.DoorFd())).c_str(), 1);
    mivo::StartFossil();
    mivo::Kit.DoorStarted = true;
    mivo::Screen.AnsiMode = true;
    mivo::InstallDoorDevice();
}

void StopDoor() {
    mivo::RestoreStandardFiles();
    mivo::ResetKit();
    unsetenv("MIVO_COM1");
    unsetenv("MIVO_CALLER_CHARSET");
}

uint64_t PortCalls() {
    if (mivo::FossilPort() == mivo::kNoPort) return 0;
    plat::SerialCounters c = mivo::FossilCounters();
    return c.writes + c.reads + c.polls + c.ioctls;
}

template <typename SendAll>
void RunThroughKit(benchmark::State& state, const std::string& name, SendAll sendAll, const char* charset = "cp437") {
    const std::string& art = Art();
    plat::testing::TestDevices dev;
    DiscardingCaller caller;
    StartDoor(dev, caller, charset);
    double seconds = 0;
    uint64_t bytes = 0;
    const uint64_t calls0 = PortCalls();
    try {
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            sendAll(art);
            mivo::WaitOutputDrained();
            // Done when the caller has read every byte the line took (the
            // output path may send more or fewer bytes than the art has).
            caller.WaitFor(mivo::FossilCounters().bytesWritten);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            bytes += art.size();
        }
    } catch (const mivo::DoorEndUnwind& e) {
        state.SkipWithError("the door ended during the run");
    }
    const uint64_t calls = PortCalls() - calls0;
    if (mivo::FossilPort() != mivo::kNoPort && std::getenv("MIVO_BENCH_DETAIL")) {
        plat::SerialCounters c = mivo::FossilCounters();
        std::fprintf(stderr, "%s: writes %llu reads %llu polls %llu ioctls %llu\n", name.c_str(),
                     (unsigned long long)c.writes, (unsigned long long)c.reads, (unsigned long long)c.polls,
                     (unsigned long long)c.ioctls);
    }
    state.counters["syscalls_per_KB"] = bytes ? static_cast<double>(calls) / (static_cast<double>(bytes) / 1024) : 0;
    Record(state, name, seconds, bytes);
    StopDoor();
}

// The pieces the door text device hands on: at most 128 bytes.
void BM_SendRemotePieces(benchmark::State& state) {
    RunThroughKit(state, "SendRemote (128-byte pieces)", [](const std::string& art) {
        for (size_t i = 0; i < art.size(); i += 128) mivo::SendRemote(art.substr(i, 128));
    });
}
BENCHMARK(BM_SendRemotePieces)->Unit(benchmark::kMillisecond)->UseRealTime();

// The FOSSIL way: the status word read before every single byte.
void BM_SendRemoteChar(benchmark::State& state) {
    RunThroughKit(state, "SendRemoteChar (per byte)", [](const std::string& art) {
        for (char c : art) mivo::SendRemoteChar(static_cast<uint8_t>(c));
    });
}
BENCHMARK(BM_SendRemoteChar)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole output path, one line of the art per write, as a display does.
void BM_DoorWrite(benchmark::State& state) {
    RunThroughKit(state, "Write (whole output path)", [](const std::string& art) {
        size_t i = 0;
        while (i < art.size()) {
            size_t nl = art.find('\n', i);
            size_t end = nl == std::string::npos ? art.size() : nl + 1;
            // A text is at most 255 characters.
            for (size_t j = i; j < end; j += mivo::kMaxText) mivo::Write(art.substr(j, std::min(mivo::kMaxText, end - j)));
            i = end;
        }
    });
}
BENCHMARK(BM_DoorWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same for a caller whose terminal shows UTF-8: the port sends every
// character above 7Fh as its UTF-8 form (the rate counts the door's bytes,
// the line takes more).
void BM_DoorWriteUtf8(benchmark::State& state) {
    RunThroughKit(
        state, "Write (whole path, UTF-8 caller)",
        [](const std::string& art) {
            size_t i = 0;
            while (i < art.size()) {
                size_t nl = art.find('\n', i);
                size_t end = nl == std::string::npos ? art.size() : nl + 1;
                for (size_t j = i; j < end; j += mivo::kMaxText) mivo::Write(art.substr(j, std::min(mivo::kMaxText, end - j)));
                i = end;
            }
        },
        "utf8");
}
BENCHMARK(BM_DoorWriteUtf8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendRemotePiecesUtf8(benchmark::State& state) {
    RunThroughKit(
        state, "SendRemote (128 bytes, UTF-8)",
        [](const std::string& art) {
            for (size_t i = 0; i < art.size(); i += 128) mivo::SendRemote(art.substr(i, 128));
        },
        "utf8");
}
BENCHMARK(BM_SendRemotePiecesUtf8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The kit points std::cout at the local console before main runs, so
    // the report goes to the real standard output by its own stream.
    std::ofstream out("/dev/stdout");
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    out.flush();
    auto cat = g_rate.find("cat");
    if (cat != g_rate.end() && cat->second > 0) {
        std::printf("\n%-32s %10s %10s\n", "output of the art", "MB/s", "vs cat");
        for (const auto& [name, rate] : g_rate) std::printf("%-32s %10.1f %10.3f\n", name.c_str(), rate, rate / cat->second);
    }
    return 0;
}
