// The device's byte path: text, codes and AVATAR commands inside it, the
// screen writer's own sequences between, centring, stop keys and echo.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/term/term_fixture.h"
#include "tools/fixtures/language.h"

namespace {

using namespace mivo;
using termtest::Terminal;
using termtest::TermTest;
using termtest::Visible;

// Rows and columns here count from 1. With neither ANSI nor AVATAR the caller's cursor can only be
// moved by bytes that any terminal carries out: blanks to the right, backspaces to the left, line
// ends downwards. From column 5, row 2 to column 3, row 4 that is two line ends, which leave the
// cursor in column 1, and then two blanks. A move upwards has no such byte, so the row stays at 9
// and just the column is reached.
TEST_F(TermTest, PlainTerminalMovesByWritingAndNeverGoesUp) {
    struct TtyCase {
        const char* name;
        int fromCol, fromRow, col, row;
        std::string sent;
        int endCol, endRow;
    };
    const TtyCase cases[] = {
        {"right with spaces", 3, 2, 6, 2, "   ", 6, 2},
        {"left with backspaces", 6, 2, 3, 2, "\x08\x08\x08", 3, 2},
        {"down two rows then along", 5, 2, 3, 4, "\r\n\r\n  ", 3, 4},
        {"up stays in the row", 5, 9, 8, 3, "   ", 8, 9},
        {"up and left stays in the row", 5, 9, 2, 3, "\x08\x08\x08", 2, 9},
    };
    ConnectCaller(Terminal::Tty);
    Start();
    for (const TtyCase& c : cases) {
        dev.console.GotoXY(c.fromCol, c.fromRow);
        // Throws away what has been sent up to here, so that the comparison below sees the bytes
        // of this one move alone.
        Sent();
        MoveCursor(static_cast<uint8_t>(c.col), static_cast<uint8_t>(c.row));
        EXPECT_EQ(Visible(Sent()), Visible(c.sent)) << c.name;
        EXPECT_EQ(CursorColumn(), c.endCol) << c.name;
        EXPECT_EQ(CursorRow(), c.endRow) << c.name;
    }
}

// The colon, backspace, blank and backspace come from ClearScreen itself, since Start sends
// nothing. A colon is shown and wiped again before the clear. Next comes colour 3, as ESC[0;36m
// for ANSI and as ^V^A with attribute 3 otherwise, and then the clear. A plain terminal is sent
// the same bytes as AVATAR.
TEST_F(TermTest, ClearScreenForEachTerminal) {
    struct ClearCase {
        Terminal t;
        std::string sent;
    };
    const ClearCase cases[] = {
        {Terminal::Ansi, ":\x08 \x08\x1B[0;36m\x1B[2J\x1B[H"},
        {Terminal::Avatar, ":\x08 \x08\x16\x01\x03\x0C"},
        {Terminal::Tty, ":\x08 \x08\x16\x01\x03\x0C"},
    };
    for (const ClearCase& c : cases) {
        ConnectCaller(c.t);
        Start();
        // Both the local colour and the one remembered for the caller start away from 3, so the
        // checks below show that the clear resets the two together.
        CurrentAttr() = 0x1E;
        Screen.RemoteAttr = 0x1E;
        // Goes straight to the console, past the screen writer, so the caller's expected bytes do
        // not contain it.
        dev.console.Write("old text");
        ClearScreen();
        EXPECT_EQ(Visible(Sent()), Visible(c.sent)) << termtest::TerminalName(c.t);
        EXPECT_EQ(CurrentAttr(), 3);
        EXPECT_EQ(Screen.RemoteAttr, 3);
        EXPECT_EQ(dev.RowText(0), std::string(80, ' ')) << termtest::TerminalName(c.t);
        EXPECT_EQ(dev.console.GetCell(0, 0).attr, 3);
        EXPECT_EQ(CursorColumn(), 1);
        EXPECT_EQ(CursorRow(), 1);
    }
}

// ANSI and AVATAR have a sequence for this that leaves the cursor in column 10. A plain terminal
// has to be overwritten: 70 blanks cover columns 10 to 79 and leave the cursor in column 80. The
// last column is not written; it is already blank here because the row was filled with 79
// characters.
TEST_F(TermTest, ClearToEndOfLine) {
    struct EolCase {
        Terminal t;
        std::string sent;
    };
    const EolCase cases[] = {
        {Terminal::Ansi, "\x1B[K"},
        {Terminal::Avatar, "\x16\x07"},
        {Terminal::Tty, std::string(70, ' ')},
    };
    for (const EolCase& c : cases) {
        ConnectCaller(c.t);
        Start();
        dev.console.GotoXY(1, 4);
        dev.console.Write(std::string(79, 'x'));
        dev.console.GotoXY(10, 4);
        ClearToEol();
        EXPECT_EQ(Visible(Sent()), Visible(c.sent)) << termtest::TerminalName(c.t);
        EXPECT_EQ(dev.RowText(3), std::string(9, 'x') + std::string(71, ' ')) << termtest::TerminalName(c.t);
        EXPECT_EQ(CursorColumn(), c.t == Terminal::Tty ? 80 : 10);
    }
}

}  // namespace

namespace {

using namespace mivo;
using termtest::Terminal;
using termtest::TermTest;
using termtest::Visible;

// The column of the first character of a row that is not blank.
int FirstColumn(const plat::testing::TestDevices& dev, int row1) {
    // RowText counts rows from 0, while row1 and the result count from 1. That leaves 0 free to
    // mean a row with nothing on it.
    std::string row = dev.RowText(row1 - 1);
    size_t at = row.find_first_not_of(' ');
    return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

// The expected columns are 41 less half the shown length, rounded down: "Hi" gives 41 - 1 = 40,
// "Hello" 41 - 2 = 39, the 11 characters of the caller's name 41 - 5 = 36, and 80 characters
// column 1. Longer text starts in column 1 too. Only a centre code at the start of the piece
// centres it; a later one vanishes and the text stays where it was.
TEST_F(TermTest, CentredLines) {
    struct CentreCase {
        const char* name;
        std::string piece;
        std::string shown;
        int column;
    };
    const CentreCase cases[] = {
        {"small letter code", "`c:Hi", "Hi", 40},
        {"odd length", "`C:Hello", "Hello", 39},
        {"colour code is not counted", "`C:`F14:Welcome", "Welcome", 38},
        {"information code counts as its text", "`C:\x06" "A", "Test Caller", 36},
        {"measured up to the line end", "`C:Hi\r\n", "Hi", 40},
        {"a full line starts in column 1", "`C:" + std::string(80, 'x'), std::string(80, 'x'), 1},
        {"a longer one as well", "`C:" + std::string(90, 'y'), std::string(80, 'y'), 1},
        {"a centre code later in the piece is swallowed", "Hi`C:there", "Hithere", 1},
    };
    ConnectCaller(Terminal::Ansi);
    Start();
    for (const CentreCase& c : cases) {
        ClearScreen();
        MoveCursor(1, 5);
        Write(c.piece);
        EXPECT_EQ(FirstColumn(dev, 5), c.column) << c.name;
        EXPECT_EQ(dev.RowText(4).substr(c.column - 1, c.shown.size()), c.shown) << c.name;
    }
    ClearScreen();
    MoveCursor(1, 5);
    Write("`C:`F14:Welcome");
    // Cells count from 0, so this is column 38 of row 5, where the seven letters begin: 41 - 3.
    EXPECT_EQ(dev.console.GetCell(37, 4).attr, 0x0E) << "centred and in colour 14";
}

// Measuring a centred line changes nothing: a file name that the codes
// collect across writes gets neither the measured bytes nor the spaces that
// move a plain terminal's cursor, whatever the terminal.
TEST_F(TermTest, CentringLeavesACollectedFileNameAlone) {
    // Static, so that the handler below can reach it without a capture. It therefore outlives each
    // round and has to be emptied for the next terminal.
    static std::vector<Text> shown;
    for (Terminal t : {Terminal::Tty, Terminal::Ansi, Terminal::Avatar}) {
        ConnectCaller(t);
        Start();
        shown.clear();
        DoorActions.DisplayFile = [](const Text& name, const Text&, bool) -> uint8_t {
            shown.push_back(name);
            return 0;
        };
        ClearScreen();
        MoveCursor(1, 5);
        // Opens a file name that is still unfinished when the write ends. The next write adds one
        // letter, and the third brings the rest up to the bar that closes the name. Measuring the
        // third piece for centring runs over those same bytes, and must neither add them to the
        // name twice nor call the handler twice.
        Write("\x0B!FO");
        Write("O");
        Write("`C:.ANS|\x06" "AHi");
        ASSERT_EQ(shown.size(), 1u) << termtest::TerminalName(t);
        EXPECT_EQ(Visible(shown[0]), Visible("FOO.ANS")) << termtest::TerminalName(t);
        // What shows of the piece is the caller's name and "Hi": 13 characters.
        EXPECT_EQ(FirstColumn(dev, 5), 35) << termtest::TerminalName(t);
        EXPECT_EQ(dev.RowText(4).substr(34, 13), "Test CallerHi") << termtest::TerminalName(t);
    }
}

// A prompt inserted by ^K] counts by its text: the colour its .RAL file gives
// it shows as colour, not as characters.
TEST_F(TermTest, CentringCountsAPromptWithoutItsColourCode) {
    // The process number keeps test runs that go on at the same time out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("wt-centre-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    fixtures::WriteRal((dir / "ENGLISH.RAL").string(), {{117, 14, "ON "}, {200, 10, "Welcome"}});
    fixtures::WriteLanguageFile((dir / "LANGUAGE.RA").string(), {{"English", (dir / "ENGLISH.RAL").string(), ""}});
    Directories.StartDirectory = dir.string() + "/";
    Config.SystemPath = dir.string() + "/";
    ExitInfo.SetLanguageNumber(1);
    LoadLanguage();
    // The prompt carries its colour as a code in front of the text. Counted as plain characters it
    // would be 12 long and start in column 35; its seven visible letters start in column 38.
    // Without this form the test below would prove nothing, so it stops here.
    ASSERT_EQ(LanguagePrompt(200), "`A10:Welcome");
    ConnectCaller(Terminal::Ansi);
    Start();
    ClearScreen();
    MoveCursor(1, 5);
    Write("`C:\x0B]200");
    EXPECT_EQ(FirstColumn(dev, 5), 38) << "seven characters from column 38";
    EXPECT_EQ(dev.RowText(4).substr(37, 7), "Welcome");
    EXPECT_EQ(dev.console.GetCell(37, 4).attr & 0x0F, 10);
    CloseLanguage();
    std::filesystem::remove_all(dir);
}

TEST_F(TermTest, CodesAndCommandsKeepTheirPlaceInTheText) {
    struct OrderCase {
        const char* name;
        Terminal t;
        std::string piece;
        std::string sent;
    };
    // After the clear the cursor is in column 1, so "ab" leaves it in column 3 and `X10: needs
    // seven steps to the right. Character 65 is A: three of them go out singly for ANSI and as one
    // ^Y run for AVATAR. Some literals are split in two because a letter such as b after \x07
    // would otherwise be read as part of the hex number.
    const OrderCase cases[] = {
        {"colour code", Terminal::Ansi, "ab`F14:cd", "ab\x1B[1;33m" "cd"},
        {"cursor code", Terminal::Ansi, "ab`X10:cd", "ab\x1B[7C" "cd"},
        {"repeat code writes inside the write", Terminal::Ansi, "x`D65,3:y", "xAAAy"},
        {"repeat code for AVATAR", Terminal::Avatar, "x`D65,3:y", "x\x19" "A\x03y"},
        {"bell", Terminal::Ansi, "a\x07" "b", "a\x07" "b"},
        {"AVATAR command in the text", Terminal::Avatar, "a\x16\x01\x1E" "b", "a\x16\x01\x1E" "b"},
        {"AVATAR clear in the text", Terminal::Avatar, "a\x0C" "b", "a\x16\x01\x03\x0C" "b"},
        {"AVATAR repeat pattern expands", Terminal::Avatar, "a\x16\x19\x02xy\x03" "b", "axyxyxyb"},
        {"ANSI text untouched", Terminal::Ansi, "a\x1B[1;31mb", "a\x1B[1;31mb"},
    };
    for (const OrderCase& c : cases) {
        ConnectCaller(c.t);
        Start();
        ClearScreen();
        Sent();
        Write(c.piece);
        EXPECT_EQ(Visible(Sent()), Visible(c.sent)) << c.name;
    }
}

TEST_F(TermTest, OnePieceGoesOutInOneSend) {
    ConnectCaller(Terminal::Ansi);
    Start();
    size_t before = dev.caller.sendCalls;
    Write(std::string(100, 'a'));
    EXPECT_EQ(dev.caller.sendCalls - before, 1u);
    before = dev.caller.sendCalls;
    Write(std::string(300, 'b'));
    // 300 bytes make two full pieces of 128 and one of 44.
    EXPECT_EQ(dev.caller.sendCalls - before, 3u) << "a long write is handed on in pieces of 128";
    EXPECT_EQ(Sent(), std::string(100, 'a') + std::string(300, 'b'));

    // Control bytes that are shown as glyphs, ANSI colour and line ends do
    // not split a piece.
    const std::string glyphs("\x03\x04\x1B[1;31m\x00\x1C\x1E\x10\x11\r\n\x0E\x0F", 17);
    before = dev.caller.sendCalls;
    Write(glyphs);
    EXPECT_EQ(dev.caller.sendCalls - before, 1u);
    EXPECT_EQ(Visible(Sent()), Visible(glyphs));
}

// A long write (a display file's) keeps its pieces of 128 but hands the
// port what they gathered in sends as large as the port takes without
// waiting for the line; a port that cannot take more now gets every piece
// by itself. The caller gets the same bytes either way.
TEST_F(TermTest, ALongWriteGoesOutInSendsAsLargeAsThePortTakes) {
    std::string text;
    while (text.size() < 300 * 1024) text += "\x1B[1;33m\xDB\xDB\xB0 line of a long screen `F14:coloured\r\n";
    struct Case {
        const char* name;
        size_t room;
    };
    const Case cases[] = {
        {"a port that takes all of it", static_cast<size_t>(-1)},
        {"a port that takes 16 KB now", 16 * 1024},
        {"a port that takes nothing now", 0},
    };
    // Rounded up, so that a short last piece counts as one.
    const size_t pieces = (text.size() + 127) / 128;
    std::string want;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectCaller(Terminal::Ansi);
        Start();
        ClearScreen();
        Sent();
        // Set after the clear has been drained, so the limit and the count of sends apply to the
        // long write alone.
        dev.caller.sendRoom = c.room;
        const size_t before = dev.caller.sendCalls;
        WriteBytes(text.data(), text.size());
        const size_t sends = dev.caller.sendCalls - before;
        const std::string got = Sent();
        if (c.room == 0) {
            // With no room nothing may be gathered, so there is at least one send for each piece;
            // one more is allowed for.
            EXPECT_GE(sends, pieces);
            EXPECT_LE(sends, pieces + 1);
        } else {
            // Sends of up to 128 KB, each at most a piece past the room.
            const size_t limit = std::min<size_t>(c.room, 128 * 1024);
            // No send exceeds the limit by more than a piece, which gives the fewest sends
            // possible. With room for 16 KB that is 16384 + 128 = 16512 bytes a send. The upper
            // bound fails if the pieces go out without being gathered.
            EXPECT_GE(sends, got.size() / (limit + 128));
            EXPECT_LE(sends, got.size() / limit + 2);
        }
        // The first port's bytes become the measure for the other two.
        if (want.empty()) want = got;
        EXPECT_EQ(got.size(), want.size());
        // Compared as a plain truth value, so that a failure does not print two texts of some 300
        // KB.
        EXPECT_TRUE(got == want) << "the caller's bytes differ";
        EXPECT_EQ(got.find("`F14:"), std::string::npos) << "the code is carried out";
        EXPECT_NE(got.find("coloured\r\n\x1B[1;33m"), std::string::npos);
    }
}

TEST_F(TermTest, TextBeforeAHangUpCodeReachesTheCallerFirst) {
    ConnectCaller(Terminal::Ansi);
    Start();
    // The code ends the door by throwing out of Write. Text gathered before it has to be sent
    // before the line is dropped, or the caller would lose the goodbye; what follows the code is
    // never reached.
    EXPECT_THROW(Write("Goodbye!\x0BX never seen"), DoorEndUnwind);
    EXPECT_EQ(Sent(), "Goodbye!");
    EXPECT_EQ(dev.caller.dtrDrops, 1);
}

// An AVATAR run takes three bytes whatever its length, so two characters are cheaper sent as they
// are. A count of 0 sends nothing and leaves the row untouched.
TEST_F(TermTest, RepeatOutForEachTerminal) {
    struct RepeatCase {
        Terminal t;
        uint8_t count;
        std::string sent;
    };
    const RepeatCase cases[] = {
        {Terminal::Ansi, 5, "*****"},
        {Terminal::Avatar, 5, "\x19*\x05"},
        {Terminal::Avatar, 2, "**"},
        {Terminal::Tty, 3, "***"},
        {Terminal::Ansi, 0, ""},
    };
    for (const RepeatCase& c : cases) {
        ConnectCaller(c.t);
        Start();
        dev.console.GotoXY(1, 3);
        // The dots show exactly which cells are overwritten: a count of 5 from column 2 must leave
        // one dot before the stars and four after them.
        dev.console.Write(std::string(10, '.'));
        dev.console.GotoXY(2, 3);
        Sent();
        RepeatOut('*', c.count);
        EXPECT_EQ(Visible(Sent()), Visible(c.sent)) << termtest::TerminalName(c.t) << " " << int(c.count);
        EXPECT_EQ(dev.RowText(2).substr(0, 10), "." + std::string(c.count, '*') + std::string(9 - c.count, '.'));
    }
}

TEST_F(TermTest, TypedLineIsEchoedToBothSides) {
    ConnectCaller(Terminal::Ansi);
    Start();
    dev.console.GotoXY(1, 2);
    // The backquote starts a code in written text, but a typed one has to be echoed and returned
    // as an ordinary character.
    dev.caller.Send("a`b\r");
    EXPECT_EQ(ReadLn(), "a`b");
    EXPECT_EQ(Visible(Sent()), Visible("a`b\r\n")) << "each character once";
    EXPECT_EQ(dev.RowText(1).substr(0, 4), "a`b ");
    EXPECT_EQ(CursorRow(), 3);

    // The first two backspaces meet an empty line. The third rubs out the x, which takes a
    // backspace, a blank and a backspace on the caller's side.
    dev.caller.Send("\x08\x08x\x08y\r");
    EXPECT_EQ(ReadLn(), "y");
    EXPECT_EQ(Visible(Sent()), Visible("x\x08 \x08y\r\n")) << "backspace at the start echoes nothing";
}

TEST_F(TermTest, StopKeyFromTheCallerStopsTheOutput) {
    ConnectCaller(Terminal::Ansi);
    Start();
    SetStopKeys("sS");
    // The key is already waiting when the output starts. The test leaves open how much still gets
    // out, as long as it is less than the whole write.
    dev.caller.Send("S");
    Write(std::string(120, 'a'));
    Write("more");
    std::string sent = Sent();
    EXPECT_LT(sent.size(), 120u);
    EXPECT_EQ(sent.find("more"), std::string::npos) << "stopped output stays stopped";
    // The key that stopped the output is still there for the door to read, so it can tell which
    // one was pressed.
    EXPECT_EQ(GetKey(), 'S');
}

TEST_F(TermTest, OtherKeyFromTheCallerLetsTheOutputRun) {
    ConnectCaller(Terminal::Ansi);
    Start();
    SetStopKeys("sS");
    dev.caller.Send("x");
    Write(std::string(120, 'a'));
    EXPECT_EQ(Sent(), std::string(120, 'a'));
    EXPECT_EQ(StopKeys.Keys(), "sS");
    // The x is no longer waiting after the write: a key that stops nothing is not kept for the
    // door.
    EXPECT_FALSE(PollInput());
}

}  // namespace
