// The sysop's keys in the real door, pressed at the sysop's terminal (tmux)
// as a sysop presses them, with what the BBS finds in its files afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kit/core/core.h"
#include "tests/support/door_at_terminal.h"

namespace fs = std::filesystem;

namespace {

class SysopInTmux : public testsupport::DoorAtTerminal {
protected:
    SysopInTmux() : DoorAtTerminal("mivo-sysop") {}
    void SetUp() override {
        DoorAtTerminal::SetUp();
        bbs.limits = {{10, 60, {}}, {5000, 200, {}}};
    }

    // The door starts at the sysop's terminal and shows its wall.
    void Start() {
        fixtures::WriteBbs(bbs);
        ASSERT_TRUE(StartAtTerminal("'cd " + bbs.directory + " && " + Door() + "; echo DOOR-ENDED rc=$?; sleep 60'"));
        ASSERT_TRUE(tmux_.WaitFor("[F9]=Help")) << tmux_.Screen();
        ASSERT_TRUE(tmux_.WaitFor("[Q]uit")) << tmux_.Screen();
    }
};

TEST_F(SysopInTmux, AltQEndsAtOnce) {
    Start();
    tmux_.Keys("M-q");
    EXPECT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0", 5)) << tmux_.Screen();
}

TEST_F(SysopInTmux, ArrowsGiveAndTakeMinutes) {
    Start();
    tmux_.Keys("Up");
    tmux_.Keys("Up");
    ASSERT_TRUE(tmux_.WaitFor("Time: 62 mins")) << tmux_.Screen();
    tmux_.Keys("Down");
    ASSERT_TRUE(tmux_.WaitFor("Time: 61 mins")) << tmux_.Screen();
    tmux_.Keys("M-q");
    ASSERT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
    EXPECT_EQ(ExitInfoAfter().TimeLeft(), 61);
}

TEST_F(SysopInTmux, AltSTypesALevelAndEnterAppliesLimits) {
    Start();
    tmux_.Keys("M-s");
    ASSERT_TRUE(tmux_.WaitFor("Enter new security: 10_")) << tmux_.Screen();
    tmux_.Keys("6 5 5 3 6");
    ASSERT_TRUE(tmux_.WaitFor("Enter new security: 6553_")) << tmux_.Screen();
    tmux_.Keys("Enter");
    ASSERT_TRUE(tmux_.WaitFor("Security: 6553")) << tmux_.Screen();
    tmux_.Keys("M-q");
    ASSERT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
    mivo::ExitInfoRecord after = ExitInfoAfter();
    EXPECT_EQ(after.SecurityLevel(), 6553);
    EXPECT_EQ(after.TimeLeft(), 200) << "the LIMITS.RA row of level 5000";
}

TEST_F(SysopInTmux, AltOThenNSetsPagingOn) {
    Start();
    tmux_.Keys("M-o");
    ASSERT_TRUE(tmux_.WaitFor("Paging options: Paging Hours/Off/oN. (H/O/N)")) << tmux_.Screen();
    tmux_.Keys("n");
    ASSERT_TRUE(tmux_.WaitFor("[PAGE ON]")) << tmux_.Screen();
    EXPECT_EQ(FileText("PAGESTAT.RA").substr(0, 1), "3");
    tmux_.Keys("M-q");
    EXPECT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
}

TEST_F(SysopInTmux, AltLLocksTheCallerOut) {
    Start();
    tmux_.Keys("M-l");
    ASSERT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
    mivo::ExitInfoRecord after = ExitInfoAfter();
    EXPECT_EQ(after.SecurityLevel(), 0);
    EXPECT_EQ(after.TimeLeft(), 0);
    EXPECT_NE(FileText("RA.LOG").find("User disconnected after lockout message."), std::string::npos)
        << FileText("RA.LOG");
}

TEST_F(SysopInTmux, AltJRunsTheShellAndTheDoorComesBack) {
    Start();
    tmux_.Keys("M-j");
    // Keys typed before the door has handed the terminal over would still be
    // the door's: wait until its status line is gone.
    ASSERT_TRUE(tmux_.WaitGone("[F9]=Help")) << tmux_.Screen();
    // The sum shows only when the shell has run the command.
    tmux_.Keys("'echo SHELL-$((40+2))' Enter");
    ASSERT_TRUE(tmux_.WaitFor("SHELL-42")) << tmux_.Screen();
    tmux_.Keys("'exit' Enter");
    ASSERT_TRUE(tmux_.WaitFor("[F9]=Help")) << tmux_.Screen();
    EXPECT_NE(tmux_.Screen().find("[Q]uit"), std::string::npos) << "the door's screen is back: " << tmux_.Screen();
    tmux_.Keys("M-q");
    EXPECT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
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
    const std::string server = "mivo-sysop-" + std::to_string(getpid());
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a tmux server of its own: a server still shutting
        // down must not take the next case's session with it.
        tmux_.UseServer(server + "-" + std::to_string(++round));
        fs::remove_all(root_ / "bbs");
        fs::create_directories(root_ / "bbs");
        bbs.version = c.version;
        bbs.writeExitInfo = c.exitInfo;
        if (c.writeBbs) fixtures::WriteBbs(bbs);
        // Without a BBS the door must not find one through the tester's RA.
        const std::string ra = c.writeBbs ? "export RA=" + bbs.directory + "; " : "unset RA; ";
        ASSERT_TRUE(StartAtTerminal("'" + ra + "cd " + bbs.directory + " && " + Door() + "; echo DOOR-ENDED rc=$?; sleep 60'",
                                    "xterm-256color", false));
        ASSERT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
        EXPECT_NE(tmux_.Screen().find(c.message), std::string::npos) << tmux_.Screen();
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
    ASSERT_TRUE(tmux_.WaitFor("Time: 60 mins")) << tmux_.Screen();
    tmux_.Keys("M-j");
    ASSERT_TRUE(tmux_.WaitGone("[F9]=Help")) << tmux_.Screen();
    tmux_.Keys("'sleep 65; echo SLEPT-$((1+1))' Enter");
    ASSERT_TRUE(tmux_.WaitFor("SLEPT-2", 150)) << tmux_.Screen();
    tmux_.Keys("'exit' Enter");
    ASSERT_TRUE(tmux_.WaitFor("[F9]=Help")) << tmux_.Screen();
    EXPECT_NE(tmux_.Screen().find("Time: 60 mins"), std::string::npos) << tmux_.Screen();
    tmux_.Keys("M-q");
    ASSERT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
    EXPECT_EQ(ExitInfoAfter().TimeLeft(), 60);
}

}  // namespace
