// The real devices' edges: signals turned into events that wake the wait,
// the sysop's screen kept off the caller's line, and console messages that
// survive the end of the renderer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

// The terminals a child of the test sees: its controlling terminal (a
// fresh pseudo terminal, unless there is to be none) and another one, open
// in the child as descriptors own and other.
struct ChildTerminals {
    int own = -1;
    int other = -1;
    std::string ownName;
};

// Runs body in a child in a session of its own, with the environment
// cleared of the door's settings and TERM=xterm; the child's exit code is
// body's answer, -1 when the child failed. What the child draws on either
// terminal is read and kept in *drawn.
int InChildWithTerminals(bool controlling, const std::function<int(const ChildTerminals&)>& body,
                         std::string* drawn = nullptr) {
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
        ChildTerminals t;
        t.ownName = slaveName;
        t.own = open(slaveName.c_str(), controlling ? O_RDWR : O_RDWR | O_NOCTTY);
        if (t.own < 0) _exit(90);
        if (controlling) ioctl(t.own, TIOCSCTTY, 0);
        t.other = open(otherName.c_str(), O_RDWR | O_NOCTTY);
        if (t.other < 0) _exit(91);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        for (char** e = environ; *e != nullptr;) {
            if (std::string(*e).rfind("MIVO_", 0) == 0) {
                unsetenv(std::string(*e).substr(0, std::string(*e).find('=')).c_str());
                e = environ;
            } else {
                ++e;
            }
        }
        setenv("TERM", "xterm", 1);
        _exit(body(t));
    }
    int status = 0;
    for (;;) {
        char buffer[4096];
        pollfd fds[2] = {{master, POLLIN, 0}, {other, POLLIN, 0}};
        if (poll(fds, 2, 50) > 0) {
            for (pollfd& p : fds) {
                if (!(p.revents & POLLIN)) continue;
                const ssize_t n = read(p.fd, buffer, sizeof buffer);
                if (n > 0 && drawn != nullptr) drawn->append(buffer, static_cast<size_t>(n));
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

// Runs UseRealDevices in a child whose controlling terminal is a fresh
// pseudo terminal, with the environment given; the child's exit code says
// whether a renderer was opened (1) or the run is headless (0).
int RendererOpensWith(const std::string& comValue, bool stdinIsTerminal) {
    return InChildWithTerminals(true, [&](const ChildTerminals& t) {
        if (stdinIsTerminal) dup2(t.own, 0);
        std::string value = comValue;
        if (value == "fd:own") value = "fd:" + std::to_string(t.own);
        if (value == "fd:other") value = "fd:" + std::to_string(t.other);
        if (value == "path:own") value = t.ownName;
        if (value == "headless") setenv("MIVO_HEADLESS", "1", 1);
        else if (!value.empty()) setenv("MIVO_COM2", value.c_str(), 1);
        UseRealDevices();
        const bool opened = Dev().renderer != nullptr;
        ShutdownDevices();
        return opened ? 1 : 0;
    });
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

// Started for a drop file, the real devices leave the terminal alone until
// the door asks: no byte is drawn on it and its modes stay as they were.
TEST(RealDevices, AScreenThatWaitsForTheDoorTouchesNothingBeforeItIsAskedFor) {
    std::string drawn;
    const int rc = InChildWithTerminals(
        true,
        [](const ChildTerminals& t) {
            termios before{}, after{};
            if (tcgetattr(t.own, &before) != 0) return 2;
            UseRealDevices(ConsoleStart::WhenAsked);
            const bool none = Dev().renderer == nullptr && Dev().keyboard == nullptr && Dev().openConsole != nullptr;
            if (tcgetattr(t.own, &after) != 0) return 3;
            const bool same = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag &&
                              before.c_oflag == after.c_oflag;
            ShutdownDevices();
            return none && same ? 0 : 1;
        },
        &drawn);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(drawn, "");
}

// Asked for beside a caller's line, the screen opens on the controlling
// terminal unless that terminal is the same device as a descriptor of the
// line.
TEST(RealDevices, TheScreenAskedForNeverOpensOnTheCallersLine) {
    using Kind = CallerLine::Kind;
    const int baseline = InChildWithTerminals(true, [](const ChildTerminals&) {
        UseRealDevices(ConsoleStart::WhenAsked);
        const ConsoleAnswer a = Dev().openConsole(CallerLine{});
        ShutdownDevices();
        return static_cast<int>(a);
    });
    ASSERT_EQ(baseline, static_cast<int>(ConsoleAnswer::Opened)) << "child failed: " << baseline;
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    struct Case {
        const char* name;
        Kind kind;
        const char* fd;         // "own", "other", "socket" (Descriptor)
        const char* stdinIs;    // "own", "other", "null"
        const char* setting;    // NAME=VALUE; "own" in the value: the own terminal's descriptor or name
        bool controlling;
        ConsoleAnswer answer;
    };
    const ConsoleAnswer opened = ConsoleAnswer::Opened, callers = ConsoleAnswer::CallersLine;
    const Case cases[] = {
        {"a local call", Kind::None, "", "own", "", true, opened},
        {"stdio on the controlling terminal", Kind::Stdio, "", "own", "", true, callers},
        {"stdio on another terminal", Kind::Stdio, "", "other", "", true, opened},
        {"stdio that is no terminal", Kind::Stdio, "", "null", "", true, opened},
        {"the handle is the controlling terminal", Kind::Descriptor, "own", "null", "", true, callers},
        {"the handle is another terminal", Kind::Descriptor, "other", "null", "", true, opened},
        {"the handle is a socket", Kind::Descriptor, "socket", "own", "", true, opened},
        {"COM2 names the controlling terminal's device", Kind::ComPort, "", "null", "MIVO_COM2=path:own", true,
         callers},
        {"COM2 is the controlling terminal's descriptor", Kind::ComPort, "", "null", "MIVO_COM2=fd:own", true,
         callers},
        {"COM2 is stdio on the controlling terminal", Kind::ComPort, "", "own", "MIVO_COM2=stdio", true, callers},
        {"COM2 is another device", Kind::ComPort, "", "own", "MIVO_COM2=/dev/null", true, opened},
        {"headless", Kind::None, "", "own", "MIVO_HEADLESS=1", true, ConsoleAnswer::Headless},
        {"a terminal type that cannot be drawn on", Kind::None, "", "null", "TERM=dumb", true,
         ConsoleAnswer::Unusable},
        {"no controlling terminal", Kind::Stdio, "", "own", "", false, ConsoleAnswer::NoTerminal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int rc = InChildWithTerminals(c.controlling, [&](const ChildTerminals& t) {
            const std::string in = c.stdinIs;
            dup2(in == "own" ? t.own : in == "other" ? t.other : 1, 0);
            std::string setting = c.setting;
            if (const size_t at = setting.find("path:own"); at != std::string::npos) setting.replace(at, 8, t.ownName);
            if (const size_t at = setting.find("fd:own"); at != std::string::npos)
                setting.replace(at, 6, "fd:" + std::to_string(t.own));
            if (!setting.empty()) setenv(setting.substr(0, setting.find('=')).c_str(),
                                         setting.substr(setting.find('=') + 1).c_str(), 1);
            CallerLine line;
            line.kind = c.kind;
            line.comNumber = 2;
            const std::string fd = c.fd;
            line.fd = fd == "own" ? t.own : fd == "other" ? t.other : fd == "socket" ? sockets[0] : -1;
            UseRealDevices(ConsoleStart::WhenAsked);
            const ConsoleAnswer a = Dev().openConsole(line);
            const bool drawing = Dev().renderer != nullptr;
            ShutdownDevices();
            if (drawing != (a == ConsoleAnswer::Opened)) return 100;
            return static_cast<int>(a);
        });
        EXPECT_EQ(rc, static_cast<int>(c.answer));
    }
    close(sockets[0]);
    close(sockets[1]);
}

// A message that reached the caller on his line is not printed on standard
// error again when standard error is that line.
TEST(RealDevices, StandardErrorIsTheCallersLineWhenItIsTheSameFile) {
    using Kind = CallerLine::Kind;
    struct Case {
        const char* name;
        Kind kind;
        const char* stdoutIs;   // "own", "other", "null"
        const char* stderrIs;
        bool same;
    };
    const Case cases[] = {
        {"stdio, standard error the same pty", Kind::Stdio, "own", "own", true},
        {"stdio, standard error another pty", Kind::Stdio, "own", "other", false},
        {"stdio, standard error /dev/null", Kind::Stdio, "own", "null", false},
        {"the handle is standard error", Kind::Descriptor, "null", "own", true},
        {"a local call", Kind::None, "own", "own", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int rc = InChildWithTerminals(false, [&](const ChildTerminals& t) {
            const int devnull = open("/dev/null", O_RDWR);
            auto pick = [&](const std::string& what) {
                return what == "own" ? t.own : what == "other" ? t.other : devnull;
            };
            dup2(pick(c.stdoutIs), 1);
            dup2(pick(c.stdoutIs), 0);
            dup2(pick(c.stderrIs), 2);
            CallerLine line;
            line.kind = c.kind;
            line.fd = t.own;
            return StandardErrorIsCallersLine(line) ? 1 : 0;
        });
        EXPECT_EQ(rc, c.same ? 1 : 0);
    }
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
