// How long a key takes from the caller's socket to the door: the caller
// writes one byte, the door takes it with GetKey through the real FOSSIL
// backend (fd:N, telnet on a socket) and echoes it, the caller reads the
// echo. The baseline is the same round trip with a plain echo loop blocked in
// read() on another socket pair, measured in the same run; the door's time
// is reported as a ratio to it.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/term/term.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

bool ReadOne(int fd, char* c) {
    for (;;) {
        ssize_t n = read(fd, c, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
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

double RoundTripNs(int fd, int count) {
    char c = 'k', back = 0;
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (write(fd, &c, 1) != 1 || !ReadOne(fd, &back)) std::abort();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

// A plain echo over a socket pair: what a key costs with nothing in between.
struct PlainEcho {
    int fds[2];
    std::thread echo;
    PlainEcho() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
        echo = std::thread([fd = fds[0]] {
            char c;
            while (ReadOne(fd, &c) && c != 'q') {
                if (write(fd, &c, 1) != 1) return;
            }
        });
    }
    ~PlainEcho() {
        char q = 'q';
        (void)!write(fds[1], &q, 1);
        echo.join();
        close(fds[0]);
        close(fds[1]);
    }
};

// The door side: the kit on the real clock and the real port backend, headless.
struct DoorEcho {
    int fds[2];
    std::thread door;
    DoorEcho() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
        setenv("MIVO_HEADLESS", "1", 1);
        setenv("MIVO_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
        std::atomic<bool> ready{false};
        door = std::thread([&ready] {
            using namespace mivo;
            plat::UseRealDevices();
            ResetKit();
            ExitInfo.SetUserName("Bench Caller");
            ExitInfo.SetConnectSpeed(33600);
            ExitInfo.SetTimeLeft(600);
            ExitInfo.SetStatusPage(10);
            Kit.DoorStarted = true;
            Kit.LocalMode = false;
            SetFossilPort(0);
            FossilInit();
            CheckTimeAndCarrier();
            ready = true;
            for (;;) {
                uint8_t key = GetKey();
                if (key == 'q') break;
                SendRemoteChar(key);
                FossilFd();  // pushes the echo on its way, as a wait would
            }
            FossilDeinit();
            ResetKit();
        });
        while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        DrainQuiet(fds[1]);
    }
    ~DoorEcho() {
        char q = 'q';
        (void)!write(fds[1], &q, 1);
        door.join();
        close(fds[0]);
        close(fds[1]);
    }
};

double PlainBaselineNs() {
    static double ns = [] {
        PlainEcho plain;
        RoundTripNs(plain.fds[1], 500);
        return RoundTripNs(plain.fds[1], 5000);
    }();
    return ns;
}

void BM_PlainSocketEcho(benchmark::State& state) {
    PlainEcho plain;
    char c = 'k', back = 0;
    for (auto _ : state) {
        if (write(plain.fds[1], &c, 1) != 1 || !ReadOne(plain.fds[1], &back)) std::abort();
    }
}
BENCHMARK(BM_PlainSocketEcho)->UseRealTime();

void BM_DoorKeyEcho(benchmark::State& state) {
    const double baseline = PlainBaselineNs();
    DoorEcho door;
    char c = 'k', back = 0;
    for (auto _ : state) {
        if (write(door.fds[1], &c, 1) != 1 || !ReadOne(door.fds[1], &back)) std::abort();
    }
    const double doorNs = RoundTripNs(door.fds[1], 2000);
    state.counters["door_us"] = doorNs / 1000.0;
    state.counters["plain_us"] = baseline / 1000.0;
    state.counters["door_vs_plain"] = doorNs / baseline;
}
BENCHMARK(BM_DoorKeyEcho)->UseRealTime();

}  // namespace

// The kit keeps the standard output for the door's console, so the results
// go to the standard error.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
