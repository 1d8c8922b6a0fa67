// The file layer: DOS names on a POSIX tree, sharing modes as locks, DOS
// error numbers, and files that are never left torn.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace plat {
namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mivo-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        oldCwd_ = GetCurrentDir();
        const char* drive = std::getenv("MIVO_DRIVE_C");
        if (drive != nullptr) oldDrive_ = drive;
        setenv("MIVO_DRIVE_C", root_.c_str(), 1);
        unsetenv("MIVO_DRIVE_Q");
    }
    void TearDown() override {
        ASSERT_EQ(chdir(oldCwd_.c_str()), 0);
        if (oldDrive_) setenv("MIVO_DRIVE_C", oldDrive_->c_str(), 1);
        else unsetenv("MIVO_DRIVE_C");
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
    void Put(const std::string& rel, const std::string& content) const {
        std::ofstream(Host(rel), std::ios::binary) << content;
    }
    std::string Get(const std::string& rel) const {
        std::ifstream in(Host(rel), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void MakeDir(const std::string& rel) const { ASSERT_EQ(mkdir(Host(rel).c_str(), 0755), 0); }

    std::string root_;
    std::string oldCwd_;
    std::optional<std::string> oldDrive_;
};

TEST_F(FilesTest, DosNamesFindFilesWhateverCaseTheyAreStoredIn) {
    MakeDir("ra");
    Put("ra/CONFIG.RA", "upper");
    Put("ra/config.ra", "lower");
    Put("ra/Modem.Ra", "mixed");
    MakeDir("ra/Txt");
    Put("ra/Txt/lang.ral", "ral");
    MakeDir("ra/NODES");
    Put("ra/NODES/EXITINFO.BBS", "node");
    MakeDir("ra/low");
    Put("ra/low/exitinfo.bbs", "low");

    struct Case {
        const char* dosName;
        const char* content;
    } cases[] = {
        {"C:\\RA\\CONFIG.RA", "upper"},         // the exact spelling wins
        {"C:\\ra\\config.ra", "lower"},
        {"C:\\RA\\Config.Ra", "upper"},         // no exact spelling: the DOS one first
        {"c:/ra/MODEM.RA", "mixed"},
        {"C:\\RA\\TXT\\LANG.RAL", "ral"},
        {"C:\\RA\\.\\txt\\..\\Modem.ra", "mixed"},
        {"C:RA\\modem.ra", "mixed"},            // no current directory per drive: from the top
        {"C:\\ra\\Nodes\\ExitInfo.Bbs", "node"},  // both stored in the DOS spelling
        {"C:\\RA\\LOW\\EXITINFO.BBS", "low"},     // both stored in lower case
    };
    for (const Case& c : cases) {
        File f;
        ASSERT_EQ(f.Open(c.dosName, 0x20), kOk) << c.dosName;
        char buffer[16] = {};
        size_t got = 0;
        EXPECT_EQ(f.Read(buffer, sizeof buffer, &got), kOk) << c.dosName;
        EXPECT_EQ(std::string(buffer, got), c.content) << c.dosName;
    }

    ASSERT_EQ(ChangeDir("C:\\RA\\TXT"), kOk);
    EXPECT_EQ(HostPath("LANG.RAL"), std::optional<std::string>("lang.ral"));
    EXPECT_EQ(HostPath("..\\MODEM.RA"), std::optional<std::string>("../Modem.Ra"));
    EXPECT_TRUE(FileExists("..\\modem.RA"));
}

TEST_F(FilesTest, MissingNamesGiveTheDosErrors) {
    MakeDir("ra");
    struct Case {
        const char* dosName;
        int error;
    } cases[] = {
        {"C:\\RA\\NOFILE.DAT", kFileNotFound},
        {"C:\\NODIR\\CONFIG.RA", kPathNotFound},
        {"Q:\\RA\\CONFIG.RA", kFileNotFound},  // a drive with no mapping
        {"", kFileNotFound},
    };
    for (const Case& c : cases) {
        File f;
        EXPECT_EQ(f.Open(c.dosName, 0x20), c.error) << c.dosName;
        EXPECT_FALSE(f.IsOpen()) << c.dosName;
        EXPECT_FALSE(HostPath(c.dosName).has_value()) << c.dosName;
        EXPECT_FALSE(FileExists(c.dosName)) << c.dosName;
    }
    File f;
    EXPECT_EQ(f.Create("Q:\\NEW.DAT"), kPathNotFound);
    EXPECT_EQ(f.Create("C:\\NODIR\\NEW.DAT"), kPathNotFound);
    EXPECT_EQ(DeleteFile("C:\\RA\\NOFILE.DAT"), kFileNotFound);
    EXPECT_EQ(ChangeDir("C:\\NODIR"), kPathNotFound);
}

TEST_F(FilesTest, CreatedFilesGetTheDosSpellingUnlessOneExists) {
    MakeDir("Doors");
    File f;
    ASSERT_EQ(f.Create("C:\\doors\\walltalk.dat"), kOk);
    ASSERT_EQ(f.Write("x", 1), kOk);
    f.Close();
    EXPECT_EQ(Get("Doors/WALLTALK.DAT"), "x") << "the directory keeps its spelling, the new file is upper case";

    Put("Doors/userdoes.2", "old content");
    ASSERT_EQ(f.Create("C:\\DOORS\\USERDOES.2"), kOk);
    f.Close();
    EXPECT_EQ(Get("Doors/userdoes.2"), "") << "an existing spelling is truncated, not doubled";
    struct stat st {};
    EXPECT_NE(stat(Host("Doors/USERDOES.2").c_str(), &st), 0);

    ASSERT_EQ(ReplaceFile("C:\\DOORS\\pagestat.ra", "p", 1), kOk);
    EXPECT_EQ(Get("Doors/PAGESTAT.RA"), "p");
    ASSERT_EQ(f.OpenAppend("C:\\DOORS\\mivo.log"), kOk);
    f.Close();
    EXPECT_EQ(stat(Host("Doors/MIVO.LOG").c_str(), &st), 0);
}

// Two opens of one file inside one process: OFD locks belong to the open
// file, so the second File sees the first one's sharing mode as another
// program (or another node) would.
TEST_F(FilesTest, SharingModesKeepOthersOutWithErrorFive) {
    Put("EXITINFO.BBS", "exitinfo");
    struct Case {
        const char* name;
        uint8_t first, second;
        int error;
    } cases[] = {
        {"two readers denying write", 0x20, 0x20, kOk},
        {"writer denying write after reader", 0x20, 0x22, kAccessDenied},
        {"reader denying write after writer", 0x22, 0x20, kAccessDenied},
        {"deny all keeps a reader out", 0x12, 0x20, kAccessDenied},
        {"read-only deny all keeps a writer out", 0x10, 0x22, kAccessDenied},
        {"compatibility takes no lock", 0x22, 0x02, kOk},
        {"deny none takes no lock", 0x20, 0x42, kOk},
        {"deny none first, deny write second", 0x42, 0x22, kOk},
    };
    for (const Case& c : cases) {
        File a, b;
        ASSERT_EQ(a.Open("C:\\EXITINFO.BBS", c.first), kOk) << c.name;
        EXPECT_EQ(b.Open("C:\\EXITINFO.BBS", c.second), c.error) << c.name;
        EXPECT_EQ(b.IsOpen(), c.error == kOk) << c.name;
        a.Close();
        b.Close();
        EXPECT_EQ(b.Open("C:\\EXITINFO.BBS", c.second), kOk) << c.name << ": the lock goes with the close";
    }

    File mover;
    ASSERT_EQ(mover.Open("C:\\EXITINFO.BBS", 0x22), kOk);
    File moved(std::move(mover));
    File other;
    EXPECT_EQ(other.Open("C:\\EXITINFO.BBS", 0x20), kAccessDenied) << "a moved File keeps its lock";
    moved = File();
    EXPECT_EQ(other.Open("C:\\EXITINFO.BBS", 0x20), kOk) << "assigning over a File closes it";
}

TEST_F(FilesTest, RegionLocksAndTheOpenModeLockLiveTogether) {
    Put("USERON.BBS", std::string(100, 'u'));
    File a, b;
    ASSERT_EQ(a.Open("C:\\USERON.BBS", 0x42), kOk);
    ASSERT_EQ(b.Open("C:\\USERON.BBS", 0x42), kOk);
    EXPECT_EQ(a.LockRange(10, 5), kOk);
    EXPECT_EQ(b.LockRange(12, 1), kLockViolation);
    EXPECT_EQ(b.LockRange(20, 1), kOk);
    EXPECT_EQ(a.UnlockRange(10, 5), kOk);
    EXPECT_EQ(b.LockRange(12, 1), kOk);

    // Unlocking a region of a file opened deny-write must not punch a hole
    // into the open mode's whole-file lock.
    b.Close();
    a.Close();
    File c, d;
    ASSERT_EQ(c.Open("C:\\USERON.BBS", 0x20), kOk);
    EXPECT_EQ(c.LockRange(1, 1), kOk);
    EXPECT_EQ(c.UnlockRange(1, 1), kOk);
    ASSERT_EQ(d.Open("C:\\USERON.BBS", 0x42), kOk);
    EXPECT_EQ(d.LockRange(1, 1), kLockViolation) << "the region is still under the shared lock";
    d.Close();
    c.Close();
    ASSERT_EQ(d.Open("C:\\USERON.BBS", 0x02), kOk);
    EXPECT_EQ(d.LockExclusiveWait(), kOk);
    File e;
    EXPECT_EQ(e.Open("C:\\USERON.BBS", 0x20), kAccessDenied) << "the waited-for lock is held";
}

TEST_F(FilesTest, ReadsWritesAndTheirErrorNumbers) {
    MakeDir("dir");
    Put("DATA.DAT", "0123456789");
    File f;
    size_t got = 99;
    char buffer[32];
    EXPECT_EQ(f.Read(buffer, 4, &got), kFileNotOpen);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(f.Write("x", 1), kFileNotOpen);
    EXPECT_EQ(f.Close(), kFileNotOpen);
    EXPECT_EQ(f.Open("C:\\DATA.DAT", 0x03), kInvalidAccess);
    EXPECT_EQ(f.Open("C:\\DIR", 0x20), kAccessDenied) << "a directory is no file";
    EXPECT_EQ(f.Create("C:\\DIR"), kAccessDenied);
    EXPECT_EQ(DeleteFile("C:\\DIR"), kAccessDenied);

    ASSERT_EQ(f.Open("C:\\DATA.DAT", 0x20), kOk);
    EXPECT_EQ(f.Write("x", 1), kAccessDenied) << "writing a file opened for reading";
    EXPECT_EQ(f.Size(), 10);
    EXPECT_EQ(f.Seek(7), kOk);
    EXPECT_EQ(f.Read(buffer, sizeof buffer, &got), kOk);
    EXPECT_EQ(std::string(buffer, got), "789") << "a short read at the end is no error";
    EXPECT_EQ(f.Position(), 10);
    EXPECT_EQ(f.Read(buffer, sizeof buffer, &got), kOk);
    EXPECT_EQ(got, 0u);
    f.Close();

    ASSERT_EQ(f.Open("C:\\DATA.DAT", 0x01), kOk);
    EXPECT_EQ(f.Read(buffer, 1, &got), kAccessDenied) << "reading a file opened for writing";
    EXPECT_EQ(f.Seek(10), kOk);
    EXPECT_EQ(f.Write("AB", 2), kOk);
    f.Close();
    EXPECT_EQ(Get("DATA.DAT"), "0123456789AB");
    EXPECT_EQ(DeleteFile("c:\\data.dat"), kOk);
    EXPECT_FALSE(FileExists("C:\\DATA.DAT"));

    struct Errno {
        int err, dos;
    } errnos[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {EACCES, 5}, {EROFS, 5}, {EISDIR, 5},
                  {EBADF, 6}, {EIO, 100}, {ENOSPC, 101}};
    for (const Errno& e : errnos) EXPECT_EQ(DosErrorFromErrno(e.err), e.dos) << std::strerror(e.err);
}

TEST_F(FilesTest, FindFirstHonoursTheAttributeMask) {
    MakeDir("TXT");
    Put("WALLTALK.ANS", "ans");
    Put(".hidden", "h");
    struct Case {
        const char* dosName;
        uint8_t mask;
        bool found;
    } cases[] = {
        {"C:\\walltalk.ans", 0x00, true},  {"C:\\WALLTALK.ANS", 0x3F, true}, {"C:\\TXT", 0x00, false},
        {"C:\\TXT", 0x10, true},           {"C:\\.HIDDEN", 0x00, false},     {"C:\\.HIDDEN", 0x02, true},
        {"C:\\NONE.ANS", 0x3F, false},
    };
    for (const Case& c : cases) EXPECT_EQ(FindFirst(c.dosName, c.mask), c.found) << c.dosName << " mask " << int(c.mask);
    EXPECT_FALSE(FileExists("C:\\TXT")) << "a directory is no file";
}

TEST_F(FilesTest, FullPathExpandsAgainstTheCurrentDirectory) {
    MakeDir("door");
    ASSERT_EQ(ChangeDir("C:\\DOOR"), kOk);
    std::string here = GetCurrentDir();
    for (char& c : here) c = c == '/' ? '\\' : c;
    here += '\\';
    struct Case {
        const char* dosName;
        std::string full;
    } cases[] = {
        {"EXITINFO.BBS", here + "EXITINFO.BBS"},
        {".\\sub\\..\\X.DAT", here + "X.DAT"},
        {"\\srv\\bbs\\", "\\srv\\bbs\\"},
        {"/srv/./bbs/../RA/CONFIG.RA", "\\srv\\RA\\CONFIG.RA"},
        {"\\..\\..", "\\"},
        {"", here.substr(0, here.size() - 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(FullPath(c.dosName), c.full) << c.dosName;
    EXPECT_EQ(HostPath(FullPath("C:\\door\\")), HostPath("C:\\DOOR")) << "a mapped drive expands to its host place";
    EXPECT_EQ(HostPath(FullPath("X.DAT"), true), GetCurrentDir() + "/X.DAT");
    EXPECT_EQ(FullPath("Q:\\X.DAT"), "Q:\\X.DAT") << "an unmapped drive stays as written";
}

TEST_F(FilesTest, AppendedLinesFromManyWritersNeverInterleave) {
    constexpr int kWriters = 4, kLines = 300;
    pid_t pids[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        pids[w] = fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            File log;
            if (log.OpenAppend("C:\\MIVO.LOG") != kOk) _exit(1);
            const std::string line = std::string(60, static_cast<char>('a' + w)) + "\r\n";
            for (int i = 0; i < kLines; ++i) {
                if (log.Write(line.data(), line.size()) != kOk) _exit(2);
            }
            _exit(0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string log = Get("MIVO.LOG");
    ASSERT_EQ(log.size(), size_t{kWriters} * kLines * 62);
    for (size_t at = 0; at < log.size(); at += 62) {
        const std::string line = log.substr(at, 62);
        ASSERT_EQ(line, std::string(60, line[0]) + "\r\n") << "line at byte " << at;
    }
}

TEST_F(FilesTest, ReplacedFileIsOldOrNewEvenWhenTheWriterIsKilled) {
    const std::string small(2363, 'o');   // the size of EXITINFO.BBS
    const std::string large(50000, 'n');
    ASSERT_EQ(ReplaceFile("C:\\EXITINFO.BBS", small.data(), small.size()), kOk);
    ASSERT_EQ(chmod(Host("EXITINFO.BBS").c_str(), 0640), 0);
    for (int round = 0; round < 20; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            for (int i = 0;; ++i) {
                const std::string& content = i % 2 ? small : large;
                ReplaceFile("C:\\EXITINFO.BBS", content.data(), content.size());
                // Tell the test after a few replacements, then keep going
                // until the kill comes in the middle of one.
                if (i == 3 + round % 5 && write(ready[1], "r", 1) != 1) _exit(1);
            }
        }
        close(ready[1]);
        char b;
        ASSERT_EQ(read(ready[0], &b, 1), 1);
        close(ready[0]);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string now = Get("EXITINFO.BBS");
        ASSERT_TRUE(now == small || now == large) << "round " << round << ": " << now.size() << " bytes";
    }
    // The new content has a name only between two system calls, so the kills
    // leave no temporary files behind (one would be a rare near miss).
    int leftovers = 0;
    for (const auto& e : std::filesystem::directory_iterator(Host(""))) {
        if (e.path().filename().string().rfind(".EXITINFO.BBS.", 0) == 0) ++leftovers;
    }
    EXPECT_LE(leftovers, 1);
    struct stat st {};
    ASSERT_EQ(stat(Host("EXITINFO.BBS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replacement keeps the file's permissions";
}

}  // namespace
}  // namespace plat
