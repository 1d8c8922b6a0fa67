/*
 * Checks how a month-day-year string is rewritten in the layout a format number selects, and how a
 * flag byte is spelled out. FormatDate leans on shared state that the tests set first: the
 * caller's format byte in ExitInfo, used for format 0, and the loaded language, which supplies the
 * month names.
 */
#include "tests/radata/radata_fixture.h"

namespace {

using DatesTest = RadataTest;

// The day is checked against 1 to 31 whatever the month, so 02-31-99 passes. A four-digit year
// keeps its first two digits: 2024 gives 20.
TEST_F(DatesTest, FormatsAndInvalidDates) {
    struct Case { const char* date; uint8_t format; const char* want; };
    const Case cases[] = {
        {"03-05-24", 1, "05-03-24 "},
        {"03-05-24", 2, "03-05-24 "},
        {"03-05-24", 3, "24-03-05 "},
        {"03-05-24", 4, "05-Mar-24"},
        {"03/05/24", 4, "05/Mar/24"},
        {"03/05/24", 1, "05-03-24 "},
        {"03-05-2024", 2, "03-05-20 "},
        {"12-31-99", 4, "31-Dec-99"},
        {"02-31-99", 1, "31-02-99 "},
        {"01-01-00", 4, "01-Jan-00"},
        {"03-05-24", 5, "05-Mar-24"},
        {"03-05-24", 255, "05-Mar-24"},
        {"13-01-99", 1, "Invalid  "},
        {"00-10-99", 1, "Invalid  "},
        {"12-32-99", 1, "Invalid  "},
        {"12-00-99", 1, "Invalid  "},
        {"-1-10-99", 1, "Invalid  "},
        {"", 1, "Invalid  "},
        {"ab-cd-ef", 4, "Invalid  "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mivo::FormatDate(c.date, c.format), c.want) << "'" << c.date << "' format " << int(c.format);
    }
}

// A caller's byte of 0 is not looked up again; like 7, it ends in the month-name form.
TEST_F(DatesTest, FormatZeroIsTheCallersOwn) {
    struct Case { uint8_t callerFormat; const char* want; };
    const Case cases[] = {{2, "03-05-24 "}, {1, "05-03-24 "}, {3, "24-03-05 "}, {0, "05-Mar-24"}, {7, "05-Mar-24"}};
    for (const Case& c : cases) {
        mivo::ExitInfo.SetByte(1157, c.callerFormat);
        EXPECT_EQ(mivo::FormatDate("03-05-24", 0), c.want) << "caller's format byte " << int(c.callerFormat);
    }
}

// Month names are prompts numbered 383 plus the month: March is 386, April 387, and May would be
// 388, one past this file's last.
TEST_F(DatesTest, MonthNameComesFromTheLanguageWithItsColour) {
    fixtures::WriteRal(Host("RA/ENGLISH.RAL"), {{386, 14, "M\x84r"}, {387, 0, "April"}});
    fixtures::WriteLanguageFile(Host("RA/LANGUAGE.RA"), {{"English", "C:\\RA\\ENGLISH.RAL", ""}});
    mivo::ExitInfo.SetLanguageNumber(1);
    mivo::LoadLanguage();
    EXPECT_EQ(mivo::FormatDate("03-05-24", 4), "05-`A14:M\x84r-24");
    EXPECT_EQ(mivo::FormatDate("04-05-24", 4), "05-April-24");
    EXPECT_EQ(mivo::FormatDate("05-05-24", 4), "05-May-24") << "a prompt beyond the file's count takes the default";
}

TEST(FlagsText, MarksFromBitZeroUp) {
    struct Case { uint8_t flags; const char* want; };
    // Bit 0 is the leftmost mark: 5 sets bits 0 and 2, giving X-X-----.
    const Case cases[] = {{0, "--------"}, {5, "X-X-----"}, {128, "-------X"}, {255, "XXXXXXXX"}, {1, "X-------"}};
    for (const Case& c : cases) EXPECT_EQ(mivo::FlagsText(c.flags), c.want) << int(c.flags);
}

}  // namespace
