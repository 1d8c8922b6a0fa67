// Damaged BBS files through detection and the drop-file readers: one file of
// a valid RemoteAccess set is replaced by the input, then DetectBbs,
// ReadExitInfo, ReadDorInfo, ApplyLimits and WriteUserOn run as a door run
// and the sysop's security key would run them. The BBS's files come from its
// disk and may be damaged in any way: no crash, no read outside a record, a
// COM port that is one digit, a USERON.BBS record that is really there, and
// never a file written outside the set's directory.
//
// Input: byte 0 holds switches (bit 0 multi-line system; bits 1-3 which file
// the rest replaces: 0 DORINFO1.DEF, 1 USERON.BBS, 2 CONFIG.RA, 3 LIMITS.RA,
// 4 EXITINFO.BBS), byte 1 the new security level / 4, the rest the file.
// A CONFIG.RA from the input always names the set's directory as the system
// directory, and the set's RA.LOG as its log where it reaches the log's
// field, so an input never points the door at another place of the host.
// The door logs what is wrong with a file it cannot use: the log is the one
// file besides the set's that may appear.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kit/core/core.h"
#include "kit/radata/radata.h"
#include "platform/testing/testing.h"
#include "tools/fixtures/bbs.h"

namespace {

void Check(bool ok, const char* what) { fuzzsupport::Check("dropfiles", ok, what); }

// Runs f; an end of the door or a run-time error is an allowed outcome.
template <typename F>
bool Survives(F f) {
    try {
        f();
        return true;
    } catch (const mivo::DoorEndUnwind&) {
        return false;
    }
}

// The files of a valid RemoteAccess set, by name.
const std::map<std::string, std::string>& ValidSet(bool multiLine) {
    static std::map<std::string, std::string> sets[2];
    std::map<std::string, std::string>& set = sets[multiLine ? 1 : 0];
    if (set.empty()) {
        fixtures::BbsOptions o;
        o.directory = fuzzsupport::ScratchDirectory("dropfiles");
        o.multiLine = multiLine;
        o.usersBefore = {{"Mary Major", "", 2, "", 0, ""}};
        o.limits = {{10, 60, {}}, {50, 90, {}}, {50, 30, {}}, {100, 120, {}}};
        // Written where the inputs run, so every path inside names that
        // directory, then taken in and the directory emptied again.
        fixtures::WriteBbs(o);
        for (const auto& e : std::filesystem::directory_iterator(o.directory)) {
            const std::vector<uint8_t> bytes = fixtures::ReadFileBytes(e.path().string());
            set[e.path().filename().string()] = std::string(bytes.begin(), bytes.end());
            fuzzsupport::Forget(e.path().string());
            std::filesystem::remove(e.path());
        }
    }
    return set;
}

// The size of a file, 0 when it is not there.
uintmax_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uintmax_t>(st.st_size) : 0;
}

// Calls f with the name of every entry of the directory but "." and "..".
template <typename F>
void ForEachName(const std::string& directory, F f) {
    DIR* d = opendir(directory.c_str());
    if (d == nullptr) std::abort();
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) f(e->d_name);
    }
    closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plat::testing::TestDevices devices;
    static const std::string& directory = [] () -> const std::string& {
        const std::string& d = fuzzsupport::ScratchDirectory("dropfiles");
        if (chdir(d.c_str()) != 0) std::abort();
        unsetenv("RA");
        return d;
    }();
    const uint8_t switches = size > 0 ? data[0] : 0;
    const uint16_t level = static_cast<uint16_t>((size > 1 ? data[1] : 0) * 4);
    const std::vector<uint8_t> content(data + (size > 2 ? 2 : size), data + size);

    // The valid set, single- and multi-line, is made once; each input then
    // writes only the files that differ from what the directory holds. The
    // directory holds the set's files and nothing else between inputs (an
    // input that leaves another file there stops the run), so only the file
    // the input replaces and the ones the last input changed are written.
    const std::map<std::string, std::string>& set = ValidSet((switches & 1) != 0);
    const char* replaced = nullptr;
    std::string replacement;
    switch ((switches >> 1) & 7) {
        case 0: replaced = "DORINFO1.DEF"; break;
        case 1: replaced = "USERON.BBS"; break;
        case 2: replaced = "CONFIG.RA"; break;
        case 3: replaced = "LIMITS.RA"; break;
        default: replaced = "EXITINFO.BBS"; break;
    }
    if (std::string_view(replaced) == "CONFIG.RA") {
        mivo::ConfigImageRecord c;
        std::vector<uint8_t> bytes = content;
        if (bytes.size() < 1118) bytes.resize(1118, 0);
        constexpr size_t kLogFieldEnd = 1410 + 61;
        if (bytes.size() > 1410 && bytes.size() < kLogFieldEnd) bytes.resize(kLogFieldEnd, 0);
        std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), c.size()), c.data());
        c.SetText(1056, 60, directory);
        if (bytes.size() >= kLogFieldEnd) c.SetLogFileName(directory + "/RA.LOG");
        std::copy(c.data(), c.data() + std::min(bytes.size(), c.size()), bytes.begin());
        replacement.assign(bytes.begin(), bytes.end());
    } else {
        replacement.assign(content.begin(), content.end());
    }
    const std::string dir = directory + "/";
    uintmax_t userOnSize = 0;
    for (const auto& [name, bytes] : set) {
        const std::string& written = name == replaced ? replacement : bytes;
        fuzzsupport::WriteIfChanged(dir + name, written);
        if (name == "USERON.BBS") userOnSize = written.size();
    }

    mivo::ResetKit();
    mivo::DoorInit((dir + "WALLTALK").c_str());
    mivo::DoorRun.ExitInfoPath = plat::FullPath(mivo::Directories.StartDirectory + "EXITINFO.BBS");
    if (Survives([] { mivo::DetectBbs(); }) && Survives([] { mivo::ReadExitInfo(); }) &&
        Survives([] { mivo::ReadDorInfo(); })) {
        Check(mivo::Line.ComPort <= 9, "the COM port is one digit");
        Check(mivo::ExitInfo.TimeLeft() != 0, "zero minutes are read as one");
        if (mivo::UserOn.Found) {
            Check((static_cast<uintmax_t>(mivo::UserOn.Index) + 1) * 214 <= userOnSize,
                  "the caller's record is a whole record of the file");
            Check(mivo::UserOn.Record.Name() == mivo::ExitInfo.UserName(), "the record is the caller's");
        }
        // A LIMITS.RA that is not made of whole records stops the door.
        if (Survives([level] { mivo::ApplyLimits(level); }))
            Check(mivo::ExitInfo.SecurityLevel() == level, "the new level is set");
        Survives([] { mivo::WriteUserOn(); });
        Check(FileSize(dir + "USERON.BBS") == userOnSize, "USERON.BBS keeps its size");
    }
    // Nothing is written outside the set's directory, and only the files the
    // door writes appear in it. A file of the set that is gone is written
    // anew by the next input.
    size_t seen = 0;
    ForEachName(directory, [&](const char* name) {
        static const char* const kDoorFiles[] = {"CONFIG.RA",  "MODEM.RA", "LIMITS.RA", "EXITINFO.BBS",
                                                 "DORINFO1.DEF", "USERON.BBS", "RA.LOG"};
        bool known = false;
        for (const char* door : kDoorFiles) known = known || std::strcmp(name, door) == 0;
        Check(known, "no other file is created");
        seen += set.count(name);
    });
    if (seen != set.size()) {
        for (const auto& e : set) fuzzsupport::Forget(dir + e.first);
    }
    // The door writes USERON.BBS back; the next input writes it anew. The
    // log starts empty for each input.
    fuzzsupport::Forget(dir + "USERON.BBS");
    unlink((dir + "RA.LOG").c_str());
    mivo::ResetKit();
    return 0;
}
