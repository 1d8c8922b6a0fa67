// Descriptors handed down by a BBS as the caller's line (the DOOR32.SYS
// handle): what passes the check for each kind, and that the port over one
// starts only on a descriptor that passes it.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/testing.h"
#include "tests/support/processes.h"

namespace {

using plat::HandleCheck;
using plat::HandleKind;

// Clears close-on-exec, as a BBS does for the descriptor it hands down.
int Inheritable(int fd) {
    // Only the close-on-exec bit is cleared, so other descriptor flags stay as they were.
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
    return fd;
}

// Each case is run against both kinds, first through the check alone and then through a port's
// Init, so the two cannot come to disagree unnoticed.
TEST(HandlePort, OnlyAnInheritedDescriptorOfTheRightKindPasses) {
    const testsupport::LoopbackPair tcp = testsupport::ConnectLoopback();
    Inheritable(tcp.door);
    const testsupport::LoopbackPair own = testsupport::ConnectLoopback();
    // Set here explicitly, so that this case differs from the first only in the flag and does not
    // depend on how the pair was made.
    fcntl(own.door, F_SETFD, FD_CLOEXEC);
    int unixPair[2];
    // socketpair and pipe without flags give descriptors that already survive exec, so these need
    // no Inheritable.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, unixPair), 0);
    const int listener = Inheritable(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port number is left at zero, so the kernel picks a free one and parallel runs do not
    // collide.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    const int udp = Inheritable(socket(AF_INET, SOCK_DGRAM, 0));
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Inheritable(slave);
    const int devNull = Inheritable(open("/dev/null", O_RDWR));
    // The number was valid a moment ago but is open no more. The kernel gives out the lowest free
    // number, so a descriptor opened after this and kept open could take it and spoil the case.
    const int closed = dup(devNull);
    close(closed);

    struct Case {
        const char* name;
        int fd;
        HandleCheck socket, terminal;
    };
    // NotOpen and NotInherited are the same for both kinds; only an open, inheritable descriptor
    // is judged by its kind. The pseudo-terminal, for instance, is WrongKind as a socket and Ok as
    // a terminal.
    const Case cases[] = {
        {"a connected TCP socket", tcp.door, HandleCheck::Ok, HandleCheck::WrongKind},
        {"a connected socket of the door's own", own.door, HandleCheck::NotInherited, HandleCheck::NotInherited},
        {"a connected UNIX stream socket", unixPair[0], HandleCheck::Ok, HandleCheck::WrongKind},
        {"a listening socket", listener, HandleCheck::WrongKind, HandleCheck::WrongKind},
        {"a UDP socket", udp, HandleCheck::WrongKind, HandleCheck::WrongKind},
        {"a pipe", pipeFds[0], HandleCheck::WrongKind, HandleCheck::WrongKind},
        {"a pseudo-terminal", slave, HandleCheck::WrongKind, HandleCheck::Ok},
        {"/dev/null", devNull, HandleCheck::WrongKind, HandleCheck::WrongKind},
        {"a closed descriptor", closed, HandleCheck::NotOpen, HandleCheck::NotOpen},
        {"no descriptor", -1, HandleCheck::NotOpen, HandleCheck::NotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plat::CheckInheritedHandle(c.fd, HandleKind::Socket), c.socket);
        EXPECT_EQ(plat::CheckInheritedHandle(c.fd, HandleKind::Terminal), c.terminal);
        // The port starts exactly where the check passes.
        for (HandleKind kind : {HandleKind::Socket, HandleKind::Terminal}) {
            // A descriptor that fails the check still gives a port object; the refusal comes from
            // Init.
            std::unique_ptr<plat::SerialPort> port = plat::OpenHandlePort(c.fd, kind);
            ASSERT_NE(port, nullptr);
            EXPECT_EQ(port->Init(), plat::CheckInheritedHandle(c.fd, kind) == HandleCheck::Ok);
            // This also runs after a refused Init, so Deinit has to cope with a port that never
            // started.
            port->Deinit();
        }
    }
    // The closed case is left out, since its number was already given back.
    for (int fd : {tcp.door, tcp.caller, own.door, own.caller, unixPair[0], unixPair[1], listener, udp, pipeFds[0],
                   pipeFds[1], master, slave, devNull}) {
        close(fd);
    }
}

TEST(HandlePort, ASocketHandleSpeaksTelnetToTheCaller) {
    const testsupport::LoopbackPair line = testsupport::ConnectLoopback();
    Inheritable(line.door);
    std::unique_ptr<plat::SerialPort> port = plat::OpenHandlePort(line.door, HandleKind::Socket);
    ASSERT_TRUE(port->Init());
    // Sends go at once: the end of a screen never waits for the caller's
    // acknowledgement of what came before it.
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(getsockopt(line.door, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0) << "TCP_NODELAY on the caller's socket";
    const std::string text = "a\xFF" "b";
    port->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_TRUE(port->WaitDrained(2000));
    std::string got;
    char buf[256];
    while (got.find('b') == std::string::npos) {
        pollfd p{line.caller, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 2000), 0) << "nothing more came";
        const ssize_t n = recv(line.caller, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    // The character-mode offer first, and 0xFF doubled as IAC IAC.
    EXPECT_EQ(static_cast<uint8_t>(got[0]), 255);
    EXPECT_NE(got.find("a\xFF\xFF" "b"), std::string::npos);
    port->Deinit();
    close(line.door);
    close(line.caller);
}

// A program the door starts (a sysop command, another door) gets the
// handed-down socket as well, as it gets a line named by fd:N.
TEST(HandlePort, AHandleThatPassedIsHandedOnToPrograms) {
    plat::testing::TestDevices dev;
    const testsupport::LoopbackPair line = testsupport::ConnectLoopback();
    Inheritable(line.door);
    std::unique_ptr<plat::SerialPort> port = plat::OpenHandlePort(line.door, HandleKind::Socket);
    ASSERT_TRUE(port->Init());
    // The port is already released when the program runs, so the handing on must outlast it.
    port->Deinit();
    char out[] = "/tmp/mivo-handle-fds-XXXXXX";
    // mkstemp writes the real name into the array, which is why it is no string constant.
    const int outFd = mkstemp(out);
    ASSERT_GE(outFd, 0);
    close(outFd);
    // The name goes in as $1, after "sh" as $0, and $$ makes ls list the shell's descriptors
    // instead of its own.
    ASSERT_EQ(plat::RunProgram("/bin/sh", {"-c", "ls /proc/$$/fd > \"$1\"", "sh", out}), 0);
    FILE* f = std::fopen(out, "r");
    ASSERT_NE(f, nullptr);
    std::vector<int> fds;
    for (int fd; std::fscanf(f, "%d", &fd) == 1;) fds.push_back(fd);
    std::fclose(f);
    std::remove(out);
    // A descriptor keeps its number across fork and exec, so the same number is looked for.
    EXPECT_NE(std::find(fds.begin(), fds.end(), line.door), fds.end()) << "the handle is handed on";
    // The caller's end never went through a port. Its absence shows that the one line is handed
    // on, not everything the door has open.
    EXPECT_EQ(std::find(fds.begin(), fds.end(), line.caller), fds.end());
    close(line.door);
    close(line.caller);
}

}  // namespace
