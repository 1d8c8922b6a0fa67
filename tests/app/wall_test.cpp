// The wall file: creation, push-down, the byte-exact record, failures, and
// several nodes saving at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/walltalk.h"
#include "kit/core/core.h"
#include "platform/testing/testing.h"

namespace fs = std::filesystem;
using walltalk::WallRecord;

namespace {

// A file that can't be opened gives an empty string, just as an empty file does, so tests that
// need a real record compare the bytes or check the size of 1284 as well.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncation reuses an existing file instead of putting a new one in its place, so a wall
// rewritten while a door has it open is still that door's file. The stream flushes and closes on
// return, so the bytes can be read at once.
void WriteAll(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Gives each test its own directory and fresh door state. gtest builds a new fixture object for
// every test, so devices_ exists before SetUp resets the kit and is destroyed only after TearDown.
class WallFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/walltest.XXXXXX";
        dir_ = mkdtemp(tmpl);
        mivo::ResetKit();
        // The wall state is global to the process and outlives a test; it is reset here and again
        // in TearDown so that no record passes from one test to the next.
        walltalk::ResetWalltalkState();
    }
    void TearDown() override {
        walltalk::ResetWalltalkState();
        fs::remove_all(dir_);
    }
    // Runs body as the door's main code with the wall in our directory;
    // returns the exit code.
    int Run(const std::function<void()>& body) {
        const std::string argv0 = (dir_ / "walltalk").string();
        return mivo::RunDoor([&] {
            // Set before body runs, so that whatever body loads or saves is the file WallPath()
            // names and not a wall elsewhere.
            mivo::Directories.ProgramDirectory = dir_.string() + "/";
            body();
        }, argv0.c_str());
    }
    fs::path WallPath() const { return dir_ / "WALLTALK.DAT"; }

    plat::testing::TestDevices devices_;
    fs::path dir_;
};

// Entry 0 is the newest, so "Line number 0" is the newest text and the highest number the oldest.
// Entries from count on stay as the default record has them, which is empty; count may be 12 at
// most.
WallRecord RecordWithLines(int count) {
    WallRecord r;
    for (int k = 0; k < count; ++k) {
        r.SetName(k, "Name" + std::to_string(k));
        r.SetLine(k, "Line number " + std::to_string(k));
    }
    return r;
}

// Takes the size from the record and does not stop at a zero byte, so comparisons also cover the
// characters behind each length byte, which Name() and Line() don't show.
std::string Bytes(const WallRecord& r) { return std::string(reinterpret_cast<const char*>(r.data()), r.size()); }

}  // namespace

TEST(WallRecordTest, PushDownMovesEveryEntryAndKeepsTheBytesBehindLengths) {
    WallRecord r = RecordWithLines(12);
    // Entry 5 gets a short line over a long one: the tail stays behind.
    r.SetLine(5, "short");
    // PushDown changes the record in place, so the bytes to compare with are copied first.
    const std::string before = Bytes(r);
    r.PushDown();
    for (int k = 1; k < 12; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(r.Name(k), "Name" + std::to_string(k - 1));
    }
    EXPECT_EQ(r.Line(6), "short");
    EXPECT_EQ(r.Line(1), "Line number 0");
    // The oldest line (entry 11) is gone.
    for (int k = 0; k < 12; ++k) EXPECT_NE(r.Line(k), "Line number 11");
    // Entry 0 is empty but its character bytes are what they were.
    EXPECT_EQ(r.Name(0), "");
    EXPECT_EQ(r.Line(0), "");
    // An entry is 107 bytes: name length at 0, name at 1 to 35, text length at 36, text at 37 to
    // 106. These two checks step over the length bytes at 0 and 36, which PushDown has set to
    // zero.
    EXPECT_EQ(Bytes(r).substr(1, 35), before.substr(1, 35));
    EXPECT_EQ(Bytes(r).substr(37, 70), before.substr(37, 70));
    // Entry 6 took entry 5's short text: its own older, longer tail remains.
    const std::string e6 = Bytes(r).substr(6 * 107 + 36, 71);
    EXPECT_EQ(static_cast<uint8_t>(e6[0]), 5);
    EXPECT_EQ(e6.substr(1, 11), "shortnumber");
}

TEST(WallRecordTest, LengthsFromAFileAreClampedToTheirFields) {
    WallRecord r;
    // Filling with 'x' makes every length byte 120, too long for both fields, before three of them
    // are given values of their own.
    std::vector<uint8_t> raw(1284, 'x');
    raw[0] = 200;        // name length far beyond 35
    raw[36] = 255;       // text length beyond 70
    // 71 is one more than the field holds, the smallest length that has to be clamped; it sits in
    // the last entry, where the text ends with the record.
    raw[11 * 107 + 36] = 71;
    // Copying over data() goes around SetName and SetLine, which cut what they store, so only the
    // reading side can do the clamping here.
    std::memcpy(r.data(), raw.data(), raw.size());
    EXPECT_EQ(r.Name(0).size(), 35u);
    EXPECT_EQ(r.Line(0).size(), 70u);
    EXPECT_EQ(r.Line(11).size(), 70u);
}

TEST(WallRecordTest, NamesAndTextsAreCutWhenStored) {
    WallRecord r;
    // Entry 0 gets exactly full fields, which must come back uncut; entry 1 gets 40 and 90
    // characters, of which 35 and 70 stay.
    r.SetName(0, std::string(35, 'n'));
    r.SetLine(0, std::string(70, 't'));
    EXPECT_EQ(r.Name(0), std::string(35, 'n'));
    EXPECT_EQ(r.Line(0), std::string(70, 't'));
    r.SetName(1, std::string(40, 'n'));
    r.SetLine(1, std::string(90, 't'));
    EXPECT_EQ(r.Name(1), std::string(35, 'n'));
    EXPECT_EQ(r.Line(1), std::string(70, 't'));
    EXPECT_EQ(r.Name(2), "");   // nothing spilled into the next entry
}

TEST_F(WallFile, AMissingWallIsCreatedWithTwelveEmptyEntries) {
    EXPECT_EQ(Run([] { walltalk::LoadWall(); }), 0);
    const std::string bytes = ReadAll(WallPath());
    // Twelve entries of 107 bytes make 1284. A zero length byte is an empty name or text, so a
    // file of zeros is a valid wall.
    EXPECT_EQ(bytes, std::string(1284, '\0'));
}

TEST_F(WallFile, AnExistingWallIsReadWhole) {
    WriteAll(WallPath(), Bytes(RecordWithLines(3)));
    EXPECT_EQ(Run([] { walltalk::LoadWall(); }), 0);
    EXPECT_EQ(walltalk::Wall.Record.Line(2), "Line number 2");
    EXPECT_EQ(walltalk::Wall.Record.Name(0), "Name0");
}

TEST_F(WallFile, FailuresStopWithARuntimeErrorAndNeverWipeTheWall) {
    struct Case {
        const char* what;
        std::string content;
        mode_t mode;
        int exitCode;
    };
    // A full record, so that a wall emptied or created anew by a failing load would differ from
    // what was written.
    const std::string full = Bytes(RecordWithLines(12));
    const Case cases[] = {
        {"a file shorter than the record", full.substr(0, 1000), 0644, 100},
        {"an empty file", "", 0644, 100},
        {"a read-only wall", full, 0444, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (geteuid() == 0 && c.mode == 0444) {
            // root opens read-only files anyway; a directory entry in the way
            // makes the same point for it.
            continue;
        }
        // Each case starts from a new file, so neither the mode nor the content of the case before
        // carries over.
        fs::remove(WallPath());
        WriteAll(WallPath(), c.content);
        // The mode changes only after the content is written, since WriteAll itself could not open
        // a read-only file. LoadWall alone must already fail on it, before a caller has typed a
        // line.
        chmod(WallPath().c_str(), c.mode);
        EXPECT_EQ(Run([] { walltalk::LoadWall(); }), c.exitCode);
        chmod(WallPath().c_str(), 0644);
        EXPECT_EQ(ReadAll(WallPath()), c.content);
    }
}

TEST_F(WallFile, AWallThatIsADirectoryIsNotReplaced) {
    fs::create_directory(WallPath());
    // The test asks only for a failure and leaves the exact code open; what matters is that the
    // directory is still there afterwards.
    EXPECT_NE(Run([] { walltalk::LoadWall(); }), 0);
    EXPECT_TRUE(fs::is_directory(WallPath()));
}

TEST_F(WallFile, ASavedLineGoesToEntryZeroOfAFreshWall) {
    // The order of calls a door uses: load, push down to free entry 0, fill entry 0, save. The
    // file does not exist beforehand, so LoadWall creates it first.
    EXPECT_EQ(Run([] {
                  walltalk::LoadWall();
                  walltalk::PushDownWall();
                  walltalk::SetNewestEntry("John Smith", "Hello wall");
                  walltalk::SaveWall();
              }),
              0);
    WallRecord expected;
    expected.SetName(0, "John Smith");
    expected.SetLine(0, "Hello wall");
    EXPECT_EQ(ReadAll(WallPath()), Bytes(expected));
}

TEST_F(WallFile, SavingOnAFullWallDropsTheOldestAndKeepsEveryByteElse) {
    WallRecord stored = RecordWithLines(12);
    // A text that fills its field to the last byte; it must arrive whole in entry 4, next to the
    // length byte of entry 5.
    stored.SetLine(3, std::string(70, 'L'));
    WriteAll(WallPath(), Bytes(stored));
    EXPECT_EQ(Run([] {
                  walltalk::LoadWall();
                  walltalk::PushDownWall();
                  walltalk::SetNewestEntry("a Lame Coward", "new");
                  walltalk::SaveWall();
              }),
              0);
    // The expected bytes come from the same steps on a copy of the record, so leftovers count too:
    // "new" over "Line number 0" leaves "newe number 0" in the field, with a length of 3.
    WallRecord expected = stored;
    expected.PushDown();
    expected.SetName(0, "a Lame Coward");
    expected.SetLine(0, "new");
    EXPECT_EQ(ReadAll(WallPath()), Bytes(expected));
    EXPECT_EQ(expected.Line(4), std::string(70, 'L'));
}

TEST_F(WallFile, ALineSavedByAnotherNodeMeanwhileIsKept) {
    WriteAll(WallPath(), Bytes(RecordWithLines(2)));
    EXPECT_EQ(Run([&] {
                  walltalk::LoadWall();
                  walltalk::PushDownWall();
                  // Another node saves its line while our caller types.
                  WallRecord other = RecordWithLines(2);
                  other.PushDown();
                  other.SetName(0, "Other");
                  other.SetLine(0, "from node 2");
                  WriteAll(WallPath(), Bytes(other));
                  // The record in memory was loaded before node 2 saved and does not know its
                  // line. Writing that record out would put "Line number 0" in entry 1, so
                  // SaveWall has to work from what the file holds now.
                  walltalk::SetNewestEntry("Ours", "from node 1");
                  walltalk::SaveWall();
              }),
              0);
    WallRecord onDisk;
    const std::string bytes = ReadAll(WallPath());
    // Stops the test on a wrong size, because the memcpy below reads a full record out of the
    // string.
    ASSERT_EQ(bytes.size(), 1284u);
    std::memcpy(onDisk.data(), bytes.data(), bytes.size());
    EXPECT_EQ(onDisk.Line(0), "from node 1");
    EXPECT_EQ(onDisk.Line(1), "from node 2");
    EXPECT_EQ(onDisk.Line(2), "Line number 0");
    EXPECT_EQ(onDisk.Line(3), "Line number 1");
}

// A file system that invalidated the descriptor (EBADFD) or lost the data
// (EIO) fails the save: a run-time error whose reason names the wall, what
// went wrong and the caller's line, never a save taken for done; a write
// that failed leaves the old wall.
TEST_F(WallFile, ASaveTheFileSystemFailsIsARunTimeErrorThatSaysWhy) {
    struct Case {
        const char* name;
        plat::testing::FileCall call;
        int err;
        const char* words;
    };
    const Case cases[] = {
        {"write of an invalidated descriptor", plat::testing::FileCall::Write, EBADFD, "File descriptor in bad state"},
        {"write cut short by a full disk", plat::testing::FileCall::Write, ENOSPC, "No space left on device"},
        {"sync that lost the data", plat::testing::FileCall::Sync, EIO, "Input/output error"},
        {"close that lost the data", plat::testing::FileCall::Close, EIO, "Input/output error"},
        {"close of an invalidated descriptor", plat::testing::FileCall::Close, EBADFD, "File descriptor in bad state"},
    };
    const std::string stored = Bytes(RecordWithLines(12));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored again for each case, as a failed sync or close may come after the new bytes have
        // reached the file.
        WriteAll(WallPath(), stored);
        std::string reason;
        const int code = Run([&] {
            walltalk::LoadWall();
            walltalk::PushDownWall();
            walltalk::SetNewestEntry("John Smith", "never half there");
            // The reading handle that LoadWall left open closes first, as
            // SaveWall would close it: the fault is the save's own.
            walltalk::Wall.file.Close();
            // Armed only after the load, so that the save meets the fault and not LoadWall.
            plat::testing::FailFileCalls(c.call, c.err, 1, 700);
            try {
                walltalk::SaveWall();
            } catch (const mivo::DoorEndUnwind& e) {
                // RunDoor returns just the code, so the reason is copied out while the exception
                // is still alive.
                reason = e.end.reason;
                throw;
            }
        });
        // Disarmed before the next case, whose LoadWall must work normally.
        plat::testing::FailFileCalls(c.call, 0, 0);
        EXPECT_EQ(code, 101);
        EXPECT_EQ(reason, WallPath().string() + " not saved: " + c.words +
                              "; this line was not saved: John Smith: never half there")
            << "the log has the line, so nothing typed is lost silently";
        // Only a failed write promises the old wall. By the time sync or close fails the new
        // record may be in the file, so its content is not checked then.
        if (c.call == plat::testing::FileCall::Write) {
            EXPECT_EQ(ReadAll(WallPath()), stored) << "the old wall, whole";
        }
    }
}

// Where every program of the host reads the same cached pages (the test's
// own directory, on a local disk or tmpfs), the next node may take the wall
// while a save waits for the disk: it reads the new record already. On a
// file system other hosts share, the record reaches the server before the
// lock goes. Either way the sync comes before the save is done.
TEST_F(WallFile, TheLockGoesBeforeTheSyncOnlyWhereEveryNodeSeesTheSameCache) {
    struct Case {
        const char* name;
        bool shared;
        bool lockFreeWhileSyncing;
    };
    const Case cases[] = {
        {"a file system of this host", false, true},
        {"a file system other hosts share", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(WallPath(), Bytes(RecordWithLines(3)));
        plat::testing::TakeFileSystemsAsShared(c.shared);
        int syncs = 0;
        bool lockFree = false;
        std::string seenWhileSyncing;
        plat::testing::WhenFilesSync([&](int) {
            ++syncs;
            // The probe opens the file itself because an F_OFD lock belongs to the open file and
            // not to the process. This descriptor therefore conflicts with the saving one as
            // another node's would, though both are in one process.
            const int fd = open(WallPath().c_str(), O_RDWR | O_CLOEXEC);
            struct flock fl {};
            // The zeroed start and length make the lock cover the whole file, and l_pid must be
            // zero for F_OFD commands. F_OFD_SETLK does not wait: it fails at once while the save
            // still holds its lock.
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            lockFree = fcntl(fd, F_OFD_SETLK, &fl) == 0;
            seenWhileSyncing = std::string(1284, '\0');
            // A short read clears the string, so that the comparison below fails instead of
            // matching on leftover zeros.
            if (pread(fd, seenWhileSyncing.data(), seenWhileSyncing.size(), 0) != 1284) seenWhileSyncing.clear();
            // Closing also drops the probe's own lock, which would otherwise stand in the way of
            // other lockers.
            close(fd);
        });
        const int code = Run([] {
            walltalk::LoadWall();
            walltalk::PushDownWall();
            walltalk::SetNewestEntry("John Smith", "synced");
            walltalk::SaveWall();
        });
        // The hook refers to locals of this loop pass, so it has to be removed before they go out
        // of scope.
        plat::testing::WhenFilesSync({});
        plat::testing::TakeFileSystemsAsShared(false);
        EXPECT_EQ(code, 0);
        // Also proves that the hook ran at all; without it lockFree would stay false and look like
        // a held lock.
        EXPECT_EQ(syncs, 1);
        EXPECT_EQ(lockFree, c.lockFreeWhileSyncing);
        WallRecord expected = RecordWithLines(3);
        expected.PushDown();
        expected.SetName(0, "John Smith");
        expected.SetLine(0, "synced");
        EXPECT_EQ(seenWhileSyncing, Bytes(expected)) << "the record is written whole before the sync";
        EXPECT_EQ(ReadAll(WallPath()), Bytes(expected));
    }
}

namespace {

// A child process that saves one line; returns its pid.
pid_t SaveInChild(const fs::path& dir, const std::string& line, int repeat) {
    pid_t pid = fork();
    if (pid == 0) {
        // The inner block ends before _exit, which runs no destructors, so the devices are still
        // torn down properly. _exit rather than exit keeps the child from flushing output buffers
        // and running exit handlers copied from the test process.
        int code = 0;
        {
            plat::testing::TestDevices devices;
            mivo::ResetKit();
            const std::string argv0 = (dir / "walltalk").string();
            // Stops at the first failing save, so the exit status is that save's code and a later
            // success cannot hide it.
            for (int i = 0; i < repeat && code == 0; ++i) {
                code = mivo::RunDoor([&] {
                    mivo::Directories.ProgramDirectory = dir.string() + "/";
                    walltalk::LoadWall();
                    walltalk::PushDownWall();
                    walltalk::SetNewestEntry("node", line);
                    walltalk::SaveWall();
                }, argv0.c_str());
            }
        }
        _exit(code);
    }
    return pid;
}

}  // namespace

TEST_F(WallFile, TwelveNodesSavingAtOnceLoseNoLine) {
    std::vector<pid_t> pids;
    // No wall exists yet, so the children also race to create it. Twelve lines are just what the
    // wall holds: none may be pushed off the end, and a single lost update shows.
    for (int i = 0; i < 12; ++i) pids.push_back(SaveInChild(dir_, "line of node " + std::to_string(i), 1));
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string bytes = ReadAll(WallPath());
    ASSERT_EQ(bytes.size(), 1284u);
    WallRecord r;
    std::memcpy(r.data(), bytes.data(), bytes.size());
    std::set<std::string> lines;
    for (int k = 0; k < 12; ++k) lines.insert(r.Line(k));
    // The set merges equal texts, so a line stored twice or more than one empty entry brings the
    // size below 12.
    EXPECT_EQ(lines.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(lines.count("line of node " + std::to_string(i))) << i;
}

TEST_F(WallFile, AKillDuringSavesNeverLeavesABrokenWall) {
    WriteAll(WallPath(), std::string(1284, '\0'));
    for (int round = 0; round < 20; ++round) {
        pid_t pid = SaveInChild(dir_, "round " + std::to_string(round), 1000);
        // Spreads the kill over 1 to 21 ms: round 0 waits 1000 microseconds, round 1 8919, round 2
        // 16838, and round 3 wraps to 4757. With 1000 saves to do, the child is meant to be still
        // at work by then.
        usleep(static_cast<useconds_t>(1000 + (round * 7919) % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        // Waits until the killed child is gone, so that nothing writes to the wall while it is
        // read.
        waitpid(pid, &status, 0);
        const std::string bytes = ReadAll(WallPath());
        ASSERT_EQ(bytes.size(), 1284u) << "round " << round;
        WallRecord r;
        std::memcpy(r.data(), bytes.data(), bytes.size());
        for (int k = 0; k < 12; ++k) {
            const std::string line = r.Line(k);
            // The wall began as zeros and every child writes "round N", so any other text would be
            // a piece of a torn record. Lines of earlier rounds are fine.
            EXPECT_TRUE(line.empty() || line.rfind("round ", 0) == 0) << line;
        }
    }
}
