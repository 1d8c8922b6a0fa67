// The status line pages against their layout rules.
#include "tests/input/fixture.h"

using namespace mivo;

namespace {

// Gives the status page tests one fixed caller, date and line, so that whole pieces of the drawn
// rows can be compared with literal text. Tests that need another value overwrite it before they
// draw.
class Status : public inputtest::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        // The age and clock checks depend on this moment: a birth date of 12-22-80 has its
        // birthday today, and page 4 shows 14:05.
        plat::DateTime today;
        today.year = 2026;
        today.month = 12;
        today.day = 22;
        today.weekday = 2;
        today.hour = 14;
        today.minute = 5;
        dev.clock.Set(today);
        // The colours DoorStart presets before CONFIG.RA is read.
        ConfigImage.SetByte(1525, 7);
        ConfigImage.SetByte(1528, 7);

        // These values come back in the expected texts: 2400 in "at 2400/ARQ bps", 12345 as the
        // total of system calls, 42 as the times called, 900 as "900k". Changing one here means
        // changing the rows that quote it.
        ExitInfo.SetConnectSpeed(2400);
        ExitInfo.SetLong(2, 12345);
        ExitInfo.SetText(6, 35, "Last Caller");
        ExitInfo.SetUserName("John Smith");
        ExitInfo.SetText(277, 25, "Springfield");
        ExitInfo.SetUserHandle("Johnny");
        ExitInfo.SetText(628, 15, "555-1234");
        ExitInfo.SetText(644, 15, "555-9876");
        ExitInfo.SetText(660, 5, "13:45");
        ExitInfo.SetWord(689, 17);
        ExitInfo.SetSecurityLevel(100);
        ExitInfo.SetLong(693, 321);
        ExitInfo.SetLong(697, 42);
        ExitInfo.SetLong(701, 3);
        ExitInfo.SetLong(705, 9);
        ExitInfo.SetLong(709, 120);
        ExitInfo.SetLong(713, 900);
        ExitInfo.SetWord(726, 5);
        ExitInfo.SetText(1137, 8, "12-22-80");
        ExitInfo.SetTimeLeft(45);
        ModemImage.SetText(843, 15, "/ARQ");
        Line.NodeNumber = 1;
    }

    // RowText counts rows from 0, while the names of these two helpers count screen lines from 1.
    std::string Row24() const { return dev.RowText(23); }
    std::string Row25() const { return dev.RowText(24); }
};

TEST_F(Status, PageOneColumns) {
    ExitInfo.SetByte(1971, 1);  // error-free
    ExitInfo.SetByte(1973, 1);  // EMSI
    ExitInfo.SetSysopNext(true);
    Screen.AnsiMode = true;
    Screen.AvatarMode = true;
    // The second argument forces a redraw even if the page is already the current one.
    ShowStatusPage(1, true);
    EXPECT_EQ(Row24().substr(0, 41), "John Smith of Springfield at 2400/ARQ bps");
    EXPECT_EQ(Row24().substr(51, 6), "[EMSI]");
    EXPECT_EQ(Row24().substr(58, 6), "[PAGE ");
    EXPECT_EQ(Row24().substr(69, 9), "[Line: 1]");
    EXPECT_EQ(Row25().substr(0, 30), "Security: 100   Time: 45 mins ");
    EXPECT_EQ(Row25().substr(38, 4), "[SN]");
    EXPECT_EQ(Row25().substr(43, 6), "[ANSI]");
    EXPECT_EQ(Row25().substr(50, 5), "[AVT]");
    EXPECT_EQ(Row25().substr(69, 9), "[F9]=Help");
    EXPECT_EQ(dev.console.GetCell(0, 23).attr, 0x70);
    EXPECT_EQ(ExitInfo.StatusPage(), 1);
}

// Each case changes one thing about the caller or line and looks at the columns it affects. In the
// long-name case "field" must end in column 49: 35 characters of name, 4 of " of " and 11 of
// "Springfield" fill columns 0 to 49, and the speed gives way to [EMSI] at 51.
TEST_F(Status, PageOneVariants) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        int row0, col0;
        std::string text;
    };
    const Case cases[] = {
        {"suffix without a slash", [] { ExitInfo.SetByte(1971, 1); ModemImage.SetText(843, 15, "ARQ"); },
         23, 26, "at 2400/ARQ bps"},
        {"suffix with a slash", [] { ExitInfo.SetByte(1971, 1); }, 23, 26, "at 2400/ARQ bps"},
        {"no error-free connection", [] {}, 23, 26, "at 2400 bps "},
        {"node 12", [] { Line.NodeNumber = 12; }, 23, 69, "[Line:12]"},
        {"long name cut before EMSI",
         [] { ExitInfo.SetByte(1973, 1); ExitInfo.SetUserName("Bartholomew Maximilian Fitzgerald-Smith"); },
         23, 45, "field [EMSI]"},
        {"RIP instead of ANSI", [] { ExitInfo.SetByte(2276, 1); Screen.AnsiMode = true; Screen.AvatarMode = true; },
         24, 38, "     [RIP]                     [F9]=Help"},
        {"ANSI alone", [] { Screen.AnsiMode = true; }, 24, 38, "     [ANSI]                    [F9]=Help"},
        {"plain terminal", [] {}, 24, 30, "                                       [F9]=Help"},
        // What a drop file does not say is left out; RemoteAccess's place
        // is shown as EXITINFO.BBS holds it, empty or not.
        {"a drop file without a place", [] { Kit.DropFileRun = true; ExitInfo.SetUserLocation(""); },
         23, 0, "John Smith at "},
        {"a drop file with a place", [] { Kit.DropFileRun = true; }, 23, 0, "John Smith of Springfield at "},
        {"RemoteAccess without a place", [] { ExitInfo.SetUserLocation(""); }, 23, 0, "John Smith of  at 2400 bps "},
    };
    for (const Case& c : cases) {
        // Runs again for each case so that nothing carries over: the last case expects "of" with
        // an empty place, which fails if DropFileRun is still set from the two before it.
        SetUp();
        c.setup();
        ShowStatusPage(1, true);
        EXPECT_EQ(dev.RowText(c.row0).substr(c.col0, c.text.size()), c.text) << c.name;
    }
}

// The mark fills columns 56 to 67, ending just before [F9]=Help at 69, and has its own attribute
// while the rest of the line keeps 0x70.
TEST_F(Status, WantsChatIsHighlighted) {
    ExitInfo.SetWantsChat(true);
    ShowStatusPage(1, true);
    EXPECT_EQ(Row25().substr(56, 12), "[WANTS CHAT]");
    EXPECT_EQ(dev.console.GetCell(56, 24).attr, 0x87);
    EXPECT_EQ(HighlightAttribute(), 0x87);
    EXPECT_EQ(StatusAttribute(), 0x70);
}

TEST_F(Status, InformationPages) {
    // The blanks on both sides must go: page 4 is expected to read "Com: likes cats".
    ExitInfo.SetText(543, 80, "  likes cats  ");
    ExitInfo.SetLong(681, -5);  // netmail credit below zero
    // A negative count is shown as 0, here "UpLoads: 0k", and the credit of -5 on page 5 likewise.
    ExitInfo.SetLong(709, -1);
    LanguageRecord.SetName("English");
    struct Case {
        uint8_t page;
        int row0, col0;
        std::string text;
    };
    const Case cases[] = {
        {3, 23, 0, "UpLoads: 0k, 3 files            Downloads: 900k, 9 files  "},
        {3, 24, 0, "Flags: (A):" + FlagsText(0) + "  (B):" + FlagsText(0) + "  (C):" + FlagsText(0) + "  (D):" + FlagsText(0)},
        {4, 23, 0, "Last Caller: Last Caller    Total System Calls : 12345  "},
        {4, 23, 67, "[Time:14:05] "},
        {4, 24, 0, "Next Event: none, errlvl: 0, Com: likes cats  "},
        {5, 23, 0, "Msgs posted    : 17          Highread : 321  "},
        {5, 23, 57, " English  Group : 5 "},
        {5, 24, 0, "Netmail credit : 0           Handle   : Johnny  "},
        {8, 23, 0, std::string(80, ' ')},
        {8, 24, 0, std::string(80, ' ')},
        {9, 23, 0, "ALT: [C]hat [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS              "},
        {9, 24, 0, "     [S]ecurity [O]verride Paging  \x18-Inc Time \x19-Dec Time  [F1]-[F7]=Extra Stats "},
    };
    for (const Case& c : cases) {
        ShowStatusPage(c.page, true);
        EXPECT_EQ(dev.RowText(c.row0).substr(c.col0, c.text.size()), c.text) << "page " << int(c.page) << " row " << c.row0 + 1;
    }
    // Checks the literal itself, not the screen: 66 characters of text leave 14 blanks to fill the
    // 80 columns expected above.
    EXPECT_EQ(std::string("ALT: [C]hat [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS").size(), 66u);
}

TEST_F(Status, PageTwoHistoryAndAge) {
    ShowStatusPage(2, true);
    // The comparison stops after the label, so the date and time of the last call are not checked
    // here.
    EXPECT_EQ(Row24().substr(0, 37), "Voice#: 555-9876      Last Call    : ");
    EXPECT_EQ(Row25().substr(0, 39), "Data #: 555-1234      Times Called : 42");
    EXPECT_EQ(Row25().substr(47, 8), "Age : 46") << "the birthday itself counts the new year";
    EXPECT_EQ(Row25().substr(58, 12), "Birthdate : ");
}

// The month is compared before the day, so 11-30-80 already counts as 46, while 12-23-80, a day
// ahead, gives 2026 - 1980 - 1 = 45. Impossible or empty dates give 0, and so does 12-23-26, which
// would otherwise be -1. Year 30 lies past 26 and is read as 1930, giving 96.
TEST_F(Status, CallerAgeCases) {
    struct Case {
        const char* birth;
        int age;
    };
    const Case cases[] = {
        {"12-22-80", 46}, {"12-23-80", 45}, {"11-30-80", 46}, {"13-01-80", 0}, {"00-10-80", 0},
        {"12-32-80", 0},  {"01-01-26", 0},  {"12-23-26", 0},  {"01-01-25", 1}, {"", 0},
        // Two digits of the year: a year past this one is the century before.
        {"01-01-30", 96}, {"12-22-99", 27},
    };
    for (const Case& c : cases) {
        ExitInfo.SetText(1137, 8, c.birth);
        EXPECT_EQ(CallerAge(), c.age) << c.birth;
    }
}

// A comment of nothing but blanks drops the whole "Com:" part. Comparing the full padded row also
// proves that no remains of it follow.
TEST_F(Status, CommentOfBlanksAndEvents) {
    ExitInfo.SetText(543, 80, "    ");
    ShowStatusPage(4, true);
    EXPECT_EQ(Row25(), PadRight("Next Event: none, errlvl: 0", 80));
    ExitInfo.SetByte(1257, 1);
    ExitInfo.SetText(1258, 5, "03:30");
    ExitInfo.SetByte(1264, 7);
    ShowStatusPage(4, true);
    EXPECT_EQ(Row25(), PadRight("Next Event: 03:30, errlvl: 7", 80));
}

TEST_F(Status, KitAndEmsiPages) {
    ShowStatusPage(6, true);
    for (int row0 : {23, 24}) {
        std::string text = Trim(dev.RowText(row0));
        // Stops the test on a blank row, where the search below would find no first character to
        // compare.
        ASSERT_FALSE(text.empty());
        // The text is centred on column 40, with the half rounded down: 21 characters would start
        // at 40 - 10 = 30.
        EXPECT_EQ(dev.RowText(row0).find_first_not_of(' '), 40 - text.size() / 2) << "row " << row0;
    }

    ShowStatusPage(7, true);
    EXPECT_NE(Trim(Row24()), "") << "a notice for a call without EMSI";
    EXPECT_EQ(Trim(Row25()), "");

    ExitInfo.SetByte(1973, 1);
    ExitInfo.SetText(2097, 40, "ZMODEM");
    ExitInfo.SetText(2138, 40, "ANSI,80,25 HIGHASCII");
    // Page 7 is already showing, so the new EMSI texts appear only because the redraw is forced.
    ShowStatusPage(7, true);
    EXPECT_EQ(Row24().find("HIGHASCII"), std::string::npos) << Row24();
    EXPECT_NE(Row24().find("ANSI,80,25 "), std::string::npos) << Row24();
    EXPECT_NE(Row25().find("HIGHASCII"), std::string::npos) << "the last word moves down";
    EXPECT_EQ(Row25().substr(73, 7), "ZMODEM ") << "the other text ends in column 79";
}

TEST_F(Status, WindowRulesAndRedraws) {
    plat::Console& con = LocalConsole();
    // GotoXY and WhereY count from 1, PutCell and GetCell from 0: this is the last screen line,
    // which the status page is about to take.
    con.GotoXY(12, 25);
    ShowStatusPage(1, true);
    EXPECT_EQ(con.WindowBottom(), 23);
    EXPECT_EQ(con.WhereX(), 12);
    EXPECT_EQ(con.WhereY(), 23) << "the cursor moves up off the status rows";

    // The '#' is a probe: it survives as long as nothing redraws the row.
    con.PutCell(0, 23, {'#', 7});
    ShowStatusPage(1, false);
    EXPECT_EQ(dev.console.GetCell(0, 23).ch, '#') << "page already shown, no redraw";
    // Page numbers outside 1 to 10 are ignored even when forced, and the current page stays 1.
    ShowStatusPage(0, true);
    ShowStatusPage(11, true);
    EXPECT_EQ(dev.console.GetCell(0, 23).ch, '#');
    EXPECT_EQ(ExitInfo.StatusPage(), 1);

    // Page 10 switches the status line off: both rows are blanked and the window grows back to 25
    // lines. No force is needed because the page changes.
    ShowStatusPage(10, false);
    EXPECT_EQ(Row24(), std::string(80, ' '));
    EXPECT_EQ(dev.console.GetCell(0, 23).attr, 7);
    EXPECT_EQ(con.WindowBottom(), 25);
    EXPECT_EQ(ExitInfo.StatusPage(), 10);

    con.PutCell(0, 24, {'#', 0x4F});
    ShowStatusPage(10, true);
    EXPECT_EQ(dev.console.GetCell(0, 24), (plat::Cell{'#', 0x4F})) << "F10 on page 10 draws nothing";
    EXPECT_EQ(con.WindowBottom(), 25);
}

// Scan codes 59 to 68 are F1 to F10, so code minus 58 is the page: 59 gives 1, 68 gives 10. One
// PollInput acts on the key, and the empty queue at the end shows that none was passed on to the
// door.
TEST_F(Status, FunctionKeysPickPages) {
    for (uint8_t k = 59; k <= 68; ++k) {
        dev.keyboard.Extended(k);
        PollInput();
        EXPECT_EQ(ExitInfo.StatusPage(), k - 58);
    }
    EXPECT_EQ(Keys.LocalKeyQueue, "");
}

}  // namespace
