// Start-up and the ends of a door run: what the BBS gets back and what the
// sysop sees.
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "tests/core/door_fixture.h"
#include "tools/fixtures/language.h"

#include "kit/term/term.h"

namespace coretest {
namespace {

using mivo::Directories;
using mivo::DoorRun;
using mivo::Keys;
using mivo::Kit;
using mivo::ExitInfo;

// Runs the door inside the test process and checks what a run leaves behind: exit code,
// EXITINFO.BBS, log, console and current directory. A typical test sets options_, calls WriteBbs
// to put them on disk, then passes Run a lambda that begins with DoorStart; options changed after
// WriteBbs do not reach the files. The later tests end the run by a run-time error, a signal or
// EndDoor and look at the record written back. Table tests rebuild the fixture for each row, so
// rows share no files or options.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so two listings compare equal only once both are
    // sorted.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(DoorTest, StartFailuresEndWithCodeZeroAndTheirMessage) {
    struct Case {
        const char* name;
        std::function<void(DoorTest&)> prepare;
        const char* message;   // nullptr: the door starts
        bool exitInfoAfter;    // EXITINFO.BBS exists after the run
        // What the one line for the sysop says (in the BBS log and on
        // standard error) of the file that stopped the door; nullptr: no
        // file of the BBS was there to name, and nothing is logged.
        const char* said = nullptr;
    };
    const Case cases[] = {
        {"empty directory, RA unset", [](DoorTest&) {}, " \xFE No BBS system detected, halting !", false},
        {"CONFIG.RA that cannot be opened",
         [](DoorTest& t) { fs::create_directory(t.Path("CONFIG.RA")); },
         " \xFE No BBS system detected, halting !", false},
        {"version 01FFh",
         [](DoorTest& t) {
             // One below the 0x200 that the last row shows being accepted, so the two rows pin the
             // boundary from both sides.
             t.options_.version = 0x1FF;
             t.WriteBbs();
         },
         " \xFE Incompatible Remote Access version", true, "CONFIG.RA is 6,331 bytes with version 01FFh;"},
        {"EXITINFO.BBS missing",
         [](DoorTest& t) {
             t.options_.writeExitInfo = false;
             t.WriteBbs();
         },
         "\xFE Error opening EXITINFO.BBS! (READ)", false, "EXITINFO.BBS could not be opened: No such file"},
        {"EXITINFO.BBS empty",
         [](DoorTest& t) {
             t.WriteBbs();
             fixtures::WriteFileBytes(t.Path("EXITINFO.BBS"), {});
         },
         "\xFE Error opening EXITINFO.BBS! (READ)", true, "EXITINFO.BBS is 0 bytes; the record is 2,363"},
        {"EXITINFO.BBS a byte short of the record",
         [](DoorTest& t) {
             t.WriteBbs();
             std::vector<uint8_t> e = t.Bytes("EXITINFO.BBS");
             // One byte under the 2,363 of the record: a nearly whole file must be refused just
             // like an empty one.
             e.resize(2362);
             fixtures::WriteFileBytes(t.Path("EXITINFO.BBS"), e);
         },
         "\xFE Error opening EXITINFO.BBS! (READ)", true, "EXITINFO.BBS is 2,362 bytes; the record is 2,363"},
        // Names that are no ordinary file fail at once, like unreadable ones.
        {"EXITINFO.BBS a FIFO",
         [](DoorTest& t) {
             // The regular file has to be left out first, since mkfifo fails on a name that
             // already exists. The same goes for the link in the next row.
             t.options_.writeExitInfo = false;
             t.WriteBbs();
             ASSERT_EQ(mkfifo(t.Path("EXITINFO.BBS").c_str(), 0644), 0);
         },
         "\xFE Error opening EXITINFO.BBS! (READ)", true, "EXITINFO.BBS could not be opened: not an ordinary file"},
        {"EXITINFO.BBS a link to /dev/zero",
         [](DoorTest& t) {
             t.options_.writeExitInfo = false;
             t.WriteBbs();
             fs::create_symlink("/dev/zero", t.Path("EXITINFO.BBS"));
         },
         "\xFE Error opening EXITINFO.BBS! (READ)", true, "EXITINFO.BBS could not be opened: not an ordinary file"},
        {"CONFIG.RA a FIFO",
         [](DoorTest& t) { ASSERT_EQ(mkfifo(t.Path("CONFIG.RA").c_str(), 0644), 0); },
         " \xFE No BBS system detected, halting !", false},
        {"version 0200h",
         [](DoorTest& t) {
             t.options_.version = 0x200;
             t.WriteBbs();
         },
         nullptr, true},
    };
    const bool linesArrive = ConsoleLinesArrive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp once and will call TearDown once more at the end,
        // so this order keeps the pairs balanced. Without it a row would inherit the last one's
        // options, such as version 0x1FF, and its files.
        TearDown();
        SetUp();
        c.prepare(*this);
        // Taken after prepare, so the row's own files count as already there and the later
        // comparison shows just what the run added.
        std::vector<std::string> before = Listing(dir_);
        // The line for the sysop is all that is written.
        if (c.said != nullptr) {
            before.push_back("RA.LOG");
            std::sort(before.begin(), before.end());
        }
        bool started = false;
        const int code = Run([&] {
            mivo::DoorStart();
            // Reached only when DoorStart returns. A refused start leaves the lambda early, so the
            // flag tells a refusal from a normal run even though both give code 0.
            started = true;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(started, c.message == nullptr);
        EXPECT_EQ(Exists("EXITINFO.BBS"), c.exitInfoAfter);
        if (c.message != nullptr) {
            // Nothing else is written when the door never ran.
            EXPECT_EQ(Listing(dir_), before);
            if (c.said != nullptr) {
                const std::string log = LogText();
                EXPECT_NE(log.find(c.said), std::string::npos) << log;
                // A refused start is an ordinary end with code 0, so it must not be logged in the
                // form kept for run-time errors.
                EXPECT_EQ(log.find("Runtime error"), std::string::npos) << log;
            }
            if (linesArrive) {
                EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
            }
        }
        EXPECT_EQ(fs::current_path(), fs::path(dir_));
    }
    // The skip waits until the whole table has run, so exit codes, files and log lines are checked
    // even where the console text cannot be.
    if (!linesArrive) GTEST_SKIP() << "messages checked once WriteLn reaches the console";
}

TEST_F(DoorTest, NormalRunGivesEveryByteBackExceptTheStampAndZeroMinutes) {
    options_.patternFill = true;
    // Zero is the special case here: it comes back as one minute, which is why the TimeLeft bytes
    // are left out of the comparison below and checked separately.
    options_.timeLeft = 0;
    options_.statusPage = 4;
    WriteBbs();
    // The caller's language is there, so its number goes back untouched.
    fixtures::WriteRal(Path("ENGLISH.RAL"), {{1, 0, "Y Yes"}});
    fixtures::WriteLanguageFile(Path("LANGUAGE.RA"), {{"English", Path("ENGLISH.RAL"), ""}});
    const std::vector<uint8_t> before = Bytes("EXITINFO.BBS");
    fs::create_directory(Path("elsewhere"));

    const int code = Run([&] {
        mivo::DoorStart();
        // The application may wander; the BBS gets its directory back.
        ASSERT_EQ(plat::ChangeDir(Path("elsewhere")), plat::kOk);
    });

    EXPECT_EQ(code, 0);
    EXPECT_EQ(fs::current_path(), fs::path(dir_));
    const std::vector<uint8_t> after = Bytes("EXITINFO.BBS");
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        if (i >= 1307 && i < 1313) continue;   // the stamp
        if (i == 1293 || i == 1294) continue;  // TimeLeft
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
    EXPECT_EQ(ExitInfo.StampTime(), "02:14");
    // The stamp is a length byte of 5 followed by five characters, six bytes from 1307 to 1312.
    // The literal is split because a hex escape takes in all hex digits after it, so "\x0502"
    // would not mean byte 5 and then "02".
    EXPECT_EQ(std::string(after.begin() + 1307, after.begin() + 1313), std::string("\x05" "02:14"));
    // TimeLeft is stored low byte first, so bytes 1 and 0 read as 1 | (0 << 8) = 1.
    EXPECT_EQ(after[1293] | (after[1294] << 8), 1);
    EXPECT_EQ(after[2263], 4) << "the status page the sysop chose comes back";
}

TEST_F(DoorTest, StartSetsTheKitUp) {
    // Speed 0 is what the LocalMode check below rests on: no modem speed means a local session.
    options_.speed = 0;
    options_.ansi = true;
    options_.avatar = true;
    WriteBbs();
    Run([] { mivo::DoorStart(); });
    EXPECT_TRUE(Kit.DoorStarted);
    EXPECT_TRUE(Kit.ExitInfoLoaded);
    EXPECT_TRUE(Kit.LocalMode);
    EXPECT_TRUE(mivo::Screen.AnsiMode);
    EXPECT_TRUE(mivo::Screen.AvatarMode);
    EXPECT_TRUE(static_cast<bool>(DoorRun.MinuteHook));
    EXPECT_TRUE(static_cast<bool>(Keys.InactivityHook));
    // The start directory is kept in two forms, with a closing backslash for appending file names
    // and without one. The backslash is added even though the host path before it uses forward
    // slashes.
    EXPECT_EQ(Directories.StartDirectory, dir_ + "\\");
    EXPECT_EQ(Directories.StartDirectoryPlain, dir_);
    EXPECT_EQ(plat::HostPath(Directories.ProgramDirectory + "CONFIG.RA").value_or(""), Path("CONFIG.RA"));
    EXPECT_EQ(mivo::LastChar(Directories.ProgramDirectory), '\\');
    // A single-line system keeps EXITINFO.BBS in the system directory.
    EXPECT_EQ(plat::HostPath(DoorRun.ExitInfoPath).value_or(""), Path("EXITINFO.BBS"));
}

TEST_F(DoorTest, PresetsHoldWhenConfigIsShort) {
    WriteBbs();
    // A CONFIG.RA that ends after its system directory: the rest of the
    // image stays zero, and the presets are overwritten by those zeros only
    // where the file reaches.
    std::vector<uint8_t> config = Bytes("CONFIG.RA");
    config.resize(1200);
    fixtures::WriteFileBytes(Path("CONFIG.RA"), config);
    EXPECT_EQ(RunStartOnly(), 0);
    EXPECT_TRUE(Kit.DoorStarted);
    EXPECT_EQ(mivo::ConfigImage.StatusBackground(), 7);
    EXPECT_EQ(mivo::ConfigImage.HighlightForeground(), 7);
    EXPECT_EQ(plat::HostPath(mivo::ConfigImage.LogFileName(), true).value_or(""), Path("MIVO.LOG"));
    // Offset 6000 lies far beyond the 1,200 bytes left in the file, and it reads as zero, unlike
    // the preset fields checked above.
    EXPECT_EQ(mivo::ConfigImage.Byte(6000), 0);
}

TEST_F(DoorTest, RunTimeErrorIsLoggedAndGivesItsNumber) {
    WriteBbs();
    const std::vector<uint8_t> before = Bytes("EXITINFO.BBS");
    // The clock takes milliseconds: 61,000 moves the fixture's 02:14:00 to 02:15:01. The stamp
    // expected below is therefore 02:15, which shows that it follows the clock.
    devices_.clock.Advance(61000);
    const int code = Run([] {
        mivo::DoorStart();
        mivo::RunError(101);
    });
    EXPECT_EQ(code, 101);
    EXPECT_EQ(fs::current_path(), fs::path(dir_));
    const std::vector<uint8_t> after = Bytes("EXITINFO.BBS");
    EXPECT_EQ(std::string(after.begin() + 1307, after.begin() + 1313), std::string("\x05" "02:15"))
        << "EXITINFO.BBS is still written back";
    if (!BbsLogWrites()) GTEST_SKIP() << "log line checked once the BBS log is written";
    const std::string log = LogText();
    const size_t at = log.find("Runtime error 101 at ");
    ASSERT_NE(at, std::string::npos) << log;
    // "Runtime error 101 at " is 21 characters long, and the address after it is nine: four hex
    // digits, a colon at index 4, four more digits.
    const std::string address = log.substr(at + 21, 9);
    EXPECT_EQ(address[4], ':');
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(address[i])) && !std::islower(static_cast<unsigned char>(address[i]))) << address;
    EXPECT_NE(log.find(" within door, back to the BBS."), std::string::npos) << log;
}

// The address names the failing call, so addr2line on the program finds it.
TEST_F(DoorTest, RunErrorAddressNamesTheCallingLine) {
    if (!fs::exists("/usr/bin/addr2line")) GTEST_SKIP() << "no addr2line";
    uint32_t address = 0;
    int line = 0;
    try {
        // The expected line is worked out from this one, so the RunError call must stay directly
        // below it; a line put between them breaks the test.
        line = __LINE__ + 1;
        // Called outside Run, so the DoorEndUnwind it throws arrives here and the raw fault
        // address can be read from it.
        mivo::RunError(100);
    } catch (const mivo::DoorEndUnwind& e) {
        EXPECT_TRUE(e.end.runtimeError);
        EXPECT_EQ(e.end.code, 100);
        address = e.end.faultAddress;
    }
    char command[256];
    // The process number is spelled out because /proc/self would be resolved by addr2line and name
    // its own program instead of this test's.
    std::snprintf(command, sizeof command, "addr2line -e /proc/%d/exe 0x%x", static_cast<int>(getpid()), address);
    FILE* p = popen(command, "r");
    ASSERT_NE(p, nullptr);
    char out[512] = {};
    const size_t n = fread(out, 1, sizeof out - 1, p);
    pclose(p);
    const std::string where(out, n);
    EXPECT_NE(where.find("door_start_test.cpp:" + std::to_string(line)), std::string::npos) << where;
}

TEST_F(DoorTest, FaultAddressIsSegmentAndOffsetInUpperCaseHex) {
    // The upper 16 bits become the segment and the lower 16 the offset, each padded to four
    // digits: 0x0012ABCD gives 0012 and ABCD.
    EXPECT_EQ(mivo::FaultAddressText(0x0012ABCDu), "0012:ABCD");
    EXPECT_EQ(mivo::FaultAddressText(0xFFFF0001u), "FFFF:0001");
}

TEST_F(DoorTest, SignalsEndTheDoorThroughTheHandler) {
    struct Case {
        const char* name;
        plat::SignalEvent event;
        bool logsCarrierLost;
    };
    const Case cases[] = {
        {"SIGHUP is a lost carrier", plat::SignalEvent::HangUp, true},
        {"SIGTERM is the sysop's quit", plat::SignalEvent::Terminate, false},
    };
    const bool logs = BbsLogWrites();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // With thirty minutes left, the run ends because of the signal and not because the
        // caller's time is up.
        options_.timeLeft = 30;
        WriteBbs();
        bool after = false;
        const int code = Run([&] {
            mivo::DoorStart();
            plat::RaiseSignalEvent(c.event);
            mivo::CheckTimeAndCarrier();
            // Stays false because control does not come back from the check once the event has
            // been raised.
            after = true;
        });
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(after);
        const std::vector<uint8_t> back = Bytes("EXITINFO.BBS");
        EXPECT_EQ(std::string(back.begin() + 1307, back.begin() + 1313), std::string("\x05" "02:14"));
        if (logs) {
            // Compared in both directions: SIGHUP must log the lost carrier, and SIGTERM must not.
            EXPECT_EQ(LogText().find("Carrier lost.") != std::string::npos, c.logsCarrierLost) << LogText();
        }
    }
}

TEST_F(DoorTest, ExitInfoThatCannotBeWrittenEndsTheHandlerWithCodeZero) {
    WriteBbs();
    const int code = Run([&] {
        mivo::DoorStart();
        // Something took the file's place; the open for writing fails.
        fs::remove(Path("EXITINFO.BBS"));
        // A directory cannot be opened for writing by any user, root included, which taking away
        // write permission would not ensure. The file is removed first because a directory cannot
        // be created over it.
        fs::create_directory(Path("EXITINFO.BBS"));
        // The run asks to end with error 2, yet the result is 0: the failed write-back inside the
        // exit handler decides the code.
        mivo::RunError(2);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::is_directory(Path("EXITINFO.BBS")));
    if (DeviceLinesArrive()) {
        EXPECT_NE(Screen().find("Error while opening: "), std::string::npos) << Screen();
        EXPECT_NE(Screen().find("Please check this out and run again."), std::string::npos) << Screen();
    }
}

TEST_F(DoorTest, ExitHandlerRunsOnce) {
    WriteBbs();
    int code = Run([] {
        mivo::DoorStart();
        mivo::DoorEnd end{7, false, 0};
        // Calls the handler directly with code 7, so its work is done before the door really ends.
        mivo::DoorExitHandler(end);
        // The door's files are back; a second end changes nothing more.
        fs::remove(fs::current_path() / "EXITINFO.BBS");
        // A second pass of the handler would write EXITINFO.BBS again, so its absence afterwards
        // is the proof. The result is the 3 given here, not the 7 of the earlier call.
        mivo::EndDoor(3);
    });
    EXPECT_EQ(code, 3);
    EXPECT_FALSE(Exists("EXITINFO.BBS")) << "the handler did not run a second time";
}

TEST_F(DoorTest, EndDoorFromTheApplicationGivesItsCode) {
    WriteBbs();
    EXPECT_EQ(Run([] {
                  mivo::DoorStart();
                  mivo::EndDoor(0);
              }),
              0);
    // An end asked for by the application still leaves the BBS its record, as a plain return from
    // the lambda does.
    EXPECT_TRUE(Exists("EXITINFO.BBS"));
}

}  // namespace
}  // namespace coretest
