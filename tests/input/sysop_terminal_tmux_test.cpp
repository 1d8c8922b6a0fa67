// The sysop's terminal as it really is: a window that is closed while a
// prompt waits, a lone Esc, a window smaller than the door's screen, a
// terminal type that cannot be drawn on or has no description here. The
// real door in tmux.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kit/core/core.h"
#include "tests/support/door_at_terminal.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    // A zombie has ended; only its parent has not looked yet.
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

class SysopTerminal : public testsupport::DoorAtTerminal {
public:
    SysopTerminal() : DoorAtTerminal("mivo-systerm") {}

    // Starts the door at the sysop's terminal; after it ends the pane says
    // so, shows the terminal's modes and what reached the shell's input.
    // launch goes before the door's name (such as "setsid -w ", which takes
    // the terminal away from it).
    void StartDoor(const std::string& term, int rows = 25, const std::string& env = "", const std::string& launch = "") {
        fixtures::WriteBbs(bbs);
        before_ = fixtures::ReadFileBytes(ExitInfoPath());
        // tmux gives the pane its own TERM; the door's is set on its line.
        ASSERT_TRUE(StartAtTerminal("'cd " + (bbs.nodeDirectory.empty() ? bbs.directory : bbs.nodeDirectory) +
                                        " && TERM=" + term + " " + launch + Door() +
                                        "; echo DOOR-ENDED rc=$?; stty -a | tr \"\\n\" \" \" > " +
                                        (root_ / "stty").string() + "; read -t 2 typed; echo \"TYPED=[$typed]\"; sleep 60'",
                                    "", true,
                                    rows != 25 ? "\\; resize-window -t pane -x 80 -y " + std::to_string(rows)
                                               : std::string(),
                                    env));
        const std::string panePid = tmux_.Command("display -p -t pane '#{pane_pid}'");
        const pid_t shell = static_cast<pid_t>(std::stol(panePid.empty() ? "0" : panePid));
        // The door is the shell's child.
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) +
                                       "/children");
                pid_t child = 0;
                if (!(children >> child)) return false;
                door_ = child;
                return true;
            },
            10));
    }
    void WaitForWall() {
        ASSERT_TRUE(tmux_.WaitFor("[Q]uit")) << tmux_.Screen();
    }
    // The door's record came back to the BBS: the time of the write-back is
    // stamped into it.
    bool WrittenBack() const {
        const auto after = fixtures::ReadFileBytes(ExitInfoPath());
        return after.size() == before_.size() && after.size() > 1313 &&
               !std::equal(after.begin() + 1307, after.begin() + 1313, before_.begin() + 1307);
    }
    std::string ExitInfoPath() const {
        return (bbs.nodeDirectory.empty() ? bbs.directory : bbs.nodeDirectory) + "/EXITINFO.BBS";
    }
    std::string Modes() const {
        std::ifstream in(root_ / "stty");
        return " " + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) + " ";
    }

    pid_t door_ = -1;
    std::vector<uint8_t> before_;
};

// While the security prompt waits for the sysop, the system may still stop
// the door, and the sysop may close his window: the door ends within a
// second either way and the BBS gets its record back.
TEST_F(SysopTerminal, SecurityPromptEndsOnSigtermAndWhenTheTerminalCloses) {
    struct Case {
        const char* name;
        std::function<void(SysopTerminal&)> end;
    };
    const Case cases[] = {
        {"SIGTERM", [](SysopTerminal& t) { kill(t.door_, SIGTERM); }},
        {"window closed", [](SysopTerminal& t) { t.tmux_.Command("kill-pane -t pane"); }},
        {"tmux server gone", [](SysopTerminal& t) { t.tmux_.KillServer(); }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tmux_.UseServer("mivo-systerm-" + std::to_string(getpid()) + "-" + std::to_string(++round));
        StartDoor("xterm-256color");
        WaitForWall();
        tmux_.Keys("M-s");
        ASSERT_TRUE(tmux_.WaitFor("Enter new security: 10_")) << tmux_.Screen();
        const auto start = Clock::now();
        c.end(*this);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return !Alive(door_); }, 5));
        EXPECT_LT(MsSince(start), 1000) << "the door ends within a second";
        EXPECT_TRUE(WrittenBack());
        kill(door_, SIGKILL);
    }
}

// A lone Esc at the sysop's keyboard is an Esc as soon as no other key can
// follow it as Alt and that key: it closes the prompt at once.
TEST_F(SysopTerminal, LoneEscClosesTheSecurityPromptAtOnce) {
    StartDoor("xterm-256color");
    WaitForWall();
    int64_t slowest = 0;
    for (int i = 0; i < 5; ++i) {
        tmux_.Keys("M-s");
        ASSERT_TRUE(tmux_.WaitFor("Enter new security: 10_")) << tmux_.Screen();
        const auto start = Clock::now();
        tmux_.Keys("Escape");
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return tmux_.Screen().find("Enter new security") == std::string::npos; }, 5));
        slowest = std::max(slowest, MsSince(start));
    }
    // The Esc window is 100 ms; a wait that did not wake then took a second.
    EXPECT_LT(slowest, 500);
    tmux_.Keys("M-q");
    EXPECT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
    EXPECT_TRUE(WrittenBack());
}

// A window of 80 x 24 cannot show the status line's last row: the sysop is
// told what is cut, and the whole screen comes back when the window grows.
TEST_F(SysopTerminal, SmallerWindowSaysWhatIsCutAndAResizeRedraws) {
    StartDoor("xterm-256color", 24);
    ASSERT_TRUE(tmux_.WaitFor("Terminal 80x24 is smaller than the door's 80x25 screen: rows 24-25 not shown"))
        << tmux_.Screen();
    WaitForWall();
    EXPECT_EQ(tmux_.Screen().find("[F9]=Help"), std::string::npos) << "row 25 is not there to show";
    tmux_.Command("resize-window -t pane -x 80 -y 25");
    ASSERT_TRUE(tmux_.WaitFor("[F9]=Help")) << tmux_.Screen();
    EXPECT_EQ(tmux_.Screen().find("smaller than"), std::string::npos) << tmux_.Screen();
    EXPECT_NE(tmux_.Screen().find("[Q]uit"), std::string::npos) << tmux_.Screen();
    tmux_.Keys("M-q");
    EXPECT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
}

// A terminal type that cannot be drawn on, under a caller on a line: the
// door says so on stderr and runs without a sysop screen; what the sysop
// types meanwhile is neither echoed nor handed to his shell, and the
// terminal's modes are as before.
TEST_F(SysopTerminal, UnusableTerminalRunsHeadlessAndIsLeftAsItWas) {
    // The caller's line: a terminal of the test's own, drained meanwhile.
    const int line = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    ASSERT_EQ(grantpt(line), 0);
    ASSERT_EQ(unlockpt(line), 0);
    const std::string lineName = ptsname(line);
    std::atomic<bool> draining{true};
    std::thread drain([&] {
        char buffer[4096];
        while (draining) {
            pollfd p{line, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(line, buffer, sizeof buffer) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    bbs.speed = 38400;
    bbs.comPort = 1;
    StartDoor("dumb", 25, "-e MIVO_COM1=" + lineName);
    ASSERT_TRUE(tmux_.WaitFor("No sysop screen on this terminal")) << tmux_.Screen();
    tmux_.Keys("'echo LEAKED' Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(tmux_.Screen().find("echo LEAKED"), std::string::npos) << "no echo: " << tmux_.Screen();
    EXPECT_TRUE(Alive(door_)) << "the caller's call goes on\n" << tmux_.Screen();
    kill(door_, SIGTERM);
    ASSERT_TRUE(tmux_.WaitFor("TYPED=[]")) << tmux_.Screen();
    EXPECT_NE(tmux_.Screen().find("DOOR-ENDED rc=0"), std::string::npos) << tmux_.Screen();
    EXPECT_EQ(tmux_.Screen().find("LEAKED"), std::string::npos) << tmux_.Screen();
    EXPECT_TRUE(WrittenBack());
    const std::string modes = Modes();
    for (const char* mode : {" icanon ", " echo ", " isig ", " icrnl "})
        EXPECT_NE(modes.find(mode), std::string::npos) << mode << " in " << modes;
    draining = false;
    drain.join();
    close(line);
}

// A local call is the sysop's own: where nothing can show it (a dumb
// terminal, no terminal at all) it ends at once with a word why, instead of
// waiting four minutes for keys nobody can type. A terminal type this
// machine has no description of (kitty over ssh) is drawn as a common one
// when the terminal answers as ANSI terminals do, as tmux does.
TEST_F(SysopTerminal, ALocalCallThatNothingCanShowEndsAtOnce) {
    struct Case {
        const char* what;
        const char* term;
        const char* launch;
        const char* says;   // null: the console is drawn
    };
    const Case cases[] = {
        {"a dumb terminal", "dumb", "", "No sysop screen (TERM=dumb cannot show it): a local call cannot go on"},
        {"no terminal at all", "xterm-256color", "setsid -w ", "No sysop screen (the door has no terminal)"},
        {"a terminal type without a description here", "xterm-kitty", "", nullptr},
        {"an unheard-of terminal type", "no-such-terminal", "", nullptr},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.term) == "xterm-kitty" && testsupport::Shell("infocmp xterm-kitty 2>/dev/null").size() > 0)
            continue;   // this machine has its description
        tmux_.UseServer("mivo-systerm-local-" + std::to_string(getpid()) + "-" + std::to_string(++round));
        StartDoor(c.term, 25, "", c.launch);
        if (c.says != nullptr) {
            ASSERT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0", 5)) << tmux_.Screen();
            // The message may wrap at the pane's edge.
            std::string screen = tmux_.Screen();
            std::string joined;
            for (char ch : screen)
                if (ch != '\n') joined += ch;
            EXPECT_NE(joined.find(c.says), std::string::npos) << screen;
            EXPECT_EQ(screen.find("[Q]uit"), std::string::npos) << screen;
            EXPECT_TRUE(WrittenBack());
            ASSERT_TRUE(tmux_.WaitFor("TYPED=[]")) << tmux_.Screen();
            const std::string modes = Modes();
            for (const char* mode : {" icanon ", " echo ", " isig ", " icrnl "})
                EXPECT_NE(modes.find(mode), std::string::npos) << mode << " in " << modes;
        } else {
            WaitForWall();
            ASSERT_TRUE(tmux_.WaitFor("[F9]=Help")) << tmux_.Screen();
            tmux_.Keys("M-q");
            EXPECT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
            EXPECT_TRUE(WrittenBack());
        }
    }
}

// Linux paths are longer than DOS ones: from a start directory of more than
// 100 characters, with a command interpreter whose name is longer than a
// DOS star code's 40 characters, Alt-J runs the shell there and comes back.
TEST_F(SysopTerminal, ShellRunsFromALongStartDirectoryWithALongInterpreterName) {
    // The node's own directory is long; the system directory (which
    // CONFIG.RA names in a field of its own size) is not.
    fs::path start = root_ / "bbs";
    while (start.string().size() < 110) start /= "node-directory-of-a-linux-bbs";
    fs::create_directories(start);
    bbs.multiLine = true;
    bbs.nodeDirectory = start.string();
    const fs::path tools = start / "tools-with-a-long-name";
    fs::create_directories(tools);
    const fs::path shell = tools / "the-command-interpreter-of-this-bbs-with-a-long-name";
    fs::create_symlink("/bin/sh", shell);
    ASSERT_GT(shell.string().size(), 150u);
    StartDoor("xterm-256color", 25, "-e COMSPEC=" + shell.string());
    WaitForWall();
    tmux_.Keys("M-j");
    ASSERT_TRUE(tmux_.WaitGone("[F9]=Help")) << tmux_.Screen();
    tmux_.Keys("'echo IN-$((20+22)) $(pwd | wc -c)' Enter");
    ASSERT_TRUE(tmux_.WaitFor("IN-42 " + std::to_string(start.string().size() + 1))) << tmux_.Screen();
    tmux_.Keys("'exit' Enter");
    ASSERT_TRUE(tmux_.WaitFor("[F9]=Help")) << tmux_.Screen();
    EXPECT_NE(tmux_.Screen().find("[Q]uit"), std::string::npos) << tmux_.Screen();
    tmux_.Keys("M-q");
    EXPECT_TRUE(tmux_.WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
    EXPECT_TRUE(WrittenBack());
}

}  // namespace
