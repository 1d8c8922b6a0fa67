// DOS files on a POSIX file system: DOS-style names, drive mapping, case-blind
// lookup, open-mode bytes as OFD locks, DOS error numbers.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

#include "platform/internal.h"
#include "platform/testing/testing.h"

namespace plat {

namespace {

// The errno of the last failure, for the sysop's messages, and the layer's
// own words for it where it knows more than the number says (empty: the
// system's words); whether it was a lock that another program held.
int lastErrno = 0;
std::string lastWords;
bool lastLockHeld = false;

void Remember(int err, std::string words = {}) {
    lastErrno = err;
    lastWords = std::move(words);
    lastLockHeld = false;
}

// The door's lock waiter (SetLockWaiter); none in a tool.
LockWaiter lockWaiter = nullptr;

// Faults the tests stand in for a file system that shows them (see
// FailFileCalls): per kind of call, the errno and how many calls are left.
struct InjectedFault {
    int err = 0;
    int count = 0;
    size_t cutAfter = 0;
};
InjectedFault injected[3];

// True (with errno set) when a fault stands in for this call.
bool Injected(testing::FileCall call) {
    InjectedFault& f = injected[static_cast<int>(call)];
    if (f.count <= 0) return false;
    --f.count;
    errno = f.err;
    return true;
}

// Whether a file may grow to end bytes under the process's file-size limit
// (ulimit -f). A write past it would be cut short at the limit, and then
// fail, or end the program with SIGXFSZ: a record that does not fit is not
// begun.
bool FitsFileSizeLimit(int64_t end) {
    rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    if (end <= static_cast<int64_t>(limit.rlim_cur)) return true;
    Remember(EFBIG, std::string(std::strerror(EFBIG)) + " (files may grow to " + std::to_string(limit.rlim_cur) +
                        " bytes here: ulimit -f)");
    return false;
}

// Tests take every file system for one that other hosts share
// (TakeFileSystemsAsShared).
bool fileSystemsTakenAsShared = false;

// Syncs watched by a test (WhenFilesSync).
std::function<void(int fd)> syncWatcher;

// Whether a file lies on a file system of this host's own (a local disk,
// tmpfs): every program here reads the same cached pages, so what one node
// wrote under a lock is what the next one reads, synced or not. Any other
// (NFS, SMB, FUSE such as GlusterFS, Ceph, a cluster file system) may hand
// a host an older copy, and its writes may still be on their way to the
// server when the lock goes; so may a file system this list does not know.
bool OnFileSystemOfThisHost(int fd) {
    if (fileSystemsTakenAsShared) return false;
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53:        // ext2, ext3, ext4
        case 0x58465342:    // XFS
        case 0x9123683E:    // Btrfs
        case 0xF2F52010:    // F2FS
        case 0x2FC12FC1:    // ZFS
        case 0xCA451A4E:    // bcachefs
        case 0x3153464A:    // JFS
        case 0x52654973:    // ReiserFS
        case 0x01021994:    // tmpfs
        case 0x858458F6:    // ramfs
        case 0x794C7630:    // overlayfs (a container's own files)
        case 0x4D44:        // FAT
        case 0x2011BAB0:    // exFAT
            return true;
        default:
            return false;
    }
}

// Drops the cached pages of a file whose lock was just had: what is read
// under the lock is the file as it is now. A local file system's cache is
// never stale, and is kept; a network file system's may be, where another
// host wrote the file since this one last read it.
void DropCachedPages(int fd) {
    if (!OnFileSystemOfThisHost(fd)) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiUpper(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

std::vector<std::string> Components(const std::string& path) { return SplitPieces(path, IsSeparator); }

// Hands take(piece, length) each component of path in order, empty ones
// (doubled or leading and trailing separators) skipped, without copying.
template <typename Take>
void EachComponent(const std::string& path, Take take) {
    for (size_t i = 0; i < path.size();) {
        if (IsSeparator(path[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        take(path.data() + i, end - i);
        i = end;
    }
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool Exists(const std::string& path, struct stat* found = nullptr) {
    struct stat st {};
    return lstat(path.c_str(), found != nullptr ? found : &st) == 0;
}

// The entry of directory dir spelt like name in another case. Several such
// entries: the upper-case DOS spelling first, then the first in byte order,
// so the choice does not depend on the directory's order.
std::optional<std::string> FindIgnoringCase(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return std::nullopt;
    std::optional<std::string> best;
    const std::string upper = AsciiUpper(name);
    while (dirent* e = readdir(d)) {
        const std::string entry = e->d_name;
        if (!SameIgnoringCase(entry, name)) continue;
        if (!best || entry == upper || (*best != upper && entry < *best)) best = entry;
    }
    closedir(d);
    return best;
}

// How a DOS name resolved: the host path, or the DOS error that says why not.
struct Resolved {
    std::string path;
    int error = kOk;
    // What the look that found the path learnt of it (lstat), where it
    // looked at the path itself: a file that is no symbolic link is what a
    // stat would say of it.
    bool looked = false;
    struct stat st {};
};

// stat of a resolved path: the look that found it answers, unless it found
// a symbolic link.
bool StatOf(const Resolved& r, struct stat* st) {
    if (r.looked && !S_ISLNK(r.st.st_mode)) {
        *st = r.st;
        return true;
    }
    return stat(r.path.c_str(), st) == 0;
}

// Where a DOS name starts on the host: the mapped drive, the root, or the
// current directory (an empty base). Fills *rest with what follows.
bool BaseOf(const std::string& dosName, std::string* base, std::string* rest) {
    if (dosName.size() >= 2 && dosName[1] == ':' && std::isalpha(static_cast<unsigned char>(dosName[0]))) {
        const std::string mapped = GetEnv(std::string("MIVO_DRIVE_") + AsciiUpper(dosName[0]));
        if (mapped.empty()) return false;
        *base = mapped;
        // "C:NAME" is taken from the drive's top, as no current directory per
        // drive is kept.
        *rest = dosName.substr(2);
        return true;
    }
    if (!dosName.empty() && IsSeparator(dosName[0])) {
        *base = "/";
    } else {
        base->clear();
    }
    *rest = dosName;
    return true;
}

// The host path of a DOS name as it is spelt, its components joined in one
// string as Join joins them, and where its last component begins. False for
// a name with no host path (an empty name, a drive with no mapping) or with
// no component at all.
bool SpeltPath(const std::string& dosName, std::string* whole, size_t* nameAt) {
    std::string rest;
    if (dosName.empty() || !BaseOf(dosName, whole, &rest)) return false;
    whole->reserve(whole->size() + rest.size() + 1);
    *nameAt = std::string::npos;
    EachComponent(rest, [whole, nameAt](const char* piece, size_t n) {
        if (!whole->empty() && whole->back() != '/') *whole += '/';
        *nameAt = whole->size();
        whole->append(piece, n);
    });
    return *nameAt != std::string::npos;
}

// Upper-cases the last component of a spelt path; false when that changes
// nothing ("." and ".." have no letters to change).
bool UpperLastComponent(std::string* whole, size_t nameAt) {
    bool changed = false;
    for (size_t i = nameAt; i < whole->size(); ++i) {
        const char upper = AsciiUpper((*whole)[i]);
        changed = changed || upper != (*whole)[i];
        (*whole)[i] = upper;
    }
    return changed;
}

// The case-blind look: component by component from the name's base, each
// spelt as it is, in upper case, or as a directory entry spelt otherwise.
Resolved ResolveByComponents(const std::string& dosName, bool forCreate) {
    std::string cur;
    std::string rest;
    // A drive with no mapping is a file that is not there.
    if (dosName.empty() || !BaseOf(dosName, &cur, &rest)) return {{}, kFileNotFound};
    const std::vector<std::string> parts = Components(rest);
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const std::string& part = parts[i];
        std::string next = Join(cur, part);
        if (part != "." && part != ".." && !Exists(next)) {
            const std::string upper = AsciiUpper(part);
            if (upper != part && Exists(Join(cur, upper))) {
                next = Join(cur, upper);
            } else if (std::optional<std::string> other = FindIgnoringCase(cur, part)) {
                next = Join(cur, *other);
            } else if (last && forCreate) {
                next = Join(cur, AsciiUpper(part));
            } else {
                return {{}, last ? kFileNotFound : kPathNotFound};
            }
        }
        cur = std::move(next);
    }
    if (cur.empty()) cur = ".";
    return {cur, kOk};
}

Resolved Resolve(const std::string& dosName, bool forCreate) {
    // Most names are spelt as they are stored, or differ only in being
    // upper case on disk (the DOS spelling, which a case-blind match takes
    // first anyway): one or two looks settle those without walking the
    // components or reading a directory.
    std::string whole;
    size_t nameAt = 0;
    if (SpeltPath(dosName, &whole, &nameAt)) {
        Resolved found;
        if (Exists(whole, &found.st) || (UpperLastComponent(&whole, nameAt) && Exists(whole, &found.st))) {
            found.path = std::move(whole);
            found.looked = true;
            return found;
        }
    }
    return ResolveByComponents(dosName, forCreate);
}

// An open file description lock (cmd F_OFD_SETLK or F_OFD_SETLKW) of this
// kind on bytes start to start + length (0: to the end and beyond).
// fcntl's result, errno set.
int SetLock(int fd, int cmd, short type, int64_t start = 0, int64_t length = 0) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return fcntl(fd, cmd, &fl);
}

// A lock request that never waits in the kernel: a lock another program
// holds is answered at once (EAGAIN or EACCES).
int LockFd(int fd, short type, int64_t start, int64_t length) {
    int rc;
    do {
        rc = SetLock(fd, F_OFD_SETLK, type, start, length);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

bool HeldByAnother(int err) { return err == EAGAIN || err == EACCES; }

// The kernel's wait for a whole-file lock: it hands the lock over the
// moment the other program lets go of it. fcntl's result, errno set.
int LockFdWaiting(int fd, short type) { return SetLock(fd, F_OFD_SETLKW, type); }

// Where no tick can be had, the lock is asked for without waiting, after
// rests of about 1, 2, 4, then 8 ms, each drawn at random between half and
// one and a half of that: nodes that began to wait at the same moment
// (callers who pressed Enter together) do not ask at the same moments again
// and again with the lock lying free in between.
void RestBeforeAskingAgain(int attempt) {
    static std::minstd_rand spread{std::random_device{}()};
    const int base = attempt < 3 ? 1 << attempt : 8;
    RestFor(base / 2 + static_cast<int>(spread() % static_cast<unsigned>(base)) + 1);
}

// The wait for a lock another program holds. The waiter runs the door's
// watches before every wait and says whether to go on; in between the
// kernel waits for the lock, cut short at the next tick (TickedWait) or by
// SIGHUP or SIGTERM, so the lock is had the moment it is free and the
// watches run about once a BIOS tick. A program without a waiter waits in
// the kernel until the lock comes; its signals end it as they end the
// program.
int WaitForLock(int fd, short type) {
    int err;
    if (lockWaiter == nullptr) {
        do {
            err = LockFdWaiting(fd, type) == 0 ? 0 : errno;
        } while (err == EINTR);
        return err;
    }
    int64_t since = 0;
    if (!lockWaiter(0, &since)) return EAGAIN;
    TickedWait ticks;
    for (int attempt = 1;; ++attempt) {
        if (ticks.Running()) {
            BeforeBlockedWait();
            const int64_t start = MonotonicMs();
            err = ticks.Call([fd, type] { return LockFdWaiting(fd, type); }) == 0 ? 0 : errno;
            AfterBlockedWait(MonotonicMs() - start);
            if (err != EINTR) return err;
        } else {
            RestBeforeAskingAgain(attempt - 1);
            err = LockFd(fd, type, 0, 0);
            if (!HeldByAnother(err)) return err;
        }
        if (!lockWaiter(attempt, &since)) return EAGAIN;
    }
}

// A whole-file lock: asked for without waiting first, so a lock nobody else
// holds costs one call and sets nothing up; waited for (WaitForLock) only
// when another program holds it and the caller asked to wait.
int LockWholeFile(int fd, short type, bool wait) {
    int err = LockFd(fd, type, 0, 0);
    if (HeldByAnother(err) && wait) err = WaitForLock(fd, type);
    if (HeldByAnother(err)) {
        Remember(err, "locked by another program");
        lastLockHeld = true;
    }
    return err;
}

bool Writable(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

short LockTypeOf(int lock) { return lock == 2 ? F_WRLCK : F_RDLCK; }

// A file system without OFD locks (or without any locks) still lets the door
// run; it simply does not keep other nodes out.
bool LocksUnsupported(int err) { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP; }

mode_t CreationMode() {
    // The permissions a plain create would give: 0666 less the umask.
    const mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

// A file the door creates is shared by every node that uses its directory.
// Where the sysop made that directory writable for a group (nodes that run
// as different users of one group), the new file belongs to that group and
// the group may read and write it, as it would in a set-group-ID directory;
// otherwise it gets what a plain create gives.
void ShareWithDirectoryGroup(int fd, const std::string& path) {
    struct stat dir {};
    if (stat(DirectoryOf(path).c_str(), &dir) != 0 || !(dir.st_mode & S_IWGRP)) return;
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    // Only a member of the group may give the file to it; otherwise the
    // file keeps the creator's group.
    if (st.st_gid != dir.st_gid) [[maybe_unused]] int ignored = fchown(fd, static_cast<uid_t>(-1), dir.st_gid);
    fchmod(fd, (st.st_mode & 07777) | S_IRGRP | S_IWGRP);
}

// The door uses a name only when it is an ordinary file: a FIFO would hold
// the door in its open or its reads, a device such as /dev/zero never ends.
// Such a name fails the way an unreadable file does.
bool Regular(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens a host path without waiting (a FIFO without a writer would block an
// ordinary open for ever) and keeps the descriptor only for an ordinary
// file. Returns the descriptor or -1 with *error set.
int OpenRegular(const std::string& path, int flags, int* error, bool* created = nullptr) {
    int fd = -1;
    if (created != nullptr) {
        // Created here or opened as it was: the caller shares a new file.
        fd = open(path.c_str(), (flags & ~O_CREAT) | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        *created = fd >= 0;
        if (fd < 0 && errno != EEXIST) {
            *error = DosErrorFromErrno(errno);
            return -1;
        }
        flags &= ~O_CREAT;
    }
    if (fd < 0) fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        *error = DosErrorFromErrno(errno);
        return -1;
    }
    if (!Regular(fd)) {
        close(fd);
        Remember(EINVAL, "not an ordinary file");
        *error = kAccessDenied;
        return -1;
    }
    return fd;
}

// A fuzz build replaces thousands of files a second in a scratch directory
// that no crash ever needs to find intact: there the syncs only slow the
// search down. Every other build syncs.
#ifdef MIVO_FUZZ_BUILD
constexpr bool kSyncReplacedFiles = false;
#else
constexpr bool kSyncReplacedFiles = true;
#endif

int SyncDirectory(const std::string& dir) {
    if (!kSyncReplacedFiles) return 0;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    // Some file systems cannot sync a directory; the rename is done all the same.
    return rc == EINVAL ? 0 : rc;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SetLockWaiter(LockWaiter waiter) { lockWaiter = waiter; }

int DosErrorFromErrno(int err) {
    if (err != 0) Remember(err);
    switch (err) {
    case 0:
        return kOk;
    case ENOENT:
        return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return kPathNotFound;
    case EMFILE:
    case ENFILE:
        return kTooManyFiles;
    case EBADF:
        return kInvalidHandle;
    case EINVAL:
        return kInvalidAccess;
    case EAGAIN:
    case EDEADLK:
        return kLockViolation;
    case EIO:
        return kDiskReadError;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return kDiskWriteError;
    default:
        // EACCES, EPERM, EROFS, EISDIR, EEXIST, EBUSY, ETXTBSY and the rest
        // are what DOS calls access denied.
        return kAccessDenied;
    }
}

std::optional<std::string> HostPath(const std::string& dosName, bool forCreate) {
    Resolved r = Resolve(dosName, forCreate);
    if (r.error != kOk) return std::nullopt;
    return std::move(r.path);
}

// ---------------------------------------------------------------------------
// File
// ---------------------------------------------------------------------------

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      host_(std::move(other.host_)),
      openLock_(std::exchange(other.openLock_, 0)),
      position_(std::exchange(other.position_, 0)),
      readLimit_(std::exchange(other.readLimit_, kFileReadLimit)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        host_ = std::move(other.host_);
        openLock_ = std::exchange(other.openLock_, 0);
        position_ = std::exchange(other.position_, 0);
        readLimit_ = std::exchange(other.readLimit_, kFileReadLimit);
    }
    return *this;
}

int File::Open(const std::string& dosName, uint8_t mode, uint8_t options) {
    Close();
    int flags;
    switch (mode & 0x07) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: return kInvalidAccess;
    }
    const int sharing = (mode >> 4) & 0x07;
    if (sharing > 4) return kInvalidAccess;
    // The name as it is spelt and then with its last component in upper
    // case are opened straight away, which settles nearly every open in one
    // call; only a name that is in neither spelling is looked up case-blind.
    Resolved r;
    int error = kOk;
    int fd = -1;
    size_t nameAt = 0;
    if (SpeltPath(dosName, &r.path, &nameAt)) {
        fd = OpenRegular(r.path, flags, &error);
        if (fd < 0 && error == kFileNotFound && UpperLastComponent(&r.path, nameAt))
            fd = OpenRegular(r.path, flags, &error);
    }
    if (fd < 0) {
        r = ResolveByComponents(dosName, false);
        if (r.error != kOk) return r.error;
        fd = OpenRegular(r.path, flags, &error);
        if (fd < 0) return error;
    }
    // The descriptor is this File's from here on, so that a wait for its
    // lock that ends the door closes it on the way out.
    fd_ = fd;
    host_ = r.path;
    openLock_ = 0;
    position_ = 0;
    // Deny-write, deny-read and deny-all keep others out with a whole-file
    // lock: shared for a reader (other readers may come), exclusive for a
    // writer. Compatibility and deny-none take none.
    int lock = 0;
    if (sharing >= 1 && sharing <= 3) lock = (flags == O_RDONLY) ? 1 : 2;
    if (lock != 0) {
        const int err = LockWholeFile(fd, LockTypeOf(lock), (options & kOpenWaitForLock) != 0);
        if (err != 0) {
            if (!LocksUnsupported(err)) {
                if (!HeldByAnother(err)) Remember(err);
                fd_ = -1;
                host_.clear();
                close(fd);
                return kAccessDenied;  // the sharing violation of DOS
            }
            lock = 0;
        }
        if (lock != 0 && (options & kOpenFresh)) DropCachedPages(fd);
    }
    openLock_ = lock;
    return kOk;
}

int File::OpenToWrite(const std::string& dosName, int flags, bool truncate) {
    Close();
    const Resolved r = Resolve(dosName, true);
    if (r.error != kOk) return r.error == kFileNotFound ? kPathNotFound : r.error;
    int error = kOk;
    bool created = false;
    const int fd = OpenRegular(r.path, flags, &error, &created);
    if (fd < 0) return error;
    if (created) ShareWithDirectoryGroup(fd, r.path);
    else if (truncate && ftruncate(fd, 0) != 0) error = DosErrorFromErrno(errno);
    if (error != kOk) {
        close(fd);
        return error;
    }
    fd_ = fd;
    host_ = r.path;
    openLock_ = 0;
    position_ = 0;
    return kOk;
}

int File::Create(const std::string& dosName) { return OpenToWrite(dosName, O_RDWR | O_CREAT, true); }

// O_APPEND: every Write lands at the end of the file as one piece, so lines
// from several nodes never interleave.
int File::OpenAppend(const std::string& dosName) { return OpenToWrite(dosName, O_WRONLY | O_APPEND | O_CREAT, false); }

int File::Close() {
    if (fd_ < 0) return kFileNotOpen;
    const int fd = std::exchange(fd_, -1);
    host_.clear();
    openLock_ = 0;
    position_ = 0;
    readLimit_ = kFileReadLimit;
    // The descriptor is gone whatever close says; an error here is a write
    // that did not reach the disk (EIO of a network file system, EBADFD of
    // one that gave the descriptor up), never a success.
    if (Injected(testing::FileCall::Close)) {
        const int err = errno;
        close(fd);
        Remember(err);
        return kDiskWriteError;
    }
    if (close(fd) == 0 || errno == EINTR) return kOk;
    Remember(errno);
    return kDiskWriteError;
}

int File::Read(void* buffer, size_t size, size_t* got) {
    *got = 0;
    if (fd_ < 0) return kFileNotOpen;
    // Whatever lies beyond the read limit reads as the end of the file: no
    // file the door reads whole is that long, and one that grows for ever
    // must not keep the door reading.
    if (position_ >= readLimit_) return kOk;
    size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), readLimit_ - position_));
    auto* p = static_cast<uint8_t*>(buffer);
    while (*got < size) {
        const ssize_t n = read(fd_, p + *got, size - *got);
        if (n < 0) {
            if (errno == EINTR) continue;
            Remember(errno);
            return errno == EBADF ? kAccessDenied : kDiskReadError;
        }
        if (n == 0) break;
        *got += static_cast<size_t>(n);
        position_ += n;
    }
    return kOk;
}

namespace {

// The DOS error of a failed write; EBADFD and EIO are a write that did not
// happen, as every other failure is.
int WriteError(int err) {
    Remember(err);
    return err == EBADF ? kAccessDenied : kDiskWriteError;
}

}  // namespace

int File::Write(const void* data, size_t size) {
    if (fd_ < 0) return kFileNotOpen;
    // Where this write ends: at the end of the file for one opened to
    // append, else at the file position.
    const int flags = fcntl(fd_, F_GETFL);
    const int64_t from = (flags >= 0 && (flags & O_APPEND)) ? Size() : position_;
    if (from >= 0 && !FitsFileSizeLimit(from + static_cast<int64_t>(size))) return kDiskWriteError;
    if (Injected(testing::FileCall::Write)) return WriteError(errno);
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd_, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WriteError(errno);
        }
        if (n == 0) return WriteError(ENOSPC);
        done += static_cast<size_t>(n);
        position_ += n;
    }
    return kOk;
}

int File::WriteAt(int64_t offset, const void* data, size_t size, const void* old) {
    if (fd_ < 0) return kFileNotOpen;
    if (offset < 0) return kDiskWriteError;
    // A record that the file-size limit would cut is never begun.
    if (!FitsFileSizeLimit(offset + static_cast<int64_t>(size))) return kDiskWriteError;
    // A fault that stands in for a write cut short lets its first bytes in.
    const size_t cutAfter = injected[static_cast<int>(testing::FileCall::Write)].cutAfter;
    const bool fault = Injected(testing::FileCall::Write);
    const int faultErr = errno;
    // One call for the whole record: a record within one page of the file
    // is then either written whole or not at all, whenever the door is
    // killed.
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const size_t end = fault ? std::min(size, cutAfter) : size;
        ssize_t n = -1;
        if (done < end) n = pwrite(fd_, p + done, end - done, offset + static_cast<int64_t>(done));
        else errno = faultErr;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            // Cut off half way: the part that went in gets its old bytes
            // back, so the record is the old one, not a mix.
            if (done > 0 && old != nullptr) {
                [[maybe_unused]] const ssize_t back = pwrite(fd_, old, done, offset);
            }
            return WriteError(err);
        }
        done += static_cast<size_t>(n);
    }
    return kOk;
}

int File::Sync() {
    if (fd_ < 0) return kFileNotOpen;
    if (!kSyncReplacedFiles) return kOk;
    if (syncWatcher) syncWatcher(fd_);
    if (!Injected(testing::FileCall::Sync) && fdatasync(fd_) == 0) return kOk;
    // A file system that cannot sync this kind of file has nothing to sync.
    if (errno == EINVAL) return kOk;
    return WriteError(errno);
}

int File::Truncate(int64_t size) {
    if (fd_ < 0) return kFileNotOpen;
    if (size < 0) return kDiskWriteError;
    if (ftruncate(fd_, size) == 0) return kOk;
    return WriteError(errno);
}

int File::Seek(int64_t offset) {
    if (fd_ < 0) return kFileNotOpen;
    if (offset < 0) return kDiskReadError;
    if (lseek(fd_, offset, SEEK_SET) < 0) return kDiskReadError;
    position_ = offset;
    return kOk;
}

int64_t File::Size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

int64_t File::Position() const {
    if (fd_ < 0) return -1;
    return lseek(fd_, 0, SEEK_CUR);
}

int File::LockRange(int64_t start, int64_t length) {
    if (fd_ < 0) return kInvalidHandle;
    if (start < 0 || length <= 0) return kInvalidAccess;
    // A read-only descriptor can hold only a shared lock; it still keeps
    // writers out of the region.
    const int err = LockFd(fd_, Writable(fd_) ? F_WRLCK : F_RDLCK, start, length);
    if (err == 0) return kOk;
    if (HeldByAnother(err)) return kLockViolation;
    return DosErrorFromErrno(err);
}

int File::UnlockRange(int64_t start, int64_t length) {
    if (fd_ < 0) return kInvalidHandle;
    if (start < 0 || length <= 0) return kInvalidAccess;
    // Locks of one descriptor merge: unlocking the region would also take the
    // open mode's whole-file lock away there, so that lock is put back.
    const short type = openLock_ != 0 ? LockTypeOf(openLock_) : F_UNLCK;
    const int err = LockFd(fd_, type, start, length);
    return err == 0 ? kOk : DosErrorFromErrno(err);
}

int File::WholeFileLock(short type, bool wait) {
    if (fd_ < 0) return kInvalidHandle;
    const int err = LockWholeFile(fd_, type, wait);
    if (HeldByAnother(err)) return kLockViolation;
    if (err != 0 && !LocksUnsupported(err)) return DosErrorFromErrno(err);
    // The record is read next, under the lock: as it is now.
    DropCachedPages(fd_);
    return kOk;
}

int File::LockExclusiveWait() { return WholeFileLock(Writable(fd_) ? F_WRLCK : F_RDLCK, true); }

int File::TryLockExclusive() { return WholeFileLock(Writable(fd_) ? F_WRLCK : F_RDLCK, false); }

int File::LockSharedWait() { return WholeFileLock(F_RDLCK, true); }

bool File::OnThisHostOnly() const { return fd_ >= 0 && OnFileSystemOfThisHost(fd_); }

int File::Unlock() {
    if (fd_ < 0) return kInvalidHandle;
    const short type = openLock_ != 0 ? LockTypeOf(openLock_) : F_UNLCK;
    const int err = LockFd(fd_, type, 0, 0);
    return err == 0 || LocksUnsupported(err) ? kOk : DosErrorFromErrno(err);
}

// ---------------------------------------------------------------------------
// Files created whole and files rewritten in place, and the directory calls
// ---------------------------------------------------------------------------

int CreateNew(const std::string& dosName, const void* data, size_t size) {
    const Resolved r = Resolve(dosName, true);
    if (r.error != kOk) return r.error == kFileNotFound ? kPathNotFound : r.error;
    if (Exists(r.path)) return kFileExists;
    const std::string dir = DirectoryOf(r.path);
    // The content is written to a file without a name and linked under the
    // name only once it is complete: another node never finds the file
    // empty or half written, a kill leaves nothing behind, and a file that
    // another node created meanwhile is never replaced (the link fails).
    // Where the file system cannot do that, a named temporary file is
    // linked instead.
    std::string temp;
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        temp = Join(dir, "." + BaseNameOf(r.path) + ".XXXXXX");
        fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? kPathNotFound : DosErrorFromErrno(errno);
    }
    int error = FitsFileSizeLimit(static_cast<int64_t>(size)) ? kOk : kDiskWriteError;
    fchmod(fd, CreationMode());
    ShareWithDirectoryGroup(fd, r.path);
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size && error == kOk) {
        const ssize_t n = Injected(testing::FileCall::Write) ? -1 : write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = WriteError(n < 0 ? errno : ENOSPC);
        else done += static_cast<size_t>(n);
    }
    if (error == kOk && kSyncReplacedFiles && (Injected(testing::FileCall::Sync) || fsync(fd) != 0))
        error = WriteError(errno);
    if (error == kOk) {
        const int rc = unnamed ? linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), AT_FDCWD,
                                        r.path.c_str(), AT_SYMLINK_FOLLOW)
                               : link(temp.c_str(), r.path.c_str());
        if (rc != 0) error = errno == EEXIST ? kFileExists : DosErrorFromErrno(errno);
    }
    if (!temp.empty()) unlink(temp.c_str());
    const bool injectedClose = Injected(testing::FileCall::Close);
    const int closeErrno = injectedClose ? errno : 0;
    const bool closeFailed = close(fd) != 0 || injectedClose;
    if (closeFailed && error == kOk) error = WriteError(injectedClose ? closeErrno : errno);
    if (error != kOk) return error;
    // The new name must survive a crash too.
    return SyncDirectory(dir) == 0 ? kOk : kDiskWriteError;
}

int RewriteFile(const std::string& dosName, const void* data, size_t size) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        File file;
        int error = file.Open(dosName, kModeDefault);
        if (error == kFileNotFound) {
            error = CreateNew(dosName, data, size);
            // Another node may have created it a moment ago: then it is
            // rewritten like any existing file.
            if (error == kFileExists) continue;
            return error;
        }
        if (error != kOk) return error;
        // Writers of the file wait for each other; readers that open it
        // denying writes keep this one out until they are done.
        error = file.LockExclusiveWait();
        if (error == kOk) error = file.WriteAt(0, data, size);
        // The new content is in place from the start; what an older, longer
        // content left behind it goes afterwards. A reader of the text
        // stops at its first line end either way.
        if (error == kOk) error = file.Truncate(static_cast<int64_t>(size));
        if (error == kOk) error = file.Sync();
        const int closeError = file.Close();
        return error != kOk ? error : closeError;
    }
    return kAccessDenied;
}


bool FindFirst(const std::string& dosName, uint8_t attrMask) {
    const Resolved r = Resolve(dosName, false);
    if (r.error != kOk) return false;
    struct stat st {};
    if (!StatOf(r, &st)) return false;
    // As DOS: ordinary files always match; directories, and hidden entries
    // (a leading dot), only when the mask asks for them.
    if (S_ISDIR(st.st_mode) && !(attrMask & 0x10)) return false;
    const std::string base = BaseNameOf(r.path);
    if (base.size() > 1 && base[0] == '.' && base != ".." && !(attrMask & 0x02)) return false;
    return true;
}

bool FileExists(const std::string& dosName) {
    const Resolved r = Resolve(dosName, false);
    if (r.error != kOk) return false;
    struct stat st {};
    return StatOf(r, &st) && !S_ISDIR(st.st_mode);
}

int DeleteFile(const std::string& dosName) {
    const Resolved r = Resolve(dosName, false);
    if (r.error != kOk) return r.error;
    if (unlink(r.path.c_str()) != 0) return DosErrorFromErrno(errno);
    return kOk;
}

std::string GetCurrentDir() {
    std::string buffer(PATH_MAX, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

int ChangeDir(const std::string& dosName) {
    const Resolved r = Resolve(dosName, false);
    if (r.error != kOk) return kPathNotFound;
    if (chdir(r.path.c_str()) != 0) return errno == EACCES ? kAccessDenied : kPathNotFound;
    return kOk;
}

std::string FullPath(const std::string& dosName) {
    std::string base;
    std::string rest;
    if (!BaseOf(dosName, &base, &rest)) return dosName;  // an unmapped drive stays as written
    if (base.empty()) base = GetCurrentDir();
    // Written with backslashes, so the kit's own DOS name handling (cutting
    // back to the last '\', adding one) works on it; the file layer reads
    // both separators. The base's components are taken as they are, the
    // name's "." and ".." are worked out; all in one string, as the kit asks
    // for full paths at every start and for every file it names.
    std::string full;
    full.reserve(base.size() + rest.size() + 2);
    EachComponent(base, [&full](const char* piece, size_t n) {
        full += '\\';
        full.append(piece, n);
    });
    EachComponent(rest, [&full](const char* piece, size_t n) {
        if (n == 1 && piece[0] == '.') return;
        if (n == 2 && piece[0] == '.' && piece[1] == '.') {
            // Every component begins with a backslash: the last one goes.
            const size_t last = full.rfind('\\');
            if (last != std::string::npos) full.resize(last);
            return;
        }
        full += '\\';
        full.append(piece, n);
    });
    if (full.empty() || (!rest.empty() && IsSeparator(rest.back()))) full += "\\";
    return full;
}

std::string ProgramPath() {
    // Argument 0 as the program was started, so a door linked into its own
    // directory finds its files there; a bare name was found along PATH, and
    // then the kernel's name for the program is the one to take.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string argv0;
    std::getline(in, argv0, '\0');
    if (argv0.find('/') != std::string::npos) return FullPath(argv0);
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return argv0.empty() ? std::string() : FullPath(argv0);
    buffer.resize(static_cast<size_t>(n));
    return FullPath(buffer);
}

std::string LastFileErrorText() {
    if (!lastWords.empty()) return lastWords;
    return lastErrno != 0 ? std::strerror(lastErrno) : "unknown error";
}

bool LastFileErrorWasLock() { return lastLockHeld; }

namespace testing {

void TakeFileSystemsAsShared(bool shared) { fileSystemsTakenAsShared = shared; }

void WhenFilesSync(std::function<void(int fd)> watcher) { syncWatcher = std::move(watcher); }

void FailFileCalls(FileCall call, int err, int count, size_t cutAfter) {
    injected[static_cast<int>(call)] = {err, count, cutAfter};
}

}  // namespace testing

std::string GetEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? value : std::string();
}

}  // namespace plat
