// What an idle node costs: the real door, with a telnet caller on a socket
// (MIVO_COM1=fd:N) and the status line's clock running, sits at the wall's
// menu waiting for a key. Its CPU time over the idle window (user + system,
// from /proc) is compared, in the same run and over the same window, with a
// process that does nothing but wake once per BIOS tick (the least a
// tick-driven watch can cost) and with one blocked in poll() for good; and
// with the same door offering its console socket (MIVO_CONSOLE_SOCKET), once
// with nobody attached and once with a watcher that takes every frame.
//
//   bench_idle_cpu [seconds]     (default 60; MIVO_IDLE_SECONDS also works)
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tools/fixtures/bbs.h"

namespace fs = std::filesystem;

namespace {

// Nanoseconds the process has run on a CPU, user and system together.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // Fields after the command name: state is field 3; utime and stime are 14 and 15.
    std::string rest = text.substr(close + 2);
    unsigned long long utime = 0, stime = 0;
    int field = 3;
    size_t at = 0;
    while (field < 14 && at != std::string::npos) {
        at = rest.find(' ', at);
        if (at != std::string::npos) ++at;
        ++field;
    }
    if (std::sscanf(rest.c_str() + at, "%llu %llu", &utime, &stime) != 2) return -1;
    double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    // schedstat has the finer figure when the kernel offers it.
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long runNs = 0;
    if (sched >> runNs) return runNs / 1e9;
    return (utime + stime) / hz;
}

pid_t Spawn(const std::function<void()>& child) {
    pid_t pid = fork();
    if (pid == 0) {
        child();
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    if (const char* env = std::getenv("MIVO_IDLE_SECONDS")) seconds = std::atoi(env);
    if (argc > 1) seconds = std::atoi(argv[1]);
    if (seconds <= 0) seconds = 60;

    fs::path root = fs::temp_directory_path() / ("mivo-idle-" + std::to_string(getpid()));
    fs::create_directories(root / "door");
    fs::copy_file(MIVO_WALLTALK_BIN, root / "door" / "walltalk", fs::copy_options::overwrite_existing);
    std::error_code ignored;
    fs::copy_file(fs::path(MIVO_SOURCE_DIR) / "tools/demo/Walltalk.ans", root / "door" / "Walltalk.ans", ignored);

    // The doors, each with a BBS of its own and a telnet caller that takes
    // whatever it is sent: one as the launcher started nodes before they
    // had a console socket (the baseline), one with its console socket and
    // nobody attached, one with a watcher attached that takes every frame.
    struct Door {
        const char* what;
        bool socket;
        bool watched;
        pid_t pid = -1;
        int caller = -1;
        std::thread drain;
        std::thread watcher;
        double cpu0 = 0, cpu1 = 0;
    };
    Door doors[] = {{"door, no console socket (baseline):", false, false},
                    {"door, console socket, nobody on it:", true, false},
                    {"door, console socket, one watcher:", true, true}};
    int index = 0;
    for (Door& d : doors) {
        const fs::path bbsDir = root / ("bbs" + std::to_string(++index));
        fs::create_directories(bbsDir);
        fixtures::BbsOptions bbs;
        bbs.directory = bbsDir.string();
        bbs.speed = 33600;
        bbs.timeLeft = 120;
        bbs.statusPage = 1;
        fixtures::WriteBbs(bbs);
        const std::string socketPath = (bbsDir / "console.sock").string();
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 1;
        d.pid = Spawn([&] {
            close(fds[1]);
            if (chdir(bbs.directory.c_str()) != 0) _exit(126);
            setenv("RA", bbs.directory.c_str(), 1);
            setenv("MIVO_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
            setenv("MIVO_HEADLESS", "1", 1);
            if (d.socket) setenv("MIVO_CONSOLE_SOCKET", socketPath.c_str(), 1);
            std::string program = (root / "door" / "walltalk").string();
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        });
        close(fds[0]);
        d.caller = fds[1];
        // The caller's terminal: takes whatever the door sends.
        d.drain = std::thread([fd = fds[1]] {
            char buf[4096];
            while (read(fd, buf, sizeof buf) > 0) {
            }
        });
        if (d.watched) {
            d.watcher = std::thread([socketPath] {
                // The watcher comes once the door listens, and reads until
                // the door ends.
                int fd = -1;
                for (int i = 0; i < 100; ++i) {
                    fd = socket(AF_UNIX, SOCK_STREAM, 0);
                    sockaddr_un a{};
                    a.sun_family = AF_UNIX;
                    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
                    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
                    close(fd);
                    fd = -1;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (fd < 0) return;
                char buf[4096];
                while (read(fd, buf, sizeof buf) > 0) {
                }
                close(fd);
            });
        }
    }
    pid_t ticker = Spawn([] {
        for (;;) poll(nullptr, 0, 55);
    });
    pid_t blocked = Spawn([] {
        for (;;) pause();
    });

    // The title screen and the wall are shown; then the doors wait.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (Door& d : doors) d.cpu0 = CpuSeconds(d.pid);
    double tick0 = CpuSeconds(ticker), block0 = CpuSeconds(blocked);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (Door& d : doors) d.cpu1 = CpuSeconds(d.pid);
    double tick1 = CpuSeconds(ticker), block1 = CpuSeconds(blocked);
    bool doorAlive = true;
    for (Door& d : doors) doorAlive = doorAlive && waitpid(d.pid, nullptr, WNOHANG) == 0;

    for (Door& d : doors) Stop(d.pid);
    Stop(ticker);
    Stop(blocked);
    for (Door& d : doors) {
        shutdown(d.caller, SHUT_RDWR);
        d.drain.join();
        if (d.watcher.joinable()) d.watcher.join();
        close(d.caller);
    }
    fs::remove_all(root, ignored);

    for (const Door& d : doors) {
        if (d.cpu0 < 0 || d.cpu1 < 0) doorAlive = false;
    }
    if (!doorAlive) {
        std::fprintf(stderr, "a door did not stay idle for the whole window\n");
        return 1;
    }
    const double door0 = doors[0].cpu0, door1 = doors[0].cpu1;
    double doorCpu = door1 - door0, tickCpu = tick1 - tick0, blockCpu = block1 - block0;
    std::printf("idle window:                       %d s\n", seconds);
    for (const Door& d : doors) {
        const double cpu = d.cpu1 - d.cpu0;
        std::printf("%-36s%.4f s CPU  (%.4f %% of one core)", d.what, cpu, 100.0 * cpu / seconds);
        if (&d != &doors[0] && doorCpu > 0) std::printf("  %.2f x the baseline", cpu / doorCpu);
        std::printf("\n");
    }
    std::printf("baseline, one wake per tick:       %.4f s CPU  (%.4f %% of one core)\n", tickCpu,
                100.0 * tickCpu / seconds);
    std::printf("baseline, blocked for good:        %.4f s CPU\n", blockCpu);
    if (tickCpu > 0) std::printf("door / one-wake-per-tick:          %.2f\n", doorCpu / tickCpu);
    std::printf("goal under 0.1 %% of one core:      %s\n", doorCpu / seconds < 0.001 ? "met" : "NOT met");
    return 0;
}
