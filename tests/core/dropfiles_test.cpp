// Finding RemoteAccess, the drop files and the configuration files.
#include <chrono>
#include <thread>

#include "tests/core/door_fixture.h"

namespace coretest {
namespace {

using mivo::Config;
using mivo::Directories;
using mivo::DoorRun;
using mivo::Keys;
using mivo::Kit;
using mivo::Line;
using mivo::SysopKeys;
using mivo::TimeWatch;
using mivo::UserOn;
using mivo::ExitInfo;

// Loads ExitInfo and the configuration the way DoorStart does, without the
// rest of the start-up.
void LoadBbs(DoorTest& t) {
    // DoorInit has to run first, because the next line builds the path from
    // Directories.StartDirectory. DetectBbs comes before ReadExitInfo, since it may move
    // DoorRun.ExitInfoPath to the system path of CONFIG.RA, and the record must be read from where
    // the path points in the end.
    mivo::DoorInit((t.dir_ + "/WALLTALK").c_str());
    DoorRun.ExitInfoPath = plat::FullPath(Directories.StartDirectory + "EXITINFO.BBS");
    mivo::DetectBbs();
    mivo::ReadExitInfo();
}

// ReadDorInfo takes the port from the digit right after "COM" on the fourth line and yields 0 when
// there is no such digit. Line ends may be CR LF or LF, and the last line may lack one.
TEST_F(DoorTest, DorInfoFourthLineNamesThePort) {
    struct Case {
        const char* name;
        std::string content;
        uint8_t port;
    };
    // The last two rows guard against long input. "COM4" followed by 300 letters still gives 4, as
    // what comes after the digit does not matter, while 200000 bytes without a line end count as
    // one line and so leave no fourth line to read.
    const Case cases[] = {
        {"COM1", "BBS\r\nSysop\r\nPerson\r\nCOM1\r\n2400 BAUD,N,8,1\r\n", 1},
        {"COM0 is a local call", "BBS\r\nSysop\r\nPerson\r\nCOM0\r\n", 0},
        {"COM2 without a final line end", "BBS\r\nSysop\r\nPerson\r\nCOM2", 2},
        {"lines ended by LF alone", "BBS\nSysop\nPerson\nCOM3\n", 3},
        {"fourth line too short", "BBS\r\nSysop\r\nPerson\r\nCOM\r\n", 0},
        {"only three lines", "BBS\r\nSysop\r\nPerson\r\n", 0},
        {"no digit after COM", "BBS\r\nSysop\r\nPerson\r\nCOMX\r\n", 0},
        {"empty file", "", 0},
        {"overlong fourth line", "BBS\r\nSysop\r\nPerson\r\nCOM4" + std::string(300, 'x') + "\r\n", 4},
        {"one endless line", std::string(200000, 'A'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test body, so the fixture is taken down and set up again for each.
        // The framework's own SetUp before the body and TearDown after it keep the calls paired.
        // Whatever a case needs is set after SetUp.
        TearDown();
        SetUp();
        WriteBbs();
        // Replaces the DORINFO1.DEF that WriteBbs has just written, so it must come after that
        // call and before the file is read.
        fixtures::WriteFileBytes(Path("DORINFO1.DEF"), std::vector<uint8_t>(c.content.begin(), c.content.end()));
        LoadBbs(*this);
        mivo::ReadDorInfo();
        EXPECT_EQ(Line.ComPort, c.port);
    }
}

// The caller's own record lies between usersBefore and usersAfter, so the file holds John Smith
// (node 2), Mary Major (5), John Smith (3), JOHN SMITH (7) and John Smit (8). The search must
// neither stop at the first match nor accept another letter case or a shorter name.
TEST_F(DoorTest, UserOnLastExactMatchWins) {
    options_.name = "John Smith";
    options_.node = 3;
    options_.usersBefore = {{"John Smith", "", 2, "", 0, ""}, {"Mary Major", "", 5, "", 0, ""}};
    options_.usersAfter = {{"JOHN SMITH", "", 7, "", 0, ""}, {"John Smit", "", 8, "", 0, ""}};
    WriteBbs();
    LoadBbs(*this);
    mivo::ReadDorInfo();
    EXPECT_EQ(Line.NodeNumber, 3) << "the later record wins; letter case counts";
    // Index counts from 0: two records come before the caller's own, so the match is number 2.
    // WriteUserOn depends on this index to find the record it rewrites.
    EXPECT_EQ(UserOn.Index, 2u);
    EXPECT_TRUE(UserOn.Found);
    EXPECT_EQ(UserOn.Record.Name(), "John Smith");
}

// With neither USERON.BBS nor DORINFO1.DEF there is nothing to take a node or a port from, so the
// node stays 1 and the port 0. The absence of either file is no error here.
TEST_F(DoorTest, WithoutUserOnTheNodeStaysOne) {
    options_.writeUserOn = false;
    options_.writeDorInfo = false;
    WriteBbs();
    LoadBbs(*this);
    mivo::ReadDorInfo();
    EXPECT_EQ(Line.NodeNumber, 1);
    EXPECT_EQ(Line.ComPort, 0);
    // UserOn.Found is what allows a write. Without USERON.BBS the call must do nothing, and above
    // all must not create the file for a BBS that keeps none.
    mivo::WriteUserOn();
    EXPECT_FALSE(Exists("USERON.BBS"));
}

// The file holds three records of 214 bytes: Mary Major at 0, the caller at 214 and Ned Flanders
// at 428. A write at a wrong offset or of a wrong length would damage the neighbours, so both are
// compared byte for byte.
TEST_F(DoorTest, WriteUserOnRefreshesOnlyTheCallersRecord) {
    options_.name = "John Smith";
    options_.location = "Springfield";
    options_.node = 2;
    options_.usersBefore = {{"Mary Major", "MM", 1, "Shelbyville", 1, "Browsing"}};
    options_.usersAfter = {{"Ned Flanders", "Ned", 3, "Springfield", 1, "Chatting"}};
    WriteBbs();
    const std::vector<uint8_t> before = Bytes("USERON.BBS");
    LoadBbs(*this);
    mivo::ReadDorInfo();
    // The handle is changed in memory after the files are read, so the record on disk is out of
    // date and the write has something to refresh. Finding "Smithers" in the file shows that
    // WriteUserOn takes the handle from ExitInfo.
    ExitInfo.SetUserHandle("Smithers");
    mivo::WriteUserOn();
    const std::vector<uint8_t> after = Bytes("USERON.BBS");
    // This is an ASSERT because the comparisons below walk both buffers by fixed offsets, and with
    // different sizes they could run past the end of one of them.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 214, before.begin())) << "line 1 untouched";
    EXPECT_TRUE(std::equal(after.begin() + 428, after.end(), before.begin() + 428)) << "line 3 untouched";
    mivo::UserOnRecordImage mine;
    // Bytes 214 to 427 are the second record. They are copied into a record image so that its
    // fields can be read through the accessors.
    std::copy(after.begin() + 214, after.begin() + 428, mine.data());
    EXPECT_EQ(mine.Handle(), "Smithers");
    EXPECT_EQ(mine.Name(), "John Smith");
    EXPECT_EQ(mine.City(), "Springfield");
}

// When no record carries the caller's name, the write-back has no place of its own. It must not
// fall back on the first record, which belongs to somebody else.
TEST_F(DoorTest, WriteUserOnWithoutTheCallersRecordOverwritesNobody) {
    options_.name = "John Smith";
    WriteBbs();
    // USERON.BBS holds only other lines.
    fixtures::BbsOptions other = options_;
    other.name = "Mary Major";
    other.node = 4;
    fixtures::WriteBbs(other);
    // Writing options_ last leaves the other files with John Smith as the caller. USERON.BBS is
    // then replaced below by a single record for Mary Major, so the name that is searched for does
    // not occur in it.
    fixtures::WriteBbs(options_);
    mivo::UserOnRecordImage mary;
    mary.SetName("Mary Major");
    mary.SetByte(72, 4);
    fixtures::WriteFileBytes(Path("USERON.BBS"), std::vector<uint8_t>(mary.data(), mary.data() + mary.size()));
    LoadBbs(*this);
    mivo::ReadDorInfo();
    EXPECT_FALSE(UserOn.Found);
    mivo::WriteUserOn();
    const std::vector<uint8_t> after = Bytes("USERON.BBS");
    // The comparison takes in the length too, so an appended record would fail it just as an
    // overwritten one would.
    EXPECT_EQ(after, std::vector<uint8_t>(mary.data(), mary.data() + mary.size()));
}

// CONFIG.RA can be reached here only through the RA variable: the door's directory is newly made
// and empty, and C: has a meaning only through MIVO_DRIVE_C. The path text differs in letter case
// from the directory on disk, which is "ra".
TEST_F(DoorTest, ConfigFoundThroughRaVariableAndDriveMapping) {
    // The BBS lives on drive C, the door runs in a directory of its own.
    const std::string drive = Path("drive-c");
    options_.directory = drive + "/ra";
    options_.systemPathText = "C:\\RA";
    WriteBbs();
    fs::create_directory(Path("door"));
    fs::current_path(Path("door"));
    setenv("MIVO_DRIVE_C", drive.c_str(), 1);
    setenv("RA", "c:\\ra", 1);
    mivo::DoorInit(nullptr);
    // Neither the letter case of the file name nor that of the variable's name has to match:
    // "Config.RA" finds CONFIG.RA, and "ra" finds the variable RA.
    EXPECT_TRUE(mivo::FindRaFile("Config.RA", "ra"));
    // A variable that names a real directory is not enough; the file itself must be there.
    EXPECT_FALSE(mivo::FindRaFile("Nothing.RA", "RA"));
    DoorRun.ExitInfoPath = plat::FullPath(Directories.StartDirectory + "EXITINFO.BBS");
    mivo::DetectBbs();
    EXPECT_TRUE(Config.ConfigLoaded);
    // The variable holds "c:\ra", while the file holds "C:\RA". The result has the file's capitals
    // and a closing backslash added, so that a file name can be appended directly.
    EXPECT_EQ(Config.SystemPath, "C:\\RA\\") << "the system path is the file's own, not the variable";
    // DetectBbs has replaced the path in the start directory, set a few lines above, by one in the
    // system directory. The next check follows it to the host's lower-case "ra" directory.
    EXPECT_EQ(DoorRun.ExitInfoPath, plat::FullPath("C:\\RA\\EXITINFO.BBS"));
    EXPECT_EQ(plat::HostPath(DoorRun.ExitInfoPath).value_or(""), drive + "/ra/EXITINFO.BBS");
    EXPECT_EQ(mivo::ModemImage.ErrorFreeSuffix(), "/ARQ");
}

// Host file systems may tell CONFIG.RA from config.ra, while DOS names do not. Status colour 5
// works as a mark: seeing it in ConfigImage proves that the renamed file was really read.
TEST_F(DoorTest, ConfigFoundWhateverItsLetterCase) {
    for (const char* stored : {"CONFIG.RA", "config.ra", "Config.Ra"}) {
        SCOPED_TRACE(stored);
        TearDown();
        SetUp();
        options_.statusFg = 5;
        WriteBbs();
        fs::rename(Path("CONFIG.RA"), Path(stored));
        mivo::DoorInit(nullptr);
        mivo::DetectBbs();
        EXPECT_TRUE(Config.ConfigLoaded);
        EXPECT_EQ(mivo::ConfigImage.StatusForeground(), 5);
    }
}

// Both places hold a usable CONFIG.RA, and the two differ in the status colour, 3 in the start
// directory and 9 where RA points. Reading 3 shows that the variable is a fallback and not an
// override.
TEST_F(DoorTest, ConfigInStartDirectoryWinsOverRa) {
    options_.statusFg = 3;
    WriteBbs();
    fixtures::BbsOptions other = options_;
    other.directory = Path("other");
    other.statusFg = 9;
    fixtures::WriteBbs(other);
    setenv("RA", other.directory.c_str(), 1);
    mivo::DoorInit(nullptr);
    mivo::DetectBbs();
    EXPECT_EQ(mivo::ConfigImage.StatusForeground(), 3);
}

// On a multi-line system several nodes share the system directory, so the drop files have to stay
// in the node's own. Unlike the single-line case with the RA variable above, DetectBbs must leave
// ExitInfoPath in the start directory.
TEST_F(DoorTest, MultiLineKeepsExitInfoInTheStartDirectory) {
    options_.multiLine = true;
    options_.directory = Path("ra");
    options_.nodeDirectory = dir_;
    options_.comPort = 2;
    options_.speed = 2400;
    WriteBbs();
    setenv("RA", options_.directory.c_str(), 1);
    LoadBbs(*this);
    EXPECT_EQ(plat::HostPath(DoorRun.ExitInfoPath).value_or(""), Path("EXITINFO.BBS"));
    mivo::ReadDorInfo();
    EXPECT_EQ(Line.ComPort, 2) << "DORINFO1.DEF of a multi-line system is the node's own";
}

// A file shorter than the record (an external program that left it half
// written, say) is a failed read: the door ends, and the record the BBS
// gets back is the one the door held, not a mix of the two.
TEST_F(DoorTest, ShortExitInfoIsAFailedReadAndLeavesTheRecordAsItWas) {
    WriteBbs();
    LoadBbs(*this);
    ASSERT_TRUE(Kit.ExitInfoLoaded);
    // A full copy of the record taken before the bad read, for the comparison at the end.
    const mivo::ExitInfoRecord held = ExitInfo;
    std::vector<uint8_t> e = Bytes("EXITINFO.BBS");
    // One byte less than the record is the tightest case. The content is also replaced by a
    // pattern (0, 7, 14 and so on, wrapping at 256), so that bytes copied into ExitInfo before the
    // shortage was noticed would show up.
    e.resize(e.size() - 1);
    for (size_t i = 0; i < e.size(); ++i) e[i] = static_cast<uint8_t>(i * 7);
    fixtures::WriteFileBytes(Path("EXITINFO.BBS"), e);
    bool ended = false;
    // In the tests the end of the door arrives as a DoorEndUnwind exception. Code 0 without the
    // run-time error mark means that the door closed in the ordinary way after its message.
    try {
        mivo::ReadExitInfo();
    } catch (const mivo::DoorEndUnwind& end) {
        ended = true;
        EXPECT_EQ(end.end.code, 0);
        EXPECT_FALSE(end.end.runtimeError);
    }
    // The checks in the handler do not run if nothing is thrown, so a read that wrongly succeeds
    // is caught here.
    EXPECT_TRUE(ended);
    EXPECT_TRUE(std::equal(held.data(), held.data() + held.size(), ExitInfo.data()));
}

// A file longer than the record is accepted, and the write-back goes over the record in place.
// Creating the file anew or cutting it to the record's length would lose the five bytes added
// here.
TEST_F(DoorTest, WriteExitInfoKeepsWhatFollowsTheRecord) {
    WriteBbs();
    std::vector<uint8_t> e = Bytes("EXITINFO.BBS");
    e.insert(e.end(), {1, 2, 3, 4, 5});
    fixtures::WriteFileBytes(Path("EXITINFO.BBS"), e);
    LoadBbs(*this);
    mivo::WriteExitInfo();
    const std::vector<uint8_t> after = Bytes("EXITINFO.BBS");
    ASSERT_EQ(after.size(), e.size());
    EXPECT_TRUE(std::equal(after.end() - 5, after.end(), e.end() - 5));
}

TEST_F(DoorTest, VersionTable) {
    struct Case {
        uint16_t version;
        bool usable;
    };
    // The boundary lies between 0x1FF and 0x200. ConfigLoaded is true on both sides of it, so an
    // old version does not mean that CONFIG.RA was not found; what changes is whether MODEM.RA is
    // read after it.
    for (const Case c : {Case{0x1FF, false}, Case{0x200, true}, Case{0x250, true}, Case{0, false}}) {
        SCOPED_TRACE(c.version);
        TearDown();
        SetUp();
        options_.version = c.version;
        WriteBbs();
        mivo::DoorInit(nullptr);
        // Starts from an empty record, so that the version judged by FindSystemPath is the one in
        // this case's file. FindSystemPath is called directly, without the rest of DetectBbs.
        mivo::ConfigImage.Clear();
        mivo::FindSystemPath();
        EXPECT_TRUE(Config.ConfigLoaded);
        // An old CONFIG.RA leaves MODEM.RA unread.
        EXPECT_EQ(mivo::ModemImage.ErrorFreeSuffix(), c.usable ? "/ARQ" : "");
    }
}

// ApplyLimits picks a row of LIMITS.RA by level, sets the time left to the daily minutes less the
// minutes used, but to no less than 1, and takes a limit for the line speed from the same row.
TEST_F(DoorTest, LimitsChooseTheHighestLevelNotAboveTheNewOne) {
    struct Row {
        uint16_t level, daily, local, other;
    };
    // Level 50 occurs twice to settle ties. For level 75 the highest level not above it is 50 and
    // the first such row counts, giving 60 daily minutes and not 90.
    const Row rows[] = {{10, 30, 1, 2}, {50, 60, 11, 12}, {50, 90, 21, 22}, {100, 120, 31, 32}};
    struct Case {
        const char* name;
        uint16_t level;
        int16_t used;
        uint16_t speed;
        uint16_t timeLeft;
        uint16_t speedLimit;
    };
    // With 60 daily minutes, 45 used leaves 15, 60 used gives 0 and is raised to 1, and -10 used
    // gives 70. Level 5 lies below each row, so the daily minutes count as 0, the time becomes 1
    // and the speed limit 0.
    const Case cases[] = {
        {"75 picks the first 50", 75, 45, 0, 15, 11},
        {"daily 60, used 60", 75, 60, 0, 1, 11},
        {"daily 60, used -10", 75, -10, 0, 70, 11},
        {"38400 bps uses the other-speed word", 50, 0, 38400, 60, 12},
        {"5 picks none", 5, 0, 0, 1, 0},
        {"100 exactly", 100, 20, 0, 100, 31},
        {"above every level", 65535, 0, 0, 120, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        options_.limits.clear();
        for (const Row& r : rows) {
            fixtures::LimitsRow l;
            l.level = r.level;
            l.daily = r.daily;
            // Two words of the speed table get different values to show which one was read: index
            // 11 is used at speed 0, and index 10 at 38400. The row's other words are left as they
            // are.
            l.speed[11] = r.local;
            l.speed[10] = r.other;
            options_.limits.push_back(l);
        }
        options_.minutesUsed = c.used;
        options_.speed = c.speed;
        // 33 is the result of none of the cases, so a time that ApplyLimits failed to set would be
        // noticed.
        options_.timeLeft = 33;
        WriteBbs();
        LoadBbs(*this);
        mivo::ApplyLimits(c.level);
        EXPECT_EQ(ExitInfo.SecurityLevel(), c.level);
        EXPECT_EQ(ExitInfo.TimeLeft(), c.timeLeft);
        EXPECT_EQ(ExitInfo.SpeedLimitValue(), c.speedLimit);
    }
}

// A missing file differs from a file without a matching row. The latter cuts the time to 1 minute,
// while here the 33 minutes stay and the level is still changed.
TEST_F(DoorTest, LimitsMissingChangesOnlyTheLevel) {
    options_.writeLimits = false;
    options_.timeLeft = 33;
    WriteBbs();
    LoadBbs(*this);
    mivo::ApplyLimits(200);
    EXPECT_EQ(ExitInfo.SecurityLevel(), 200);
    EXPECT_EQ(ExitInfo.TimeLeft(), 33);
}

TEST_F(DoorTest, LimitsWithAPartialRecordIsARunTimeError) {
    WriteBbs();
    std::vector<uint8_t> l = Bytes("LIMITS.RA");
    // Taking 7 bytes off whole 80-byte records leaves a length that 80 does not divide. The read
    // must end in a run-time error with code 100 that names the file and its size, and not quietly
    // use the complete records.
    l.resize(l.size() - 7);
    fixtures::WriteFileBytes(Path("LIMITS.RA"), l);
    LoadBbs(*this);
    try {
        mivo::ApplyLimits(10);
        ADD_FAILURE() << "no run-time error";
    } catch (const mivo::DoorEndUnwind& e) {
        EXPECT_TRUE(e.end.runtimeError);
        EXPECT_EQ(e.end.code, 100);
        EXPECT_EQ(e.end.reason, Path("LIMITS.RA") + " is " + mivo::GroupedNumber(static_cast<int64_t>(l.size())) +
                                    " bytes, not a whole number of 80-byte records");
    }
}

// A remote call is reached through the port DORINFO1.DEF names: a file that
// names none is said in the log, with what it holds. A local call needs no
// port, and nothing is said.
TEST_F(DoorTest, ADorInfoThatNamesNoPortIsSaidForARemoteCall) {
    struct Case {
        const char* name;
        std::optional<std::string> content;   // none: no file
        const char* said;                     // nullptr: nothing
    };
    // COM0 is refused here with its text quoted, because a remote call needs COM1 to COM9. The
    // escape byte in the quoted line comes out as "?", so that displaying the log cannot send a
    // control sequence to a terminal.
    const Case cases[] = {
        {"COM2", "BBS\r\nSysop\r\nPerson\r\nCOM2\r\n", nullptr},
        {"only three lines", "BBS\r\nSysop\r\nPerson\r\n", "DORINFO1.DEF has 3 lines; its fourth line names the COM port"},
        {"empty file", "", "DORINFO1.DEF has 0 lines; its fourth line names the COM port"},
        {"no digit", "BBS\r\nSysop\r\nPerson\r\nCOMX\r\n", "DORINFO1.DEF: its fourth line \"COMX\" names no COM port (COM1 to COM9)"},
        {"COM0", "BBS\r\nSysop\r\nPerson\r\nCOM0\r\n", "DORINFO1.DEF: its fourth line \"COM0\" names no COM port (COM1 to COM9)"},
        {"a control byte", "BBS\r\nSysop\r\nPerson\r\nCO\x1b[2J\r\n", "its fourth line \"CO?[2J\" names no COM port"},
        {"missing", std::nullopt, "DORINFO1.DEF could not be opened (No such file or directory)"},
    };
    for (const bool remote : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (remote ? ", remote" : ", local"));
            TearDown();
            SetUp();
            // Speed 0 makes the call a local one. Each of the seven files is run both ways, and
            // for a local call the log must stay empty even when the file is missing.
            options_.speed = remote ? 2400 : 0;
            WriteBbs();
            // WriteBbs has written a DORINFO1.DEF of its own. It is removed first so that the case
            // without content really has no file.
            fs::remove(Path("DORINFO1.DEF"));
            if (c.content) fixtures::WriteFileBytes(Path("DORINFO1.DEF"), std::vector<uint8_t>(c.content->begin(), c.content->end()));
            LoadBbs(*this);
            mivo::ReadDorInfo();
            const std::string log = LogText();
            if (remote && c.said != nullptr) EXPECT_NE(log.find(c.said), std::string::npos) << log;
            else EXPECT_EQ(log, "");
        }
    }
}

namespace {

// Lets a File go after ms of real time, from a thread of its own, as
// another node would.
std::thread ReleaseAfter(plat::File& file, int ms) {
    // The thread holds a reference to the File, so the caller must join it before the File goes
    // out of scope. Joining is needed in any case, since destroying a joinable std::thread ends
    // the program.
    return std::thread([&file, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        file.Close();
    });
}

// The lock waits run in real time, so they are measured with the steady clock, which is not moved
// by changes to the system time.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// A write-back that the file system fails (a descriptor it invalidated, data
// it lost) is a failed save: said in the log, and a run-time error.
TEST_F(DoorTest, AWriteBackTheFileSystemFailsIsReported) {
    struct Case {
        plat::testing::FileCall call;
        int err;
        const char* words;
    };
    // One case fails the write itself and the other the sync after it, where the data was accepted
    // but did not reach the disk. Both must count as a failed save. The words are the system's own
    // text for the error number.
    for (const Case c : {Case{plat::testing::FileCall::Write, EBADFD, "File descriptor in bad state"},
                         Case{plat::testing::FileCall::Sync, EIO, "Input/output error"}}) {
        SCOPED_TRACE(c.words);
        // The fixture is not set up again in this loop, so the log of the previous round is
        // removed; its lines could otherwise satisfy the checks of this one.
        fs::remove(Path("RA.LOG"));
        WriteBbs();
        EXPECT_EQ(Run([&] {
                      mivo::DoorStart();
                      // Armed once DoorStart has returned, so that the start-up is not hit and the
                      // failure falls on the write-back, which runs when the door ends after this
                      // function.
                      plat::testing::FailFileCalls(c.call, c.err);
                  }),
                  101);
        // Disarms the failure before the log is read and before the next round writes its files.
        plat::testing::FailFileCalls(c.call, 0, 0);
        // The line names the file where the sysop finds it.
        EXPECT_NE(LogText().find(Path("EXITINFO.BBS") + " not written back: " + c.words), std::string::npos) << LogText();
        EXPECT_NE(LogText().find("Runtime error 101 at "), std::string::npos) << LogText();
    }
}

// EXITINFO.BBS locked by another program (the BBS writing it, a stuck
// node): the door waits for it with its watches running, takes it when it
// comes, and otherwise gives up after the bound with the messages of a file
// it cannot open, the lock said in the log.
TEST_F(DoorTest, AnExitInfoLockIsWaitedForWithABound) {
    // Held for a moment at the start: read once it comes.
    WriteBbs();
    {
        plat::File holder;
        ASSERT_EQ(holder.Open("EXITINFO.BBS", plat::kModeReadWriteDenyWrite), plat::kOk);
        // The lock is let go after 200 ms, while the door is already waiting. The start must then
        // succeed as if there had been no lock, with the record loaded.
        std::thread release = ReleaseAfter(holder, 200);
        bool started = false;
        EXPECT_EQ(RunStartOnly(), 0);
        started = Kit.ExitInfoLoaded;
        release.join();
        EXPECT_TRUE(started);
    }
    // Held for good at the start: "Error opening", and the lock in the log.
    {
        plat::File holder;
        ASSERT_EQ(holder.Open("EXITINFO.BBS", plat::kModeReadWriteDenyWrite), plat::kOk);
        const auto start = std::chrono::steady_clock::now();
        bool started = false;
        EXPECT_EQ(Run([&] {
                      mivo::DoorStart();
                      started = true;
                  }),
                  0);
        EXPECT_FALSE(started);
        // The door must have waited for the whole of kLockWaitMs before giving up. The tenth of a
        // second taken off allows for small differences in timing.
        EXPECT_GE(SecondsSince(start), mivo::kLockWaitMs / 1000.0 - 0.1);
        EXPECT_NE(LogText().find("EXITINFO.BBS could not be opened: locked by another program"), std::string::npos)
            << LogText();
    }
    // Held for good at the end: the write-back gives up with its messages.
    fs::remove(Path("RA.LOG"));
    {
        // Declared outside the lambda because the write-back happens after the lambda has
        // returned. A File local to it would have closed by then and released the lock too early.
        plat::File holder;
        const std::vector<uint8_t> before = Bytes("EXITINFO.BBS");
        EXPECT_EQ(Run([&] {
                      mivo::DoorStart();
                      // Taken after DoorStart, so that the start can read the record freely and
                      // just the write at the end meets the lock. The mode lets others read, but
                      // not write.
                      ASSERT_EQ(holder.Open("EXITINFO.BBS", plat::kModeReadDenyWrite), plat::kOk);
                  }),
                  0);
        EXPECT_EQ(Bytes("EXITINFO.BBS"), before);
        EXPECT_NE(LogText().find("EXITINFO.BBS not written back: locked by another program"), std::string::npos)
            << LogText();
    }
    // Held at the end until a SIGTERM comes: the handler stops waiting then.
    fs::remove(Path("RA.LOG"));
    {
        plat::File holder;
        std::thread signal;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Run([&] {
                      mivo::DoorStart();
                      ASSERT_EQ(holder.Open("EXITINFO.BBS", plat::kModeReadDenyWrite), plat::kOk);
                      // The signal is raised 300 ms after the lock is taken, while the door is
                      // held up by its write-back. The time limit below counts from before
                      // DoorStart, so it also covers the start-up.
                      signal = std::thread([] {
                          std::this_thread::sleep_for(std::chrono::milliseconds(300));
                          plat::RaiseSignalEvent(plat::SignalEvent::Terminate);
                      });
                  }),
                  0);
        signal.join();
        EXPECT_LT(SecondsSince(start), 1.5) << "no wait of the door is deaf to a signal";
        EXPECT_NE(LogText().find("EXITINFO.BBS not written back: locked by another program"), std::string::npos);
    }
    // Held at the end for a moment: written back once it comes.
    WriteBbs();
    {
        plat::File holder;
        std::thread release;
        const std::vector<uint8_t> before = Bytes("EXITINFO.BBS");
        EXPECT_EQ(Run([&] {
                      mivo::DoorStart();
                      ASSERT_EQ(holder.Open("EXITINFO.BBS", plat::kModeReadDenyWrite), plat::kOk);
                      // The countdown begins once the lock is held, so the write-back finds the
                      // file locked for a moment and then gets it. The changed bytes show that the
                      // record was saved after the wait and not given up.
                      release = ReleaseAfter(holder, 200);
                  }),
                  0);
        release.join();
        EXPECT_NE(Bytes("EXITINFO.BBS"), before) << "the stamp time is new";
    }
}

}  // namespace
}  // namespace coretest
