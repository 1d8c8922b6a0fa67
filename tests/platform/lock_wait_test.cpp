// Waits for a lock another program holds: in the kernel, which hands the
// lock over the moment it is free, cut short by the tick and by SIGHUP and
// SIGTERM so that the door's watches run, and leaving nothing behind.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/testing/testing.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What a waiter is asked while it is in place: attempt, and how deep the
// wait is nested. The waiter gives up after kEnough questions in any case,
// so that a wait that never ends fails the test instead of holding it.
constexpr int kEnough = 200;
std::function<bool(int attempt)> ask;
int asked = 0;

bool TestWaiter(int attempt, int64_t*) {
    ++asked;
    return attempt < kEnough && ask(attempt);
}

struct WaiterInPlace {
    explicit WaiterInPlace(std::function<bool(int)> a, LockWaiter w = &TestWaiter) {
        ask = std::move(a);
        asked = 0;
        SetLockWaiter(w);
    }
    ~WaiterInPlace() {
        SetLockWaiter(nullptr);
        ask = nullptr;
    }
};

class LockWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mivo-lockwait-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char* name : {"WALLTALK.DAT", "EXITINFO.BBS"}) std::ofstream(Path(name)) << std::string(64, 'x');
    }
    void TearDown() override {
        testing::SetLockWaitTick(0);
        testing::WaitForLocksWithoutTicks(false);
        ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
    }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    // A File of "another program" that holds the file's lock.
    void Hold(File& holder, const std::string& name) const {
        ASSERT_EQ(holder.Open(Path(name), kModeDefault), kOk);
        ASSERT_EQ(holder.TryLockExclusive(), kOk);
    }
    void OpenMine(File& mine, const std::string& name) const { ASSERT_EQ(mine.Open(Path(name), kModeDefault), kOk); }

    std::string root_;
};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The POSIX timers of this process, as the kernel lists them.
std::string Timers() { return ReadWhole("/proc/self/timers"); }

int ThisThread() { return static_cast<int>(syscall(SYS_gettid)); }

// Whether thread tid sits in the kernel's wait for a lock: fcntl with
// F_OFD_SETLKW, as /proc shows the call a thread is blocked in.
bool InTheKernelsLockWait(int tid) {
    std::istringstream call(ReadWhole("/proc/self/task/" + std::to_string(tid) + "/syscall"));
    std::string number, fd, command;
    call >> number >> fd >> command;
    std::ostringstream setlkw;
    setlkw << "0x" << std::hex << F_OFD_SETLKW;
    return number == std::to_string(SYS_fcntl) && command == setlkw.str();
}

// Waits (resting a millisecond at a time) up to 5 s for what.
bool Eventually(const std::function<bool()>& what) {
    for (int i = 0; i < 5000; ++i) {
        if (what()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return what();
}

// The door's waiter and a program without one (the sysop's walltalk-wall)
// both wait in the kernel, and have the lock from it the moment the other
// lets go: no further question is needed.
TEST_F(LockWaitTest, TheKernelHandsTheLockOverTheMomentItIsFree) {
    for (const bool doorsWaiter : {true, false}) {
        SCOPED_TRACE(doorsWaiter ? "the door's waiter" : "no waiter");
        File other, mine;
        Hold(other, "WALLTALK.DAT");
        OpenMine(mine, "WALLTALK.DAT");
        WaiterInPlace waiter([](int) { return true; });
        if (!doorsWaiter) SetLockWaiter(nullptr);
        const int me = ThisThread();
        std::atomic<bool> sawItWait{false};
        std::atomic<int> askedAtRelease{-1};
        std::thread release([&] {
            // Across a few ticks: the wait goes back into the kernel after each.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            sawItWait = Eventually([&] { return InTheKernelsLockWait(me); });
            askedAtRelease = asked;
            other.Unlock();
        });
        EXPECT_EQ(mine.LockExclusiveWait(), kOk);
        release.join();
        EXPECT_TRUE(sawItWait) << "the wait sat in the kernel";
        if (doorsWaiter) {
            EXPECT_GE(askedAtRelease, 2) << "the ticks let the waiter look in between";
            // A tick may just have come between the look and the release.
            EXPECT_LE(asked, askedAtRelease + 1) << "the lock came from the kernel, not from asking again";
        } else {
            EXPECT_EQ(asked, 0);
        }
    }
}

// SIGHUP and SIGTERM end a wait in the kernel at once, whatever the tick
// (here 20 s long): one that comes while the wait sits in the kernel, and one
// that comes between two stretches of it, after the waiter has looked. The
// waiter then hears of it and ends the wait, as the door's does. Afterwards
// they restart the calls they interrupt again, as everywhere else.
TEST_F(LockWaitTest, HangUpAndTerminateEndTheKernelsWaitAtOnce) {
    InstallSignalHandlers();
    testing::SetLockWaitTick(20000);
    struct Case {
        const char* name;
        int signal;
        SignalEvent event;
        bool whileTheWaiterLooks;
    };
    for (const Case c : {Case{"SIGTERM in the kernel", SIGTERM, SignalEvent::Terminate, false},
                         Case{"SIGHUP in the kernel", SIGHUP, SignalEvent::HangUp, false},
                         Case{"SIGTERM between two waits", SIGTERM, SignalEvent::Terminate, true},
                         Case{"SIGHUP between two waits", SIGHUP, SignalEvent::HangUp, true}}) {
        SCOPED_TRACE(c.name);
        File other, mine;
        Hold(other, "WALLTALK.DAT");
        OpenMine(mine, "WALLTALK.DAT");
        SignalEvent heard = SignalEvent::None;
        WaiterInPlace waiter([&](int attempt) {
            heard = PendingSignal();
            if (heard != SignalEvent::None) return false;
            // After its look, as a signal may come at any moment.
            if (c.whileTheWaiterLooks && attempt == 0) pthread_kill(pthread_self(), c.signal);
            return true;
        });
        const pthread_t waiting = pthread_self();
        const int me = ThisThread();
        std::thread sender;
        if (!c.whileTheWaiterLooks) {
            sender = std::thread([&] {
                if (Eventually([&] { return InTheKernelsLockWait(me); })) pthread_kill(waiting, c.signal);
            });
        }
        const auto start = Clock::now();
        EXPECT_EQ(mine.LockExclusiveWait(), kLockViolation);
        if (sender.joinable()) sender.join();
        EXPECT_LT(SecondsSince(start), 2.0) << "ended by the signal, not by the tick";
        EXPECT_EQ(heard, c.event);
        EXPECT_EQ(asked, 2) << "asked before the wait and once the signal came";
        for (const int sig : {SIGHUP, SIGTERM}) {
            struct sigaction now {};
            sigaction(sig, nullptr, &now);
            EXPECT_NE(now.sa_flags & SA_RESTART, 0) << sig;
        }
    }
}

// The tick and its handler are there only while a wait sits in the kernel
// for a lock another holds: nothing for a lock that is free, nothing before
// the first stretch of a wait, and after it, however it ended (the lock had,
// the waiter giving up, the waiter ending the program by an exception, a
// wait inside another), the signal's action and mask are what they were and
// no timer is left. The timer is the waiting thread's.
TEST_F(LockWaitTest, TheTickIsThereOnlyWhileAWaitIsInTheKernel) {
    const int tick = SIGRTMIN + 1;
    struct sigaction before {};
    sigaction(tick, nullptr, &before);
    const std::string threadsTimer = "notify: signal/tid." + std::to_string(ThisThread());
    const auto nothingLeft = [&](bool heldBackBefore) {
        EXPECT_EQ(Timers(), "");
        struct sigaction after {};
        sigaction(tick, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        EXPECT_EQ(sigismember(&mask, tick) == 1, heldBackBefore);
    };
    // The waiter's look at attempt: no timer before the first stretch in the
    // kernel, the thread's own from then on.
    const auto lookAtTheTick = [&](int attempt) {
        if (attempt == 0) EXPECT_EQ(Timers(), "");
        else EXPECT_NE(Timers().find(threadsTimer), std::string::npos) << Timers();
    };

    File free;
    OpenMine(free, "EXITINFO.BBS");
    {
        WaiterInPlace waiter([](int) { return true; });
        EXPECT_EQ(free.LockExclusiveWait(), kOk);
        EXPECT_EQ(asked, 0) << "a free lock is had at once";
        free.Unlock();
    }
    nothingLeft(false);

    enum class End { LockHad, GivenUp, Thrown, Nested, HeldBackBefore };
    for (const End end : {End::LockHad, End::GivenUp, End::Thrown, End::Nested, End::HeldBackBefore}) {
        SCOPED_TRACE(static_cast<int>(end));
        File other, mine, innerOther, innerMine;
        Hold(other, "WALLTALK.DAT");
        OpenMine(mine, "WALLTALK.DAT");
        Hold(innerOther, "EXITINFO.BBS");
        OpenMine(innerMine, "EXITINFO.BBS");
        sigset_t heldBack;
        sigemptyset(&heldBack);
        sigaddset(&heldBack, tick);
        if (end == End::HeldBackBefore) pthread_sigmask(SIG_BLOCK, &heldBack, nullptr);
        int innerAsked = -1;
        bool inner = false;
        WaiterInPlace waiter([&](int attempt) {
            if (inner) {
                // The outer wait's tick serves the inner one too.
                EXPECT_NE(Timers().find(threadsTimer), std::string::npos) << Timers();
                return attempt < 3;
            }
            lookAtTheTick(attempt);
            if (end == End::LockHad && attempt == 2) other.Unlock();
            if (end == End::Thrown && attempt == 2) throw 42;
            if (end == End::Nested && attempt == 1) {
                // The waiter itself waits for another lock (as the exit
                // handler's write-back does inside a wait): the inner wait
                // ends, and the outer one goes on with its tick.
                const int outerAsked = asked;
                inner = true;
                EXPECT_EQ(innerMine.LockExclusiveWait(), kLockViolation);
                inner = false;
                innerAsked = asked - outerAsked;
                EXPECT_NE(Timers().find(threadsTimer), std::string::npos) << Timers();
            }
            return attempt < 3;
        });
        int result = -1;
        bool thrown = false;
        try {
            result = mine.LockExclusiveWait();
        } catch (int) {
            thrown = true;
        }
        if (end == End::Nested) {
            // The inner wait asks from attempt 0 to 3 as well, and each of its
            // answers is the same waiter's.
            EXPECT_EQ(innerAsked, 4);
        }
        EXPECT_EQ(thrown, end == End::Thrown);
        if (!thrown) {
            EXPECT_EQ(result, end == End::LockHad ? kOk : kLockViolation);
        }
        nothingLeft(end == End::HeldBackBefore);
        if (end == End::HeldBackBefore) pthread_sigmask(SIG_UNBLOCK, &heldBack, nullptr);
    }
}

// Where no timer can be had, the kernel's wait could not be cut short: the
// lock is then asked for again after short rests, with the waiter asked
// before every question, and nothing of the tick is ever set up.
TEST_F(LockWaitTest, WithoutATickTheLockIsAskedForAfterShortRests) {
    testing::WaitForLocksWithoutTicks(true);
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "let go at the third question" : "held for good");
        File other, mine;
        Hold(other, "WALLTALK.DAT");
        OpenMine(mine, "WALLTALK.DAT");
        WaiterInPlace waiter([&](int attempt) {
            EXPECT_EQ(Timers(), "");
            if (released && attempt == 2) other.Unlock();
            return attempt < 20;
        });
        const int me = ThisThread();
        std::atomic<bool> stop{false}, sawKernelWait{false};
        std::thread watch([&] {
            while (!stop) {
                if (InTheKernelsLockWait(me)) sawKernelWait = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_EQ(mine.LockExclusiveWait(), released ? kOk : kLockViolation);
        stop = true;
        watch.join();
        EXPECT_EQ(asked, released ? 3 : 21);
        EXPECT_FALSE(sawKernelWait);
        EXPECT_EQ(Timers(), "");
    }
}

// With the test clock the wait still sits in the kernel, since what it
// waits for is another process; the test clock moves on by the time it
// took, so that a waiter's bound on the door's clock is reached as at a
// real door.
TEST_F(LockWaitTest, TheTestClockMovesOnByTheTimeTheKernelWaited) {
    testing::TestDevices devices;
    File other, mine;
    Hold(other, "WALLTALK.DAT");
    OpenMine(mine, "WALLTALK.DAT");
    const int64_t clockStart = devices.clock.NowMs();
    WaiterInPlace waiter([&](int) { return devices.clock.NowMs() - clockStart < 500; });
    const auto start = Clock::now();
    EXPECT_EQ(mine.LockExclusiveWait(), kLockViolation);
    EXPECT_LT(asked, 50) << "about one question a tick";
    EXPECT_GE(SecondsSince(start), 0.45);
    EXPECT_GE(devices.clock.NowMs() - clockStart, 500);
}

}  // namespace
}  // namespace plat
