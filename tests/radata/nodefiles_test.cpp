/*
 * Checks the files that nodes of one BBS share or own: the log, the activity file USERDOES.n, the
 * paging status PAGESTAT.RA, and the paging hours that the status can override. Each test sets raw
 * configuration fields and the node number, calls the kit, and compares the bytes left in the
 * fixture's temporary drive. The fixture starts each test as node 2 on Tuesday 5 March 2024 at
 * 21:07:44, so whole log lines can be compared exactly. Later tests hold files open or fork real
 * processes to see how the kit behaves when others use the same files.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "tests/radata/radata_fixture.h"

namespace {

using mivo::Text;

using NodeFilesTest = RadataTest;

// Only the first "*n" becomes the node number: for node 3, "ra*n*n.log" gives RA3*N.LOG. A star
// without the n stays, and the name comes back in capitals.
TEST_F(NodeFilesTest, LogNameFromConfig) {
    struct Case { const char* stored; uint8_t node; const char* want; };
    const Case cases[] = {
        {"c:\\ra\\ra*n.log", 3, "C:\\RA\\RA3.LOG"},
        {"c:\\ra\\ra*n*n.log", 3, "C:\\RA\\RA3*N.LOG"},
        {"c:\\ra\\n*n\\ra.log", 12, "C:\\RA\\N12\\RA.LOG"},
        {"c:\\ra\\system.log", 3, "C:\\RA\\SYSTEM.LOG"},
        {"c:\\ra\\ra*.log", 3, "C:\\RA\\RA*.LOG"},
    };
    for (const Case& c : cases) {
        mivo::ConfigImage.SetLogFileName(c.stored);
        mivo::Line.NodeNumber = c.node;
        EXPECT_EQ(mivo::BbsLogName(), c.want) << c.stored;
    }
}

TEST_F(NodeFilesTest, LogLines) {
    struct Case { const char* name; uint8_t node; bool shortLog; const char* want; };
    const Case cases[] = {
        {"full, node 2", 2, false, "> 05-Mar 21:07:44 RA02 Carrier lost.\r\n"},
        {"full, node 12", 12, false, "> 05-Mar 21:07:44 RA12 Carrier lost.\r\n"},
        {"short", 2, true, "> 21:07:44  Carrier lost.\r\n"},
    };
    for (const Case& c : cases) {
        mivo::ConfigImage.SetLogFileName("c:\\ra\\ra*n.log");
        mivo::ConfigImage.SetFlag(1547, c.shortLog);
        mivo::Line.NodeNumber = c.node;
        const std::string file = "RA/RA" + std::to_string(c.node) + ".LOG";
        // The full and the short case of node 2 both write RA2.LOG, so a file left by the earlier
        // case would spoil the exact comparison.
        std::filesystem::remove(Host(file));
        EXPECT_EQ(mivo::WriteBbsLog("Carrier lost."), 0) << c.name;
        EXPECT_EQ(mivo::WriteBbsLog("Carrier lost."), 0) << c.name;
        EXPECT_EQ(Read(file), std::string(c.want) + c.want) << c.name << ": appended, never overwritten";
    }
}

TEST_F(NodeFilesTest, LogDateCarriesNoColourCode) {
    // The month in the log line is taken from language entry 386, which this file overrides. Both
    // files and the language number must be in place before LoadLanguage reads them. The log is
    // plain text, so only "Mrz" may reach it.
    fixtures::WriteRal(Host("RA/ENGLISH.RAL"), {{386, 14, "Mrz"}});
    fixtures::WriteLanguageFile(Host("RA/LANGUAGE.RA"), {{"Deutsch", "C:\\RA\\ENGLISH.RAL", ""}});
    mivo::ExitInfo.SetLanguageNumber(1);
    mivo::LoadLanguage();
    mivo::ConfigImage.SetLogFileName("C:\\RA\\RA.LOG");
    mivo::WriteBbsLog("Carrier lost.");
    EXPECT_EQ(Read("RA/RA.LOG"), "> 05-Mrz 21:07:44 RA02 Carrier lost.\r\n");
    EXPECT_TRUE(mivo::Language.LanguageColours) << "the switch is put back";
}

TEST_F(NodeFilesTest, LogIntoAMissingDirectoryFailsQuietly) {
    mivo::ConfigImage.SetLogFileName("C:\\NOWHERE\\RA.LOG");
    EXPECT_NE(mivo::WriteBbsLog("Carrier lost."), 0);
}

TEST_F(NodeFilesTest, ActivityFile) {
    const Text eighty(80, 'a');
    // Single-line system: nothing is written, but the exit still deletes.
    Write("RA/USERDOES.2", "left over\r\n");
    mivo::WriteUserDoes("Using a door");
    EXPECT_EQ(Read("RA/USERDOES.2"), "left over\r\n");
    mivo::DeleteUserDoes();
    EXPECT_FALSE(Exists("RA/USERDOES.2"));
    mivo::DeleteUserDoes();   // nothing there: no complaint

    // Multi-line, semaphore directory empty: the system directory.
    mivo::ConfigImage.SetFlag(1538, true);
    // Eighty characters are cut to 70. The shorter text written next must replace the whole file,
    // with no tail of the longer one left behind.
    mivo::WriteUserDoes(eighty);
    EXPECT_EQ(Read("RA/USERDOES.2"), Text(70, 'a') + "\r\n");
    mivo::WriteUserDoes("Using a door created with MIVO v3.00");
    EXPECT_EQ(Read("RA/USERDOES.2"), "Using a door created with MIVO v3.00\r\n");

    // A semaphore directory of its own, node 12.
    std::filesystem::create_directories(Host("SEM"));
    // The stored path has blanks on both sides and no closing backslash. SemaphoreDirectory trims
    // the blanks and adds the backslash, but keeps the case.
    mivo::ConfigImage.SetText(3027, 60, " c:\\sem ");
    mivo::Line.NodeNumber = 12;
    EXPECT_EQ(mivo::SemaphoreDirectory(), "c:\\sem\\");
    mivo::WriteUserDoes("x");
    EXPECT_EQ(Read("SEM/USERDOES.12"), "x\r\n");
    mivo::DeleteUserDoes();
    EXPECT_FALSE(Exists("SEM/USERDOES.12"));
    // Deleting goes by the current node and directory, so the file written earlier as node 2 must
    // survive.
    EXPECT_TRUE(Exists("RA/USERDOES.2"));
}

// Leading blanks are accepted, but a trailing blank or a tab makes the line invalid, and anything
// invalid or missing reads as 1. The number is kept in a byte, so 258 wraps to 258 - 256 = 2.
TEST_F(NodeFilesTest, PageStatus) {
    struct Case { const char* name; const char* content; bool present; uint8_t want; };
    const Case cases[] = {
        {"missing", "", false, 1},
        {"'2'", "2\r\n", true, 2},
        {"' 3'", " 3\r\n", true, 3},
        {"'3 '", "3 \r\n", true, 1},
        {"'x'", "x\r\n", true, 1},
        {"'258'", "258\r\n", true, 2},
        {"empty file", "", true, 1},
        {"no line end", "3", true, 3},
        {"LF only", "2\n", true, 2},
        {"second line ignored", "2\r\n3\r\n", true, 2},
        {"tab before", "\t3\r\n", true, 1},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(Host("RA/PAGESTAT.RA"));
        if (c.present) Write("RA/PAGESTAT.RA", c.content);
        EXPECT_EQ(mivo::ReadPageStat(), c.want) << c.name;
    }
    for (uint8_t status : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        mivo::WritePageStat(status);
        EXPECT_EQ(Read("RA/PAGESTAT.RA"), std::to_string(status) + "\r\n");
        EXPECT_EQ(mivo::ReadPageStat(), status);
    }
}

// PAGESTAT.RA and USERDOES.n that another program keeps locked for longer
// than a save takes: after the door's wait the sysop hears of it, and the
// door goes on. A reader of PAGESTAT.RA does not wait: the status line asks
// every minute, and a held file reads as paging by the hours.
TEST_F(NodeFilesTest, NodeFilesLockedByAnotherAreSaidAndTheDoorGoesOn) {
    mivo::ConfigImage.SetLogFileName("C:\\RA\\RA.LOG");
    mivo::ConfigImage.SetFlag(1538, true);
    Write("RA/PAGESTAT.RA", "2\r\n");
    Write("RA/USERDOES.2", "before\r\n");
    {
        // These handles let other readers in but keep writers out. The block ends their life
        // before the contents are checked and before PAGESTAT.RA is opened for writing below.
        plat::File reader, activity;
        ASSERT_EQ(reader.Open("C:\\RA\\PAGESTAT.RA", plat::kModeReadDenyWrite), plat::kOk);
        ASSERT_EQ(activity.Open("C:\\RA\\USERDOES.2", plat::kModeReadDenyWrite), plat::kOk);
        EXPECT_NO_THROW(mivo::WritePageStat(3));
        EXPECT_NO_THROW(mivo::WriteUserDoes("Using a door"));
        EXPECT_EQ(mivo::ReadPageStat(), 2) << "readers together";
    }
    EXPECT_EQ(Read("RA/PAGESTAT.RA"), "2\r\n");
    EXPECT_EQ(Read("RA/USERDOES.2"), "before\r\n");
    const std::string log = Read("RA/RA.LOG");
    EXPECT_NE(log.find("RA/PAGESTAT.RA is locked by another program; the paging status 3 is not written"), std::string::npos)
        << log;
    EXPECT_NE(log.find("RA/USERDOES.2 is locked by another program; this node's activity is not written"), std::string::npos)
        << log;
    plat::File writer;
    ASSERT_EQ(writer.Open("C:\\RA\\PAGESTAT.RA", plat::kModeReadWriteDenyWrite), plat::kOk);
    // A wait would move the test clock, so an equal reading afterwards shows that the read gave up
    // at once.
    const int64_t before = dev_.clock.NowMs();
    EXPECT_EQ(mivo::ReadPageStat(), 1) << "a held file reads as paging by the hours";
    EXPECT_EQ(dev_.clock.NowMs(), before) << "without waiting";
}

// Unlike a locked file, which is logged and passed over, a missing directory makes WritePageStat
// throw.
TEST_F(NodeFilesTest, PageStatusIntoAMissingDirectoryIsARunTimeError) {
    mivo::Config.SystemPath = "C:\\NOWHERE\\";
    EXPECT_ANY_THROW(mivo::WritePageStat(2));
}

// Both limits are outside the window, and a start later than the end runs across midnight. Equal
// limits of 00:00 allow the whole day except the minute 00:00 itself. No PAGESTAT.RA exists here,
// so the hours alone decide.
TEST_F(NodeFilesTest, PagingHours) {
    struct Case { const char* start; const char* end; int hour; int minute; bool want; };
    const Case cases[] = {
        {"08:00", "22:00", 8, 1, true},   {"08:00", "22:00", 21, 59, true}, {"08:00", "22:00", 8, 0, false},
        {"08:00", "22:00", 22, 0, false}, {"08:00", "22:00", 23, 0, false}, {"08:00", "22:00", 7, 59, false},
        {"22:00", "06:00", 23, 30, true}, {"22:00", "06:00", 5, 0, true},   {"22:00", "06:00", 12, 0, false},
        {"22:00", "06:00", 22, 0, false}, {"22:00", "06:00", 6, 0, false},  {"22:00", "06:00", 0, 0, true},
        {"00:00", "00:00", 0, 0, false},  {"00:00", "00:00", 0, 1, true},   {"00:00", "00:00", 12, 0, true},
        {"00:00", "00:00", 23, 59, true},
    };
    for (const Case& c : cases) {
        // Every weekday gets the same hours, so the date does not matter. Entries lie six bytes
        // apart, and the seven start times end where the end times begin: 595 + 6 * 7 = 637.
        for (int day = 0; day < 7; ++day) {
            mivo::ConfigImage.SetText(595 + 6 * day, 5, c.start);
            mivo::ConfigImage.SetText(637 + 6 * day, 5, c.end);
        }
        // The 30 seconds show that only hours and minutes count: 08:00:30 is still not past a
        // start of 08:00.
        SetClock(2024, 3, 5, c.hour, c.minute, 30);
        EXPECT_EQ(mivo::PagingAllowed(), c.want) << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute;
    }
}

TEST_F(NodeFilesTest, PagingHoursOfTheDayAndTheStatus) {
    for (int day = 0; day < 7; ++day) {
        mivo::ConfigImage.SetText(595 + 6 * day, 5, "08:00");
        mivo::ConfigImage.SetText(637 + 6 * day, 5, "09:00");
    }
    // Days count from Sunday as 0, so Tuesday is 2 and its fields lie at 607 and 649.
    mivo::ConfigImage.SetText(595 + 6 * 2, 5, "12:00");   // Tuesday
    mivo::ConfigImage.SetText(637 + 6 * 2, 5, "14:00");
    SetClock(2024, 3, 5, 13, 0);   // a Tuesday
    EXPECT_TRUE(mivo::PagingAllowed());
    SetClock(2024, 3, 6, 13, 0);   // Wednesday
    EXPECT_FALSE(mivo::PagingAllowed());

    struct Case { const char* content; bool want; };
    // These results are for a time outside the hours, where only status 3 allows paging. The
    // second loop runs inside the hours, where only status 2 forbids it; every other value leaves
    // the decision to the hours.
    const Case cases[] = {{"2", false}, {"3", true}, {"1", false}, {"0", false}, {"4", false}, {"x", false}};
    for (const Case& c : cases) {
        Write("RA/PAGESTAT.RA", std::string(c.content) + "\r\n");
        EXPECT_EQ(mivo::PagingAllowed(), c.want) << "status " << c.content << " at 13:00 on Wednesday";
    }
    SetClock(2024, 3, 6, 8, 30);
    for (const Case& c : cases) {
        Write("RA/PAGESTAT.RA", std::string(c.content) + "\r\n");
        const bool want = std::string(c.content) == "2" ? false : true;
        EXPECT_EQ(mivo::PagingAllowed(), want) << "status " << c.content << " at 08:30 on Wednesday";
    }
}

TEST_F(NodeFilesTest, FortyNodesLoggingAtOnceLeaveWholeLines) {
    mivo::ConfigImage.SetLogFileName("C:\\RA\\RA.LOG");
    constexpr int kNodes = 40;
    constexpr int kLines = 50;
    std::vector<pid_t> children;
    for (int node = 1; node <= kNodes; ++node) {
        // Separate processes compete for the file as real nodes do. Each child inherits the
        // configuration and the mapped drive, and changes only its node number.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            mivo::Line.NodeNumber = static_cast<uint8_t>(node);
            // Long lines, so that a split write would show.
            const Text filler(150, static_cast<char>('A' + node % 26));
            int failures = 0;
            for (int i = 0; i < kLines; ++i) failures += mivo::WriteBbsLog("line " + std::to_string(i) + " " + filler) != 0;
            // The child reports through its exit status, because its test results would not reach
            // the parent. Leaving by _exit also keeps it from running the fixture's TearDown,
            // which would delete the directory the other nodes are writing to.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Every child must have ended before the log is read, or lines would be missing from the
    // count.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string log = Read("RA/RA.LOG");
    std::map<int, int> linesOf;
    size_t start = 0;
    int lines = 0;
    while (start < log.size()) {
        const size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "a line without its end";
        const std::string line = log.substr(start, end - start);
        start = end + 2;
        ++lines;
        // "> 05-Mar 21:07:44 RAnn line i <filler>"
        ASSERT_EQ(line.substr(0, 20), "> 05-Mar 21:07:44 RA") << line;
        // The prefix is 20 characters long and the node number always takes two digits, so the
        // text starts at 22. The filler has no blanks and reads as one word; node 1 must show 150
        // times 'B'.
        const int node = std::stoi(line.substr(20, 2));
        std::istringstream rest(line.substr(22));
        std::string word, filler;
        int i = -1;
        rest >> word >> i >> filler;
        ASSERT_EQ(word, "line") << line;
        ASSERT_EQ(filler, Text(150, static_cast<char>('A' + node % 26))) << line;
        ++linesOf[node];
    }
    EXPECT_EQ(lines, kNodes * kLines);
    // The total of 40 * 50 = 2000 could hide one node's loss behind another's surplus, so each
    // node is counted too. A node with no lines reads as 0 from the map.
    for (int node = 1; node <= kNodes; ++node) EXPECT_EQ(linesOf[node], kLines) << "node " << node;
}

}  // namespace
