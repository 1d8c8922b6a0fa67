// The bytes the screen writer sends to the caller for its own operations.
#include "tests/term/term_fixture.h"

namespace {

using namespace mivo;
using termtest::Terminal;
using termtest::TermTest;
using termtest::Visible;

struct ColourCase {
    uint8_t oldAttr, newAttr;
    std::string ansi, avatar;
};

TEST_F(TermTest, ColourSyncSendsOnlyWhatDiffers) {
    // ANSI cannot take brightness or blink away by itself here, so losing either sends a 0 and
    // counts on from 0x07: 0x1F to 0x04 needs 0 and 31, while 0x1F to 0x0C stays bright and sends
    // only the two colours. AVATAR sends the low seven bits as an attribute and blink as a second
    // command; from 0x07 to 0x87 the second alone will do.
    const ColourCase cases[] = {
        {0x07, 0x0E, "\x1B[1;33m", "\x16\x01\x0E"},
        {0x0E, 0x07, "\x1B[0m", "\x16\x01\x07"},
        {0x0F, 0x1F, "\x1B[44m", "\x16\x01\x1F"},
        {0x1F, 0x0C, "\x1B[31;40m", "\x16\x01\x0C"},
        {0x1F, 0x04, "\x1B[0;31m", "\x16\x01\x04"},
        {0x07, 0x87, "\x1B[5m", "\x16\x02"},
        {0x87, 0x07, "\x1B[0m", "\x16\x01\x07"},
        {0x03, 0x8C, "\x1B[1;5;31m", "\x16\x01\x0C\x16\x02"},
        {0x4E, 0x4E, "", ""},
        {0x70, 0x00, "\x1B[40m", std::string("\x16\x01\x00", 3)},
    };
    for (Terminal t : {Terminal::Ansi, Terminal::Avatar}) {
        ConnectCaller(t);
        for (const ColourCase& c : cases) {
            Screen.RemoteAttr = c.oldAttr;
            CurrentAttr() = c.newAttr;
            // Insert mode is switched on before each case, so the check below can tell whether the
            // output ended it.
            Screen.AvatarInsert = true;
            SyncRemoteColour();
            const std::string& want = t == Terminal::Ansi ? c.ansi : c.avatar;
            EXPECT_EQ(Visible(Sent()), Visible(want))
                << termtest::TerminalName(t) << " from 0x" << std::hex << int(c.oldAttr) << " to 0x" << int(c.newAttr);
            EXPECT_EQ(Screen.RemoteAttr, c.newAttr);
            if (t == Terminal::Avatar && !want.empty()) {
                EXPECT_FALSE(Screen.AvatarInsert) << "AVATAR output ends insert mode";
            }
        }
    }
}

TEST_F(TermTest, PlainTerminalGetsNoColour) {
    ConnectCaller(Terminal::Tty);
    Screen.RemoteAttr = 7;
    SetForeground(14);
    SetBackground(1);
    CurrentAttr() = 0x4F;
    SyncRemoteColour();
    EXPECT_EQ(Sent(), "");
    // The caller's known colour must not follow the console, since no colour was sent.
    EXPECT_EQ(Screen.RemoteAttr, 7);
}

TEST_F(TermTest, SettersSyncOnlyOnceTheDoorHasStarted) {
    ConnectCaller(Terminal::Ansi);
    Kit.DoorStarted = false;
    // Only the console changes here. The first setter after the start then sends both differences
    // in one sequence, the foreground as well as the new background.
    SetForeground(14);
    EXPECT_EQ(Sent(), "");
    Kit.DoorStarted = true;
    SetBackground(1);
    EXPECT_EQ(Visible(Sent()), Visible("\x1B[1;33;44m"));
}

struct MoveCase {
    const char* name;
    int fromCol, fromRow;
    int col, row;
    std::string ansi;
    std::string avatar;
};

TEST_F(TermTest, CursorMovesTakeTheShortestForm) {
    // Ties are settled by length: from row 1 to row 15 the down form ESC[14B and the row form
    // ESC[15H both take five bytes, and the row form wins. To row 10 the down form ESC[9B is one
    // byte shorter and is taken. AVATAR uses two bytes for a single step and otherwise names row
    // and column.
    const MoveCase cases[] = {
        {"same position sends nothing", 7, 7, 7, 7, "", ""},
        {"one row down", 10, 5, 10, 6, "\x1B[1B", "\x16\x04"},
        {"one row up", 10, 5, 10, 4, "\x1B[1A", "\x16\x03"},
        {"one column right", 10, 5, 11, 5, "\x1B[1C", "\x16\x06"},
        {"one column left", 10, 5, 9, 5, "\x1B[1D", "\x16\x05"},
        {"down nine rows", 1, 1, 1, 10, "\x1B[9B", "\x16\x08\x0A\x01"},
        {"column 1: row form ties with the down form and wins", 1, 1, 1, 15, "\x1B[15H", "\x16\x08\x0F\x01"},
        {"row form ties with the left form and wins", 5, 5, 1, 5, "\x1B[5H", "\x16\x08\x05\x01"},
        {"home", 30, 12, 1, 1, "\x1B[H", std::string("\x16\x08\x01\x01", 4)},
        {"row 1 column form", 30, 12, 40, 1, "\x1B[;40H", "\x16\x08\x01\x28"},
        {"anywhere", 30, 12, 45, 20, "\x1B[20;45H", "\x16\x08\x14\x2D"},
        {"far right along the row", 2, 3, 79, 3, "\x1B[77C", "\x16\x08\x03\x4F"},
        {"column and row limited", 2, 3, 200, 90, "\x1B[25;80H", "\x16\x08\x19\x50"},
    };
    for (Terminal t : {Terminal::Ansi, Terminal::Avatar}) {
        ConnectCaller(t);
        for (const MoveCase& c : cases) {
            // MoveCursor() takes its starting point from the console cursor, so setting that is
            // enough and sends nothing.
            dev.console.GotoXY(c.fromCol, c.fromRow);
            MoveCursor(static_cast<uint8_t>(c.col), static_cast<uint8_t>(c.row));
            const std::string& want = t == Terminal::Ansi ? c.ansi : c.avatar;
            EXPECT_EQ(Visible(Sent()), Visible(want)) << termtest::TerminalName(t) << ": " << c.name;
            EXPECT_EQ(CursorColumn(), std::min(c.col, 80)) << c.name;
            EXPECT_EQ(CursorRow(), std::min(c.row, 25)) << c.name;
        }
    }
}

TEST_F(TermTest, StatusLineKeepsTheCursorInRows1To23) {
    ConnectCaller(Terminal::Ansi);
    ShowStatusPage(1, true);
    dev.console.GotoXY(1, 1);
    MoveCursor(85, 24);
    EXPECT_EQ(Visible(Sent()), Visible("\x1B[23;80H"));
    EXPECT_EQ(CursorColumn(), 80);
    EXPECT_EQ(CursorRow(), 23);
    // The limit is applied before the positions are compared. Row 25 becomes 23, where the cursor
    // already is, so no bytes are needed.
    MoveCursor(80, 25);
    EXPECT_EQ(Sent(), "") << "already there once limited";
}

TEST_F(TermTest, NothingGoesToALocalCaller) {
    // ANSI is switched on so that the silence can only come from local mode, not from a terminal
    // without sequences.
    SetTerminal(Terminal::Ansi);
    Start();
    SetForeground(14);
    MoveCursor(10, 10);
    ClearScreen();
    Write("text");
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(dev.caller.sendCalls, 0u);
}

}  // namespace
