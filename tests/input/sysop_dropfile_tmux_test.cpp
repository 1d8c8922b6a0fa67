// The sysop's screen and keys in the real door started from DOOR32.SYS: the
// door at the sysop's terminal (tmux), its caller on the TCP socket the
// "BBS" (the shell in front of it) hands down as the file's handle. Asked
// for with MIVO_SYSOP_SCREEN=1, the status line shows the drop file's call,
// the sysop keys change it, the caller writes a line, and nothing but the
// wall is written; not asked for, the terminal stays as it was.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "tests/support/processes.h"
#include "tests/support/tmux.h"
#include "tests/term/vterm_screen.h"
#include "tools/fixtures/bbs.h"
#include "tools/fixtures/dropfiles.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::vector<uint8_t>> Tree(const fs::path& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = fixtures::ReadFileBytes(e.path().string());
    }
    return files;
}

class SysopOfADropFileRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("tmux") || !testsupport::HaveProgram("bash")) GTEST_SKIP() << "tmux or bash missing";
        char tmpl[] = "/tmp/mivo-sysopdrop.XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "node");
        fs::create_directories(root_ / "door");
        fs::copy_file(MIVO_WALLTALK_BIN, root_ / "door" / "walltalk");
    }
    void TearDown() override {
        if (caller_ >= 0) close(caller_);
        if (listener_ >= 0) close(listener_);
        tmux_.KillServer();
        if (!root_.empty()) fs::remove_all(root_);
    }

    void Start(const fixtures::DropCaller& c, bool askForScreen = true) {
        fixtures::WriteTextFile((root_ / "node" / "DOOR32.SYS").string(), fixtures::Door32SysText(c));
        before_ = Tree(root_);
        const testsupport::LoopbackListener listener = testsupport::ListenOnLoopback();
        listener_ = listener.fd;
        ASSERT_GE(listener_, 0);
        const std::string port = std::to_string(listener.port);
        const std::string inner = "unset RA MIVO_HEADLESS MIVO_COM1 MIVO_SYSOP_SCREEN; " +
                                  std::string(askForScreen ? "export MIVO_SYSOP_SCREEN=1; " : "") +
                                  "exec 3<>/dev/tcp/127.0.0.1/" + port + " && cd " + (root_ / "node").string() +
                                  " && " + (root_ / "door" / "walltalk").string() +
                                  " -d DOOR32.SYS; echo DOOR-ENDED rc=$?; sleep 60";
        ASSERT_TRUE(tmux_.Start("-e LANG=C.UTF-8 -e TERM=xterm-256color -e SHELL=/bin/sh", "\"bash -c '" + inner + "'\"",
                                "\\; set -g status off"));
        pollfd p{listener_, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 30000), 1) << "the door's shell never connected";
        caller_ = accept(listener_, nullptr, nullptr);
        ASSERT_GE(caller_, 0);
        if (!askForScreen) return;
        ASSERT_TRUE(WaitFor("[F9]=Help")) << tmux_.Screen();
        ASSERT_TRUE(WaitFor("[Q]uit")) << tmux_.Screen();
    }

    // What the caller has been sent, telnet taken out, and his screen.
    std::string received_;
    testsupport::TelnetFilter telnet_;
    termtest::AnsiTerminal callerScreen_;
    bool CallerSeesMenu() const {
        return callerScreen_.Screen().RowText(20).find("[W]rite a Line [V]iew Names [Q]uit") != std::string::npos;
    }

    // Takes in what the door sends the caller, so the line never fills.
    void Drain() {
        char buf[4096];
        for (;;) {
            pollfd p{caller_, POLLIN, 0};
            if (caller_ < 0 || poll(&p, 1, 0) <= 0) return;
            const ssize_t n = recv(caller_, buf, sizeof buf, 0);
            if (n <= 0) return;
            const std::string text = telnet_.Take(std::string(buf, static_cast<size_t>(n)));
            received_ += text;
            callerScreen_.Feed(text);
        }
    }
    bool WaitFor(const std::string& text, int seconds = 15) { return tmux_.WaitFor(text, seconds, [&] { Drain(); }); }
    void CallerTypes(const std::string& bytes) {
        ASSERT_EQ(send(caller_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    fs::path root_;
    std::map<std::string, std::vector<uint8_t>> before_;
    testsupport::Tmux tmux_{"mivo-sysopdrop-" + std::to_string(getpid())};
    int listener_ = -1;
    int caller_ = -1;
};

TEST_F(SysopOfADropFileRun, TheStatusLineShowsTheCallAndTheSysopKeysChangeIt) {
    fixtures::DropCaller c;
    c.commType = 2;
    c.handleFd = 3;
    c.name = "John Smith";
    c.handle = "Johnny";
    c.speed = 115200;
    c.node = 4;
    c.security = 10;
    c.minutesLeft = 30;
    Start(c);
    // DOOR32.SYS says nothing of where the caller is: no " of ".
    ASSERT_TRUE(WaitFor("John Smith at 115200 bps")) << tmux_.Screen();
    EXPECT_TRUE(WaitFor("[Line: 4]")) << tmux_.Screen();
    EXPECT_TRUE(WaitFor("Security: 10    Time: 30 mins")) << tmux_.Screen();
    EXPECT_TRUE(WaitFor("[PAGE ON]")) << "no paging hours: paging at any hour\n" << tmux_.Screen();

    // Alt-S: the level alone changes.
    tmux_.Keys("M-s");
    ASSERT_TRUE(WaitFor("Enter new security: 10_")) << tmux_.Screen();
    tmux_.Keys("5 0 Enter");
    ASSERT_TRUE(WaitFor("Security: 50    Time: 30 mins")) << tmux_.Screen();
    // Alt-O: paging off, for this run.
    tmux_.Keys("M-o");
    ASSERT_TRUE(WaitFor("Paging options")) << tmux_.Screen();
    tmux_.Keys("o");
    ASSERT_TRUE(WaitFor("[PAGE OFF]")) << tmux_.Screen();
    // Up: a minute more; F5: the handle from line 7.
    tmux_.Keys("Up");
    ASSERT_TRUE(WaitFor("Time: 31 mins")) << tmux_.Screen();
    tmux_.Keys("F5");
    ASSERT_TRUE(WaitFor("Handle   : Johnny")) << tmux_.Screen();
    tmux_.Keys("F1");
    ASSERT_TRUE(WaitFor("[F9]=Help")) << tmux_.Screen();

    // The caller writes a line under his handle; the sysop sees it come.
    CallerTypes("wh");
    ASSERT_TRUE(WaitFor("< Esc > = Abort")) << tmux_.Screen();
    CallerTypes("Watched by the sysop\r");
    ASSERT_TRUE(WaitFor("Press Enter", 20)) << tmux_.Screen();
    CallerTypes("\r");
    ASSERT_TRUE(WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();

    std::map<std::string, std::vector<uint8_t>> after = Tree(root_);
    ASSERT_TRUE(after.count("door/WALLTALK.DAT"));
    const std::vector<uint8_t> wall = after["door/WALLTALK.DAT"];
    EXPECT_EQ(std::string(wall.begin() + 1, wall.begin() + 1 + wall[0]), "Johnny");
    EXPECT_EQ(std::string(wall.begin() + 37, wall.begin() + 37 + wall[36]), "Watched by the sysop");
    after.erase("door/WALLTALK.DAT");
    after.erase("door/WALLTALK.LCK");
    EXPECT_TRUE(after == before_) << "no PAGESTAT.RA, no EXITINFO.BBS, the drop file as it was";
}

// Under another BBS the terminal the door was started from may be the BBS's
// own screen, or one it relays to a caller: without MIVO_SYSOP_SCREEN=1 a
// remote call leaves it alone, and the caller is served all the same.
TEST_F(SysopOfADropFileRun, NotAskedForTheTerminalStaysTheBbssAndTheCallerIsServed) {
    fixtures::DropCaller c;
    c.commType = 2;
    c.handleFd = 3;
    c.name = "John Smith";
    Start(c, false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!CallerSeesMenu() && std::chrono::steady_clock::now() < until) {
        Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(CallerSeesMenu()) << "the caller got the wall\n" << received_;
    // The sysop's keys at that terminal are no sysop keys now.
    tmux_.Keys("M-q");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string screen = tmux_.Screen();
    EXPECT_EQ(screen.find("[F9]=Help"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[Q]uit"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("DOOR-ENDED"), std::string::npos) << "Alt-Q there did not end the door\n" << screen;
    CallerTypes("q");
    ASSERT_TRUE(WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
}

}  // namespace
