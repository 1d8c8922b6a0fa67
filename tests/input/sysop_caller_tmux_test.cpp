// The sysop's keys in the real door while a caller is on the line: the door
// runs at the sysop's terminal (tmux) with its caller on a TCP socket, as a
// BBS hands a telnet caller over. The caller's copies of the sysop's keys run
// nothing; the sysop's lock-out reaches the caller and hangs up; a DOS shell
// leaves the caller connected.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/core/core.h"
#include "tests/support/art.h"
#include "tests/support/door_at_terminal.h"
#include "tests/support/processes.h"
#include "tests/term/vterm_screen.h"

namespace fs = std::filesystem;

namespace {

class SysopWithCaller : public testsupport::DoorAtTerminal {
protected:
    SysopWithCaller() : DoorAtTerminal("mivo-sysopcaller") {}
    void SetUp() override {
        DoorAtTerminal::SetUp();
        if (IsSkipped()) return;
        if (!testsupport::HaveProgram("bash")) GTEST_SKIP() << "bash is not installed";
        bbs.speed = 38400;
        bbs.comPort = 1;
        bbs.ansi = true;
        bbs.limits = {{10, 60, {}}, {5000, 200, {}}};
    }
    void TearDown() override {
        if (caller_ >= 0) close(caller_);
        if (listener_ >= 0) close(listener_);
        DoorAtTerminal::TearDown();
    }

    // The door starts at the sysop's terminal; the shell in front of it
    // connects to us and hands the connection to the door as COM1.
    void Start(bool waitForMenu = true) {
        fixtures::WriteBbs(bbs);
        const testsupport::LoopbackListener listener = testsupport::ListenOnLoopback();
        listener_ = listener.fd;
        ASSERT_GE(listener_, 0);
        const std::string port = std::to_string(listener.port);
        const std::string inner = "exec 3<>/dev/tcp/127.0.0.1/" + port + " && cd " + bbs.directory +
                                  " && MIVO_COM1=fd:3 " + Door() + "; echo DOOR-ENDED rc=$?; sleep 60";
        ASSERT_TRUE(StartAtTerminal("\"bash -c '" + inner + "'\""));
        pollfd p{listener_, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 30000), 1) << "the door's shell never connected";
        caller_ = accept(listener_, nullptr, nullptr);
        ASSERT_GE(caller_, 0);
        if (bbs.statusPage != 10) {
            ASSERT_TRUE(WaitFor("[F9]=Help")) << tmux_.Screen();
        }
        if (waitForMenu) {
            ASSERT_TRUE(WaitFor("[Q]uit")) << tmux_.Screen();
        }
    }

    // Takes in what the door has sent the caller so far; notes a hang-up.
    void Drain() {
        char buf[4096];
        for (;;) {
            pollfd p{caller_, POLLIN, 0};
            if (hungUp_ || poll(&p, 1, 0) <= 0) return;
            const ssize_t n = recv(caller_, buf, sizeof buf, 0);
            if (n <= 0) {
                hungUp_ = true;
                return;
            }
            received_.append(buf, static_cast<size_t>(n));
        }
    }
    // Waits keep taking in what the door sends the caller.
    bool Until(const std::function<bool()>& done, int seconds = 15) {
        return testsupport::WaitUntil(done, seconds, [&] { Drain(); });
    }
    bool WaitFor(const std::string& text, int seconds = 15) { return tmux_.WaitFor(text, seconds, [&] { Drain(); }); }
    bool WaitGone(const std::string& text, int seconds = 15) { return tmux_.WaitGone(text, seconds, [&] { Drain(); }); }
    // What the caller has been sent, less the terminal's colour and cursor
    // sequences and the telnet commands.
    std::string Plain() const {
        std::string out;
        for (size_t i = 0; i < received_.size(); ++i) {
            const unsigned char b = static_cast<unsigned char>(received_[i]);
            if (b == 0x1B && i + 1 < received_.size() && received_[i + 1] == '[') {
                i += 2;
                while (i < received_.size() && (received_[i] < 0x40 || received_[i] > 0x7E)) ++i;
            } else if (b == 0xFF && i + 1 < received_.size()) {
                const unsigned char c = static_cast<unsigned char>(received_[i + 1]);
                i += (c >= 251 && c <= 254) ? 2 : 1;
            } else {
                out += static_cast<char>(b);
            }
        }
        return out;
    }
    bool CallerSees(const std::string& text, int seconds = 15) {
        return Until([&] { return Plain().find(text) != std::string::npos; }, seconds);
    }
    void CallerTypes(const std::string& bytes) {
        ASSERT_EQ(send(caller_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    int listener_ = -1;
    int caller_ = -1;
    bool hungUp_ = false;
    std::string received_;
};

TEST_F(SysopWithCaller, CallersCopiesOfTheSysopsKeysRunNothingAndTheLockOutHangsUp) {
    Start();
    // Alt-Q, Up, Up, Down, Alt-S, Alt-O, Alt-J and Alt-L as a caller's
    // terminal sends them: a NUL and the scan code.
    CallerTypes(std::string("\0\x10\0\x48\0\x48\0\x50\0\x1F\0\x18\0\x24\0\x26", 16));
    // The wall's own key after them: once its answer shows, the door has
    // read every key before it.
    CallerTypes("w");
    ASSERT_TRUE(WaitFor("oward?")) << tmux_.Screen();
    const std::string screen = tmux_.Screen();
    EXPECT_NE(screen.find("Time: 60 mins"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Security: 10 "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Enter new security"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Paging options"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("DOOR-ENDED"), std::string::npos) << screen;
    EXPECT_FALSE(hungUp_);

    tmux_.Keys("M-l");
    EXPECT_TRUE(CallerSees("Sorry, but your access to this system has been suspended by the sysop."))
        << Plain();
    EXPECT_TRUE(Until([&] { return hungUp_; })) << "the caller is still connected";
    ASSERT_TRUE(WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
    mivo::ExitInfoRecord after = ExitInfoAfter();
    EXPECT_EQ(after.SecurityLevel(), 0);
    EXPECT_EQ(after.TimeLeft(), 0);
    EXPECT_NE(FileText("RA.LOG").find("User disconnected after lockout message."), std::string::npos)
        << FileText("RA.LOG");
}

TEST_F(SysopWithCaller, TheCallerStaysConnectedAcrossTheShell) {
    Start();
    tmux_.Keys("M-j");
    ASSERT_TRUE(WaitGone("[F9]=Help")) << tmux_.Screen();
    tmux_.Keys("'echo SHELL-$((40+2))' Enter");
    ASSERT_TRUE(WaitFor("SHELL-42")) << tmux_.Screen();
    tmux_.Keys("'exit' Enter");
    ASSERT_TRUE(WaitFor("[F9]=Help")) << tmux_.Screen();
    EXPECT_FALSE(hungUp_) << "the shell cost the caller the line";
    // Both ways still work: the caller's key reaches the door, and the
    // door's answer reaches the caller.
    received_.clear();
    CallerTypes("w");
    EXPECT_TRUE(WaitFor("oward?")) << tmux_.Screen();
    EXPECT_TRUE(CallerSees("oward?")) << Plain();
    EXPECT_FALSE(hungUp_);
    tmux_.Keys("M-q");
    EXPECT_TRUE(WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
}

namespace {


std::string Utf8(const std::string& cp437) {
    std::string out;
    for (unsigned char b : cp437) termtest::AppendUtf8(out, plat::Cp437ToUnicode(b));
    return out;
}

std::string TrimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

TEST_F(SysopWithCaller, ArtPackTitlesShowTheSameRowsOnTheConsoleAndTheCallersTerminal) {
    // The real door at the sysop's terminal with each screen of the art pack,
    // unchanged, as its title, and its caller on a socket. At the menu the
    // sysop's console (as tmux shows it) and the caller's terminal (libvterm,
    // taking a PC's reading where a PC-style and a VT-style terminal part
    // on the same bytes) show the same 25 rows, and neither shows anything
    // of the screen's SAUCE record. No status line, so both have 25 rows.
    bbs.statusPage = 10;
    const std::vector<fs::path> screens = testsupport::ArtPackScreens();
    ASSERT_FALSE(screens.empty()) << "no art pack found";
    for (const fs::path& art : screens) {
        SCOPED_TRACE(art.filename().string());
        fs::copy_file(art, root_ / "door" / "Walltalk.ans", fs::copy_options::overwrite_existing);
        const std::vector<uint8_t> file = fixtures::ReadFileBytes(art.string());
        const std::string bytes(file.begin(), file.end());
        const bool hasRecord = bytes.size() >= 128 && bytes.compare(bytes.size() - 128, 7, "SAUCE00") == 0;
        tmux_.UseServer("mivo-sysopcaller-" + std::to_string(getpid()) + "-" + art.stem().string());
        if (caller_ >= 0) close(caller_);
        if (listener_ >= 0) close(listener_);
        caller_ = listener_ = -1;
        hungUp_ = false;
        received_.clear();
        Start(false);
        // The caller presses nothing before the menu is there.
        ASSERT_TRUE(WaitFor("[Q]uit")) << tmux_.Screen();
        // Both screens settle: the caller has all the door sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Drain();
        termtest::AnsiTerminal terminal;
        terminal.FeedReadAsPc(testsupport::TelnetFilter().Take(received_));
        const termtest::CellScreen callerScreen = terminal.Screen();
        const std::string console = tmux_.Screen();
        std::vector<std::string> consoleRows;
        for (size_t at = 0; consoleRows.size() < 25;) {
            const size_t end = console.find('\n', at);
            consoleRows.push_back(TrimRight(console.substr(at, end == std::string::npos ? std::string::npos : end - at)));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        consoleRows.resize(25);
        for (int row = 1; row <= 25; ++row)
            EXPECT_EQ(consoleRows[row - 1], TrimRight(Utf8(callerScreen.RowText(row)))) << "row " << row;
        if (hasRecord) {
            const std::string fields = bytes.substr(bytes.size() - 128 + 7, 83);
            EXPECT_EQ(received_.find(fields), std::string::npos) << "the record reached the caller";
            const std::string date = fields.substr(75, 8);
            EXPECT_EQ(console.find(date), std::string::npos) << "the record's date is on the console";
        }
        tmux_.Keys("M-q");
        EXPECT_TRUE(WaitFor("DOOR-ENDED rc=0")) << tmux_.Screen();
    }
}

TEST_F(SysopWithCaller, AnUnfinishedSequenceFromTheCallerDoesNotHoldUpTheSysopsKeys) {
    Start();
    // The caller's terminal begins an escape sequence and sends no more. The
    // sysop's Alt-Q still ends the door at once.
    CallerTypes("\x1b[");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tmux_.Keys("M-q");
    ASSERT_TRUE(WaitFor("DOOR-ENDED rc=0", 10)) << tmux_.Screen();
}

}  // namespace
