// The kit's FOSSIL layer against the port twin and, where the real thing
// matters, against a real telnet socket.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kit/core/core.h"
#include "kit/term/term.h"
#include "platform/testing/testing.h"

namespace mivo {
namespace {

// Gives each test fresh kit and port state. The scripted devices are a member, so they exist
// before SetUp and outlive TearDown, and the port state is reset while they are still there.
class FossilTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetKit();
        ResetFossilState();
    }
    void TearDown() override {
        ResetFossilState();
        ResetKit();
    }
    // A remote call on COM n by a caller with a name.
    void RemoteCall(uint8_t com, const char* name = "Joe Caller") {
        // Sets up the conditions for a port but doesn't open one; StartFossil has to follow. Local
        // mode must be off and the name not empty, or no port is opened.
        Kit.LocalMode = false;
        Line.ComPort = com;
        ExitInfo.SetUserName(name);
    }
    plat::testing::TestDevices dev;
};

// Every operation of the layer, run once, as a call without a port would
// see them.
struct Answers {
    // Without a port the expected answers are 0, false, false, 0 and -1, the last because 0 is a
    // valid descriptor.
    uint16_t status;
    bool waiting, carrier;
    uint8_t read;
    int fd;
};
Answers RunEveryOperation() {
    SendRemoteChar('a');
    SendRemote("text");
    WaitOutputDrained();
    SetDtr(false);
    FossilPurgeOutput();
    FossilBreak(true);
    FossilBreak(false);
    FossilDeinit();
    // Braces evaluate from left to right, so the queries run in the order written. They come after
    // FossilDeinit and therefore describe a port that is released or was never there.
    return Answers{FossilStatus(), RemoteCharWaiting(), CarrierPresent(), FossilReadChar(), FossilFd()};
}

TEST_F(FossilTest, CallsWithoutAPortNeverReachThePlatform) {
    struct Case {
        const char* name;
        bool local;
        const char* user;
    };
    const Case cases[] = {
        {"local call", true, "Joe Caller"},
        {"remote call without a user name", false, ""},
    };
    for (const Case& c : cases) {
        ResetKit();
        ResetFossilState();
        // A new caller starts with its counters at zero, so the checks below count this case
        // alone.
        dev.caller = plat::testing::ScriptedCaller(&dev.clock);
        dev.lastComNumber = 0;
        Kit.LocalMode = c.local;
        // COM1 is a port that would open, which leaves local mode or the empty name as the sole
        // reason for refusing.
        Line.ComPort = 1;
        ExitInfo.SetUserName(c.user);
        // The key is queued before the start, so a read that got through to the platform would
        // take it and be noticed.
        dev.caller.Send("key");
        StartFossil();
        EXPECT_EQ(FossilPort(), kNoPort) << c.name;
        EXPECT_EQ(dev.lastComNumber, 0u) << c.name << ": no port was opened";
        Answers a = RunEveryOperation();
        EXPECT_EQ(a.status, 0) << c.name;
        EXPECT_FALSE(a.waiting) << c.name;
        EXPECT_FALSE(a.carrier) << c.name;
        EXPECT_EQ(a.read, 0) << c.name;
        EXPECT_EQ(a.fd, -1) << c.name;
        const auto& k = dev.caller;
        EXPECT_EQ(k.inits + k.deinits + k.purges + k.breaks + k.dtrDrops, 0) << c.name;
        EXPECT_EQ(k.sendCalls, 0u) << c.name;
        EXPECT_TRUE(k.HasInput()) << c.name << ": the key stays unread";
    }
}

TEST_F(FossilTest, ComPortChoosesThePort) {
    struct Case {
        uint8_t com;
        uint16_t fossilPort;
        uint32_t comOpened;
    };
    // The port is the COM number less one in 16 bits, and the platform gets that plus one in 32
    // bits. COM0 therefore wraps to FFFFh and asks for 10000h, which is 65536, instead of 0.
    const Case cases[] = {{1, 0, 1}, {2, 1, 2}, {4, 3, 4}, {0, 0xFFFF, 0x10000}};
    for (const Case& c : cases) {
        // Drops the port of the previous case so that StartFossil has to open the new one.
        ResetFossilState();
        RemoteCall(c.com);
        StartFossil();
        EXPECT_EQ(FossilPort(), c.fossilPort) << "COM" << int(c.com);
        EXPECT_EQ(dev.lastComNumber, c.comOpened) << "COM" << int(c.com);
    }
}

TEST_F(FossilTest, SendsOnlyWithCarrierAndNeverInLocalMode) {
    RemoteCall(2);
    StartFossil();
    ASSERT_EQ(dev.caller.inits, 1);
    SendRemoteChar('A');
    SendRemote("");
    SendRemote("BCD");
    EXPECT_EQ(dev.caller.TakeOutput(), "ABCD");
    EXPECT_EQ(dev.caller.sendCalls, 2u) << "a whole text goes out with one send, an empty one not at all";

    Kit.LocalMode = true;
    SendRemoteChar('x');
    SendRemote("local");
    // Local mode is switched off again so that the lost carrier alone accounts for the silence
    // that follows.
    Kit.LocalMode = false;
    dev.caller.HangUp();
    SendRemoteChar('y');
    SendRemote("gone");
    EXPECT_EQ(dev.caller.TakeOutput(), "");
    EXPECT_EQ(dev.caller.sendCalls, 2u);
    EXPECT_FALSE(CarrierPresent());
}

TEST_F(FossilTest, ReceivesWhatTheCallerTypes) {
    RemoteCall(1);
    StartFossil();
    EXPECT_FALSE(RemoteCharWaiting());
    // Reading with nothing waiting returns 0 at once. A received zero byte would look the same, so
    // callers have to ask RemoteCharWaiting first.
    EXPECT_EQ(FossilReadChar(), 0);
    dev.caller.Send("hi");
    EXPECT_TRUE(RemoteCharWaiting());
    EXPECT_EQ(FossilReadChar(), 'h');
    EXPECT_EQ(FossilReadChar(), 'i');
    EXPECT_FALSE(RemoteCharWaiting());
    EXPECT_TRUE(FossilStatus() & plat::kStatusCarrier);
}

TEST_F(FossilTest, ReleasedPortIsStartedAgainAfterAnExternalProgram) {
    RemoteCall(1);
    StartFossil();
    FossilDeinit();
    EXPECT_EQ(dev.caller.deinits, 1);
    EXPECT_EQ(dev.caller.dtrDrops, 0) << "releasing never hangs up";
    // Text sent while the port is released is discarded, not kept for later: after the restart the
    // caller gets "back" and nothing before it.
    SendRemote("lost");
    EXPECT_FALSE(CarrierPresent());
    FossilDeinit();
    EXPECT_EQ(dev.caller.deinits, 1) << "nothing left to release";
    StartFossil();
    EXPECT_EQ(dev.caller.inits, 2);
    SendRemote("back");
    EXPECT_EQ(dev.caller.TakeOutput(), "back");
}

// MIVO_CALLER_CHARSET reaches every port the kit starts, with the terminal
// type that says whether AVATAR commands are read out of the text.
TEST_F(FossilTest, TheCallersCharacterSetReachesEveryPortStarted) {
    struct Case {
        const char* setting;   // null: unset
        bool avatar;
        plat::CallerCharset charset;
    };
    // Both spellings of UTF-8 are accepted, and an unset or unknown value falls back to code page
    // 437.
    const Case cases[] = {
        {nullptr, false, plat::CallerCharset::Cp437},
        {"cp437", true, plat::CallerCharset::Cp437},
        {"utf8", false, plat::CallerCharset::Utf8},
        {"UTF-8", true, plat::CallerCharset::Utf8},
        {"latin1", false, plat::CallerCharset::Cp437},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        ResetFossilState();
        dev.caller = plat::testing::ScriptedCaller(&dev.clock);
        if (c.setting) setenv("MIVO_CALLER_CHARSET", c.setting, 1);
        else unsetenv("MIVO_CALLER_CHARSET");
        Screen.AvatarMode = c.avatar;
        RemoteCall(1);
        for (int start = 0; start < 2; ++start) {   // at start-up and after an external program
            dev.caller.charset = plat::CallerCharset::Cp437;
            // Presets the opposite of the expected value, so the check passes only if StartFossil
            // really sets it, on the second start as well as the first.
            dev.caller.avatarCommands = !c.avatar;
            // On the first pass there is no port to release and the call does nothing; on the
            // second it makes StartFossil open the port anew.
            FossilDeinit();
            StartFossil();
            EXPECT_EQ(dev.caller.charset, c.charset);
            EXPECT_EQ(dev.caller.avatarCommands, c.avatar);
        }
    }
    unsetenv("MIVO_CALLER_CHARSET");
    // What the caller then gets and types.
    setenv("MIVO_CALLER_CHARSET", "utf8", 1);
    Screen.AvatarMode = false;
    // The setting is read when a port starts, so the running one must be released first. Unsetting
    // the variable afterwards doesn't change the open port.
    FossilDeinit();
    StartFossil();
    unsetenv("MIVO_CALLER_CHARSET");
    dev.caller.TakeOutput();
    SendRemote("\xDB\x82");
    EXPECT_EQ(dev.caller.TakeOutput(), "\u2588\u00E9");
    // The two bytes of U+00E9 arrive as the single key 82h, so nothing is left waiting after one
    // read.
    dev.caller.Send("\xC3\xA9");
    EXPECT_TRUE(RemoteCharWaiting());
    EXPECT_EQ(FossilReadChar(), 0x82);
    EXPECT_FALSE(RemoteCharWaiting());
}

TEST_F(FossilTest, HangUpPurgeAndBreakReachThePort) {
    RemoteCall(1);
    StartFossil();
    FossilPurgeOutput();
    FossilBreak(true);
    FossilBreak(false);
    // DTR goes down last because dropping it loses the carrier. Switching the break on and off
    // again counts as one break.
    SetDtr(false);
    EXPECT_EQ(dev.caller.purges, 1);
    EXPECT_EQ(dev.caller.breaks, 1);
    EXPECT_EQ(dev.caller.dtrDrops, 1);
    EXPECT_FALSE(CarrierPresent());
}

// The real platform knows no COM 65536, so a drop file naming COM0 makes
// the driver not answer: the sysop is told on the console and the door ends.
TEST_F(FossilTest, DriverThatDoesNotAnswerEndsTheDoor) {
    // Puts the real opener in place of the scripted one, which would accept port 65536.
    plat::Dev().openPort = &plat::OpenComPort;
    RemoteCall(0);
    // Starts at -1 so that a StartFossil that returned without ending the door would fail the
    // check for 0.
    int code = -1;
    try {
        StartFossil();
    } catch (const DoorEndUnwind& e) {
        code = e.end.code;
        EXPECT_FALSE(e.end.runtimeError);
    }
    EXPECT_EQ(code, 0) << "EndDoor(0)";
    // The chosen port number stays readable after the failure, so it doesn't tell whether a port
    // is open.
    EXPECT_EQ(FossilPort(), 0xFFFF);
    EXPECT_EQ(FossilStatus(), 0) << "no port behind it";
    EXPECT_EQ(dev.RowText(0).substr(0, 36), "Unable to initialize fossil driver!!");
    EXPECT_EQ(dev.console.WhereY(), 2) << "the line ends with CR LF";
    EXPECT_EQ(dev.console.beeps, 3);
}

TEST_F(FossilTest, InitRefusedByTheTwinEndsTheDoorToo) {
    dev.caller.initAnswers = false;
    RemoteCall(1);
    EXPECT_THROW(StartFossil(), DoorEndUnwind);
    // One attempt is made, with no retry after a refusal.
    EXPECT_EQ(dev.caller.inits, 1);
    EXPECT_FALSE(CarrierPresent());
}

// Over a real telnet socket: the whole way from SendRemote to the caller,
// and the drain wait that must not outlive the caller.
TEST_F(FossilTest, RealTelnetCallerThroughTheKit) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    setenv("MIVO_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
    plat::Dev().openPort = &plat::OpenComPort;
    RemoteCall(1);
    StartFossil();
    unsetenv("MIVO_COM1");
    ASSERT_TRUE(CarrierPresent());
    SendRemote("\xFF");
    int fd = FossilFd();   // pushes the output out before a wait
    EXPECT_EQ(fd, sv[0]);
    std::string got(64, '\0');
    ssize_t n = read(sv[1], got.data(), got.size());
    ASSERT_GT(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got.substr(got.size() - 2), "\xFF\xFF");

    // More than the line takes at once: the rest waits in the port when the
    // caller goes.
    const int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    SendRemote(std::string(60000, 'x'));
    close(sv[1]);
    WaitOutputDrained();   // returns: the caller is gone
    EXPECT_FALSE(CarrierPresent());
    WaitOutputDrained();
    FossilDeinit();
    close(sv[0]);
}

}  // namespace
}  // namespace mivo
