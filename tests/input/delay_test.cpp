// The door's delay and direct video writes.
#include "tests/input/fixture.h"

using namespace mivo;
using inputtest::EndsDoor;

namespace {

// Checks that DoorDelay waits in whole ticks and polls keys once the door has started, but waits
// plain milliseconds before that, and that WriteVideoDirect stays within its row. Waits are
// measured on the virtual clock, so exact lengths can be expected.
class Delay : public inputtest::DoorTest {};

TEST_F(Delay, RoundsToWholeTicks) {
    struct Case {
        uint16_t ms;
        uint32_t ticks;
    };
    // The counts fit rounding to the nearest 55 ms: 27 / 55 is under a half, 28 / 55 over it, and
    // 65535 / 55 = 1191.5 gives 1192. That last value is the largest ms can hold.
    const Case cases[] = {{0, 0}, {27, 0}, {28, 1}, {82, 1}, {83, 2}, {1000, 18}, {65535, 1192}};
    for (const Case& c : cases) {
        // Start in the middle of a tick, as a real door does.
        dev.clock.Advance(17);
        uint32_t before = BiosTicks();
        DoorDelay(c.ms);
        EXPECT_EQ(BiosTicks() - before, c.ticks) << c.ms << " ms";
    }
}

TEST_F(Delay, EndsAcrossMidnight) {
    dev.clock.SetTime(23, 59, 59, 50);
    int64_t start = dev.clock.NowMs();
    // A wait for a target above the day's last tick would not end here.
    DoorDelay(1000);
    EXPECT_LT(BiosTicks(), 100u) << "the tick count fell back to 0 meanwhile";
    EXPECT_GE(dev.clock.NowMs() - start, 900);
    EXPECT_LE(dev.clock.NowMs() - start, 1100);
}

TEST_F(Delay, PollsKeysWhileItWaits) {
    // Both keys arrive during the pause, so only polling finds them; the extended one runs its
    // table entry and is not queued.
    dev.keyboard.Type("k", dev.clock.NowMs() + 200);
    int calls = 0;
    SysopKeys.HotKeyTable[16] = [&] { ++calls; };
    dev.keyboard.Extended(16, dev.clock.NowMs() + 300);
    DoorDelay(1000);
    EXPECT_EQ(Keys.LocalKeyQueue, "k") << "a key that arrives stays queued";
    EXPECT_EQ(calls, 1) << "hot keys work during a pause";
}

TEST_F(Delay, BeforeTheDoorStartsIsAPlainWait) {
    Kit.DoorStarted = false;
    dev.keyboard.Type("k");
    int64_t start = dev.clock.NowMs();
    DoorDelay(1000);
    // Exactly 1000, where 18 ticks would give about 989.
    EXPECT_EQ(dev.clock.NowMs() - start, 1000);
    EXPECT_EQ(dev.keyboard.Pending(), 1u) << "nothing is polled";
}

TEST_F(Delay, DirectVideoCutsAtTheRightEdgeAndKeepsTheCursor) {
    LocalConsole().GotoXY(5, 5);
    LocalConsole().attr = 0x1E;
    WriteVideoDirect(70, 24, "ABCDEFGHIJKLMNOPQRST");
    // Columns 70 to 79 hold ten of the twenty letters.
    EXPECT_EQ(dev.RowText(24).substr(70), "ABCDEFGHIJ");
    EXPECT_EQ(dev.RowText(23), std::string(80, ' ')) << "nothing runs into another row";
    EXPECT_EQ(dev.console.GetCell(79, 24).attr, 0x1E);
    EXPECT_EQ(dev.console.GetCell(69, 24).attr, 7);
    EXPECT_EQ(LocalConsole().WhereX(), 5);
    EXPECT_EQ(LocalConsole().WhereY(), 5);

    WriteVideoDirect(0, 0, std::string(100, 'x'));
    EXPECT_EQ(dev.RowText(0), std::string(80, 'x'));
    EXPECT_EQ(dev.RowText(1), std::string(80, ' '));
}

TEST_F(Delay, DirectVideoBelowTheScreenIsRunTimeError255) {
    // Stays -1 if nothing is thrown.
    int code = -1;
    try {
        WriteVideoDirect(0, 25, "x");
    } catch (const DoorEndUnwind& e) {
        code = e.end.code;
        EXPECT_TRUE(e.end.runtimeError);
    }
    EXPECT_EQ(code, 255);
}

}  // namespace
