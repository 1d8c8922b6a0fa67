// The file layer: DOS names on a POSIX tree, sharing modes as locks, DOS
// error numbers, and files that are never left torn.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "platform/testing/testing.h"

namespace plat {
namespace {

// Exercises the platform file layer against a throwaway directory tree that stands in for drive C.
// The fixture maps the drive through an environment variable, so a DOS name handed to the layer
// lands below `root_`, while `Put`, `Get` and `MakeDir` reach the same tree by host path and so
// check the layer from outside it. Tests may change the current directory, umask or drive mapping,
// which belong to the whole process and have to be put back. Locking is tested with several File
// objects in one process, and concurrent or killed writers with forked children that leave by
// `_exit` or a signal.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in this buffer, so it has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/mivo-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // Saved before a test can call ChangeDir; TearDown needs it to leave the tree it deletes.
        oldCwd_ = GetCurrentDir();
        // An unset variable leaves `oldDrive_` empty, which TearDown tells apart from a variable
        // set to an empty string.
        const char* drive = std::getenv("MIVO_DRIVE_C");
        if (drive != nullptr) oldDrive_ = drive;
        setenv("MIVO_DRIVE_C", root_.c_str(), 1);
        // Q: is the tests' drive without a mapping; a value inherited from the tester's
        // environment would break the error cases that use it.
        unsetenv("MIVO_DRIVE_Q");
    }
    void TearDown() override {
        // Leave the tree first: a test may have moved into it, and the next test's SetUp would
        // then start from a directory that no longer exists.
        ASSERT_EQ(chdir(oldCwd_.c_str()), 0);
        if (oldDrive_) setenv("MIVO_DRIVE_C", oldDrive_->c_str(), 1);
        else unsetenv("MIVO_DRIVE_C");
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
    void Put(const std::string& rel, const std::string& content) const {
        // The temporary stream is destroyed at the end of the statement, so the content is flushed
        // and the file closed before the layer opens it.
        std::ofstream(Host(rel), std::ios::binary) << content;
    }
    // Reads the stored bytes by exact host spelling, past the layer's name matching and its
    // advisory locks. A missing file gives an empty string, just like an empty one.
    std::string Get(const std::string& rel) const {
        std::ifstream in(Host(rel), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The parent directory must exist already, and the umask applies to the mode. A failed
    // assertion here returns from this helper only, not from the calling test.
    void MakeDir(const std::string& rel) const { ASSERT_EQ(mkdir(Host(rel).c_str(), 0755), 0); }

    std::string root_;
    std::string oldCwd_;
    std::optional<std::string> oldDrive_;
};

// Several spellings of one name can exist side by side on a POSIX tree, so a lookup needs an
// order: the spelling as written, then the DOS upper case one, then another that matches without
// regard to case. Config.Ra, for example, matches neither stored file exactly and gets CONFIG.RA,
// hence "upper".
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
        // A fresh File for each row, so an open left over from one name cannot hide a failure on
        // the next.
        File f;
        ASSERT_EQ(f.Open(c.dosName, 0x20), kOk) << c.dosName;
        char buffer[16] = {};
        size_t got = 0;
        EXPECT_EQ(f.Read(buffer, sizeof buffer, &got), kOk) << c.dosName;
        EXPECT_EQ(std::string(buffer, got), c.content) << c.dosName;
    }

    ASSERT_EQ(ChangeDir("C:\\RA\\TXT"), kOk);
    // The result is relative because the name was, but carries the stored spelling: the current
    // directory is now Txt, so ..\MODEM.RA becomes ../Modem.Ra.
    EXPECT_EQ(HostPath("LANG.RAL"), std::optional<std::string>("lang.ral"));
    EXPECT_EQ(HostPath("..\\MODEM.RA"), std::optional<std::string>("../Modem.Ra"));
    EXPECT_TRUE(FileExists("..\\modem.RA"));
}

// DOS tells a missing last component (file not found) from a missing directory on the way to it
// (path not found). Opening also has to leave the File closed, and HostPath and FileExists have to
// agree that nothing is there.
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
    // An unmapped drive is reported differently here than by Open above: creating gives path not
    // found, since there is no directory to put the file in.
    EXPECT_EQ(f.Create("Q:\\NEW.DAT"), kPathNotFound);
    EXPECT_EQ(f.Create("C:\\NODIR\\NEW.DAT"), kPathNotFound);
    EXPECT_EQ(DeleteFile("C:\\RA\\NOFILE.DAT"), kFileNotFound);
    EXPECT_EQ(ChangeDir("C:\\NODIR"), kPathNotFound);
}

// Creating first looks for a stored spelling and uses upper case only when there is none.
// Otherwise one DOS name could end up as two host files, and nodes would read and write different
// ones.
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
    // The stat must fail: a second file in upper case beside userdoes.2 would mean the existing
    // spelling was not found.
    EXPECT_NE(stat(Host("Doors/USERDOES.2").c_str(), &st), 0);

    // The other calls that can create a file follow the same naming rule as Create.
    ASSERT_EQ(RewriteFile("C:\\DOORS\\pagestat.ra", "p", 1), kOk);
    EXPECT_EQ(Get("Doors/PAGESTAT.RA"), "p");
    ASSERT_EQ(CreateNew("C:\\DOORS\\wall.dat", "w", 1), kOk);
    EXPECT_EQ(Get("Doors/WALL.DAT"), "w");
    ASSERT_EQ(f.OpenAppend("C:\\DOORS\\mivo.log"), kOk);
    f.Close();
    EXPECT_EQ(stat(Host("Doors/MIVO.LOG").c_str(), &st), 0);
}

// Two opens of one file inside one process: OFD locks belong to the open
// file, so the second File sees the first one's sharing mode as another
// program (or another node) would.
TEST_F(FilesTest, SharingModesKeepOthersOutWithErrorFive) {
    Put("EXITINFO.BBS", "exitinfo");
    // In a DOS open mode the low bits are the access (0 read, 1 write, 2 both) and the high digit
    // the sharing: 0 compatibility, 1 deny all, 2 deny write, 4 deny none. Two 0x20 opens can
    // share; 0x22 against 0x20 cannot, in either order, because one side writes what the other
    // denies. The 0x10 row matters on its own: fcntl grants a write lock only on a descriptor open
    // for writing, and this open is read-only.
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
        // Where the second open was refused, this close has nothing to close, so its result is not
        // checked.
        b.Close();
        // This open is left to the destructor. The next row needs it released: the third row's
        // 0x22 would otherwise meet the 0x22 lock that `b` took at the end of the second.
        EXPECT_EQ(b.Open("C:\\EXITINFO.BBS", c.second), kOk) << c.name << ": the lock goes with the close";
    }

    File mover;
    ASSERT_EQ(mover.Open("C:\\EXITINFO.BBS", 0x22), kOk);
    File moved(std::move(mover));
    File other;
    EXPECT_EQ(other.Open("C:\\EXITINFO.BBS", 0x20), kAccessDenied) << "a moved File keeps its lock";
    // Assigning an empty File has to release the lock held by the old one, or the open below is
    // refused.
    moved = File();
    EXPECT_EQ(other.Open("C:\\EXITINFO.BBS", 0x20), kOk) << "assigning over a File closes it";
}

TEST_F(FilesTest, RegionLocksAndTheOpenModeLockLiveTogether) {
    Put("USERON.BBS", std::string(100, 'u'));
    File a, b;
    // Both opens deny nothing and so hold no whole-file lock; only the regions can collide. `a`
    // takes bytes 10 to 14, so byte 12 is refused to `b` while byte 20 is free.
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
    // This open holds a shared lock on the whole file. A plain fcntl unlock of byte 1 would drop
    // that byte from it, and `d` could then lock the byte although `c` still denies writing.
    ASSERT_EQ(c.Open("C:\\USERON.BBS", 0x20), kOk);
    EXPECT_EQ(c.LockRange(1, 1), kOk);
    EXPECT_EQ(c.UnlockRange(1, 1), kOk);
    ASSERT_EQ(d.Open("C:\\USERON.BBS", 0x42), kOk);
    EXPECT_EQ(d.LockRange(1, 1), kLockViolation) << "the region is still under the shared lock";
    d.Close();
    // `c` must be closed before LockExclusiveWait below: its shared lock would keep that call
    // waiting for ever.
    c.Close();
    // Compatibility mode takes no lock on opening, so what keeps `e` out is the lock taken by
    // LockExclusiveWait.
    ASSERT_EQ(d.Open("C:\\USERON.BBS", 0x02), kOk);
    EXPECT_EQ(d.LockExclusiveWait(), kOk);
    File e;
    EXPECT_EQ(e.Open("C:\\USERON.BBS", 0x20), kAccessDenied) << "the waited-for lock is held";
}

TEST_F(FilesTest, ReadsWritesAndTheirErrorNumbers) {
    MakeDir("dir");
    Put("DATA.DAT", "0123456789");
    File f;
    // Starts at a value no read here returns, so the check below proves that a failed Read sets
    // the count to 0 and does not leave it alone.
    size_t got = 99;
    char buffer[32];
    EXPECT_EQ(f.Read(buffer, 4, &got), kFileNotOpen);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(f.Write("x", 1), kFileNotOpen);
    EXPECT_EQ(f.Close(), kFileNotOpen);
    // The access bits go from 0 to 2, so 3 is an invalid mode, refused although the file exists.
    EXPECT_EQ(f.Open("C:\\DATA.DAT", 0x03), kInvalidAccess);
    EXPECT_EQ(f.Open("C:\\DIR", 0x20), kAccessDenied) << "a directory is no file";
    EXPECT_EQ(f.Create("C:\\DIR"), kAccessDenied);
    EXPECT_EQ(DeleteFile("C:\\DIR"), kAccessDenied);

    ASSERT_EQ(f.Open("C:\\DATA.DAT", 0x20), kOk);
    EXPECT_EQ(f.Write("x", 1), kAccessDenied) << "writing a file opened for reading";
    EXPECT_EQ(f.Size(), 10);
    // From byte 7 of 10, a request for 32 bytes gives 3 and leaves the position at 10. The next
    // read gives 0 bytes, also with kOk: callers see the end of a file by the count, not by an
    // error.
    EXPECT_EQ(f.Seek(7), kOk);
    EXPECT_EQ(f.Read(buffer, sizeof buffer, &got), kOk);
    EXPECT_EQ(std::string(buffer, got), "789") << "a short read at the end is no error";
    EXPECT_EQ(f.Position(), 10);
    EXPECT_EQ(f.Read(buffer, sizeof buffer, &got), kOk);
    EXPECT_EQ(got, 0u);
    f.Close();

    // Opening for writing does not truncate: two bytes written at offset 10 make the file 12 bytes
    // long.
    ASSERT_EQ(f.Open("C:\\DATA.DAT", 0x01), kOk);
    EXPECT_EQ(f.Read(buffer, 1, &got), kAccessDenied) << "reading a file opened for writing";
    EXPECT_EQ(f.Seek(10), kOk);
    EXPECT_EQ(f.Write("AB", 2), kOk);
    f.Close();
    EXPECT_EQ(Get("DATA.DAT"), "0123456789AB");
    EXPECT_EQ(DeleteFile("c:\\data.dat"), kOk);
    EXPECT_FALSE(FileExists("C:\\DATA.DAT"));

    // Several errno values share one DOS number: no permission, a read-only file system and a
    // directory all become 5, so callers cannot tell them apart by the number.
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
    // GetCurrentDir gives a host path with slashes, while FullPath answers with backslashes, so
    // the expected prefix is converted first.
    for (char& c : here) c = c == '/' ? '\\' : c;
    here += '\\';
    // The expansion works on the text alone: `sub` is never created, yet .\sub\..\X.DAT resolves.
    // Going up from the root stays at the root, a trailing backslash is kept, and an empty name
    // gives the current directory without one.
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
    // With true as second argument HostPath also answers for a file that does not exist yet;
    // without it, a missing name gives no value.
    EXPECT_EQ(HostPath(FullPath("X.DAT"), true), GetCurrentDir() + "/X.DAT");
    EXPECT_EQ(FullPath("Q:\\X.DAT"), "Q:\\X.DAT") << "an unmapped drive stays as written";
}

// Each child opens the log after the fork and so has an open file of its own, as separate nodes
// would. Sharing one inherited descriptor would share its offset and prove less.
TEST_F(FilesTest, AppendedLinesFromManyWritersNeverInterleave) {
    constexpr int kWriters = 4, kLines = 300;
    pid_t pids[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        pids[w] = fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            File log;
            // Children leave by _exit with a code, so they never run the rest of the test program;
            // the parent turns a nonzero code into a failure.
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
    // 4 writers times 300 lines times 62 bytes is 74400. A writer that overwrote another's line
    // would leave the file shorter.
    ASSERT_EQ(log.size(), size_t{kWriters} * kLines * 62);
    // The order of the writers is free; each block of 62 bytes only has to be one letter 60 times
    // and the line end. Two writes mixed together would put a second letter into a block or shift
    // its line end.
    for (size_t at = 0; at < log.size(); at += 62) {
        const std::string line = log.substr(at, 62);
        ASSERT_EQ(line, std::string(60, line[0]) + "\r\n") << "line at byte " << at;
    }
}

// A record rewritten in place by a writer that is killed at any moment: the
// file holds the old record or the new one, and keeps its inode and mode.
TEST_F(FilesTest, RecordWrittenInPlaceIsOldOrNewEvenWhenTheWriterIsKilled) {
    const std::string a(2363, 'a');   // the size of EXITINFO.BBS
    const std::string b(2363, 'b');
    const std::string tail = "what the BBS keeps behind the record";
    Put("EXITINFO.BBS", a + tail);
    // A mode that differs from the usual defaults, so a file made anew would show it.
    ASSERT_EQ(chmod(Host("EXITINFO.BBS").c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(Host("EXITINFO.BBS").c_str(), &before), 0);
    // The signal comes after a different number of writes from round to round, to vary where the
    // kill lands. Each round starts from the record the last one left.
    for (int round = 0; round < 20; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            File f;
            // Read and write, deny all; the kill has to free this lock, or the next round's child
            // could not open the file.
            if (f.Open("C:\\EXITINFO.BBS", 0x12) != kOk) _exit(1);
            // Has no end of its own: the child leaves by _exit or by the parent's SIGKILL. Even
            // turns write `b`, odd ones `a`; in round 7 the signal follows turn 3 + 7 % 5 = 5, the
            // sixth write.
            for (int i = 0;; ++i) {
                const std::string& content = i % 2 ? a : b;
                f.WriteAt(0, content.data(), content.size());
                // Tell the test after a few writes, then keep going until
                // the kill comes in the middle of one.
                if (i == 3 + round % 5 && write(ready[1], "r", 1) != 1) _exit(1);
            }
        }
        // The parent's copy of the write end must go: if the child exits early, the read then
        // returns 0 and the assertion fails, where an open copy would leave it waiting for ever.
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        kill(pid, SIGKILL);
        int status = 0;
        // Only after the child has been reaped is it certain that no write of its is still under
        // way when the file is read.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string now = Get("EXITINFO.BBS");
        // Either record is right, since the kill may come before or after a write. A mix of both
        // letters, a different length or a damaged tail is not.
        ASSERT_TRUE(now == a + tail || now == b + tail) << "round " << round << ": " << now.size() << " bytes";
    }
    struct stat after {};
    ASSERT_EQ(stat(Host("EXITINFO.BBS").c_str(), &after), 0);
    // Writing a temporary file and renaming it would also keep the record whole, but would change
    // the inode and leave other nodes' open handles and locks on the old file.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a replacement";
    EXPECT_EQ(after.st_mode & 0777, 0640u);
}

// Text files the nodes share (PAGESTAT.RA, USERDOES.n) get new content in
// the file as it is: a reader always finds a whole first line.
TEST_F(FilesTest, RewrittenFileKeepsItsInodeAndModeAndLosesOnlyItsOldTail) {
    Put("PAGESTAT.RA", "258\r\n");
    ASSERT_EQ(chmod(Host("PAGESTAT.RA").c_str(), 0604), 0);
    struct stat before {};
    ASSERT_EQ(stat(Host("PAGESTAT.RA").c_str(), &before), 0);
    // The new text is shorter: 3 bytes over the old 5 would leave a stray line end behind, so the
    // file must also be cut to 3.
    ASSERT_EQ(RewriteFile("C:\\PAGESTAT.RA", "3\r\n", 3), kOk);
    EXPECT_EQ(Get("PAGESTAT.RA"), "3\r\n");
    struct stat after {};
    ASSERT_EQ(stat(Host("PAGESTAT.RA").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0604u);

    // A missing file is made whole; an existing one is never replaced by
    // the create.
    ASSERT_EQ(RewriteFile("C:\\USERDOES.2", "door\r\n", 6), kOk);
    EXPECT_EQ(Get("USERDOES.2"), "door\r\n");
    // CreateNew must refuse an existing name and leave its content alone, unlike RewriteFile.
    EXPECT_EQ(CreateNew("C:\\USERDOES.2", "other", 5), kFileExists);
    EXPECT_EQ(Get("USERDOES.2"), "door\r\n");
}

// Only ordinary files are used. A FIFO would hold an ordinary open (or its
// reads) for ever, a device such as /dev/zero never ends: each fails at
// once like a file that cannot be read.
TEST_F(FilesTest, NamesThatAreNoOrdinaryFileFailAtOnce) {
    ASSERT_EQ(mkfifo(Host("CONFIG.RA").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", Host("DORINFO1.DEF").c_str()), 0);
    MakeDir("EXITINFO.BBS");
    for (const char* name : {"C:\\CONFIG.RA", "C:\\DORINFO1.DEF", "C:\\EXITINFO.BBS"}) {
        SCOPED_TRACE(name);
        for (uint8_t mode : {uint8_t{0x20}, uint8_t{0x40}, uint8_t{0x02}, uint8_t{0x12}}) {
            File f;
            EXPECT_EQ(f.Open(name, mode), kAccessDenied) << int(mode);
            EXPECT_FALSE(f.IsOpen());
        }
        File f;
        EXPECT_EQ(f.OpenAppend(name), kAccessDenied);
        EXPECT_EQ(f.Create(name), kAccessDenied);
        EXPECT_NE(RewriteFile(name, "x", 1), kOk);
    }
    struct stat st {};
    ASSERT_EQ(lstat(Host("CONFIG.RA").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it was";

    // The name as it is spelt is what is opened, even where it is no file
    // and the DOS spelling beside it is one.
    MakeDir("users.bbs");
    Put("USERS.BBS", "users");
    File f;
    EXPECT_EQ(f.Open("C:\\users.bbs", 0x20), kAccessDenied);
    EXPECT_EQ(f.Open("C:\\Users.Bbs", 0x20), kOk);
}

// However long a file is, or grows while it is read, reading ends after
// kFileReadLimit bytes.
TEST_F(FilesTest, ReadingStopsAtTheReadLimit) {
    {
        // The inner block closes the stream, so the whole length is on disk before the layer opens
        // the file.
        std::ofstream big(Host("BIG.ANS"), std::ios::binary);
        big << std::string(static_cast<size_t>(kFileReadLimit) + 5000, 'x');
    }
    File f;
    ASSERT_EQ(f.Open("C:\\BIG.ANS", 0x20), kOk);
    std::string buffer(100000, '\0');
    size_t total = 0, got = 0;
    // The loop ends on a count of 0, which has to come at the limit although 5000 bytes are left
    // in the file.
    do {
        ASSERT_EQ(f.Read(buffer.data(), buffer.size(), &got), kOk);
        total += got;
    } while (got > 0);
    EXPECT_EQ(total, static_cast<size_t>(kFileReadLimit));
    // The limit is a position in the file, not a sum of bytes read: 10 bytes before it, a request
    // for 100000 gives 10.
    ASSERT_EQ(f.Seek(kFileReadLimit - 10), kOk);
    ASSERT_EQ(f.Read(buffer.data(), buffer.size(), &got), kOk);
    EXPECT_EQ(got, 10u) << "a seek counts too";

    // A reader that streams the file raises the limit for this open only.
    File whole;
    ASSERT_EQ(whole.Open("C:\\BIG.ANS", 0x20), kOk);
    // Has to follow Open, because an open sets the ordinary limit again, as the reopening below
    // shows.
    whole.SetReadLimit(kDisplayReadLimit);
    ASSERT_EQ(whole.Seek(kFileReadLimit - 10), kOk);
    ASSERT_EQ(whole.Read(buffer.data(), buffer.size(), &got), kOk);
    // 10 bytes up to the ordinary limit and the 5000 beyond it; here the file's real end stops the
    // read.
    EXPECT_EQ(got, 5010u);
    ASSERT_EQ(whole.Close(), kOk);
    ASSERT_EQ(whole.Open("C:\\BIG.ANS", 0x20), kOk);
    ASSERT_EQ(whole.Seek(kFileReadLimit), kOk);
    ASSERT_EQ(whole.Read(buffer.data(), buffer.size(), &got), kOk);
    EXPECT_EQ(got, 0u) << "a new open has the limit again";

    // The display limit holds too: a file longer than it (sparse here) ends there.
    ASSERT_EQ(truncate(Host("BIG.ANS").c_str(), kDisplayReadLimit + 4096), 0);
    ASSERT_EQ(whole.Open("C:\\BIG.ANS", 0x20), kOk);
    whole.SetReadLimit(kDisplayReadLimit);
    // 4106 bytes remain in the file from here, but only the 10 below the display limit may be
    // read.
    ASSERT_EQ(whole.Seek(kDisplayReadLimit - 10), kOk);
    ASSERT_EQ(whole.Read(buffer.data(), buffer.size(), &got), kOk);
    EXPECT_EQ(got, 10u);
}

// Nodes that run as different users of one group share the files the door
// creates in a group-writable directory.
TEST_F(FilesTest, FilesCreatedInAGroupDirectoryAreTheGroups) {
    MakeDir("door");
    // Set explicitly because MakeDir asks for 0755, which gives the group no write permission.
    ASSERT_EQ(chmod(Host("door").c_str(), 0775), 0);   // group-writable, no set-group-ID
    // The umask belongs to the whole process, so it is put back once the files are made. Under 022
    // a plain create with 0666 would give 0644, which shuts out other users of the group.
    const mode_t oldMask = umask(022);
    File f;
    ASSERT_EQ(f.OpenAppend("C:\\door\\mivo.log"), kOk);
    f.Close();
    ASSERT_EQ(CreateNew("C:\\door\\walltalk.dat", "w", 1), kOk);
    // Made with 0755, so the group cannot write here and the file keeps the 0644 that the umask
    // leaves.
    MakeDir("private");
    ASSERT_EQ(CreateNew("C:\\private\\walltalk.dat", "w", 1), kOk);
    umask(oldMask);
    struct stat st {};
    for (const char* name : {"door/MIVO.LOG", "door/WALLTALK.DAT"}) {
        ASSERT_EQ(stat(Host(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0664u) << name;
    }
    ASSERT_EQ(stat(Host("private/WALLTALK.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "elsewhere the umask decides";
}

// A lock waiter for the tests: it counts the questions, lets another File
// go at one of them and gives up after a number of them.
struct CountingWaiter {
    static inline int asked = 0;
    static inline int giveUpAfter = 0;
    static inline int releaseAt = -1;
    static inline File* holder = nullptr;
    static bool Wait(int attempt, int64_t* since) {
        EXPECT_EQ(attempt, asked) << "attempts count from 0 within one wait";
        if (attempt == 0) *since = 1234;
        EXPECT_EQ(*since, 1234) << "the wait keeps the waiter's note";
        ++asked;
        if (attempt == releaseAt && holder != nullptr) holder->Close();
        return asked < giveUpAfter;
    }
    static void Reset(int giveUp, int release = -1, File* h = nullptr) {
        asked = 0;
        giveUpAfter = giveUp;
        releaseAt = release;
        holder = h;
    }
};

struct WaiterInPlace {
    explicit WaiterInPlace(LockWaiter w) { SetLockWaiter(w); }
    ~WaiterInPlace() { SetLockWaiter(nullptr); }
};

// A lock another program holds is waited for only while the lock waiter
// lets the wait go on: it is asked before every stretch of the wait and
// decides when to give up (lock_wait_test.cpp shows the stretches in the
// kernel). An open that is not asked to wait never waits.
TEST_F(FilesTest, ALockHeldByAnotherIsWaitedForOnlyThroughTheWaiter) {
    Put("WALLTALK.DAT", std::string(1284, 'w'));
    Put("EXITINFO.BBS", std::string(2363, 'e'));
    File other;
    ASSERT_EQ(other.Open("C:\\WALLTALK.DAT", kModeDefault), kOk);
    ASSERT_EQ(other.TryLockExclusive(), kOk);
    File mine;
    ASSERT_EQ(mine.Open("C:\\WALLTALK.DAT", kModeDefault), kOk);

    // A try is refused at once, and said in the layer's words.
    EXPECT_EQ(mine.TryLockExclusive(), kLockViolation);
    EXPECT_TRUE(LastFileErrorWasLock());
    EXPECT_EQ(LastFileErrorText(), "locked by another program");
    // A program that set no waiter (a tool) waits until the lock comes.
    {
        std::thread release([&other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            other.Unlock();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(mine.LockExclusiveWait(), kOk);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
        release.join();
        ASSERT_EQ(mine.Unlock(), kOk);
        ASSERT_EQ(other.TryLockExclusive(), kOk);
    }

    WaiterInPlace waiter(&CountingWaiter::Wait);
    CountingWaiter::Reset(3);
    EXPECT_EQ(mine.LockExclusiveWait(), kLockViolation);
    EXPECT_EQ(CountingWaiter::asked, 3) << "asked until the waiter gave up";
    CountingWaiter::Reset(3);
    EXPECT_EQ(mine.LockSharedWait(), kLockViolation) << "a reader waits for a writer";
    EXPECT_EQ(CountingWaiter::asked, 3);
    CountingWaiter::Reset(100);
    EXPECT_EQ(mine.TryLockExclusive(), kLockViolation);
    EXPECT_EQ(CountingWaiter::asked, 0) << "a try never waits";

    // The other lets go while we wait: the next question has it.
    CountingWaiter::Reset(100, 2, &other);
    EXPECT_EQ(mine.LockExclusiveWait(), kOk);
    EXPECT_EQ(CountingWaiter::asked, 3);

    // The lock of an open mode: waited for only when the open asks to.
    File reader;
    ASSERT_EQ(reader.Open("C:\\EXITINFO.BBS", kModeReadDenyWrite), kOk);
    File writer;
    CountingWaiter::Reset(100);
    EXPECT_EQ(writer.Open("C:\\EXITINFO.BBS", kModeReadWriteDenyWrite), kAccessDenied);
    EXPECT_EQ(CountingWaiter::asked, 0);
    EXPECT_FALSE(writer.IsOpen());
    CountingWaiter::Reset(4);
    EXPECT_EQ(writer.Open("C:\\EXITINFO.BBS", kModeReadWriteDenyWrite, kOpenWaitForLock | kOpenFresh), kAccessDenied);
    EXPECT_EQ(CountingWaiter::asked, 4);
    EXPECT_TRUE(LastFileErrorWasLock());
    CountingWaiter::Reset(100, 1, &reader);
    EXPECT_EQ(writer.Open("C:\\EXITINFO.BBS", kModeReadWriteDenyWrite, kOpenWaitForLock | kOpenFresh), kOk);
    EXPECT_EQ(CountingWaiter::asked, 2);
    // Readers together never wait for each other.
    File second;
    CountingWaiter::Reset(100);
    writer.Close();
    ASSERT_EQ(reader.Open("C:\\EXITINFO.BBS", kModeReadDenyWrite, kOpenWaitForLock), kOk);
    EXPECT_EQ(second.Open("C:\\EXITINFO.BBS", kModeReadDenyWrite, kOpenWaitForLock), kOk);
    EXPECT_EQ(CountingWaiter::asked, 0);

    // RewriteFile waits the same way and says it was refused.
    File holder;
    ASSERT_EQ(holder.Open("C:\\EXITINFO.BBS", kModeReadDenyWrite), kOk);
    Put("PAGESTAT.RA", "1\r\n");
    File pageStat;
    ASSERT_EQ(pageStat.Open("C:\\PAGESTAT.RA", kModeReadDenyWrite), kOk);
    CountingWaiter::Reset(2);
    EXPECT_EQ(RewriteFile("C:\\PAGESTAT.RA", "3\r\n", 3), kLockViolation);
    EXPECT_EQ(CountingWaiter::asked, 2);
    EXPECT_EQ(Get("PAGESTAT.RA"), "1\r\n");
}

// The file-size limit (ulimit -f): a record or a line that would end past
// it is not begun, so the file keeps what it held, and the sysop reads the
// limit. SIGXFSZ is ignored here as the door ignores it, so a write that
// was begun would show as a mixed file, not as the test's end.
TEST_F(FilesTest, AFileSizeLimitNeverLetsARecordBeginThatItWouldCut) {
    struct LimitInPlace {
        rlimit kept {};
        void (*keptSignal)(int) = nullptr;
        LimitInPlace() {
            getrlimit(RLIMIT_FSIZE, &kept);
            keptSignal = signal(SIGXFSZ, SIG_IGN);
            rlimit low = kept;
            low.rlim_cur = 1024;
            setrlimit(RLIMIT_FSIZE, &low);
        }
        ~LimitInPlace() {
            setrlimit(RLIMIT_FSIZE, &kept);
            signal(SIGXFSZ, keptSignal);
        }
    };
    const std::string wall(1284, 'o');
    Put("WALLTALK.DAT", wall);
    Put("RA.LOG", std::string(1000, 'l'));
    {
        LimitInPlace limit;
        File f;
        ASSERT_EQ(f.Open("C:\\WALLTALK.DAT", kModeDefault), kOk);
        EXPECT_EQ(f.WriteAt(0, std::string(1284, 'n').data(), 1284, wall.data()), kDiskWriteError);
        EXPECT_NE(LastFileErrorText().find("File too large (files may grow to 1024 bytes here: ulimit -f)"),
                  std::string::npos)
            << LastFileErrorText();
        EXPECT_EQ(f.WriteAt(0, std::string(1024, 'n').data(), 1024), kOk) << "up to the limit is fine";
        f.Close();
        File log;
        ASSERT_EQ(log.OpenAppend("C:\\RA.LOG"), kOk);
        EXPECT_EQ(log.Write(std::string(30, 'x').data(), 30), kDiskWriteError) << "a line that does not fit";
        EXPECT_EQ(log.Write(std::string(24, 'y').data(), 24), kOk) << "one that fits";
        log.Close();
        EXPECT_EQ(CreateNew("C:\\NEW.DAT", wall.data(), wall.size()), kDiskWriteError);
    }
    EXPECT_EQ(Get("WALLTALK.DAT"), std::string(1024, 'n') + std::string(260, 'o'));
    EXPECT_EQ(Get("RA.LOG"), std::string(1000, 'l') + std::string(24, 'y'));
    EXPECT_FALSE(std::filesystem::exists(Host("NEW.DAT"))) << "nothing half made";
}

// Faults of a file system that invalidated the descriptor (EBADFD) or lost
// the data (EIO): each is a failed write, never a success; a record cut
// short gets its old bytes back when the writer knows them.
TEST_F(FilesTest, WritesSyncsAndClosesThatFailAreFailures) {
    struct FaultsCleared {
        ~FaultsCleared() {
            for (testing::FileCall c : {testing::FileCall::Write, testing::FileCall::Sync, testing::FileCall::Close})
                testing::FailFileCalls(c, 0, 0);
        }
    } cleared;
    const std::string old(1284, 'o');
    const std::string fresh(1284, 'n');
    struct Case {
        const char* name;
        testing::FileCall call;
        int err;
        const char* words;
    };
    const Case cases[] = {
        {"write, descriptor invalidated", testing::FileCall::Write, EBADFD, "File descriptor in bad state"},
        {"sync, data lost", testing::FileCall::Sync, EIO, "Input/output error"},
        {"close, data lost", testing::FileCall::Close, EIO, "Input/output error"},
        {"close, descriptor invalidated", testing::FileCall::Close, EBADFD, "File descriptor in bad state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put("WALLTALK.DAT", old);
        File f;
        ASSERT_EQ(f.Open("C:\\WALLTALK.DAT", kModeDefault), kOk);
        testing::FailFileCalls(c.call, c.err);
        int rc = f.WriteAt(0, fresh.data(), fresh.size(), old.data());
        if (rc == kOk) rc = f.Sync();
        const int closeRc = f.Close();
        EXPECT_EQ(rc == kOk ? closeRc : rc, kDiskWriteError);
        EXPECT_EQ(LastFileErrorText(), c.words);
        // RewriteFile and CreateNew report the same faults.
        testing::FailFileCalls(c.call, c.err);
        EXPECT_EQ(RewriteFile("C:\\PAGESTAT.RA", "2\r\n", 3), kDiskWriteError) << "a missing file is created";
        std::filesystem::remove(Host("PAGESTAT.RA"));
        testing::FailFileCalls(c.call, c.err);
        Put("PAGESTAT.RA", "1\r\n");
        EXPECT_EQ(RewriteFile("C:\\PAGESTAT.RA", "2\r\n", 3), kDiskWriteError) << "an existing one rewritten";
        std::filesystem::remove(Host("PAGESTAT.RA"));
    }
    // A record cut short half way: the old bytes go back where the writer
    // gave them; without them the file shows the mix that was written.
    for (const bool knowsOld : {true, false}) {
        SCOPED_TRACE(knowsOld ? "old bytes given" : "old bytes not given");
        Put("WALLTALK.DAT", old);
        File f;
        ASSERT_EQ(f.Open("C:\\WALLTALK.DAT", kModeDefault), kOk);
        testing::FailFileCalls(testing::FileCall::Write, ENOSPC, 1, 600);
        EXPECT_EQ(f.WriteAt(0, fresh.data(), fresh.size(), knowsOld ? old.data() : nullptr), kDiskWriteError);
        f.Close();
        EXPECT_EQ(Get("WALLTALK.DAT"), knowsOld ? old : fresh.substr(0, 600) + old.substr(600));
    }
}

}  // namespace
}  // namespace plat
