// Saving the sysop's screen around a shell or a command, and putting it back.
#include "tests/term/term_fixture.h"

namespace {

using namespace mivo;
using termtest::TermTest;

// The letter changes with both column and row and the colour with the row, so cells put back one
// place off do not match. Column 4, row 2, counted from 0, holds G in colour 3. The colours run
// from 1 to 15.
void FillScreen(plat::Console& con) {
    for (int r = 0; r < plat::kRows; ++r)
        for (int c = 0; c < plat::kColumns; ++c)
            con.PutCell(c, r, plat::Cell{static_cast<uint8_t>('A' + (r + c) % 26), static_cast<uint8_t>(1 + r % 15)});
}

TEST_F(TermTest, WholeScreenComesBackWithCursorColourAndStatusPage) {
    ShowStatusPage(2, true);
    FillScreen(dev.console);
    dev.console.GotoXY(12, 7);
    CurrentAttr() = 0x1E;
    Screen.RemoteAttr = 0x1E;
    plat::Console before = dev.console;

    // Left, top, width and height, counted from 1. The block is 8 bytes of header and two bytes a
    // cell: 80 * 25 * 2 + 8 = 4008.
    RegionHandle block = SaveRegion(1, 1, 80, 25);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->bytes.size(), 4008u);
    // What a shell does to the screen meanwhile.
    ShowStatusPage(10, true);
    // The two colours are set apart from each other and from 0x1E, so each has to be brought back.
    CurrentAttr() = 7;
    Screen.RemoteAttr = 4;
    dev.console.ClearWindow();

    RestoreRegion(std::move(block));
    // Rows 24 and 25 are left out. They belong to the status page, and FillScreen wrote over it,
    // so the copy does not hold what the page shows.
    for (int r = 0; r < 23; ++r)
        for (int c = 0; c < plat::kColumns; ++c)
            ASSERT_EQ(dev.console.GetCell(c, r), before.GetCell(c, r)) << "cell column " << c + 1 << " row " << r + 1;
    EXPECT_EQ(ExitInfo.StatusPage(), 2);
    EXPECT_EQ(CursorColumn(), 12);
    EXPECT_EQ(CursorRow(), 7);
    EXPECT_EQ(CurrentAttr(), 0x1E);
    EXPECT_EQ(Screen.RemoteAttr, 0x1E);
    EXPECT_EQ(dev.console.WindowBottom(), 23) << "the status rows stay out of the door's window";
}

// The header begins with the region's left column and top row, and the cells follow from byte 8.
// Unlike the whole screen, a part of it does not bring back the status page: the page set after
// saving, 5, has to survive.
TEST_F(TermTest, SmallRegionLeavesTheStatusLineAlone) {
    FillScreen(dev.console);
    dev.console.GotoXY(3, 4);
    RegionHandle block = SaveRegion(5, 3, 10, 4);
    ASSERT_EQ(block->bytes.size(), 10u * 2 * 4 + 8);
    EXPECT_EQ(block->bytes[0], 5);
    EXPECT_EQ(block->bytes[1], 3);
    EXPECT_EQ(block->bytes[8], dev.console.GetCell(4, 2).ch) << "cells start at the region's top-left";

    plat::Console before = dev.console;
    ExitInfo.SetStatusPage(5);
    for (int r = 0; r < plat::kRows; ++r)
        for (int c = 0; c < plat::kColumns; ++c) dev.console.PutCell(c, r, plat::Cell{'.', 7});

    RestoreRegion(std::move(block));
    EXPECT_EQ(ExitInfo.StatusPage(), 5);
    for (int r = 0; r < plat::kRows; ++r) {
        for (int c = 0; c < plat::kColumns; ++c) {
            // Columns 5 to 14 and rows 3 to 6, counted from 0 here. The dots around them must
            // stay, which shows that nothing outside the region is written.
            bool inside = c >= 4 && c < 14 && r >= 2 && r < 6;
            plat::Cell want = inside ? before.GetCell(c, r) : plat::Cell{'.', 7};
            ASSERT_EQ(dev.console.GetCell(c, r), want) << "cell column " << c + 1 << " row " << r + 1;
        }
    }
}

// A region may reach past the screen (column 0, or beyond column 80 or row
// 25): the cells off it are kept blank, and only those on it come back.
TEST_F(TermTest, RegionPastTheScreenKeepsBlanksAndRestoresWhatIsOnIt) {
    struct Case {
        uint8_t left, top, width, height;
    };
    // In turn: one column off the left edge, past the right and bottom edges at once, wholly above
    // the screen, and wholly to the right of it. The width of 255 from column 78 also reaches
    // column 332, more than a byte holds, so positions must not be reckoned in bytes.
    for (const Case& k : {Case{0, 1, 5, 2}, Case{75, 24, 10, 3}, Case{78, 0, 255, 1}, Case{81, 3, 4, 2}}) {
        SCOPED_TRACE(testing::Message() << "region " << int(k.left) << "," << int(k.top) << " " << int(k.width) << "x" << int(k.height));
        FillScreen(dev.console);
        const plat::Console before = dev.console;
        RegionHandle block = SaveRegion(k.left, k.top, k.width, k.height);
        ASSERT_NE(block, nullptr);
        for (int r = 0; r < k.height; ++r) {
            for (int c = 0; c < k.width; ++c) {
                const plat::Cell want = before.GetCell(k.left - 1 + c, k.top - 1 + r);
                // Rows follow each other at the region's full width, with the parts off the screen
                // included. In the region 10 wide, row 1, column 2 is at 8 + 2 * 12 = 32, the
                // character first and its colour after it.
                const size_t at = 8 + 2 * (static_cast<size_t>(r) * k.width + c);
                ASSERT_EQ(block->bytes[at], want.ch) << "column " << c << " row " << r;
                ASSERT_EQ(block->bytes[at + 1], want.attr) << "column " << c << " row " << r;
            }
        }
        for (int r = 0; r < plat::kRows; ++r)
            for (int c = 0; c < plat::kColumns; ++c) dev.console.PutCell(c, r, plat::Cell{'.', 7});
        RestoreRegion(std::move(block));
        for (int r = 0; r < plat::kRows; ++r) {
            for (int c = 0; c < plat::kColumns; ++c) {
                // The bytes are widened to int before the subtraction, so a left column of 0 gives
                // -1 and not 255.
                const bool inside = c >= k.left - 1 && c < k.left - 1 + k.width && r >= k.top - 1 && r < k.top - 1 + k.height;
                const plat::Cell want = inside ? before.GetCell(c, r) : plat::Cell{'.', 7};
                ASSERT_EQ(dev.console.GetCell(c, r), want) << "cell column " << c + 1 << " row " << r + 1;
            }
        }
    }
}

// With a height of 0 the block is its header alone, which is enough for the cursor and the colour.
// Only the caller's colour is set before saving, yet the local one is checked: the restore takes
// the local colour from the remembered remote one.
TEST_F(TermTest, EmptyRegionStillRestoresCursorAndColour) {
    dev.console.GotoXY(20, 9);
    Screen.RemoteAttr = 0x4F;
    RegionHandle block = SaveRegion(1, 1, 80, 0);
    ASSERT_EQ(block->bytes.size(), 8u);
    dev.console.GotoXY(1, 1);
    CurrentAttr() = 7;
    RestoreRegion(std::move(block));
    EXPECT_EQ(CursorColumn(), 20);
    EXPECT_EQ(CursorRow(), 9);
    EXPECT_EQ(CurrentAttr(), 0x4F);
}

}  // namespace
