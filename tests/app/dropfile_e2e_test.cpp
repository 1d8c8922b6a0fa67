// The real door program under BBSes that are not RemoteAccess: started with
// -d and the drop file the BBS left, the caller on the socket the BBS hands
// down (DOOR32.SYS) or on a COM port that MIVO_COM<n> maps (DOOR.SYS,
// DORINFOn.DEF). The caller writes a line, the door ends with 0, the drop file
// is as it was and no RemoteAccess file appears anywhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/walltalk.h"
#include "tests/support/processes.h"
#include "tests/support/tmux.h"
#include "tests/term/vterm_screen.h"
#include "tools/fixtures/dropfiles.h"

namespace fs = std::filesystem;

namespace {

// A file that is missing or can't be opened reads as an empty string, not an error. Wall() then
// returns a fresh record and Log() an empty text, and the checks on them fail with a readable
// difference.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file below root with its content (a link counts by its target name).
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    // The iterator doesn't follow links to directories. Names are kept relative to root, so a key
    // reads "door/WALLTALK.DAT" whatever the temporary directory is called.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        // The link test must come first: is_regular_file looks through a link, so door/walltalk
        // would otherwise be stored as the content of the program it points to.
        if (e.is_symlink()) files[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) files[name] = ReadAll(e.path());
        else files[name] = "<dir>";
    }
    return files;
}

// How the BBS hands the caller's connection to the door.
enum class Line { Descriptor, Stdio, None };

// One run of the door, with the test as the caller at the far end of a loopback socket. No thread
// reads in the background: the screen and Received() change only inside Drain, and Err() only
// inside Wait, so a test must drain before it looks at what a key did.
class DoorProcess {
public:
    // Forks the door with its descriptors laid out as the BBS would leave them. The fdNumber
    // counts for Line::Descriptor alone and has to match the handle in the drop file or the fd:<n>
    // in MIVO_COM1.
    DoorProcess(const fs::path& cwd, const fs::path& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, Line line, int fdNumber = 5) {
        const testsupport::LoopbackPair pair = testsupport::ConnectLoopback();
        caller_ = pair.caller;
        int errPipe[2];
        if (pipe(errPipe) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(caller_);
            // The codes 120 (no such directory) and 127 (the program didn't start) come back
            // through Wait, so a failed set-up can be told from an exit of the door.
            if (chdir(cwd.c_str()) != 0) _exit(120);
            const int devNull = open("/dev/null", O_RDWR);
            // Unless the caller is meant to be on standard input and output, both are /dev/null:
            // the door then reaches him through the numbered descriptor or not at all.
            dup2(line == Line::Stdio ? pair.door : devNull, 0);
            dup2(line == Line::Stdio ? pair.door : devNull, 1);
            dup2(errPipe[1], 2);
            // This comes after the copy to 2 because dup2 closes whatever held fdNumber before. If
            // the pipe's end happened to be descriptor 5, it would be lost here, but standard
            // error already has its own copy.
            if (line == Line::Descriptor) dup2(pair.door, fdNumber);
            // Drops what the child inherited from the test. With the socket on 5 the door has 0,
            // 1, 2 and 5 below 256, which is what lets a case rely on descriptor 9 being closed.
            for (int fd = 3; fd < 256; ++fd) {
                if (!(line == Line::Descriptor && fd == fdNumber)) close(fd);
            }
            // Settings of the shell that runs the tests must not steer the door. They go before
            // the case's own settings are added, as a case may set MIVO_COM1 again.
            unsetenv("RA");
            unsetenv("MIVO_COM1");
            unsetenv("MIVO_LANGUAGE");
            setenv("MIVO_HEADLESS", "1", 1);
            // putenv keeps the pointer and makes no copy. The strings belong to the child's image
            // of env and stay in place until execv has taken them over.
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            const std::string p = program.string();
            argv.push_back(const_cast<char*>(p.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(p.c_str(), argv.data());
            _exit(127);
        }
        // The parent gives up its copies of the door's ends. With the socket's copy still open
        // here, the caller would not see the connection close when the door ends.
        close(pair.door);
        close(errPipe[1]);
        errFd_ = errPipe[0];
        // ReadErr runs while the door is alive, so an empty pipe has to return at once and not
        // block.
        fcntl(errFd_, F_SETFL, O_NONBLOCK);
    }
    ~DoorProcess() {
        // Ends a door that is still running, as after a failed ASSERT or a time-out in Wait. Wait
        // sets pid_ to -1 once it has reaped the door, so a number the system may have given out
        // again is not killed.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (caller_ >= 0) close(caller_);
        if (errFd_ >= 0) close(errFd_);
    }

    pid_t Pid() const { return pid_; }
    void Type(const std::string& keys) {
        // MSG_NOSIGNAL makes a send to a door that has gone fail here, where SIGPIPE would end the
        // whole test program. The ASSERT leaves only Type; the test itself goes on.
        ASSERT_EQ(send(caller_, keys.data(), keys.size(), MSG_NOSIGNAL), static_cast<ssize_t>(keys.size()));
    }
    void HangUp() {
        close(caller_);
        // With -1 Drain returns at once, and Wait goes on watching the process without a line to
        // read.
        caller_ = -1;
    }

    // Reads what the door sends until it has been quiet for quietMs.
    void Drain(int quietMs = 400) {
        // The quiet time starts anew with every chunk: with 400, the call returns 400 ms after the
        // last bytes came, however long the output took. A closed connection ends it at once.
        char buf[4096];
        while (caller_ >= 0) {
            pollfd p{caller_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) return;
            const ssize_t n = recv(caller_, buf, sizeof buf, 0);
            if (n <= 0) return;
            const std::string text = telnet_.Take(std::string(buf, static_cast<size_t>(n)));
            received_ += text;
            screen.Feed(text);
        }
    }
    // Reads until the caller's screen shows the menu or the time is up.
    bool DrainUntilMenu(int seconds) {
        // Drains in slices of 100 ms so that the screen is looked at between them. The deadline is
        // checked between slices too, and the last look decides, so a menu that arrives in the
        // final slice still counts.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!ShowsMenu() && std::chrono::steady_clock::now() < until) Drain(100);
        return ShowsMenu();
    }
    bool ShowsMenu() const { return Cells(22, 20, 39) == ".\xF9[W]rite a Line [V]iew Names [Q]uit \xF9."; }

    // The exit code once the door has ended, -1 after the time-out.
    int Wait(int seconds = 20) {
        // Keeps reading both the socket and standard error while it waits; a door blocked on a
        // full buffer could not reach its end.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            Drain(50);
            ReadErr();
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // What the door wrote just before it ended may still be in the socket and the
                // pipe, so both are read once more before the code is returned.
                Drain(50);
                ReadErr();
                // A door killed by a signal gives 128 plus its number, SIGKILL (9) for instance
                // 137, and so can't pass for a clean 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // After a hang-up Drain no longer takes up any time, and without this pause the loop
            // would spin.
            if (caller_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    const std::string& Received() const { return received_; }
    const std::string& Err() const { return err_; }
    std::string Cells(int column, int row, size_t count) const {
        // Columns count from 1 and the string from 0: column 22 starts at offset 21.
        return screen.Screen().RowText(row).substr(static_cast<size_t>(column - 1), count);
    }
    termtest::AnsiTerminal screen;

private:
    // Takes what is in the pipe now. Both an empty pipe (-1) and a closed one (0) end the loop.
    void ReadErr() {
        char buf[4096];
        ssize_t n;
        while (errFd_ >= 0 && (n = read(errFd_, buf, sizeof buf)) > 0) err_.append(buf, static_cast<size_t>(n));
    }

    int caller_ = -1;
    int errFd_ = -1;
    pid_t pid_ = -1;
    testsupport::TelnetFilter telnet_;
    std::string received_;
    std::string err_;
};

// Gives each test a temporary tree of its own: node/ is the door's working directory and holds the
// drop file, door/ holds the program. Keeping them apart shows that the wall and the log go beside
// the program and not where the door was started.
class DropFileDoor : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/walldrop.XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "node");
        fs::create_directories(root_ / "door");
        // A link is enough: the wall is looked for beside the link, in this tree, and not in the
        // build directory.
        fs::create_symlink(MIVO_WALLTALK_BIN, root_ / "door" / "walltalk");
    }
    void TearDown() override { fs::remove_all(root_); }

    void Drop(const std::string& name, const std::string& text) {
        fixtures::WriteTextFile((root_ / "node" / name).string(), text);
    }
    std::unique_ptr<DoorProcess> Start(const std::string& dropFile, Line line, const std::vector<std::string>& env = {},
                                       int fdNumber = 5) {
        // The drop file is passed as a bare name, which the door has to find in its working
        // directory, node/.
        return std::make_unique<DoorProcess>(root_ / "node", root_ / "door" / "walltalk",
                                             std::vector<std::string>{"-d", dropFile}, env, line, fdNumber);
    }
    walltalk::WallRecord Wall() const {
        walltalk::WallRecord r;
        const std::string bytes = ReadAll(root_ / "door" / "WALLTALK.DAT");
        // A wall of another size is not copied, and the fresh record comes back instead of a
        // partly filled one.
        if (bytes.size() == r.size()) std::memcpy(r.data(), bytes.data(), bytes.size());
        return r;
    }
    // The tree after a run: what was there before, unchanged, and beside the
    // program only the wall, its lock and (when named) the log.
    void ExpectOnlyTheWallAdded(const std::map<std::string, std::string>& before, bool log = false) const {
        // The wall and the log are taken out of the later tree alone, so before has to be recorded
        // while neither exists. The lock file may be there or not; the wall must be.
        std::map<std::string, std::string> after = Tree(root_);
        EXPECT_TRUE(after.count("door/WALLTALK.DAT"));
        after.erase("door/WALLTALK.DAT");
        after.erase("door/WALLTALK.LCK");
        if (log) {
            EXPECT_TRUE(after.count("door/MIVO.LOG"));
            after.erase("door/MIVO.LOG");
        }
        EXPECT_EQ(after, before);
    }
    std::string Log() const { return ReadAll(root_ / "door" / "MIVO.LOG"); }

    fs::path root_;
};

TEST_F(DropFileDoor, Door32SysHandsTheCallersTelnetSocketDown) {
    fixtures::DropCaller c;
    c.commType = 2;
    // The same number as the default fdNumber of Start, where the child puts the socket.
    c.handleFd = 5;
    c.name = "John Smith";
    c.handle = "Johnny B";
    c.speed = 115200;
    c.node = 2;
    Drop("DOOR32.SYS", fixtures::Door32SysText(c));
    const auto before = Tree(root_);
    auto door = Start("DOOR32.SYS", Line::Descriptor);
    ASSERT_TRUE(door->DrainUntilMenu(10)) << door->Err();
    door->Drain();
    door->Type("w");
    door->Drain();
    // H picks the handle, so the wall must show "Johnny B" and not the "John Smith" of the same
    // file.
    door->Type("h");
    door->Drain();
    door->Type("Hello from DOOR32\r");
    // A longer quiet time than elsewhere, so that the save is over before the next Enter, which
    // answers the closing prompt.
    door->Drain(1500);
    door->Type("\r");
    EXPECT_EQ(door->Wait(), 0) << door->Err();
    EXPECT_EQ(Wall().Name(0), "Johnny B") << "the handle of line 7";
    EXPECT_EQ(Wall().Line(0), "Hello from DOOR32");
    EXPECT_EQ(door->Err(), "");
    ExpectOnlyTheWallAdded(before);
}

TEST_F(DropFileDoor, DoorSysWithTheCallerOnStandardInputAndOutput) {
    fixtures::DropCaller c;
    c.comPort = 1;
    c.name = "Mary Major";
    c.handle = "MM";
    Drop("DOOR.SYS", fixtures::DoorSysText(c));
    const auto before = Tree(root_);
    // DOOR.SYS gives a COM port and no descriptor; the setting maps port 1 to standard input and
    // output, where Line::Stdio has put the socket.
    auto door = Start("DOOR.SYS", Line::Stdio, {"MIVO_COM1=stdio"});
    ASSERT_TRUE(door->DrainUntilMenu(10)) << door->Err();
    door->Drain();
    door->Type("wh");
    door->Drain();
    door->Type("Hello from DOOR.SYS\r");
    door->Drain(1500);
    door->Type("\r");
    EXPECT_EQ(door->Wait(), 0) << door->Err();
    EXPECT_EQ(Wall().Name(0), "MM") << "the alias of line 36";
    EXPECT_EQ(Wall().Line(0), "Hello from DOOR.SYS");
    ExpectOnlyTheWallAdded(before);
}

TEST_F(DropFileDoor, DorInfoAloneNamesTheCallerByLinesSevenAndEight) {
    fixtures::DropCaller c;
    c.comPort = 1;
    c.name = "Jane Q Public";
    c.terminal = 1;
    Drop("DORINFO1.DEF", fixtures::DorInfoText(c));
    const auto before = Tree(root_);
    // Here port 1 is mapped to descriptor 5, the default place of the socket under
    // Line::Descriptor.
    auto door = Start("DORINFO1.DEF", Line::Descriptor, {"MIVO_COM1=fd:5"});
    ASSERT_TRUE(door->DrainUntilMenu(10)) << door->Err();
    door->Drain();
    door->Type("wn");
    door->Drain();
    door->Type("Hello from DORINFO\r");
    door->Drain(1500);
    door->Type("\r");
    EXPECT_EQ(door->Wait(), 0) << door->Err();
    EXPECT_EQ(Wall().Name(0), "Jane Q Public");
    EXPECT_EQ(Wall().Line(0), "Hello from DORINFO");
    ExpectOnlyTheWallAdded(before);
}

// A caller on a serial line the door was started from (as under a getty):
// DOOR32.SYS comm type 1 with the terminal as the handle. The door talks to
// the caller there and draws no sysop screen over him.
TEST_F(DropFileDoor, Door32SysOnItsOwnTerminalTalksToTheCallerThere) {
    if (!testsupport::HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
    fixtures::DropCaller c;
    c.commType = 1;
    // Descriptor 0 is the tmux pane's terminal, as the door is started there without any
    // redirection.
    c.handleFd = 0;
    c.name = "Serial Caller";
    Drop("DOOR32.SYS", fixtures::Door32SysText(c));
    const auto before = Tree(root_);
    testsupport::Tmux tmux("walldrop-tty-" + std::to_string(getpid()));
    // MIVO_HEADLESS is removed so that a missing sysop screen is the door's own choice. The echo
    // puts the exit code where WaitFor can see it, and the sleep keeps the pane open long enough
    // to be read.
    ASSERT_TRUE(tmux.Start("-e LANG=C.UTF-8", "'cd " + (root_ / "node").string() + " && env -u MIVO_HEADLESS " +
                                                  (root_ / "door" / "walltalk").string() +
                                                  " -d DOOR32.SYS; echo DOOR-ENDED rc=$?; sleep 60'"));
    ASSERT_TRUE(tmux.WaitFor("[W]rite a Line")) << tmux.Screen();
    EXPECT_EQ(tmux.Screen().find("[F9]=Help"), std::string::npos) << "no status line for the caller\n" << tmux.Screen();
    tmux.Keys("w");
    ASSERT_TRUE(tmux.WaitFor("[N]ame or [H]andle")) << tmux.Screen();
    tmux.Keys("n");
    tmux.Keys("'Typed on the line'");
    ASSERT_TRUE(tmux.WaitFor("Typed on the line", 30)) << tmux.Screen();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("Press Enter")) << tmux.Screen();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("DOOR-ENDED rc=0")) << tmux.Screen();
    EXPECT_EQ(Wall().Name(0), "Serial Caller");
    EXPECT_EQ(Wall().Line(0), "Typed on the line");
    ExpectOnlyTheWallAdded(before);
}

TEST_F(DropFileDoor, TheLastMinuteEndsTheDoor) {
    fixtures::DropCaller c;
    c.handleFd = 5;
    c.minutesLeft = 1;
    Drop("DOOR32.SYS", fixtures::Door32SysText(c));
    const auto before = Tree(root_);
    // Taken before the start, so the measured time includes the door's start-up.
    const auto start = std::chrono::steady_clock::now();
    auto door = Start("DOOR32.SYS", Line::Descriptor);
    ASSERT_TRUE(door->DrainUntilMenu(10)) << door->Err();
    // No key is typed: the door has to end by itself, and 120 seconds leave it twice its one
    // minute.
    EXPECT_EQ(door->Wait(120), 0) << door->Err();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // Five seconds short of the minute are allowed; a door that ended right after its menu would
    // fail here.
    EXPECT_GE(seconds, 55);
    EXPECT_NE(door->Received().find("Sorry, daily time limit exceeded -- call back tomorrow."), std::string::npos);
    ExpectOnlyTheWallAdded(before);
}

TEST_F(DropFileDoor, ASighupOrAHangUpEndsTheDoorAndIsLoggedBesideTheProgram) {
    for (const bool sighup : {true, false}) {
        SCOPED_TRACE(sighup ? "SIGHUP" : "the caller hangs up");
        fs::remove(root_ / "door" / "MIVO.LOG");
        fixtures::DropCaller c;
        c.handleFd = 5;
        Drop("DOOR32.SYS", fixtures::Door32SysText(c));
        // The first round leaves a wall and perhaps a lock behind. They go before the tree is
        // recorded, or the comparison at the end of the second round would find them in before and
        // not in after.
        fs::remove(root_ / "door" / "WALLTALK.DAT");
        fs::remove(root_ / "door" / "WALLTALK.LCK");
        const auto before = Tree(root_);
        auto door = Start("DOOR32.SYS", Line::Descriptor);
        ASSERT_TRUE(door->DrainUntilMenu(10)) << door->Err();
        if (sighup) kill(door->Pid(), SIGHUP);
        else door->HangUp();
        EXPECT_EQ(door->Wait(10), 0) << door->Err();
        EXPECT_NE(Log().find(" Carrier lost.\r\n"), std::string::npos) << Log();
        ExpectOnlyTheWallAdded(before, true);
    }
}

// A file or a handle that cannot be used ends the door with 0 before it
// shows anything: the reason is on standard error as for RemoteAccess, in
// the log beside the program with the date and time, and on the caller's
// line where the file named one that works (here a socket on standard input
// and output, or the handle), in code page 437.
TEST_F(DropFileDoor, AFileOrAHandleThatCannotBeUsedIsNamedOnStandardErrorInTheLogAndToTheCaller) {
    // An empty text means that no drop file is written. The message is the sysop's form; the
    // caller's and the log's are derived from it below.
    struct Case {
        const char* name;
        std::string file;
        std::string text;
        Line line;
        int fdNumber;
        const char* message;   // UTF-8, as the sysop reads it
        bool callerTold;
    };
    // Handle 9 is closed in the child, handle 0 is /dev/null under Line::None, and handle 5 is a
    // socket where comm type 1 wants a terminal.
    fixtures::DropCaller onNine;
    onNine.handleFd = 9;
    fixtures::DropCaller onStdin;
    onStdin.handleFd = 0;
    fixtures::DropCaller serialOnSocket;
    serialOnSocket.commType = 1;
    serialOnSocket.handleFd = 5;
    fixtures::DropCaller onStdio;
    onStdio.comPort = 1;
    std::string badMinutes = fixtures::DoorSysText(onStdio);
    badMinutes.replace(badMinutes.find("\r\n60\r\n"), 6, "\r\nlots\r\n");
    const Case cases[] = {
        {"the handle is not open", "DOOR32.SYS", fixtures::Door32SysText(onNine), Line::Descriptor, 5,
         "\xE2\x96\xA0 DOOR32.SYS line 2 (comm handle): descriptor 9 is not open", false},
        {"the handle is /dev/null, no socket", "DOOR32.SYS", fixtures::Door32SysText(onStdin), Line::None, 5,
         "\xE2\x96\xA0 DOOR32.SYS line 2 (comm handle): descriptor 0 is not a connected socket", false},
        {"a serial handle that is a socket", "DOOR32.SYS", fixtures::Door32SysText(serialOnSocket), Line::Descriptor,
         5, "\xE2\x96\xA0 DOOR32.SYS line 2 (comm handle): descriptor 5 is not a terminal", false},
        {"a short file, its handle a socket", "DOOR32.SYS", "2\r\n5\r\n", Line::Descriptor, 5,
         "\xE2\x96\xA0 DOOR32.SYS ends before line 3 (baud rate)", true},
        {"a bad line, the caller on standard input and output", "DOOR.SYS", badMinutes, Line::Stdio, 5,
         "\xE2\x96\xA0 DOOR.SYS line 19 (minutes left) is not a number", true},
        {"no such file", "DOOR.SYS", "", Line::Stdio, 5, "\xE2\x96\xA0 Error opening DOOR.SYS! (READ)", false},
        {"a name of no kind", "CALLINFO.BBS", "x\r\n", Line::Stdio, 5,
         "\xE2\x96\xA0 Unknown drop file CALLINFO.BBS (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the drop file of the case before, or "no such file" would find the DOOR.SYS of
        // the bad line.
        for (const auto& e : fs::directory_iterator(root_ / "node")) fs::remove(e.path());
        fs::remove(root_ / "door" / "MIVO.LOG");
        if (!c.text.empty()) Drop(c.file, c.text);
        const auto before = Tree(root_);
        // No MIVO_COM1 is set, so the caller of the bad DOOR.SYS is told on standard input and
        // output without a port mapping.
        auto door = Start(c.file, c.line, {}, c.fdNumber);
        EXPECT_EQ(door->Wait(), 0);
        EXPECT_NE(door->Err().find(c.message), std::string::npos) << door->Err();
        // The mark is three bytes in UTF-8 and the blank a fourth. In code page 437 the same
        // square is the single byte FE; the rest of the message is ASCII and the same in both.
        const std::string reason = std::string(c.message).substr(4);   // after the mark and its blank
        const std::string cp437 = "\xFE " + reason + "\r\n";
        if (c.callerTold) {
            EXPECT_NE(door->Received().find(cp437), std::string::npos) << door->Received();
        } else {
            EXPECT_EQ(door->Received(), "") << "the caller got nothing";
        }
        // The log line: "> DD-Mmm HH:MM:SS MV01 " and the reason.
        const std::string log = Log();
        // The prefix is 23 characters whatever the date, and CR LF adds 2. An exact size also
        // shows that the log holds this one line and no second.
        EXPECT_EQ(log.size(), std::string("> 01-Jan 00:00:00 MV01 ").size() + reason.size() + 2) << log;
        EXPECT_EQ(log.substr(0, 2), "> ");
        // "> " takes 2 characters, the date 6, a blank 1 and the time 8, so the tag starts at
        // offset 17.
        EXPECT_EQ(log.substr(17, 6), " MV01 ") << log;
        EXPECT_NE(log.find(" MV01 " + reason + "\r\n"), std::string::npos) << log;
        auto after = Tree(root_);
        after.erase("door/MIVO.LOG");
        EXPECT_EQ(after, before) << "nothing but the log was created, not even the wall";
    }
}

}  // namespace
