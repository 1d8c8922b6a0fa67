// Star codes and external programs run while the caller stays on line.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/core/door_fixture.h"

namespace coretest {
namespace {

using mivo::Directories;
using mivo::DoorRun;
using mivo::Keys;
using mivo::Kit;
using mivo::Line;
using mivo::SysopKeys;
using mivo::TimeWatch;
using mivo::UserOn;
using mivo::ExitInfo;

// Each value a code can give is set first, and one table then checks the expanded text together
// with the two flags that come back beside it.
TEST_F(DoorTest, StarCodes) {
    ExitInfo.SetUserName("John Smith");
    ExitInfo.SetConnectSpeed(2400);
    ExitInfo.SetTimeLeft(25);
    ExitInfo.SetInteger(1299, 77);
    Line.NodeNumber = 2;
    Line.ComPort = 1;
    mivo::Screen.AnsiMode = true;
    setenv("COMSPEC", "C:\\COMMAND.COM", 1);
    struct Case {
        const char* command;
        const char* text;
        // Set by *H in either case; the code itself leaves no text, so "x *h y" becomes "x  y"
        // with both spaces kept.
        bool keepPort;
        // Set by *#, independently of the port flag, as the "x *H*# y" row shows by raising both.
        bool clearChat;
    };
    // Letters count in either case, and codes need nothing between them: *n*t gives 2 and then 25,
    // so "225". A star that begins no known code stays as it is and the scan goes on at the next
    // character, which is why **N gives "*2". The codes in the "*!*0*1*A*D*M*m" row vanish without
    // raising a flag.
    const Case cases[] = {
        {"C:\\DOORS\\X.EXE *N *T", "C:\\DOORS\\X.EXE 2 25", false, false},
        {"*C", "C:\\COMMAND.COM", false, false},
        {"*F/*L", "John/Smith", false, false},
        {"*B *P *G *R", "2400 1 1 77", false, false},
        {"x *h y", "x  y", true, false},
        {"x *H*# y", "x  y", true, true},
        {"*X and ** stay", "*X and ** stay", false, false},
        {"a trailing *", "a trailing *", false, false},
        {"*!*0*1*A*D*M*m", "", false, false},
        {"**N", "*2", false, false},
        {"*n*t", "225", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const mivo::ExpandedCommand e = mivo::ExpandStarCodes(c.command);
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.keepPort, c.keepPort);
        EXPECT_EQ(e.clearChat, c.clearChat);
    }
}

TEST_F(DoorTest, StarCodeNamesAndLimits) {
    struct Case {
        const char* name;
        const char* command;
        const char* text;
    };
    // The name is split at its first space: *F takes what stands before it and *L all the rest. A
    // name without a space serves whole for both codes.
    const Case cases[] = {
        {"John Smith", "*F|*L", "John|Smith"},
        {"Cher", "*F|*L", "Cher|Cher"},
        // A replacement is never scanned for codes again.
        {"Mr *N Star", "*L", "*N Star"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExitInfo.SetUserName(c.name);
        EXPECT_EQ(mivo::ExpandStarCodes(c.command).text, c.text);
    }
    // The command interpreter's name is the system's: a Linux path keeps its
    // full length, beyond a DOS text's 255 characters too.
    const std::string comspec = "/" + std::string(299, 'S');
    setenv("COMSPEC", comspec.c_str(), 1);
    EXPECT_EQ(mivo::ExpandStarCodes("*C").text, comspec);
    // Text after the long path must survive too: 300 characters of path and 5 more make 305. The
    // test sets no node itself and relies on *N giving 1 at the start.
    EXPECT_EQ(mivo::ExpandStarCodes("*C /c *N").text, comspec + " /c 1");
    // A negative value gives "0".
    ExitInfo.SetInteger(1299, -5);
    EXPECT_EQ(mivo::ExpandStarCodes("*R").text, "0");
}

// The words of a command: spaces part the sysop's words; a caller's text
// is inside one word whatever it holds, and a code of his that stands alone
// is a word even when empty.
TEST_F(DoorTest, CommandWordsKeepACallersTextTogether) {
    struct Case {
        const char* name;
        const char* command;
        std::vector<std::string> words;
    };
    // A code joins whatever touches it, so x*L*Fy becomes the single word "x" + "Ann Q. Public" +
    // "Jo" + "y". Only the first space of the name is dropped, hence the spaces kept around " Two
    // Spaces ". An empty name still yields two empty words, while *h, which is no caller's text,
    // yields none.
    const Case cases[] = {
        {"John Smith", "  PROG  *F  *L ", {"PROG", "John", "Smith"}},
        {"Jo Ann Q. Public", "PROG *L", {"PROG", "Ann Q. Public"}},
        {"Jo Ann Q. Public", "PROG x*L*Fy z", {"PROG", "xAnn Q. PublicJoy", "z"}},
        {"Jo  Two  Spaces ", "PROG *L", {"PROG", " Two  Spaces "}},
        {"", "PROG *F *L *N", {"PROG", "", "", "1"}},
        {"Cher", "PROG *h *F", {"PROG", "Cher"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ExitInfo.SetUserName(c.name);
        EXPECT_EQ(mivo::CommandWords(mivo::ExpandStarCodes(c.command)), c.words);
    }
    // A caller's text cut at the end of the command text stays one word.
    ExitInfo.SetUserName("A " + std::string(34, 'b'));
    // The 230 letters and the space use 231 of the 255 characters, which leaves room for 24 of the
    // 34 letters that *L stands for.
    const std::string command = std::string(230, 'p') + " *L";
    const std::vector<std::string> words = mivo::CommandWords(mivo::ExpandStarCodes(command));
    // The count is asserted because the next check indexes the second word.
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[1], std::string(24, 'b'));
}

TEST_F(DoorTest, CommandInterpreterFallsBackToShell) {
    const char* shell = std::getenv("SHELL");
    // The value is copied because the pointer from getenv may no longer hold after the environment
    // is changed below.
    const std::string keptShell = shell != nullptr ? shell : "";
    const char* comspec = std::getenv("COMSPEC");
    const std::string keptComspec = comspec != nullptr ? comspec : "";
    unsetenv("COMSPEC");   // the fall-back is what is checked here
    setenv("SHELL", "/bin/zsh", 1);
    EXPECT_EQ(mivo::ExpandStarCodes("*C").text, "/bin/zsh");
    // With COMSPEC gone as well, only the last resort is left, so the order is COMSPEC, then
    // SHELL, then /bin/sh.
    unsetenv("SHELL");
    EXPECT_EQ(mivo::ExpandStarCodes("*C").text, "/bin/sh");
    // A variable that was not set at the start needs nothing here, since it has already been unset
    // above.
    if (shell != nullptr) setenv("SHELL", keptShell.c_str(), 1);
    if (comspec != nullptr) setenv("COMSPEC", keptComspec.c_str(), 1);
}

// A program on drive C that records its arguments and working directory and
// changes EXITINFO.BBS the way a door program may.
class ExternalTest : public DoorTest {
public:
    void SetUp() override {
        DoorTest::SetUp();
        fs::create_directories(Path("c/DOORS"));
        // Maps drive C to the test's own directory, so that C:\DOORS\X.EXE in a command finds the
        // script written below.
        setenv("MIVO_DRIVE_C", Path("c").c_str(), 1);
        const std::string script = Path("c/DOORS/X.EXE");
        std::ofstream out(script);
        // The records go beside the script, found through $0, so they do not depend on the working
        // directory. args.txt is emptied first and then gets one line for each argument, which
        // makes word boundaries visible. The letter c is byte 99, and conv=notrunc keeps the rest
        // of the drop file intact.
        out << "#!/bin/sh\n"
               "dir=$(dirname \"$0\")\n"
               "pwd > \"$dir/cwd.txt\"\n"
               ": > \"$dir/args.txt\"\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/args.txt\"; done\n"
               // TimeLeft := 99 and WantsChat := 1 in the BBS's file.
               "printf 'c' | dd of=\"$EXITINFO\" bs=1 seek=1293 conv=notrunc 2>/dev/null\n"
               "printf '\\001' | dd of=\"$EXITINFO\" bs=1 seek=1317 conv=notrunc 2>/dev/null\n";
        // The file must be closed before it is run: the text has to be flushed, and Linux refuses
        // to execute a file that is still open for writing.
        out.close();
        // A newly created file has no execute permission; owner_all adds it.
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        // The script inherits this variable and finds the drop file through it, whatever directory
        // it starts in.
        setenv("EXITINFO", Path("EXITINFO.BBS").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("EXITINFO");
        DoorTest::TearDown();
    }
    // Gives the whole file as text; a file that cannot be opened reads as an empty string, just
    // like an empty one.
    std::string Recorded(const std::string& name) {
        std::ifstream in(Path("c/DOORS/" + name));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ExternalTest, RunsTheProgramWithItsArgumentsAndReadsTheDropFileBack) {
    options_.node = 2;
    options_.timeLeft = 25;
    options_.name = "John Smith";
    WriteBbs();
    fs::create_directory(Path("work"));
    Run([&] {
        mivo::DoorStart();
        ASSERT_EQ(Line.NodeNumber, 2);
        // The door moves away from the start directory, so that the program's directory and the
        // one returned to can be told apart.
        ASSERT_EQ(plat::ChangeDir(Path("work")), plat::kOk);
        // Ten unpolled minutes pass before the program; the program's own
        // run starts the watch afresh.
        AdvanceTicks(10 * 1092);
        // Any value but zero will do; it shows that the run resets the count.
        Keys.IdleTicks = 500;
        mivo::RunExternal("C:\\DOORS\\X.EXE *N *T *F;rm");
        EXPECT_EQ(Recorded("args.txt"), "2\n25\nJohn;rm\n");
        EXPECT_EQ(Recorded("cwd.txt"), dir_ + "\n") << "the program starts in the start directory";
        EXPECT_EQ(fs::current_path(), fs::path(Path("work"))) << "and the door goes back where it was";
        EXPECT_EQ(ExitInfo.TimeLeft(), 99) << "what the program wrote is read back";
        EXPECT_TRUE(ExitInfo.WantsChat());
        EXPECT_EQ(Keys.IdleTicks, 0);
        EXPECT_FALSE(TimeWatch.ExternalRunning);
        // Had the watch kept its old start, the ten minutes would come off now and leave 89.
        mivo::CheckTimeAndCarrier();
        EXPECT_EQ(ExitInfo.TimeLeft(), 99) << "no minute charged for the time before";
    });
}

// A caller's name goes in through *F and *L; whatever it holds, it is one
// argument of the program for each code, never a command, an option or
// arguments of its own.
TEST_F(ExternalTest, NamesAreArgumentsAndNeverCommands) {
    struct Case { const char* name; const char* command; const char* args; };
    const Case cases[] = {
        {"John Smith", "C:\\DOORS\\X.EXE *F *L", "John\nSmith\n"},
        {"Jo;touch P1 $(touch P2)", "C:\\DOORS\\X.EXE *F *L", "Jo;touch\nP1 $(touch P2)\n"},
        {"A|touch P3 `touch P4`", "C:\\DOORS\\X.EXE *L&*F", "P3 `touch P4`&A|touch\n"},
        {"Bob $(id)`id`;rm -rf /tmp/x", "C:\\DOORS\\X.EXE *F *L *N", "Bob\n$(id)`id`;rm -rf /tmp/x\n1\n"},
        {"Ann --help -rf", "C:\\DOORS\\X.EXE --user=*L  last", "--user=--help -rf\nlast\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh directory and script, so no record or made file carries over. The
        // framework's own SetUp and TearDown pair up with the first and last of these calls.
        TearDown();
        SetUp();
        options_.name = c.name;
        WriteBbs();
        Run([&] {
            mivo::DoorStart();
            mivo::RunExternal(c.command);
            EXPECT_EQ(Recorded("args.txt"), c.args);
        });
        // A shell run on the expanded text would create these through the touch commands in the
        // names; both the start directory and the program's directory are searched.
        for (const char* made : {"P1", "P2", "P3", "P4"}) {
            EXPECT_FALSE(fs::exists(Path(made)) || fs::exists(Path("c/DOORS/") + made)) << made << " was made";
        }
    }
}

// The script writes 1 to the chat wish while it runs, so clearing the wish only beforehand would
// not be enough: it would come back when the drop file is read.
TEST_F(ExternalTest, ChatWishIsClearedWithHash) {
    options_.wantsChat = true;
    WriteBbs();
    Run([&] {
        mivo::DoorStart();
        mivo::RunExternal("C:\\DOORS\\X.EXE *#");
        EXPECT_FALSE(ExitInfo.WantsChat());
        EXPECT_EQ(Recorded("args.txt"), "");
    });
}

TEST_F(ExternalTest, DropFilesAreWrittenBeforeTheProgram) {
    options_.timeLeft = 40;
    WriteBbs();
    Run([&] {
        mivo::DoorStart();
        // The file still says 40 from WriteBbs, so a 33 seen by the program proves that the value
        // in memory was written out first.
        ExitInfo.SetTimeLeft(33);
        // The program sees the call as it stands: our script copies the
        // minutes byte before changing it.
        std::ofstream(Path("c/DOORS/X.EXE"))
            << "#!/bin/sh\n"
               "od -An -tu1 -j1293 -N1 \"$EXITINFO\" | tr -d ' ' > \"$(dirname \"$0\")/args.txt\"\n";
        // The temporary stream above is closed at the end of its statement, before this run, and
        // rewriting the existing script keeps its execute permission.
        mivo::RunExternal("C:\\DOORS\\X.EXE");
        EXPECT_EQ(Recorded("args.txt"), "33\n");
    });
}

TEST_F(ExternalTest, UserOnStatusIsPutBack) {
    options_.name = "John Smith";
    options_.node = 1;
    WriteBbs();
    Run([&] {
        mivo::DoorStart();
        ASSERT_TRUE(UserOn.Found);
        // Set in memory after the start; the record in the file must hold both values once the
        // program has ended.
        UserOn.Record.SetStatus(255);
        UserOn.Record.SetStatusText("Walltalk");
        mivo::RunExternal("C:\\DOORS\\X.EXE");
        const std::vector<uint8_t> u = Bytes("USERON.BBS");
        mivo::UserOnRecordImage r;
        std::copy(u.begin(), u.begin() + 214, r.data());
        EXPECT_EQ(r.Status(), 255);
        EXPECT_EQ(r.StatusText(), "Walltalk");
    });
}

TEST_F(ExternalTest, MissingProgramIsNotReported) {
    WriteBbs();
    // Shows that control comes back to the door after the failed start, which the result of Run
    // alone would not prove.
    bool after = false;
    EXPECT_EQ(Run([&] {
                  mivo::DoorStart();
                  mivo::RunExternal("C:\\DOORS\\NOTHERE.EXE a b");
                  after = true;
              }),
              0);
    EXPECT_TRUE(after);
}

TEST_F(ExternalTest, PortIsReleasedAndTakenAgain) {
    options_.speed = 2400;
    options_.comPort = 1;
    WriteBbs();
    Run([&] {
        mivo::DoorStart();
        ASSERT_FALSE(Kit.LocalMode);
        // DoorStart may already have touched the port, so the checks compare the counts before and
        // after the run instead of using totals.
        const int deinits = devices_.caller.deinits;
        const int inits = devices_.caller.inits;
        mivo::RunExternal("C:\\DOORS\\X.EXE");
        EXPECT_EQ(devices_.caller.deinits - deinits, 1);
        EXPECT_EQ(devices_.caller.inits - inits, 1);
        EXPECT_TRUE(mivo::CarrierPresent());
    });
}

TEST_F(DoorTest, FileLockingIsAvailable) {
    struct Case {
        const char* name;
        std::function<void(DoorTest&)> prepare;
    };
    // The last case creates COMMAND.COM, which the check after the loop opens, so it must stay in
    // the table.
    const Case cases[] = {
        {"COMSPEC unset", [](DoorTest&) { unsetenv("COMSPEC"); }},
        {"COMSPEC missing", [](DoorTest&) { setenv("COMSPEC", "/nonexistent/COMMAND.COM", 1); }},
        {"COMSPEC a writable file", [](DoorTest& t) {
             fixtures::WriteFileBytes(t.Path("COMMAND.COM"), {1, 2, 3, 4});
             setenv("COMSPEC", t.Path("COMMAND.COM").c_str(), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(*this);
        // Cleared for each case, so that a true left by the one before cannot pass for a new
        // result.
        DoorRun.LockingAvailable = false;
        mivo::TestFileLocking();
        EXPECT_TRUE(DoorRun.LockingAvailable);
    }
    // The test leaves no lock behind.
    plat::File other;
    ASSERT_EQ(other.Open(Path("COMMAND.COM"), 0x02), plat::kOk);
    EXPECT_EQ(other.LockRange(1, 1), plat::kOk);
}

TEST_F(DoorTest, RegionLocksCountInRecordsAndHonourTheTest) {
    fixtures::WriteFileBytes(Path("DATA.BIN"), std::vector<uint8_t>(1000, 0));
    // Two separate opens of one file stand for two programs; locks must conflict between them even
    // inside one process.
    plat::File a, b;
    ASSERT_EQ(a.Open(Path("DATA.BIN"), 0x42), plat::kOk);
    ASSERT_EQ(b.Open(Path("DATA.BIN"), 0x42), plat::kOk);
    DoorRun.LockingAvailable = false;
    // The region is given in records: record 2 of 100 bytes starts at 200 and one record ends at
    // 299. The result is 0 although nothing is locked, as b's lock on the same bytes then shows.
    EXPECT_EQ(mivo::LockRegion(a, 2, 1, 100), 0) << "does nothing while locking is off";
    EXPECT_EQ(b.LockRange(200, 100), plat::kOk);
    // b must let go first, or a's real lock on these bytes below would be refused.
    b.UnlockRange(200, 100);
    DoorRun.LockingAvailable = true;
    EXPECT_EQ(mivo::LockRegion(a, 2, 1, 100), 0);
    EXPECT_NE(b.LockRange(250, 10), plat::kOk) << "bytes 200-299 are held";
    // Byte 300 is the first one past the region, so this lock checks its upper edge.
    EXPECT_EQ(b.LockRange(300, 10), plat::kOk);
    EXPECT_EQ(mivo::UnlockRegion(a, 2, 1, 100), 0);
    EXPECT_EQ(b.LockRange(250, 10), plat::kOk);
}

}  // namespace
}  // namespace coretest
