// The BIOS tick count the kit's time watch charges minutes from.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace plat
