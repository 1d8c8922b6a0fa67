// How long a key takes from the caller's socket to the door and back: the
// caller writes one byte on a loopback TCP connection, the door takes it
// with GetKey through the real FOSSIL backend (fd:N, telnet) and echoes it
// as the line editor does (a cursor move, a colour and the character through
// the door's standard output, so the console's cell buffer and the status
// line's clock fields are kept as in a real run), and the caller reads until
// the key's byte is back. The echo leaves when the door waits for its next
// key, as in a real run.
//
// The baseline is the same round trip with a plain echo thread blocked in
// read() on another loopback TCP connection. Plain and door samples are
// taken in turn in the same run (one plain key, one door key, ...), so both
// see the same load. Reported: the medians, door_vs_plain (median door over
// median plain), and the spread of that ratio over blocks of 500 pairs
// (ratio_min, ratio_q1, ratio_q3, ratio_max).
//
// Where the scheduler puts the threads changes a round trip more than
// anything the door does, and differently from run to run; so the process
// runs on two CPUs of its set (the last two), the same two for both echoes.
// MIVO_BENCH_CPUS=A,B names others; MIVO_BENCH_CPUS=all leaves the set alone.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/term/term.h"
#include "platform/platform.h"
#include "tests/support/processes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kKey = 'k';
constexpr char kQuit = 'q';
constexpr int kPairsPerBlock = 500;

bool ReadOne(int fd, char* c) {
    for (;;) {
        ssize_t n = read(fd, c, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Reads until byte b arrives (whatever comes before it: the door's cursor
// move and colour).
bool ReadUntil(int fd, char b) {
    char buf[256];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (std::memchr(buf, b, static_cast<size_t>(n)) != nullptr) return true;
    }
}

// Reads what the door sent on its own (telnet offers) until the line is quiet.
void DrainQuiet(int fd) {
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
        if (read(fd, buf, sizeof buf) <= 0) return;
    }
}

double RoundTripNs(int fd) {
    const char c = kKey;
    const auto start = Clock::now();
    if (write(fd, &c, 1) != 1 || !ReadUntil(fd, kKey)) std::abort();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// A plain echo on a loopback TCP connection: what a key costs with nothing
// in between.
struct PlainEcho {
    testsupport::LoopbackPair line = testsupport::ConnectLoopback();
    std::thread echo;
    PlainEcho() {
        if (line.caller < 0 || line.door < 0) std::abort();
        echo = std::thread([fd = line.door] {
            char c;
            while (ReadOne(fd, &c) && c != kQuit) {
                if (write(fd, &c, 1) != 1) return;
            }
        });
    }
    ~PlainEcho() {
        const char q = kQuit;
        (void)!write(line.caller, &q, 1);
        echo.join();
        close(line.door);
        close(line.caller);
    }
};

// The door side: the kit on the real clock and the real port backend,
// headless, an ANSI caller with status page 1 shown.
struct DoorEcho {
    testsupport::LoopbackPair line = testsupport::ConnectLoopback();
    std::thread door;
    DoorEcho() {
        if (line.caller < 0 || line.door < 0) std::abort();
        setenv("MIVO_HEADLESS", "1", 1);
        setenv("MIVO_COM1", ("fd:" + std::to_string(line.door)).c_str(), 1);
        std::atomic<bool> ready{false};
        door = std::thread([&ready] {
            using namespace mivo;
            plat::UseRealDevices();
            ResetKit();
            ExitInfo.SetUserName("Bench Caller");
            ExitInfo.SetConnectSpeed(33600);
            ExitInfo.SetTimeLeft(600);
            ExitInfo.SetStatusPage(1);
            Line.ComPort = 1;
            Kit.LocalMode = false;
            StartFossil();
            Kit.DoorStarted = true;
            Screen.AnsiMode = true;
            InstallDoorDevice();
            CheckTimeAndCarrier();
            ShowStatusPage(1, true);
            ready = true;
            for (;;) {
                const uint8_t key = GetKey();
                if (key == kQuit) break;
                // The editor's first flash of a typed character.
                MoveCursor(10, 18);
                SetForeground(8);
                Write(Text(1, static_cast<char>(key)));
            }
            RestoreStandardFiles();
            FossilDeinit();
            ResetKit();
        });
        while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        DrainQuiet(line.caller);
    }
    ~DoorEcho() {
        const char q = kQuit;
        (void)!write(line.caller, &q, 1);
        door.join();
        close(line.door);
        close(line.caller);
    }
};

void BM_PlainSocketEcho(benchmark::State& state) {
    PlainEcho plain;
    for (auto _ : state) RoundTripNs(plain.line.caller);
}
BENCHMARK(BM_PlainSocketEcho)->UseRealTime();

// One iteration is a pair: a key to the plain echo, then one to the door.
void BM_DoorKeyEcho(benchmark::State& state) {
    PlainEcho plain;
    DoorEcho door;
    for (int i = 0; i < 200; ++i) {
        RoundTripNs(plain.line.caller);
        RoundTripNs(door.line.caller);
    }
    std::vector<double> plainNs, doorNs;
    plainNs.reserve(static_cast<size_t>(state.max_iterations));
    doorNs.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        plainNs.push_back(RoundTripNs(plain.line.caller));
        doorNs.push_back(RoundTripNs(door.line.caller));
    }
    std::vector<double> blocks;
    for (size_t at = 0; at + kPairsPerBlock <= doorNs.size(); at += kPairsPerBlock) {
        const std::vector<double> p(plainNs.begin() + at, plainNs.begin() + at + kPairsPerBlock);
        const std::vector<double> d(doorNs.begin() + at, doorNs.begin() + at + kPairsPerBlock);
        blocks.push_back(testsupport::Median(d) / testsupport::Median(p));
    }
    const double plainMedian = testsupport::Median(plainNs);
    const double doorMedian = testsupport::Median(doorNs);
    state.counters["door_us"] = doorMedian / 1000.0;
    state.counters["plain_us"] = plainMedian / 1000.0;
    state.counters["door_vs_plain"] = doorMedian / plainMedian;
    state.counters["ratio_min"] = testsupport::Quantile(blocks, 0);
    state.counters["ratio_q1"] = testsupport::Quantile(blocks, 0.25);
    state.counters["ratio_q3"] = testsupport::Quantile(blocks, 0.75);
    state.counters["ratio_max"] = testsupport::Quantile(blocks, 1);
}
BENCHMARK(BM_DoorKeyEcho)->UseRealTime()->Iterations(10000);

// Runs the process on two CPUs (see the top); what was chosen, for the report.
std::string PinToTwoCpus() {
    const char* env = std::getenv("MIVO_BENCH_CPUS");
    const std::string want = env ? env : "";
    if (want == "all") return "all of the process's CPUs";
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "unchanged";
    std::vector<int> cpus;
    if (!want.empty()) {
        for (size_t at = 0; at < want.size();) {
            cpus.push_back(std::atoi(want.c_str() + at));
            const size_t comma = want.find(',', at);
            at = comma == std::string::npos ? want.size() : comma + 1;
        }
    } else {
        for (int c = CPU_SETSIZE - 1; c >= 0 && cpus.size() < 2; --c)
            if (CPU_ISSET(c, &allowed)) cpus.insert(cpus.begin(), c);
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    std::string named;
    for (int c : cpus) {
        CPU_SET(c, &two);
        named += (named.empty() ? "" : ",") + std::to_string(c);
    }
    if (cpus.empty() || sched_setaffinity(0, sizeof two, &two) != 0) return "unchanged";
    return named;
}

}  // namespace

// The kit keeps the standard output for the door's console, so the results
// go to the standard error.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string cpus = PinToTwoCpus();
    std::cerr << "CPUs: " << cpus << "\n";
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
