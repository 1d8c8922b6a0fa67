// The serial port over real descriptors: a telnet socket, a terminal behind
// fd:N, standard input and output, and a device path. The caller's end is a
// socketpair, a pty master or a pipe held by the test.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/support/processes.h"

namespace {

using plat::kStatusCarrier;
using plat::kStatusReceiveReady;
using plat::kStatusTransmitEmpty;

using namespace std::string_literals;

const std::string kOffer = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x03"s;

class ScopedCom {
public:
    ScopedCom(uint32_t n, const std::string& value) : name_("MIVO_COM" + std::to_string(n)) {
        setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedCom() { unsetenv(name_.c_str()); }

private:
    std::string name_;
};

// Everything the peer receives within a short while, or until `want` bytes.
std::string Receive(int fd, size_t want, int waitMs = 2000) {
    std::string got;
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) break;
        char buf[65536];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

void Put(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Keys the port hands out until nothing more is there.
std::string Keys(plat::SerialPort& port) {
    std::string keys;
    for (int idle = 0; idle < 3;) {
        int b = port.ReadByte();
        if (b >= 0) {
            keys.push_back(static_cast<char>(b));
            idle = 0;
            continue;
        }
        pollfd p{port.Fd(), POLLIN, 0};
        if (port.Fd() < 0 || poll(&p, 1, 50) <= 0) ++idle;
    }
    return keys;
}

struct SocketCaller {
    SocketCaller() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        door = sv[0];
        caller = sv[1];
    }
    ~SocketCaller() {
        if (door >= 0) close(door);
        if (caller >= 0) close(caller);
    }
    void HangUp() {
        close(caller);
        caller = -1;
    }
    int door = -1, caller = -1;
};

std::unique_ptr<plat::SerialPort> OpenFd(int fd) {
    ScopedCom com(1, "fd:" + std::to_string(fd));
    return plat::OpenComPort(1);
}

// A telnet port on the door's end of the socket, its offer read by the caller.
std::unique_ptr<plat::SerialPort> OpenTelnet(SocketCaller& s) {
    auto port = OpenFd(s.door);
    EXPECT_TRUE(port->Init());
    EXPECT_EQ(Receive(s.caller, kOffer.size()), kOffer);
    return port;
}

// Reads what the door sends and throws it away, on a thread of its own,
// until it goes: then the door's end is shut for sending and the thread
// ends with the stream.
class Discarder {
public:
    explicit Discarder(const SocketCaller& s)
        : door_(s.door), thread_([fd = s.caller] {
              char buf[65536];
              while (read(fd, buf, sizeof buf) > 0) {
              }
          }) {}
    ~Discarder() {
        shutdown(door_, SHUT_WR);
        thread_.join();
    }

private:
    int door_;
    std::thread thread_;
};

// While it lives, the door's wait polls the real descriptors, with no test
// devices standing in.
struct RealWait {
    const plat::Devices saved = plat::Dev();
    RealWait() { plat::Dev() = plat::Devices{}; }
    ~RealWait() { plat::Dev() = saved; }
};

// Runs fn in a child process (so SIGPIPE and standard I/O can be what the
// case needs) and gives back what it reported; "" means all went well.
struct ChildResult {
    bool exitedNormally = false;
    int signal = 0;
    std::string report;
};
ChildResult RunChild(const std::function<std::string()>& fn) {
    int rp[2];
    EXPECT_EQ(pipe(rp), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(rp[0]);
        std::string r = fn();
        if (r.empty()) r = "ok";
        ssize_t ignored = write(rp[1], r.data(), r.size());
        (void)ignored;
        _exit(0);
    }
    close(rp[1]);
    ChildResult res;
    res.report = Receive(rp[0], 4096, 30000);
    close(rp[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    res.exitedNormally = WIFEXITED(status);
    if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
    return res;
}

// ---------------------------------------------------------------------------
// Choosing the backend
// ---------------------------------------------------------------------------

TEST(OpenComPort, PortsThatCannotBeOpenedDoNotAnswer) {
    EXPECT_EQ(plat::OpenComPort(0), nullptr);
    EXPECT_EQ(plat::OpenComPort(0x10000), nullptr) << "FOSSIL port 0xFFFF is COM 65536";
    int closedFd = open("/dev/null", O_RDONLY);
    close(closedFd);
    const std::string cases[] = {"fd:", "fd:x1", "fd:-3", "fd:" + std::to_string(closedFd), "/nonexistent/ttyS9",
                                 "/dev/null" /* not a terminal */};
    for (const std::string& value : cases) {
        ScopedCom com(3, value);
        auto port = plat::OpenComPort(3);
        ASSERT_NE(port, nullptr) << value;
        EXPECT_FALSE(port->Init()) << value;
        EXPECT_EQ(port->Status(), 0) << value;
        uint8_t b = 'x';
        port->Send(&b, 1);   // nothing to send to, and no harm
        EXPECT_EQ(port->ReadByte(), -1) << value;
    }
}

// ---------------------------------------------------------------------------
// Telnet socket
// ---------------------------------------------------------------------------

TEST(TelnetPort, OffersCharacterModeAndStripsNegotiationFromKeys) {
    SocketCaller s;
    auto port = OpenFd(s.door);
    ASSERT_TRUE(port->Init());
    EXPECT_EQ(Receive(s.caller, kOffer.size()), kOffer);
    EXPECT_TRUE(port->Status() & kStatusCarrier);

    // The client's answers and its own requests arrive between the keys,
    // some split over two writes (and so over two reads of the port).
    Put(s.caller, "ab\xFF\xFD\x01\xFF\xFD\x18" "c\xFF");
    EXPECT_EQ(Keys(*port), "abc");
    Put(s.caller, "\xFA\x1F\x00\x50\x00\x18\xFF"s);
    EXPECT_EQ(Keys(*port), "");
    Put(s.caller, "\xF0" "d\xFF\xFF" "e\r");
    EXPECT_EQ(Keys(*port), "d\xFF" "e\r");
    Put(s.caller, "\0f\r\ng\xFF\xFB"s);
    EXPECT_EQ(Keys(*port), "f\rg");
    Put(s.caller, "\x22" "h");
    EXPECT_EQ(Keys(*port), "h");

    // DO ECHO confirmed our offer: no answer. DO TTYPE and WILL LINEMODE are refused.
    EXPECT_EQ(Receive(s.caller, 6), "\xFF\xFC\x18\xFF\xFE\x22");
    port->Deinit();
}

TEST(TelnetPort, OutputDoublesIacAndBreakIsIacBreak) {
    SocketCaller s;
    auto port = OpenFd(s.door);
    ASSERT_TRUE(port->Init());
    Receive(s.caller, kOffer.size());
    const std::string text = "ANSI \xFF\xFE\xFF!";
    port->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    port->Break(true);
    port->Break(false);
    port->Flush();
    EXPECT_EQ(Receive(s.caller, 13), "ANSI \xFF\xFF\xFE\xFF\xFF!\xFF\xF3");
}

TEST(TelnetPort, StatusAnswersReceiveReadyOnlyForRealKeys) {
    SocketCaller s;
    auto port = OpenFd(s.door);
    ASSERT_TRUE(port->Init());
    Put(s.caller, "\xFF\xFD\x01\xFF\xFB\x00"s);   // negotiation only
    EXPECT_FALSE(port->Status() & kStatusReceiveReady);
    Put(s.caller, "k");
    EXPECT_TRUE(port->Status() & kStatusReceiveReady);
    EXPECT_EQ(port->ReadByte(), 'k');
    EXPECT_EQ(port->ReadByte(), -1);
}

TEST(TelnetPort, PeerClosingIsLostCarrierAndLaterWritesAreHarmless) {
    // In a child with SIGPIPE at its default: a write to a closed connection
    // must not end the process.
    ChildResult r = RunChild([] {
        signal(SIGPIPE, SIG_DFL);
        SocketCaller s;
        auto port = OpenFd(s.door);
        if (!port->Init()) return std::string("init failed");
        if (!(port->Status() & kStatusCarrier)) return std::string("no carrier at start");
        s.HangUp();
        std::string big(200000, 'x');
        for (int i = 0; i < 5; ++i) {
            port->Send(reinterpret_cast<const uint8_t*>(big.data()), big.size());
            port->Flush();
        }
        if (port->Status() & kStatusCarrier) return std::string("carrier still present");
        if (port->WaitDrained(-1)) return std::string("drained to nobody");
        if (port->Fd() != -1) return std::string("a gone caller is still polled");
        return std::string();
    });
    EXPECT_TRUE(r.exitedNormally) << "killed by signal " << r.signal;
    EXPECT_EQ(r.report, "ok");
}

TEST(TelnetPort, HangUpShutsTheConnectionDown) {
    SocketCaller s;
    auto port = OpenFd(s.door);
    ASSERT_TRUE(port->Init());
    const std::string bye = "NO CARRIER";
    port->Send(reinterpret_cast<const uint8_t*>(bye.data()), bye.size());
    port->SetDtr(false);
    EXPECT_FALSE(port->Status() & kStatusCarrier);
    std::string got = Receive(s.caller, 1 << 20);
    EXPECT_EQ(got, kOffer + bye) << "everything before the hang-up, then end of file";
}

TEST(TelnetPort, KeysSentBeforeTheCallerClosedAreStillReadThenTheCarrierGoes) {
    struct Case {
        const char* name;
        std::string keys;
        bool readOutput;   // false: the caller's end closes with the door's output unread (a reset)
    };
    // A few keys, and more than the port's own buffer takes at once.
    const Case cases[] = {
        {"a line and Enter", "hello\r", true},
        {"a flood", std::string(100000, 'k') + "\r", true},
        {"a line, closed with output unread", "hello\r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketCaller s;
        auto port = OpenFd(s.door);
        ASSERT_TRUE(port->Init());
        // The caller's client has read all the door sent, so his end closes
        // in order (with unread data it would reset the connection).
        if (c.readOutput) {
            ASSERT_EQ(Receive(s.caller, kOffer.size()), kOffer);
        }
        std::thread sender([&] {
            Put(s.caller, c.keys);
            s.HangUp();
        });
        sender.join();
        std::string got;
        for (;;) {
            uint16_t status = port->Status();
            if (!(status & kStatusReceiveReady)) {
                EXPECT_FALSE(status & kStatusCarrier) << "no carrier once everything is read";
                break;
            }
            if (!(status & kStatusCarrier)) {
                ADD_FAILURE() << "no carrier while the caller's keys are unread, at " << got.size();
                break;
            }
            int b = port->ReadByte();
            ASSERT_GE(b, 0);
            got.push_back(static_cast<char>(b));
        }
        EXPECT_EQ(got.size(), c.keys.size());
        EXPECT_TRUE(got == c.keys) << "every key in order";
        EXPECT_EQ(port->Fd(), -1);
    }
}

TEST(TelnetPort, OurOwnHangUpLeavesNoCarrierForKeysStillUnread) {
    SocketCaller s;
    auto port = OpenFd(s.door);
    ASSERT_TRUE(port->Init());
    Put(s.caller, "abc");
    for (int i = 0; i < 100 && !(port->Status() & kStatusReceiveReady); ++i) usleep(1000);
    ASSERT_TRUE(port->Status() & kStatusReceiveReady);
    port->SetDtr(false);
    EXPECT_FALSE(port->Status() & kStatusCarrier) << "the sysop hung up: the caller's last keys count no more";
}

TEST(TelnetPort, ATelnetCommandLeftUnfinishedIsGivenUpAfterAPause) {
    // The end of a flood of noise: an IAC and a verb, then nothing; the
    // caller's key a while later is a key, not the command's option byte.
    SocketCaller s;
    auto port = OpenFd(s.door);
    ASSERT_TRUE(port->Init());
    Put(s.caller, "\xFF\xFD");
    EXPECT_EQ(Keys(*port), "");
    usleep(700 * 1000);
    Put(s.caller, "q");
    EXPECT_EQ(Keys(*port), "q");
}

TEST(TelnetPort, ReleasingKeepsTheConnectionForTheNextProgram) {
    SocketCaller s;
    {
        auto port = OpenFd(s.door);
        ASSERT_TRUE(port->Init());
        port->Send(reinterpret_cast<const uint8_t*>("x"), 1);
        port->Deinit();
    }
    EXPECT_EQ(Receive(s.caller, kOffer.size() + 1), kOffer + "x") << "buffered output goes out before release";
    EXPECT_GE(fcntl(s.door, F_GETFD), 0) << "descriptor still open";
    Put(s.door, "still here");
    EXPECT_EQ(Receive(s.caller, 10), "still here");
}

TEST(TelnetPort, OutputIsBufferedNotWrittenPerByte) {
    SocketCaller s;
    auto port = OpenFd(s.door);
    ASSERT_TRUE(port->Init());
    std::atomic<size_t> received{0};
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            ssize_t r = read(s.caller, buf, sizeof buf);
            if (r <= 0) break;
            received += static_cast<size_t>(r);
        }
    });
    // The kit's way: ask the status, send one byte, again and again.
    const size_t total = 300000;
    for (size_t i = 0; i < total; ++i) {
        ASSERT_TRUE(port->Status() & kStatusCarrier);
        uint8_t b = static_cast<uint8_t>('A' + i % 26);
        port->Send(&b, 1);
    }
    EXPECT_TRUE(port->WaitDrained(-1));
    EXPECT_TRUE(port->Status() & kStatusTransmitEmpty);
    plat::SerialCounters c = port->Counters();
    shutdown(s.door, SHUT_WR);
    reader.join();
    EXPECT_EQ(received.load(), total + kOffer.size());
    EXPECT_EQ(c.bytesWritten, total + kOffer.size());
    const uint64_t calls = c.writes + c.reads + c.polls + c.ioctls;
    EXPECT_LT(calls * 64, total) << "system calls: " << calls << " for " << total << " bytes";
}

// A UTF-8 caller on a telnet line: what the door writes byte by byte goes
// out as UTF-8 in a few large writes, a raw 0xFF argument of an AVATAR
// command is still doubled for telnet, and a character typed in two pieces
// is one key once the second piece has come.
TEST(TelnetPort, Utf8CallerGetsUtf8InFewWritesAndTypesCodePage437) {
    SocketCaller s;
    auto port = OpenFd(s.door);
    ASSERT_TRUE(port->Init());
    Receive(s.caller, kOffer.size());
    port->SetCharset(plat::CallerCharset::Utf8, true);

    std::string received;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t r; (r = read(s.caller, buf, sizeof buf)) > 0;) received.append(buf, static_cast<size_t>(r));
    });
    const std::string text = "\x1B[1;33m\xDA\xC4\xBF\x19\xFF\x03\xDB"s;
    const std::string wire = "\x1B[1;33m\u250C\u2500\u2510\x19\xFF\xFF\x03\u2588"s;
    const size_t times = 20000;
    for (size_t i = 0; i < times; ++i) {
        for (char ch : text) {
            ASSERT_TRUE(port->Status() & kStatusCarrier);
            const auto b = static_cast<uint8_t>(ch);
            port->Send(&b, 1);
        }
    }
    EXPECT_TRUE(port->WaitDrained(-1));
    const plat::SerialCounters c = port->Counters();
    shutdown(s.door, SHUT_WR);
    reader.join();
    ASSERT_EQ(received.size(), wire.size() * times);
    EXPECT_EQ(received.substr(0, wire.size()), wire);
    EXPECT_EQ(received.substr(received.size() - wire.size()), wire);
    const uint64_t calls = c.writes + c.reads + c.polls + c.ioctls;
    EXPECT_LT(calls * 64, text.size() * times) << "system calls: " << calls;

    Put(s.caller, "caf\xC3"s);
    EXPECT_EQ(Keys(*port), "caf");
    EXPECT_FALSE(port->Status() & kStatusReceiveReady) << "half a character is no key";
    Put(s.caller, "\xA9\xFF\xFD\x01\xE2\x82\xAC\xE2\x96\x88\r"s);
    EXPECT_EQ(Keys(*port), "\x82\xDB\r");
}

// The status is answered from what the port last learned while output
// streams; a key typed meanwhile (a stop key) must still be seen soon.
TEST(TelnetPort, KeyTypedWhileOutputStreamsIsSeen) {
    SocketCaller s;
    auto port = OpenFd(s.door);
    ASSERT_TRUE(port->Init());
    const Discarder reader(s);
    for (int i = 0; i < 1000; ++i) {
        port->Status();
        port->Send(reinterpret_cast<const uint8_t*>("."), 1);
    }
    ASSERT_EQ(write(s.caller, "s", 1), 1);
    bool seen = false;
    for (long i = 0; i < 100000000 && !seen; ++i) {
        seen = port->Status() & kStatusReceiveReady;
        port->Send(reinterpret_cast<const uint8_t*>("."), 1);
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(port->ReadByte(), 's');
}

// The kit asks for the carrier and waiting keys alone, before every piece it
// sends and every key it takes; a streaming port answers that from its last
// look. The answer follows what the port itself does at once: keys read out
// leave nothing waiting, a hang-up of our own leaves no carrier, and a key
// typed meanwhile is still seen while output streams.
TEST(TelnetPort, TheKitsQuickQuestionsFollowThePortsOwnOperations) {
    constexpr uint16_t kAsked = kStatusCarrier | kStatusReceiveReady;
    const uint8_t dot = '.';
    for (bool streaming : {false, true}) {
        SocketCaller s;
        auto port = OpenFd(s.door);
        ASSERT_TRUE(port->Init());
        const Discarder reader(s);
        if (streaming) port->Send(&dot, 1);
        Put(s.caller, "ab");
        bool seen = false;
        for (long i = 0; i < 100000000 && !seen; ++i) {
            seen = port->StatusBits(kAsked) & kStatusReceiveReady;
            if (streaming) port->Send(&dot, 1);
        }
        ASSERT_TRUE(seen) << (streaming ? "streaming" : "idle");
        EXPECT_EQ(port->ReadByte(), 'a');
        EXPECT_EQ(port->StatusBits(kAsked), kAsked) << "one key still waits";
        EXPECT_EQ(port->ReadByte(), 'b');
        EXPECT_EQ(port->StatusBits(kAsked), kStatusCarrier) << "the keys were read out";
        if (streaming) port->Send(&dot, 1);
        port->SetDtr(false);
        EXPECT_EQ(port->StatusBits(kAsked), 0) << "our own hang-up, " << (streaming ? "streaming" : "idle");
    }
}

// After a send the status is answered from the port's last look, but only
// while output streams: once the door's wait has run out, the next question
// asks the line again. (On a serial line opened local this is how a carrier
// that dropped at a menu is seen: the drop wakes no wait.) Here a key comes
// after the wait ended and before the question, when nothing else would
// bring the port to look.
TEST(TelnetPort, AWaitThatRanOutEndsTheAnswerOfBeforeIt) {
    SocketCaller s;
    auto port = OpenTelnet(s);
    const RealWait realWait;
    ASSERT_EQ(port->StatusBits(kStatusReceiveReady), 0);
    port->Send(reinterpret_cast<const uint8_t*>("menu"), 4);
    ASSERT_EQ(port->StatusBits(kStatusReceiveReady), 0);
    EXPECT_FALSE(plat::WaitForInput(port->Fd(), 20)) << "nothing came during the wait";
    // Longer than the wait's own look is taken for the line's state.
    usleep(30 * 1000);
    Put(s.caller, "k");
    usleep(20 * 1000);
    EXPECT_NE(port->StatusBits(kStatusReceiveReady), 0) << "the look of before the wait was answered";
    EXPECT_EQ(port->ReadByte(), 'k');
}

// The door's wait looks at the line when it wakes, and what it saw there is
// the port's next answer: a key that woke it is read at once, an end that
// woke it is the end (after the keys sent before it). A wake that did not
// watch this line tells nothing about it: the port looks for itself.
TEST(TelnetPort, WhatTheWaitSawOnTheLineIsTheNextAnswer) {
    struct Case {
        const char* name;
        std::string keys;
        bool hangUp;
        bool otherLine;   // the wait watched another descriptor
    };
    const Case cases[] = {
        {"a key", "k", false, false},
        {"a key, then the caller hangs up", "k", true, false},
        {"the caller hangs up", "", true, false},
        {"a key while the wait watched another line", "k", false, true},
        {"a hang-up while the wait watched another line", "", true, true},
    };
    const RealWait realWait;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A slow moment between the wake and the look makes the port ask
        // the line itself; the answer is the same, only the count differs.
        bool readAtOnce = false;
        for (int attempt = 0; attempt < 5 && !readAtOnce; ++attempt) {
            SocketCaller s, other;
            auto port = OpenTelnet(s);
            ASSERT_EQ(port->Status() & (kStatusCarrier | kStatusReceiveReady), kStatusCarrier);
            if (!c.keys.empty()) Put(s.caller, c.keys);
            if (c.hangUp) s.HangUp();
            if (c.otherLine) Put(other.caller, "o");
            ASSERT_TRUE(plat::WaitForInput(c.otherLine ? other.door : port->Fd(), 2000));
            const plat::SerialCounters before = port->Counters();
            std::string got;
            uint16_t status = 0;
            for (;;) {
                status = port->Status();
                if (got.empty()) readAtOnce = port->Counters().polls == before.polls;
                if (!(status & kStatusReceiveReady)) break;
                EXPECT_TRUE(status & kStatusCarrier) << "the caller's keys come before his end";
                got.push_back(static_cast<char>(port->ReadByte()));
            }
            EXPECT_EQ(got, c.keys);
            EXPECT_EQ((status & kStatusCarrier) != 0, !c.hangUp);
            if (c.otherLine || c.hangUp) break;
        }
        if (!c.otherLine && !c.hangUp) {
            EXPECT_TRUE(readAtOnce) << "the key that woke the wait was asked for again";
        }
    }
}

// The echo of a key asks the line for nothing: the read's look is good for
// the carrier a moment later, and whether the kernel has sent everything is
// asked only of a status that wants to know.
TEST(TelnetPort, AKeysEchoCostsOneSendAndTheDrainBitIsStillTrue) {
    SocketCaller s;
    auto port = OpenTelnet(s);
    const RealWait realWait;
    for (char key : std::string("abc")) {
        // The door waits for the key, as its key reader does.
        Put(s.caller, std::string(1, key));
        ASSERT_TRUE(plat::WaitForInput(port->Fd(), 2000));
        ASSERT_TRUE(port->Status() & kStatusReceiveReady);
        EXPECT_EQ(port->ReadByte(), key);
        const plat::SerialCounters before = port->Counters();
        ASSERT_TRUE(port->StatusBits(kStatusCarrier) & kStatusCarrier);
        port->Send(reinterpret_cast<const uint8_t*>(&key), 1);
        port->Flush();
        const plat::SerialCounters after = port->Counters();
        EXPECT_EQ(after.writes, before.writes + 1);
        EXPECT_EQ(after.polls + after.ioctls + after.reads, before.polls + before.ioctls + before.reads)
            << "the echo asked the line again";
        EXPECT_EQ(Receive(s.caller, 1), std::string(1, key));
    }
    EXPECT_EQ(port->StatusBits(kStatusReceiveReady), 0) << "the other bits are not answered";
    // The full status still tells when the kernel has sent everything.
    bool empty = false;
    for (int i = 0; i < 200 && !empty; ++i) {
        empty = port->Status() & kStatusTransmitEmpty;
        if (!empty) usleep(1000);
    }
    EXPECT_TRUE(empty);
}

TEST(TelnetPort, WaitDrainedEndsWhenThePeerGoesAway) {
    SocketCaller s;
    int small = 4096;
    setsockopt(s.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto port = OpenFd(s.door);
    ASSERT_TRUE(port->Init());
    // The caller reads nothing: the kernel queue fills and stays full.
    std::string chunk(20000, 'z');
    port->Send(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    port->Flush();
    EXPECT_FALSE(port->Status() & kStatusTransmitEmpty);
    std::thread hangUp([&] {
        usleep(100000);
        s.HangUp();
    });
    EXPECT_FALSE(port->WaitDrained(-1)) << "returns when the caller hangs up";
    hangUp.join();
    EXPECT_FALSE(port->Status() & kStatusCarrier);
    // And with the caller already gone it returns at once.
    EXPECT_FALSE(port->WaitDrained(-1));
}

TEST(TelnetPort, PurgeDropsWhatIsBuffered) {
    SocketCaller s;
    auto port = OpenFd(s.door);
    ASSERT_TRUE(port->Init());
    port->Flush();
    Receive(s.caller, kOffer.size());
    port->Send(reinterpret_cast<const uint8_t*>("stale"), 5);
    port->PurgeOutput();
    port->Send(reinterpret_cast<const uint8_t*>("\xFF" "fresh"), 6);
    port->Flush();
    EXPECT_EQ(Receive(s.caller, 7), "\xFF\xFF" "fresh");
}

// A real TCP connection, as a telnet BBS hands it over: the kernel's send
// queue only empties when the caller's machine has taken the bytes.
TEST(TelnetPort, TcpDrainWaitsForTheCallerAndEndsOnReset) {
    testsupport::LoopbackPair line = testsupport::ConnectLoopback();
    ASSERT_GE(line.door, 0);
    auto port = OpenFd(line.door);
    ASSERT_TRUE(port->Init());
    std::string screen(300000, '\xDB');
    std::atomic<size_t> received{0};
    std::thread reader([&] {
        char buf[65536];
        while (received < 2 * screen.size() + kOffer.size()) {
            ssize_t r = read(line.caller, buf, sizeof buf);
            if (r <= 0) break;
            received += static_cast<size_t>(r);
        }
    });
    port->Send(reinterpret_cast<const uint8_t*>(screen.data()), screen.size());
    EXPECT_TRUE(port->WaitDrained(-1));
    EXPECT_TRUE(port->Status() & kStatusTransmitEmpty);
    port->Send(reinterpret_cast<const uint8_t*>(screen.data()), screen.size());
    EXPECT_TRUE(port->WaitDrained(-1));
    reader.join();
    EXPECT_EQ(received.load(), 2 * screen.size() + kOffer.size());

    // Now the caller's machine stops reading, our bytes pile up on both
    // sides, and then it resets the connection with them unread. A send
    // that was waiting for room, or the drain wait, ends there.
    int small = 8192;
    setsockopt(line.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(line.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::thread reset([&] {
        usleep(200000);
        linger lg{1, 0};
        setsockopt(line.caller, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        close(line.caller);
    });
    const std::string flood(4 << 20, 'f');
    port->Send(reinterpret_cast<const uint8_t*>(flood.data()), flood.size());
    port->Flush();
    EXPECT_FALSE(port->WaitDrained(-1));
    reset.join();
    EXPECT_FALSE(port->Status() & kStatusCarrier);
    port->Send(reinterpret_cast<const uint8_t*>(screen.data()), screen.size());
    port->Flush();
    close(line.door);
}

// ---------------------------------------------------------------------------
// A terminal behind fd:N, standard I/O, a device path
// ---------------------------------------------------------------------------

struct Pty {
    Pty() {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave, &t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    int master = -1, slave = -1;
};

termios ModeOf(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

bool SameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// Raw for the call: no echo, no line editing, no signals, 8 bits, no
// output processing.
std::string RawProblems(const termios& t) {
    std::string p;
    if (t.c_lflag & ECHO) p += "echo ";
    if (t.c_lflag & ICANON) p += "line editing ";
    if (t.c_lflag & ISIG) p += "signals ";
    if (t.c_lflag & IEXTEN) p += "extended keys ";
    if (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON)) p += "input translation ";
    if (t.c_oflag & OPOST) p += "output processing ";
    if ((t.c_cflag & CSIZE) != CS8 || (t.c_cflag & PARENB)) p += "not 8 bits ";
    return p;
}

TEST(TerminalPort, RawForTheCallAndRestoredAfter) {
    Pty pty;
    const termios before = ModeOf(pty.slave);
    const int flagsBefore = fcntl(pty.slave, F_GETFL);
    auto port = OpenFd(pty.slave);
    ASSERT_TRUE(port->Init());
    EXPECT_EQ(RawProblems(ModeOf(pty.slave)), "");
    const termios during = ModeOf(pty.slave);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&during)) << "speed kept";

    // Control keys and 8-bit bytes arrive as they were typed, untouched by
    // telnet (this is no socket) and by the line discipline.
    Put(pty.master, "\x03\x1A\xFF\r\x7F");
    EXPECT_EQ(Keys(*port), "\x03\x1A\xFF\r\x7F");
    const std::string out = "\xFF\n\x1B[0m";
    port->Send(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    port->Flush();
    EXPECT_EQ(Receive(pty.master, out.size()), out);
    EXPECT_TRUE(port->Status() & kStatusCarrier);

    port->Deinit();
    EXPECT_TRUE(SameMode(ModeOf(pty.slave), before)) << "terminal mode restored";
    EXPECT_EQ(fcntl(pty.slave, F_GETFL), flagsBefore) << "blocking mode restored";
}

// A UTF-8 caller on a terminal behind fd:N, where no telnet is spoken.
TEST(TerminalPort, Utf8CallerOnATerminal) {
    Pty pty;
    auto port = OpenFd(pty.slave);
    ASSERT_TRUE(port->Init());
    port->SetCharset(plat::CallerCharset::Utf8, false);
    Put(pty.master, "\xC3\xA9\xFF"s);
    EXPECT_EQ(Keys(*port), "\x82");
    const std::string out = "\xB0\xFF\x16\x01\x8E"s;
    port->Send(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    port->Flush();
    const std::string want = "\u2591\u00A0\u25AC\u263A\u00C4"s;
    EXPECT_EQ(Receive(pty.master, want.size()), want);
}

TEST(TerminalPort, DestructionRestoresTheTerminalToo) {
    Pty pty;
    const termios before = ModeOf(pty.slave);
    {
        auto port = OpenFd(pty.slave);
        ASSERT_TRUE(port->Init());
    }
    EXPECT_TRUE(SameMode(ModeOf(pty.slave), before));
}

TEST(TerminalPort, ClosedTerminalIsLostCarrier) {
    Pty pty;
    auto port = OpenFd(pty.slave);
    ASSERT_TRUE(port->Init());
    EXPECT_TRUE(port->Status() & kStatusCarrier);
    close(pty.master);
    pty.master = -1;
    EXPECT_FALSE(port->Status() & kStatusCarrier);
    port->Send(reinterpret_cast<const uint8_t*>("x"), 1);
    EXPECT_FALSE(port->WaitDrained(-1));
}

TEST(TerminalPort, HangUpRestoresTheTerminalAndLetsGoOfIt) {
    Pty pty;
    const termios before = ModeOf(pty.slave);
    int door = dup(pty.slave);
    auto port = OpenFd(door);
    ASSERT_TRUE(port->Init());
    port->Send(reinterpret_cast<const uint8_t*>("bye"), 3);
    port->SetDtr(false);
    EXPECT_FALSE(port->Status() & kStatusCarrier);
    EXPECT_EQ(Receive(pty.master, 3), "bye") << "what was written before the hang-up";
    EXPECT_TRUE(SameMode(ModeOf(pty.slave), before)) << "terminal left as it was found";
    EXPECT_FALSE(isatty(door)) << "our descriptor no longer reaches the caller";
    EXPECT_GE(fcntl(door, F_GETFD), 0) << "but it stays valid";
    port->Send(reinterpret_cast<const uint8_t*>("x"), 1);
    port->Deinit();
    close(door);
}

TEST(StdioPort, CallerOnPipes) {
    ChildResult r = RunChild([] {
        signal(SIGPIPE, SIG_DFL);
        int toDoor[2], fromDoor[2];
        if (pipe(toDoor) != 0 || pipe(fromDoor) != 0) return std::string("pipe");
        dup2(toDoor[0], 0);
        dup2(fromDoor[1], 1);
        close(toDoor[0]);
        close(fromDoor[1]);
        ScopedCom com(2, "stdio");
        auto port = plat::OpenComPort(2);
        if (!port->Init()) return std::string("init failed");
        if (port->Fd() != 0) return std::string("polls fd ") + std::to_string(port->Fd());
        Put(toDoor[1], "key\xFF");
        std::string keys = Keys(*port);
        if (keys != "key\xFF") return "keys: " + keys;
        port->Send(reinterpret_cast<const uint8_t*>("\xFFout"), 4);
        port->Flush();
        std::string got = Receive(fromDoor[0], 4);
        if (got != "\xFFout") return "output: " + got;
        if (!port->WaitDrained(-1)) return std::string("not drained after the caller read all");
        // The caller closes its input: carrier gone. Then it stops reading
        // our output as well: writing must not kill us.
        close(toDoor[1]);
        if (port->Status() & kStatusCarrier) return std::string("carrier after end of input");
        close(fromDoor[0]);
        port->Send(reinterpret_cast<const uint8_t*>("lost"), 4);
        port->Flush();
        port->Deinit();
        return std::string();
    });
    EXPECT_TRUE(r.exitedNormally) << "killed by signal " << r.signal;
    EXPECT_EQ(r.report, "ok");
}

TEST(StdioPort, CallerOnATerminal) {
    Pty pty;
    const termios before = ModeOf(pty.slave);
    ChildResult r = RunChild([&] {
        dup2(pty.slave, 0);
        dup2(pty.slave, 1);
        ScopedCom com(1, "stdio");
        auto port = plat::OpenComPort(1);
        if (!port->Init()) return std::string("init failed");
        std::string raw = RawProblems(ModeOf(0));
        if (!raw.empty()) return "not raw: " + raw;
        Put(pty.master, "\x03q");
        std::string keys = Keys(*port);
        if (keys != "\x03q") return "keys: " + keys;
        port->Send(reinterpret_cast<const uint8_t*>("a\nb"), 3);
        port->Deinit();
        if (!SameMode(ModeOf(0), before)) return std::string("mode not restored");
        return std::string();
    });
    EXPECT_TRUE(r.exitedNormally) << "killed by signal " << r.signal;
    EXPECT_EQ(r.report, "ok");
    EXPECT_EQ(Receive(pty.master, 3), "a\nb") << "written raw, before the release";
}

TEST(DevicePort, LineWithoutModemLines) {
    Pty pty;
    char name[256];
    ASSERT_EQ(ttyname_r(pty.slave, name, sizeof name), 0);
    termios t = ModeOf(pty.slave);
    t.c_cflag |= HUPCL;
    tcsetattr(pty.slave, TCSANOW, &t);

    ScopedCom com(4, name);
    auto port = plat::OpenComPort(4);
    ASSERT_TRUE(port->Init()) << name;
    const termios during = ModeOf(pty.slave);
    EXPECT_EQ(RawProblems(during), "");
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B9600)) << "the BBS's speed is kept";
    EXPECT_TRUE(port->Status() & kStatusCarrier) << "a line without DCD has carrier while open";

    Put(pty.master, "\x13\x11z");   // XOFF and XON are keys, not flow control
    EXPECT_EQ(Keys(*port), "\x13\x11z");
    port->Send(reinterpret_cast<const uint8_t*>("\r\n"), 2);
    port->Break(true);
    port->Break(false);
    port->PurgeOutput();
    port->Send(reinterpret_cast<const uint8_t*>("ok"), 2);
    EXPECT_TRUE(port->WaitDrained(5000));
    EXPECT_EQ(Receive(pty.master, 2), "ok");

    port->Deinit();
    EXPECT_FALSE(ModeOf(pty.slave).c_cflag & HUPCL) << "released without hanging up";
}

TEST(DevicePort, HungUpLineIsLostCarrier) {
    Pty pty;
    char name[256];
    ASSERT_EQ(ttyname_r(pty.slave, name, sizeof name), 0);
    ScopedCom com(4, name);
    auto port = plat::OpenComPort(4);
    ASSERT_TRUE(port->Init());
    close(pty.master);
    pty.master = -1;
    EXPECT_FALSE(port->Status() & kStatusCarrier);
}

}  // namespace
