// Text written to the console as a run (whole, or up to a stop byte) must
// leave it exactly as the same bytes written one at a time: cells, cursor
// and beeps, in any window.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/platform.h"

namespace {

using plat::Console;

std::string State(const Console& con) {
    std::string s;
    for (int r = 0; r < plat::kRows; ++r) {
        for (int c = 0; c < plat::kColumns; ++c) {
            s += static_cast<char>(con.GetCell(c, r).ch);
            s += static_cast<char>(con.GetCell(c, r).attr);
        }
    }
    s += " cursor " + std::to_string(con.WhereX()) + "," + std::to_string(con.WhereY());
    s += " beeps " + std::to_string(con.beeps);
    return s;
}

struct Window {
    const char* name;
    int left, top, right, bottom;
};

TEST(ConsoleRunWrite, SameAsOneByteAtATime) {
    const Window windows[] = {
        {"whole screen", 1, 1, 80, 25},
        {"rows above a status line", 1, 1, 80, 23},
        {"inner window", 10, 5, 20, 8},
        {"one column", 40, 3, 40, 9},
        {"one row", 5, 12, 60, 12},
        {"one cell", 80, 25, 80, 25},
    };
    const std::string alphabet = std::string("\r\n\b\a\x1B\x00\x01\x0C\x0E\xFF", 10) + "abcdefghijklmnopqrstuvwxyz \xDB\xB0";
    std::mt19937 rng(80 * 25);
    for (const Window& w : windows) {
        for (int round = 0; round < 200; ++round) {
            std::string text;
            const size_t n = rng() % 400;
            for (size_t i = 0; i < n; ++i) {
                // Mostly printable, so that rows fill, wrap and scroll.
                text += rng() % 5 == 0 ? alphabet[rng() % 10] : alphabet[10 + rng() % (alphabet.size() - 10)];
            }
            Console run, bytes;
            for (Console* con : {&run, &bytes}) {
                for (int r = 0; r < plat::kRows; ++r)
                    for (int c = 0; c < plat::kColumns; ++c)
                        con->PutCell(c, r, plat::Cell{static_cast<uint8_t>('A' + (r + c) % 26), static_cast<uint8_t>(r)});
                con->SetWindow(w.left, w.top, w.right, w.bottom);
                con->GotoXY(1 + static_cast<int>(rng() % 3), 1 + static_cast<int>(rng() % 2));
                con->attr = static_cast<uint8_t>(round);
            }
            bytes.GotoXY(run.WhereX(), run.WhereY());
            const uint64_t before = run.Generation();
            // Every other round writes only up to the first ESC, as the ANSI
            // interpreter does.
            const bool untilEsc = round % 2 == 1;
            const size_t shown = untilEsc ? text.find('\x1B') : std::string::npos;
            if (untilEsc) {
                EXPECT_EQ(run.WriteUntil(text.data(), text.size(), 0x1B), std::min(shown, text.size())) << w.name;
            } else {
                run.Write(text.data(), text.size());
            }
            for (char c : text.substr(0, shown)) bytes.Write(static_cast<uint8_t>(c));
            ASSERT_EQ(State(run), State(bytes)) << w.name << ", round " << round;
            // A renderer draws only after the generation moved.
            if (!text.empty() && shown != 0) {
                EXPECT_GT(run.Generation(), before) << w.name;
            }
        }
    }
}

// A whole-width window scrolls by moving rows, not cells: afterwards every
// operation must still find each row where the screen shows it.
TEST(ConsoleRunWrite, ScrolledRowsStayInPlace) {
    auto rowText = [](const Console& con, int row0) {
        std::string t;
        for (int c = 0; c < plat::kColumns; ++c) t += static_cast<char>(con.Row(row0)[c].ch);
        return t;
    };
    auto mark = [](int r) { return std::string(plat::kColumns, static_cast<char>('A' + r)); };
    for (int scrolls : {1, 7, 24, 25, 31}) {
        Console con;
        for (int r = 0; r < plat::kRows; ++r)
            for (int c = 0; c < plat::kColumns; ++c) con.PutCell(c, r, plat::Cell{static_cast<uint8_t>('A' + r), 7});
        con.GotoXY(1, plat::kRows);
        for (int i = 0; i < scrolls; ++i) con.Write('\n');
        for (int r = 0; r < plat::kRows; ++r) {
            const std::string want = r + scrolls < plat::kRows ? mark(r + scrolls) : std::string(plat::kColumns, ' ');
            ASSERT_EQ(rowText(con, r), want) << scrolls << " scrolls, row " << r;
            ASSERT_EQ(con.GetCell(5, r).ch, static_cast<uint8_t>(want[5])) << scrolls << " scrolls, row " << r;
        }
        // Rows 2 and 3 of the screen, whatever storage they sit in now.
        con.SetWindow(1, 2, 80, 25);
        con.GotoXY(1, 1);
        con.InsertLine();   // screen row 2 (0-based 1) becomes blank, the rest move down
        EXPECT_EQ(rowText(con, 1), std::string(plat::kColumns, ' ')) << scrolls;
        const std::string wasRow1 = 1 + scrolls < plat::kRows ? mark(1 + scrolls) : std::string(plat::kColumns, ' ');
        EXPECT_EQ(rowText(con, 2), wasRow1) << scrolls;
        con.DeleteLine();
        EXPECT_EQ(rowText(con, 1), wasRow1) << scrolls;
        con.GotoXY(10, 1);
        con.ClearToEol();
        EXPECT_EQ(rowText(con, 1).substr(0, 9), wasRow1.substr(0, 9)) << scrolls;
        EXPECT_EQ(con.GetCell(9, 1).ch, ' ') << scrolls;
        const std::string row0 = scrolls < plat::kRows ? mark(scrolls) : std::string(plat::kColumns, ' ');
        EXPECT_EQ(rowText(con, 0), row0) << "the row above the window is untouched, " << scrolls;
    }
}

}  // namespace
