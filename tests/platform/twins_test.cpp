// The test twins are what every in-process door test stands on; a fault here
// would hide faults everywhere else.
#include <gtest/gtest.h>

#include "platform/testing/testing.h"

namespace plat::testing {
namespace {

TEST(TestClock, CalendarAndWeekdayFollowAdvancedTime) {
    TestClock clock;
    // The weekday goes in as 0 and comes out as 5, so it is worked out from the date, not taken
    // from the caller. The 600 ms added to 59.50 seconds carry over midnight and leave 10
    // hundredths.
    clock.Set({2024, 2, 28, 0, 23, 59, 59, 50});
    clock.Advance(24 * 3600 * 1000LL + 600);  // one day and a bit: past the leap day
    const DateTime t = clock.Now();
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.weekday, 5);  // 1 March 2024 was a Friday
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.hundredths, 10);

    clock.SetTime(12, 30);
    EXPECT_EQ(clock.Now().day, 1) << "SetTime keeps the date";
    EXPECT_EQ(clock.Now().hour, 12);
    EXPECT_EQ(clock.NowMs(), 24 * 3600 * 1000LL + 600) << "setting the wall clock does not move the steady clock";
}

TEST(TestDevices, WaitJumpsToTheNextScriptedInputOrToTheTimeout) {
    TestDevices dev;
    dev.keyboard.Type("a", 1000);
    dev.caller.Send("b", 400);

    // Nothing is due before 400, so this wait uses up its 100 ms; the next one stops at 400
    // instead of running on to 5100.
    EXPECT_FALSE(WaitForInput(-1, 100));
    EXPECT_EQ(dev.clock.NowMs(), 100);
    EXPECT_TRUE(WaitForInput(-1, 5000));
    EXPECT_EQ(dev.clock.NowMs(), 400) << "the caller's byte comes first";
    EXPECT_TRUE(WaitForInput(-1, 5000)) << "a due byte not yet read keeps the wait short";
    EXPECT_EQ(dev.clock.NowMs(), 400);

    // What was sent through dev.caller comes out of a port opened afterwards; -1 then means that
    // no byte is waiting.
    std::unique_ptr<SerialPort> port = Dev().openPort(2);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(dev.lastComNumber, 2u);
    EXPECT_TRUE(port->Status() & kStatusReceiveReady);
    EXPECT_EQ(port->ReadByte(), 'b');
    EXPECT_EQ(port->ReadByte(), -1);
    EXPECT_FALSE(dev.keyboard.KeyWaiting());

    EXPECT_TRUE(WaitForInput(-1, 5000));
    EXPECT_EQ(dev.clock.NowMs(), 1000);
    ASSERT_TRUE(dev.keyboard.KeyWaiting());
    EXPECT_EQ(dev.keyboard.ReadKey(), 'a');

    // The wait reports the signal but leaves it pending. PendingSignal hands it over once and
    // clears it, so the second call gives None.
    RaiseSignalEvent(SignalEvent::HangUp);
    EXPECT_TRUE(WaitForInput(-1, 5000)) << "a pending signal event ends the wait";
    EXPECT_EQ(dev.clock.NowMs(), 1000);
    EXPECT_EQ(PendingSignal(), SignalEvent::HangUp);
    EXPECT_EQ(PendingSignal(), SignalEvent::None);
}

TEST(TestDevices, PortTwinBehavesLikeAModemLine) {
    TestDevices dev;
    std::unique_ptr<SerialPort> port = Dev().openPort(1);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(port->Init());
    EXPECT_EQ(dev.caller.inits, 1);
    EXPECT_EQ(port->Status() & (kStatusCarrier | kStatusTransmitEmpty), kStatusCarrier | kStatusTransmitEmpty);

    port->Send(reinterpret_cast<const uint8_t*>("hi"), 2);
    // TakeOutput empties the captured text as it returns it, while Output only looks.
    EXPECT_EQ(dev.caller.TakeOutput(), "hi");
    EXPECT_EQ(dev.caller.Output(), "");

    port->SetDtr(false);
    EXPECT_EQ(dev.caller.dtrDrops, 1);
    EXPECT_FALSE(port->Status() & kStatusCarrier) << "dropping DTR hangs the modem up";
    // The call is counted even though its bytes are dropped, so sendCalls reaches 2 while the
    // output stays empty.
    port->Send(reinterpret_cast<const uint8_t*>("lost"), 4);
    EXPECT_EQ(dev.caller.Output(), "") << "nothing reaches a caller who is gone";
    EXPECT_EQ(dev.caller.sendCalls, 2u);

    // Dropping DTR cleared the carrier, so it has to be set again before a later hang-up can be
    // seen.
    dev.caller.carrier = true;
    dev.caller.HangUpAt(3000);
    EXPECT_TRUE(port->Status() & kStatusCarrier);
    EXPECT_TRUE(WaitForInput(-1, 10000)) << "the wait wakes for the hang-up";
    EXPECT_EQ(dev.clock.NowMs(), 3000);
    EXPECT_FALSE(port->Status() & kStatusCarrier);
    EXPECT_FALSE(WaitForInput(-1, 100)) << "a hang-up that came wakes no further wait";

    dev.caller.initAnswers = false;
    EXPECT_FALSE(port->Init());
    // The factory notes the number asked for even when it has no port to give.
    dev.portAvailable = false;
    EXPECT_EQ(Dev().openPort(3), nullptr);
    EXPECT_EQ(dev.lastComNumber, 3u);
}

TEST(TestDevices, NestedTwinsPutThePreviousDevicesBack) {
    // A copy, not a reference: TestDevices changes Dev() in place and puts back the set it found
    // when it goes out of scope, so nested twins must end inner first.
    const Devices before = Dev();
    {
        TestDevices outer;
        {
            TestDevices inner;
            EXPECT_EQ(Dev().clock, &inner.clock);
            Dev().openPort(4);
            EXPECT_EQ(inner.lastComNumber, 4u);
            EXPECT_EQ(outer.lastComNumber, 0u);
        }
        EXPECT_EQ(Dev().clock, &outer.clock);
        EXPECT_EQ(Dev().console, &outer.console);
        Dev().openPort(5);
        EXPECT_EQ(outer.lastComNumber, 5u) << "the port factory talks to the twins in use";
    }
    EXPECT_EQ(Dev().clock, before.clock);
    EXPECT_EQ(Dev().console, before.console);
    EXPECT_EQ(Dev().openPort, before.openPort);
    EXPECT_FALSE(Dev().wait);
}

TEST(ScriptedKeyboard, ExtendedKeysAndReadAheadOfTime) {
    TestDevices dev;
    // An extended key takes two reads, 0 and then its code, so the key is still waiting after the
    // first.
    dev.keyboard.Extended(59, 200);
    EXPECT_FALSE(dev.keyboard.KeyWaiting());
    EXPECT_EQ(dev.keyboard.NextDue(), 200);
    EXPECT_EQ(dev.keyboard.ReadKey(), 0) << "a read waits for the key: virtual time passes";
    EXPECT_EQ(dev.clock.NowMs(), 200);
    EXPECT_TRUE(dev.keyboard.KeyWaiting());
    EXPECT_EQ(dev.keyboard.ReadKey(), 59);
    EXPECT_EQ(dev.keyboard.Pending(), 0u);
}

}  // namespace
}  // namespace plat::testing
