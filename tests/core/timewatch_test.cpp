// The watch over the caller's minutes and the carrier, on the virtual clock.
#include "tests/core/door_fixture.h"
#include "kit/input/input.h"

namespace coretest {
namespace {

using mivo::Directories;
using mivo::DoorRun;
using mivo::Keys;
using mivo::Kit;
using mivo::Line;
using mivo::SysopKeys;
using mivo::TimeWatch;
using mivo::UserOn;
using mivo::ExitInfo;

// Checks how CheckTimeAndCarrier turns elapsed ticks into charged minutes and when those charges
// end the door. A case fills options_, writes them out with WriteBbs, then starts the door inside
// Run, where it moves the virtual clock and polls by hand. Results are read from ExitInfo, the
// recorded hook calls and the screen; once a door has ended, they come from the EXITINFO.BBS it
// left behind. The last case lets a key wait drive the same checks.
class TimeWatchTest : public DoorTest {
public:
    // Starts the door and replaces the minute hook with one that records.
    void Start() {
        mivo::DoorStart();
        // Set after DoorStart has returned, so calls made during the start are not recorded. The
        // hook holds this and must not be called once the fixture is gone.
        DoorRun.MinuteHook = [this](uint16_t left) { hookCalls.push_back(left); };
    }
    std::vector<uint16_t> hookCalls;
};

TEST_F(TimeWatchTest, FirstCheckChargesNothingAndAMinuteIs1092Ticks) {
    options_.timeLeft = 60;
    options_.minutesUsed = 10;
    WriteBbs();
    Run([&] {
        // However late in the day the door starts, the first check only
        // takes the starting point.
        devices_.clock.SetTime(17, 45, 12, 34);
        Start();
        EXPECT_EQ(ExitInfo.TimeLeft(), 60);
        // One tick short of a minute, so the check charges nothing; the single tick below
        // completes the 1092.
        AdvanceTicks(1091);
        mivo::CheckTimeAndCarrier();
        EXPECT_TRUE(hookCalls.empty());
        AdvanceTicks(1);
        mivo::CheckTimeAndCarrier();
        EXPECT_EQ(hookCalls, std::vector<uint16_t>{59});
        EXPECT_EQ(ExitInfo.TimeLeft(), 59);
        EXPECT_EQ(ExitInfo.MinutesUsedToday(), 11);
        // The part-minute carries over.
        AdvanceTicks(1000);
        mivo::CheckTimeAndCarrier();
        // 1000 + 92 = 1092. The check in between must not move the starting point, or the second
        // minute would not be due yet.
        AdvanceTicks(92);
        mivo::CheckTimeAndCarrier();
        EXPECT_EQ(hookCalls, (std::vector<uint16_t>{59, 58}));
    });
}

TEST_F(TimeWatchTest, FiveUnpolledMinutesChargeFiveInARow) {
    options_.timeLeft = 30;
    WriteBbs();
    Run([&] {
        Start();
        // One check has to charge all five minutes singly, calling the hook for each, not subtract
        // five at once. The 10 ticks left over do not make a sixth.
        AdvanceTicks(5 * 1092 + 10);
        mivo::CheckTimeAndCarrier();
        EXPECT_EQ(hookCalls, (std::vector<uint16_t>{29, 28, 27, 26, 25}));
        EXPECT_EQ(ExitInfo.MinutesUsedToday(), 5);
    });
}

TEST_F(TimeWatchTest, LastMinuteEndsTheDoorWithExitInfoWrittenBack) {
    options_.timeLeft = 1;
    options_.minutesUsed = 20;
    WriteBbs();
    bool after = false;
    const int code = Run([&] {
        Start();
        AdvanceTicks(1092);
        mivo::CheckTimeAndCarrier();
        // Reached only if the check returns, so a false value shows that the door ended inside it.
        after = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(after);
    // The hook still gets the last minute, as 0, before the door ends.
    EXPECT_EQ(hookCalls, std::vector<uint16_t>{0});
    // Read from the file, not from the ExitInfo global, since the file is what the BBS gets: 1 - 1
    // = 0 left, 20 + 1 = 21 used.
    mivo::ExitInfoRecord back;
    const std::vector<uint8_t> bytes = Bytes("EXITINFO.BBS");
    std::copy(bytes.begin(), bytes.end(), back.data());
    EXPECT_EQ(back.TimeLeft(), 0);
    EXPECT_EQ(back.MinutesUsedToday(), 21);
    EXPECT_EQ(back.StampTime(), mivo::NowText());
}

TEST_F(TimeWatchTest, MidnightIntervalIsNotCharged) {
    WriteBbs();
    Run([&] {
        devices_.clock.SetTime(23, 59, 30);
        Start();
        devices_.clock.Advance(90 * 1000);   // 00:01:00, more than a minute
        // Ninety seconds are about 1638 ticks, enough for a minute, but the tick count falls back
        // to 0 at midnight, so the interval is dropped. This check takes the new starting point,
        // hence exactly one charge for the 1092 ticks that follow.
        mivo::CheckTimeAndCarrier();
        EXPECT_TRUE(hookCalls.empty());
        AdvanceTicks(1092);
        mivo::CheckTimeAndCarrier();
        EXPECT_EQ(hookCalls.size(), 1u) << "counting goes on after midnight";
    });
}

TEST_F(TimeWatchTest, LocalModeNeverMissesACarrierButIsCharged) {
    options_.speed = 0;
    WriteBbs();
    Run([&] {
        Start();
        // Without local mode the loop would prove nothing about the carrier.
        ASSERT_TRUE(Kit.LocalMode);
        for (int i = 0; i < 3; ++i) {
            AdvanceTicks(1092);
            mivo::CheckTimeAndCarrier();
        }
        EXPECT_EQ(hookCalls.size(), 3u);
    });
}

TEST_F(TimeWatchTest, NoTimeGathersWhileAnExternalProgramRuns) {
    WriteBbs();
    Run([&] {
        Start();
        TimeWatch.ExternalRunning = true;
        AdvanceTicks(3 * 1092);
        // All 3276 ticks are kept from the minutes yet added to the idle count, so the pause must
        // not skip the whole check.
        mivo::CheckTimeAndCarrier();
        EXPECT_TRUE(hookCalls.empty());
        EXPECT_EQ(Keys.IdleTicks, 3 * 1092) << "idle time still counts";
        TimeWatch.ExternalRunning = false;
    });
}

TEST_F(TimeWatchTest, AdjustTimeToZeroDoesNotEndTheDoor) {
    options_.timeLeft = 12;
    options_.minutesUsed = 3;
    WriteBbs();
    bool after = false;
    Run([&] {
        Start();
        // Time left and time used move in opposite directions: 12 - 12 = 0 and 3 + 12 = 15, then
        // adding 2 takes the used minutes back to 13. Reaching 0 this way does not end the door as
        // a charged minute does.
        mivo::AdjustTime(static_cast<int16_t>(-ExitInfo.TimeLeft()));
        EXPECT_EQ(ExitInfo.TimeLeft(), 0);
        EXPECT_EQ(ExitInfo.MinutesUsedToday(), 15);
        mivo::AdjustTime(2);
        EXPECT_EQ(ExitInfo.TimeLeft(), 2);
        EXPECT_EQ(ExitInfo.MinutesUsedToday(), 13);
        after = true;
    });
    EXPECT_TRUE(after);
    EXPECT_TRUE(hookCalls.empty());
}

TEST_F(TimeWatchTest, StatusClockFields) {
    // Rows and columns count from 0. The length of before sets how much is compared, so after must
    // be equally long, trailing blanks included.
    struct Case {
        const char* name;
        uint8_t page;
        int row;
        int column;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"page 1 minutes", 1, 24, 22, "45 mins   ", "44 mins   "},
        {"page 4 clock", 4, 23, 67, "[Time:02:14]", "[Time:02:15]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has already run once for the test, so each row starts over with a new one before
        // it sets its options.
        TearDown();
        SetUp();
        options_.statusPage = c.page;
        options_.timeLeft = 45;
        options_.statusFg = 14;
        options_.statusBg = 1;
        WriteBbs();
        Run([&] {
            Start();
            const auto field = [&] { return devices_.RowText(c.row).substr(c.column, std::string(c.before).size()); };
            mivo::CheckTimeAndCarrier();
            EXPECT_EQ(field(), c.before);
            EXPECT_EQ(devices_.console.GetCell(c.column, c.row).attr, 14 + 16 * 1);
            // 1092 ticks charge the minute but last slightly under 60 seconds; one more passes the
            // full minute, so the clock on page 4 moves on too.
            AdvanceTicks(1093);
            mivo::CheckTimeAndCarrier();
            EXPECT_EQ(field(), c.after);
        });
    }
}

TEST_F(TimeWatchTest, WantsChatShowsInTheHighlightColours) {
    options_.statusPage = 1;
    options_.wantsChat = true;
    options_.highlightFg = 15;
    options_.highlightBg = 4;
    WriteBbs();
    Run([&] {
        Start();
        TimeWatch.MinutesShown = 0;   // force the refresh
        mivo::CheckTimeAndCarrier();
        EXPECT_EQ(devices_.RowText(24).substr(56, 12), "[WANTS CHAT]");
        // 15 + 16 * 4 is 0x4F, and the top bit, blink in text mode, makes it 0xCF.
        EXPECT_EQ(devices_.console.GetCell(56, 24).attr, 0x80 | (15 + 16 * 4));
    });
}

// The whole door with a caller who types nothing: the warning at three idle
// minutes, the disconnect at four, and what the BBS finds afterwards.
TEST_F(DoorTest, IdleCallerIsWarnedThenDisconnectedAndTheBbsGetsTheRecordBack) {
    options_.speed = 2400;
    options_.comPort = 1;
    options_.timeLeft = 50;
    options_.minutesUsed = 7;
    WriteBbs();
    bool after = false;
    const int code = Run([&] {
        mivo::DoorStart();
        // Nothing advances the clock by hand here: the key wait itself must pass the time and run
        // the checks.
        mivo::GetKey();
        after = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(after) << "the key wait ended the door";
    EXPECT_EQ(devices_.caller.dtrDrops, 1) << "the caller was hung up";
    const std::string out = devices_.caller.Output();
    const std::string warning = "You are about to be disconnected for inactivity!\x07";
    const std::string bye = "* User Inactivity Timeout, Disconnecting *\x07";
    EXPECT_NE(out.find(warning), std::string::npos) << out;
    EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos) << "warned once";
    EXPECT_NE(out.find(bye), std::string::npos) << out;
    const std::string log = LogText();
    EXPECT_NE(log.find("Keyboard inactivity timeout. User disconnected."), std::string::npos) << log;
    EXPECT_EQ(log.find("Carrier lost."), std::string::npos) << "the hang-up is ours, not the caller's";
    mivo::ExitInfoRecord back;
    const std::vector<uint8_t> bytes = Bytes("EXITINFO.BBS");
    // Checked before the copy, which would write past the end of back if the file were longer.
    ASSERT_EQ(bytes.size(), back.size());
    std::copy(bytes.begin(), bytes.end(), back.data());
    EXPECT_EQ(back.TimeLeft(), 46) << "four idle minutes charged";
    EXPECT_EQ(back.MinutesUsedToday(), 11);
    EXPECT_EQ(back.StampTime(), mivo::NowText());
}

}  // namespace
}  // namespace coretest
