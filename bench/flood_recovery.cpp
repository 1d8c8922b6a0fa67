// How soon the real door answers a key after a caller's flood: the binary is
// started on a valid BBS set with its caller on a loopback TCP connection
// (telnet), waits at the menu, and the caller sends megabytes of keys that
// change nothing (ignored letters, or random bytes without the menu's keys,
// ending inside an unfinished telnet command), then presses Q; Q is pressed
// again every 100 ms until the door ends. Measured: the time from the end
// of the flood (the caller's last byte handed to his socket) to the door's
// exit. The baseline, in the same run, is the same door quit with Q and no
// flood (Q to exit). Prints medians and their ratio.
//
//   bench_flood_recovery [runs] [megabytes]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/processes.h"
#include "tools/fixtures/bbs.h"
#include "tools/fixtures/language.h"

namespace {

using testsupport::Median;

using Clock = std::chrono::steady_clock;

void DrainFor(int fd, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1) > 0 && read(fd, buf, sizeof buf) <= 0) return;
    }
}

std::string Flood(bool random, size_t size) {
    if (!random) return std::string(size, 'x');
    std::string flood;
    flood.reserve(size + 8);
    uint32_t x = 7;
    while (flood.size() < size) {
        x = x * 1664525u + 1013904223u;
        const char b = static_cast<char>(x >> 24);
        if (std::string("WwVvQq").find(b) == std::string::npos) flood.push_back(b);
    }
    return flood + "\xFF\xFA\x18\x01noise";
}

// One door run; milliseconds from the end of the flood (or from the first
// Q when there is none) to the door's exit, negative when it did not end.
double RunOnce(const std::string& dir, const std::string& flood) {
    const testsupport::LoopbackPair line = testsupport::ConnectLoopback();
    const pid_t pid = fork();
    if (pid == 0) {
        testsupport::ExecNodeDoor(dir + "/walltalk", dir, line.door);
    }
    close(line.door);
    const int fd = line.caller;
    DrainFor(fd, 500);   // the title and the menu
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        size_t at = 0;
        while (at < flood.size()) {
            const ssize_t n = send(fd, flood.data() + at, flood.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        sent = true;
    });
    while (!sent) DrainFor(fd, 2);
    sender.join();
    const auto end = Clock::now();
    double ms = -1;
    for (int tries = 0; tries < 300 && ms < 0; ++tries) {
        [[maybe_unused]] ssize_t n = send(fd, "q", 1, MSG_NOSIGNAL);
        const auto next = Clock::now() + std::chrono::milliseconds(100);
        while (Clock::now() < next) {
            DrainFor(fd, 1);
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - end).count();
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ms = -2;
                break;
            }
        }
    }
    if (ms == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(fd);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const size_t megabytes = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 3;
    char pattern[] = "/tmp/wtfloodXXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const std::string dir = pattern;
    fixtures::BbsOptions o;
    o.directory = dir;
    o.speed = 38400;
    o.comPort = 1;
    o.ansi = true;
    fixtures::WriteBbs(o);
    fixtures::WriteRal(dir + "/ENGLISH.RAL", {{1, 0, "Y Yes"}});
    fixtures::WriteLanguageFile(dir + "/LANGUAGE.RA", {{"English", dir + "/ENGLISH.RAL", ""}});
    // The door's own copy: its wall is made beside it, never in the build.
    std::filesystem::copy_file(MIVO_WALLTALK_BIN, dir + "/walltalk", std::filesystem::copy_options::overwrite_existing);

    const std::string letters = Flood(false, megabytes << 20);
    const std::string noise = Flood(true, megabytes << 20);
    std::vector<double> base, x, r;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        // Interleaved, so all three see the same machine load.
        const double b = RunOnce(dir, "");
        const double dx = RunOnce(dir, letters);
        const double dr = RunOnce(dir, noise);
        for (double v : {b, dx, dr}) failures += v < 0;
        base.push_back(b);
        x.push_back(dx);
        r.push_back(dr);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    const double mb = Median(base), mx = Median(x), mr = Median(r);
    std::printf("runs: %d, flood %zu MiB (door runs not ending with 0 after Q: %d)\n", runs, megabytes, failures);
    std::printf("baseline, Q without a flood, to exit: median %.1f ms\n", mb);
    std::printf("ignored letters, end of flood to exit: median %.1f ms (%.1f x baseline)\n", mx, mx / mb);
    std::printf("random bytes, end of flood to exit: median %.1f ms (%.1f x baseline)\n", mr, mr / mb);
    return failures == 0 ? 0 : 1;
}
