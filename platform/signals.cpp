// SIGHUP and SIGTERM become events that the door's next poll handles (a lost
// carrier, the sysop's quit), so the exit handler writes EXITINFO.BBS back as
// at any other end. The handlers only set a flag and wake the poll through a
// self-pipe; nothing else is safe inside a signal handler. And the tick that
// cuts a wait in the kernel short (TickedWait), so that the door looks at its
// watches while it waits there.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/internal.h"
#include "platform/testing/testing.h"

namespace plat {

namespace {

volatile sig_atomic_t hangUpPending = 0;
volatile sig_atomic_t terminatePending = 0;
volatile sig_atomic_t terminalLostPending = 0;
// A SIGHUP or SIGTERM came since a TickedWait last let a call be interrupted.
volatile sig_atomic_t endSignalSinceCall = 0;
int pipeRead = -1;
int pipeWrite = -1;
// Whether SIGHUP and SIGTERM have the handler below.
bool handlersInstalled = false;

void OnSignal(int sig) {
    const int savedErrno = errno;
    if (sig == SIGHUP) hangUpPending = 1;
    if (sig == SIGTERM) terminatePending = 1;
    endSignalSinceCall = 1;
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

// SIGHUP and SIGTERM with the door's handler, restarting the calls they
// interrupt or not.
void SetEndSignalHandlers(bool restart) {
    if (!handlersInstalled) return;
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
    // Nothing else sets these: once is enough for the whole run, however
    // many of the door's starting steps ask for them.
    if (handlersInstalled) return;
    if (pipeRead < 0 && !MakePipe()) return;
    handlersInstalled = true;
    // Restarted calls keep file and port I/O from failing half-way; the poll
    // of the key wait is woken by the pipe instead.
    // A wait in the kernel for another program's lock lets them interrupt
    // it instead (TickedWait).
    SetEndSignalHandlers(true);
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

// ---------------------------------------------------------------------------
// The tick of a wait in the kernel
// ---------------------------------------------------------------------------

// glibc before 2.41 names the field only in the kernel's headers.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

// A real-time signal, which nothing else the door runs with uses (libFuzzer
// times its runs with SIGALRM; an external program inherits no handler).
int TickSignal() { return SIGRTMIN + 1; }

sigset_t TickSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, TickSignal());
    return set;
}

// The call the tick came for is interrupted: that is all it is for.
void OnTick(int) {}

int tickMs = 55;
bool ticksRefused = false;   // testing::WaitForLocksWithoutTicks
// How many TickedWaits are in place (waits may nest), and what the first
// of them found and set up.
int ticksInPlace = 0;
bool tickRunning = false;
timer_t tickTimer {};
struct sigaction keptTickAction {};
bool tickWasHeldBack = false;

// Puts back what the first TickedWait found: the tick's handler, and the
// signal held back or not as it was.
void PutTickBack() {
    sigaction(TickSignal(), &keptTickAction, nullptr);
    const sigset_t tick = TickSet();
    if (!tickWasHeldBack) pthread_sigmask(SIG_UNBLOCK, &tick, nullptr);
}

}  // namespace

TickedWait::TickedWait() {
    if (ticksInPlace++ > 0) return;
    // Held back from the start: the tick interrupts only the call it is
    // for, never one of the watches between the calls.
    const sigset_t tick = TickSet();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &tick, &before);
    tickWasHeldBack = sigismember(&before, TickSignal()) == 1;
    struct sigaction sa {};
    sa.sa_handler = &OnTick;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: the call fails with EINTR
    sigaction(TickSignal(), &sa, &keptTickAction);
    // The timer is this thread's: the signal comes to the thread that waits.
    sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = TickSignal();
    event.sigev_notify_thread_id = gettid();
    tickRunning = !ticksRefused && timer_create(CLOCK_MONOTONIC, &event, &tickTimer) == 0;
    if (tickRunning) {
        // Periodic: a tick that comes just before the call blocks leaves it
        // blocked until the next one, never for good.
        const long ns = static_cast<long>(tickMs % 1000) * 1000000L;
        const itimerspec every{{tickMs / 1000, ns}, {tickMs / 1000, ns}};
        if (timer_settime(tickTimer, 0, &every, nullptr) != 0) {
            timer_delete(tickTimer);
            tickRunning = false;
        }
    }
    if (!tickRunning) PutTickBack();
}

TickedWait::~TickedWait() {
    if (--ticksInPlace > 0 || !tickRunning) return;
    timer_delete(tickTimer);
    tickRunning = false;
    // A tick that came after the last call is still held back: it is taken
    // here, before its handler goes.
    const sigset_t tick = TickSet();
    const timespec none{0, 0};
    while (sigtimedwait(&tick, nullptr, &none) > 0) {
    }
    PutTickBack();
}

bool TickedWait::Running() const { return tickRunning; }

bool TickedWait::OpenCall() {
    SetEndSignalHandlers(false);
    const sigset_t tick = TickSet();
    pthread_sigmask(SIG_UNBLOCK, &tick, nullptr);
    // A SIGHUP or SIGTERM that came after the waiter last looked would
    // otherwise wait for the next tick.
    if (endSignalSinceCall != 0) {
        CloseCall();
        return false;
    }
    return true;
}

void TickedWait::CloseCall() {
    const sigset_t tick = TickSet();
    pthread_sigmask(SIG_BLOCK, &tick, nullptr);
    SetEndSignalHandlers(true);
    endSignalSinceCall = 0;
}

namespace testing {

void SetLockWaitTick(int ms) { tickMs = ms > 0 ? ms : 55; }

void WaitForLocksWithoutTicks(bool on) { ticksRefused = on; }

}  // namespace testing

}  // namespace plat
