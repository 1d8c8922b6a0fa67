// The console service the kit draws on: what each write and line operation
// does to the cells, the cursor and the window.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

using plat::Cell;
using plat::Console;

// Every row filled with its own letter ('a' for row 0, 'b' for row 1, ...)
// in attribute 0x07, so moved and untouched rows can be told apart.
void FillRows(Console& con) {
    // With 25 rows the letters run from 'a' to 'y', so the fill holds no space. The tests rely on
    // that: a space found later can only be a cell that some operation blanked.
    for (int r = 0; r < plat::kRows; ++r)
        for (int c = 0; c < plat::kColumns; ++c)
            con.PutCell(c, r, Cell{static_cast<uint8_t>('a' + r), 0x07});
}

// Reads glyph bytes only, so a wrong attribute goes unnoticed here. The position is zero-based on
// the whole screen and ignores the window. The read does not go on to the next row: cells past
// column 79 come back as blanks, so an expected text that runs over the edge would compare against
// spaces.
std::string Text(const Console& con, int col0, int row0, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s += static_cast<char>(con.GetCell(col0 + i, row0).ch);
    return s;
}

// Zero-based screen position, whereas the windows and cursors in the case tables count from 1. The
// first cell of a window at 10,5 is therefore {9, 4}. The length of the text decides how many
// cells are compared.
struct Expect {
    int col0, row0;
    std::string text;
};

struct WriteCase {
    const char* name;
    int left, top, right, bottom;   // window
    int x, y;                       // cursor before, in the window
    // A std::string rather than a C string, because one case writes a NUL byte; that case gives
    // its length explicitly, since a plain literal would end at the NUL.
    std::string input;
    int wantX, wantY;               // cursor after, in the window
    std::vector<Expect> cells;
    // Last and defaulted to zero, so only the BEL case has to name it while the other cases still
    // assert that nothing beeped.
    int wantBeeps = 0;
};

TEST(ConsoleWrite, CharactersAndControls) {
    // Many expectations begin or end one cell outside the window to catch spills. In "scroll
    // bounded by the window", columns 10 to 20 and rows 5 to 8 are zero-based 9 to 19 and 4 to 7,
    // filled with 'e' to 'h'. The LF on the last row moves 'f' up to row 4, so reading from column
    // 8 gives "eff": the untouched 'e', then two moved cells. Row 7 turns blank inside the window,
    // while rows 3 and 8 keep 'd' and 'i'.
    const std::vector<WriteCase> cases = {
        {"plain text advances", 1, 1, 80, 25, 1, 1, "AB", 3, 1, {{0, 0, "ABa"}}},
        {"wrap at the right edge", 1, 1, 80, 25, 79, 1, "xyz", 2, 2, {{77, 0, "axy"}, {0, 1, "zb"}}},
        {"last column moves to the next line at once", 1, 1, 80, 25, 80, 3, "q", 1, 4, {{79, 2, "q"}, {0, 3, "d"}}},
        {"wrap inside a window", 10, 5, 20, 8, 10, 1, "abc", 2, 2,
         {{17, 4, "eabe"}, {8, 5, "fcf"}}},
        {"scroll at the bottom of the screen", 1, 1, 80, 25, 1, 25, "\n", 1, 25,
         {{0, 0, "bb"}, {0, 23, "yy"}, {0, 24, "  "}}},
        {"wrap in the last cell scrolls", 1, 1, 80, 25, 80, 25, "Z", 1, 25,
         {{78, 23, "yZ"}, {0, 24, " "}, {0, 0, "b"}}},
        {"scroll bounded by the window", 10, 5, 20, 8, 3, 4, "\n", 3, 4,
         {{8, 4, "eff"}, {19, 4, "fe"}, {9, 6, "hh"}, {8, 7, "h  "}, {19, 7, " h"},
          {9, 3, "d"}, {9, 8, "i"}}},
        {"text into the window's last row scrolls it only", 10, 5, 20, 8, 11, 4, "12", 2, 4,
         {{8, 6, "gh"}, {18, 6, "h1g"}, {9, 7, "2 "}, {20, 7, "h"}, {0, 4, "e"}}},
        {"CR goes to the window's first column", 10, 5, 20, 8, 6, 2, "\rX", 2, 2, {{8, 5, "fXf"}}},
        {"LF keeps the column", 1, 1, 80, 25, 5, 2, "\nX", 6, 3, {{3, 2, "cXc"}}},
        {"BS moves left without erasing", 1, 1, 80, 25, 5, 1, "\b\b", 3, 1, {{0, 0, "aaaaa"}}},
        {"BS stops at the window's left edge", 10, 5, 20, 8, 2, 1, "\b\b\bX", 2, 1, {{8, 4, "eXe"}}},
        {"BEL beeps and leaves everything", 1, 1, 80, 25, 4, 4, "\a", 4, 4, {{0, 3, "dddd"}}, 1},
        {"other control bytes are glyphs", 1, 1, 80, 25, 1, 1, std::string("\x01\x1b\x00\x7f", 4), 5, 1,
         {{0, 0, std::string("\x01\x1b\x00\x7f" "a", 5)}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Console con;
        FillRows(con);
        con.SetWindow(tc.left, tc.top, tc.right, tc.bottom);
        // Comes after SetWindow because these coordinates count from the window's corner.
        con.GotoXY(tc.x, tc.y);
        // GotoXY ignores a position outside the window without any error, so a mistyped case would
        // otherwise write from the wrong place and fail in a confusing way.
        ASSERT_EQ(con.WhereX(), tc.x);
        ASSERT_EQ(con.WhereY(), tc.y);
        con.attr = 0x1E;
        con.Write(tc.input);
        EXPECT_EQ(con.WhereX(), tc.wantX);
        EXPECT_EQ(con.WhereY(), tc.wantY);
        EXPECT_EQ(con.beeps, tc.wantBeeps);
        for (const auto& e : tc.cells)
            EXPECT_EQ(Text(con, e.col0, e.row0, static_cast<int>(e.text.size())), e.text)
                << "at column " << e.col0 << ", row " << e.row0;
    }
}

// Changing attr must affect later writes only: the 'A' keeps 0x1E after attr becomes 0x8C, and
// keeps it again when its row is scrolled.
TEST(ConsoleWrite, CellsTakeTheCurrentAttribute) {
    Console con;
    FillRows(con);
    con.GotoXY(1, 25);
    con.attr = 0x1E;
    con.Write('A');
    con.attr = 0x8C;
    con.Write('B');
    EXPECT_EQ(con.GetCell(0, 24), (Cell{'A', 0x1E}));
    EXPECT_EQ(con.GetCell(1, 24), (Cell{'B', 0x8C}));
    EXPECT_EQ(con.GetCell(2, 24), (Cell{'y', 0x07})) << "the cell after is untouched";
    // The line scrolled in takes the attribute in force at the scroll.
    con.attr = 0x40;
    // The cursor is on the last row, so this LF scrolls the screen. The 'A' written at zero-based
    // row 24 is then read at row 23, and row 24 is a fresh blank line.
    con.Write('\n');
    EXPECT_EQ(con.GetCell(0, 23), (Cell{'A', 0x1E}));
    EXPECT_EQ(con.GetCell(5, 24), (Cell{' ', 0x40}));
}

struct LineCase {
    const char* name;
    int left, top, right, bottom;
    int x, y;
    // Runs once the window, cursor and attribute are in place, so it works at the case's own x and
    // y.
    std::function<void(Console&)> op;
    int wantX, wantY;
    std::vector<Expect> cells;
};

TEST(ConsoleLines, ClearInsertDelete) {
    // In "insert line inside a window" the cursor's row 2 is zero-based row 5. Row 5 turns blank
    // across the window, 'f' moves to row 6, 'g' to row 7, and the window's part of 'h' is lost,
    // while column 21 of row 7 still shows 'h'. In the clear to end of line case, x 4 is
    // zero-based column 12, so columns 12 to 19 are blanked and column 20 keeps its 'f'.
    const std::vector<LineCase> cases = {
        {"clear window", 10, 5, 20, 8, 4, 3, [](Console& c) { c.ClearWindow(); }, 1, 1,
         {{8, 4, "e           e"}, {8, 7, "h           h"}, {9, 3, "d"}, {9, 8, "i"}}},
        {"clear to end of line stops at the window's edge", 10, 5, 20, 8, 4, 2,
         [](Console& c) { c.ClearToEol(); }, 4, 2, {{8, 5, "ffff        f"}, {8, 4, "eee"}}},
        {"clear to end of line from the last column", 1, 1, 80, 25, 80, 1,
         [](Console& c) { c.ClearToEol(); }, 80, 1, {{77, 0, "aa "}, {0, 1, "b"}}},
        {"insert line inside a window", 10, 5, 20, 8, 5, 2, [](Console& c) { c.InsertLine(); }, 5, 2,
         {{8, 4, "eee"}, {8, 5, "f           f"}, {8, 6, "gff"}, {8, 7, "hggg"}, {9, 8, "i"}, {21, 7, "h"}}},
        {"delete line inside a window", 10, 5, 20, 8, 5, 2, [](Console& c) { c.DeleteLine(); }, 5, 2,
         {{8, 4, "eee"}, {8, 5, "fggg"}, {8, 6, "ghhh"}, {8, 7, "h           h"}, {9, 8, "i"}}},
        {"insert line at the window's last row", 1, 1, 80, 25, 1, 25, [](Console& c) { c.InsertLine(); }, 1, 25,
         {{0, 23, "x"}, {0, 24, "    "}}},
        {"delete line at the window's first row", 1, 1, 80, 25, 3, 1, [](Console& c) { c.DeleteLine(); }, 3, 1,
         {{0, 0, "b"}, {0, 23, "y"}, {0, 24, " "}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Console con;
        FillRows(con);
        con.SetWindow(tc.left, tc.top, tc.right, tc.bottom);
        con.GotoXY(tc.x, tc.y);
        // Must differ from the 0x07 of FillRows, or the attribute check below could not tell new
        // blanks from moved cells.
        con.attr = 0x2F;
        tc.op(con);
        EXPECT_EQ(con.WhereX(), tc.wantX);
        EXPECT_EQ(con.WhereY(), tc.wantY);
        for (const auto& e : tc.cells)
            EXPECT_EQ(Text(con, e.col0, e.row0, static_cast<int>(e.text.size())), e.text)
                << "at column " << e.col0 << ", row " << e.row0;
        // Blanks that came in carry the attribute in force.
        for (int r = 0; r < plat::kRows; ++r)
            for (int c = 0; c < plat::kColumns; ++c) {
                // This scan covers the whole screen, so it also catches damage outside the cells
                // listed in the case. ASSERT ends the test at the first bad cell instead of
                // reporting up to 2000 of them.
                const Cell cell = con.GetCell(c, r);
                if (cell.ch == ' ') ASSERT_EQ(cell.attr, 0x2F) << "blank at " << c << "," << r;
                else ASSERT_EQ(cell.attr, 0x07) << "moved cell at " << c << "," << r;
            }
    }
}

TEST(ConsoleCursor, WindowAndGotoXY) {
    Console con;
    con.SetWindow(10, 5, 20, 8);
    EXPECT_EQ(con.WhereX(), 1);
    EXPECT_EQ(con.WhereY(), 1);
    // The far corner of the window, and so the largest position accepted: 20 - 10 + 1 = 11 columns
    // and 8 - 5 + 1 = 4 rows.
    con.GotoXY(11, 4);
    EXPECT_EQ(con.WhereX(), 11);
    EXPECT_EQ(con.WhereY(), 4);
    // The first four are each one step beyond a single edge. A bad coordinate must void the whole
    // call: (12,1) leaves the row at 4 as well, where clamping would have given 11,1.
    struct Outside { int x, y; } outside[] = {{12, 1}, {1, 5}, {0, 1}, {1, 0}, {-3, 2}, {200, 200}};
    for (const auto& o : outside) {
        con.GotoXY(o.x, o.y);
        EXPECT_EQ(con.WhereX(), 11) << "GotoXY(" << o.x << "," << o.y << ") must be ignored";
        EXPECT_EQ(con.WhereY(), 4) << "GotoXY(" << o.x << "," << o.y << ") must be ignored";
    }

    // Windows are clamped to the screen; one turned inside out is refused.
    con.SetWindow(-5, 0, 200, 30);
    EXPECT_EQ(con.WindowLeft(), 1);
    EXPECT_EQ(con.WindowTop(), 1);
    EXPECT_EQ(con.WindowRight(), 80);
    EXPECT_EQ(con.WindowBottom(), 25);
    // Left 30 lies beyond right 20, so the full-screen window set just before must stay in force.
    con.SetWindow(30, 10, 20, 12);
    EXPECT_EQ(con.WindowLeft(), 1);
    EXPECT_EQ(con.WindowRight(), 80);
}

TEST(ConsoleCells, BoundsAndGeneration) {
    Console con;
    EXPECT_EQ(con.GetCell(0, 0), (Cell{' ', 7}));
    con.PutCell(79, 24, Cell{'X', 0x4F});
    EXPECT_EQ(con.GetCell(79, 24), (Cell{'X', 0x4F}));
    EXPECT_EQ(con.Row(24)[79], (Cell{'X', 0x4F}));
    const uint64_t before = con.Generation();
    for (auto [c, r] : {std::pair{80, 0}, {0, 25}, {-1, 0}, {0, -1}}) {
        con.PutCell(c, r, Cell{'Y', 1});
        // Reading outside the screen yields the same blank as a fresh cell, not an error.
        EXPECT_EQ(con.GetCell(c, r), (Cell{' ', 7})) << c << "," << r;
    }
    EXPECT_EQ(con.Generation(), before) << "writes outside the screen change nothing";
    // Each of these two rectangles misses the screen on one axis and spans it on the other.
    // Clamping row 26 to 24 or column 80 to 79 would wrongly fill an edge row or column.
    con.FillCells(-5, 26, 90, 30, Cell{'Y', 1});
    con.FillCells(80, 0, 99, 24, Cell{'Y', 1});
    EXPECT_EQ(con.Generation(), before) << "fills wholly outside the screen change nothing";

    // A fill reaching past the screen's edges fills the part on the screen.
    con.FillCells(77, 22, 85, 30, Cell{'F', 0x1E});
    // The scan takes in two rows and three columns of margin: of its 30 cells, the nine in columns
    // 77 to 79 and rows 22 to 24 must be filled.
    for (int r = 20; r < 25; ++r) {
        for (int c = 74; c < 80; ++c) {
            const bool inside = r >= 22 && c >= 77;
            EXPECT_EQ(con.GetCell(c, r), inside ? (Cell{'F', 0x1E}) : (Cell{' ', 7})) << c << "," << r;
        }
    }

    // A renderer draws only after the generation moved: every change must move it.
    const std::vector<std::pair<const char*, std::function<void(Console&)>>> changes = {
        {"PutCell", [](Console& c) { c.PutCell(3, 3, Cell{'q', 2}); }},
        {"FillCells", [](Console& c) { c.FillCells(0, 3, 79, 5, Cell{'q', 2}); }},
        {"Write", [](Console& c) { c.Write('z'); }},
        {"Write CR", [](Console& c) { c.Write('\r'); }},
        {"Beep", [](Console& c) { c.Write('\a'); }},
        {"GotoXY", [](Console& c) { c.GotoXY(5, 5); }},
        {"SetWindow", [](Console& c) { c.SetWindow(2, 2, 10, 10); }},
        {"ClearWindow", [](Console& c) { c.ClearWindow(); }},
        {"ClearToEol", [](Console& c) { c.ClearToEol(); }},
        {"InsertLine", [](Console& c) { c.InsertLine(); }},
        {"DeleteLine", [](Console& c) { c.DeleteLine(); }},
    };
    for (const auto& [name, op] : changes) {
        Console fresh;
        // Starting at 2,2 gives CR a column to move back from. The generation is read only
        // afterwards, because this GotoXY moves it too.
        fresh.GotoXY(2, 2);
        const uint64_t g = fresh.Generation();
        op(fresh);
        EXPECT_GT(fresh.Generation(), g) << name;
    }
}

TEST(Cp437, KeyGlyphs) {
    const std::vector<std::pair<uint8_t, char32_t>> glyphs = {
        {0xF9, U'\u2219'}, {0xFE, U'\u25A0'}, {0xDF, U'\u2580'}, {0xDE, U'\u2590'},
        {0xB0, U'\u2591'}, {0xB1, U'\u2592'}, {0xB2, U'\u2593'}, {0xC4, U'\u2500'},
        {0x01, U'\u263A'}, {0x7F, U'\u2302'}, {0x81, U'\u00FC'}, {0x00, U' '},
        {0x41, U'A'}, {0xFF, U'\u00A0'}, {0x1B, U'\u2190'}, {0xE1, U'\u00DF'},
    };
    for (auto [b, cp] : glyphs) EXPECT_EQ(plat::Cp437ToUnicode(b), cp) << "byte " << int(b);

    // Every byte of the upper half shows a different character, and typing that
    // character gives the byte back.
    for (int b = 0x80; b < 0x100; ++b)
        EXPECT_EQ(plat::UnicodeToCp437(plat::Cp437ToUnicode(static_cast<uint8_t>(b))), b) << "byte " << b;
    // The mapping is one-way here: byte 0x01 displays as this smiley, but accepting it as input
    // would turn a typed character into Ctrl-A.
    EXPECT_EQ(plat::UnicodeToCp437(U'\u263A'), -1) << "a control-range glyph is no key";
    EXPECT_EQ(plat::UnicodeToCp437(U'\u20AC'), -1) << "the euro sign has no byte";

    // CR and LF pass through as line ends, while the control byte 0x01 becomes its glyph.
    EXPECT_EQ(plat::Cp437ToUtf8("\xFE \xF9\x01\r\n"), "\u25A0 \u2219\u263A\r\n");
}

}  // namespace
