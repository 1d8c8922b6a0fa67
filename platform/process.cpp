// External programs, the speaker, and code addresses for run-time errors.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/internal.h"

namespace plat {

namespace {

// Descriptors that are the caller's line (an inherited socket or terminal
// named by fd:N): the only ones besides the standard three that a program
// the door starts may have, so it can talk to the caller.
std::vector<int>& CallerLines() {
    static std::vector<int> lines;
    return lines;
}

// In the child before exec: every descriptor above the standard three is
// closed except the caller's lines (sorted), whatever the door or the BBS
// before it left open. Only system calls, as after a fork.
void CloseAllBut(const std::vector<int>& keep) {
    unsigned from = 3;
    auto closeRange = [](unsigned first, unsigned last) {
        if (first > last) return;
#ifdef SYS_close_range
        if (syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
        // Without close_range: each descriptor the system allows.
        const long max = sysconf(_SC_OPEN_MAX);
        const unsigned end = std::min<unsigned>(last, max > 0 && max < 65536 ? static_cast<unsigned>(max) : 65536);
        for (unsigned fd = first; fd <= end; ++fd) close(static_cast<int>(fd));
    };
    for (int fd : keep) {
        if (fd < 3) continue;
        closeRange(from, static_cast<unsigned>(fd) - 1);
        from = static_cast<unsigned>(fd) + 1;
    }
    closeRange(from, ~0u);
}

// The child puts back what the door changed for itself: the default signal
// actions (an ignored SIGPIPE would be inherited through exec) and an empty
// signal mask.
void ResetSignalsForChild() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

int Spawn(const std::string& path, const std::vector<std::string>& args) {
    // exec failure comes back through a pipe that a successful exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;

    // Everything the child needs is built before the fork.
    std::vector<int> keep = CallerLines();
    keep.push_back(report[1]);   // closed by the exec itself
    std::sort(keep.begin(), keep.end());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // While the program has the terminal, a Ctrl-C or Ctrl-\ typed there is
    // meant for the program (the sysop's DOS shell), not for the door.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldInt {}, oldQuit {};
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    auto restore = [&] {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
    };

    const pid_t pid = fork();
    if (pid < 0) {
        restore();
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        ResetSignalsForChild();
        CloseAllBut(keep);
        execv(path.c_str(), argv.data());
        const int err = errno;
        [[maybe_unused]] ssize_t n = write(report[1], &err, sizeof err);
        _exit(127);
    }
    close(report[1]);
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);

    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    restore();
    if (got > 0 || waited != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);  // as a shell reports it
    return -1;
}

}  // namespace

int RunProgram(const std::string& dosProgram, const std::vector<std::string>& args) {
    const std::optional<std::string> path = HostPath(dosProgram);
    if (!path) return -1;
    Renderer* renderer = Dev().renderer;
    if (renderer != nullptr) renderer->Suspend();
    QuietTerminalForProgram(true);
    const int result = Spawn(*path, args);
    QuietTerminalForProgram(false);
    if (renderer != nullptr) renderer->Resume();
    return result;
}

void NoteCallerLine(int fd) {
    std::vector<int>& lines = CallerLines();
    if (fd >= 0 && std::find(lines.begin(), lines.end(), fd) == lines.end()) lines.push_back(fd);
}

std::vector<std::string> SplitArguments(const std::string& params) {
    return SplitPieces(params, [](char c) { return c == ' '; });
}

// A terminal has no speaker to leave switched on.
void SpeakerOff() {}

uint32_t RelativeCodeAddress(const void* returnAddress) {
    // One byte back from the return address lies inside the call itself, so
    // addr2line names the line of the call, not the line after it.
    const auto address = reinterpret_cast<uintptr_t>(returnAddress) - 1;
    Dl_info info{};
    if (returnAddress == nullptr || dladdr(returnAddress, &info) == 0 || info.dli_fbase == nullptr)
        return static_cast<uint32_t>(address);
    // A position-independent program is loaded anywhere: its addresses count
    // from its base. A fixed-address program's addresses are what addr2line
    // expects as they are.
    const auto* header = static_cast<const unsigned char*>(info.dli_fbase);
    const bool positionIndependent =
        std::memcmp(header, ELFMAG, SELFMAG) == 0 && reinterpret_cast<const ElfW(Ehdr)*>(header)->e_type == ET_DYN;
    const uintptr_t base = positionIndependent ? reinterpret_cast<uintptr_t>(info.dli_fbase) : 0;
    return static_cast<uint32_t>(address - base);
}

}  // namespace plat
