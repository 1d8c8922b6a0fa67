// The line a sysop's terminal smaller than the door's screen shows: it says
// what is cut in words that fit the terminal it is on.
#include <gtest/gtest.h>

#include "platform/internal.h"

namespace {

// Pins the wording of plat::SizeNotice for chosen terminal sizes, then sweeps small sizes to check
// that the text fits. Cut rows start at the terminal's own last row and cut columns one past its
// width: 70x20 loses rows 20-25 and columns 71-80. Shorter wordings take over as the width
// shrinks; at 36 columns the form that opens with "36x12 < " would need 41 characters, so the size
// is dropped. At 6 columns even "Needs 80x25" is chopped.
TEST(SizeNotice, SaysWhatIsCutInTheLongestWordingThatFits) {
    struct Case {
        int columns, lines;
        const char* notice;
    };
    const Case cases[] = {
        {80, 24, "Terminal 80x24 is smaller than the door's 80x25 screen: rows 24-25 not shown"},
        {100, 25, "Terminal 100x25 is smaller than the door's 80x25 screen: row 25 not shown"},
        {79, 30, "Terminal 79x30 is smaller than the door's 80x25 screen: column 80 not shown"},
        {72, 25, "Terminal 72x25, door 80x25: row 25 and columns 73-80 not shown"},
        {70, 20, "Terminal 70x20, door 80x25: rows 20-25 and columns 71-80 not shown"},
        {50, 20, "50x20 < 80x25: rows 20-25, cols 51-80 cut"},
        {36, 12, "80x25: rows 12-25, cols 37-80 cut"},
        {20, 5, "Needs 80x25"},
        {6, 3, "Needs "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.lines));
        EXPECT_EQ(plat::SizeNotice(c.columns, c.lines), c.notice);
    }
}

TEST(SizeNotice, FitsEveryTerminalSmallerThanTheScreen) {
    for (int columns = 1; columns <= 100; ++columns) {
        for (int lines = 1; lines <= 30; ++lines) {
            // Both sides must be large enough to skip a size: 100x24 is still checked, because its
            // rows fall short.
            if (columns >= 80 && lines >= 25) continue;
            const std::string notice = plat::SizeNotice(columns, lines);
            ASSERT_LE(notice.size(), static_cast<size_t>(columns)) << columns << "x" << lines << ": " << notice;
            ASSERT_FALSE(notice.empty()) << columns << "x" << lines;
        }
    }
}

}  // namespace
