// The start of a run under a BBS that is not RemoteAccess: the drop file it
// left takes the place of CONFIG.RA, EXITINFO.BBS, DORINFO1.DEF and
// USERON.BBS. The call it describes fills the same kit records those files
// fill, so everything after the start runs as it does for RemoteAccess.
#include "kit/core/core.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "platform/platform.h"

namespace mivo {

DropCallState DropCall;

namespace {

// Far more than the longest drop file (52 lines of DOOR.SYS); what lies
// beyond is not read, so a device or a file that never ends cannot hold the
// door.
constexpr size_t kReadLimit = 64 * 1024;

[[noreturn]] void Refuse(const Text& message) {
    WriteConsoleLine(message);
    EndDoor(0);
}

bool ReadWhole(const Text& path, std::string* content) {
    plat::File file;
    if (file.Open(path, plat::kModeReadDenyWrite) != plat::kOk) return false;
    content->assign(kReadLimit, '\0');
    size_t total = 0;
    while (total < kReadLimit) {
        size_t got = 0;
        if (file.Read(content->data() + total, kReadLimit - total, &got) != plat::kOk) return false;
        if (got == 0) break;
        total += got;
    }
    content->resize(total);
    return file.Close() == plat::kOk;
}

Text HandleMessage(const Text& path, const DropFileCall& call, plat::HandleCheck check) {
    const size_t slash = path.find_last_of("/\\");
    const Text name = Cut(slash == Text::npos ? path : path.substr(slash + 1), 80);
    Text what;
    switch (check) {
        case plat::HandleCheck::Ok: break;
        case plat::HandleCheck::NotOpen: what = "is not open"; break;
        case plat::HandleCheck::NotInherited: what = "was not handed down by the BBS"; break;
        case plat::HandleCheck::WrongKind:
            what = call.line == CallerLineKind::Socket ? "is not a connected socket" : "is not a terminal";
            break;
    }
    return Cut("\xFE " + name + " line 2 (comm handle): descriptor " + NumberToText(call.handle) + " " + what);
}

plat::HandleKind HandleKindOf(const DropFileCall& call) {
    return call.line == CallerLineKind::Socket ? plat::HandleKind::Socket : plat::HandleKind::Terminal;
}

bool HasHandle(const DropFileCall& call) {
    return call.line == CallerLineKind::Socket || call.line == CallerLineKind::Terminal;
}

}  // namespace

void UseDropFile(const Text& path) { DropCall.Path = path; }

void ReadDropFile() {
    DoorRun.BbsState = BbsKind::None;
    Kit.DropFileRun = false;
    const Text& path = DropCall.Path;
    DropFileKind kind = DropFileKind::Door32Sys;
    uint8_t dorInfoNode = 1;
    if (!DropFileKindOf(path, &kind, &dorInfoNode)) {
        Refuse(DropFileMessage(path, DropFileProblem{DropFileError::UnknownName, 0, ""}));
    }
    std::string content;
    if (!ReadWhole(path, &content)) Refuse(DropFileMessage(path, DropFileProblem{DropFileError::CannotOpen, 0, ""}));
    const DropFileParse parse = ParseDropFile(kind, content, dorInfoNode);
    if (!parse.ok()) Refuse(DropFileMessage(path, parse.problem));
    // The handle is a number from a file: it must be a descriptor this
    // program inherited, of the kind the file says, before anything uses it.
    if (HasHandle(parse.call)) {
        const plat::HandleChecker check = plat::Dev().checkHandle;
        const plat::HandleCheck answer =
            check ? check(parse.call.handle, HandleKindOf(parse.call)) : plat::HandleCheck::NotOpen;
        if (answer != plat::HandleCheck::Ok) Refuse(HandleMessage(path, parse.call, answer));
    }
    DropCall.Call = parse.call;
    DoorRun.BbsState = BbsKind::DropFile;
    Kit.DropFileRun = true;
    Line.DropFileSpeed = parse.call.speed;
}

void TakeDropFileCall() {
    const DropFileCall& call = DropCall.Call;
    ExitInfo.SetConnectSpeed(static_cast<uint16_t>(call.speed > 0xFFFF ? 0xFFFF : call.speed));
    ExitInfo.SetUserName(call.userName);
    ExitInfo.SetUserHandle(call.userHandle);
    ExitInfo.SetUserLocation(call.userLocation);
    ExitInfo.SetSecurityLevel(call.security);
    // As from EXITINFO.BBS: no minutes left still lets the door show itself.
    ExitInfo.SetTimeLeft(call.minutesLeft == 0 ? 1 : call.minutesLeft);
    ExitInfo.SetScreenLength(call.screenLength);
    // A RIP terminal shows ANSI; an AVATAR one is taken to know ANSI as well,
    // as RemoteAccess marks its AVATAR callers.
    const bool ansi = call.terminal != DropTerminal::Plain;
    ExitInfo.SetUserAttribute(ansi ? 0x08 : 0x00);
    ExitInfo.SetUserAttribute2(call.terminal == DropTerminal::Avatar ? 0x02 : 0x00);
    ExitInfo.SetRipMode(call.terminal == DropTerminal::Rip);
    // The BBS has no status page to hand over: the sysop starts on the call.
    ExitInfo.SetStatusPage(1);
    Screen.AnsiMode = (ExitInfo.UserAttribute() & 0x08) != 0;
    Screen.AvatarMode = (ExitInfo.UserAttribute2() & 0x02) != 0;
    Line.NodeNumber = call.node;
    Line.ComPort = call.comPort;
    if (HasHandle(call)) SetFossilHandle(call.handle, HandleKindOf(call));
    Kit.ExitInfoLoaded = true;
}

}  // namespace mivo
