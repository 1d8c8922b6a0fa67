// The kit's FOSSIL layer: which port the caller is on, starting and
// releasing it, and sending and receiving through it. While no port is in
// use (a local call, or before start-up) nothing here touches the platform's
// port at all.
#include "kit/radata/radata.h"
#include "kit/term/term.h"

namespace mivo {

namespace {

struct FossilState {
    uint16_t FossilPort = kNoPort;
    std::unique_ptr<plat::SerialPort> port;   // the backend while the port is active
    // A descriptor the BBS handed down as the caller's line (DOOR32.SYS):
    // while it is set, the driver is started over it instead of a COM port.
    int HandleFd = -1;
    plat::HandleKind HandleKind = plat::HandleKind::Socket;
    // The caller is on standard input and output.
    bool OnStdio = false;
    // What the port was told of the caller's terminal.
    plat::CallerCharset charset = plat::CallerCharset::Cp437;
    bool avatarCommands = false;
};
FossilState Driver;

// The backend of the active port, or null when there is none to call.
plat::SerialPort* Port() {
    if (Driver.FossilPort == kNoPort) return nullptr;
    return Driver.port.get();
}
}  // namespace

// The character set of the caller's terminal, as the BBS (or the node
// launcher that asked the terminal) tells it in MIVO_CALLER_CHARSET: "utf8",
// else code page 437, the door's own.
plat::CallerCharset CallerCharsetSetting() {
    std::string v = plat::GetEnv("MIVO_CALLER_CHARSET");
    for (char& c : v) c = static_cast<char>(UpCaseChar(static_cast<uint8_t>(c)));
    return v == "UTF8" || v == "UTF-8" ? plat::CallerCharset::Utf8 : plat::CallerCharset::Cp437;
}

void ResetFossilState() {
    Driver.port.reset();
    Driver.FossilPort = kNoPort;
    Driver.HandleFd = -1;
    Driver.HandleKind = plat::HandleKind::Socket;
    Driver.OnStdio = false;
    Driver.charset = plat::CallerCharset::Cp437;
    Driver.avatarCommands = false;
}

void SetFossilPort(uint16_t port) { Driver.FossilPort = port; }

uint16_t FossilPort() { return Driver.FossilPort; }

void SetFossilHandle(int fd, plat::HandleKind kind) {
    Driver.HandleFd = fd;
    Driver.HandleKind = kind;
}

void SetFossilStdio() { Driver.OnStdio = true; }

Text FossilLineText() {
    if (Driver.OnStdio) return "standard input and output";
    if (Driver.HandleFd >= 0) return "descriptor " + NumberToText(Driver.HandleFd);
    const Text com = "COM" + NumberToText(static_cast<uint16_t>(Driver.FossilPort + 1));
    const std::string value = plat::GetEnv("MIVO_" + com);
    return value.empty() ? com : Cut("MIVO_" + com + "=" + value);
}

void FossilInit() {
    if (Driver.FossilPort == kNoPort) return;
    if (Driver.port) {
        Driver.port->Deinit();
        Driver.port.reset();
    }
    // FOSSIL port p is COM p+1; port 0xFFFF (COM 0 in the drop file) names
    // no COM port the platform knows, so the driver does not answer. A
    // handed-down descriptor stands for the port whatever its number.
    const plat::Devices& devices = plat::Dev();
    std::unique_ptr<plat::SerialPort> port;
    if (Driver.OnStdio) {
        if (devices.openStdio) port = devices.openStdio();
    } else if (Driver.HandleFd >= 0) {
        if (devices.openHandle) port = devices.openHandle(Driver.HandleFd, Driver.HandleKind);
    } else {
        const uint32_t comNumber = static_cast<uint32_t>(Driver.FossilPort) + 1;
        if (devices.openPort) port = devices.openPort(comNumber);
    }
    if (port && port->Init()) {
        // An AVATAR terminal reads the arguments of its commands as bytes,
        // which a UTF-8 line must leave alone.
        Driver.charset = CallerCharsetSetting();
        Driver.avatarCommands = Screen.AvatarMode;
        port->SetCharset(Driver.charset, Driver.avatarCommands);
        Driver.port = std::move(port);
        return;
    }
    // The door text device is not installed yet, so this reaches the local
    // console only, where the sysop sees why the door did not run.
    WriteLn("Unable to initialize fossil driver!!");
    Write("\x07\x07\x07");
    // Under another BBS the sysop reads the door's log, not its screen: the
    // log says which line would not open.
    if (Kit.DropFileRun) WriteBbsLog(Cut("Unable to initialize fossil driver!! (" + FossilLineText() + ")"));
    EndDoor(0);
}

void FossilDeinit() {
    if (Driver.FossilPort == kNoPort || !Driver.port) return;
    // Releasing never hangs up: the BBS or the external program carries on
    // with the caller.
    Driver.port->Deinit();
    Driver.port.reset();
}

uint16_t FossilStatus() {
    plat::SerialPort* port = Port();
    return port ? port->Status() : 0;
}

uint16_t FossilStatusBits(uint16_t bits) {
    plat::SerialPort* port = Port();
    return port ? port->StatusBits(bits) : 0;
}

void SendRemoteChar(uint8_t b) {
    uint16_t status = FossilStatusBits(plat::kStatusCarrier);
    if ((status & plat::kStatusCarrier) && !Kit.LocalMode) Port()->Send(&b, 1);
}

void SendRemote(const Text& text) { SendRemote(text.data(), text.size()); }

void SendRemote(const char* data, size_t size) {
    if (size == 0) return;
    // One look at the status for the whole text: the bytes of one write go
    // out together or, without carrier, are dropped together.
    uint16_t status = FossilStatusBits(plat::kStatusCarrier);
    if ((status & plat::kStatusCarrier) && !Kit.LocalMode) {
        Port()->Send(reinterpret_cast<const uint8_t*>(data), size);
    }
}

size_t FossilSendRoom() {
    plat::SerialPort* port = Port();
    return port != nullptr && !Kit.LocalMode ? port->SendRoom() : 0;
}

void SendRemoteCommand(const Text& bytes) {
    plat::SerialPort* port = Port();
    if (port == nullptr || Driver.charset == plat::CallerCharset::Cp437 || Driver.avatarCommands) {
        SendRemote(bytes);
        return;
    }
    // The line passes an AVATAR command's bytes as they are while the
    // terminal reads AVATAR commands: for these it does.
    port->SetCharset(Driver.charset, true);
    SendRemote(bytes);
    port->SetCharset(Driver.charset, false);
}

uint8_t FossilReadChar() {
    // The kit reads only after RemoteCharWaiting, so nothing here waits.
    plat::SerialPort* port = Port();
    int b = port ? port->ReadByte() : -1;
    return b >= 0 ? static_cast<uint8_t>(b) : 0;
}

bool RemoteCharWaiting() { return FossilStatusBits(plat::kStatusReceiveReady) != 0; }

bool CarrierPresent() { return FossilStatusBits(plat::kStatusCarrier) != 0; }

void WaitOutputDrained() {
    plat::SerialPort* port = Port();
    if (!port) return;
    if ((port->Status() & 0x4080) != plat::kStatusCarrier) return;
    // The port blocks in poll() until its buffer and the line are empty or
    // the carrier goes, rather than asking for the status in a loop.
    port->WaitDrained(-1);
}

void WaitOutputDrainedFor(int timeoutMs) {
    if (plat::SerialPort* port = Port()) port->WaitDrained(timeoutMs);
}

void SetDtr(bool on) {
    if (plat::SerialPort* port = Port()) port->SetDtr(on);
}

void StartFossil() {
    if (Kit.LocalMode || ExitInfo.UserName().empty()) return;
    SetFossilPort(static_cast<uint16_t>(Line.ComPort - 1));
    FossilInit();
}

void FossilPurgeOutput() {
    if (plat::SerialPort* port = Port()) port->PurgeOutput();
}

void FossilBreak(bool on) {
    if (plat::SerialPort* port = Port()) port->Break(on);
}

int FossilFd() {
    plat::SerialPort* port = Port();
    if (!port) return -1;
    // The caller of this is about to wait for input: what is buffered must
    // be on its way first, or the caller would wait for our prompt too.
    port->Flush();
    return port->Fd();
}

plat::SerialCounters FossilCounters() {
    plat::SerialPort* port = Port();
    return port ? port->Counters() : plat::SerialCounters{};
}

plat::CallerCharset FossilCharset() { return Port() ? Driver.charset : plat::CallerCharset::Cp437; }

}  // namespace mivo
