// The real door started as ENiGMA½ (a BBS that runs natively on Linux)
// starts a door: on a pseudo-terminal that is the door's standard input,
// output and error and its controlling terminal, the environment holding
// nothing of the door's own, with the drop files that BBS wrote, byte for
// byte (tests/fixtures/enigma). That pty is the caller's line: the caller
// gets the wall there and writes a line under his name, and nothing of a
// sysop's console reaches him: no status line, no terminal-mode sequence,
// and no key of his works as a sysop key (ESC j, Alt-J on a console, is no
// shell).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/walltalk.h"
#include "tests/term/vterm_screen.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The door on a fresh pty of its own, as the BBS spawns it.
class PtyDoor {
public:
    PtyDoor(const fs::path& cwd, const fs::path& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const std::string slaveName = ptsname(master_);
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ioctl(master_, TIOCSWINSZ, &ws);
        std::vector<std::string> argStore{program.string()};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore = env;
        std::vector<char*> envp;
        for (std::string& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // A session of its own whose controlling terminal is the pty.
            setsid();
            const int slave = open(slaveName.c_str(), O_RDWR);
            if (slave < 0) _exit(120);
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            if (chdir(cwd.c_str()) != 0) _exit(121);
            execve(argStore[0].c_str(), argv.data(), envp.data());
            _exit(127);
        }
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~PtyDoor() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    bool Started() const { return master_ >= 0 && pid_ > 0; }

    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads what the door sends until it has been quiet for quietMs.
    void Drain(int quietMs = 300) {
        char buf[4096];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) return;
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return;   // EIO: the door has closed its end
            const std::string bytes(buf, static_cast<size_t>(n));
            received_ += bytes;
            screen.Feed(bytes);
        }
    }
    bool DrainUntil(const std::function<bool()>& done, int seconds = 15) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < until) Drain(50);
        return done();
    }
    std::string Row(int row) const { return screen.Screen().RowText(row); }
    bool ShowsMenu() const { return Row(20).substr(21, 39) == ".\xF9[W]rite a Line [V]iew Names [Q]uit \xF9."; }
    bool Shows(const std::string& text) const {
        for (int r = 1; r <= 25; ++r)
            if (Row(r).find(text) != std::string::npos) return true;
        return false;
    }

    // The exit code once the door has ended, -1 after the time-out.
    int Wait(int seconds = 20) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            Drain(50);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                Drain(50);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    bool Running() {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }

    const std::string& Received() const { return received_; }
    termtest::AnsiTerminal screen;

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string received_;
};

class UnderEnigma : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mivo-enigma.XXXXXX";
        root_ = mkdtemp(tmpl);
        for (const char* d : {"node", "door", "home"}) fs::create_directories(root_ / d);
        fs::create_symlink(MIVO_WALLTALK_BIN, root_ / "door" / "walltalk");
        const fs::path fixtures = fs::path(MIVO_SOURCE_DIR) / "tests" / "fixtures" / "enigma";
        for (const char* f : {"DOOR.SYS", "DORINFO1.DEF", "door32.sys"})
            fs::copy_file(fixtures / f, root_ / "node" / f);
    }
    void TearDown() override { fs::remove_all(root_); }

    // What a BBS started from a sysop's login passes on: a terminal type and
    // a shell (the sysop's Alt-J would run it), nothing of the door's own.
    std::vector<std::string> Environment() const {
        return {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + (root_ / "home").string(), "SHELL=/bin/sh",
                "TERM=xterm-256color", "LANG=C.UTF-8"};
    }

    std::unique_ptr<PtyDoor> Start(const std::string& dropFile, const std::vector<std::string>& more = {}) {
        std::vector<std::string> env = Environment();
        env.insert(env.end(), more.begin(), more.end());
        return std::make_unique<PtyDoor>(root_ / "node", root_ / "door" / "walltalk",
                                         std::vector<std::string>{"-d", (root_ / "node" / dropFile).string()}, env);
    }
    std::string Log() const { return ReadAll(root_ / "door" / "MIVO.LOG"); }

    walltalk::WallRecord Wall() const {
        walltalk::WallRecord r;
        const std::string bytes = ReadAll(root_ / "door" / "WALLTALK.DAT");
        if (bytes.size() == r.size()) std::memcpy(r.data(), bytes.data(), bytes.size());
        return r;
    }

    bool AnyFileNamed(const std::string& name) const {
        for (const auto& e : fs::recursive_directory_iterator(root_))
            if (e.path().filename() == name) return true;
        return false;
    }

    fs::path root_;
};

struct EnigmaRun {
    const char* file;
    const char* nameKey;    // the key at the name question
    const char* name;       // what the wall keeps
    bool sysopAsks;         // MIVO_SYSOP_SCREEN=1 in the menu entry
};

void PrintTo(const EnigmaRun& run, std::ostream* os) {
    *os << run.file << (run.sysopAsks ? " with MIVO_SYSOP_SCREEN=1" : "");
}

class UnderEnigmaEachFile : public UnderEnigma, public ::testing::WithParamInterface<EnigmaRun> {};

TEST_P(UnderEnigmaEachFile, TheCallerGetsTheWallAndNeverTheSysopsConsole) {
    // The serial port a door without -d would take for COM1 is there (and
    // opens for root): a door that took it would not find its caller.
    const int ttyS0 = open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool serialThere = ttyS0 >= 0;
    if (ttyS0 >= 0) close(ttyS0);
    SCOPED_TRACE(serialThere ? "/dev/ttyS0 opens" : "/dev/ttyS0 does not open here");

    const EnigmaRun& c = GetParam();
    const std::string dropBefore = ReadAll(root_ / "node" / c.file);
    auto door = Start(c.file, c.sysopAsks ? std::vector<std::string>{"MIVO_SYSOP_SCREEN=1"}
                                          : std::vector<std::string>{});
    ASSERT_TRUE(door->Started());
    // Not fatal: a console on the pty would show its own menu, and the
    // keys below must still be seen to run nothing.
    EXPECT_TRUE(door->DrainUntil([&] { return door->ShowsMenu(); })) << door->Received();

    // Alt-J as a terminal sends it, then a command for the shell it
    // would have opened; at the menu none of these keys means anything.
    door->Type("\x1Bj");
    door->Drain(300);
    door->Type("id>HACKED\r");
    door->Drain(1500);
    EXPECT_FALSE(AnyFileNamed("HACKED")) << "the caller's keys ran a command";
    EXPECT_EQ(door->Received().find("uid="), std::string::npos);
    ASSERT_TRUE(door->Running()) << door->Received();
    ASSERT_TRUE(door->ShowsMenu()) << door->Received();

    door->Type("w");
    ASSERT_TRUE(door->DrainUntil([&] { return door->Shows("]ame or ["); })) << door->Received();
    door->Type(c.nameKey);
    ASSERT_TRUE(door->DrainUntil([&] { return door->Shows("< Esc > = Abort"); })) << door->Received();
    door->Type("Written on the pty\r");
    ASSERT_TRUE(door->DrainUntil([&] { return door->Shows("Press Enter"); })) << door->Received();
    door->Type("\r");
    EXPECT_EQ(door->Wait(), 0) << door->Received();

    EXPECT_EQ(Wall().Name(0), c.name);
    EXPECT_EQ(Wall().Line(0), "Written on the pty");
    EXPECT_EQ(ReadAll(root_ / "node" / c.file), dropBefore) << "the drop file is the BBS's";
    const std::string& out = door->Received();
    // Nothing a console would send: no status line, no private mode
    // (alternate screen, keypad, cursor keys, ...), no keypad switch.
    EXPECT_EQ(out.find("F9]=Help"), std::string::npos);
    EXPECT_EQ(out.find("Security:"), std::string::npos);
    EXPECT_EQ(out.find("\x1B[?"), std::string::npos);
    EXPECT_EQ(out.find("\x1B="), std::string::npos);
    EXPECT_EQ(out.find("\x1B(B"), std::string::npos);
    // All three files name an ANSI caller: no AVATAR command reaches him.
    EXPECT_EQ(out.find('\x16'), std::string::npos);
    EXPECT_EQ(out.find('\x19'), std::string::npos);
    if (c.sysopAsks) {
        EXPECT_NE(Log().find(" MV01 MIVO_SYSOP_SCREEN=1, but no sysop screen: the terminal the door was started "
                             "from is the caller's line.\r\n"),
                  std::string::npos)
            << Log();
    } else {
        EXPECT_EQ(Log(), "") << "a run without a problem logs nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    TheFilesItWrote, UnderEnigmaEachFile,
    ::testing::Values(EnigmaRun{"DOOR.SYS", "n", "Carla Walltest", false},
                      EnigmaRun{"door32.sys", "h", "Zorro42", false},
                      // The BBS writes its user name as first and last name both.
                      EnigmaRun{"DORINFO1.DEF", "n", "Zorro42", false},
                      // Not even the sysop's word puts a console on the caller's line.
                      EnigmaRun{"DOOR.SYS", "h", "Zorro42", true}),
    [](const ::testing::TestParamInfo<EnigmaRun>& info) {
        std::string name;
        for (const char* p = info.param.file; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name + (info.param.sysopAsks ? "WithMivoSysopScreen" : "");
    });

// A drop file the door cannot use, under that BBS: its standard error is
// the caller's pty, so the reason reaches the caller once, in code page 437
// as the BBS expects the door's text (it converts it for the caller), and
// not a second time as UTF-8; the sysop finds it in the door's log.
TEST_F(UnderEnigma, AFileThatCannotBeUsedIsToldToTheCallerOnceAndLogged) {
    std::string text = ReadAll(root_ / "node" / "DOOR.SYS");
    // Line 19, the minutes left (256), made unreadable.
    size_t line = 0;
    for (int n = 1; n < 19; ++n) line = text.find("\r\n", line) + 2;
    text.replace(line, text.find("\r\n", line) - line, "lots");
    std::ofstream(root_ / "node" / "DOOR.SYS", std::ios::binary | std::ios::trunc) << text;

    auto door = Start("DOOR.SYS");
    ASSERT_TRUE(door->Started());
    EXPECT_EQ(door->Wait(), 0);
    const std::string told = "\xFE DOOR.SYS line 19 (minutes left) is not a number\r\n";
    const std::string& out = door->Received();
    const size_t first = out.find(told);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(told, first + 1), std::string::npos) << "told twice\n" << out;
    EXPECT_EQ(out.find("\xE2\x96\xA0"), std::string::npos) << "a UTF-8 copy as well\n" << out;
    EXPECT_EQ(out.find("\x1B[?"), std::string::npos) << out;
    const std::string log = Log();
    EXPECT_NE(log.find(" MV01 DOOR.SYS line 19 (minutes left) is not a number\r\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(root_ / "door" / "WALLTALK.DAT"));
}

}  // namespace
