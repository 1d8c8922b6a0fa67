// walltalk-wall, the sysop's tool for WALLTALK.DAT while nodes run: the
// listing, a backup copied whole, a restore written in place, both under
// the locks the door takes on the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/support/processes.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(MIVO_TOOLS_DIR) + "/walltalk-wall";

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteAll(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A wall record: entries of 107 bytes, a name of up to 35 and a text of up
// to 70 behind their length bytes.
std::string Wall(const std::vector<std::pair<std::string, std::string>>& entries, char filler = '\0') {
    std::string record(1284, filler);
    for (size_t k = 0; k < entries.size(); ++k) {
        record[k * 107] = static_cast<char>(entries[k].first.size());
        record.replace(k * 107 + 1, entries[k].first.size(), entries[k].first);
        record[k * 107 + 36] = static_cast<char>(entries[k].second.size());
        record.replace(k * 107 + 37, entries[k].second.size(), entries[k].second);
    }
    return record;
}

struct Outcome {
    // Holds what std::system returns, a wait status and not an exit code, so tests read it through
    // WEXITSTATUS.
    int status = -1;
    std::string out, err;
};

class WallTool : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/walltool.XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }
    Outcome Run(const std::string& args) {
        Outcome r;
        // Runs inside dir_, so arguments and messages can use bare file names. The output goes to
        // files named out and err there, which each run overwrites.
        r.status = std::system(("cd " + dir_.string() + " && " + kTool + " " + args + " >out 2>err").c_str());
        r.out = ReadAll(dir_ / "out");
        r.err = ReadAll(dir_ / "err");
        return r;
    }
    fs::path dir_;
};

TEST_F(WallTool, ShowListsTheLinesNewestFirstInUtf8) {
    // Entry 1 is an empty slot; the name of entry 2 says more than its field
    // holds; a line end in a text would break the listing.
    std::string record = Wall({{"Caf\x82 Owner", "Hello \xB0\xB1\xB2"}, {"Ghost", ""}, {"Long", "a\r\nb"}});
    // Entry 2 starts at 2 * 107 = 214. Its name length of 200 must be cut to 35, or the listing
    // would run on into the text field.
    record[214] = static_cast<char>(200);
    record.replace(215, 35, std::string(35, 'N'));
    WriteAll(dir_ / "WALLTALK.DAT", record);
    const Outcome r = Run("show WALLTALK.DAT");
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    // The empty slot is left out but keeps its number, so the third entry is still 3. The carriage
    // return and the line feed become one space each.
    EXPECT_EQ(r.out, " 1  Caf\u00e9 Owner: Hello \u2591\u2592\u2593\n"
                     " 3  " + std::string(35, 'N') + ": a  b\n");
}

TEST_F(WallTool, BackupCopiesTheFileWholeAndRestoreWritesTheWallInPlace) {
    // The 'x' filler and the tail past byte 1284 are content that only a byte-for-byte copy
    // preserves.
    const std::string wall = Wall({{"Alice", "first"}}, 'x') + "tail the door never reads";
    WriteAll(dir_ / "WALLTALK.DAT", wall);
    Outcome r = Run("backup WALLTALK.DAT backup.dat");
    ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    EXPECT_EQ(ReadAll(dir_ / "backup.dat"), wall);
    // No backup.dat.new may be left beside the finished copy.
    EXPECT_FALSE(fs::exists(dir_ / "backup.dat.new"));

    // A newer wall, group-writable, as nodes of one group share it.
    const std::string newer = Wall({{"Bob", "second"}, {"Alice", "first"}});
    WriteAll(dir_ / "WALLTALK.DAT", newer + "other tail");
    chmod((dir_ / "WALLTALK.DAT").c_str(), 0664);
    struct stat before {};
    stat((dir_ / "WALLTALK.DAT").c_str(), &before);
    r = Run("restore backup.dat WALLTALK.DAT");
    ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    struct stat after {};
    stat((dir_ / "WALLTALK.DAT").c_str(), &after);
    // Restore takes only the first 1284 bytes of the backup; whatever followed the record in the
    // target stays, here "other tail".
    EXPECT_EQ(ReadAll(dir_ / "WALLTALK.DAT"), wall.substr(0, 1284) + "other tail") << "record 0 in place";
    // The same inode means that the file was written and not replaced, so a node that has it open
    // goes on with the same wall. The mode check shows that the group keeps its write access.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0664u);

    // No wall at all: the copy makes one.
    fs::remove(dir_ / "WALLTALK.DAT");
    r = Run("restore backup.dat WALLTALK.DAT");
    ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    // A wall made from nothing gets the record alone; the tail of the backup is not carried over.
    EXPECT_EQ(ReadAll(dir_ / "WALLTALK.DAT"), wall.substr(0, 1284));
}

TEST_F(WallTool, WhatIsNotAWallIsRefusedAndTheWallLeftAsItWas) {
    const std::string wall = Wall({{"Alice", "first"}});
    WriteAll(dir_ / "WALLTALK.DAT", wall);
    WriteAll(dir_ / "short.dat", std::string(100, 'x'));
    // Status 1 stands for a file that is missing or no wall, 2 for a wrong command line. The wall
    // is compared after every case, as some of them name it as their target.
    struct Case {
        const char* args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"restore short.dat WALLTALK.DAT", 1, "short.dat holds 100 bytes, not a wall of 1284"},
        {"restore missing.dat WALLTALK.DAT", 1, "cannot read missing.dat"},
        {"backup short.dat copy.dat", 1, "short.dat holds 100 bytes"},
        {"show short.dat", 1, "not a wall of 1284"},
        {"restore short.dat", 2, "usage: walltalk-wall"},
        {"copy WALLTALK.DAT x", 2, "usage: walltalk-wall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = Run(c.args);
        EXPECT_EQ(WEXITSTATUS(r.status), c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll(dir_ / "WALLTALK.DAT"), wall);
    }
    // A refused backup must not leave a copy that could be taken for a good one later.
    EXPECT_FALSE(fs::exists(dir_ / "copy.dat"));
    const Outcome help = Run("--help");
    EXPECT_EQ(WEXITSTATUS(help.status), 0);
    EXPECT_NE(help.out.find("walltalk-wall backup WALLTALK.DAT COPY"), std::string::npos);
}

// A node saving holds the wall's exclusive lock: a backup waits for the
// save to end, and so does a restore, which then writes over it.
TEST_F(WallTool, BackupAndRestoreWaitForANodesSave) {
    WriteAll(dir_ / "WALLTALK.DAT", Wall({{"Before", "the save"}}));
    WriteAll(dir_ / "older.dat", Wall({{"Older", "wall"}}));
    for (const char* args : {"backup WALLTALK.DAT copy.dat", "restore older.dat WALLTALK.DAT"}) {
        SCOPED_TRACE(args);
        plat::File saving;
        ASSERT_EQ(saving.Open((dir_ / "WALLTALK.DAT").string(), plat::kModeDefault), 0);
        // The test plays the saving node: the lock is held before the tool starts, so the tool
        // cannot get in first.
        ASSERT_EQ(saving.LockExclusiveWait(), 0);
        const std::string saved = Wall({{"Saver", "the saved line"}});
        const pid_t pid = fork();
        if (pid == 0) {
            // exec replaces the shell with the tool, so pid is the tool itself and waitpid reports
            // its state and exit status directly.
            const std::string line = "cd " + dir_.string() + " && exec " + kTool + " " + args;
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Gives the tool time to reach the lock; with WNOHANG, waitpid then returns 0 only if it
        // is still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the tool waits while the node saves";
        // Written while the tool is already waiting and before Close lets the lock go. A backup
        // that had read too early would hold an earlier wall instead of "the saved line".
        ASSERT_EQ(saving.WriteAt(0, saved.data(), saved.size()), 0);
        saving.Close();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        if (std::string(args).rfind("backup", 0) == 0) {
            EXPECT_EQ(ReadAll(dir_ / "copy.dat"), saved) << "the copy holds the whole save";
        } else {
            EXPECT_EQ(ReadAll(dir_ / "WALLTALK.DAT"), ReadAll(dir_ / "older.dat")) << "the restore comes after the save";
        }
    }
}

}  // namespace
