// A display file shown with stop keys set (as the sysop's #file commands and
// a display code show one): the kit's DisplayFile in a process of its own,
// its caller on a loopback TCP socket (the real telnet port backend) who
// reads and discards. Reported:
//
//   - system calls per KB of the display, from `strace -f -c`: the calls of
//     a run that shows the file less those of a run that shows an empty
//     file, so the process's own start and end do not count;
//   - the display's time with the stop keys "sS" against no stop keys;
//   - a stop key: the caller types 's' when the first byte of the file
//     arrives; how many bytes still arrive after it, and the result the
//     display returns (it must be 's').
//
//   bench_stop_keys [KB]      (default 50)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/term/term.h"
#include "platform/platform.h"
#include "bench/art.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::Median;
using testsupport::StraceTotal;


// The child: a started door on the caller's socket (fd), ANSI, headless,
// showing the file. Writes the result and the display's time to `report`.
int Child(int fd, const std::string& file, const std::string& stopKeys, int report) {
    using namespace mivo;
    setenv("MIVO_HEADLESS", "1", 1);
    setenv("MIVO_COM1", ("fd:" + std::to_string(fd)).c_str(), 1);
    plat::UseRealDevices();
    ResetKit();
    ExitInfo.SetStatusPage(10);
    ExitInfo.SetConnectSpeed(38400);
    ExitInfo.SetUserName("Bench Caller");
    ExitInfo.SetTimeLeft(600);
    Line.ComPort = 1;
    Kit.LocalMode = false;
    StartFossil();
    Kit.DoorStarted = true;
    Screen.AnsiMode = true;
    InstallDoorDevice();
    const auto t0 = Clock::now();
    uint8_t result = 0;
    try {
        result = DisplayFile(file, stopKeys, false);
    } catch (const DoorEndUnwind&) {
        result = 255;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%d %.3f\n", result, ms);
    if (write(report, line, static_cast<size_t>(n)) != n) return 1;
    _exit(0);   // no shut-down: only the display is measured
}

struct Run {
    long syscalls = -1;
    int result = -1;
    double displayMs = 0;
    uint64_t received = 0;
    uint64_t afterKey = 0;   // bytes that arrived after the stop key was sent
};

// One display in a child process; with trace under strace; with typeKey the
// caller types 's' as soon as the file's first byte arrives.
Run Show(const std::string& file, size_t fileBytes, const std::string& stopKeys, bool trace, bool typeKey,
         const fs::path& scratch) {
    const testsupport::LoopbackPair p = testsupport::ConnectLoopback();
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(1);
    const fs::path straceReport = scratch / "strace.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        close(p.caller);
        close(pipeFds[0]);
        std::vector<std::string> argv;
        if (trace) argv = {"strace", "-f", "-c", "-o", straceReport.string(), "--"};
        argv.insert(argv.end(), {"/proc/self/exe", "--child", std::to_string(p.door), file, stopKeys,
                                 std::to_string(pipeFds[1])});
        // /proc/self/exe names strace once strace runs: the bench's own path.
        if (trace) argv[6] = fs::read_symlink("/proc/self/exe").string();
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(p.door);
    close(pipeFds[1]);
    Run r;
    std::vector<char> buf(1 << 16);
    // The telnet offers come before the display; the file's first byte is
    // the first one after them.
    bool keySent = false;
    for (;;) {
        pollfd pf{p.caller, POLLIN, 0};
        if (poll(&pf, 1, 2000) <= 0) break;
        const ssize_t n = recv(p.caller, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        r.received += static_cast<uint64_t>(n);
        if (keySent) r.afterKey += static_cast<uint64_t>(n);
        if (typeKey && !keySent && r.received > 15) {
            if (send(p.caller, "s", 1, MSG_NOSIGNAL) == 1) keySent = true;
        }
        pollfd done{pipeFds[0], POLLIN, 0};
        if (poll(&done, 1, 0) > 0 && r.received >= (typeKey ? 1 : fileBytes)) {
            // The display has ended; what is still in flight is read below.
            while (poll(&pf, 1, 50) > 0 && (pf.revents & POLLIN)) {
                const ssize_t m = recv(p.caller, buf.data(), buf.size(), MSG_DONTWAIT);
                if (m <= 0) break;
                r.received += static_cast<uint64_t>(m);
                if (keySent) r.afterKey += static_cast<uint64_t>(m);
            }
            break;
        }
    }
    char line[64] = {};
    size_t got = 0;
    for (ssize_t n; got < sizeof line - 1 && (n = read(pipeFds[0], line + got, sizeof line - 1 - got)) > 0;)
        got += static_cast<size_t>(n);
    std::sscanf(line, "%d %lf", &r.result, &r.displayMs);
    close(pipeFds[0]);
    close(p.caller);
    waitpid(pid, nullptr, 0);
    if (trace) r.syscalls = StraceTotal(straceReport);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child")
        return Child(std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]));
    signal(SIGPIPE, SIG_IGN);
    const size_t kb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    char tmpl[] = "/tmp/mivo-stopkeys.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const fs::path root = tmpl;
    const std::string file = (root / "SHOW.ANS").string();
    const std::string empty = (root / "EMPTY.ANS").string();
    {
        std::string art = benchart::ArtOfSize(kb * 1024);
        art.resize(kb * 1024);
        std::ofstream(file, std::ios::binary) << art;
        std::ofstream(empty, std::ios::binary);
    }
    const size_t bytes = kb * 1024;

    if (testsupport::HaveProgram("strace")) {
        const Run full = Show(file, bytes, "sS", true, false, root);
        const Run none = Show(empty, 0, "sS", true, false, root);
        const Run plain = Show(file, bytes, "", true, false, root);
        const Run plainNone = Show(empty, 0, "", true, false, root);
        const long calls = full.syscalls - none.syscalls;
        const long plainCalls = plain.syscalls - plainNone.syscalls;
        std::printf("display of %zu KB to a telnet caller, system calls of the display itself:\n", kb);
        std::printf("  stop keys \"sS\": %6ld calls, %.2f per KB\n", calls, calls / static_cast<double>(kb));
        std::printf("  no stop keys:   %6ld calls, %.2f per KB\n", plainCalls, plainCalls / static_cast<double>(kb));
    }
    std::vector<double> withKeys, without;
    for (int i = 0; i < 9; ++i) {
        withKeys.push_back(Show(file, bytes, "sS", false, false, root).displayMs);
        without.push_back(Show(file, bytes, "", false, false, root).displayMs);
    }
    std::printf("display time (median of 9 interleaved pairs): stop keys %.2f ms, none %.2f ms, ratio %.2f\n",
                Median(withKeys), Median(without), Median(without) > 0 ? Median(withKeys) / Median(without) : 0);
    std::vector<double> after;
    int results = 0, runs = 0;
    for (int i = 0; i < 9; ++i) {
        const Run s = Show(file, bytes, "sS", false, true, root);
        after.push_back(static_cast<double>(s.afterKey));
        ++runs;
        if (s.result == 's') ++results;
    }
    std::printf("stop key typed at the first byte: %.0f bytes still arrived (median of %d, of %zu), "
                "result 's' in %d of %d\n",
                Median(after), runs, bytes, results, runs);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
