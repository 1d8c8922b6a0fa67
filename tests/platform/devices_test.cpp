// The real devices' edges: signals turned into events that wake the wait,
// the sysop's screen kept off the caller's line, and console messages that
// survive the end of the renderer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/internal.h"
#include "platform/platform.h"

namespace plat {
namespace {

TEST(Signals, HangUpAndTerminateBecomeEventsAndWakeTheWait) {
    InstallSignalHandlers();
    ASSERT_GE(SignalFd(), 0);
    while (PendingSignal() != SignalEvent::None) {
    }
    raise(SIGTERM);
    raise(SIGHUP);
    raise(SIGPIPE);  // ignored: a caller who went away is no end of ours
    EXPECT_EQ(PendingSignal(), SignalEvent::HangUp);
    EXPECT_EQ(PendingSignal(), SignalEvent::Terminate) << "a second event is not lost";
    EXPECT_EQ(PendingSignal(), SignalEvent::None);

    // A wait with nothing else to watch ends when the signal comes, not when
    // its timeout runs out.
    const Devices saved = Dev();
    Dev() = Devices{};
    std::thread sender([] { kill(getpid(), SIGHUP); });
    const bool woke = WaitForInput(-1, 60000);
    sender.join();
    Dev() = saved;
    EXPECT_TRUE(woke);
    EXPECT_EQ(PendingSignal(), SignalEvent::HangUp);
    EXPECT_FALSE(WaitForInput(-1, 0)) << "the wake-up was consumed with the event";
}

TEST(Signals, ProgramsRunWithTheDefaultSignalActions) {
    InstallSignalHandlers();
    // SIGPIPE is ignored by the door; a program it starts must not inherit that.
    EXPECT_EQ(RunProgram("/bin/sh", {"-c", "kill -PIPE $$; exit 0"}), 128 + SIGPIPE);
    // A Ctrl-C in the sysop's shell reaches the door and the program: it
    // ends the program, never the door waiting for it.
    EXPECT_EQ(RunProgram("/bin/sh", {"-c", "kill -INT $PPID; kill -INT $$; exit 5"}), 128 + SIGINT);
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_NE(now.sa_handler, SIG_IGN) << "the door's own action comes back";
}

// Runs UseRealDevices in a child whose controlling terminal is a fresh
// pseudo terminal, with the environment given; the child's exit code says
// whether a renderer was opened (1) or the run is headless (0).
int RendererOpensWith(const std::string& comValue, bool stdinIsTerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    const std::string slaveName = ptsname(master);
    const int other = posix_openpt(O_RDWR | O_NOCTTY);
    if (other < 0 || grantpt(other) != 0 || unlockpt(other) != 0) return -1;
    const std::string otherName = ptsname(other);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(20);
        setsid();
        const int slave = open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
        if (slave < 0) _exit(90);
        ioctl(slave, TIOCSCTTY, 0);
        const int otherSlave = open(otherName.c_str(), O_RDWR | O_NOCTTY);
        if (otherSlave < 0) _exit(91);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(stdinIsTerminal ? slave : devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        for (char** e = environ; *e != nullptr;) {
            if (std::string(*e).rfind("MIVO_COM", 0) == 0 || std::string(*e).rfind("MIVO_HEADLESS", 0) == 0) {
                unsetenv(std::string(*e).substr(0, std::string(*e).find('=')).c_str());
                e = environ;
            } else {
                ++e;
            }
        }
        setenv("TERM", "xterm", 1);
        std::string value = comValue;
        if (value == "fd:own") value = "fd:" + std::to_string(slave);
        if (value == "fd:other") value = "fd:" + std::to_string(otherSlave);
        if (value == "path:own") value = slaveName;
        if (value == "headless") setenv("MIVO_HEADLESS", "1", 1);
        else if (!value.empty()) setenv("MIVO_COM2", value.c_str(), 1);
        UseRealDevices();
        const bool opened = Dev().renderer != nullptr;
        ShutdownDevices();
        _exit(opened ? 1 : 0);
    }
    // Whatever the renderer draws goes to the masters; reading keeps them
    // from filling up while the child runs.
    int status = 0;
    for (;;) {
        char buffer[4096];
        pollfd fds[2] = {{master, POLLIN, 0}, {other, POLLIN, 0}};
        if (poll(fds, 2, 50) > 0) {
            for (pollfd& p : fds) {
                if (p.revents & POLLIN) [[maybe_unused]] ssize_t n = read(p.fd, buffer, sizeof buffer);
            }
        }
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
    }
    close(master);
    close(other);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RealDevices, NoRendererOnTheCallersLine) {
    const int baseline = RendererOpensWith("", false);
    ASSERT_TRUE(baseline == 0 || baseline == 1) << "child failed: " << baseline;
    if (baseline == 0) GTEST_SKIP() << "no terminal renderer in this build yet";
    struct Case {
        const char* name;
        const char* com;
        bool stdinTerminal;
        int renderer;
    } cases[] = {
        {"caller on another terminal", "fd:other", false, 1},
        {"caller on a socket-like fd", "fd:0", false, 1},
        {"caller's fd is the sysop's terminal", "fd:own", false, 0},
        {"caller's device is the sysop's terminal", "path:own", false, 0},
        {"caller on stdio that is a terminal", "stdio", true, 0},
        {"caller on stdio that is no terminal", "stdio", false, 1},
        {"headless asked for", "headless", false, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(RendererOpensWith(c.com, c.stdinTerminal), c.renderer) << c.name;
}

TEST(RealDevices, KeptMessagesReachStderrAsUtf8Once) {
    std::fflush(stderr);
    const int saved = dup(2);
    char name[] = "/tmp/mivo-stderr-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    KeepConsoleMessage("\xFE Error opening EXITINFO.BBS! (READ)\r\n");
    KeepConsoleMessage("Unable to initialize fossil driver!!\r\n\a\a\a");
    ShutdownDevices();
    ShutdownDevices();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text(4096, '\0');
    const ssize_t n = pread(fd, text.data(), text.size(), 0);
    close(fd);
    unlink(name);
    ASSERT_GE(n, 0);
    text.resize(static_cast<size_t>(n));
    EXPECT_EQ(text, "\u25A0 Error opening EXITINFO.BBS! (READ)\nUnable to initialize fossil driver!!\n");
}

}  // namespace
}  // namespace plat
