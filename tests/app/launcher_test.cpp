// The node launcher as a sysop and callers use it: a real telnet client in
// tmux writes a line the next caller sees; callers whose terminals answer the
// character set probe like a UTF-8 or a code page 437 terminal (or not at
// all) get the door in their character set; the options say what is wrong
// with them; and a Ctrl-C at the launcher's terminal hangs every caller up
// with EXITINFO.BBS written back.
#include <gtest/gtest.h>

#include "tests/support/launcher.h"
#include "tests/support/processes.h"
#include "tests/support/telnet_caller.h"
#include "tests/support/tmux.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testsupport::Caller;

namespace {

// The launcher is looked for in "tools" beside the door's binary: a door at build/walltalk gives
// build/tools/walltalk-nodes.
const std::string kLauncher = (fs::path(MIVO_WALLTALK_BIN).parent_path() / "tools" / "walltalk-nodes").string();
const std::string kTitle = std::string(MIVO_SOURCE_DIR) + "/tools/demo/Walltalk.ans";
const std::string kPrompts = std::string(MIVO_SOURCE_DIR) + "/tools/demo/english.txt";

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The search moves on by one character after a match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A directory of the test's own for the launcher's BBS.
class LauncherDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/wallnodes.XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        // The test for a positive pid matters: kill with -1 would signal every process the user
        // may signal. Waiting after the signal makes sure the launcher no longer writes into the
        // directory when it is removed.
        if (launcher_ > 0) {
            kill(launcher_, SIGTERM);
            waitpid(launcher_, nullptr, 0);
        }
        // A fixture that skips before this SetUp still gets its TearDown, and then there is no
        // directory to remove.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Starts the launcher on any free port with these extra options; its
    // log goes to log_.
    void StartLauncher(const std::vector<std::string>& extra = {}, bool giveTitle = true) {
        log_ = dir_ / "launcher.log";
        // The first line says the port: in the --log file where one is given.
        const fs::path said = logFile_.empty() ? log_ : logFile_;
        launcher_ = testsupport::StartLauncher(dir_, log_, extra, &port_, giveTitle, said);
        ASSERT_GT(port_, 0) << ReadAll(said);
    }
    std::string Log() const { return ReadAll(log_); }
    void StopLauncher() {
        kill(launcher_, SIGTERM);
        waitpid(launcher_, nullptr, 0);
        launcher_ = -1;
    }

    fs::path dir_;
    fs::path log_;        // the launcher's standard output
    fs::path logFile_;    // the --log file, when the test gives one
    // It stays -1 when a test starts the launcher in some other way, and TearDown then signals
    // nobody.
    pid_t launcher_ = -1;
    int port_ = 0;
};

// Adds nothing to the directory fixture; it gives these tests a suite of their own.
class Launcher : public LauncherDir {};

TEST_F(Launcher, EachCallerGetsTheCharacterSetItsTerminalAnswersFor) {
    StartLauncher();
    struct Case {
        const char* what;
        Caller::Terminal terminal;
        const char* logged;
        const char* shades;   // the title's four shades as the caller gets them
        bool below;           // the caller's cursor is put below the door's screen
    };
    // A terminal that answered the cursor position request takes ANSI: its
    // cursor goes below the door's screen; any other gets a line end.
    const Case cases[] = {
        {"a UTF-8 terminal", Caller::Terminal::Utf8, "(utf8 terminal)", "\u2591\u2592\u2593\u2588", true},
        {"a code page 437 terminal", Caller::Terminal::Cp437, "(cp437 terminal)", "\xB0\xB1\xB2\xDB", true},
        {"a terminal that does not answer", Caller::Terminal::Silent, "(cp437 terminal)", "\xB0\xB1\xB2\xDB", false},
    };
    int node = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Caller caller;
        ASSERT_TRUE(caller.Connect(port_));
        ASSERT_TRUE(caller.LogIn(c.terminal, std::string("Probe ") + std::to_string(++node)));
        ASSERT_TRUE(caller.WaitFor("BRINDLE")) << caller.Got();
        EXPECT_NE(Log().find("Probe " + std::to_string(node) + " is in the door " + c.logged), std::string::npos) << Log();
        EXPECT_NE(caller.Got().find(c.shades), std::string::npos) << "the title in the caller's character set";
        caller.Send("q");
        EXPECT_TRUE(caller.WaitClosed()) << "the launcher hangs up after the door";
        const std::string& got = caller.Got();
        const std::string below = "\x1B[0m\x1B[25;1H\r\n";
        EXPECT_EQ(got.size() >= below.size() && got.compare(got.size() - below.size(), below.size(), below) == 0, c.below);
        EXPECT_EQ(got.substr(got.size() - std::min<size_t>(got.size(), 2)), "\r\n") << "the line ends";
    }
}

TEST_F(Launcher, TheCharsetOptionTakesThePlaceOfTheProbe) {
    StartLauncher({"--charset", "utf8"});
    Caller caller;
    ASSERT_TRUE(caller.Connect(port_));
    ASSERT_TRUE(caller.WaitFor("Your name", 10));
    // Got() reaches back to the connection, so this covers every byte sent before the name prompt.
    EXPECT_EQ(caller.Got().find("\x1B[6n"), std::string::npos) << "no probe is sent";
    // A bare CR ends the name here, where LogIn sends CR and LF; the launcher has to take both.
    caller.Send("Forced\r");
    ASSERT_TRUE(caller.WaitFor("BRINDLE")) << caller.Got();
    EXPECT_NE(Log().find("Forced is in the door (utf8 terminal)"), std::string::npos) << Log();
}

TEST_F(Launcher, ACallerWhoLeavesAtTheNamePromptStartsNoDoor) {
    StartLauncher();
    {
        Caller leaver;
        ASSERT_TRUE(leaver.Connect(port_));
        ASSERT_TRUE(leaver.WaitFor("\x1B[6n", 10));
        leaver.Send("\x1B[1;2R");
        ASSERT_TRUE(leaver.WaitFor("Your name", 10));
        leaver.Send("Half a na");
        ASSERT_TRUE(leaver.WaitFor("Half a na", 10)) << "the launcher echoes the name";
    }
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return Log().find("node 1: caller left before the door started") != std::string::npos; }, 10))
        << Log();
    EXPECT_FALSE(fs::exists(dir_ / "nodes" / "1" / "EXITINFO.BBS")) << "no drop files for a caller who is gone";
    // The one who left is logged once: by the time the next caller's end is
    // logged, the launcher has seen both processes end.
    Caller next;
    ASSERT_TRUE(next.Visit(port_, Caller::Terminal::Utf8, "Next Caller")) << next.Got();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Count(Log(), "caller left") >= 2; }, 10)) << Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Count(Log(), "caller left"), 2u) << Log();
}

// A caller beyond the last node hears that the lines are busy; the log
// counts the nodes in words that fit the number.
TEST_F(Launcher, ACallerBeyondTheLastNodeIsTurnedAway) {
    StartLauncher({"--nodes", "1"});
    EXPECT_NE(Log().find("walltalk-nodes: 1 node on 127.0.0.1:"), std::string::npos) << Log();
    Caller first;
    ASSERT_TRUE(first.Connect(port_));
    ASSERT_TRUE(first.LogIn(Caller::Terminal::Utf8, "First Caller"));
    ASSERT_TRUE(first.WaitFor("BRINDLE")) << first.Got();
    Caller second;
    ASSERT_TRUE(second.Connect(port_));
    EXPECT_TRUE(second.WaitFor("All lines are busy, call again later.", 10)) << second.Got();
    EXPECT_TRUE(second.WaitClosed(10));
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return Log().find("all 1 node busy: a caller was turned away") != std::string::npos; }, 10))
        << Log();
}

TEST_F(Launcher, LogLinesCarryTheDateAndTime) {
    StartLauncher();
    const std::string line = Log().substr(0, Log().find('\n'));
    // YYYY-MM-DD HH:MM:SS
    ASSERT_GE(line.size(), 20u) << line;
    // These are the fourteen digits of the stamp; the gaps at 4, 7, 10, 13 and 16 are its
    // separators, compared together below. The stamp has 19 characters, and the size check asks
    // for at least one more behind it.
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    EXPECT_EQ(line.substr(4, 1) + line.substr(7, 1) + line.substr(10, 1) + line.substr(13, 1) + line.substr(16, 1),
              "-- ::")
        << line;
}

// The title screen in the door's directory is the sysop's once it is there:
// a restart keeps it, in whatever letter case it is spelt; --title puts the
// given one in its place.
TEST_F(LauncherDir, ATitleScreenAlreadyThereIsKeptAndTitleReplacesIt) {
    const std::string bundled = ReadAll(kTitle);
    const std::string own = "\x1B[2J The sysop's own title\r\n";
    struct Case {
        const char* what;
        const char* existing;   // the file in door/ before the start, or none
        bool giveTitle;
        const char* file;       // where the title is afterwards
        bool sysops;            // it is the sysop's own, not the bundled one
    };
    const Case cases[] = {
        {"a first start", nullptr, false, "Walltalk.ans", false},
        {"the sysop's title", "Walltalk.ans", false, "Walltalk.ans", true},
        {"the sysop's title in upper case", "WALLTALK.ANS", false, "WALLTALK.ANS", true},
        {"--title given", "Walltalk.ans", true, "Walltalk.ans", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (c.existing) {
            fs::create_directories(dir_ / "door");
            std::ofstream(dir_ / "door" / c.existing, std::ios::binary) << own;
        }
        StartLauncher({}, c.giveTitle);
        EXPECT_EQ(ReadAll(dir_ / "door" / c.file), c.sysops ? own : bundled);
        size_t titles = 0;
        for (const auto& e : fs::directory_iterator(dir_ / "door")) {
            std::string name = e.path().filename().string();
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            titles += name == "walltalk.ans";
        }
        EXPECT_EQ(titles, 1u) << "no second title beside the first";
        StopLauncher();
    }
}

// With --log the launcher's lines and what the doors write to their standard
// error go to the file, and nothing to the terminal it was started from (a
// caller's telnet in the same terminal would have them over his wall).
TEST_F(LauncherDir, TheLogOptionTakesTheLinesAndTheDoorsMessagesOffTheTerminal) {
    logFile_ = dir_ / "logs" / "walltalk-nodes.log";
    fs::create_directories(logFile_.parent_path());
    std::ofstream(logFile_) << "an older line\n";
    StartLauncher({"--log", logFile_.string(), "--dropfile", "door32"});
    // A door that cannot open its prompts says so on its standard error.
    fs::remove(dir_ / "bbs" / "ENGLISH.RAL");
    Caller caller;
    ASSERT_TRUE(caller.Visit(port_, Caller::Terminal::Utf8, "Logged Caller")) << caller.Got();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadAll(logFile_).find("node 1: caller left") != std::string::npos; }, 10))
        << ReadAll(logFile_);
    const std::string log = ReadAll(logFile_);
    EXPECT_EQ(log.rfind("an older line\n", 0), 0u) << "the file is added to";
    for (const char* line : {"walltalk-nodes: 8 nodes on 127.0.0.1:", "node 1: caller connected from 127.0.0.1",
                             "node 1: Logged Caller is in the door (utf8 terminal) with DOOR32.SYS",
                             "Unable to open", "node 1: caller left"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(Log(), "") << "nothing on the launcher's standard output";
    StopLauncher();
    EXPECT_NE(ReadAll(logFile_).find("walltalk-nodes: stopped"), std::string::npos);
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome RunLauncher(const std::string& args) {
    char tmpl[] = "/tmp/wallnodes-args.XXXXXX";
    const fs::path tmp = mkdtemp(tmpl);
    Outcome r;
    // The launcher runs in a fresh directory, so anything it creates under a relative name shows
    // up there. The shell itself makes "out" and "err", and the count below leaves those two out.
    r.status = std::system(("cd " + tmp.string() + " && " + kLauncher + " " + args + " >out 2>err </dev/null").c_str());
    r.out = ReadAll(tmp / "out");
    r.err = ReadAll(tmp / "err");
    // A bad command line touches nothing.
    size_t files = 0;
    // The comparison adds 1 for each entry that is neither of the two captures and 0 otherwise.
    for (const auto& e : fs::directory_iterator(tmp)) files += e.path().filename() != "out" && e.path().filename() != "err";
    if (files != 0) r.err += "\n(files were created)";
    fs::remove_all(tmp);
    return r;
}

TEST(LauncherOptions, HelpGoesToStandardOutputAndBadValuesAreNamed) {
    const Outcome help = RunLauncher("--help");
    EXPECT_EQ(WEXITSTATUS(help.status), 0);
    EXPECT_NE(help.out.find("--charset auto|utf8|cp437"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    struct Case {
        const char* args;
        const char* named;
    };
    // The values lie just outside the rules: 70000 is above 65535, 0 is below the 1 that --nodes
    // asks for, and "12x" starts with a number but is not one. The same row also tries the form
    // with an equals sign, and a lone --port has no value behind it.
    const Case cases[] = {
        {"--port abc", "--port: want a number from 0 to 65535, got 'abc'"},
        {"--port 70000", "--port: want a number from 0 to 65535, got '70000'"},
        {"--port=12x", "got '12x'"},
        {"--nodes 0", "--nodes: want a number from 1 to 250, got '0'"},
        {"--charset latin1", "--charset: want auto, utf8 or cp437, got 'latin1'"},
        {"--dropfile exitinfo", "--dropfile: want door32, doorsys, dorinfo or ra, got 'exitinfo'"},
        {"--colour red", "unknown option --colour"},
        {"--port", "needs a value"},
        {"stray", "unexpected argument 'stray'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = RunLauncher(c.args);
        // A usage error is status 2 with nothing on standard output, so a script can tell it from
        // a help text.
        EXPECT_EQ(WEXITSTATUS(r.status), 2);
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Ctrl-C typed at the launcher's terminal, with callers in the door: the
// doors are not in the terminal's process group, so only the launcher gets
// the SIGINT; it hangs the callers up and each door writes EXITINFO.BBS back
// before the launcher ends.
class LauncherAtATerminal : public LauncherDir {
protected:
    void TearDown() override {
        // The launcher runs inside the tmux terminal and not as a child of the test, so the server
        // is ended first. launcher_ is still -1 here, and the base class only removes the
        // directory.
        tmux_.KillServer();
        LauncherDir::TearDown();
    }
    // The pid in the name keeps two test runs on one machine apart.
    testsupport::Tmux tmux_{"wallnodes-int-" + std::to_string(getpid())};
};

TEST_F(LauncherAtATerminal, CtrlCHangsUpEveryCallerWithExitInfoWrittenBack) {
    if (!testsupport::HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
    // The shell prints the launcher's exit code once it has ended. The sleep holds the terminal
    // open after that, so the last lines can still be read from the screen.
    ASSERT_TRUE(tmux_.Start("", "'" + kLauncher + " --port 0 --dir " + dir_.string() + " --door " MIVO_WALLTALK_BIN +
                                    " --title " + kTitle + " --prompts " + kPrompts +
                                    "; echo LAUNCHER-ENDED rc=$?; sleep 60'"));
    ASSERT_TRUE(tmux_.WaitFor("127.0.0.1:")) << tmux_.Screen();
    std::string screen = tmux_.Screen();
    port_ = std::atoi(screen.c_str() + screen.find("127.0.0.1:") + 10);
    ASSERT_GT(port_, 0) << screen;

    Caller first, second;
    ASSERT_TRUE(first.Connect(port_));
    ASSERT_TRUE(first.LogIn(Caller::Terminal::Utf8, "First Caller"));
    // The first caller is in the door before the second connects, so they get node 1 and node 2 in
    // this order; the paths below depend on it.
    ASSERT_TRUE(first.WaitFor("BRINDLE")) << first.Got();
    ASSERT_TRUE(second.Connect(port_));
    ASSERT_TRUE(second.LogIn(Caller::Terminal::Silent, "Second Caller"));
    ASSERT_TRUE(second.WaitFor("BRINDLE")) << second.Got();

    struct stat before[2];
    // Both doors are running by now, so the files from before the hang-up exist and their times
    // can be noted.
    for (int n = 0; n < 2; ++n)
        ASSERT_EQ(stat((dir_ / "nodes" / std::to_string(n + 1) / "EXITINFO.BBS").c_str(), &before[n]), 0);
    // File times advance in steps of some milliseconds. Without the pause a file written back at
    // once could carry the same time as before and look untouched.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    tmux_.Keys("C-c");
    // Exit code 0 counts as well as the end itself: a Ctrl-C is an ordinary way to stop the
    // launcher.
    ASSERT_TRUE(tmux_.WaitFor("LAUNCHER-ENDED rc=0", 30)) << tmux_.Screen();
    // The launcher has ended, so its side of both lines is closed and a short wait is enough.
    EXPECT_TRUE(first.WaitClosed(5));
    EXPECT_TRUE(second.WaitClosed(5));
    screen = tmux_.Screen();
    EXPECT_NE(screen.find("hanging up 2 callers"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("SIGHUP"), std::string::npos) << "the doors ended by themselves\n" << screen;

    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE("node " + std::to_string(n + 1));
        struct stat after {};
        ASSERT_EQ(stat((dir_ / "nodes" / std::to_string(n + 1) / "EXITINFO.BBS").c_str(), &after), 0);
        // Seconds are compared first and nanoseconds only when they are equal: 11 s and 5 ns is
        // newer than 10 s and 900 ns.
        const bool newer = after.st_mtim.tv_sec > before[n].st_mtim.tv_sec ||
                           (after.st_mtim.tv_sec == before[n].st_mtim.tv_sec && after.st_mtim.tv_nsec > before[n].st_mtim.tv_nsec);
        EXPECT_TRUE(newer) << "EXITINFO.BBS written back by the door";
    }
    const std::string log = ReadAll(dir_ / "bbs" / "RA.LOG");
    // One entry for each of the two callers: both doors noticed the lost line and had time to log
    // it.
    EXPECT_EQ(Count(log, "Carrier lost."), 2u) << log;
}

// A real telnet client in tmux, through the probe: its terminal answers as
// a UTF-8 terminal.
class LauncherWithTelnet : public LauncherDir {
protected:
    void SetUp() override {
        // The skip comes before the base SetUp, so neither a directory nor a launcher exists when
        // the programs are missing.
        if (!testsupport::HaveProgram("tmux") || !testsupport::HaveProgram("telnet")) GTEST_SKIP() << "tmux or telnet is not installed";
        LauncherDir::SetUp();
        StartLauncher();
    }
    void TearDown() override {
        tmux_.KillServer();
        LauncherDir::TearDown();
    }
    // The text in "through" stands directly before telnet, so it has to end with a space: "luit
    // -encoding CP437 -- " runs telnet under luit. The UTF-8 locale applies to the terminal
    // session, and the sleep keeps CALL-ENDED on the screen.
    void Call(const std::string& through = "") {
        ASSERT_TRUE(tmux_.Start("-e LANG=C.UTF-8", "'" + through + "telnet 127.0.0.1 " + std::to_string(port_) +
                                                       "; echo CALL-ENDED; sleep 60'"));
    }
    testsupport::Tmux tmux_{"wallnodes-" + std::to_string(getpid())};
};

TEST_F(LauncherWithTelnet, ALineWrittenByOneCallerIsOnTheWallOfTheNext) {
    Call();
    ASSERT_TRUE(tmux_.WaitFor("Your name")) << tmux_.Screen();
    // The quoted part is typed as text, while Enter outside the quotes is the name of a key.
    tmux_.Keys("'Telnet Tester' Enter");
    ASSERT_TRUE(tmux_.WaitFor("[W]rite a Line")) << tmux_.Screen();
    EXPECT_NE(Log().find("Telnet Tester is in the door (utf8 terminal)"), std::string::npos) << Log();
    tmux_.Keys("w");
    ASSERT_TRUE(tmux_.WaitFor("[N]ame or [H]andle")) << tmux_.Screen();
    tmux_.Keys("n");
    tmux_.Keys("'Seen through telnet'");
    ASSERT_TRUE(tmux_.WaitFor("Seen through telnet", 30)) << tmux_.Screen();
    tmux_.Keys("Enter");
    ASSERT_TRUE(tmux_.WaitFor("Press Enter")) << tmux_.Screen();
    tmux_.Keys("Enter");
    ASSERT_TRUE(tmux_.WaitFor("CALL-ENDED")) << tmux_.Screen();
    // The first session has to go, or its CALL-ENDED and the line just typed would satisfy the
    // checks on the second call.
    tmux_.KillSession();

    Call();
    ASSERT_TRUE(tmux_.WaitFor("Your name")) << tmux_.Screen();
    tmux_.Keys("Enter");   // a guest name
    ASSERT_TRUE(tmux_.WaitFor("[W]rite a Line")) << tmux_.Screen();
    EXPECT_NE(tmux_.Screen().find("Seen through telnet"), std::string::npos) << tmux_.Screen();
    tmux_.Keys("V");
    // This caller came in under a guest name, so "Telnet Tester" can only come from the entry the
    // first call stored.
    ASSERT_TRUE(tmux_.WaitFor("Telnet Tester")) << tmux_.Screen();
    tmux_.Keys("q");
    ASSERT_TRUE(tmux_.WaitFor("CALL-ENDED")) << tmux_.Screen();
}

TEST_F(LauncherWithTelnet, ACodePage437TerminalThroughLuitIsDetected) {
    if (!testsupport::HaveProgram("luit")) GTEST_SKIP() << "luit is not installed";
    // luit turns what the program sends from code page 437 into UTF-8. The two bytes of the probe
    // character become two characters, and the cursor ends in column 3 although the terminal
    // outside is a UTF-8 one.
    Call("luit -encoding CP437 -- ");
    ASSERT_TRUE(tmux_.WaitFor("Your name")) << tmux_.Screen();
    tmux_.Keys("'Luit Tester' Enter");
    ASSERT_TRUE(tmux_.WaitFor("[W]rite a Line")) << tmux_.Screen();
    EXPECT_NE(Log().find("Luit Tester is in the door (cp437 terminal)"), std::string::npos) << Log();
    tmux_.Keys("q");
    ASSERT_TRUE(tmux_.WaitFor("CALL-ENDED")) << tmux_.Screen();
}

// The launcher playing each kind of BBS for a real telnet client: the
// caller writes a line under his handle; a BBS that is not RemoteAccess
// leaves the node nothing but its drop file, and gets nothing else back.
class LauncherPlayingABbs : public LauncherDir {
protected:
    void TearDown() override {
        tmux_.KillServer();
        LauncherDir::TearDown();
    }
    testsupport::Tmux tmux_{"wallnodes-drop-" + std::to_string(getpid())};
};

// Directories are left out, and the names are sorted because a directory is listed in no
// particular order while the vectors are compared element by element.
std::vector<std::string> FilesBelow(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(LauncherPlayingABbs, EachKindOfDropFileThroughTelnet) {
    if (!testsupport::HaveProgram("tmux") || !testsupport::HaveProgram("telnet")) GTEST_SKIP() << "tmux or telnet is not installed";
    struct Case {
        const char* kind;
        const char* logged;                 // what the launcher says it gave the door
        const char* handle;                 // the name the line is written under
        std::vector<std::string> nodeFiles;
        std::vector<std::string> bbsFiles;
    };
    const std::vector<std::string> ra = {"CONFIG.RA", "ENGLISH.RAL", "LANGUAGE.RA", "LIMITS.RA", "MODEM.RA", "USERON.BBS"};
    const Case cases[] = {
        {"door32", "(utf8 terminal) with DOOR32.SYS", "Kind Tester", {"DOOR32.SYS"}, {"ENGLISH.RAL"}},
        {"doorsys", "(utf8 terminal) with DOOR.SYS", "Kind Tester", {"DOOR.SYS"}, {"ENGLISH.RAL"}},
        {"dorinfo", "(utf8 terminal) with DORINFO1.DEF", "", {"DORINFO1.DEF"}, {"ENGLISH.RAL"}},
        // A RemoteAccess user without an alias: his name is his handle.
        {"ra", "(utf8 terminal)\n", "Kind Tester", {"DORINFO1.DEF", "EXITINFO.BBS"}, ra},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TearDown();
        SetUp();
        StartLauncher({"--dropfile", c.kind});
        ASSERT_TRUE(tmux_.Start("-e LANG=C.UTF-8",
                                "'telnet 127.0.0.1 " + std::to_string(port_) + "; echo CALL-ENDED; sleep 60'"));
        ASSERT_TRUE(tmux_.WaitFor("Your name")) << tmux_.Screen();
        tmux_.Keys("'Kind Tester' Enter");
        ASSERT_TRUE(tmux_.WaitFor("[W]rite a Line")) << tmux_.Screen();
        EXPECT_NE(Log().find(std::string("Kind Tester is in the door ") + c.logged), std::string::npos) << Log();
        tmux_.Keys("w");
        ASSERT_TRUE(tmux_.WaitFor("[N]ame or [H]andle")) << tmux_.Screen();
        tmux_.Keys("h");
        const std::string line = std::string("Written through ") + c.kind;
        tmux_.Keys("'" + line + "'");
        ASSERT_TRUE(tmux_.WaitFor(line, 30)) << tmux_.Screen();
        tmux_.Keys("Enter");
        ASSERT_TRUE(tmux_.WaitFor("Press Enter")) << tmux_.Screen();
        tmux_.Keys("Enter");
        ASSERT_TRUE(tmux_.WaitFor("CALL-ENDED")) << tmux_.Screen();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Log().find("node 1: caller left") != std::string::npos; }, 10));

        const std::string wall = ReadAll(dir_ / "door" / "WALLTALK.DAT");
        ASSERT_EQ(wall.size(), 1284u);
        EXPECT_EQ(wall.substr(1, static_cast<uint8_t>(wall[0])), c.handle);
        EXPECT_EQ(wall.substr(37, static_cast<uint8_t>(wall[36])), line);
        EXPECT_EQ(FilesBelow(dir_ / "nodes"), [&] {
            std::vector<std::string> v;
            for (const std::string& f : c.nodeFiles) v.push_back("1/" + f);
            return v;
        }());
        EXPECT_EQ(FilesBelow(dir_ / "bbs"), c.bbsFiles);
        tmux_.KillSession();
    }
}

}  // namespace

namespace {

// inetd and systemd's socket units (Accept=yes) start a program for each
// connection, with the connection on its standard input; inetd puts it on
// standard output and error as well.
class LauncherUnderInetd : public LauncherDir {
protected:
    void TearDown() override {
        for (pid_t pid : launchers_) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        LauncherDir::TearDown();
    }

    // Connects the caller and starts a launcher for his connection the way
    // inetd does.
    void Answer(Caller& caller, const std::vector<std::string>& extra = {}) {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        ASSERT_TRUE(caller.Connect(ntohs(addr.sin_port)));
        const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        ASSERT_GE(conn, 0);
        std::vector<std::string> args = {kLauncher, "--inetd", "--dir", dir_.string(), "--door", MIVO_WALLTALK_BIN,
                                         "--title", kTitle, "--prompts", kPrompts};
        args.insert(args.end(), extra.begin(), extra.end());
        const pid_t pid = fork();
        if (pid == 0) {
            for (int fd = 0; fd < 3; ++fd) dup2(conn, fd);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(conn);
        launchers_.push_back(pid);
    }

    // The launcher's exit status once it has ended by itself, -1 if it runs on.
    int Ended(pid_t pid, int seconds = 10) {
        int status = -1;
        testsupport::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
        if (status == -1) return -1;
        launchers_.erase(std::find(launchers_.begin(), launchers_.end(), pid));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::vector<pid_t> launchers_;
};

// Two callers at once, each with a launcher of his own: they get nodes of
// their own and share the wall, and each launcher ends with its call. The
// log goes to the --log file; without one it goes nowhere, since standard
// error is the caller's connection: no line reaches a caller.
TEST_F(LauncherUnderInetd, CallersAtOnceGetNodesOfTheirOwnAndShareTheWall) {
    logFile_ = dir_ / "walltalk-nodes.log";
    Caller first, second;
    Answer(first, {"--log", logFile_.string()});
    ASSERT_TRUE(first.LogIn(Caller::Terminal::Utf8, "First Caller"));
    ASSERT_TRUE(first.WaitFor("BRINDLE")) << first.Got();
    Answer(second);
    ASSERT_TRUE(second.LogIn(Caller::Terminal::Cp437, "Second Caller"));
    ASSERT_TRUE(second.WaitFor("BRINDLE")) << second.Got();
    std::string log = ReadAll(logFile_);
    EXPECT_NE(log.find("node 1: First Caller is in the door (utf8 terminal)"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(dir_ / "nodes" / "2" / "EXITINFO.BBS")) << "the second caller is on node 2";

    first.Send("w");
    ASSERT_TRUE(first.WaitForShown("]ame or [H]andle"));
    first.Send("n");
    first.Send("Posted under inetd\r");
    ASSERT_TRUE(first.WaitForShown("Press Enter")) << first.Got();
    first.Send("\r");
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_EQ(Ended(launchers_[0]), 0);
    second.Send("q");
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_EQ(Ended(launchers_[0]), 0);

    const std::string wall = ReadAll(dir_ / "door" / "WALLTALK.DAT");
    ASSERT_EQ(wall.size(), 1284u);
    EXPECT_EQ(wall.substr(37, static_cast<uint8_t>(wall[36])), "Posted under inetd");
    log = ReadAll(logFile_);
    EXPECT_EQ(Count(log, "caller left"), 1u) << log;
    EXPECT_EQ(log.find("Second Caller"), std::string::npos) << log;
    for (const Caller* c : {&first, &second}) {
        for (const char* line : {"walltalk-nodes", "caller connected", "is in the door", "caller left"})
            EXPECT_EQ(c->Got().find(line), std::string::npos) << line << ": no log line reaches the caller";
    }
}

TEST_F(LauncherUnderInetd, WithoutASocketOnStandardInputItSaysSo) {
    const Outcome r = [&] {
        Outcome o;
        o.status = std::system((kLauncher + " --inetd --dir " + dir_.string() + " </dev/null >" + dir_.string() +
                                "/out 2>" + dir_.string() + "/err").c_str());
        o.err = ReadAll(dir_ / "err");
        return o;
    }();
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_NE(r.err.find("--inetd wants a connected stream socket on standard input"), std::string::npos) << r.err;
}

// The systemd units in tools/ as a sysop installs them: the socket unit
// accepts each connection and the service's command line serves it. The
// command is run as systemd runs it, by systemd-socket-activate, with the
// installed program's path put on the build's.
TEST_F(LauncherUnderInetd, TheSystemdUnitsServeACaller) {
    const fs::path tools = fs::path(MIVO_SOURCE_DIR) / "tools";
    const std::string socketUnit = ReadAll(tools / "walltalk.socket");
    const std::string serviceUnit = ReadAll(tools / "walltalk@.service");
    for (const char* line : {"\nAccept=yes\n", "\nListenStream=127.0.0.1:2323\n"})
        EXPECT_NE(socketUnit.find(line), std::string::npos) << line;
    EXPECT_NE(serviceUnit.find("\nStandardInput=socket\n"), std::string::npos);
    const size_t at = serviceUnit.find("\nExecStart=");
    ASSERT_NE(at, std::string::npos);
    std::string command = serviceUnit.substr(at + 11, serviceUnit.find('\n', at + 1) - at - 11);
    const std::string installed = "/usr/local/bin/walltalk-nodes ";
    ASSERT_EQ(command.rfind(installed, 0), 0u) << command;
    command = kLauncher + " " + command.substr(installed.size());
    const size_t dirAt = command.find("--dir /var/lib/walltalk");
    ASSERT_NE(dirAt, std::string::npos) << command;
    command.replace(dirAt, 23, "--dir " + dir_.string());

    if (testsupport::HaveProgram("systemd-analyze")) {
        // The units as systemd reads them, the command on the build's program.
        std::string service = serviceUnit;
        service.replace(at + 11, serviceUnit.find('\n', at + 1) - at - 11, command);
        fs::create_directories(dir_ / "units");
        std::ofstream(dir_ / "units" / "walltalk.socket") << socketUnit;
        std::ofstream(dir_ / "units" / "walltalk@.service") << service;
        const std::string verified = testsupport::Shell("cd " + (dir_ / "units").string() +
                                                        " && systemd-analyze verify ./walltalk.socket ./walltalk@.service 2>&1; echo rc=$?");
        EXPECT_NE(verified.find("rc=0"), std::string::npos) << verified;
        EXPECT_EQ(verified.find("nknown"), std::string::npos) << verified;
    }
    if (!testsupport::HaveProgram("systemd-socket-activate")) GTEST_SKIP() << "systemd-socket-activate is not installed";
    // A free port of the loopback for the socket's place.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    close(probe);

    log_ = dir_ / "activate.log";
    launcher_ = fork();
    if (launcher_ == 0) {
        const std::string line = "exec systemd-socket-activate -a --inetd -l 127.0.0.1:" + std::to_string(port) + " " +
                                 command + " >" + log_.string() + " 2>&1";
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Log().find("Listening on") != std::string::npos; }, 10)) << Log();
    for (const char* name : {"Unit Caller", "Next Caller"}) {
        SCOPED_TRACE(name);
        Caller caller;
        ASSERT_TRUE(caller.Visit(port, Caller::Terminal::Utf8, name)) << caller.Got() << Log();
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return Log().find(std::string("node 1: ") + name + " is in the door") != std::string::npos; }, 10))
            << Log();
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Count(Log(), "node 1: caller left") == 2; }, 10)) << Log();
}

}  // namespace
