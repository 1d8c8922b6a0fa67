// Whole-process measurement of the door's first screen for a telnet caller:
// the time from starting the door to its first byte on the socket, against a
// baseline process started the same way that writes one byte, and the bytes
// sent to draw the first full wall screen (title, banner, twelve lines, menu).
//
//   bench_first_screen [runs]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/walltalk.h"
#include "tests/support/processes.h"
#include "tools/fixtures/bbs.h"
#include "tools/fixtures/language.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::Median;

struct Run {
    double firstByteMs = 0;
    size_t screenBytes = 0;
};

// Starts argv with the door end of a fresh connection; measures the first
// byte and counts what arrives until the program has been quiet for 300 ms.
Run Measure(const std::vector<std::string>& argv, const fs::path& dir, bool asDoor) {
    const testsupport::LoopbackPair p = testsupport::ConnectLoopback();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(p.caller);
        if (chdir(dir.c_str()) != 0) _exit(120);
        if (asDoor) {
            setenv("MIVO_COM1", ("fd:" + std::to_string(p.door)).c_str(), 1);
            setenv("MIVO_HEADLESS", "1", 1);
        } else {
            dup2(p.door, 1);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(p.door);
    Run r;
    char buf[8192];
    bool first = true;
    for (;;) {
        pollfd pf{p.caller, POLLIN, 0};
        if (poll(&pf, 1, first ? 5000 : 300) <= 0) break;
        const ssize_t n = recv(p.caller, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (first) {
            r.firstByteMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            first = false;
        }
        r.screenBytes += static_cast<size_t>(n);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(p.caller);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    char tmpl[] = "/tmp/firstscreen.XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    fs::create_directories(root / "bbs");
    fs::create_directories(root / "door");
    fs::copy_file(MIVO_WALLTALK_BIN, root / "door" / "walltalk");
    const fs::path title = fs::path(MIVO_SOURCE_DIR) / "tools" / "demo" / "Walltalk.ans";
    if (fs::exists(title)) fs::copy_file(title, root / "door" / "Walltalk.ans");

    fixtures::BbsOptions o;
    o.directory = (root / "bbs").string();
    o.speed = 38400;
    o.comPort = 1;
    o.ansi = true;
    fixtures::WriteBbs(o);
    const std::string ral = (root / "bbs" / "ENGLISH.RAL").string();
    fixtures::WriteRal(ral, {{65, 14, "Time left:"}});
    fixtures::WriteLanguageFile((root / "bbs" / "LANGUAGE.RA").string(), {{"English", ral, ""}});
    setenv("RA", o.directory.c_str(), 1);

    // A full wall: twelve lines of 61 characters under full-length names.
    walltalk::WallRecord wall;
    for (int k = 0; k < walltalk::kWallEntries; ++k) {
        wall.SetName(k, std::string(35, static_cast<char>('A' + k)));
        wall.SetLine(k, "The quick brown fox jumps over the lazy dog, line number " + std::to_string(k) + " ok.");
    }
    {
        std::ofstream out(root / "door" / "WALLTALK.DAT", std::ios::binary);
        out.write(reinterpret_cast<const char*>(wall.data()), static_cast<std::streamsize>(wall.size()));
    }

    std::vector<double> door, base;
    size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        const Run d = Measure({(root / "door" / "walltalk").string()}, root / "bbs", true);
        const Run b = Measure({"/bin/echo", "x"}, root / "bbs", false);
        door.push_back(d.firstByteMs);
        base.push_back(b.firstByteMs);
        bytes = d.screenBytes;
    }
    const double dm = Median(door), bm = Median(base);
    std::printf("first byte on the socket: door %.2f ms, baseline (/bin/echo) %.2f ms, ratio %.1f (median of %d)\n",
                dm, bm, bm > 0 ? dm / bm : 0.0, runs);
    std::printf("bytes sent for the first full wall screen (ANSI, title, full wall, menu, telnet offers included): %zu\n",
                bytes);
    fs::remove_all(root);
    return 0;
}
