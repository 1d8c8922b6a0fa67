// AVATAR commands in text written through the door's output: repeat
// patterns come back through the whole path, and the caller's AVATAR
// terminal ends up showing what the sysop's console shows.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "codes_fixture.h"
#include "tests/term/vterm_screen.h"

namespace {

using mivo::Text;

class OutputPath : public codes_test::OutputFixture {};

// A pattern of n levels: each level repeats the one inside it once, the
// innermost is the letter Q.
std::string NestedPattern(int levels) {
    std::string p = "Q";
    for (int i = 0; i < levels; ++i) p = "\x16\x19" + std::string(1, static_cast<char>(p.size())) + p + "\x01";
    return p;
}

TEST_F(OutputPath, RepeatPatternPassesThePathAgain) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain pattern", {Text("\x16\x19\x02" "ab\x03", 6)}, "ababab"},
        {"codes inside the pattern expand", {Text("\x16\x19\x03-\x0BW\x02", 7)}, "-03-03"},
        {"count 0 shows nothing", {Text("\x16\x19\x02" "ab\x00", 6)}, ""},
        {"split over two writes", {Text("\x16\x19\x02" "a", 4), Text("b\x02", 2)}, "abab"},
        {"a pattern inside a pattern", {Text("\x16\x19\x06x\x16\x19\x01y\x03\x02", 10)}, "xyyyxyyy"},
        {"four levels of patterns still show", {NestedPattern(4)}, "Q"},
        {"a fifth level is dropped", {NestedPattern(5)}, ""},
    };
    mivo::Line.NodeNumber = 3;
    StartDoor(false, true);
    for (const Case& c : cases) {
        mivo::ResetCodeState();
        td.console.ClearWindow();
        for (const std::string& w : c.writes) mivo::Write(w);
        const std::string sent = Remote();
        EXPECT_EQ(RowText(1).substr(0, c.shown.size() + 1), c.shown + " ") << c.name;
        EXPECT_EQ(sent.find("\x16\x19"), std::string::npos) << c.name << ": no pattern reaches the caller";
        EXPECT_NE(sent.find(c.shown), std::string::npos) << c.name << ": the caller gets the expanded text";
    }
}

TEST_F(OutputPath, OpenCommandAfterAPatternTakesTheTextThatFollows) {
    StartDoor(false, true);
    // The pattern holds ^V alone; its one copy leaves ^V collecting, and the
    // text after the pattern completes the attribute command.
    mivo::Write(Text("\x16\x19\x01\x16\x01\x01\x1E" "c", 8));
    EXPECT_EQ(mivo::CurrentAttr(), 0x1E);
    EXPECT_EQ(At(1, 1), (plat::Cell{'c', 0x1E}));
}

TEST_F(OutputPath, PatternOutputIsBounded) {
    StartDoor(false, true);
    // The largest plain pattern: 255 copies of 251 bytes, all of them shown.
    mivo::Write(Text("\x16\x19\xFB", 3) + std::string(251, 'p') + "\xFF");
    std::string sent = Remote();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 'p'), 255 * 251);

    // 255 copies of a pattern that itself repeats z 255 times would be 65025
    // z's from 9 bytes; the nested output stops at 4 x 255 x 5 bytes.
    mivo::Write(Text("\x16\x19\x05\x16\x19\x01z\xFF\xFF", 9));
    sent = Remote();
    const auto zs = std::count(sent.begin(), sent.end(), 'z');
    EXPECT_GT(zs, 4000);
    EXPECT_LE(zs, 4 * 255 * 5);
    mivo::Write("after");
    EXPECT_NE(Remote().find("after"), std::string::npos) << "text after it is not held back";
}

TEST_F(OutputPath, AvatarCallerSeesWhatTheSysopSees) {
    StartDoor(false, true);
    const std::string screen = std::string("\x0C\x16\x01\x1E" "Hello") + "\x16\x08\x05\x0A" "World" +
                               "\x19*\x0A" + "\x16\x08\x0A\x01" + "\x16\x0D\x4F#\x03\x05" + "\x16\x08\x14\x14" +
                               "\x16\x0C\x2A\x02\x10" + "\x16\x01\x07" "line one\r\nline two\r\n" +
                               "\x16\x0A\x01\x04\x01\x06\x50" + "\x16\x0B\x02\x01\x05\x0C\x28" + "\x16\x08\x05\x0A" +
                               "\x16\x0E" + "\x16\x09XY" + "\x16\x06z" + "\x16\x02" "blink" + "\x16\x08\x07\x46" +
                               "\x16\x07" + "\x16\x03\x16\x03\x16\x05" "up" + "\r\n\x16\x19\x02" "ab\x05";
    mivo::Write(screen);
    termtest::AvatarTerminal terminal;
    terminal.Feed(Remote());
    EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(td.console), terminal.Screen()), "");
}

}  // namespace
