// What an idle node costs: the real door, with a telnet caller on a socket
// (MIVO_COM1=fd:N) and the status line's clock running, sits at the wall's
// menu waiting for a key. Its CPU time over the idle window (user + system,
// from /proc) is compared, in the same run and over the same window, with a
// process that does nothing but wake once per BIOS tick (the least a
// tick-driven watch can cost) and with one blocked in poll() for good.
//
//   bench_idle_cpu [seconds]     (default 60; MIVO_IDLE_SECONDS also works)
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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
    fs::create_directories(root / "bbs");
    fs::create_directories(root / "door");
    fs::copy_file(MIVO_WALLTALK_BIN, root / "door" / "walltalk", fs::copy_options::overwrite_existing);
    std::error_code ignored;
    fs::copy_file(fs::path(MIVO_SOURCE_DIR) / "tools/demo/Walltalk.ans", root / "door" / "Walltalk.ans", ignored);

    fixtures::BbsOptions bbs;
    bbs.directory = (root / "bbs").string();
    bbs.speed = 33600;
    bbs.timeLeft = 120;
    bbs.statusPage = 1;
    fixtures::WriteBbs(bbs);

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 1;
    pid_t door = Spawn([&] {
        close(fds[1]);
        if (chdir(bbs.directory.c_str()) != 0) _exit(126);
        setenv("RA", bbs.directory.c_str(), 1);
        setenv("MIVO_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
        setenv("MIVO_HEADLESS", "1", 1);
        std::string program = (root / "door" / "walltalk").string();
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    });
    close(fds[0]);
    // The caller's terminal: takes whatever the door sends.
    std::thread caller([fd = fds[1]] {
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    });
    pid_t ticker = Spawn([] {
        for (;;) poll(nullptr, 0, 55);
    });
    pid_t blocked = Spawn([] {
        for (;;) pause();
    });

    // The title screen and the wall are shown; then the door waits.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double door0 = CpuSeconds(door), tick0 = CpuSeconds(ticker), block0 = CpuSeconds(blocked);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double door1 = CpuSeconds(door), tick1 = CpuSeconds(ticker), block1 = CpuSeconds(blocked);
    bool doorAlive = waitpid(door, nullptr, WNOHANG) == 0;

    Stop(door);
    Stop(ticker);
    Stop(blocked);
    shutdown(fds[1], SHUT_RDWR);
    caller.join();
    close(fds[1]);
    fs::remove_all(root, ignored);

    if (!doorAlive || door0 < 0 || door1 < 0) {
        std::fprintf(stderr, "the door did not stay idle for the whole window\n");
        return 1;
    }
    double doorCpu = door1 - door0, tickCpu = tick1 - tick0, blockCpu = block1 - block0;
    std::printf("idle window:                       %d s\n", seconds);
    std::printf("door waiting for a key:            %.4f s CPU  (%.4f %% of one core)\n", doorCpu,
                100.0 * doorCpu / seconds);
    std::printf("baseline, one wake per tick:       %.4f s CPU  (%.4f %% of one core)\n", tickCpu,
                100.0 * tickCpu / seconds);
    std::printf("baseline, blocked for good:        %.4f s CPU\n", blockCpu);
    if (tickCpu > 0) std::printf("door / one-wake-per-tick:          %.2f\n", doorCpu / tickCpu);
    std::printf("goal under 0.1 %% of one core:      %s\n", doorCpu / seconds < 0.001 ? "met" : "NOT met");
    return 0;
}
