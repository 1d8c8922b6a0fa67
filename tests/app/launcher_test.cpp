// The node launcher with a real telnet client (inetutils telnet in tmux): a
// caller connects, writes a line, and the next caller sees it on the wall.
#include <gtest/gtest.h>

#include "tests/support/processes.h"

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
        tmux_ = "tmux -L wallnodes-" + std::to_string(getpid()) + " ";
    }
    void TearDown() override {
        if (!tmux_.empty()) std::system((tmux_ + "kill-server 2>/dev/null").c_str());
        if (launcher_ > 0) {
            kill(launcher_, SIGTERM);
            waitpid(launcher_, nullptr, 0);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    void Call() {
        const std::string cmd = tmux_ + "new-session -d -s call -x 80 -y 25 'telnet 127.0.0.1 " +
                                std::to_string(port_) + "; echo CALL-ENDED; sleep 60'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string Screen() { return testsupport::Shell(tmux_ + "capture-pane -p -t call"); }
    bool WaitFor(const std::string& text, int seconds = 20) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (Screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void Keys(const std::string& keys) { std::system((tmux_ + "send-keys -t call " + keys).c_str()); }
    void HangUpCall() { std::system((tmux_ + "kill-session -t call").c_str()); }

    fs::path dir_;
    pid_t launcher_ = -1;
    int port_ = 0;
    std::string tmux_;
};

}  // namespace

TEST_F(LauncherWithTelnet, ALineWrittenByOneCallerIsOnTheWallOfTheNext) {
    Call();
    ASSERT_TRUE(WaitFor("Your name")) << Screen();
    Keys("'Telnet Tester' Enter");
    ASSERT_TRUE(WaitFor("[W]rite a Line")) << Screen();
    Keys("w");
    ASSERT_TRUE(WaitFor("[N]ame or [H]andle")) << Screen();
    Keys("n");
    Keys("'Seen through telnet'");
    ASSERT_TRUE(WaitFor("Seen through telnet", 30)) << Screen();
    Keys("Enter");
    ASSERT_TRUE(WaitFor("Press Enter")) << Screen();
    Keys("Enter");
    ASSERT_TRUE(WaitFor("CALL-ENDED")) << Screen();
    HangUpCall();

    Call();
    ASSERT_TRUE(WaitFor("Your name")) << Screen();
    Keys("Enter");   // a guest name
    ASSERT_TRUE(WaitFor("[W]rite a Line")) << Screen();
    EXPECT_NE(Screen().find("Seen through telnet"), std::string::npos) << Screen();
    Keys("V");
    ASSERT_TRUE(WaitFor("Telnet Tester")) << Screen();
    Keys("q");
    ASSERT_TRUE(WaitFor("CALL-ENDED")) << Screen();
}
