// The README's demo command run in tmux, as a new user would run it: the wall
// appears at the sysop's terminal as Unicode with its colours, and takes keys.
#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/tmux.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/walltalk.h"

namespace fs = std::filesystem;

namespace {

// Runs tools/run-demo in real tmux sessions and judges it from outside, by the text on the screen
// and the files it leaves. Each fixture makes a directory under /tmp, passes a path in it to the
// script through the environment, and removes it once the tmux servers are killed. The first test
// writes a line on the wall and reads it back from WALLTALK.DAT. The second runs demos beside a
// telnet caller in walltalk-nodes and looks into both sets of files. Waiting for expected text
// keeps the keys in step with programs that run in other processes.
class DemoInTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/walldemo.XXXXXX";
        demo_ = mkdtemp(tmpl);
        const std::string build = fs::path(MIVO_WALLTALK_BIN).parent_path().string();
        // The echo puts the script's exit code on the screen, and the sleep keeps the session open
        // long enough for it to be read.
        ASSERT_TRUE(tmux_.Start("-e MIVO_BUILD_DIR=" + build + " -e MIVO_DEMO_DIR=" + demo_.string() +
                                    " -e LANG=C.UTF-8 -e TERM=xterm-256color",
                                "'cd " MIVO_SOURCE_DIR " && tools/run-demo; echo DEMO-ENDED rc=$?; sleep 60'"));
    }
    void TearDown() override {
        tmux_.KillServer();
        // TearDown also runs after a skipped SetUp, when demo_ is still empty.
        if (!demo_.empty()) fs::remove_all(demo_);
    }

    fs::path demo_;
    // The process id in the name keeps test processes that run at the same time apart.
    testsupport::Tmux tmux_{"walltalk-demo-" + std::to_string(getpid())};
};

}  // namespace

TEST_F(DemoInTmux, TheWallShowsAsUnicodeWithColoursAndTakesKeys) {
    ASSERT_TRUE(tmux_.WaitFor("WALLTALKER\u2580BY\u2590BRINDLE")) << tmux_.Screen();
    const std::string screen = tmux_.Screen();
    EXPECT_NE(screen.find(".\u2219[W]rite a Line [V]iew Names [Q]uit \u2219."), std::string::npos) << screen;
    // The status line is the sysop's own, on the bottom rows.
    EXPECT_NE(screen.find("[F9]=Help"), std::string::npos) << screen;
    // Colours reach the terminal: the key letters are light green.
    const std::string coloured = tmux_.Screen(true);
    EXPECT_NE(coloured.find("\x1b["), std::string::npos);

    tmux_.Keys("w");
    ASSERT_TRUE(tmux_.WaitFor("[N]ame or [H]andle or [C]oward?")) << tmux_.Screen();
    tmux_.Keys("n");
    ASSERT_TRUE(tmux_.WaitFor("\u2219\u2219\u2219\u2219\u2219\u2219\u2219\u2219\u2219\u2219")) << tmux_.Screen();
    tmux_.Keys("'Hi from tmux'");
    ASSERT_TRUE(tmux_.WaitFor("Hi from tmux")) << tmux_.Screen();
    tmux_.Keys("Enter");
    ASSERT_TRUE(tmux_.WaitFor("Press Enter")) << tmux_.Screen();
    tmux_.Keys("Enter");
    // This line is printed only after the script has returned, so the data file is read when the
    // demo is done with it.
    ASSERT_TRUE(tmux_.WaitFor("DEMO-ENDED rc=0")) << tmux_.Screen();

    std::ifstream in(demo_ / "door" / "WALLTALK.DAT", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This must stop the test on a mismatch, because the memcpy below takes its length from the
    // file.
    ASSERT_EQ(bytes.size(), 1284u);
    walltalk::WallRecord wall;
    std::memcpy(wall.data(), bytes.data(), bytes.size());
    EXPECT_EQ(wall.Line(0), "Hi from tmux");
    EXPECT_EQ(wall.Name(0), "Demo Sysop");
}

namespace {

// The demo and the node launcher side by side, each in a set of its own:
// the demo runs while a telnet caller is in the launcher's door, twice at
// once, and after the launcher has stopped; the launcher's set is never
// rewritten by it.
class DemoBesideTheLauncher : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("tmux") || !testsupport::HaveProgram("telnet")) GTEST_SKIP() << "tmux or telnet is not installed";
        char tmpl[] = "/tmp/walldemo2.XXXXXX";
        root_ = mkdtemp(tmpl);
        const fs::path build = fs::path(MIVO_WALLTALK_BIN).parent_path();
        log_ = root_ / "launcher.log";
        launcher_ = fork();
        if (launcher_ == 0) {
            // In the child, standard output goes to the log, which is where the parent learns the
            // port.
            std::FILE* out = std::fopen(log_.c_str(), "w");
            dup2(fileno(out), 1);
            const std::string prog = (build / "tools" / "walltalk-nodes").string();
            const std::string dir = (root_ / "telnet").string();
            execl(prog.c_str(), prog.c_str(), "--port", "0", "--dir", dir.c_str(), "--door", MIVO_WALLTALK_BIN,
                  static_cast<char*>(nullptr));
            // Reached only when execl fails; _exit ends the child without running the test
            // process's exit handlers in it.
            _exit(127);
        }
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Log().find("127.0.0.1:") != std::string::npos; }, 10)) << Log();
        // The 10 skips the loopback address and its colon, so text ending in ":40123" gives 40123.
        // The wait above has made sure that the find succeeds.
        port_ = std::atoi(Log().c_str() + Log().find("127.0.0.1:") + 10);
    }
    void TearDown() override {
        StopLauncher();
        for (auto* t : {&caller_, &demo_, &second_}) t->KillServer();
        if (!root_.empty()) fs::remove_all(root_);
    }
    void StopLauncher() {
        // The test and TearDown both call this, so the id is reset to -1 once the child is reaped.
        // The guard matters: kill with -1 would signal every process the user may signal.
        if (launcher_ > 0) {
            kill(launcher_, SIGTERM);
            waitpid(launcher_, nullptr, 0);
            launcher_ = -1;
        }
    }
    std::string Log() const { return ReadAll(log_); }
    // A file that cannot be opened reads as an empty string, which lets SetUp poll the log before
    // the child has created it.
    static std::string ReadAll(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Every demo gets the same "local" directory, so two at once share one set, apart from the
    // launcher's "telnet" one. Returns without waiting for the wall.
    bool StartDemo(testsupport::Tmux& t) {
        const std::string build = fs::path(MIVO_WALLTALK_BIN).parent_path().string();
        return t.Start("-e MIVO_BUILD_DIR=" + build + " -e MIVO_DEMO_DIR=" + (root_ / "local").string() +
                           " -e LANG=C.UTF-8 -e TERM=xterm-256color",
                       "'cd " MIVO_SOURCE_DIR " && tools/run-demo; echo DEMO-ENDED rc=$?; sleep 60'");
    }
    // The demo's wall up, then Q.
    void UseDemo(testsupport::Tmux& t, const char* when) {
        // A failed ASSERT in this helper leaves only the helper, and the trace tells which of the
        // calls it was.
        SCOPED_TRACE(when);
        ASSERT_TRUE(t.WaitFor("[W]rite a Line")) << t.Screen();
        t.Keys("q");
        ASSERT_TRUE(t.WaitFor("DEMO-ENDED rc=0")) << t.Screen();
        EXPECT_EQ(t.Screen().find("busy"), std::string::npos) << t.Screen();
        // Ends the sleep that still holds the session, so that the same Tmux object can be started
        // again, as the test does with demo_.
        t.KillSession();
    }

    fs::path root_, log_;
    pid_t launcher_ = -1;
    int port_ = 0;
    testsupport::Tmux caller_{"walldemo-caller-" + std::to_string(getpid())};
    testsupport::Tmux demo_{"walldemo-first-" + std::to_string(getpid())};
    testsupport::Tmux second_{"walldemo-second-" + std::to_string(getpid())};
};

}  // namespace

TEST_F(DemoBesideTheLauncher, EachKeepsItsOwnSetAndBothRunAtOnce) {
    ASSERT_TRUE(caller_.Start("-e LANG=C.UTF-8", "'telnet 127.0.0.1 " + std::to_string(port_) + "; echo CALL-ENDED; sleep 60'"));
    ASSERT_TRUE(caller_.WaitFor("Your name")) << caller_.Screen();
    caller_.Keys("'Telnet Caller' Enter");
    ASSERT_TRUE(caller_.WaitFor("[W]rite a Line")) << caller_.Screen();
    // Taken while the caller is in the door and before any demo starts, to compare with
    // afterwards.
    const std::string config = ReadAll(root_ / "telnet" / "bbs" / "CONFIG.RA");
    const std::string exitInfo = ReadAll(root_ / "telnet" / "nodes" / "1" / "EXITINFO.BBS");

    // Two demos at once while the caller is in the launcher's door.
    ASSERT_TRUE(StartDemo(demo_));
    // The first wall must be up before the second demo starts, so that the two really overlap; the
    // first is then left running until the second has quit.
    ASSERT_TRUE(demo_.WaitFor("[W]rite a Line")) << demo_.Screen();
    ASSERT_TRUE(StartDemo(second_));
    UseDemo(second_, "a second demo while the first runs");
    UseDemo(demo_, "the first demo");

    // The caller's door never noticed.
    caller_.Keys("w");
    ASSERT_TRUE(caller_.WaitFor("[N]ame or [H]andle")) << caller_.Screen();
    caller_.Keys("n");
    caller_.Keys("'beside the demo'");
    ASSERT_TRUE(caller_.WaitFor("beside the demo")) << caller_.Screen();
    caller_.Keys("Enter");
    ASSERT_TRUE(caller_.WaitFor("Press Enter")) << caller_.Screen();
    caller_.Keys("Enter");
    ASSERT_TRUE(caller_.WaitFor("CALL-ENDED")) << caller_.Screen();
    EXPECT_EQ(ReadAll(root_ / "telnet" / "bbs" / "CONFIG.RA"), config) << "the launcher's set is its own";
    EXPECT_NE(ReadAll(root_ / "telnet" / "nodes" / "1" / "EXITINFO.BBS"), "");
    EXPECT_NE(exitInfo, "");
    // The caller's line must be in the launcher's wall and must not have reached the demo's.
    EXPECT_NE(ReadAll(root_ / "telnet" / "door" / "WALLTALK.DAT").find("beside the demo"), std::string::npos);
    EXPECT_EQ(ReadAll(root_ / "local" / "door" / "WALLTALK.DAT").find("beside the demo"), std::string::npos);

    // With the launcher gone, the demo must still start and quit with code 0 on its own set.
    StopLauncher();
    ASSERT_TRUE(StartDemo(demo_));
    UseDemo(demo_, "after the launcher has stopped");
}
