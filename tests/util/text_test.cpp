/*
 * Pins down the exact results of the text helpers: padding, trimming, upper case, number and hex
 * parsing, and date and time strings. Most tests walk a table of inputs and expected results, and
 * a mismatch prints its case name or input while the loop goes on to the next row. The two
 * character tests try all 256 byte values instead, and the last test sets a test clock before it
 * asks for text.
 */
#include <gtest/gtest.h>

#include "kit/util/util.h"
#include "platform/testing/testing.h"

namespace {

using mivo::Text;

TEST(TextHelpers, NumbersPaddingAndRepeats) {
    struct Case { const char* name; Text got; Text want; };
    // Negative numbers come out as "0", padding never cuts a text that is already too long, and
    // hex keeps only the low byte: 419 is 0x1A3, so "A3".
    const Case cases[] = {
        {"NumberToText 0", mivo::NumberToText(0), "0"},
        {"NumberToText -42", mivo::NumberToText(-42), "0"},
        {"NumberToText min", mivo::NumberToText(INT32_MIN), "0"},
        {"NumberToText max", mivo::NumberToText(2147483647), "2147483647"},
        {"NumberToText 1090", mivo::NumberToText(1090), "1090"},
        {"RepeatChar 0", mivo::RepeatChar('x', 0), ""},
        {"RepeatChar 255", mivo::RepeatChar('=', 255), Text(255, '=')},
        {"PadLeft 7", mivo::PadLeft("7", 2, '0'), "07"},
        {"PadLeft abc", mivo::PadLeft("abc", 2), "abc"},
        {"PadLeft empty", mivo::PadLeft("", 3), "   "},
        {"PadLeft width 0", mivo::PadLeft("", 0), ""},
        {"PadRight ab", mivo::PadRight("ab", 5, '-'), "ab---"},
        {"PadRight default fill", mivo::PadRight("ab", 4), "ab  "},
        {"PadRight longer", mivo::PadRight("abcdef", 4, '-'), "abcdef"},
        {"HexByteText 255", mivo::HexByteText(255), "FF"},
        {"HexByteText 10", mivo::HexByteText(10), "0A"},
        {"HexByteText 419", mivo::HexByteText(419), "A3"},
        {"HexByteText -1", mivo::HexByteText(-1), "FF"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(TextHelpers, TrimmingAndDirectories) {
    struct Case { const char* name; Text got; Text want; };
    // The lengths are passed because these texts hold bytes such as zero, at which a
    // zero-terminated reading would stop.
    const Text blanks = Text("\t ab \xFF", 6);
    const Text zeros = Text("\0\0ab\0", 5);
    // AddBackslash trims first, then leaves "" and "C:" alone: on DOS "C:" is the drive's current
    // directory and "C:\" its root. The literal "\x01" "a" is split because "\x01a" would be the
    // single byte 0x1A.
    const Case cases[] = {
        {"Trim tab space ab space 255", mivo::Trim(blanks), "ab"},
        {"Trim blanks only", mivo::Trim(Text("\t \xFF\0 ", 5)), ""},
        {"Trim zero-filled field", mivo::Trim(zeros), "ab"},
        {"TrimLeft keeps the right", mivo::TrimLeft(blanks), Text("ab \xFF")},
        {"TrimRight keeps the left", mivo::TrimRight(blanks), "\t ab"},
        {"Trim keeps inner blanks", mivo::Trim("  a b  "), "a b"},
        {"Trim leaves other control chars", mivo::Trim("\x01" "a"), "\x01" "a"},
        {"AddBackslash padded", mivo::AddBackslash("  C:\\RA  "), "C:\\RA\\"},
        {"AddBackslash drive", mivo::AddBackslash("C:"), "C:"},
        {"AddBackslash ends in one", mivo::AddBackslash("C:\\RA\\"), "C:\\RA\\"},
        {"AddBackslash empty", mivo::AddBackslash(""), ""},
        {"AddBackslash blanks", mivo::AddBackslash(" \t "), ""},
        {"AddBackslash slash", mivo::AddBackslash("/"), "/\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(mivo::LastChar(""), 0);
    EXPECT_EQ(mivo::LastChar("ab"), 'b');
    // The counter is an int, since a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int ch = 0; ch < 256; ++ch) {
        const bool blank = ch == 0 || ch == 9 || ch == 32 || ch == 255;
        EXPECT_EQ(mivo::IsBlankChar(static_cast<uint8_t>(ch)), blank) << "character " << ch;
    }
}

TEST(TextHelpers, UpperCaseTable) {
    // Lower and upper case pairs in code page 437; a byte outside these and a-z must come back
    // unchanged.
    const std::pair<int, int> mapped[] = {{129, 154}, {130, 144}, {132, 142}, {134, 143},
                                          {135, 128}, {145, 146}, {148, 153}, {164, 165}};
    for (int ch = 0; ch < 256; ++ch) {
        int want = ch;
        if (ch >= 'a' && ch <= 'z') want = ch - 32;
        for (auto [from, to] : mapped) {
            if (from == ch) want = to;
        }
        EXPECT_EQ(mivo::UpCaseChar(static_cast<uint8_t>(ch)), want) << "character " << ch;
    }
    EXPECT_EQ(mivo::UpCaseChar(133), 133) << "a grave has no upper case here";
    EXPECT_EQ(mivo::UpCaseText("c:\\ra\\ra\x84.log"), "C:\\RA\\RA\x8E.LOG");
}

TEST(TextHelpers, TextToNumber) {
    struct Case { Text text; int32_t want; };
    // Unusable or out-of-range text gives 0, so callers can't tell it from a real "0". "$80000000"
    // is one past the maximum and gives 0 rather than wrapping to a negative number.
    const Case cases[] = {
        {" 42 ", 42}, {"-5", -5}, {"+7", 7}, {"$1F", 31}, {"$1f", 31}, {"-$10", -16},
        {"12abc", 0}, {"", 0}, {"   ", 0}, {"-", 0}, {"$", 0}, {"+", 0}, {"$G", 0},
        {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", INT32_MIN},
        {"-2147483649", 0}, {"$7FFFFFFF", 2147483647}, {"$80000000", 0},
        {"99999999999999999999", 0}, {"1 2", 0}, {"\t8\xFF", 8}, {"0", 0}, {"007", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(mivo::TextToNumber(c.text), c.want) << "'" << c.text << "'";
}

TEST(TextHelpers, ParseNumberSkipsOnlyLeadingSpaces) {
    struct Case { Text text; bool ok; int32_t value; };
    // Unlike TextToNumber, a trailing space or a leading tab makes the parse fail.
    const Case cases[] = {
        {"2", true, 2}, {" 3", true, 3}, {"3 ", false, 0}, {"x", false, 0},
        {"258", true, 258}, {"", false, 0}, {"\t3", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a success that stored nothing would show. After a failure the
        // value goes unchecked.
        int32_t v = -1;
        EXPECT_EQ(mivo::ParseNumber(c.text, &v), c.ok) << "'" << c.text << "'";
        if (c.ok) { EXPECT_EQ(v, c.value) << "'" << c.text << "'"; }
    }
}

TEST(TextHelpers, HexTextToByte) {
    struct Case { Text text; int want; };
    // Only the low byte survives: "123" is 0x123, which leaves 0x23, or 35.
    const Case cases[] = {{"1f", 31}, {"G1", 1}, {"1FF", 255}, {"123", 35}, {"", 0}, {"zz", 0}, {"0a", 10}};
    for (const Case& c : cases) EXPECT_EQ(mivo::HexTextToByte(c.text), c.want) << "'" << c.text << "'";
}

TEST(TextHelpers, DateAndTimeFromTheClock) {
    plat::testing::TestDevices dev;
    plat::DateTime t;
    t.year = 2024; t.month = 3; t.day = 5; t.hour = 9; t.minute = 5; t.second = 7; t.hundredths = 3;
    dev.clock.Set(t);
    EXPECT_EQ(mivo::TodayText(), "03-05-24");
    EXPECT_EQ(mivo::NowText(), "09:05");
    EXPECT_EQ(mivo::NowText(true), "09:05:07");
    EXPECT_EQ(mivo::NowText(true, true), "09:05:07.03");
    // Without seconds the hundredths follow the minutes directly.
    EXPECT_EQ(mivo::NowText(false, true), "09:05.03");
    // Starting from a fresh value drops the earlier time of day; midnight in 2000 then checks that
    // zeros keep two digits.
    t = plat::DateTime{};
    t.year = 2000; t.month = 1; t.day = 1;
    dev.clock.Set(t);
    EXPECT_EQ(mivo::TodayText(), "01-01-00");
    EXPECT_EQ(mivo::NowText(true, true), "00:00:00.00");
}

}  // namespace
