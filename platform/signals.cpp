// SIGHUP and SIGTERM become events that the door's next poll handles (a lost
// carrier, the sysop's quit), so the exit handler writes EXITINFO.BBS back as
// at any other end. The handlers only set a flag and wake the poll through a
// self-pipe; nothing else is safe inside a signal handler.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/internal.h"

namespace plat {

namespace {

volatile sig_atomic_t hangUpPending = 0;
volatile sig_atomic_t terminatePending = 0;
volatile sig_atomic_t terminalLostPending = 0;
int pipeRead = -1;
int pipeWrite = -1;

void OnSignal(int sig) {
    const int savedErrno = errno;
    if (sig == SIGHUP) hangUpPending = 1;
    if (sig == SIGTERM) terminatePending = 1;
    if (pipeWrite >= 0) {
        const char b = 1;
        // A full pipe already wakes the poll; the byte is only a wake-up.
        [[maybe_unused]] ssize_t n = write(pipeWrite, &b, 1);
    }
    errno = savedErrno;
}

bool MakePipe() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    pipeRead = fds[0];
    pipeWrite = fds[1];
    return true;
}

}  // namespace

void InstallSignalHandlers() {
    if (pipeRead < 0 && !MakePipe()) return;
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    // Restarted calls keep file and port I/O from failing half-way; the poll
    // of the key wait is woken by the pipe instead.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A write to a caller who has gone is a lost carrier, never our end.
    sigaction(SIGPIPE, &ignore, nullptr);
    // A file-size limit (ulimit -f) makes a write fail instead of ending the
    // door in the middle of a record: the file layer then keeps the record
    // whole and the door reports why the save failed.
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int SignalFd() { return pipeRead; }

// Empties the wake-up pipe; the flags keep what happened.
void DrainSignalPipe() {
    if (pipeRead < 0) return;
    char buffer[64];
    while (read(pipeRead, buffer, sizeof buffer) > 0) {
    }
}

bool SignalEventWaiting() { return hangUpPending != 0 || terminatePending != 0 || terminalLostPending != 0; }

bool EndSignalWaiting() { return hangUpPending != 0 || terminatePending != 0; }

SignalEvent PendingSignal() {
    // The kit asks on every poll; with nothing pending that costs no call.
    if (!SignalEventWaiting()) return SignalEvent::None;
    DrainSignalPipe();
    // A hang-up is reported first; a terminate that came too stays for the
    // next call.
    if (hangUpPending) {
        hangUpPending = 0;
        return SignalEvent::HangUp;
    }
    if (terminatePending) {
        terminatePending = 0;
        return SignalEvent::Terminate;
    }
    if (terminalLostPending) {
        terminalLostPending = 0;
        return SignalEvent::TerminalLost;
    }
    return SignalEvent::None;
}

void RaiseSignalEvent(SignalEvent e) {
    if (e == SignalEvent::HangUp) hangUpPending = 1;
    if (e == SignalEvent::Terminate) terminatePending = 1;
    if (e == SignalEvent::TerminalLost) terminalLostPending = 1;
}

}  // namespace plat
