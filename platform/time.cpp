// The BIOS tick count and the DOS date and time, taken from the host clock.
#include <time.h>

#include <cerrno>

#include "platform/internal.h"

namespace plat {

namespace {

// The PC timer: 1193180 Hz divided by 65536.
constexpr int64_t kTimerHz = 1193180;
constexpr int64_t kTimerDivisor = 65536;
constexpr int64_t kMsPerDay = 86400000;

int64_t HundredthsSinceMidnight(const DateTime& t) {
    return ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

DateTime LocalDateTime(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&t, &local);
    DateTime d;
    d.year = local.tm_year + 1900;
    d.month = local.tm_mon + 1;
    d.day = local.tm_mday;
    d.weekday = local.tm_wday;
    d.hour = local.tm_hour;
    d.minute = local.tm_min;
    // A leap second reads as the last second of its minute, as DOS never shows 60.
    d.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    d.hundredths = 0;
    return d;
}

int64_t SteadyNs() {
    timespec steady{};
    clock_gettime(CLOCK_MONOTONIC, &steady);
    return static_cast<int64_t>(steady.tv_sec) * 1000000000 + steady.tv_nsec;
}

int64_t CoarseNs() {
    timespec coarse{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
    return static_cast<int64_t>(coarse.tv_sec) * 1000000000 + coarse.tv_nsec;
}

int64_t CoarseResolutionNs() {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return 0;
    return static_cast<int64_t>(res.tv_sec) * 1000000000 + res.tv_nsec;
}

LocalTimeCache::WallReading ReadWall() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return LocalTimeCache::WallReading{static_cast<int64_t>(ts.tv_sec), ts.tv_nsec};
}

class HostClock : public Clock {
public:
    DateTime Now() override { return cache_.Now(SteadyNs(), &ReadWall, &LocalDateTime); }
    // The kit asks on every poll, once for every piece a display sends: the
    // count is taken from the steady clock only where the coarse one cannot
    // tell that it still holds.
    uint32_t Ticks() override {
        if (gate_.Holds(CoarseNs())) return cache_.HeldTicks();
        const int64_t steady = SteadyNs();
        const uint32_t ticks = cache_.Ticks(steady, &ReadWall, &LocalDateTime);
        gate_.Learn(steady, CoarseNs(), cache_.TicksHoldUntil());
        return ticks;
    }
    int64_t SteadyMs() override { return MonotonicMs(); }
    void Sleep(int ms) override {
        if (ms <= 0) return;
        timespec want{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        timespec left{};
        // A signal (hang-up) does not cut the wait short: the next poll sees it.
        while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
    }

private:
    LocalTimeCache cache_;
    CoarseTickGate gate_{CoarseResolutionNs()};
};

}  // namespace

int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Clock& RealClock() {
    static HostClock clock;
    return clock;
}

uint32_t TicksAt(const DateTime& t) {
    const int64_t ticks = HundredthsSinceMidnight(t) * kTimerHz / (kTimerDivisor * 100);
    if (ticks < 0) return 0;
    return static_cast<uint32_t>(ticks % kTicksPerDay);
}

int64_t NextTickHundredths(uint32_t ticks) {
    // The time of day has hundredths only.
    return ((static_cast<int64_t>(ticks) + 1) * kTimerDivisor * 100 + kTimerHz - 1) / kTimerHz;
}

int MsUntilNextTick(const DateTime& t) {
    const int64_t now = HundredthsSinceMidnight(t);
    const uint32_t ticks = TicksAt(t);
    // The first hundredth at which TicksAt reads the next count; the count
    // falls back to 0 at midnight.
    int64_t nextHundredths = NextTickHundredths(ticks);
    if (ticks + 1 >= kTicksPerDay) nextHundredths = kMsPerDay / 10;
    int64_t wait = (nextHundredths - now) * 10;
    if (wait < 1) wait = 1;
    if (wait > 55) wait = 55;
    return static_cast<int>(wait);
}

}  // namespace plat
