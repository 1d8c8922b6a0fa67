// A door run started from another BBS's drop file, in the process: the call
// reaches the same kit records the RemoteAccess files fill, the caller's line
// is the one the file names, the watches and the sysop keys work, and no
// RemoteAccess file is read, written, created or deleted.
#include <sys/stat.h>

#include <algorithm>

#include "kit/input/input.h"
#include "tests/core/door_fixture.h"
#include "tools/fixtures/dropfiles.h"
#include "tools/fixtures/language.h"

namespace coretest {
namespace {

using mivo::DoorRun;
using mivo::Kit;
using mivo::Line;
using mivo::ExitInfo;

// Every file below the directory with its bytes.
std::map<std::string, std::vector<uint8_t>> Tree(const std::string& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    // The keys are paths relative to the directory, so comparing two such maps shows files
    // created, deleted, renamed or altered. Time stamps are not compared.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        // Just regular files are read; directories, pipes and devices are entered with no bytes.
        // This matters for the tests that put a pipe or a link to /dev/zero in the directory,
        // where reading would never come to an end.
        files[name] = e.is_regular_file() ? fixtures::ReadFileBytes(e.path().string()) : std::vector<uint8_t>{};
    }
    return files;
}

// A drop file's text (CR LF lines) with line n (1-based) replaced.
std::string WithLine(const std::string& text, int n, const std::string& value) {
    std::string out;
    size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        size_t end = text.find("\r\n", start);
        // A last line without a line end runs to the end of the text. It gets a CR LF in the
        // result like the others.
        if (end == std::string::npos) end = text.size();
        out += (line == n ? value : text.substr(start, end - start)) + "\r\n";
        start = end + 2;
    }
    return out;
}

// Drop writes a file and remembers its name, and RunDrop hands that name to the kit and runs the
// door. The started flag tells whether DoorStart returned: a door that ends during its start
// leaves the function by unwinding and never sets it.
class DropStartTest : public DoorTest {
public:
    void SetUp() override {
        DoorTest::SetUp();
        // A MIVO_LANGUAGE in the environment of whoever runs the tests would change the prompts,
        // so it is put aside here and given back by TearDown.
        const char* v = std::getenv("MIVO_LANGUAGE");
        if (v != nullptr) savedLanguage_ = v;
        unsetenv("MIVO_LANGUAGE");
    }
    void TearDown() override {
        // An empty saved value stands for a variable that was not set, so it is removed again and
        // not set to an empty text.
        if (savedLanguage_.empty()) unsetenv("MIVO_LANGUAGE");
        else setenv("MIVO_LANGUAGE", savedLanguage_.c_str(), 1);
        DoorTest::TearDown();
    }

    // Writes the drop file and names it for the next run.
    void Drop(const std::string& name, const std::string& text) {
        // The file goes into the test's directory, but dropName_ keeps the bare name. That is also
        // the form in which the door's messages quote it.
        fixtures::WriteTextFile(Path(name), text);
        dropName_ = name;
    }
    int RunDrop(const std::function<void()>& afterStart = nullptr) {
        // The name has to be given before DoorStart, which is where the choice between a drop file
        // and RemoteAccess takes effect.
        mivo::UseDropFile(dropName_);
        return Run([&] {
            mivo::DoorStart();
            started = true;
            if (afterStart) afterStart();
        });
    }
    // The sysop presses an extended key (then ordinary keys) and the door polls.
    void Press(uint8_t scan, const std::string& then = "") {
        // The ordinary keys are queued before the poll because the sysop function reads its answer
        // while PollInput is still running. Typed afterwards, they would come too late for its
        // prompt.
        devices_.keyboard.Extended(scan);
        devices_.keyboard.Type(then);
        mivo::PollInput();
    }
    // Rows are counted from 1 in the tests, as on the screen, and from 0 in the device, so Row(24)
    // reads row 23.
    std::string Row(int row) const { return devices_.RowText(row - 1); }

    fixtures::DropCaller caller_;
    std::string dropName_;
    bool started = false;

private:
    std::string savedLanguage_;
};

TEST_F(DropStartTest, EachKindFillsTheKitAndReachesTheCallerOnItsLine) {
    struct Case {
        const char* name;
        const char* file;
        std::function<std::string(fixtures::DropCaller&)> text;
        bool local;
        int handle;                 // -1: no handle asked for
        plat::HandleKind kind;
        uint32_t com;               // COM number asked for, 0 none
        bool stdio;                 // the port over standard input and output
        const char* setting;        // NAME=VALUE in the environment, or null
        uint8_t node;
        const char* handleText;
        const char* row24;          // the start of status row 24 (no " of " where the file gives no place)
    };
    // The same file, with its COM port named in the environment or not.
    const auto doorSysOnCom2 = [](fixtures::DropCaller& c) {
        // Both COM2 cases use this same file. One has MIVO_COM2 set and must open port 2; the
        // other has just MIVO_COM1 set, which says nothing about COM2, and so falls back on
        // standard input and output.
        c.comPort = 2;
        c.node = 5;
        return fixtures::DoorSysText(c);
    };
    const auto dorInfoOnCom1 = [](fixtures::DropCaller& c) {
        c.comPort = 1;
        return fixtures::DorInfoText(c);
    };
    // Where the values come from differs by kind. DORINFO3.DEF gives node 3 by its name and has no
    // handle for the caller, and DOOR32.SYS gives no place, so its status row lacks the " of ".
    // DOOR.SYS with COM0 is local although its speed is 38400: the port decides, not the speed.
    const Case cases[] = {
        {"DOOR32.SYS telnet", "DOOR32.SYS",
         [](fixtures::DropCaller& c) {
             c.commType = 2;
             c.handleFd = 7;
             c.speed = 115200;
             c.node = 3;
             return fixtures::Door32SysText(c);
         },
         false, 7, plat::HandleKind::Socket, 0, false, nullptr, 3, "Johnny", "John Smith at 115200 bps"},
        {"door32.sys serial", "door32.sys",
         [](fixtures::DropCaller& c) {
             c.commType = 1;
             c.handleFd = 4;
             return fixtures::Door32SysText(c);
         },
         false, 4, plat::HandleKind::Terminal, 0, false, nullptr, 1, "Johnny", "John Smith at 38400 bps"},
        {"DOOR32.SYS without a handle", "DOOR32.SYS",
         [](fixtures::DropCaller& c) {
             c.commType = 2;
             c.handleFd = -1;
             return fixtures::Door32SysText(c);
         },
         false, -1, plat::HandleKind::Socket, 0, true, nullptr, 1, "Johnny", "John Smith at 38400 bps"},
        {"DOOR32.SYS local", "DOOR32.SYS",
         [](fixtures::DropCaller& c) {
             c.commType = 0;
             c.speed = 0;
             return fixtures::Door32SysText(c);
         },
         true, -1, plat::HandleKind::Socket, 0, false, nullptr, 1, "Johnny", "John Smith at 0 bps"},
        {"DOOR.SYS COM2: that MIVO_COM2 names", "DOOR.SYS", doorSysOnCom2, false, -1, plat::HandleKind::Socket, 2,
         false, "MIVO_COM2=/dev/ttyS1", 5, "Johnny", "John Smith of Springfield at 38400 bps"},
        {"DOOR.SYS COM2: that nothing names", "DOOR.SYS", doorSysOnCom2, false, -1, plat::HandleKind::Socket, 0, true,
         "MIVO_COM1=/dev/ttyS0", 5, "Johnny", "John Smith of Springfield at 38400 bps"},
        {"DOOR.SYS COM0: local", "DOOR.SYS",
         [](fixtures::DropCaller& c) {
             c.comPort = 0;
             return fixtures::DoorSysText(c);
         },
         true, -1, plat::HandleKind::Socket, 0, false, nullptr, 1, "Johnny", "John Smith of Springfield at 38400 bps"},
        {"DORINFO3.DEF COM1 that MIVO_COM1 names", "DORINFO3.DEF", dorInfoOnCom1, false, -1, plat::HandleKind::Socket,
         1, false, "MIVO_COM1=stdio", 3, "", "John Smith of Springfield at 38400 bps"},
        {"DORINFO3.DEF COM1 that nothing names", "DORINFO3.DEF", dorInfoOnCom1, false, -1, plat::HandleKind::Socket, 0,
         true, nullptr, 3, "", "John Smith of Springfield at 38400 bps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        fixtures::DropCaller dc;
        dc.security = 42;
        dc.minutesLeft = 33;
        Drop(c.file, c.text(dc));
        // Taken after the drop file is written, so the file itself is part of what must stay
        // unchanged.
        const auto before = Tree(dir_);
        // The device notes which way the line was opened. These start values mean "not asked for",
        // so each check below also proves that the other ways were not tried.
        devices_.lastHandle = -1;
        devices_.lastComNumber = 0;
        devices_.stdioOpens = 0;
        if (c.setting != nullptr) {
            // Splits the setting at its first "=": "MIVO_COM2=/dev/ttyS1" becomes the name
            // MIVO_COM2 and the value /dev/ttyS1.
            const std::string s = c.setting;
            setenv(s.substr(0, s.find('=')).c_str(), s.substr(s.find('=') + 1).c_str(), 1);
        }
        std::string row24, row25;
        const int code = RunDrop([&] {
            // The status rows are copied while the door is running, since they are compared after
            // it has ended.
            row24 = Row(24);
            row25 = Row(25);
            EXPECT_EQ(Kit.LocalMode, c.local);
            EXPECT_EQ(ExitInfo.UserName(), "John Smith");
            EXPECT_EQ(ExitInfo.UserHandle(), c.handleText);
            EXPECT_EQ(ExitInfo.SecurityLevel(), 42);
            EXPECT_EQ(ExitInfo.TimeLeft(), 33);
            EXPECT_EQ(Line.NodeNumber, c.node);
            EXPECT_TRUE(mivo::Screen.AnsiMode);
            EXPECT_FALSE(mivo::Screen.AvatarMode);
            // What the caller gets is what the door writes.
            devices_.caller.ClearOutput();
            mivo::Write("hello caller");
            // Flushed so that text still held back by the kit reaches the device before the output
            // is examined. A local call must send the caller nothing at all.
            mivo::FlushOutput();
            EXPECT_EQ(devices_.caller.Output().find("hello caller") != std::string::npos, !c.local);
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(started);
        EXPECT_EQ(devices_.lastHandle, c.handle);
        // The kind of handle has a meaning just where one was opened. In the other rows of the
        // table it is a filler.
        if (c.handle >= 0) {
            EXPECT_EQ(devices_.lastHandleKind, c.kind);
        }
        EXPECT_EQ(devices_.lastComNumber, c.com);
        EXPECT_EQ(devices_.stdioOpens, c.stdio ? 1 : 0);
        EXPECT_EQ(row24.substr(0, std::string(c.row24).size()), c.row24);
        // The line mark starts at column 70 of status row 24 and is nine characters long for a
        // node of one digit.
        EXPECT_EQ(row24.substr(69, 9), c.node == 1 ? "[Line: 1]" : "[Line: " + std::to_string(c.node) + "]");
        // The padding is compared as well. "Security: 42" with four blanks takes 16 columns,
        // "Time: " ends at column 22, and the minutes start right after it, which is where the
        // countdown test reads them.
        EXPECT_EQ(row25.substr(0, 34), "Security: 42    Time: 33 mins     ");
        EXPECT_EQ(row25.substr(43, 6), "[ANSI]");
        EXPECT_EQ(Tree(dir_), before) << "the drop file is as it was, and nothing was written beside it";
        EXPECT_EQ(Screen().find("Error while opening"), std::string::npos) << "no EXITINFO.BBS is looked for";
    }
}

// The sysop's screen of a drop-file run is asked for once the file is read,
// before any port is opened: for a local call, and for a remote one only
// when the sysop sets MIVO_SYSOP_SCREEN=1; the door says which line the
// caller is on, so that the screen keeps off it. A screen asked for and not
// given is in the log, with the reason.
TEST_F(DropStartTest, TheSysopScreenIsAskedForOnlyForALocalCallOrWhenTheSysopSaysSo) {
    using Kind = plat::CallerLine::Kind;
    struct Case {
        const char* name;
        std::function<std::string(fixtures::DropCaller&)> text;
        const char* file;
        std::vector<const char*> settings;
        bool asked;
        Kind kind;
        int fd;
        uint32_t com;
        plat::ConsoleAnswer answer;
        const char* logged;   // null: nothing logged
    };
    // The outer lambda takes the values of a case and returns the function that writes them into
    // the caller. They are captured by value, because that function is called long after door32
    // has returned.
    auto door32 = [](int type, int fd) {
        return [type, fd](fixtures::DropCaller& c) {
            c.commType = type;
            c.handleFd = fd;
            return fixtures::Door32SysText(c);
        };
    };
    auto doorSys = [](uint32_t com) {
        return [com](fixtures::DropCaller& c) {
            c.comPort = com;
            return fixtures::DoorSysText(c);
        };
    };
    const plat::ConsoleAnswer opened = plat::ConsoleAnswer::Opened;
    // In rows that ask for no screen, the kind, descriptor and port are fillers and are not
    // compared. A local call that finds no terminal logs nothing, because the sysop did not ask
    // for a screen; with MIVO_SYSOP_SCREEN=1 the same answer is logged. The refused file breaks
    // off after its first line, so the door ends before the question comes up.
    const Case cases[] = {
        {"DOOR32.SYS local", door32(0, 0), "DOOR32.SYS", {}, true, Kind::None, -1, 0, opened, nullptr},
        {"DOOR.SYS COM0: local", doorSys(0), "DOOR.SYS", {}, true, Kind::None, -1, 0, opened, nullptr},
        {"a local call without a terminal says nothing", door32(0, 0), "DOOR32.SYS", {}, true, Kind::None, -1, 0,
         plat::ConsoleAnswer::NoTerminal, nullptr},
        {"a telnet socket", door32(2, 7), "DOOR32.SYS", {}, false, Kind::None, -1, 0, opened, nullptr},
        {"a terminal handle", door32(1, 4), "DOOR32.SYS", {}, false, Kind::None, -1, 0, opened, nullptr},
        {"standard input and output", doorSys(1), "DOOR.SYS", {}, false, Kind::None, -1, 0, opened, nullptr},
        {"a named serial line", doorSys(2), "DOOR.SYS", {"MIVO_COM2=/dev/ttyS1"}, false, Kind::None, -1, 0, opened,
         nullptr},
        {"MIVO_SYSOP_SCREEN=0 asks for nothing", door32(2, 7), "DOOR32.SYS", {"MIVO_SYSOP_SCREEN=0"}, false,
         Kind::None, -1, 0, opened, nullptr},
        {"asked beside a telnet socket", door32(2, 7), "DOOR32.SYS", {"MIVO_SYSOP_SCREEN=1"}, true, Kind::Descriptor, 7,
         0, opened, nullptr},
        {"asked beside standard input and output", door32(2, -1), "DOOR32.SYS", {"MIVO_SYSOP_SCREEN=1"}, true,
         Kind::Stdio, -1, 0, plat::ConsoleAnswer::CallersLine,
         "MIVO_SYSOP_SCREEN=1, but no sysop screen: the terminal the door was started from is the caller's line."},
        {"asked beside a named serial line", doorSys(2), "DOOR.SYS", {"MIVO_SYSOP_SCREEN=1", "MIVO_COM2=/dev/ttyS1"},
         true, Kind::ComPort, -1, 2, plat::ConsoleAnswer::NoTerminal,
         "MIVO_SYSOP_SCREEN=1, but no sysop screen: the door was started without a terminal."},
        {"a file that is refused asks for nothing", [](fixtures::DropCaller&) { return std::string("2\r\n"); },
         "DOOR32.SYS", {"MIVO_SYSOP_SCREEN=1"}, false, Kind::None, -1, 0, opened, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // A case may need two settings at once, the wish for a screen and the name of the serial
        // line.
        for (const std::string s : c.settings) {
            setenv(s.substr(0, s.find('=')).c_str(), s.substr(s.find('=') + 1).c_str(), 1);
        }
        fixtures::DropCaller dc;
        Drop(c.file, c.text(dc));
        devices_.consoleAsked.clear();
        devices_.portOpens = 0;
        // Stays at -1 if the console is never asked for; otherwise it holds the number of ports
        // opened by then. The check below wants 0: the door must learn about its screen before it
        // takes the caller's line.
        devices_.portOpensBeforeConsole = -1;
        devices_.consoleAnswer = c.answer;
        RunDrop();
        // No log is the normal result of a run without messages, so a missing file is read as an
        // empty text.
        const std::vector<uint8_t> logBytes = Exists("MIVO.LOG") ? Bytes("MIVO.LOG") : std::vector<uint8_t>{};
        const std::string log(logBytes.begin(), logBytes.end());
        // An ASSERT, as the code below takes the first entry of the list.
        ASSERT_EQ(devices_.consoleAsked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(devices_.portOpensBeforeConsole, 0) << "asked before the caller's line was opened";
            const plat::CallerLine& line = devices_.consoleAsked[0];
            EXPECT_EQ(line.kind, c.kind);
            // The number is compared for the kind it belongs to: the descriptor for a handle, the
            // COM number for a serial line. Standard input and output need neither.
            if (c.kind == Kind::Descriptor) {
                EXPECT_EQ(line.fd, c.fd);
            }
            if (c.kind == Kind::ComPort) {
                EXPECT_EQ(line.comNumber, c.com);
            }
        }
        if (c.logged != nullptr) {
            // The text must be a complete log line for node 1, from the "MV01" mark to the line
            // end, so a message with anything added to it would not pass.
            EXPECT_NE(log.find(std::string(" MV01 ") + c.logged + "\r\n"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("MIVO_SYSOP_SCREEN"), std::string::npos) << log;
        }
        // Removed again so that the next case does not inherit a screen request or a port name.
        for (const std::string s : c.settings) unsetenv(s.substr(0, s.find('=')).c_str());
    }
}

TEST_F(DropStartTest, TerminalTypesReachTheScreenWriter) {
    struct Case {
        int terminal;
        bool ansi, avatar, rip;
        const char* mark;   // status row 25 from column 44
    };
    // Avatar and RIP are both additions to ANSI, so types 2 and 3 set the ANSI flag too. The
    // status row shows Avatar beside ANSI, but RIP in place of it. The blanks in the marks are
    // compared too and show that no second mark follows.
    const Case cases[] = {
        {0, false, false, false, "         "},
        {1, true, false, false, "[ANSI]   "},
        {2, true, true, false, "[ANSI] [AVT]"},
        {3, true, false, true, "[RIP]    "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal);
        TearDown();
        SetUp();
        caller_.terminal = c.terminal;
        Drop("DOOR32.SYS", fixtures::Door32SysText(caller_));
        RunDrop([&] {
            EXPECT_EQ(mivo::Screen.AnsiMode, c.ansi);
            EXPECT_EQ(mivo::Screen.AvatarMode, c.avatar);
            EXPECT_EQ(ExitInfo.RipMode(), c.rip);
            EXPECT_EQ(Row(25).substr(43, std::string(c.mark).size()), c.mark);
        });
    }
}

TEST_F(DropStartTest, RemoteAccessFilesBesideTheDropFileAreNeitherReadNorTouched) {
    // A whole RemoteAccess node, with a caller of its own, its activity file
    // and a paging status: the drop file's call is the one that runs.
    options_.multiLine = true;
    // Name and colours differ from those of the drop file and from the kit's presets, so anything
    // taken from the RemoteAccess files would be visible in the checks.
    options_.name = "Someone Else";
    options_.statusFg = 14;
    options_.statusBg = 4;
    WriteBbs();
    // Points the variable at these files, so they could be found through it as well as in the
    // start directory.
    setenv("RA", dir_.c_str(), 1);
    fixtures::WriteTextFile(Path("USERDOES.1"), "Browsing\r\n");
    fixtures::WriteTextFile(Path("PAGESTAT.RA"), "2\r\n");
    fixtures::WriteTextFile(Path("NODE1.RA"), "a message for node 1\r\n");
    caller_.commType = 2;
    Drop("DOOR32.SYS", fixtures::Door32SysText(caller_));
    // The snapshot includes the RemoteAccess files and the drop file. The final comparison covers
    // NODE1.RA too, which must be neither shown nor deleted.
    const auto before = Tree(dir_);
    const int code = RunDrop([&] {
        EXPECT_EQ(ExitInfo.UserName(), "John Smith");
        // The kit's presets stand for CONFIG.RA: black on light grey, paging
        // by the hours, and no hours given means paging at any time.
        EXPECT_EQ(mivo::ConfigImage.StatusBackground(), 7);
        // In a text attribute the high half is the background and the low half the foreground:
        // 0x70 is 7, light grey, behind 0, black. Row 23 of the device is status row 24.
        EXPECT_EQ(devices_.console.GetCell(0, 23).attr, 0x70);
        EXPECT_NE(Row(24).find("[PAGE ON]"), std::string::npos) << Row(24);
        EXPECT_EQ(mivo::Config.SystemPath, "");
        mivo::ClearScreen();
        EXPECT_EQ(devices_.ScreenText().find("a message for node 1"), std::string::npos);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Tree(dir_), before);
}

// A file that cannot be used ends the door before it starts: the message
// is on the console (and standard error), in the log beside the program with
// the date and time, and on the caller's line where the file got as far as
// naming one. Nothing else is written.
TEST_F(DropStartTest, AFileThatCannotBeUsedEndsTheDoorWithItsMessageLoggedAndNothingElseWritten) {
    struct Case {
        const char* name;
        std::function<void(DropStartTest&)> prepare;
        const char* message;
        const char* callerGets = nullptr;   // on the caller's line; null: no line to send it on
    };
    // Whether the caller is told depends on how far the file was understood. A DORINFO1.DEF that
    // ends after "COM1" has named its line, and so has a DOOR32.SYS with handle -1, which means
    // standard input and output. A handle that is refused leaves no line, so the message stays on
    // the console and in the log.
    const Case cases[] = {
        {"a name of no known kind",
         [](DropStartTest& t) { t.Drop("CALLER.TXT", fixtures::Door32SysText(t.caller_)); },
         "\xFE Unknown drop file CALLER.TXT (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)"},
        {"no such file", [](DropStartTest& t) { t.dropName_ = "DOOR.SYS"; }, "\xFE Error opening DOOR.SYS! (READ)"},
        {"a directory", [](DropStartTest& t) {
             // Linux lets a directory be opened for reading, but it gives no bytes. It must be
             // reported in the same way as a missing file.
             fs::create_directory(t.Path("DOOR32.SYS"));
             t.dropName_ = "DOOR32.SYS";
         },
         "\xFE Error opening DOOR32.SYS! (READ)"},
        {"a device that never ends",
         [](DropStartTest& t) {
             // A link to a device that yields bytes without end. Reading to the end of the file
             // would never finish, so it has to be refused before that.
             fs::create_symlink("/dev/zero", t.Path("DOOR.SYS"));
             t.dropName_ = "DOOR.SYS";
         },
         "\xFE Error opening DOOR.SYS! (READ)"},
        {"a pipe nobody writes to",
         [](DropStartTest& t) {
             // An ordinary open of a pipe for reading blocks until somebody opens it for writing.
             // The door must report an error here and not hang in its start.
             ASSERT_EQ(mkfifo(t.Path("DOOR32.SYS").c_str(), 0600), 0);
             t.dropName_ = "DOOR32.SYS";
         },
         "\xFE Error opening DOOR32.SYS! (READ)"},
        {"a file cut short", [](DropStartTest& t) { t.Drop("DORINFO1.DEF", "BBS\r\nSysop\r\nPerson\r\nCOM1\r\n"); },
         "\xFE DORINFO1.DEF ends before line 5 (baud rate)", "\xFE DORINFO1.DEF ends before line 5 (baud rate)\r\n"},
        {"a bad number",
         [](DropStartTest& t) {
             // With LF alone as the line end, the search below can find the minutes as "\n60\n",
             // 60 being the caller's preset. WithLine splits at CR LF and could not be used on
             // this text. The case also shows that line numbers are counted rightly in such a
             // file.
             t.caller_.lineEnd = "\n";
             std::string text = fixtures::DoorSysText(t.caller_);
             text.replace(text.find("\n60\n"), 4, "\nlots\n");
             t.Drop("DOOR.SYS", text);
         },
         "\xFE DOOR.SYS line 19 (minutes left) is not a number",
         "\xFE DOOR.SYS line 19 (minutes left) is not a number\r\n"},
        {"a bad number for a caller whose terminal shows UTF-8",
         [](DropStartTest& t) {
             // The byte 0xFE that opens each message is a small square in code page 437. A caller
             // with a UTF-8 terminal must get it as the three bytes of U+25A0, while the console
             // keeps the single byte.
             setenv("MIVO_CALLER_CHARSET", "utf8", 1);
             t.Drop("DOOR.SYS", WithLine(fixtures::DoorSysText(t.caller_), 15, "high"));
         },
         "\xFE DOOR.SYS line 15 (security level) is not a number",
         "\xE2\x96\xA0 DOOR.SYS line 15 (security level) is not a number\r\n"},
        {"a handle below -1",
         [](DropStartTest& t) { t.Drop("DOOR32.SYS", WithLine(fixtures::Door32SysText(t.caller_), 2, "-3")); },
         "\xFE DOOR32.SYS line 2 (comm handle) is below -1: no descriptor has such a number"},
        {"no handle, and a bad line after it",
         [](DropStartTest& t) {
             t.Drop("DOOR32.SYS", WithLine(WithLine(fixtures::Door32SysText(t.caller_), 2, "-1"), 9, "?"));
         },
         "\xFE DOOR32.SYS line 9 (minutes left) is not a number",
         "\xFE DOOR32.SYS line 9 (minutes left) is not a number\r\n"},
        {"a handle that is not open",
         [](DropStartTest& t) {
             // The device is told what to answer when the door examines the descriptor, so no real
             // one has to be opened or closed. Descriptor 3 in the messages is the preset of
             // DropCaller.
             t.devices_.handleCheck = plat::HandleCheck::NotOpen;
             t.Drop("DOOR32.SYS", fixtures::Door32SysText(t.caller_));
         },
         "\xFE DOOR32.SYS line 2 (comm handle): descriptor 3 is not open"},
        {"a handle of the door's own",
         [](DropStartTest& t) {
             t.devices_.handleCheck = plat::HandleCheck::NotInherited;
             t.Drop("DOOR32.SYS", fixtures::Door32SysText(t.caller_));
         },
         "\xFE DOOR32.SYS line 2 (comm handle): descriptor 3 was not handed down by the BBS"},
        {"a telnet handle that is no socket",
         [](DropStartTest& t) {
             t.devices_.handleCheck = plat::HandleCheck::WrongKind;
             t.Drop("DOOR32.SYS", fixtures::Door32SysText(t.caller_));
         },
         "\xFE DOOR32.SYS line 2 (comm handle): descriptor 3 is not a connected socket"},
        {"a serial handle that is no terminal",
         [](DropStartTest& t) {
             // The same answer, WrongKind, gives another message here: comm type 1 calls for a
             // terminal, where the telnet case above calls for a socket.
             t.devices_.handleCheck = plat::HandleCheck::WrongKind;
             t.caller_.commType = 1;
             t.Drop("DOOR32.SYS", fixtures::Door32SysText(t.caller_));
         },
         "\xFE DOOR32.SYS line 2 (comm handle): descriptor 3 is not a terminal"},
    };
    // Asked once, before the loop. The message on the console is compared just where console lines
    // arrive in the screen the test can read; the log and the caller's output are checked
    // regardless.
    const bool linesArrive = ConsoleLinesArrive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The cases alter the caller, for example its line end and comm type, so each one starts
        // again from the presets.
        caller_ = fixtures::DropCaller{};
        devices_.caller.ClearOutput();
        // The case prepares its file before the snapshot, so that whatever it creates counts as
        // being there from the start.
        c.prepare(*this);
        const auto before = Tree(dir_);
        EXPECT_EQ(RunDrop(), 0);
        EXPECT_FALSE(started);
        EXPECT_FALSE(Kit.DoorStarted);
        auto after = Tree(dir_);
        ASSERT_TRUE(after.count("MIVO.LOG"));
        const std::string log(after["MIVO.LOG"].begin(), after["MIVO.LOG"].end());
        // The whole log is compared, so a second line would be an error too. Dropping the first
        // two bytes of the message removes the square and the blank after it, which the log leaves
        // out. The date and time come from the fixture's clock.
        EXPECT_EQ(log, "> 22-Dec 02:14:00 MV01 " + std::string(c.message).substr(2) + "\r\n");
        // The log is the one file that may be added. With it taken out, the tree must equal the
        // one before the run.
        after.erase("MIVO.LOG");
        EXPECT_EQ(after, before);
        EXPECT_EQ(devices_.caller.Output(), c.callerGets != nullptr ? c.callerGets : "");
        if (linesArrive) {
            EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
        }
    }
}

// A caller's line that will not open ends the door as under RemoteAccess,
// and the log says which line it was.
TEST_F(DropStartTest, ALineThatWillNotOpenIsLoggedWithWhatItWas) {
    struct Case {
        const char* name;
        std::function<std::string(fixtures::DropCaller&)> text;
        const char* file;
        const char* setting;
        const char* line;
    };
    // The log describes the line by the way it was chosen: the setting with its value where the
    // environment names the port, standard input and output where nothing does, and the descriptor
    // for a handle.
    const Case cases[] = {
        {"a named COM port", [](fixtures::DropCaller& c) { c.comPort = 2; return fixtures::DoorSysText(c); },
         "DOOR.SYS", "MIVO_COM2=/dev/ttyS1", "MIVO_COM2=/dev/ttyS1"},
        {"standard input and output", [](fixtures::DropCaller& c) { c.comPort = 2; return fixtures::DoorSysText(c); },
         "DOOR.SYS", nullptr, "standard input and output"},
        {"a handle", [](fixtures::DropCaller& c) { c.handleFd = 6; return fixtures::Door32SysText(c); },
         "DOOR32.SYS", nullptr, "descriptor 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.setting != nullptr) {
            const std::string s = c.setting;
            setenv(s.substr(0, s.find('=')).c_str(), s.substr(s.find('=') + 1).c_str(), 1);
        }
        fixtures::DropCaller dc;
        // Node 3 appears in the log as "MV03", which shows that the node had been taken from the
        // file before the line failed to open.
        dc.node = 3;
        Drop(c.file, c.text(dc));
        // Makes the device refuse to open a line. It is put back right after the run, ahead of the
        // checks.
        devices_.portAvailable = false;
        EXPECT_EQ(RunDrop(), 0);
        devices_.portAvailable = true;
        EXPECT_FALSE(started);
        ASSERT_TRUE(Exists("MIVO.LOG"));
        const std::vector<uint8_t> log = Bytes("MIVO.LOG");
        EXPECT_EQ(std::string(log.begin(), log.end()),
                  "> 22-Dec 02:14:00 MV03 Unable to initialize fossil driver!! (" + std::string(c.line) + ")\r\n");
    }
}

TEST_F(DropStartTest, TheMinutesCountDownOnTheStatusLineAndEndTheDoor) {
    caller_.minutesLeft = 2;
    Drop("DOOR32.SYS", fixtures::Door32SysText(caller_));
    const auto before = Tree(dir_);
    std::vector<std::string> fields;
    bool after = false;
    const int code = RunDrop([&] {
        // Column 23 of row 25 is where the number of minutes begins. The ten characters include
        // the blanks after "mins", so leftovers of a longer text would be noticed.
        fields.push_back(Row(25).substr(22, 10));
        // The PC timer ticks about 18.2 times a second, so 1092 ticks are 60 seconds. Two minutes
        // become one at the first step, and the second step uses up the last one.
        AdvanceTicks(1092);
        mivo::CheckTimeAndCarrier();
        fields.push_back(Row(25).substr(22, 10));
        AdvanceTicks(1092);
        mivo::CheckTimeAndCarrier();
        // Not reached if the kit works, because the second check ends the door by unwinding out of
        // this function. The flag would reveal a door that carried on after its time.
        after = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(after);
    EXPECT_EQ(fields, (std::vector<std::string>{"2 mins    ", "1 mins    "}));
    EXPECT_NE(devices_.caller.Output().find("Sorry, daily time limit exceeded -- call back tomorrow."),
              std::string::npos);
    EXPECT_EQ(Tree(dir_), before) << "the BBS counts the minutes; its file is as it was";
}

TEST_F(DropStartTest, AHangUpOrASighupEndsTheDoorWithTheLogBesideTheProgram) {
    struct Case {
        const char* name;
        std::function<void(DropStartTest&)> end;
    };
    // A lost line and a SIGHUP are noticed in the same place, CheckTimeAndCarrier, and must have
    // the same result: exit code 0 and "Carrier lost." in the log.
    const Case cases[] = {
        {"the caller hangs up", [](DropStartTest& t) { t.devices_.caller.HangUp(); }},
        {"SIGHUP", [](DropStartTest&) { plat::RaiseSignalEvent(plat::SignalEvent::HangUp); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Drop("DOOR32.SYS", fixtures::Door32SysText(caller_));
        bool after = false;
        const int code = RunDrop([&] {
            c.end(*this);
            mivo::CheckTimeAndCarrier();
            after = true;
        });
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(after);
        // The program lives in the test's directory: MIVO.LOG is beside it.
        ASSERT_TRUE(Exists("MIVO.LOG"));
        const std::vector<uint8_t> log = Bytes("MIVO.LOG");
        EXPECT_NE(std::string(log.begin(), log.end()).find(" MV01 Carrier lost.\r\n"), std::string::npos);
    }
}

TEST_F(DropStartTest, SysopKeysWorkWithoutTheRemoteAccessFiles) {
    // LIMITS.RA lies beside the drop file; it is not the drop BBS's.
    options_.writeExitInfo = options_.writeDorInfo = options_.writeUserOn = false;
    options_.writeConfig = options_.writeModem = false;
    // The row for level 50 would allow 500 minutes. If LIMITS.RA were read when the sysop sets
    // that level, the caller's 30 minutes would change.
    options_.limits = {{10, 60, {}}, {50, 500, {}}};
    WriteBbs();
    caller_.minutesLeft = 30;
    caller_.security = 10;
    Drop("DOOR32.SYS", fixtures::Door32SysText(caller_));
    // The program Alt-J starts as its shell. /bin/true returns at once, so the test does not wait
    // for input.
    setenv("COMSPEC", "/bin/true", 1);
    const auto before = Tree(dir_);
    const int code = RunDrop([&] {
        // Alt-S: the level alone changes.
        Press(31, "50\r");
        // The digits and the Enter key were taken by the prompt for the new level. The time stays
        // at 30, which is the proof that no limits were applied.
        EXPECT_EQ(ExitInfo.SecurityLevel(), 50);
        EXPECT_EQ(ExitInfo.TimeLeft(), 30);
        EXPECT_EQ(Row(25).substr(0, 15), "Security: 50   ");
        // Alt-O: paging off for this run, no PAGESTAT.RA.
        Press(24, "O");
        EXPECT_NE(Row(24).find("[PAGE OFF]"), std::string::npos) << Row(24);
        // Up: a minute more; Alt-N: the sysop-next mark.
        Press(72);
        EXPECT_EQ(ExitInfo.TimeLeft(), 31);
        Press(49);
        EXPECT_EQ(Row(25).substr(38, 4), "[SN]");
        // Alt-J: the shell runs and the caller's time stands still; no
        // EXITINFO.BBS goes out for it and none is read back.
        Press(36);
        EXPECT_TRUE(Kit.DoorStarted);
        EXPECT_EQ(ExitInfo.TimeLeft(), 31);
        EXPECT_EQ(ExitInfo.UserName(), "John Smith");
        // Down with one minute left ends the call.
        mivo::AdjustTime(-30);
        Press(80);
        // The key press before this does not return when the door ends, so arriving here is itself
        // the failure.
        ADD_FAILURE() << "the last minute did not end the door";
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Tree(dir_), before);
}

TEST_F(DropStartTest, PromptsComeFromMivoLanguageOrAreBuiltIn) {
    struct Case {
        const char* name;
        const char* language;   // nullptr: unset
        const char* prompt65;
        const char* languageName;
        bool warns;
    };
    // The language name comes from the file name without its extension, and is "Default" for the
    // built-in texts. A missing file costs a warning but not the run: the built-in texts take its
    // place. With the variable unset those texts are the normal choice, so nothing is logged.
    const Case cases[] = {
        {"unset: the built-in texts, no warning", nullptr, "WARNING -- Time remaining:", "Default", false},
        {"a .RAL file", "GERMAN.RAL", "WARNUNG -- Restzeit:", "GERMAN", false},
        {"a .RAL file that is not there", "MISSING.RAL", "WARNING -- Time remaining:", "Default", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Just prompt 65 is given another text, and the test reads that one. Two files with
        // different texts for it show which source was used.
        fixtures::WriteRal(Path("GERMAN.RAL"), {{65, 0, "WARNUNG -- Restzeit:"}});
        // A LANGUAGE.RA of RemoteAccess is not consulted.
        fixtures::WriteRal(Path("ENGLISH.RAL"), {{65, 0, "From RemoteAccess"}});
        fixtures::WriteLanguageFile(Path("LANGUAGE.RA"), {{"English", Path("ENGLISH.RAL"), ""}});
        // The full path is given, which is also the form in which the warning quotes the missing
        // file.
        if (c.language != nullptr) setenv("MIVO_LANGUAGE", Path(c.language).c_str(), 1);
        Drop("DOOR32.SYS", fixtures::Door32SysText(caller_));
        RunDrop([&] {
            EXPECT_EQ(mivo::LanguagePrompt(65), c.prompt65);
            EXPECT_EQ(mivo::LanguageRecord.Name(), c.languageName);
        });
        // The warning is in the log beside the program, and nothing else is.
        const std::vector<uint8_t> log = Exists("MIVO.LOG") ? Bytes("MIVO.LOG") : std::vector<uint8_t>{};
        const std::string logText(log.begin(), log.end());
        // Whether the warning is present must equal the case's flag, so this one check covers both
        // the case that warns and those that must not.
        EXPECT_EQ(logText.find("WARNING: Unable to open " + Path("MISSING.RAL") + ", the built-in texts are used.") !=
                      std::string::npos,
                  c.warns)
            << logText;
        EXPECT_EQ(logText.find("Trying language 1"), std::string::npos);
    }
}

TEST_F(DropStartTest, WithoutADropFileTheDoorLooksForRemoteAccessAsBefore) {
    // A drop file lying in the directory changes nothing for a start
    // without -d.
    Drop("DOOR32.SYS", fixtures::Door32SysText(caller_));
    WriteBbs();
    // Uses Run with DoorStart and not RunDrop, so UseDropFile is never called and the name
    // remembered by Drop has no effect.
    const int code = Run([&] {
        mivo::DoorStart();
        EXPECT_EQ(DoorRun.BbsState, mivo::BbsKind::RemoteAccess);
        EXPECT_FALSE(mivo::Kit.DropFileRun);
    });
    EXPECT_EQ(code, 0);
    // The DOOR32.SYS in the directory names a descriptor. That none was asked for shows that the
    // file was not used for the caller's line.
    EXPECT_EQ(devices_.lastHandle, -1);
}

}  // namespace
}  // namespace coretest
