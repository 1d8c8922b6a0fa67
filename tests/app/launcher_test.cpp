// The node launcher with a real telnet client (inetutils telnet in tmux): a
// caller connects, writes a line, and the next caller sees it on the wall.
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
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

class LauncherWithTelnet : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("tmux") || !testsupport::HaveProgram("telnet")) GTEST_SKIP() << "tmux or telnet is not installed";
        char tmpl[] = "/tmp/wallnodes.XXXXXX";
        dir_ = mkdtemp(tmpl);
        const fs::path build = fs::path(MIVO_WALLTALK_BIN).parent_path();
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        launcher_ = fork();
        if (launcher_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            const std::string prog = (build / "tools" / "walltalk-nodes").string();
            const std::string title = std::string(MIVO_SOURCE_DIR) + "/tools/demo/Walltalk.ans";
            const std::string prompts = std::string(MIVO_SOURCE_DIR) + "/tools/demo/english.txt";
            execl(prog.c_str(), prog.c_str(), "--port", "0", "--dir", dir_.c_str(), "--door", MIVO_WALLTALK_BIN,
                  "--title", title.c_str(), "--prompts", prompts.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // "walltalk-nodes: 8 nodes on 127.0.0.1:PORT, door ..."
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        const size_t colon = line.find("127.0.0.1:");
        ASSERT_NE(colon, std::string::npos) << line;
        port_ = std::atoi(line.c_str() + colon + 10);
        ASSERT_GT(port_, 0) << line;
    }
    void TearDown() override {
        tmux_.KillServer();
        if (launcher_ > 0) {
            kill(launcher_, SIGTERM);
            waitpid(launcher_, nullptr, 0);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    void Call() {
        ASSERT_TRUE(tmux_.Start("", "'telnet 127.0.0.1 " + std::to_string(port_) + "; echo CALL-ENDED; sleep 60'"));
    }

    fs::path dir_;
    pid_t launcher_ = -1;
    int port_ = 0;
    testsupport::Tmux tmux_{"wallnodes-" + std::to_string(getpid())};
};

}  // namespace

TEST_F(LauncherWithTelnet, ALineWrittenByOneCallerIsOnTheWallOfTheNext) {
    Call();
    ASSERT_TRUE(tmux_.WaitFor("Your name")) << tmux_.Screen();
    tmux_.Keys("'Telnet Tester' Enter");
    ASSERT_TRUE(tmux_.WaitFor("[W]rite a Line")) << tmux_.Screen();
    tmux_.Keys("w");
    ASSERT_TRUE(tmux_.WaitFor("[N]ame or [H]andle")) << tmux_.Screen();
    tmux_.Keys("n");
    tmux_.Keys("'Seen through telnet'");
    ASSERT_TRUE(tmux_.WaitFor("Seen through telnet", 30)) << tmux_.Screen();
    tmux_.Keys("Enter");
    ASSERT_TRUE(tmux_.WaitFor("Press Enter")) << tmux_.Screen();
    tmux_.Keys("Enter");
    ASSERT_TRUE(tmux_.WaitFor("CALL-ENDED")) << tmux_.Screen();
    tmux_.KillSession();

    Call();
    ASSERT_TRUE(tmux_.WaitFor("Your name")) << tmux_.Screen();
    tmux_.Keys("Enter");   // a guest name
    ASSERT_TRUE(tmux_.WaitFor("[W]rite a Line")) << tmux_.Screen();
    EXPECT_NE(tmux_.Screen().find("Seen through telnet"), std::string::npos) << tmux_.Screen();
    tmux_.Keys("V");
    ASSERT_TRUE(tmux_.WaitFor("Telnet Tester")) << tmux_.Screen();
    tmux_.Keys("q");
    ASSERT_TRUE(tmux_.WaitFor("CALL-ENDED")) << tmux_.Screen();
}
