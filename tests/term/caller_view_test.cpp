// What the caller's terminal shows is what the sysop's console shows: a
// program that clears, colours, moves and writes sends exactly the screen
// writer's and the device's bytes, and a terminal fed them ends up with the
// console's 80 x 25 cells.
#include "tests/term/term_fixture.h"
#include "tests/term/vterm_screen.h"

namespace {

using namespace mivo;
using termtest::Terminal;
using termtest::TermTest;
using termtest::Visible;

// A door screen written the way the application writes one.
void DrawDoorScreen() {
    ClearScreen();
    SetForeground(14);
    SetBackground(1);
    MoveCursor(10, 5);
    Write("Hello, caller");
    SetForeground(7);
    SetBackground(0);
    MoveCursor(1, 7);
    WriteLn("Line one");
    HighIntensity();
    Write("Line two");
    LowIntensity();
    MoveCursor(40, 7);
    SetForeground(20);
    Write("blinking red");
    SetForeground(2);
    MoveCursor(5, 12);
    RepeatOut('-', 20);
    MoveCursor(5, 13);
    Write("abc");
    MoveCursor(5, 13);
    ClearToEol();
    Write("`F11:cyan by code`F15: white");
    MoveCursor(1, 20);
    SetForeground(3);
}

TEST_F(TermTest, AnsiCallerGetsExactlyTheScreenWritersBytes) {
    ConnectCaller(Terminal::Ansi);
    Start();
    DrawDoorScreen();
    const std::string want = std::string(":\x08 \x08") + "\x1B[0;36m\x1B[2J\x1B[H" +
                             "\x1B[1;33m" + "\x1B[44m" + "\x1B[5;10H" + "Hello, caller" +
                             "\x1B[0;44m" + "\x1B[40m" + "\x1B[7H" + "Line one\r\n" +
                             "\x1B[1m" + "Line two" + "\x1B[0m" +
                             "\x1B[7;40H" + "\x1B[5;31m" + "blinking red" + "\x1B[0;32m" +
                             "\x1B[12;5H" + std::string(20, '-') +
                             "\x1B[13;5H" "abc" "\x1B[3D" "\x1B[K" +
                             "\x1B[1;36m" "cyan by code" "\x1B[37m" " white" +
                             "\x1B[20H" + "\x1B[0;36m";
    EXPECT_EQ(Visible(Sent()), Visible(want));
}

TEST_F(TermTest, AnsiCallerSeesWhatTheSysopSees) {
    ConnectCaller(Terminal::Ansi);
    Start();
    termtest::AnsiTerminal terminal;
    DrawDoorScreen();
    terminal.Feed(Sent());
    EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(dev.console), terminal.Screen()), "");
}

TEST_F(TermTest, AvatarCallerSeesWhatTheSysopSees) {
    ConnectCaller(Terminal::Avatar);
    Start();
    termtest::AvatarTerminal terminal;
    DrawDoorScreen();
    std::string sent = Sent();
    EXPECT_NE(sent.find("\x19-\x14"), std::string::npos) << "the repeat goes out as one AVATAR command";
    terminal.Feed(sent);
    EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(dev.console), terminal.Screen()), "");
}

TEST_F(TermTest, PlainTerminalShowsTheSameCharacters) {
    ConnectCaller(Terminal::Tty);
    Start();
    termtest::AnsiTerminal terminal;
    SetForeground(14);
    MoveCursor(10, 5);
    Write("Hello, caller");
    MoveCursor(1, 7);
    WriteLn("Line one");
    MoveCursor(40, 7);   // a row up: the plain terminal stays in its row
    Write("same row");
    MoveCursor(30, 8);   // back along the row over what was written
    RepeatOut('-', 5);
    ClearToEol();
    MoveCursor(3, 12);
    Write("`F12:end");
    std::string sent = Sent();
    EXPECT_EQ(sent.find('\x1B'), std::string::npos) << "no escape sequence for a plain terminal";
    terminal.Feed(sent);
    EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(dev.console), terminal.Screen(), true, false), "");
    EXPECT_EQ(dev.RowText(7).substr(29, 5), "-----");
}

TEST_F(TermTest, AnsiArtPassesThroughToBothSides) {
    ConnectCaller(Terminal::Ansi);
    Start();
    termtest::AnsiTerminal terminal;
    ClearScreen();
    const std::string art =
        "\x1B[0;1;34m\xDA\xC4\xC4\xBF\x1B[0m  \x1B[31;47mred on grey\x1B[0m\r\n"
        "\x1B[3;10H\x1B[1;32m\xB0\xB1\xB2\xDB\x1B[0m\r\n"
        "\x1B[5Cafter five\x1B[10;1Hdown\x1B[2A\x1B[3C up\x1B[K\r\n\x1B[1;5;33;44mbright blink\x1B[0m";
    Write(art);
    std::string sent = Sent();
    EXPECT_NE(sent.find(art), std::string::npos) << "ANSI in text reaches the caller untouched";
    terminal.Feed(sent);
    EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(dev.console), terminal.Screen()), "");
}

}  // namespace
