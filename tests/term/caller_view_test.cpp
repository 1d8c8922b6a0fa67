// What the caller's terminal shows is what the sysop's console shows: a
// program that clears, colours, moves and writes sends exactly the screen
// writer's and the device's bytes, and a terminal fed them ends up with the
// console's 80 x 25 cells.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>
#include <thread>

#include "platform/internal.h"
#include "tests/support/processes.h"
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

// What an ANSI caller gets for DrawDoorScreen, byte for byte.
std::string AnsiBytesOfTheDoorScreen() {
    return std::string(":\x08 \x08") + "\x1B[0;36m\x1B[2J\x1B[H" +
                             "\x1B[1;33m" + "\x1B[44m" + "\x1B[5;10H" + "Hello, caller" +
                             "\x1B[0;44m" + "\x1B[40m" + "\x1B[7H" + "Line one\r\n" +
                             "\x1B[1m" + "Line two" + "\x1B[0m" +
                             "\x1B[7;40H" + "\x1B[5;31m" + "blinking red" + "\x1B[0;32m" +
                             "\x1B[12;5H" + std::string(20, '-') +
                             "\x1B[13;5H" "abc" "\x1B[3D" "\x1B[K" +
                             "\x1B[1;36m" "cyan by code" "\x1B[37m" " white" +
                             "\x1B[20H" + "\x1B[0;36m";
}

TEST_F(TermTest, AnsiCallerGetsExactlyTheScreenWritersBytes) {
    ConnectCaller(Terminal::Ansi);
    Start();
    DrawDoorScreen();
    const std::string want = AnsiBytesOfTheDoorScreen();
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

// The real ANSI art: the shared art beside the sources where it is there,
// else the copies among the fuzz seeds.
std::vector<std::filesystem::path> ArtFiles() {
    std::vector<std::filesystem::path> files;
    const std::string root = MIVO_SOURCE_DIR;
    for (const char* name : {"bs-alove.ans", "bs-ansilove.ans", "cl-al02.ans", "cl-al05.ans", "n-silove.ans"}) {
        for (const std::string& dir : {root + "/../shared/art", std::string("/work/shared/art"), root + "/fuzz/corpus/output_path"}) {
            const std::filesystem::path p = std::filesystem::path(dir) / name;
            if (std::filesystem::exists(p)) {
                files.push_back(p);
                break;
            }
        }
    }
    return files;
}

std::string ArtText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string art((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Up to the SAUCE record (128 bytes at the end, often after a ^Z).
    if (art.size() >= 128 && art.compare(art.size() - 128, 5, "SAUCE") == 0) art.resize(art.size() - 128);
    return art.substr(0, art.find('\x1A'));
}

// The same output written for a caller whose terminal shows code page 437
// and for one whose terminal shows UTF-8: each terminal, reading the bytes
// its own way, shows the same cells. For an ANSI caller the code page 437
// terminal is a PC's, which draws a control byte of the text as its glyph;
// both go to the next line after column 80 as a PC does, so that only the
// characters tell them apart. A plain terminal takes the door's clear (an
// AVATAR command) as the controls it is, both of them.
class CallerCharsets : public TermTest {
protected:
    void TearDown() override {
        unsetenv("MIVO_CALLER_CHARSET");
        TermTest::TearDown();
    }
    std::string SentTo(const char* charset, Terminal t, const std::function<void()>& draw) {
        mivo::ResetKit();
        mivo::ExitInfo.SetStatusPage(10);
        mivo::Kit.DoorStarted = true;
        setenv("MIVO_CALLER_CHARSET", charset, 1);
        SetTerminal(t);
        ConnectCaller(t);
        Start();
        // Some art holds ^A, which waits for Enter: the sysop has it ready.
        dev.keyboard.Type(std::string(16, '\r'));
        draw();
        mivo::FlushOutput();
        const std::string sent = Sent();
        mivo::ResetKit();
        return sent;
    }
    // Empty when both terminals show the same; otherwise where they part.
    std::string Compare(Terminal t, const std::function<void()>& draw) {
        termtest::AnsiTerminal cp437, utf8;
        const std::string bytes = SentTo("cp437", t, draw);
        const std::string line = SentTo("utf8", t, draw);
        if (t == Terminal::Ansi) {
            cp437.FeedReadAsPc(bytes);
            utf8.FeedUtf8ReadAsPc(line);
        } else {
            cp437.Feed(bytes);
            utf8.FeedUtf8(line);
        }
        if (line == bytes && bytes.find_first_of(std::string("\x80\xB0\xC4\xDB\xF9")) != std::string::npos)
            return "the UTF-8 caller got code page 437";
        return termtest::ScreenDifferences(cp437.Screen(), utf8.Screen());
    }
};

TEST_F(CallerCharsets, AUtf8CallerSeesTheCodePage437CallersScreen) {
    for (Terminal t : {Terminal::Ansi, Terminal::Tty}) {
        SCOPED_TRACE(termtest::TerminalName(t));
        EXPECT_EQ(Compare(t, [] {
                      DrawDoorScreen();
                      Write("`D219,20:`D176,3:\xC9\xCD\xBB\xFE\xFF end");
                  }),
                  "");
    }
    const std::vector<std::filesystem::path> art = ArtFiles();
    ASSERT_FALSE(art.empty());
    for (const auto& file : art) {
        SCOPED_TRACE(file.filename().string());
        const std::string text = ArtText(file);
        EXPECT_EQ(Compare(Terminal::Ansi, [&] {
                      ClearScreen();
                      for (size_t i = 0; i < text.size(); i += 200) Write(text.substr(i, 200));
                  }),
                  "");
    }
}

// The art pack's screens as display files, shown to every kind of caller
// whose terminal reads colours: all see the screen a PC's ANSI terminal
// shows the code page 437 ANSI caller, and so does the sysop. Where the art
// holds control bytes as pictures (a heart, a bar), a UTF-8 caller gets
// their glyphs, and an AVATAR caller gets those his terminal would take for
// commands (^L, ^V, ^Y) in a form that draws them.
TEST_F(CallerCharsets, ArtScreensLookTheSameToEveryCaller) {
    const std::vector<std::filesystem::path> art = ArtFiles();
    ASSERT_FALSE(art.empty());
    for (const auto& file : art) {
        SCOPED_TRACE(file.filename().string());
        termtest::CellScreen pc;
        for (const termtest::ColourCaller& c : termtest::kColourCallers) {
            SCOPED_TRACE(c.name);
            termtest::CellScreen console;
            const std::string sent = SentTo(termtest::CharsetOf(c), c.avatar ? Terminal::Avatar : Terminal::Ansi, [&] {
                ClearScreen();
                // (The sysop's Enter that SentTo has ready is the result.)
                EXPECT_NE(mivo::DisplayFile(file.string(), "", false), 1) << "the file was found";
                console = termtest::FromConsole(dev.console);
            });
            const termtest::CellScreen seen = termtest::SeenByPcCaller(sent, c.avatar, c.utf8);
            if (&c == &termtest::kColourCallers[0]) pc = seen;
            EXPECT_EQ(termtest::ScreenDifferences(pc, seen), "") << "the caller's screen against the PC's";
            EXPECT_EQ(termtest::ScreenDifferences(console, seen), "") << "the sysop's screen against the caller's";
        }
    }
}

// The same door screen, now to a caller on a real socket handed to the
// door as fd:N: the bytes on the wire and the caller's view of them.
class CallerOnSocket : public TermTest {
protected:
    void TearDown() override {
        mivo::ResetFossilState();
        TermTest::TearDown();
        if (reader_.joinable()) {
            shutdown(sv_[0], SHUT_RDWR);
            reader_.join();
        }
        if (sv_[0] >= 0) close(sv_[0]);
        if (sv_[1] >= 0) close(sv_[1]);
        unsetenv("MIVO_COM1");
    }
    // The door's side is sv_[0]; what arrives at sv_[1] is collected until
    // the door's side stops sending.
    void Connect(Terminal t) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
        reader_ = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = read(sv_[1], buf, sizeof buf)) > 0) wire_.append(buf, static_cast<size_t>(n));
        });
        setenv("MIVO_COM1", ("fd:" + std::to_string(sv_[0])).c_str(), 1);
        plat::Dev().openPort = &plat::OpenComPort;
        mivo::Kit.LocalMode = false;
        mivo::ExitInfo.SetConnectSpeed(9600);
        mivo::ExitInfo.SetUserName("Test Caller");
        mivo::Line.ComPort = 1;
        mivo::StartFossil();
        ASSERT_TRUE(mivo::CarrierPresent());
        SetTerminal(t);
    }
    // Everything the door sent, telnet commands taken out.
    std::string Received() {
        mivo::WaitOutputDrained();
        shutdown(sv_[0], SHUT_WR);
        reader_.join();
        return testsupport::TelnetFilter().Take(wire_);
    }
    int sv_[2] = {-1, -1};
    std::thread reader_;
    std::string wire_;
};

TEST_F(CallerOnSocket, AnsiCallerGetsTheScreenWritersBytesAndSeesWhatTheSysopSees) {
    Connect(Terminal::Ansi);
    Start();
    DrawDoorScreen();
    const std::string got = Received();
    const std::string want = AnsiBytesOfTheDoorScreen();
    EXPECT_EQ(Visible(got), Visible(want));
    termtest::AnsiTerminal terminal;
    terminal.Feed(got);
    EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(dev.console), terminal.Screen()), "");
}

// Keys typed on the socket, each echoed as the line editor echoes it (a
// move, a colour, the character) while the door waits for the next one: the
// caller's screen and the sysop's agree. A key that comes right before the
// caller hangs up is still read, and then the door ends for the lost
// carrier.
TEST_F(CallerOnSocket, TypedKeysAreEchoedAsTheSysopSeesThemAndTheLastKeyBeforeAHangUpIsRead) {
    // The door's real wait on the socket and the real clock: the key wakes
    // the wait as it does in a run.
    plat::Dev().wait = nullptr;
    plat::Dev().keyboard = nullptr;
    plat::Dev().clock = &plat::RealClock();
    mivo::ExitInfo.SetTimeLeft(60);
    Connect(Terminal::Ansi);
    Start();
    mivo::ClearScreen();
    const std::string typed = "hi!";
    for (size_t i = 0; i < typed.size(); ++i) {
        ASSERT_EQ(write(sv_[1], &typed[i], 1), 1);
        ASSERT_EQ(mivo::GetKey(), static_cast<uint8_t>(typed[i]));
        mivo::MoveCursor(static_cast<uint8_t>(10 + i), 18);
        mivo::SetForeground(static_cast<uint8_t>(8 + i));
        mivo::Write(std::string(1, typed[i]));
    }
    mivo::WaitOutputDrained();
    EXPECT_EQ(dev.RowText(17).substr(9, 3), typed);

    // The caller types one more key and hangs up at once.
    ASSERT_EQ(write(sv_[1], "q", 1), 1);
    shutdown(sv_[1], SHUT_RDWR);
    EXPECT_EQ(mivo::GetKey(), 'q') << "the caller's last key";
    EXPECT_FALSE(mivo::CarrierPresent());
    EXPECT_THROW(mivo::PollInput(), mivo::DoorEndUnwind) << "the lost carrier ends the door";

    reader_.join();
    termtest::AnsiTerminal terminal;
    terminal.Feed(testsupport::TelnetFilter().Take(wire_));
    EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(dev.console), terminal.Screen()), "");
}

TEST_F(CallerOnSocket, AvatarCallerSeesWhatTheSysopSees) {
    Connect(Terminal::Avatar);
    Start();
    DrawDoorScreen();
    const std::string got = Received();
    EXPECT_NE(got.find("\x19-\x14"), std::string::npos) << "the repeat goes out as one AVATAR command";
    EXPECT_EQ(got.find('\x1B'), std::string::npos) << "no ANSI sequence: " << Visible(got);
    termtest::AvatarTerminal terminal;
    terminal.Feed(got);
    EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(dev.console), terminal.Screen()), "");
}

}  // namespace

namespace {

TEST_F(TermTest, AMoveAfterAWriteToColumn80LandsRightOnBothKindsOfTerminal) {
    // The console goes to the next line as soon as column 80 is written; a
    // VT-style terminal keeps its cursor in column 80 until the next
    // character. A move counted from "here" would part them by a row.
    struct Case {
        const char* name;
        int col, row;   // where the program moves next
    };
    const Case cases[] = {
        {"along the next row", 10, 6},
        {"to the start of the next row", 1, 6},
        {"down the same column as the cursor stands in on the console", 1, 8},
        {"back up the row that was filled", 40, 5},
        {"right below", 80, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ConnectCaller(Terminal::Ansi);
        Start();
        ClearScreen();
        MoveCursor(71, 5);
        Write("0123456789");   // fills columns 71-80 of row 5
        MoveCursor(static_cast<uint8_t>(c.col), static_cast<uint8_t>(c.row));
        Write("X");
        FlushOutput();
        termtest::AnsiTerminal remote;
        remote.Feed(Sent());
        // An X written into column 80 leaves the two cursors apart again.
        EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(dev.console), remote.Screen(), c.col != 80), "");
        EXPECT_EQ(dev.RowText(c.row - 1)[c.col - 1], 'X');
    }
    // Once the cursor has moved on, short moves are used again.
    SetUp();
    ConnectCaller(Terminal::Ansi);
    Start();
    ClearScreen();
    MoveCursor(71, 5);
    Write("0123456789");
    MoveCursor(10, 6);
    Sent();
    MoveCursor(12, 6);
    EXPECT_EQ(Visible(Sent()), Visible("\x1B[2C"));
}

}  // namespace
