// The drop files of BBS programs other than RemoteAccess through their
// parsers: a BBS writes them from its caller's data, and a file may be cut
// short, padded, binary or endless. No crash, no line kept past its limit,
// and a call that is given only with everything the door relies on: a name
// to write under, minutes it can count down, a handle exactly when the file
// says the caller is on one, and a problem that names a line of the file.
//
// Input: byte 0 picks the kind (its value modulo 3: DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF) and, for DORINFOn.DEF, the node (byte 0 / 3); the rest is
// the file.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/core/core.h"

namespace {

void Check(bool ok, const char* what) { fuzzsupport::Check("otherbbs", ok, what); }

bool CleanText(const std::string& t) {
    if (t.size() > 255) return false;
    for (char c : t) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 32 || b == 127) return false;
    }
    return t.empty() || (t.front() != ' ' && t.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using mivo::CallerLineKind;
    using mivo::DropFileKind;
    if (size == 0) return 0;
    const DropFileKind kinds[] = {DropFileKind::Door32Sys, DropFileKind::DoorSys, DropFileKind::DorInfo};
    const DropFileKind kind = kinds[data[0] % 3];
    const auto node = static_cast<uint8_t>(data[0] / 3);
    const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);

    for (const std::string& line : mivo::DropFileLines(content, 52)) Check(line.size() <= 255, "a line past 255");
    Check(mivo::DropFileLines(content, 52).size() <= 52, "more lines than asked for");

    const mivo::DropFileParse p = mivo::ParseDropFile(kind, content, node);
    const mivo::DropFileParse again = mivo::ParseDropFile(kind, content, node);
    Check(p.ok() == again.ok() && p.problem.line == again.problem.line, "the same file parsed two ways");
    // Even a file that is refused says where its caller is, and the door may
    // tell him there: a handle only on a handle line, standard input and
    // output only without one, a COM port only in a file that has one.
    const mivo::DropFileCall& seen = p.call;
    const bool seenOnHandle = seen.line == CallerLineKind::Socket || seen.line == CallerLineKind::Terminal;
    Check(seenOnHandle == (seen.handle >= 0), "a line and a handle that do not go together");
    Check(seen.line != CallerLineKind::Stdio || kind == DropFileKind::Door32Sys, "stdio the file did not say");
    Check((seen.line == CallerLineKind::ComPort) == (kind != DropFileKind::Door32Sys && seen.comPort != 0),
          "a COM port line without a COM port");
    if (!p.ok()) {
        Check(p.problem.line >= 1 && p.problem.line <= 52, "a problem that names no line of the file");
        const mivo::Text message = mivo::DropFileMessage("DOOR32.SYS", p.problem);
        Check(!message.empty() && message.size() <= 255, "a message that is empty or too long");
        return 0;
    }
    const mivo::DropFileCall& c = p.call;
    Check(c.kind == kind, "another kind");
    Check(!c.userName.empty(), "a call without a name");
    Check(CleanText(c.userName) && CleanText(c.userHandle) && CleanText(c.userLocation) && CleanText(c.software),
          "a text with control characters, edge blanks or past 255");
    Check(c.minutesLeft <= mivo::kDropMinutesLimit, "minutes the watch would read as run out");
    const bool onHandle = c.line == CallerLineKind::Socket || c.line == CallerLineKind::Terminal;
    Check(onHandle == (c.handle >= 0), "a handle without a handle line, or the other way round");
    if (kind == DropFileKind::Door32Sys) {
        Check(c.line != CallerLineKind::ComPort && c.comPort == 0, "DOOR32.SYS with a COM port");
    } else {
        Check(!onHandle, "a COM port file with a handle");
        Check((c.line == CallerLineKind::Local) == (c.comPort == 0), "COM0 that is not local");
    }
    if (kind == DropFileKind::DorInfo) Check(c.node == node, "a DORINFO node not from the name");
    return 0;
}
