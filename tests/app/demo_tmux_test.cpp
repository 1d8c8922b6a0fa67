// The README's demo command run in tmux, as a new user would run it: the wall
// appears at the sysop's terminal as Unicode with its colours, and takes keys.
#include <gtest/gtest.h>

#include "tests/support/processes.h"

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

class DemoInTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
        char tmpl[] = "/tmp/walldemo.XXXXXX";
        demo_ = mkdtemp(tmpl);
        session_ = "walltalk-demo-" + std::to_string(getpid());
        const std::string build = fs::path(MIVO_WALLTALK_BIN).parent_path().string();
        const std::string cmd = "tmux -L " + session_ + " new-session -d -s demo -x 80 -y 25 " +
                                "-e MIVO_BUILD_DIR=" + build + " -e MIVO_DEMO_DIR=" + demo_.string() +
                                " -e LANG=C.UTF-8 -e TERM=xterm-256color" + " 'cd " MIVO_SOURCE_DIR +
                                " && tools/run-demo; echo DEMO-ENDED rc=$?; sleep 60'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override {
        if (!session_.empty()) std::system(("tmux -L " + session_ + " kill-server 2>/dev/null").c_str());
        if (!demo_.empty()) fs::remove_all(demo_);
    }
    std::string Screen(bool escapes = false) {
        return testsupport::Shell("tmux -L " + session_ + " capture-pane -p -t demo" + (escapes ? " -e" : ""));
    }
    bool WaitFor(const std::string& text, int seconds = 20) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (Screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void Keys(const std::string& keys) {
        std::system(("tmux -L " + session_ + " send-keys -t demo " + keys).c_str());
    }

    fs::path demo_;
    std::string session_;
};

}  // namespace

TEST_F(DemoInTmux, TheWallShowsAsUnicodeWithColoursAndTakesKeys) {
    ASSERT_TRUE(WaitFor("WALLTALKER\u2580BY\u2590BRINDLE")) << Screen();
    const std::string screen = Screen();
    EXPECT_NE(screen.find(".\u2219[W]rite a Line [V]iew Names [Q]uit \u2219."), std::string::npos) << screen;
    // The status line is the sysop's own, on the bottom rows.
    EXPECT_NE(screen.find("[F9]=Help"), std::string::npos) << screen;
    // Colours reach the terminal: the key letters are light green.
    const std::string coloured = Screen(true);
    EXPECT_NE(coloured.find("\x1b["), std::string::npos);

    Keys("w");
    ASSERT_TRUE(WaitFor("[N]ame or [H]andle or [C]oward?")) << Screen();
    Keys("n");
    ASSERT_TRUE(WaitFor("\u2219\u2219\u2219\u2219\u2219\u2219\u2219\u2219\u2219\u2219")) << Screen();
    Keys("'Hi from tmux'");
    ASSERT_TRUE(WaitFor("Hi from tmux")) << Screen();
    Keys("Enter");
    ASSERT_TRUE(WaitFor("Press Enter")) << Screen();
    Keys("Enter");
    ASSERT_TRUE(WaitFor("DEMO-ENDED rc=0")) << Screen();

    std::ifstream in(demo_ / "door" / "WALLTALK.DAT", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 1284u);
    walltalk::WallRecord wall;
    std::memcpy(wall.data(), bytes.data(), bytes.size());
    EXPECT_EQ(wall.Line(0), "Hi from tmux");
    EXPECT_EQ(wall.Name(0), "Demo Sysop");
}
