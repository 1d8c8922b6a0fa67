// The console-side AVATAR and ANSI interpreters: what each command does to
// the cells, the cursor and the colour state, and what the caller is sent.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codes_fixture.h"
#include "tests/term/vterm_screen.h"

namespace {

using mivo::Text;
using plat::Cell;

// The interpreters for a caller in AVATAR mode: AvatarFilter carries out
// AVATAR commands only for such a caller.
class Interpreters : public codes_test::OutputFixture {
protected:
    // The base set-up comes first because it replaces mivo::Screen with a fresh ScreenState. A
    // mode set before that call would be lost and the filter would treat the test's commands as
    // plain characters.
    void SetUp() override {
        OutputFixture::SetUp();
        mivo::Screen.AvatarMode = true;
    }
};

// The same for a caller whose terminal is not an AVATAR one.
using OtherCallers = codes_test::OutputFixture;

// ---------------------------------------------------------------------------
// AVATAR
// ---------------------------------------------------------------------------

TEST_F(Interpreters, AvatarFilterPassesTextAndHoldsCommands) {
    // These calls go straight to the filter, one byte at a time, so the return value shows when it
    // holds a byte back. An empty result means the byte is being collected, and a later call hands
    // the bytes over together.
    EXPECT_EQ(mivo::AvatarFilter('a'), "a");
    EXPECT_EQ(mivo::AvatarFilter(0x1B), "\x1B") << "ESC belongs to the ANSI side";
    EXPECT_EQ(mivo::AvatarFilter(0x16), "");
    EXPECT_EQ(mivo::AvatarFilter(0x0F), Text("\x16\x0F")) << "an unknown byte after ^V is shown with it";
    EXPECT_EQ(mivo::AvatarFilter(0x16), "");
    // The length of 2 is given because the second byte is NUL. Built from the bare literal, the
    // expected text would stop after ^V.
    EXPECT_EQ(mivo::AvatarFilter(0x00), Text("\x16\x00", 2));
    EXPECT_EQ(mivo::AvatarFilter('b'), "b") << "nothing is left collecting";
}

// The attribute byte reaches the caller as it came, but the console clears its top bit first: 0x9F
// is stored as 0x1F. Blink comes on only through the separate ^V ^B command, which sets that bit
// again and turns 0x1F into 0x9F. CurrentAttr and RemoteAttr must agree after both steps.
TEST_F(Interpreters, AttributeDropsBlinkAndForwardsTheCommand) {
    Show("\x16\x01\x9F");
    EXPECT_EQ(mivo::CurrentAttr(), 0x1F);
    EXPECT_EQ(mivo::Screen.RemoteAttr, 0x1F);
    EXPECT_EQ(Remote(), "\x16\x01\x9F");
    Show("\x16\x02");
    EXPECT_EQ(mivo::CurrentAttr(), 0x9F);
    EXPECT_EQ(mivo::Screen.RemoteAttr, 0x9F);
}

// The filter keeps a half-read command between calls, so the way a program cuts up its writes does
// not matter. The caller is sent nothing until the last byte arrives, then gets the four bytes
// together. The row comes before the column: 5 and then 0x0A put the cursor at column 10, row 5.
TEST_F(Interpreters, CommandSplitAcrossWritesStillActs) {
    Show("\x16");
    Show("\x08\x05");
    EXPECT_EQ(Remote(), "");
    Show(Text("\x0A", 1));
    EXPECT_EQ(Cursor(), (std::pair{10, 5}));
    EXPECT_EQ(Remote(), "\x16\x08\x05\x0A");
}

// The command is ^Y, the character and a count. The console draws the copies itself, while the
// caller gets the three command bytes and not the five characters. Five copies from column 1 leave
// the cursor in column 6, and the count of 0 leaves it there.
TEST_F(Interpreters, RepeatShowsCopiesAndForwardsThreeBytes) {
    Show(Text("\x19x\x05", 3));
    EXPECT_EQ(RowText(1).substr(0, 6), "xxxxx ");
    EXPECT_EQ(Remote(), "\x19x\x05");

    // The explicit length keeps the NUL count in the text. Without it only two bytes would be sent
    // and the filter would go on waiting for the count.
    Show(Text("\x19y\x00", 3));
    EXPECT_EQ(RowText(1).substr(0, 6), "xxxxx ") << "a count of 0 shows nothing";
    EXPECT_EQ(Cursor(), (std::pair{6, 1}));
    EXPECT_EQ(Remote(), Text("\x19y\x00", 3)) << "and still forwards the command";
}

// A form feed does more than blank the cells: it sets both attributes to 3 and ends insert mode.
// The caller gets ^V ^A with 3 ahead of the form feed, so the colour is in place before his screen
// is cleared.
TEST_F(Interpreters, ClearScreenSendsColourFirst) {
    FillRows();
    mivo::Screen.AvatarInsert = true;
    Show("\x0C");
    EXPECT_EQ(RowText(1), std::string(80, ' '));
    EXPECT_EQ(At(1, 1).attr, 3);
    EXPECT_EQ(mivo::CurrentAttr(), 3);
    EXPECT_EQ(mivo::Screen.RemoteAttr, 3);
    EXPECT_FALSE(mivo::Screen.AvatarInsert);
    EXPECT_EQ(Remote(), "\x16\x01\x03\x0C");
}

TEST_F(Interpreters, CursorCommands) {
    struct Case {
        const char* name;
        int x, y;
        Text bytes;
        int wantX, wantY;
    };
    // A move that would leave the screen is dropped whole and not cut to the edge: row 0x1E is 30,
    // past row 25, so the cursor stays at 3,3 although column 5 is valid. The bytes give row then
    // column while the wanted values are column then row, so 07 0C ends as 12, 7.
    const std::vector<Case> cases = {
        {"up", 5, 5, "\x16\x03", 5, 4},
        {"up at the top is ignored", 5, 1, "\x16\x03", 5, 1},
        {"down", 5, 5, "\x16\x04", 5, 6},
        {"down at the bottom is ignored", 5, 25, "\x16\x04", 5, 25},
        {"left", 5, 5, "\x16\x05", 4, 5},
        {"left at column 1 is ignored", 1, 5, "\x16\x05", 1, 5},
        {"right", 5, 5, "\x16\x06", 6, 5},
        {"right at column 80 is ignored", 80, 5, "\x16\x06", 80, 5},
        {"goto row then column", 1, 1, "\x16\x08\x07\x0C", 12, 7},
        {"goto beyond the screen is ignored", 3, 3, "\x16\x08\x1E\x05", 3, 3},
        {"goto column 0 is ignored", 3, 3, Text("\x16\x08\x05\x00", 4), 3, 3},
    };
    // Goto places the console cursor directly and sends nothing, so Remote holds just the bytes of
    // the case. An ignored move is forwarded too, which leaves the caller's terminal to judge it
    // for itself.
    for (const Case& c : cases) {
        Goto(c.x, c.y);
        Show(c.bytes);
        EXPECT_EQ(Cursor(), (std::pair{c.wantX, c.wantY})) << c.name;
        EXPECT_EQ(Remote(), c.bytes) << c.name << ": forwarded whole";
    }
}

// The cell under the cursor is erased too: from column 70 to 80 that is 11 blanks, with 69 letters
// left before them. The blanks take the current attribute, and the cursor does not move.
TEST_F(Interpreters, ClearToEndOfLine) {
    FillRows();
    mivo::CurrentAttr() = 0x1E;
    Goto(70, 3);
    Show("\x16\x07");
    EXPECT_EQ(RowText(3), std::string(69, 'c') + std::string(11, ' '));
    EXPECT_EQ(At(70, 3).attr, 0x1E);
    EXPECT_EQ(Cursor(), (std::pair{70, 3}));
}

TEST_F(Interpreters, InsertModeOpensACellBeforeEachShownByte) {
    // The row starts with letters in columns 1-10 and a Z in column 80. The first inserted byte
    // already pushes the Z off the row, since a shift ends at column 80 and does not wrap to the
    // next row.
    PutText(1, 2, "ABCDEFGHIJ");
    PutText(80, 2, "Z");
    Goto(3, 2);
    Show("\x16\x09");
    EXPECT_TRUE(mivo::Screen.AvatarInsert);
    Show("xy");
    EXPECT_EQ(RowText(2).substr(0, 12), "ABxyCDEFGHIJ");
    EXPECT_EQ(At(80, 2).ch, ' ') << "the cell in column 80 is lost";
    // Line controls and the bell move nothing.
    Show("\r");
    EXPECT_EQ(RowText(2).substr(0, 12), "ABxyCDEFGHIJ");
    // The repeat command keeps insert mode; every other command ends it.
    Show(Text("\x19-\x01", 3));
    // The carriage return put the cursor in column 1, so the repeat inserts its '-' there and the
    // row begins "-ABxy". Insert mode must survive this, while the cursor move on the next line
    // ends it. The 'q' then overwrites the '-' instead of pushing the row on again.
    EXPECT_TRUE(mivo::Screen.AvatarInsert);
    Show("\x16\x06");
    EXPECT_FALSE(mivo::Screen.AvatarInsert);
    Goto(1, 2);
    Show("q");
    EXPECT_EQ(RowText(2).substr(0, 12), "qABxyCDEFGHI") << "the repeat inserted its '-' before 'A'";
}

// No cell lies to the right of column 80, so there is nothing to move. The Q replaces the z in
// place and the four letters before it stay where they are.
TEST_F(Interpreters, InsertModeInColumn80ShiftsNothing) {
    PutText(76, 4, "vwxyz");
    Goto(80, 4);
    Show("\x16\x09" "Q");
    EXPECT_EQ(RowText(4).substr(75), "vwxyQ");
}

TEST_F(Interpreters, DeleteCharacterPullsTheRowLeft) {
    PutText(1, 6, "ABCDEF");
    PutText(79, 6, "YZ");
    // Only RemoteAttr is set here, which shows where the freed cell gets its colour: the blank
    // that enters at column 80 takes 0x4F from RemoteAttr.
    mivo::Screen.RemoteAttr = 0x4F;
    Goto(2, 6);
    Show("\x16\x0E");
    EXPECT_EQ(RowText(6).substr(0, 6), "ACDEF ");
    // Index 77 is column 78. Y and Z each moved one column left from 79 and 80, so the pull
    // reaches the whole row right of the cursor and not just the first word.
    EXPECT_EQ(RowText(6).substr(77), "YZ ");
    EXPECT_EQ(At(80, 6).attr, 0x4F);
    EXPECT_EQ(Cursor(), (std::pair{2, 6}));
}

// Scroll, clear and fill areas are cut to the screen, and to rows 1-23
// while the status line holds rows 24 and 25.
TEST_F(Interpreters, ScrollAreaUpAndDown) {
    struct Case {
        const char* name;
        uint8_t page;
        Text bytes;
        std::vector<std::pair<int, std::string>> rows;   // row, its text from column 1 (length checked)
    };
    const std::string a80(80, 'a');
    // After the command byte (0A up, 0B down) come the line count, top row, left column, bottom
    // row and right column. In the case for columns 3-5, rows 1 and 2 are the area: row 1 takes
    // "bbb" from row 2, and row 2 gets three blanks between its untouched letters. With page 0,
    // two lines down from row 0x16 (22) to 0xC8 (200) is cut to rows 22-23, so both become blank.
    const std::vector<Case> cases = {
        {"up one line within rows 2-4, columns 1-80", 10, Text("\x16\x0A\x01\x02\x01\x04\x50", 7),
         {{1, a80}, {2, std::string(80, 'c')}, {3, std::string(80, 'd')}, {4, std::string(80, ' ')}, {5, std::string(80, 'e')}}},
        {"down one line within rows 2-4", 10, Text("\x16\x0B\x01\x02\x01\x04\x50", 7),
         {{2, std::string(80, ' ')}, {3, std::string(80, 'b')}, {4, std::string(80, 'c')}, {5, std::string(80, 'e')}}},
        {"up within columns 3-5 only", 10, Text("\x16\x0A\x01\x01\x03\x02\x05", 7),
         {{1, "aabbbaaa"}, {2, "bb   bbb"}, {3, "cccccccc"}}},
        {"count 0 clears the area", 10, Text("\x16\x0A\x00\x02\x02\x03\x03", 7),
         {{1, "aaaa"}, {2, "b  b"}, {3, "c  c"}, {4, "dddd"}}},
        {"more lines than the area has rows clears it", 10, Text("\x16\x0B\xFF\x02\x01\x03\x50", 7),
         {{1, a80}, {2, std::string(80, ' ')}, {3, std::string(80, ' ')}, {4, std::string(80, 'd')}}},
        {"zeros count as 1, big values are cut to the screen", 10, Text("\x16\x0A\x01\x00\x00\xC8\xC8", 7),
         {{1, std::string(80, 'b')}, {24, std::string(80, 'y')}, {25, std::string(80, ' ')}}},
        {"with the status line the area stops at row 23", 2, Text("\x16\x0A\x01\x00\x00\xC8\xC8", 7),
         {{1, std::string(80, 'b')}, {22, std::string(80, 'w')}, {23, std::string(80, ' ')}, {24, std::string(80, 'x')},
          {25, std::string(80, 'y')}}},
        {"down with the status line leaves rows 24 and 25", 0, Text("\x16\x0B\x02\x16\x01\xC8\x50", 7),
         {{21, std::string(80, 'u')}, {22, std::string(80, ' ')}, {23, std::string(80, ' ')}, {24, std::string(80, 'x')},
          {25, std::string(80, 'y')}}},
        {"an area upside down changes nothing", 10, Text("\x16\x0A\x01\x05\x01\x02\x50", 7),
         {{2, std::string(80, 'b')}, {5, std::string(80, 'e')}}},
    };
    for (const Case& c : cases) {
        // The page is set for each case because it decides how many rows may be scrolled. With
        // page 10 all 25 rows are open to the command; with pages 0 and 2 the area ends at row 23.
        mivo::ExitInfo.SetStatusPage(c.page);
        FillRows();
        mivo::CurrentAttr() = 0x17;
        Goto(33, 9);
        Show(c.bytes);
        for (const auto& [row, text] : c.rows) EXPECT_EQ(RowText(row).substr(0, text.size()), text) << c.name << ", row " << row;
        // A scroll must leave no trace in the cursor or the window. A window left at the size of
        // the area would confine what is written later, and a moved cursor would put the next text
        // in the wrong place.
        EXPECT_EQ(Cursor(), (std::pair{33, 9})) << c.name << ": the cursor comes back";
        EXPECT_EQ(Window(), (std::vector<int>{1, 1, 80, 25})) << c.name << ": the window comes back";
        EXPECT_EQ(Remote(), c.bytes) << c.name;
    }
}

// Scrolling down by one line in rows 3-5 opens row 3, which is painted in 0x2A. Row 4 now holds
// the old row 3, and a moved row brings its own attribute 0x07 along.
TEST_F(Interpreters, NewLinesOfAScrollTakeTheCurrentAttribute) {
    mivo::CurrentAttr() = 0x2A;
    Show(Text("\x16\x0B\x01\x03\x01\x05\x50", 7));
    EXPECT_EQ(At(1, 3).attr, 0x2A);
    EXPECT_EQ(At(1, 4).attr, 0x07);
}

TEST_F(Interpreters, FillAndClearAreasAreCut) {
    struct Case {
        const char* name;
        uint8_t page;
        int x, y;
        Text bytes;
        uint8_t attr;
        uint8_t ch;
        std::vector<std::pair<int, int>> filled, untouched;   // column, row
    };
    // A fill (0D) carries attribute, character, rows and columns; a clear (0C) carries attribute,
    // rows and columns. Both start at the cursor, so 2 rows by 3 columns from 5,5 cover columns
    // 5-7 of rows 5-6. Only the clear drops the blink bit: 0x9E becomes 0x1E there but stays 0x9E
    // in the fill. Cell 1,25 is checked because a fill that wrapped past column 80 would land on
    // it.
    const std::vector<Case> cases = {
        {"fill inside the screen", 10, 5, 5, Text("\x16\x0D\x1E#\x02\x03", 6), 0x1E, '#',
         {{5, 5}, {7, 5}, {5, 6}, {7, 6}}, {{4, 5}, {8, 5}, {5, 7}, {5, 4}}},
        {"fill cut at column 80 and row 25", 10, 78, 24, Text("\x16\x0D\x9E#\x05\x05", 6), 0x9E, '#',
         {{78, 24}, {80, 24}, {78, 25}, {80, 25}}, {{77, 24}, {1, 25}, {1, 1}}},
        {"fill cut at row 23 while the status line shows", 3, 78, 22, Text("\x16\x0D\x1E#\x05\x05", 6), 0x1E, '#',
         {{78, 22}, {80, 23}}, {{78, 24}, {80, 25}, {77, 22}}},
        {"fill from a status row writes nothing", 3, 10, 24, Text("\x16\x0D\x1E#\x02\x02", 6), 0x1E, '#',
         {}, {{10, 24}, {11, 25}}},
        {"fill of 0 rows writes nothing", 10, 10, 10, Text("\x16\x0D\x1E#\x00\x05", 6), 0x1E, '#', {}, {{10, 10}}},
        {"clear drops blink", 10, 2, 2, Text("\x16\x0C\x9E\x02\x02", 5), 0x1E, ' ',
         {{2, 2}, {3, 3}}, {{1, 2}, {4, 2}, {2, 4}}},
        {"clear of 255 x 255 is cut to the screen", 10, 79, 24, Text("\x16\x0C\x4F\xFF\xFF", 5), 0x4F, ' ',
         {{79, 24}, {80, 25}}, {{78, 24}, {79, 23}}},
    };
    for (const Case& c : cases) {
        mivo::ExitInfo.SetStatusPage(c.page);
        FillRows();
        Goto(c.x, c.y);
        Show(c.bytes);
        for (auto [x, y] : c.filled) EXPECT_EQ(At(x, y), (Cell{c.ch, c.attr})) << c.name << " at " << x << "," << y;
        // Untouched cells are compared with what FillRows wrote, letter and attribute, so a
        // command that merely recoloured a neighbouring cell is caught too.
        for (auto [x, y] : c.untouched) EXPECT_EQ(At(x, y), (Cell{static_cast<uint8_t>('a' + y - 1), 0x07}))
                                             << c.name << " at " << x << "," << y;
        // The attribute is taken over even when no cell is written, as with 0 rows or a start on a
        // status row. Text that follows is therefore coloured as the command says.
        EXPECT_EQ(mivo::CurrentAttr(), c.attr) << c.name;
        EXPECT_EQ(mivo::Screen.RemoteAttr, c.attr) << c.name;
        EXPECT_EQ(Cursor(), (std::pair{c.x, c.y})) << c.name << ": the cursor stays";
        EXPECT_EQ(Remote(), c.bytes) << c.name << ": forwarded as it came";
    }
}

TEST_F(Interpreters, RepeatPatternsOfAnyDeclaredLengthAreCarriedOut) {
    // The longest patterns need more than 255 bytes to collect: 251 pattern
    // bytes make a command of 255, 255 one of 259. Each is carried out; the
    // caller gets what the pattern writes, never the command, as the console
    // shows it.
    for (int length : {1, 251, 252, 255}) {
        SCOPED_TRACE(length);
        // SetUp has run once for the whole test, so the state is built again for each length. The
        // AVATAR and door settings follow the resets, and the text device is installed because the
        // pattern's copies leave through the output and not through the filter's return value.
        mivo::ResetKit();
        mivo::ResetCodeState();
        mivo::Screen.AvatarMode = true;
        mivo::Kit.DoorStarted = true;
        mivo::ExitInfo.SetTimeLeft(60);
        mivo::ExitInfo.SetUserName("Test Caller");
        mivo::SetFossilPort(0);
        mivo::FossilInit();
        mivo::InstallDoorDevice();
        // Taking the output here throws away what the set-up may have sent, so the later
        // comparison sees the pattern alone.
        Remote();
        Goto(1, 1);
        std::string pattern;
        // The letters run from A to Z and start over, so a byte lost or doubled during collection
        // shifts what follows and shows up in the comparison.
        for (int i = 0; i < length; ++i) pattern += static_cast<char>('A' + i % 26);
        const std::string command = Text("\x16\x19") + static_cast<char>(length) + pattern + '\x02';
        // The loop stops before the last byte, the count of 2. An assertion is used here, and not
        // an expectation, because once a byte slips through, the results below would mean nothing.
        for (size_t i = 0; i + 1 < command.size(); ++i)
            ASSERT_EQ(mivo::AvatarFilter(static_cast<uint8_t>(command[i])), "") << "collected, byte " << i;
        EXPECT_EQ(mivo::AvatarFilter(static_cast<uint8_t>(command.back())), "") << "the count completes it";
        // The filter returns nothing even when the command is complete, since the copies were
        // written to the output. They are flushed before the console and the caller are looked at.
        mivo::FlushOutput();
        const std::string twice = pattern + pattern;
        std::string shown;
        // Rows are joined because the text wraps at column 80. The longest case shows 2 x 255 =
        // 510 characters, which takes seven rows. Cells after that may hold text from an earlier
        // length, so only the first part is compared.
        for (int row = 1; row <= 25 && shown.size() < twice.size(); ++row) shown += RowText(row);
        EXPECT_EQ(shown.substr(0, twice.size()), twice) << "the console shows the pattern twice";
        EXPECT_EQ(Remote(), twice) << "and the caller gets it twice";
        EXPECT_EQ(mivo::AvatarFilter('a'), "a") << "what follows is ordinary text";
    }
}

TEST_F(Interpreters, RepeatInInsertModeInsertsEachCopy) {
    // As an AVATAR terminal does: the repeated characters push the row on.
    PutText(1, 2, "ABCDEF");
    // The cursor starts on the C. Each of the three copies pushes CDEF one column further, so the
    // C ends in column 6, where the cursor stands too.
    Goto(3, 2);
    Show("\x16\x09");
    Show(Text("\x19-\x03", 3));
    EXPECT_EQ(RowText(2).substr(0, 9), "AB---CDEF");
    EXPECT_EQ(Cursor(), (std::pair{6, 2}));
    EXPECT_TRUE(mivo::Screen.AvatarInsert);
    termtest::AvatarTerminal terminal;
    // The terminal twin gets the same steps as one stream: go to row 2, write the letters, return
    // to column 3, turn insert mode on, repeat. The literal is split before ABCDEF because A to F
    // are hex digits and would be read as part of the \x01 escape.
    terminal.Feed(Text("\x16\x08\x02\x01" "ABCDEF\x16\x08\x02\x03\x16\x09\x19-\x03", 19));
    EXPECT_EQ(terminal.Screen().RowText(2).substr(0, 9), "AB---CDEF") << "what the caller's terminal does";
}

TEST_F(OtherCallers, AvatarBytesAreCharactersForThem) {
    // For an ANSI or a plain caller, ^L, ^V and ^Y are what his PC-style
    // terminal shows them as: the characters of code page 437. They reach
    // him as they are, together with the bytes of the command they would
    // begin for an AVATAR terminal, and the console shows the same. Such a
    // command is collected as one is, so a ^V at the end of a line takes the
    // line end and the next line's first bytes with it; they still act as
    // they do anywhere (the line end on both sides).
    struct Case {
        // This test uses the plain fixture, so AvatarMode is not turned on. The filter still
        // collects these bytes as it would a command, but hands them over as text once the command
        // is complete.
        const char* name;
        bool ansi;
        Text bytes;
        std::vector<std::string> rows;   // the console's first rows
    };
    // In "line\x16\r\nnext" the carriage return after ^V looks like the fill command, so the line
    // feed and "nex" are held as its four arguments. Then all of it passes: ^V is shown after
    // "line", the line end moves to row 2, and "nex" is followed there by the ordinary "t".
    const std::vector<Case> cases = {
        {"a form feed", true, "a\x0C" "b", {"a\x0C" "b"}},
        {"an attribute command", true, "\x16\x01\x1F" "x", {"\x16\x01\x1F" "x"}},
        {"a fill area at the end of a line", true, "line\x16\r\nnext", {"line\x16", "next"}},
        {"a repeat", false, Text("\x19x\x05", 3), {Text("\x19x\x05", 3)}},
        {"a repeat pattern", true, Text("\x16\x19\x02" "ab\x03", 6), {Text("\x16\x19\x02" "ab\x03", 6)}},
        {"no command after ^V", true, "\x16\x16" "ab", {"\x16\x16" "ab"}},
    };
    for (const Case& c : cases) {
        // Each case begins from a fresh state, and AnsiMode has to be set after this call because
        // SetUp replaces mivo::Screen.
        SetUp();
        mivo::Screen.AnsiMode = c.ansi;
        const uint8_t attr = mivo::CurrentAttr();
        Goto(1, 1);
        Show(c.bytes);
        EXPECT_EQ(Remote(), c.bytes) << c.name << ": sent as they are";
        for (size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(RowText(static_cast<int>(r) + 1).substr(0, c.rows[r].size()), c.rows[r])
                << c.name << ": shown as characters, row " << r + 1;
        EXPECT_EQ(mivo::CurrentAttr(), attr) << c.name << ": no colour changed";
        // A filter still collecting here would hold back the start of the next text, so each case
        // must end with nothing pending.
        EXPECT_FALSE(mivo::Interpreters.Avatar.Collecting()) << c.name;
    }
}

// ---------------------------------------------------------------------------
// ANSI
// ---------------------------------------------------------------------------

TEST_F(Interpreters, SgrTable) {
    struct Case {
        const char* sequence;
        uint8_t before, remote, after;
    };
    // In an attribute, 0x80 is blink, 0x70 the background, 0x08 bright and 0x07 the foreground.
    // ANSI counts colours in another bit order than the PC: 31 is red, PC colour 4, so 0x8F
    // becomes 0x8C, and 44 is blue, PC colour 1, so 0x07 becomes 0x17. Parameters act from left to
    // right: 1;33;44 takes 0x07 to 0x0F, 0x0E and 0x1E. In the row for 25 the starting values
    // differ: the background comes from 0x9E and the foreground from 0x0C.
    const std::vector<Case> cases = {
        {"\x1B[m", 0x1E, 0x1E, 0x07},
        {"\x1B[0m", 0x9E, 0x9E, 0x07},
        {"\x1B[1m", 0x17, 0x17, 0x1F},
        {"\x1B[2m", 0x1F, 0x1F, 0x17},
        {"\x1B[22m", 0x9F, 0x9F, 0x97},
        {"\x1B[4m", 0x9E, 0x9E, 0x11},
        {"\x1B[5m", 0x17, 0x17, 0x97},
        {"\x1B[7m", 0x9E, 0x9E, 0x70},
        {"\x1B[8m", 0x1E, 0x1E, 0x00},
        {"\x1B[24m", 0x9E, 0x9E, 0x17},
        {"\x1B[25m", 0x9E, 0x0C, 0x1C},
        {"\x1B[27m", 0x70, 0x70, 0x07},
        {"\x1B[30m", 0x8F, 0x8F, 0x88},
        {"\x1B[31m", 0x8F, 0x8F, 0x8C},
        {"\x1B[33m", 0x07, 0x07, 0x06},
        {"\x1B[34m", 0x0F, 0x0F, 0x09},
        {"\x1B[37m", 0x00, 0x00, 0x07},
        {"\x1B[40m", 0x9E, 0x9E, 0x8E},
        {"\x1B[41m", 0x87, 0x87, 0xC7},
        {"\x1B[44m", 0x07, 0x07, 0x17},
        {"\x1B[46m", 0x07, 0x07, 0x37},
        {"\x1B[9;38;48;99m", 0x1E, 0x1E, 0x1E},
        {"\x1B[1;33;44m", 0x07, 0x07, 0x1E},
        {"\x1B[44;0;31m", 0x07, 0x07, 0x04},
        {"\x1B[1;;5m", 0x07, 0x07, 0x87},   // the empty middle parameter is 0 and resets
    };
    for (const Case& c : cases) {
        mivo::CurrentAttr() = c.before;
        mivo::Screen.RemoteAttr = c.remote;
        Show(c.sequence);
        // The name leaves out the real ESC byte, so a failure message does not send a live colour
        // sequence to the terminal that prints it.
        std::string name = std::string("ESC") + (c.sequence + 1);
        EXPECT_EQ(mivo::CurrentAttr(), c.after) << name;
        EXPECT_EQ(mivo::Screen.RemoteAttr, c.after) << name << ": the caller reads the same sequence";
        EXPECT_EQ(RowText(1).substr(0, 1), " ") << name << ": nothing shown";
    }
}

TEST_F(Interpreters, ParameterLimits) {
    struct Case {
        const char* name;
        std::string sequence;
        uint8_t after;
        std::string shown;
    };
    // The prefix holds 99 parameters, so the next number is the hundredth. With "5m" added, that
    // number is the 5 and blink comes on: 0x17 becomes 0x9F. With "1;5m" the 5 is number 101 and
    // is ignored, which leaves 0x1F.
    const std::string hundred = std::string("\x1B[") + [] {
        std::string s;
        for (int i = 0; i < 99; ++i) s += "1;";
        return s;
    }();
    // A value of 256 kept in one byte would wrap to 0 and reset the colour to 0x07; the unchanged
    // 0x17 shows that it is capped. In the last case the empty parameters count as 0 and reset the
    // colour, while the 5 and 1 come after the hundredth and do nothing.
    const std::vector<Case> cases = {
        {"255 is the largest value", "\x1B[255m", 0x17, ""},
        {"256 counts as 255, and the sequence goes on", "\x1B[256m", 0x17, ""},
        {"a value of many digits counts as 255", "\x1B[1;300000m", 0x1F, ""},
        {"leading zeros do not count", "\x1B[0000000001m", 0x1F, ""},
        {"the hundredth parameter counts", hundred + "5m", 0x9F, ""},
        {"parameters after the hundredth are ignored", hundred + "1;5m", 0x1F, ""},
        {"many parameters never overrun", std::string("\x1B[") + std::string(400, ';') + "5;1m", 0x07, ""},
    };
    for (const Case& c : cases) {
        mivo::CurrentAttr() = 0x17;
        mivo::Screen.RemoteAttr = 0x17;
        Goto(1, 1);
        PutText(1, 1, "   ");
        Show(c.sequence);
        EXPECT_EQ(mivo::CurrentAttr(), c.after) << c.name;
        // With nothing to be shown, this compares the first cell with a blank. A digit or final
        // letter that leaked out of the sequence would stand there.
        EXPECT_EQ(RowText(1).substr(0, c.shown.size() + 1), c.shown + " ") << c.name;
    }
}

TEST_F(Interpreters, AnsiCursorAndClear) {
    struct Case {
        const char* name;
        int x, y;
        std::string sequence;
        int wantX, wantY;
    };
    // A missing parameter counts as 1, so "[4H" goes to column 1 of row 4. Moves past an edge are
    // dropped and not shortened: three up from row 10 gives row 7, but three up from row 3 would
    // be row 0 and leaves the cursor alone. Likewise 78 + 5 is beyond column 80.
    const std::vector<Case> cases = {
        {"H row;column", 1, 1, "\x1B[5;10H", 10, 5},
        {"f row;column", 1, 1, "\x1B[7;3f", 3, 7},
        {"H alone goes home", 40, 12, "\x1B[H", 1, 1},
        {"H with a row only", 40, 12, "\x1B[4H", 1, 4},
        {"H with a column only", 40, 12, "\x1B[;9H", 9, 1},
        {"H beyond the screen is ignored", 40, 12, "\x1B[30;90H", 40, 12},
        {"A up", 5, 10, "\x1B[3A", 5, 7},
        {"A defaults to 1", 5, 10, "\x1B[A", 5, 9},
        {"A only when the distance is below the row", 5, 3, "\x1B[3A", 5, 3},
        {"B down", 5, 10, "\x1B[2B", 5, 12},
        {"B past the bottom is ignored", 5, 24, "\x1B[2B", 5, 24},
        {"C right", 5, 10, "\x1B[5C", 10, 10},
        {"C past column 80 is ignored", 78, 10, "\x1B[5C", 78, 10},
        {"D left", 10, 10, "\x1B[4D", 6, 10},
        {"D only when the distance is below the column", 4, 10, "\x1B[4D", 4, 10},
        {"ESC and a letter is a sequence of its own, not a cursor move", 30, 10, "\x1B" "A", 30, 10},
        {"saved cursor comes back", 17, 8, "\x1B[s\x1B[H\x1B[u", 17, 8},
        {"an unknown letter does nothing", 17, 8, "\x1B[5z", 17, 8},
    };
    for (const Case& c : cases) {
        // A new interpreter for each case keeps a saved cursor or a half-read sequence of one case
        // from reaching the next.
        mivo::Interpreters.Ansi = mivo::AnsiInterpreter();
        Goto(c.x, c.y);
        Show(c.sequence);
        EXPECT_EQ(Cursor(), (std::pair{c.wantX, c.wantY})) << c.name;
    }
}

TEST_F(Interpreters, AnsiClearsAndLines) {
    // Erasing as ECMA-48 has it, in the current attribute, the cursor
    // staying where it is.
    struct Case {
        const char* name;
        std::string sequence;
        std::vector<std::pair<int, std::string>> rows;   // row, its text from column 1
    };
    const std::string blank(80, ' ');
    // The cursor stands in column 5, and its own cell belongs to both halves of the line: K leaves
    // four letters before it, while 1K blanks five cells and leaves 75.
    const std::vector<Case> cases = {
        {"K from the cursor to the end of the line", "\x1B[K", {{4, std::string(80, 'd')}, {5, "eeee" + std::string(76, ' ')}}},
        {"0K the same", "\x1B[0K", {{5, "eeee" + std::string(76, ' ')}}},
        {"1K from the start of the line to the cursor", "\x1B[1K", {{5, "     " + std::string(75, 'e')}, {4, std::string(80, 'd')}}},
        {"2K the whole line", "\x1B[2K", {{5, blank}, {4, std::string(80, 'd')}, {6, std::string(80, 'f')}}},
        {"J from the cursor to the end of the screen", "\x1B[J",
         {{4, std::string(80, 'd')}, {5, "eeee" + std::string(76, ' ')}, {6, blank}, {25, blank}}},
        {"1J from the start of the screen to the cursor", "\x1B[1J",
         {{1, blank}, {4, blank}, {5, "     " + std::string(75, 'e')}, {6, std::string(80, 'f')}}},
        {"3K does nothing", "\x1B[3K", {{5, std::string(80, 'e')}}},
    };
    for (const Case& c : cases) {
        FillRows();
        mivo::CurrentAttr() = 0x1E;
        Goto(5, 5);
        Show(c.sequence);
        for (const auto& [row, text] : c.rows) EXPECT_EQ(RowText(row).substr(0, text.size()), text) << c.name << ", row " << row;
        EXPECT_EQ(Cursor(), (std::pair{5, 5})) << c.name;
        // Index 4 is the cursor's column 5. The colour is checked only where that cell was erased,
        // because 3K leaves it with the 0x07 that FillRows gave it.
        if (RowText(5)[4] == ' ') {
            EXPECT_EQ(At(5, 5).attr, 0x1E) << c.name;
        }
    }

    FillRows();
    Goto(5, 5);
    // Two lines inserted at row 5 move the e row to 7 and the f row to 8. Deleting one line at row
    // 5 then brings the e row up to 6. The count of 255 is far more than the rows left below the
    // cursor and must stop at the bottom of the screen.
    Show("\x1B[2L");
    EXPECT_EQ(RowText(5), std::string(80, ' '));
    EXPECT_EQ(RowText(7).substr(0, 5), "eeeee");
    EXPECT_EQ(RowText(8).substr(0, 1), "f");
    Show("\x1B[M");
    EXPECT_EQ(RowText(6).substr(0, 5), "eeeee");
    Show("\x1B[255M");
    EXPECT_EQ(RowText(25), std::string(80, ' '));
    mivo::CurrentAttr() = 0x1E;
    // Unlike J and 1J above, 2J also takes the cursor home, from row 5 to 1,1.
    Show("\x1B[2J");
    EXPECT_EQ(RowText(1), std::string(80, ' '));
    EXPECT_EQ(At(1, 1).attr, 0x1E);
    EXPECT_EQ(Cursor(), (std::pair{1, 1}));
}

TEST_F(Interpreters, SequencesTheConsoleDoesNotCarryOutAreTakenWhole) {
    // What drawing programs put in front of their art, and what terminals
    // are asked: none of it shows, none of it moves or colours anything,
    // and the text after it is shown from where the cursor was.
    struct Case {
        const char* name;
        std::string sequence;
    };
    // Several of these contain a byte that would act or show if the sequence were cut short. In
    // "[0;1 D" the space before the D makes it something other than cursor left, in "(B" the B
    // belongs to the sequence, and the colons in 38:5:1 must not let 5 and 1 act as blink and
    // bright.
    const std::vector<Case> cases = {
        {"line wrap on", "\x1B[?7h"},
        {"iCE colours", "\x1B[?33h"},
        {"cursor hidden", "\x1B[?25l"},
        {"cursor shown", "\x1B[?25h"},
        {"a private mode with two parameters", "\x1B[?1;2h"},
        {"the terminal's identity asked", "\x1B[>c"},
        {"a cursor style", "\x1B[0 q"},
        {"sub-parameters", "\x1B[38:5:1m"},
        {"a font chosen", "\x1B[0;1 D"},
        {"a character set", "\x1B(B"},
        {"a keypad mode", "\x1B="},
        {"ESC and a digit", "\x1B" "7"},
        {"a device status request", "\x1B[6n"},
        {"an unknown final byte", "\x1B[5z"},
    };
    for (const Case& c : cases) {
        mivo::Interpreters.Ansi = mivo::AnsiInterpreter();
        FillRows();
        mivo::CurrentAttr() = 0x17;
        Goto(3, 2);
        // The "ok" shows where the sequence ends. Row 2 is full of b, so "bbokbb" means that no
        // byte leaked before it, none of it was swallowed, and the cursor had not left column 3.
        Show(c.sequence + "ok");
        EXPECT_EQ(RowText(2).substr(0, 6), "bbokbb") << c.name;
        EXPECT_EQ(At(3, 2).attr, 0x17) << c.name;
        EXPECT_EQ(Cursor(), (std::pair{5, 2})) << c.name;
    }
}

TEST_F(Interpreters, ControlBytesInsideASequenceActAndItGoesOn) {
    struct Case {
        const char* name;
        std::string bytes;
        int wantX, wantY;
        uint8_t attr;
        std::string row3;
    };
    // The control byte acts at once, then the sequence resumes with the parameters it had. In the
    // second case the backspace moves from column 5 to 4, 5C goes on to 9, and the x shown there
    // leaves the cursor in column 10. An ESC drops what was collected: the 1 before it never
    // brightens, so 32 gives 0x02 and not 0x0A.
    const std::vector<Case> cases = {
        {"a carriage return inside", "\x1B[1\r;31m" "x", 2, 3, 0x0C, "xccc"},
        {"a backspace inside", "\x1B[\b" "5Cx", 10, 3, 0x07, "ccccccccxc"},
        {"an ESC begins a new sequence", "\x1B[1;\x1B[32m" "x", 6, 3, 0x02, "ccccxc"},
        {"a byte above 127 ends it unfinished and shows", "\x1B[1\xDBx", 7, 3, 0x07, "cccc\xDBxc"},
    };
    for (const Case& c : cases) {
        mivo::Interpreters.Ansi = mivo::AnsiInterpreter();
        FillRows();
        mivo::CurrentAttr() = 0x07;
        Goto(5, 3);
        Show(c.bytes);
        EXPECT_EQ(Cursor(), (std::pair{c.wantX, c.wantY})) << c.name;
        EXPECT_EQ(RowText(3).substr(0, c.row3.size()), c.row3) << c.name;
        EXPECT_EQ(mivo::CurrentAttr(), c.attr) << c.name;
    }
}

// The cut falls inside the number 34. The 3 must be kept and joined with the 4 of the next write:
// 1 makes the colour bright and 34 makes it blue, giving 0x09. A 3 and a 4 read apart would end in
// another colour.
TEST_F(Interpreters, EscapeSplitAcrossWrites) {
    Show("\x1B[1;3");
    Show("4m");
    EXPECT_EQ(mivo::CurrentAttr(), 0x09);
    Show("ok");
    EXPECT_EQ(RowText(1).substr(0, 2), "ok");
    EXPECT_EQ(At(1, 1).attr, 0x09);
}

}  // namespace
