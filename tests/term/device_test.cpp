// The door text device behind the standard streams, and the console-only
// standard output before it is installed.
#include <iostream>

#include "tests/term/term_fixture.h"

namespace {

using namespace mivo;
using termtest::TermTest;

TEST_F(TermTest, BeforeTheDeviceStandardOutputIsTheConsole) {
    std::cout << "Unable to start\nSecond line";
    Write("!");
    EXPECT_EQ(dev.RowText(0).substr(0, 15), "Unable to start");
    EXPECT_EQ(dev.RowText(1).substr(0, 12), "Second line!") << "a lone LF starts the next line at column 1";
}

TEST_F(TermTest, InstallAndRestoreKeepTheProgramsStreams) {
    std::streambuf* out = std::cout.rdbuf();
    std::streambuf* in = std::cin.rdbuf();
    std::ios::fmtflags flags = std::cout.flags();
    InstallDoorDevice();
    EXPECT_TRUE(DoorDeviceInstalled());
    EXPECT_NE(std::cout.rdbuf(), out);
    EXPECT_NE(std::cin.rdbuf(), in);
    EXPECT_TRUE(std::cout.flags() & std::ios::unitbuf);
    RestoreStandardFiles();
    EXPECT_FALSE(DoorDeviceInstalled());
    EXPECT_EQ(std::cout.rdbuf(), out);
    EXPECT_EQ(std::cin.rdbuf(), in);
    EXPECT_EQ(std::cout.flags(), flags);
}

TEST_F(TermTest, EndOfTheDoorInsideAWritePassesThroughTheStream) {
    Start();
    Kit.LocalMode = false;   // a remote call without carrier: the next poll ends the door
    // The stream is marked bad by the escape; the door is ending then, and
    // the exit handler puts the program's own stream back.
    EXPECT_THROW(std::cout << "text", DoorEndUnwind);
    std::cout.clear();
    EXPECT_THROW(std::cout << 'x', DoorEndUnwind);
    std::cout.clear();
    EXPECT_THROW(std::cout << 42, DoorEndUnwind);
    std::cout.clear();
    EXPECT_THROW(std::cout << std::endl, DoorEndUnwind);
    std::cout.clear();
    EXPECT_THROW(Write("text"), DoorEndUnwind);
    dev.keyboard.Type("abc\r");
    std::string line;
    EXPECT_THROW(std::getline(std::cin, line), DoorEndUnwind);
    RestoreStandardFiles();
    EXPECT_TRUE(std::cout.good()) << "the program's own stream is usable again";
}

TEST_F(TermTest, StopKeyEndsTheOutputAndIsReadNext) {
    Start();
    SetStopKeys("sS");
    dev.keyboard.Type("s");
    Write(Text(100, 'a'));
    ASSERT_TRUE(StopKeys.Armed());
    EXPECT_EQ(StopKeys.Keys(), Text("\0sS", 3)) << "the set is marked as triggered";
    EXPECT_EQ(GetKey(), 's');
}

TEST_F(TermTest, OtherKeysDuringStoppableOutputAreSwallowed) {
    Start();
    SetStopKeys("sS");
    dev.keyboard.Type("x");
    dev.keyboard.Extended(59);
    Write(Text(100, 'a'));
    EXPECT_EQ(StopKeys.Keys(), "sS");
    EXPECT_FALSE(PollInput()) << "no key is left for the program";
}

struct ReadCase {
    const char* name;
    std::string keys;
    std::string line;
};

TEST_F(TermTest, TypedLines) {
    const ReadCase cases[] = {
        {"plain with a backtick", "a`b\r", "a`b"},
        {"backspace at the start does nothing", "\x08\x08x\r", "x"},
        {"backspace removes the last character", "ab\x08" "c\r", "ac"},
        {"control keys are ignored", "a\x01\x1B\x7F" "b\r", "a\x7F" "b"},
        {"an extended key is ignored whole", std::string("a\0\x48" "b\r", 5), "ab"},
        {"high characters are kept", "\x82\xE9\r", "\x82\xE9"},
    };
    Start();
    for (const ReadCase& c : cases) {
        dev.keyboard.Type(c.keys);
        EXPECT_EQ(DeviceReadLine(), c.line + "\r\n") << c.name;
    }
}

TEST_F(TermTest, TypedLinesFromTheCallersTerminal) {
    // The keys as a modern terminal sends them: its Backspace is 7Fh, which
    // erases as ^H does (the local keyboard's 7Fh above stays a character);
    // its Delete, cursor and function keys change nothing.
    const ReadCase cases[] = {
        {"DEL erases the last character", "ab\x7f" "c\r", "ac"},
        {"DEL at the start does nothing", "\x7f\x7fx\r", "x"},
        {"keys sent as escape sequences are ignored", "a\x1b[3~\x1b[D\x1bOP\x1b[24~b\r", "ab"},
    };
    ConnectCaller(termtest::Terminal::Ansi);
    Start();
    for (const ReadCase& c : cases) {
        dev.caller.Send(c.keys);
        EXPECT_EQ(DeviceReadLine(), c.line + "\r\n") << c.name;
    }
    const std::string echo = Sent();
    EXPECT_NE(echo.find("ab\x08 \x08" "c"), std::string::npos) << "the erase is echoed: " << termtest::Visible(echo);
}

TEST_F(TermTest, TypedLineStopsAt126Characters) {
    Start();
    dev.keyboard.Type(std::string(130, 'x') + "\x08y\r");
    EXPECT_EQ(DeviceReadLine(), std::string(125, 'x') + "y\r\n")
        << "keys beyond the limit are refused; editing still works";
}

TEST_F(TermTest, ProgramReadsLinesThroughItsStandardInput) {
    Start();
    dev.keyboard.Type("first\rsecond line\r42\r");
    std::string line;
    std::getline(std::cin, line);
    EXPECT_EQ(line, "first");
    EXPECT_EQ(ReadLn(), "second line");
    int n = 0;
    std::cin >> n;
    EXPECT_EQ(n, 42);
}

}  // namespace
