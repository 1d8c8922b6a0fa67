// The devices in use, the door's one wait, and the console messages kept for
// the sysop.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "platform/console_socket.h"
#include "platform/internal.h"

extern char** environ;

namespace plat {

namespace {

struct RealDevices {
    std::unique_ptr<Console> console;
    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<Keyboard> keyboard;
    // A door without a sysop screen offers its console here (MIVO_CONSOLE_SOCKET).
    std::unique_ptr<ConsoleSocket> consoleSocket;
};

RealDevices& Real() {
    static RealDevices devices;
    return devices;
}

std::string& ScreenMissing() {
    static std::string why;
    return why;
}

std::vector<std::string>& KeptMessages() {
    static std::vector<std::string> messages;
    return messages;
}

// What the latest wait saw on the descriptors it watched, and when it
// ended (woken or timed out).
struct LastLook {
    bool valid = false;
    int64_t atMs = 0;
    nfds_t count = 0;
    pollfd fds[4] = {};
} lastLook;
uint64_t drawnGeneration = 0;
const Console* drawnConsole = nullptr;

// The controlling terminal's device number, from /proc; 0 when unknown.
dev_t ControllingTerminal() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // After the command name: state, ppid, pgrp, session, tty_nr.
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    unsigned long long ttyNr = 0;
    if (!(fields >> state >> ppid >> pgrp >> session >> ttyNr)) return 0;
    return static_cast<dev_t>(ttyNr);
}

// True when descriptor fd is the sysop's own terminal.
bool IsControllingTerminal(int fd, dev_t ctty) {
    if (fd < 0 || !isatty(fd)) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    // Without /proc we cannot tell which terminal it is; any terminal then
    // counts as the sysop's, so the renderer never fights the caller for it.
    return ctty == 0 || st.st_rdev == ctty;
}

// The caller's line is the terminal the renderer would take: drawing the
// sysop's screen there would put it in front of the caller.
bool CallerIsOnTerminal() {
    const dev_t ctty = ControllingTerminal();
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* entry = *e;
        if (std::strncmp(entry, "MIVO_COM", 8) != 0) continue;
        const char* eq = std::strchr(entry, '=');
        if (eq == nullptr) continue;
        const std::string value = eq + 1;
        if (value == "stdio") {
            if (isatty(STDIN_FILENO) || isatty(STDOUT_FILENO)) return true;
        } else if (value.rfind("fd:", 0) == 0) {
            char* end = nullptr;
            const long fd = std::strtol(value.c_str() + 3, &end, 10);
            if (end != value.c_str() + 3 && *end == '\0' && fd >= 0 && fd < 65536 &&
                IsControllingTerminal(static_cast<int>(fd), ctty))
                return true;
        } else if (!value.empty()) {
            struct stat st {};
            if (ctty != 0 && stat(value.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == ctty)
                return true;
        }
    }
    return false;
}

// The files of the caller's line, as stat sees them: standard input and
// output for stdio, the descriptor, the device MIVO_COM<n> names.
struct LineFile {
    struct stat st {};
    bool terminal = false;
};

std::vector<LineFile> FilesOfDescriptors(std::initializer_list<int> fds) {
    std::vector<LineFile> files;
    for (int fd : fds) {
        LineFile f;
        if (fd < 0 || fstat(fd, &f.st) != 0) continue;
        f.terminal = isatty(fd) != 0;
        files.push_back(f);
    }
    return files;
}

std::vector<LineFile> LineFiles(const CallerLine& line) {
    switch (line.kind) {
        case CallerLine::Kind::None: return {};
        case CallerLine::Kind::Stdio: return FilesOfDescriptors({STDIN_FILENO, STDOUT_FILENO});
        case CallerLine::Kind::Descriptor: return FilesOfDescriptors({line.fd});
        case CallerLine::Kind::ComPort: break;
    }
    // As OpenComPort reads the setting.
    std::string value = GetEnv("MIVO_COM" + std::to_string(line.comNumber));
    if (value.empty()) value = "/dev/ttyS" + std::to_string(line.comNumber == 0 ? 0 : line.comNumber - 1);
    if (value == "stdio") return FilesOfDescriptors({STDIN_FILENO, STDOUT_FILENO});
    if (value.rfind("fd:", 0) == 0) {
        char* end = nullptr;
        const long fd = std::strtol(value.c_str() + 3, &end, 10);
        if (end == value.c_str() + 3 || *end != '\0' || fd < 0 || fd >= 65536) return {};
        return FilesOfDescriptors({static_cast<int>(fd)});
    }
    // The device is not opened for this: opening a serial line can raise
    // its modem lines. A character device is taken for a terminal.
    LineFile f;
    if (stat(value.c_str(), &f.st) != 0) return {};
    f.terminal = S_ISCHR(f.st.st_mode);
    return {f};
}

bool HasControllingTerminal() {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// A kept message as UTF-8 lines: CR LF and LF end lines, bells are dropped,
// the rest is code page 437.
std::string MessageForStderr(const std::string& cp437) {
    std::string out;
    std::string piece;
    auto flush = [&] {
        out += Cp437ToUtf8(piece);
        piece.clear();
    };
    for (char c : cp437) {
        if (c == '\r' || c == '\a') continue;
        if (c == '\n') {
            flush();
            out += '\n';
            continue;
        }
        piece += c;
    }
    flush();
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

}  // namespace

Devices& Dev() {
    static Devices devices;
    return devices;
}

namespace {

// Opens the renderer on the controlling terminal; Unusable when its type
// cannot be drawn on (the terminal is then kept quiet for the run).
ConsoleAnswer OpenRenderer() {
    RealDevices& real = Real();
    Devices& d = Dev();
    ConsoleAnswer answer = ConsoleAnswer::Opened;
    if (!real.renderer) {
        std::optional<std::string> unusableTerm;
        real.renderer = OpenTerminalRenderer(&real.keyboard, &unusableTerm);
        if (!real.renderer && unusableTerm) QuietUnusableTerminal(*unusableTerm);
        if (!real.renderer) {
            answer = unusableTerm ? ConsoleAnswer::Unusable : ConsoleAnswer::NoTerminal;
            ScreenMissing() = unusableTerm ? UnusableTerminalText(*unusableTerm) : "the terminal cannot be opened";
        }
    }
    // The sysop has his screen: the console is no longer offered elsewhere.
    if (real.renderer) CloseConsoleSocket("The door's console is on its own terminal now.");
    d.renderer = real.renderer.get();
    d.keyboard = real.renderer ? real.keyboard.get() : nullptr;
    return answer;
}

}  // namespace

void UseRealDevices(ConsoleStart start) {
    InstallSignalHandlers();
    RealDevices& real = Real();
    Devices& d = Dev();
    d.clock = &RealClock();
    if (!real.console) real.console = std::make_unique<Console>();
    d.console = real.console.get();
    d.openPort = &OpenComPort;
    d.openHandle = &OpenHandlePort;
    d.openStdio = &OpenStdioPort;
    d.checkHandle = &CheckInheritedHandle;
    d.wait = nullptr;
    d.renderer = real.renderer.get();
    d.keyboard = real.renderer ? real.keyboard.get() : nullptr;
    if (start == ConsoleStart::WhenAsked) {
        // Nothing of the terminal is touched before the door knows where
        // its caller is. Until then, and for good when no screen is opened
        // then, the console is offered on its socket.
        d.openConsole = &OpenConsoleBesideCaller;
        StartConsoleSocket();
        return;
    }
    d.openConsole = nullptr;
    const std::string headless = GetEnv("MIVO_HEADLESS");
    if (!real.renderer && headless != "1" && !CallerIsOnTerminal()) {
        // The sysop's screen is wanted here; where it cannot be had, a
        // local call cannot go on (SysopScreenMissing).
        if (!HasControllingTerminal()) ScreenMissing() = "the door has no terminal";
        else OpenRenderer();
    }
    if (!real.renderer) StartConsoleSocket();
}

bool ConsoleIsCallersLine(const CallerLine& line) {
    if (!HasControllingTerminal()) return false;
    const dev_t ctty = ControllingTerminal();
    for (const LineFile& f : LineFiles(line)) {
        if (!f.terminal) continue;
        // Which terminal the door was started from is not known: any
        // terminal on the caller's line may be it.
        if (ctty == 0 || f.st.st_rdev == ctty) return true;
    }
    return false;
}

ConsoleAnswer OpenConsoleBesideCaller(const CallerLine& line) {
    if (Real().renderer) return ConsoleAnswer::Opened;
    if (GetEnv("MIVO_HEADLESS") == "1") return ConsoleAnswer::Headless;
    if (!HasControllingTerminal()) {
        ScreenMissing() = "the door has no terminal";
        return ConsoleAnswer::NoTerminal;
    }
    if (ConsoleIsCallersLine(line)) return ConsoleAnswer::CallersLine;
    return OpenRenderer();
}

bool StandardErrorIsCallersLine(const CallerLine& line) {
    struct stat err {};
    if (fstat(STDERR_FILENO, &err) != 0) return false;
    for (const LineFile& f : LineFiles(line)) {
        if (f.st.st_dev == err.st_dev && f.st.st_ino == err.st_ino) return true;
        if (S_ISCHR(f.st.st_mode) && S_ISCHR(err.st_mode) && f.st.st_rdev == err.st_rdev) return true;
    }
    return false;
}

void CloseConsoleSocket(const std::string& why) {
    RealDevices& real = Real();
    if (!real.consoleSocket) return;
    Devices& d = Dev();
    if (d.renderer == &real.consoleSocket->Screen()) d.renderer = nullptr;
    if (d.keyboard == &real.consoleSocket->Keys()) d.keyboard = nullptr;
    real.consoleSocket->Close(why);
    real.consoleSocket.reset();
}

void StartConsoleSocket() {
    RealDevices& real = Real();
    const std::string path = GetEnv("MIVO_CONSOLE_SOCKET");
    if (path.empty() || real.consoleSocket || !real.console) return;
    std::string why;
    real.consoleSocket = ConsoleSocket::Listen(path, real.console.get(), &why);
    if (!real.consoleSocket) {
        KeepConsoleMessage("No console socket at " + path + " (" + why + "): the door runs without one.\r\n");
        return;
    }
    // While watchers are attached they are the sysop's screen, and the one
    // that types is the sysop's keyboard.
    real.consoleSocket->OnAttach([](Keyboard* keyboard, Renderer* renderer) {
        Devices& d = Dev();
        d.keyboard = keyboard;
        d.renderer = renderer;
    });
}

std::string SysopScreenMissing() { return ScreenMissing(); }

void ShutdownDevices() {
    RealDevices& real = Real();
    Devices& d = Dev();
    // The watchers see the last screen and hear that the door has ended;
    // the socket is removed.
    CloseConsoleSocket("The door has ended.");
    if (real.renderer) {
        // The terminal goes back to the sysop's shell before the messages come.
        real.renderer->Close();
        if (d.renderer == real.renderer.get()) d.renderer = nullptr;
        if (d.keyboard == real.keyboard.get()) d.keyboard = nullptr;
        real.renderer.reset();
        real.keyboard.reset();
    }
    RestoreQuietTerminal();
    std::string text;
    for (const std::string& m : KeptMessages()) text += MessageForStderr(m);
    KeptMessages().clear();
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

uint64_t waitsEnded = 0;

bool LastWaitSaw(int fd, int maxAgeMs, short* events) {
    if (fd < 0 || !lastLook.valid) return false;
    for (nfds_t i = 0; i < lastLook.count; ++i) {
        if (lastLook.fds[i].fd != fd) continue;
        if (MonotonicMs() - lastLook.atMs > maxAgeMs) return false;
        *events = lastLook.fds[i].revents;
        return true;
    }
    return false;
}

void KeepConsoleMessage(const std::string& cp437Text) {
    // What the sysop reads after the end is the start-up's few lines; a run
    // that writes to the console for ever keeps only its latest lines.
    constexpr size_t kKeptLines = 200;
    std::vector<std::string>& kept = KeptMessages();
    if (kept.size() >= kKeptLines) kept.erase(kept.begin());
    kept.push_back(cp437Text);
}

size_t KeptConsoleMessageCount() { return KeptMessages().size(); }

void DropConsoleMessagesAfter(size_t count) {
    std::vector<std::string>& kept = KeptMessages();
    if (kept.size() > count) kept.resize(count);
}

void ReleaseTerminalForCaller(int fd) {
    RealDevices& real = Real();
    if (!real.renderer || !IsControllingTerminal(fd, ControllingTerminal())) return;
    Devices& d = Dev();
    real.renderer->Close();
    if (d.renderer == real.renderer.get()) d.renderer = nullptr;
    if (d.keyboard == real.keyboard.get()) d.keyboard = nullptr;
    real.renderer.reset();
    real.keyboard.reset();
}

void ForgetDrawnScreen() {
    drawnConsole = nullptr;
    drawnGeneration = 0;
}

void RefreshScreen() {
    SettleConsole();
    Devices& d = Dev();
    if (d.renderer == nullptr || d.console == nullptr) return;
    if (d.console == drawnConsole && d.console->Generation() == drawnGeneration) return;
    d.renderer->Draw(*d.console);
    drawnConsole = d.console;
    drawnGeneration = d.console->Generation();
}

namespace {

// The sysop's terminal went away (its window closed, the ssh connection
// dropped): nothing is drawn on it and no key read from it any more, and the
// kit hears of it once. The devices themselves stay until ShutdownDevices,
// since a caller may still hold them.
void DropLostTerminal() {
    Devices& d = Dev();
    if (d.keyboard == nullptr || !d.keyboard->Lost()) return;
    RealDevices& real = Real();
    if (d.keyboard == real.keyboard.get() && real.renderer) {
        real.renderer->Close();
        if (d.renderer == real.renderer.get()) d.renderer = nullptr;
    }
    d.keyboard = nullptr;
    RaiseSignalEvent(SignalEvent::TerminalLost);
}

}  // namespace

void BeforeBlockedWait() {
    DropLostTerminal();
    RefreshScreen();
}

void AfterBlockedWait(int64_t tookMs) {
    // What such a wait waits for is another process, which takes real time
    // whatever the door's clock is: the test clock moves on by as much.
    Devices& d = Dev();
    if (tookMs > 0 && d.clock != nullptr && d.clock->IsVirtual()) d.clock->Sleep(static_cast<int>(tookMs));
    // A wait has ended that looked at no line: the port asks its line
    // afresh at the next question (a caller may have hung up meanwhile).
    lastLook.valid = false;
    ++waitsEnded;
}

void RestFor(int ms) {
    BeforeBlockedWait();
    if (ms <= 0 || SignalEventWaiting()) return;
    pollfd p{SignalFd(), POLLIN, 0};
    if (poll(&p, p.fd >= 0 ? 1 : 0, ms) > 0) DrainSignalPipe();
    AfterBlockedWait(ms);
}

bool WaitForInput(int portFd, int timeoutMs) {
    BeforeBlockedWait();
    if (SignalEventWaiting()) return true;
    Devices& d = Dev();
    if (d.wait) return d.wait(portFd, timeoutMs);
    if (d.keyboard != nullptr && d.keyboard->KeyWaiting()) return true;
    if (d.clock != nullptr && d.clock->IsVirtual()) {
        // A virtual clock without a wait of its own: time passes, nothing comes.
        d.clock->Sleep(timeoutMs < 0 ? 55 : timeoutMs);
        return false;
    }
    // A lone Esc held back by the keyboard is decided when its window
    // closes: the wait ends then, not at the caller's longer timeout.
    const int decide = d.keyboard != nullptr ? d.keyboard->MsUntilKeyDecided() : -1;
    if (decide >= 0 && (timeoutMs < 0 || decide < timeoutMs)) timeoutMs = decide;
    pollfd fds[4];
    nfds_t n = 0;
    const int keyFd = d.keyboard != nullptr ? d.keyboard->Fd() : -1;
    // The console socket's descriptor wakes the wait only when a watcher
    // comes, types, leaves or can take more of its screen.
    ConsoleSocket* console = Real().consoleSocket.get();
    const int consoleFd = console != nullptr ? console->WaitFd() : -1;
    for (int fd : {keyFd, portFd, SignalFd(), consoleFd}) {
        // The port's line is watched for its end as well, as the port's own
        // look does, so what the wait saw is the whole answer.
        if (fd >= 0) fds[n++] = {fd, static_cast<short>(fd == portFd ? POLLIN | POLLRDHUP : POLLIN), 0};
    }
    // Nothing to watch and no end would sleep for ever; one tick is enough.
    if (n == 0 && timeoutMs < 0) timeoutMs = 55;
    lastLook.valid = false;
    const int rc = poll(fds, n, timeoutMs < 0 ? -1 : timeoutMs);
    if (rc < 0) return errno == EINTR;  // a signal came: let the caller look
    lastLook.valid = true;
    lastLook.atMs = MonotonicMs();
    lastLook.count = n;
    std::copy(fds, fds + n, lastLook.fds);
    ++waitsEnded;
    if (rc == 0) return false;
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].fd == SignalFd() && fds[i].revents != 0) DrainSignalPipe();
        if (fds[i].fd == consoleFd && fds[i].revents != 0) console->Serve();
    }
    return true;
}

}  // namespace plat
