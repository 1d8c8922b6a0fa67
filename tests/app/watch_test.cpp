// walltalk-watch as a sysop uses it: the launcher on a free port, a caller
// at the wall through a real telnet client (one tmux), and the sysop's
// watcher in an 80 x 25 terminal (another tmux): the node's screen with its
// status line, a chat the sysop breaks into, Ctrl-] that leaves the door
// running, a second watcher that only watches, and the door ending while it
// is watched. And what the program says when there is nothing to watch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/launcher.h"
#include "tests/support/processes.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;

namespace {

const std::string kTools = (fs::path(MIVO_WALLTALK_BIN).parent_path() / "tools").string();
const std::string kWatch = kTools + "/walltalk-watch";

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class WatchANode : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("tmux") || !testsupport::HaveProgram("telnet"))
            GTEST_SKIP() << "tmux or telnet is not installed";
        char pattern[] = "/tmp/wallwatch.XXXXXX";
        dir_ = mkdtemp(pattern);
        log_ = dir_ / "launcher.log";
        socket_ = (dir_ / "nodes" / "1" / "console.sock").string();
    }
    // The launcher, playing RemoteAccess or with --dropfile another BBS.
    void Launch(const std::vector<std::string>& options = {}) {
        launcher_ = testsupport::StartLauncher(dir_, log_, options, &port_);
        ASSERT_GT(port_, 0) << Log();
    }
    void TearDown() override {
        watcher_.KillServer();
        second_.KillServer();
        caller_.KillServer();
        if (launcher_ > 0) {
            kill(launcher_, SIGTERM);
            waitpid(launcher_, nullptr, 0);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    std::string Log() const { return ReadAll(log_); }

    // A caller at the wall through telnet.
    void Call(const std::string& name) {
        ASSERT_TRUE(caller_.Start("-e LANG=C.UTF-8", "'telnet 127.0.0.1 " + std::to_string(port_) + "; sleep 60'"));
        ASSERT_TRUE(caller_.WaitFor("Your name")) << caller_.Screen();
        caller_.Keys("'" + name + "' Enter");
        ASSERT_TRUE(caller_.WaitFor("[W]rite a Line")) << caller_.Screen();
    }
    // The sysop's watcher in a terminal of its own; after it ends the pane
    // says how.
    static bool StartWatch(testsupport::Tmux& t, const std::string& args, const std::string& moreTmux = "") {
        return t.Start("-e LANG=C.UTF-8 -e TERM=xterm-256color",
                       "'" + kWatch + " " + args + "; echo WATCH-ENDED rc=$?; sleep 60'", "\\; set -g status off" + moreTmux);
    }

    fs::path dir_;
    fs::path log_;
    pid_t launcher_ = -1;
    int port_ = 0;
    std::string socket_;
    testsupport::Tmux caller_{"wallwatch-caller-" + std::to_string(getpid())};
    testsupport::Tmux watcher_{"wallwatch-sysop-" + std::to_string(getpid())};
    testsupport::Tmux second_{"wallwatch-second-" + std::to_string(getpid())};
};

TEST_F(WatchANode, TheSysopWatchesChatsAndLeavesTheCallerInTheDoor) {
    Launch();
    Call("Watch Tester");
    struct stat st {};
    ASSERT_EQ(lstat(socket_.c_str(), &st), 0) << "the node's console socket";
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0007, 0u) << "others have no access";
    EXPECT_NE(Log().find("node 1: watch it with: walltalk-watch " + socket_), std::string::npos) << Log();

    ASSERT_TRUE(StartWatch(watcher_, socket_));
    // The wall, the menu and the status line with the caller's name.
    ASSERT_TRUE(watcher_.WaitFor("Watch Tester of Telnet at 38400 bps", 5)) << watcher_.Screen();
    const std::string screen = watcher_.Screen();
    EXPECT_NE(screen.find("[W]rite a Line [V]iew Names [Q]uit"), std::string::npos) << screen;
    EXPECT_NE(screen.find("W A L L T A L K"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[F9]=Help"), std::string::npos) << screen;

    // Alt-C as a terminal sends it, ESC c: the sysop breaks in.
    watcher_.Keys("Escape c");
    ASSERT_TRUE(caller_.WaitFor("The sysop would like a word with you:", 5)) << caller_.Screen();
    watcher_.Keys("'hello from the sysop'");
    ASSERT_TRUE(caller_.WaitFor("hello from the sysop", 5)) << caller_.Screen();
    EXPECT_TRUE(watcher_.WaitFor("hello from the sysop", 5)) << watcher_.Screen();
    caller_.Keys("'hi sysop'");
    EXPECT_TRUE(watcher_.WaitFor("hi sysop", 5)) << "the caller's side shows at the watcher\n" << watcher_.Screen();
    watcher_.Keys("Escape");
    ASSERT_TRUE(caller_.WaitFor("End of chat with the sysop.", 5)) << caller_.Screen();

    // Ctrl-] leaves; the door goes on answering its caller.
    watcher_.Keys("C-]");
    ASSERT_TRUE(watcher_.WaitFor("WATCH-ENDED rc=0", 5)) << watcher_.Screen();
    EXPECT_NE(watcher_.Screen().find("the door runs on"), std::string::npos) << watcher_.Screen();
    ASSERT_TRUE(caller_.WaitGone("End of chat with the sysop.", 5)) << "the door's screen comes back\n" << caller_.Screen();
    caller_.Keys("v");
    EXPECT_TRUE(caller_.WaitFor("[V]iew Lines", 5)) << caller_.Screen();
    EXPECT_TRUE(fs::exists(fs::symlink_status(socket_))) << "the door still offers its console";
}

TEST_F(WatchANode, ASecondWatcherWatchesAndBothHearWhenTheDoorEnds) {
    Launch();
    Call("Two Watchers");
    // The first types; the second's terminal has rows to spare for the
    // watcher's own line, which says it only watches.
    ASSERT_TRUE(StartWatch(watcher_, socket_));
    ASSERT_TRUE(watcher_.WaitFor("[F9]=Help", 5)) << watcher_.Screen();
    ASSERT_TRUE(StartWatch(second_, socket_, "\\; resize-window -t pane -x 90 -y 27"));
    ASSERT_TRUE(second_.WaitFor("[F9]=Help", 5)) << second_.Screen();
    EXPECT_TRUE(second_.WaitFor("another watcher has the keyboard", 5)) << second_.Screen();

    // Keys of the second reach nobody; those of the first are the sysop's.
    second_.Keys("F9");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(watcher_.Screen().find("[J]Dos shell"), std::string::npos) << watcher_.Screen();
    watcher_.Keys("F9");
    EXPECT_TRUE(watcher_.WaitFor("[J]Dos shell", 5)) << watcher_.Screen();
    EXPECT_TRUE(second_.WaitFor("[J]Dos shell", 5)) << "both see the help page\n" << second_.Screen();
    EXPECT_EQ(caller_.Screen().find("[J]Dos shell"), std::string::npos) << "the status line is the sysop's only";

    // The caller leaves: both watchers say so and end; the socket is gone.
    caller_.Keys("q");
    for (testsupport::Tmux* t : {&watcher_, &second_}) {
        ASSERT_TRUE(t->WaitFor("WATCH-ENDED rc=0", 10)) << t->Screen();
        EXPECT_NE(t->Screen().find("The door has ended."), std::string::npos) << t->Screen();
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !fs::exists(fs::symlink_status(socket_)); }, 5));
}

// A door started from another BBS's drop file decides about its screen once
// the file is read; a caller on a line gets none, and the console is on
// the socket all along.
TEST_F(WatchANode, ADoorStartedFromADropFileIsWatchedAsWell) {
    Launch({"--dropfile", "door32"});
    Call("Drop Watcher");
    ASSERT_TRUE(StartWatch(watcher_, socket_));
    // DOOR32.SYS names no place, and the status line leaves it out.
    ASSERT_TRUE(watcher_.WaitFor("Drop Watcher at 38400 bps", 5)) << watcher_.Screen();
    watcher_.Keys("Up");
    EXPECT_TRUE(watcher_.WaitFor("Time: 61 mins", 5)) << "the sysop gives a minute\n" << watcher_.Screen();
    watcher_.Keys("C-]");
    ASSERT_TRUE(watcher_.WaitFor("WATCH-ENDED rc=0", 5)) << watcher_.Screen();
    caller_.Keys("q");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !fs::exists(fs::symlink_status(socket_)); }, 10));
}

// Nothing to watch, or asked wrongly: a message and an exit status, no
// screen taken.
TEST(WalltalkWatch, SaysWhyThereIsNothingToWatch) {
    char pattern[] = "/tmp/wallwatch-none.XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    std::ofstream(dir / "file") << "not a socket";
    struct Case {
        std::string args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {(dir / "nodes/1/console.sock").string(), 1, "no door is running there"},
        {(dir / "file").string(), 1, "no door answers there"},
        {"", 2, "the door's console socket is missing"},
        {"a b", 2, "unexpected argument"},
        {"--colour x", 2, "unknown option"},
        {"--help", 0, "usage: walltalk-watch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = testsupport::Shell(kWatch + " " + c.args + " </dev/null 2>&1; echo \"rc=$?\"");
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_NE(out.find("rc=" + std::to_string(c.status)), std::string::npos) << out;
    }
    fs::remove_all(dir);
    // The launcher's help says how to watch one of its nodes.
    const std::string help = testsupport::Shell(kTools + "/walltalk-nodes --help");
    EXPECT_NE(help.find("walltalk-watch DIR/nodes/<n>/console.sock"), std::string::npos) << help;
}

}  // namespace
