// The README's demo command run in tmux, as a new user would run it: the wall
// appears at the sysop's terminal as Unicode with its colours, and takes keys.
#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/tmux.h"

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
        const std::string build = fs::path(MIVO_WALLTALK_BIN).parent_path().string();
        ASSERT_TRUE(tmux_.Start("-e MIVO_BUILD_DIR=" + build + " -e MIVO_DEMO_DIR=" + demo_.string() +
                                    " -e LANG=C.UTF-8 -e TERM=xterm-256color",
                                "'cd " MIVO_SOURCE_DIR " && tools/run-demo; echo DEMO-ENDED rc=$?; sleep 60'"));
    }
    void TearDown() override {
        tmux_.KillServer();
        if (!demo_.empty()) fs::remove_all(demo_);
    }

    fs::path demo_;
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
    ASSERT_TRUE(tmux_.WaitFor("DEMO-ENDED rc=0")) << tmux_.Screen();

    std::ifstream in(demo_ / "door" / "WALLTALK.DAT", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 1284u);
    walltalk::WallRecord wall;
    std::memcpy(wall.data(), bytes.data(), bytes.size());
    EXPECT_EQ(wall.Line(0), "Hi from tmux");
    EXPECT_EQ(wall.Name(0), "Demo Sysop");
}
