// The BIOS tick count the kit's time watch charges minutes from.
#include <gtest/gtest.h>

#include "platform/internal.h"
#include "platform/platform.h"

namespace plat {
namespace {

DateTime At(int h, int m, int s, int hs = 0) {
    DateTime t;
    t.hour = h;
    t.minute = m;
    t.second = s;
    t.hundredths = hs;
    return t;
}

// The time of day of a wall-clock second, as the host's time-zone
// conversion would give it in UTC.
DateTime TimeOfDayOf(int64_t seconds) {
    DateTime t;
    t.hour = static_cast<int>(seconds / 3600 % 24);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    return t;
}

TEST(Ticks, KnownTimesOfDay) {
    struct Case {
        const char* name;
        DateTime t;
        uint32_t ticks;
    } cases[] = {
        {"midnight", At(0, 0, 0), 0},
        {"one minute", At(0, 1, 0), 1092},
        {"one hour", At(1, 0, 0), 65543},
        {"noon", At(12, 0, 0), 786520},
        {"last hundredth of the day", At(23, 59, 59, 99), kTicksPerDay - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(TicksAt(c.t), c.ticks) << c.name;
}

DateTime AtHundredths(int64_t hs) {
    return At(static_cast<int>(hs / 360000), static_cast<int>(hs / 6000 % 60), static_cast<int>(hs / 100 % 60),
              static_cast<int>(hs % 100));
}

TEST(Ticks, WaitUntilNextTickIsNeitherEarlyNorLate) {
    // A stretch of hundredths around noon: after the wait the count has moved
    // on by exactly one, and a hundredth sooner it had not.
    const int64_t noon = 12 * 360000;
    for (int64_t hs = noon; hs < noon + 500; ++hs) {
        const int wait = MsUntilNextTick(AtHundredths(hs));
        ASSERT_GE(wait, 1);
        ASSERT_LE(wait, 55);
        const uint32_t now = TicksAt(AtHundredths(hs));
        const int64_t after = hs + (wait + 9) / 10;
        EXPECT_LE(TicksAt(AtHundredths(after)), now + 1) << "at hundredth " << hs - noon;
        if (wait < 55) {
            EXPECT_EQ(TicksAt(AtHundredths(after)), now + 1) << "at hundredth " << hs - noon;
            EXPECT_EQ(TicksAt(AtHundredths(after - 1)), now) << "at hundredth " << hs - noon;
        }
    }
    EXPECT_EQ(MsUntilNextTick(At(23, 59, 59, 99)), 10) << "the count falls back to 0 at midnight";
}

// The wall clock and the time-zone conversion are asked only when the
// second can have changed; hundredths run on the steady clock between.
TEST(LocalTime, WallClockLookedAtOncePerSecond) {
    constexpr int64_t kMs = 1000000;
    struct World {
        int64_t wallNs = 0;   // the wall clock, in nanoseconds since the epoch
        int wallReads = 0;
        int conversions = 0;
    } w;
    w.wallNs = (86400LL * 1000 - 1500) * kMs;   // 23:59:58.5 on the first day
    int64_t steady = 5000 * kMs;
    LocalTimeCache cache;
    auto now = [&] {
        return cache.Now(
            steady,
            [&] {
                ++w.wallReads;
                return LocalTimeCache::WallReading{w.wallNs / 1000000000, w.wallNs % 1000000000};
            },
            [&](int64_t seconds) {
                ++w.conversions;
                DateTime t;
                t.day = static_cast<int>(1 + seconds / 86400);
                t.hour = static_cast<int>(seconds / 3600 % 24);
                t.minute = static_cast<int>(seconds / 60 % 60);
                t.second = static_cast<int>(seconds % 60);
                return t;
            });
    };
    auto advance = [&](int64_t ms) {
        steady += ms * kMs;
        w.wallNs += ms * kMs;
    };

    DateTime t = now();
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.hundredths, 50);
    for (int i = 0; i < 49; ++i) {
        advance(10);
        t = now();
    }
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.hundredths, 99);
    EXPECT_EQ(w.wallReads, 1) << "inside one second the wall clock is not read";
    EXPECT_EQ(w.conversions, 1);

    advance(10);
    t = now();
    EXPECT_EQ(t.second, 59);
    EXPECT_EQ(t.hundredths, 0);
    EXPECT_EQ(w.wallReads, 2);
    EXPECT_EQ(w.conversions, 2);

    // Midnight is a new second like any other: the new day is seen at once.
    advance(1000);
    t = now();
    EXPECT_EQ(t.day, 2);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(TicksAt(t), 0u);

    // The sysop sets the clock back an hour: seen when the second is over.
    w.wallNs -= 3600LL * 1000 * kMs;
    advance(500);
    EXPECT_EQ(now().day, 2) << "within the second the old reading stands";
    advance(500);
    t = now();
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 23);

    // A steady clock ahead of the wall clock: the same second read again
    // needs no conversion, and the hundredths never pass 99.
    const int conversions = w.conversions;
    steady += 1001 * kMs;
    w.wallNs += 1000 * kMs;
    t = now();
    EXPECT_EQ(w.conversions, conversions + 1);
    steady += 1000 * kMs;
    w.wallNs += 999 * kMs;
    t = now();
    EXPECT_EQ(w.conversions, conversions + 1) << "the same wall second is not converted again";
    EXPECT_EQ(t.hundredths, 99);
}

// The tick count a busy loop asks for on every pass comes from the count
// last worked out while the next tick cannot be due yet: it must read the
// same as the count of the date and time at every moment, across tick
// changes, a midnight, a wall clock set back and a steady clock that runs
// ahead of the wall clock or behind it.
TEST(LocalTime, TickCountKeptUntilTheNextTickReadsAsTheTimeOfDay) {
    constexpr int64_t kUs = 1000;
    struct World {
        int64_t wallNs = (86400LL * 1000 - 1500) * 1000000;   // 23:59:58.5
        int64_t steady = 7000000000;
    } w;
    auto toLocal = &TimeOfDayOf;
    auto readWall = [&] { return LocalTimeCache::WallReading{w.wallNs / 1000000000, w.wallNs % 1000000000}; };
    LocalTimeCache ticksCache, timeCache;
    int changes = 0;
    uint32_t last = ticksCache.Ticks(w.steady, readWall, toLocal);
    struct Leg {
        const char* what;
        int64_t steps, steadyUs, wallUs;   // each step moves both clocks
    } legs[] = {
        {"across midnight", 3000, 997, 997},
        {"steady ahead", 2000, 1013, 1000},
        {"steady behind", 2000, 990, 1000},
    };
    for (const Leg& leg : legs) {
        for (int64_t i = 0; i < leg.steps; ++i) {
            w.steady += leg.steadyUs * kUs;
            w.wallNs += leg.wallUs * kUs;
            const uint32_t ticks = ticksCache.Ticks(w.steady, readWall, toLocal);
            ASSERT_EQ(ticks, TicksAt(timeCache.Now(w.steady, readWall, toLocal))) << leg.what << ", step " << i;
            changes += ticks != last;
            last = ticks;
        }
        // The sysop sets the clock back a minute between the legs.
        w.wallNs -= 60LL * 1000000000;
    }
    EXPECT_GT(changes, 100) << "the count moved on as the time went by";
}

// The clock's tick count for a busy loop, answered from the coarse clock
// wherever it tells that the count still holds, must read as the count of
// the date and time at every moment while the coarse clock lags by up to two
// of its resolution; where it lags further, or is missing or too coarse to
// help, every answer comes from the steady clock.
TEST(LocalTime, CoarseClockAnswersOnlyWhileTheCountCannotHaveMoved) {
    constexpr int64_t kMs = 1000000;
    constexpr int64_t kRes = 4 * kMs;
    auto toLocal = &TimeOfDayOf;
    struct Case {
        const char* what;
        int64_t resolution;
        int64_t extraLag;     // behind the last timer tick of the coarse clock
        bool coarseAnswers;   // some answers may come from the coarse clock
    } cases[] = {
        {"coarse clock one tick behind", kRes, 0, true},
        {"coarse clock two ticks behind", kRes, kRes, true},
        {"coarse clock further behind", kRes, 2 * kRes + kMs, false},
        {"no coarse clock", 0, 0, false},
        {"coarse clock too coarse", 20 * kMs, 0, false},
    };
    for (const Case& c : cases) {
        int64_t wallNs = (86400LL * 1000 - 2500) * kMs;   // 23:59:57.5
        int64_t steady = 9000 * kMs;
        auto readWall = [&] { return LocalTimeCache::WallReading{wallNs / 1000000000, wallNs % 1000000000}; };
        auto coarse = [&] {
            const int64_t tick = c.resolution > 0 ? c.resolution : kRes;
            return steady - steady % tick - c.extraLag;
        };
        LocalTimeCache ticksCache, timeCache;
        CoarseTickGate gate(c.resolution);
        int fromCoarse = 0;
        for (int i = 0; i < 6000; ++i) {
            const int64_t step = (i % 7 + 1) * 137 * 1000;   // 0.137 to 0.959 ms
            steady += step;
            wallNs += step;
            uint32_t ticks;
            if (gate.Holds(coarse())) {
                ticks = ticksCache.HeldTicks();
                ++fromCoarse;
            } else {
                ticks = ticksCache.Ticks(steady, readWall, toLocal);
                gate.Learn(steady, coarse(), ticksCache.TicksHoldUntil());
            }
            ASSERT_EQ(ticks, TicksAt(timeCache.Now(steady, readWall, toLocal))) << c.what << ", step " << i;
        }
        EXPECT_EQ(fromCoarse > 0, c.coarseAnswers) << c.what;
    }
}

}  // namespace
}  // namespace plat
