// The real door binary from start to exit, as a BBS runs it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <random>
#include <thread>

#include "tests/core/door_fixture.h"
#include "tools/fixtures/language.h"

namespace coretest {
namespace {

struct Child {
    pid_t pid = -1;
    int errFd = -1;
    int status = -1;
    std::string err;
};

// Starts the program in directory cwd; socketFd becomes the caller's line
// on descriptor 3 when given.
Child StartProgram(const std::string& cwd, const std::vector<std::string>& env, int socketFd, const char* program,
                   const std::function<void()>& inChild) {
    int errPipe[2];
    if (pipe(errPipe) != 0) return {};
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(120);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(errPipe[1], 2);
        if (socketFd >= 0) dup2(socketFd, 3);
        for (int fd = 4; fd < 64; ++fd) close(fd);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        if (inChild) inChild();
        execl(program, program, static_cast<char*>(nullptr));
        _exit(121);
    }
    close(errPipe[1]);
    c.errFd = errPipe[0];
    fcntl(c.errFd, F_SETFL, O_NONBLOCK);
    return c;
}

void Drain(Child& c) {
    char buf[4096];
    ssize_t n;
    while ((n = read(c.errFd, buf, sizeof buf)) > 0) c.err.append(buf, static_cast<size_t>(n));
}

// Waits for the door to end; false when it did not within the limit.
bool Wait(Child& c, int limitMs, const std::function<void()>& meanwhile = nullptr) {
    for (int waited = 0; waited < limitMs; waited += 10) {
        Drain(c);
        int status = 0;
        if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
            c.status = status;
            Drain(c);
            close(c.errFd);
            return true;
        }
        if (meanwhile) meanwhile();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &c.status, 0);
    close(c.errFd);
    return false;
}

bool WaitForFile(const std::string& path, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 5) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int ExitCode(const Child& c) { return WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1; }

class BinaryTest : public DoorTest {
public:
    // The door keeps its wall beside its program file: each test runs a
    // link to the build's program from a directory of its own (apart from
    // the BBS's), never the build's program itself, so no run leaves a
    // wall in the build directory for a later one to read.
    void SetUp() override {
        DoorTest::SetUp();
        char pattern[] = "/tmp/wtprogXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        programDir_ = pattern;
        program_ = programDir_ + "/walltalk";
        fs::create_symlink(MIVO_WALLTALK_BIN, program_);
    }
    void TearDown() override {
        DoorTest::TearDown();
        std::error_code ec;
        if (!programDir_.empty()) fs::remove_all(programDir_, ec);
        programDir_.clear();
    }

    // Starts the door (the test's own link unless another program is
    // named) in directory cwd.
    Child Start(const std::string& cwd, const std::vector<std::string>& env, int socketFd = -1,
                const char* program = nullptr, const std::function<void()>& inChild = nullptr) const {
        return StartProgram(cwd, env, socketFd, program != nullptr ? program : program_.c_str(), inChild);
    }
    std::string ProgramDir() const { return programDir_; }

    std::vector<std::string> Env() const { return {"MIVO_HEADLESS=1", "RA=" + dir_}; }
    // A whole BBS with the caller's language; a multi-line system, so the
    // node's activity file shows when the door is running.
    void WriteFullBbs() {
        options_.multiLine = true;
        WriteBbs();
        fixtures::WriteRal(Path("ENGLISH.RAL"), {{1, 0, "Y Yes"}});
        fixtures::WriteLanguageFile(Path("LANGUAGE.RA"), {{"English", Path("ENGLISH.RAL"), ""}});
    }
    // True when the bytes are the fixture's EXITINFO.BBS, with or without
    // the stamp of a write-back.
    static bool WholeRecord(const std::vector<uint8_t>& now, const std::vector<uint8_t>& original) {
        if (now.size() != original.size()) return false;
        for (size_t i = 0; i < now.size(); ++i) {
            if (i >= 1307 && i < 1313) continue;
            if (now[i] != original[i]) return false;
        }
        return true;
    }

private:
    std::string programDir_, program_;
};

TEST_F(BinaryTest, EmptyDirectoryHaltsWithAMessageForTheSysop) {
    Child c = Start(dir_, {"MIVO_HEADLESS=1"});
    ASSERT_TRUE(Wait(c, 10000));
    EXPECT_EQ(ExitCode(c), 0);
    EXPECT_NE(c.err.find(" \xE2\x96\xA0 No BBS system detected, halting !"), std::string::npos) << c.err;
    EXPECT_TRUE(fs::is_empty(dir_)) << "no file is created";
}

TEST_F(BinaryTest, OldConfigIsRefused) {
    options_.version = 0x1FF;
    WriteBbs();
    Child c = Start(dir_, Env());
    ASSERT_TRUE(Wait(c, 10000));
    EXPECT_EQ(ExitCode(c), 0);
    EXPECT_NE(c.err.find(" \xE2\x96\xA0 Incompatible Remote Access version"), std::string::npos) << c.err;
}

TEST_F(BinaryTest, CallerQuitsAndExitInfoComesBack) {
    options_.patternFill = true;
    options_.speed = 2400;
    options_.comPort = 1;
    WriteFullBbs();
    const std::vector<uint8_t> before = Bytes("EXITINFO.BBS");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::vector<std::string> env = Env();
    env.push_back("MIVO_COM1=fd:3");
    Child c = Start(dir_, env, sv[1]);
    close(sv[1]);
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    int ticks = 0;
    const bool ended = Wait(c, 20000, [&] {
        char buf[4096];
        while (read(sv[0], buf, sizeof buf) > 0) {
        }
        // The caller keeps pressing Q until the door is gone.
        if (++ticks % 20 == 0) [[maybe_unused]] ssize_t n = send(sv[0], "q", 1, MSG_NOSIGNAL);
    });
    close(sv[0]);
    ASSERT_TRUE(ended) << c.err;
    EXPECT_EQ(ExitCode(c), 0) << c.err;
    const std::vector<uint8_t> after = Bytes("EXITINFO.BBS");
    EXPECT_TRUE(WholeRecord(after, before));
    EXPECT_NE(std::vector<uint8_t>(after.begin() + 1307, after.begin() + 1313),
              std::vector<uint8_t>(before.begin() + 1307, before.begin() + 1313))
        << "the record was written back with a new stamp";
    EXPECT_FALSE(Exists("USERDOES.1")) << "the activity file is gone";
    EXPECT_TRUE(fs::exists(fs::path(ProgramDir()) / "WALLTALK.DAT")) << "the wall is beside the program";
}

TEST_F(BinaryTest, CallerHangingUpEndsTheDoorWithTheLogLine) {
    options_.speed = 2400;
    options_.comPort = 1;
    options_.timeLeft = 50;
    WriteFullBbs();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::vector<std::string> env = Env();
    env.push_back("MIVO_COM1=fd:3");
    Child c = Start(dir_, env, sv[1]);
    close(sv[1]);
    ASSERT_TRUE(WaitForFile(Path("USERDOES.1"), 10000));
    close(sv[0]);
    ASSERT_TRUE(Wait(c, 10000)) << c.err;
    EXPECT_EQ(ExitCode(c), 0);
    EXPECT_NE(LogText().find("Carrier lost."), std::string::npos) << LogText();
    const std::vector<uint8_t> after = Bytes("EXITINFO.BBS");
    EXPECT_NE(std::string(after.begin() + 1308, after.begin() + 1313), "00:00") << "written back";
    EXPECT_FALSE(Exists("USERDOES.1"));
}

TEST_F(BinaryTest, SignalsEndThroughTheHandler) {
    struct Case {
        const char* name;
        int signal;
        bool carrierLost;
    };
    for (const Case c : {Case{"SIGTERM", SIGTERM, false}, Case{"SIGHUP", SIGHUP, true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WriteFullBbs();
        Child child = Start(dir_, Env());
        // The activity file is written once the door runs.
        ASSERT_TRUE(WaitForFile(Path("USERDOES.1"), 10000));
        kill(child.pid, c.signal);
        ASSERT_TRUE(Wait(child, 10000));
        EXPECT_EQ(ExitCode(child), 0) << child.err;
        const std::vector<uint8_t> after = Bytes("EXITINFO.BBS");
        EXPECT_NE(std::string(after.begin() + 1308, after.begin() + 1313), "00:00") << "written back";
        EXPECT_FALSE(Exists("USERDOES.1"));
        EXPECT_EQ(LogText().find("Carrier lost.") != std::string::npos, c.carrierLost) << LogText();
    }
}

TEST_F(BinaryTest, KillAtAnyMomentNeverTearsExitInfo) {
    options_.patternFill = true;
    WriteFullBbs();
    const std::vector<uint8_t> original = Bytes("EXITINFO.BBS");
    std::mt19937 random(20261222);
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE(round);
        Child child = Start(dir_, Env());
        ASSERT_TRUE(WaitForFile(Path("USERDOES.1"), 10000));
        // A quit starts the write-back; the kill lands somewhere in it.
        kill(child.pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        kill(child.pid, SIGKILL);
        Wait(child, 10000);
        ASSERT_TRUE(WholeRecord(Bytes("EXITINFO.BBS"), original));
        fs::remove(Path("USERDOES.1"));
    }
}

// The wall beside the program is broken: the door stops with a run-time
// error, tells the BBS log where, and still hands the record back.
TEST_F(BinaryTest, RunTimeErrorAfterStartIsLoggedAndExitInfoStillComesBack) {
    options_.timeLeft = 50;
    WriteFullBbs();
    const std::vector<uint8_t> before = Bytes("EXITINFO.BBS");
    fs::create_directory(Path("door"));
    const std::string program = Path("door/walltalk");
    fs::create_symlink(MIVO_WALLTALK_BIN, program);
    fixtures::WriteFileBytes(Path("door/WALLTALK.DAT"), std::vector<uint8_t>(1000, 'x'));
    Child c = Start(dir_, Env(), -1, program.c_str());
    ASSERT_TRUE(Wait(c, 20000)) << c.err;
    EXPECT_EQ(ExitCode(c), 100) << c.err;
    const std::string log = LogText();
    const size_t at = log.find("Runtime error 100 at ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string address = log.substr(at + 21, 9);
    EXPECT_EQ(address[4], ':') << address;
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
        const char x = address[static_cast<size_t>(i)];
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(x)) && !std::islower(static_cast<unsigned char>(x))) << address;
    }
    EXPECT_EQ(log.compare(at + 30, 30, " within door, back to the BBS."), 0) << log;
    const std::vector<uint8_t> after = Bytes("EXITINFO.BBS");
    EXPECT_TRUE(WholeRecord(after, before));
    EXPECT_NE(std::string(after.begin() + 1308, after.begin() + 1313), "00:00") << "written back";
    EXPECT_EQ(fixtures::ReadFileBytes(Path("door/WALLTALK.DAT")), std::vector<uint8_t>(1000, 'x')) << "the wall is left as it was";
    EXPECT_FALSE(Exists("USERDOES.1"));
}

// A FIFO where a file should be never holds the door: it fails at once like
// a file that cannot be read, with that file's message; a FIFO as the title
// screen is a title that is not there, and the wall comes all the same. An
// empty EXITINFO.BBS is no record of a call.
TEST_F(BinaryTest, FifoOrEmptyFileInPlaceOfADropFileEndsAtOnceWithItsMessage) {
    struct Case {
        const char* name;
        const char* file;
        bool fifo;
        const char* message;   // UTF-8, as standard error shows it
    };
    const Case cases[] = {
        {"CONFIG.RA a FIFO", "CONFIG.RA", true, "\xE2\x96\xA0 Error opening CONFIG.RA!"},
        {"EXITINFO.BBS a FIFO", "EXITINFO.BBS", true, "\xE2\x96\xA0 Error opening EXITINFO.BBS! (READ)"},
        {"EXITINFO.BBS empty", "EXITINFO.BBS", false, "\xE2\x96\xA0 Error opening EXITINFO.BBS! (READ)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WriteFullBbs();
        fs::remove(Path(c.file));
        if (c.fifo) {
            ASSERT_EQ(mkfifo(Path(c.file).c_str(), 0644), 0);
        } else {
            fixtures::WriteFileBytes(Path(c.file), {});
        }
        const auto start = std::chrono::steady_clock::now();
        Child child = Start(dir_, Env());
        ASSERT_TRUE(Wait(child, 10000)) << "the door hangs";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(ExitCode(child), 0);
        EXPECT_NE(child.err.find(c.message), std::string::npos) << child.err;
        EXPECT_FALSE(Exists("USERDOES.1")) << "the door never ran";
    }

    // The title screen: the door beside a program of its own.
    TearDown();
    SetUp();
    WriteFullBbs();
    fs::create_directory(Path("door"));
    const std::string program = Path("door/walltalk");
    fs::create_symlink(MIVO_WALLTALK_BIN, program);
    ASSERT_EQ(mkfifo(Path("door/Walltalk.ans").c_str(), 0644), 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    options_.speed = 2400;
    WriteFullBbs();
    std::vector<std::string> env = Env();
    env.push_back("MIVO_COM1=fd:3");
    Child child = Start(dir_, env, sv[1], program.c_str());
    close(sv[1]);
    std::string seen;
    bool menu = false;
    Wait(child, 10000, [&] {
        char buf[4096];
        ssize_t n;
        while ((n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) seen.append(buf, static_cast<size_t>(n));
        if (!menu && seen.find("WALLTALKER") != std::string::npos) {
            menu = true;
            [[maybe_unused]] ssize_t sent = send(sv[0], "q", 1, MSG_NOSIGNAL);
        }
    });
    close(sv[0]);
    EXPECT_TRUE(menu) << "the wall came";
    EXPECT_EQ(ExitCode(child), 0) << child.err;
}

// A node directory of a Linux BBS is often longer than the 80 characters a
// DOS one had: the door finds its EXITINFO.BBS there, runs and gives the
// record back.
TEST_F(BinaryTest, LongNodeDirectoryRunsTheDoor) {
    fs::path node = dir_;
    while (node.string().size() < 120) node /= "node";
    fs::create_directories(node);
    ASSERT_GE(node.string().size(), 120u);
    options_.nodeDirectory = node.string();
    WriteFullBbs();
    const std::vector<uint8_t> before = fixtures::ReadFileBytes((node / "EXITINFO.BBS").string());
    ASSERT_FALSE(before.empty());
    Child c = Start(node.string(), Env());
    ASSERT_TRUE(WaitForFile((fs::path(dir_) / "USERDOES.1").string(), 10000)) << c.err;
    kill(c.pid, SIGTERM);
    ASSERT_TRUE(Wait(c, 10000)) << c.err;
    EXPECT_EQ(ExitCode(c), 0) << c.err;
    EXPECT_EQ(c.err.find("Error opening"), std::string::npos) << c.err;
    const std::vector<uint8_t> after = fixtures::ReadFileBytes((node / "EXITINFO.BBS").string());
    EXPECT_TRUE(WholeRecord(after, before));
    EXPECT_NE(std::string(after.begin() + 1308, after.begin() + 1313), "00:00") << "written back";
}

// EXITINFO.BBS that cannot be written back at the end: the door says why in
// the BBS log and on standard error, where the sysop finds it afterwards.
TEST_F(BinaryTest, FailedWriteBackIsLoggedAndShownWithTheReason) {
    struct Case {
        const char* name;
        std::function<void(BinaryTest&)> prepare;
        std::function<void()> inChild;
        const char* reason;
        int exitCode;
        bool logged;
    };
    const bool root = geteuid() == 0;
    const Case cases[] = {
        // Root may write any file: the node runs as a user who may not.
        {"no permission",
         [root](BinaryTest& t) {
             ASSERT_EQ(chmod(t.Path("EXITINFO.BBS").c_str(), 0444), 0);
             if (root) {
                 for (const char* d : {"", "door"}) ASSERT_EQ(chmod(t.Path(d).c_str(), 0777), 0);
             }
         },
         [root] {
             if (root && (setgid(61000) != 0 || setuid(61001) != 0)) _exit(122);
         },
         "Permission denied", 0, true},
        // The disk takes nothing more (no file may grow, the log included).
        {"the file may not grow",
         [](BinaryTest& t) { fixtures::WriteFileBytes(t.Path("door/WALLTALK.DAT"), std::vector<uint8_t>(1284, 0)); },
         [] {
             signal(SIGXFSZ, SIG_IGN);
             rlimit none{0, 0};
             setrlimit(RLIMIT_FSIZE, &none);
         },
         "File too large", 101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // A caller on a socket: the door is at its menu when the banner
        // reaches him, whatever files it may write.
        options_.speed = 2400;
        options_.comPort = 1;
        WriteFullBbs();
        // The wall beside a program of the test's own.
        fs::create_directory(Path("door"));
        const std::string program = Path("door/walltalk");
        fs::create_symlink(MIVO_WALLTALK_BIN, program);
        c.prepare(*this);
        const std::vector<uint8_t> before = Bytes("EXITINFO.BBS");
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::vector<std::string> env = Env();
        env.push_back("MIVO_COM1=fd:3");
        Child child = Start(dir_, env, sv[1], program.c_str(), c.inChild);
        close(sv[1]);
        std::string seen;
        for (int waited = 0; waited < 10000 && seen.find("WALLTALKER") == std::string::npos; waited += 10) {
            char buf[4096];
            ssize_t n;
            while ((n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) seen.append(buf, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_NE(seen.find("WALLTALKER"), std::string::npos) << "the wall came";
        kill(child.pid, SIGTERM);
        const bool ended = Wait(child, 10000, [&] {
            char buf[4096];
            while (recv(sv[0], buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
        });
        close(sv[0]);
        ASSERT_TRUE(ended) << child.err;
        EXPECT_EQ(ExitCode(child), c.exitCode) << child.err;
        const std::string line = std::string("EXITINFO.BBS not written back: ") + c.reason;
        EXPECT_NE(child.err.find(line), std::string::npos) << child.err;
        if (c.logged) {
            EXPECT_NE(LogText().find(line), std::string::npos) << LogText();
            EXPECT_NE(child.err.find("Please check this out and run again."), std::string::npos) << child.err;
        }
        EXPECT_EQ(Bytes("EXITINFO.BBS"), before) << "the record is as the BBS left it";
    }
}

// The caller quits the door, not the call: the BBS still holds the line
// afterwards and the caller still hears it.
TEST_F(BinaryTest, CallerWhoQuitsIsStillOnLineForTheBbs) {
    options_.speed = 2400;
    options_.comPort = 1;
    WriteFullBbs();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::vector<std::string> env = Env();
    env.push_back("MIVO_COM1=fd:3");
    // The door's wall goes beside a program of this test's own.
    fs::create_directory(Path("door"));
    const std::string program = Path("door/walltalk");
    fs::create_symlink(MIVO_WALLTALK_BIN, program);
    // The test keeps sv[1] open as the BBS keeps its own copy of the line.
    Child c = Start(dir_, env, sv[1], program.c_str());
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    bool closedOnCaller = false;
    int ticks = 0;
    const bool ended = Wait(c, 20000, [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(sv[0], buf, sizeof buf)) > 0) {
        }
        if (n == 0) closedOnCaller = true;
        if (++ticks % 20 == 0) [[maybe_unused]] ssize_t w = send(sv[0], "q", 1, MSG_NOSIGNAL);
    });
    ASSERT_TRUE(ended) << c.err;
    EXPECT_EQ(ExitCode(c), 0) << c.err;
    EXPECT_FALSE(closedOnCaller) << "the door hung the caller up";
    // What the door sent last is read; then the BBS speaks on the same line.
    char buf[4096];
    while (read(sv[0], buf, sizeof buf) > 0) {
    }
    const std::string hello = "Back at the BBS";
    ASSERT_EQ(write(sv[1], hello.data(), hello.size()), static_cast<ssize_t>(hello.size())) << "the BBS's line is still up";
    std::string got;
    for (int i = 0; i < 1000 && got.size() < hello.size(); ++i) {
        const ssize_t n = read(sv[0], buf, sizeof buf);
        if (n == 0) break;
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, hello);
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
}  // namespace coretest
