// The sysop's keys in the real door, pressed at the sysop's terminal (tmux)
// as a sysop presses them, with what the BBS finds in its files afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kit/core/core.h"
#include "tests/support/processes.h"
#include "tools/fixtures/bbs.h"

namespace fs = std::filesystem;

namespace {

class SysopInTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
        char tmpl[] = "/tmp/mivo-sysop.XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "bbs");
        fs::create_directories(root_ / "door");
        fs::copy_file(MIVO_WALLTALK_BIN, root_ / "door" / "walltalk");
        bbs.directory = (root_ / "bbs").string();
        bbs.speed = 0;
        bbs.timeLeft = 60;
        bbs.security = 10;
        bbs.statusPage = 1;
        bbs.limits = {{10, 60, {}}, {5000, 200, {}}};
        session_ = "mivo-sysop-" + std::to_string(getpid());
    }
    void TearDown() override {
        if (!session_.empty()) std::system(("tmux -L " + session_ + " kill-server 2>/dev/null").c_str());
        if (!root_.empty()) fs::remove_all(root_);
    }

    // The door starts at the sysop's terminal and shows its wall.
    void Start() {
        fixtures::WriteBbs(bbs);
        const std::string door = (root_ / "door" / "walltalk").string();
        const std::string cmd = "tmux -L " + session_ + " -f /dev/null new-session -d -s door -x 80 -y 25 " +
                                "-e LANG=C.UTF-8 -e TERM=xterm-256color -e RA=" + bbs.directory + " -e SHELL=/bin/sh 'cd " +
                                bbs.directory + " && " + door + "; echo DOOR-ENDED rc=$?; sleep 60' \\; set -g status off";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_TRUE(WaitFor("[F9]=Help")) << Screen();
        ASSERT_TRUE(WaitFor("[Q]uit")) << Screen();
    }
    std::string Screen() { return testsupport::Shell("tmux -L " + session_ + " capture-pane -p -t door"); }
    bool WaitFor(const std::string& text, int seconds = 15) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (Screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool WaitGone(const std::string& text, int seconds = 15) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (Screen().find(text) == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Keys(const std::string& keys) {
        std::system(("tmux -L " + session_ + " send-keys -t door " + keys).c_str());
    }
    mivo::ExitInfoRecord ExitInfoAfter() {
        mivo::ExitInfoRecord record;
        auto bytes = fixtures::ReadFileBytes(bbs.directory + "/EXITINFO.BBS");
        EXPECT_EQ(bytes.size(), record.size());
        std::memcpy(record.data(), bytes.data(), std::min(bytes.size(), record.size()));
        return record;
    }
    std::string FileText(const std::string& name) {
        auto bytes = fixtures::ReadFileBytes(bbs.directory + "/" + name);
        return std::string(bytes.begin(), bytes.end());
    }

    fixtures::BbsOptions bbs;
    fs::path root_;
    std::string session_;
};

TEST_F(SysopInTmux, AltQEndsAtOnce) {
    Start();
    Keys("M-q");
    EXPECT_TRUE(WaitFor("DOOR-ENDED rc=0", 5)) << Screen();
}

TEST_F(SysopInTmux, ArrowsGiveAndTakeMinutes) {
    Start();
    Keys("Up");
    Keys("Up");
    ASSERT_TRUE(WaitFor("Time: 62 mins")) << Screen();
    Keys("Down");
    ASSERT_TRUE(WaitFor("Time: 61 mins")) << Screen();
    Keys("M-q");
    ASSERT_TRUE(WaitFor("DOOR-ENDED rc=0")) << Screen();
    EXPECT_EQ(ExitInfoAfter().TimeLeft(), 61);
}

TEST_F(SysopInTmux, AltSTypesALevelAndEnterAppliesLimits) {
    Start();
    Keys("M-s");
    ASSERT_TRUE(WaitFor("Enter new security: 10_")) << Screen();
    Keys("6 5 5 3 6");
    ASSERT_TRUE(WaitFor("Enter new security: 6553_")) << Screen();
    Keys("Enter");
    ASSERT_TRUE(WaitFor("Security: 6553")) << Screen();
    Keys("M-q");
    ASSERT_TRUE(WaitFor("DOOR-ENDED rc=0")) << Screen();
    mivo::ExitInfoRecord after = ExitInfoAfter();
    EXPECT_EQ(after.SecurityLevel(), 6553);
    EXPECT_EQ(after.TimeLeft(), 200) << "the LIMITS.RA row of level 5000";
}

TEST_F(SysopInTmux, AltOThenNSetsPagingOn) {
    Start();
    Keys("M-o");
    ASSERT_TRUE(WaitFor("Paging options: Paging Hours/Off/oN. (H/O/N)")) << Screen();
    Keys("n");
    ASSERT_TRUE(WaitFor("[PAGE ON]")) << Screen();
    EXPECT_EQ(FileText("PAGESTAT.RA").substr(0, 1), "3");
    Keys("M-q");
    EXPECT_TRUE(WaitFor("DOOR-ENDED rc=0")) << Screen();
}

TEST_F(SysopInTmux, AltLLocksTheCallerOut) {
    Start();
    Keys("M-l");
    ASSERT_TRUE(WaitFor("DOOR-ENDED rc=0")) << Screen();
    mivo::ExitInfoRecord after = ExitInfoAfter();
    EXPECT_EQ(after.SecurityLevel(), 0);
    EXPECT_EQ(after.TimeLeft(), 0);
    EXPECT_NE(FileText("RA.LOG").find("User disconnected after lockout message."), std::string::npos)
        << FileText("RA.LOG");
}

TEST_F(SysopInTmux, AltJRunsTheShellAndTheDoorComesBack) {
    Start();
    Keys("M-j");
    // Keys typed before the door has handed the terminal over would still be
    // the door's: wait until its status line is gone.
    ASSERT_TRUE(WaitGone("[F9]=Help")) << Screen();
    // The sum shows only when the shell has run the command.
    Keys("'echo SHELL-$((40+2))' Enter");
    ASSERT_TRUE(WaitFor("SHELL-42")) << Screen();
    Keys("'exit' Enter");
    ASSERT_TRUE(WaitFor("[F9]=Help")) << Screen();
    EXPECT_NE(Screen().find("[Q]uit"), std::string::npos) << "the door's screen is back: " << Screen();
    Keys("M-q");
    EXPECT_TRUE(WaitFor("DOOR-ENDED rc=0")) << Screen();
}

}  // namespace

namespace {

// A door that cannot start says why on the sysop's terminal, and the words
// are still there once the door has ended and the terminal is the shell's.
TEST_F(SysopInTmux, StartFailureMessagesStayOnTheSysopsTerminal) {
    struct Case {
        const char* name;
        bool writeBbs;
        uint16_t version;
        bool exitInfo;
        const char* message;   // UTF-8, as the terminal shows it
    };
    const Case cases[] = {
        {"empty directory, RA unset", false, 0x200, true, "\xE2\x96\xA0 No BBS system detected, halting !"},
        {"version 01FFh", true, 0x1FF, true, "\xE2\x96\xA0 Incompatible Remote Access version"},
        {"no EXITINFO.BBS", true, 0x200, false, "\xE2\x96\xA0 Error opening EXITINFO.BBS! (READ)"},
    };
    const std::string door = (root_ / "door" / "walltalk").string();
    const std::string server = session_;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a tmux server of its own: a server still shutting
        // down must not take the next case's session with it.
        std::system(("tmux -L " + session_ + " kill-server 2>/dev/null").c_str());
        session_ = server + "-" + std::to_string(++round);
        fs::remove_all(root_ / "bbs");
        fs::create_directories(root_ / "bbs");
        bbs.version = c.version;
        bbs.writeExitInfo = c.exitInfo;
        if (c.writeBbs) fixtures::WriteBbs(bbs);
        // Without a BBS the door must not find one through the tester's RA.
        const std::string ra = c.writeBbs ? "export RA=" + bbs.directory + "; " : "unset RA; ";
        const std::string cmd = "tmux -L " + session_ + " -f /dev/null new-session -d -s door -x 80 -y 25 " +
                                "-e LANG=C.UTF-8 -e TERM=xterm-256color -e SHELL=/bin/sh '" + ra + "cd " +
                                bbs.directory + " && " + door + "; echo DOOR-ENDED rc=$?; sleep 60' \\; set -g status off";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_TRUE(WaitFor("DOOR-ENDED rc=0")) << Screen();
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
        if (!c.writeBbs) {
            EXPECT_TRUE(fs::is_empty(root_ / "bbs")) << "no file is created";
        }
        if (!c.exitInfo) {
            EXPECT_FALSE(fs::exists(root_ / "bbs" / "EXITINFO.BBS")) << "no EXITINFO.BBS is made";
        }
    }
}

// A minute and more spent in the shell costs the caller nothing: the watch
// starts afresh when the door takes the terminal back. (The door's own time
// around the shell is far below a minute.)
TEST_F(SysopInTmux, MinutesInTheShellAreNotCharged) {
    Start();
    ASSERT_TRUE(WaitFor("Time: 60 mins")) << Screen();
    Keys("M-j");
    ASSERT_TRUE(WaitGone("[F9]=Help")) << Screen();
    Keys("'sleep 65; echo SLEPT-$((1+1))' Enter");
    ASSERT_TRUE(WaitFor("SLEPT-2", 150)) << Screen();
    Keys("'exit' Enter");
    ASSERT_TRUE(WaitFor("[F9]=Help")) << Screen();
    EXPECT_NE(Screen().find("Time: 60 mins"), std::string::npos) << Screen();
    Keys("M-q");
    ASSERT_TRUE(WaitFor("DOOR-ENDED rc=0")) << Screen();
    EXPECT_EQ(ExitInfoAfter().TimeLeft(), 60);
}

}  // namespace
