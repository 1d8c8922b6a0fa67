// The screen writer: colour state, cursor moves and clears on both sides.
#include "tests/term/term_fixture.h"

namespace {

using namespace mivo;
using termtest::TermTest;

struct SetterCase {
    const char* name;
    uint8_t before;
    // A plain function pointer, so the operations in the table must be lambdas without captures.
    void (*op)();
    uint8_t after;
};

TEST_F(TermTest, ColourSettersChangeTheConsoleAttribute) {
    // The low four bits are the foreground, the next three the background and the top bit is
    // blink. Foreground 20 is 16 + 4, where the 16 becomes blink: 0x84. Background 9 keeps only
    // its low three bits, 1, and leaves blink alone: 0x8E becomes 0x9E.
    const SetterCase cases[] = {
        {"foreground 14 keeps the background", 0x17, [] { SetForeground(14); }, 0x1E},
        {"foreground 20 is colour 4 with blink", 0x07, [] { SetForeground(20); }, 0x84},
        {"foreground drops an old blink", 0x87, [] { SetForeground(2); }, 0x02},
        {"background uses three bits", 0x8E, [] { SetBackground(9); }, 0x9E},
        {"high intensity", 0x17, [] { HighIntensity(); }, 0x1F},
        {"low intensity", 0x9F, [] { LowIntensity(); }, 0x97},
    };
    for (const SetterCase& c : cases) {
        CurrentAttr() = c.before;
        c.op();
        EXPECT_EQ(CurrentAttr(), c.after) << c.name;
    }
}

TEST_F(TermTest, PlainTerminalKeepsItsKnownColour) {
    Screen.RemoteAttr = 7;
    SetForeground(12);
    EXPECT_EQ(Screen.RemoteAttr, 7) << "nothing was sent, so the caller's colour is unchanged";
}

TEST_F(TermTest, CursorStaysOffTheStatusRows) {
    SetTerminal(termtest::Terminal::Ansi);
    ExitInfo.SetStatusPage(1);
    MoveCursor(85, 24);
    EXPECT_EQ(CursorColumn(), 80);
    EXPECT_EQ(CursorRow(), 23);
    // Page 10 shows no status line, so the limit moves from row 23 to row 25.
    ExitInfo.SetStatusPage(10);
    MoveCursor(85, 30);
    EXPECT_EQ(CursorRow(), 25);
}

TEST_F(TermTest, BeforeStartUpOnlyTheConsoleMoves) {
    // The same page would limit row 24 to 23 in a started door.
    Kit.DoorStarted = false;
    ExitInfo.SetStatusPage(1);
    MoveCursor(10, 24);
    EXPECT_EQ(CursorColumn(), 10);
    EXPECT_EQ(CursorRow(), 24) << "no status-line limit before start-up";
}

}  // namespace
