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

// How long a start-up failure's message may take to leave for the caller.
constexpr int kMessageDrainMs = 2000;

// The line a call is on, in the platform's terms.
plat::CallerLine CallerLineOf(const DropFileCall& call) {
    plat::CallerLine line;
    switch (call.line) {
        case CallerLineKind::Local: break;
        case CallerLineKind::Stdio: line.kind = plat::CallerLine::Kind::Stdio; break;
        case CallerLineKind::Terminal:
        case CallerLineKind::Socket:
            line.kind = plat::CallerLine::Kind::Descriptor;
            line.fd = call.handle;
            break;
        case CallerLineKind::ComPort:
            line.kind = plat::CallerLine::Kind::ComPort;
            line.comNumber = call.comPort;
            break;
    }
    return line;
}

plat::HandleKind HandleKindOf(const DropFileCall& call) {
    return call.line == CallerLineKind::Socket ? plat::HandleKind::Socket : plat::HandleKind::Terminal;
}

bool HasHandle(const DropFileCall& call) {
    return call.line == CallerLineKind::Socket || call.line == CallerLineKind::Terminal;
}

// A COM port of DOOR.SYS or DORINFOn.DEF is the BBS's word for "the caller's
// line", not a serial device of this machine: only a MIVO_COM<n> that names
// it makes it one. Otherwise the caller is where every BBS on Linux puts
// the caller of a door it runs, on standard input and output.
void ResolveComPort(DropFileCall& call) {
    if (call.line == CallerLineKind::ComPort && plat::GetEnv("MIVO_COM" + NumberToText(call.comPort)).empty())
        call.line = CallerLineKind::Stdio;
}

// The caller's line, opened only to tell him why the door does not run:
// null when the file named none or it cannot be used.
std::unique_ptr<plat::SerialPort> LineForMessage(const DropFileCall& call) {
    const plat::Devices& d = plat::Dev();
    switch (call.line) {
        case CallerLineKind::Local: return nullptr;
        case CallerLineKind::Stdio: return d.openStdio ? d.openStdio() : nullptr;
        case CallerLineKind::ComPort: return d.openPort ? d.openPort(call.comPort) : nullptr;
        case CallerLineKind::Terminal:
        case CallerLineKind::Socket:
            // Never a descriptor that failed its check, or was not checked.
            if (d.checkHandle == nullptr || d.openHandle == nullptr ||
                d.checkHandle(call.handle, HandleKindOf(call)) != plat::HandleCheck::Ok)
                return nullptr;
            return d.openHandle(call.handle, HandleKindOf(call));
    }
    return nullptr;
}

// Sends the message to the caller in his terminal's character set; false
// when there is no line to send it on.
bool TellCaller(const DropFileCall& call, const Text& message) {
    std::unique_ptr<plat::SerialPort> port = LineForMessage(call);
    if (!port || !port->Init()) return false;
    port->SetCharset(CallerCharsetSetting(), false);
    const Text line = message + "\r\n";
    port->Send(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    port->WaitDrained(kMessageDrainMs);
    port->Deinit();
    return true;
}

// The message as the log has it: its text, without the mark in front.
Text LogText(const Text& message) {
    Text text = Trim(message);
    if (!text.empty() && text[0] == '\xFE') text = Trim(text.substr(1));
    return text;
}

// A start that cannot go on: the sysop's console and standard error get
// the message as for RemoteAccess; the door's log gets it with the date and
// time, since under a BBS on Linux nobody watches the door's screen; and a
// caller whose line the file named gets it there, in his character set.
// Standard error that is that very line does not get it a second time.
[[noreturn]] void Refuse(const Text& message, const DropFileCall* known = nullptr) {
    const size_t kept = plat::KeptConsoleMessageCount();
    WriteConsoleLine(message);
    if (known != nullptr) Line.NodeNumber = known->node;
    WriteBbsLog(LogText(message));
    if (known != nullptr && TellCaller(*known, message) && plat::StandardErrorIsCallersLine(CallerLineOf(*known)))
        plat::DropConsoleMessagesAfter(kept);
    EndDoor(0);
}

// Why the screen the sysop asked for is not there, for the log.
Text ConsoleRefusal(plat::ConsoleAnswer answer) {
    switch (answer) {
        case plat::ConsoleAnswer::Opened: break;
        case plat::ConsoleAnswer::Headless: return "MIVO_HEADLESS=1 asks for none";
        case plat::ConsoleAnswer::NoTerminal: return "the door was started without a terminal";
        case plat::ConsoleAnswer::CallersLine: return "the terminal the door was started from is the caller's line";
        case plat::ConsoleAnswer::Unusable: return "the type of the door's terminal cannot be drawn on";
    }
    return Text();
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

}  // namespace

void UseDropFile(const Text& path) { DropCall.Path = path; }

void ReadDropFile() {
    DoorRun.BbsState = BbsKind::None;
    // From here on no RemoteAccess file is touched and the log's lines are
    // the door's own, also for a file that is refused.
    Kit.DropFileRun = true;
    const Text& path = DropCall.Path;
    DropFileKind kind = DropFileKind::Door32Sys;
    uint8_t dorInfoNode = 1;
    if (!DropFileKindOf(path, &kind, &dorInfoNode)) {
        Refuse(DropFileMessage(path, DropFileProblem{DropFileError::UnknownName, 0, ""}));
    }
    std::string content;
    if (!ReadWhole(path, &content)) Refuse(DropFileMessage(path, DropFileProblem{DropFileError::CannotOpen, 0, ""}));
    DropFileParse parse = ParseDropFile(kind, content, dorInfoNode);
    ResolveComPort(parse.call);
    if (!parse.ok()) Refuse(DropFileMessage(path, parse.problem), &parse.call);
    // The handle is a number from a file: it must be a descriptor this
    // program inherited, of the kind the file says, before anything uses it.
    if (HasHandle(parse.call)) {
        const plat::HandleChecker check = plat::Dev().checkHandle;
        const plat::HandleCheck answer =
            check ? check(parse.call.handle, HandleKindOf(parse.call)) : plat::HandleCheck::NotOpen;
        if (answer != plat::HandleCheck::Ok) Refuse(HandleMessage(path, parse.call, answer), &parse.call);
    }
    DropCall.Call = parse.call;
    DoorRun.BbsState = BbsKind::DropFile;
    Line.DropFileSpeed = parse.call.speed;
}

void OpenDropFileConsole() {
    const plat::Devices& d = plat::Dev();
    if (d.openConsole == nullptr) return;
    // A caller on a line of his own has the BBS's sysop, not the door's:
    // the terminal the door was started from may be the BBS's own screen,
    // or a terminal the BBS relays to the caller, which no comparison of
    // devices can tell from the sysop's. So the door draws a screen there
    // only when the caller sits at it, or when the sysop says he does.
    const bool asked = plat::GetEnv("MIVO_SYSOP_SCREEN") == "1";
    if (DropCall.Call.line != CallerLineKind::Local && !asked) return;
    const plat::ConsoleAnswer answer = d.openConsole(CallerLineOf(DropCall.Call));
    if (asked && answer != plat::ConsoleAnswer::Opened) {
        Line.NodeNumber = DropCall.Call.node;
        WriteBbsLog("MIVO_SYSOP_SCREEN=1, but no sysop screen: " + ConsoleRefusal(answer) + ".");
    }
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
    if (call.line == CallerLineKind::Stdio) SetFossilStdio();
    Kit.ExitInfoLoaded = true;
}

}  // namespace mivo
