// walltalk-wall: the sysop's tool for the wall file WALLTALK.DAT while
// nodes may be running: shows the twelve lines, copies the file for a backup
// and puts a copy back. It takes the same locks of the file itself as the
// door does, so a copy never holds half of a save, and a restore lands
// between two saves: a node that saves afterwards puts its line on top of
// the restored wall.
//
//   walltalk-wall show WALLTALK.DAT
//   walltalk-wall backup WALLTALK.DAT COPY
//   walltalk-wall restore COPY WALLTALK.DAT
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr size_t kEntries = 12;
constexpr size_t kEntrySize = 107;
constexpr size_t kRecordSize = kEntries * kEntrySize;   // 1284
constexpr size_t kNameField = 35;
constexpr size_t kTextField = 70;

const char kUsage[] =
    "usage: walltalk-wall show WALLTALK.DAT\n"
    "       walltalk-wall backup WALLTALK.DAT COPY\n"
    "       walltalk-wall restore COPY WALLTALK.DAT\n"
    "The Walltalk door's wall file while nodes may be running, under the same\n"
    "locks of the file as the door takes:\n"
    "  show     the twelve lines, newest first, as NAME: TEXT (UTF-8)\n"
    "  backup   copies the file whole to COPY (replaced by a rename)\n"
    "  restore  writes the wall of COPY over the wall in place (the file keeps\n"
    "           its owner, group and mode); creates it when there is none\n";

int Fail(const std::string& what, int err) {
    std::fprintf(stderr, "walltalk-wall: %s (DOS error %d)\n", what.c_str(), err);
    return 1;
}

// The whole file, read under a shared lock: no node's save is under way
// while it is read, and other readers go on.
int ReadLocked(const std::string& name, std::string* bytes) {
    plat::File file;
    int err = file.Open(name, plat::kModeReadDenyNone);
    if (err == 0) err = file.LockSharedWait();
    if (err != 0) return err;
    std::vector<char> buffer(static_cast<size_t>(std::max<int64_t>(file.Size(), 0)) + 1);
    size_t got = 0;
    err = file.Read(buffer.data(), buffer.size(), &got);
    file.Close();
    if (err != 0) return err;
    bytes->assign(buffer.data(), got);
    return 0;
}

// A file that holds at least a whole wall, read as ReadLocked does; false,
// with the reason said, for any other.
bool ReadWall(const std::string& name, std::string* bytes) {
    if (const int err = ReadLocked(name, bytes)) {
        Fail("cannot read " + name, err);
        return false;
    }
    if (bytes->size() < kRecordSize) {
        std::fprintf(stderr, "walltalk-wall: %s holds %zu bytes, not a wall of %zu\n", name.c_str(), bytes->size(),
                     kRecordSize);
        return false;
    }
    return true;
}

// A text field as the door reads it: the length byte, clamped to the field.
std::string Field(const std::string& record, size_t at, size_t size) {
    const size_t length = std::min<size_t>(static_cast<uint8_t>(record[at]), size);
    std::string text = record.substr(at + 1, length);
    // Line ends and tabs in a damaged wall would break the listing.
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    return plat::Cp437ToUtf8(text);
}

int Show(const std::string& wall) {
    std::string bytes;
    if (!ReadWall(wall, &bytes)) return 1;
    for (size_t k = 0; k < kEntries; ++k) {
        const size_t at = k * kEntrySize;
        const std::string text = Field(bytes, at + 1 + kNameField, kTextField);
        if (text.empty()) continue;   // an empty slot
        std::printf("%2zu  %s: %s\n", k + 1, Field(bytes, at, kNameField).c_str(), text.c_str());
    }
    return 0;
}

int Backup(const std::string& wall, const std::string& copy) {
    std::string bytes;
    if (!ReadWall(wall, &bytes)) return 1;
    // The copy appears whole or not at all.
    const std::string temp = copy + ".new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool fine = fd >= 0;
    for (size_t done = 0; fine && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        fine = n > 0;
        if (fine) done += static_cast<size_t>(n);
    }
    if (fd >= 0) {
        fine = fine && fdatasync(fd) == 0;
        fine = close(fd) == 0 && fine;
    }
    fine = fine && rename(temp.c_str(), copy.c_str()) == 0;
    if (!fine) {
        std::fprintf(stderr, "walltalk-wall: cannot write %s: %s\n", copy.c_str(), std::strerror(errno));
        unlink(temp.c_str());
        return 1;
    }
    return 0;
}

int Restore(const std::string& copy, const std::string& wall) {
    std::string bytes;
    if (!ReadWall(copy, &bytes)) return 1;
    plat::File file;
    int err = file.Open(wall, plat::kModeDefault);
    if (err == plat::kFileNotFound) err = file.Create(wall);
    // The lock a saving node takes: no node reads or saves meanwhile.
    if (err == 0) err = file.LockExclusiveWait();
    // Record 0, the wall, in one write in place, as a node saves it.
    if (err == 0) err = file.WriteAt(0, bytes.data(), kRecordSize);
    if (err == 0 && fdatasync(file.Fd()) != 0) err = plat::kDiskWriteError;
    const int closeErr = file.Close();
    if (err == 0) err = closeErr;
    if (err != 0) return Fail("cannot write " + wall, err);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "show" && argc == 3) return Show(argv[2]);
    if (command == "backup" && argc == 4) return Backup(argv[2], argv[3]);
    if (command == "restore" && argc == 4) return Restore(argv[2], argv[3]);
    std::fputs(kUsage, stderr);
    return 2;
}
