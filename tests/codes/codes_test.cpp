// The inline codes of door text: backtick codes, control bytes, the four
// collections, the ^K and ^F information codes with the files they read, and
// caller-written text in which the codes that reach outside stay inert.
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "codes_fixture.h"
#include "tools/fixtures/language.h"

namespace {

using mivo::Text;

namespace fs = std::filesystem;

// What the ^K! and ^X codes handed on.
struct Handed {
    // Name, stop keys and paging flag of each display, in call order. A display is noted before it
    // runs, so an outer file stands ahead of the files it names.
    std::vector<std::tuple<Text, Text, bool>> displays;
    std::vector<Text> commands;
    // The console's characters, row after row without line ends, as they stood when the latest
    // command was handed on. Attributes are not kept.
    std::string screenDuringCommand;
    bool realDisplay = false;   // hand the file on to DisplayFile as well
};
// Global because the hooks are plain function pointers and carry no state of their own. SetUp
// replaces it, so nothing recorded passes from one test to the next.
Handed handed;

// Stands in for the display action. Recording comes before the call to DisplayFile, since that
// call can come back here for a nested file.
uint8_t RecordDisplay(const Text& name, const Text& stopKeys, bool paging) {
    handed.displays.emplace_back(name, stopKeys, paging);
    return handed.realDisplay ? mivo::DisplayFile(name, stopKeys, paging) : 0;
}

// Stands in for running a program. The screen is copied at the moment of the call because the
// console is put back once the command returns.
void RecordCommand(const Text& command) {
    handed.commands.push_back(command);
    handed.screenDuringCommand.clear();
    for (int r = 0; r < plat::kRows; ++r)
        for (int c = 0; c < plat::kColumns; ++c)
            handed.screenDuringCommand += static_cast<char>(plat::Dev().console->GetCell(c, r).ch);
}

// Gives each test its own directory and an empty record of actions on top of the base fixture. The
// hooks are not set here: a test that wants them recorded calls HookActions or sets one itself.
class Codes : public codes_test::OutputFixture {
protected:
    void SetUp() override {
        OutputFixture::SetUp();
        handed = Handed();
        // Short: CONFIG.RA holds directories of at most 60 characters.
        static int serial = 0;
        // The process id keeps test processes running side by side apart, and the serial number
        // keeps the tests within one process apart.
        dir_ = fs::temp_directory_path() / ("wtc-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        // A process id can come round again, so a directory left by an earlier run is emptied
        // before use.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        OutputFixture::TearDown();
        fs::remove_all(dir_);
    }

    // Records both actions. A test that needs a file really shown either sets handed.realDisplay
    // as well or hooks only RunExternal.
    void HookActions() {
        mivo::DoorActions.DisplayFile = &RecordDisplay;
        mivo::DoorActions.RunExternal = &RecordCommand;
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // Binary mode keeps control bytes and CR LF as given. An existing file is replaced, and the
    // temporary stream closes it at the end of the statement, so it can be read on the next line.
    void MakeFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    // What Pass returns on the console's first row, from column 1.
    std::string Shown(const std::string& bytes) {
        // Only the console is prepared. The attribute, a half-read code or collection, and the
        // output waiting in Remote all carry over from earlier calls, which several tests depend
        // on.
        Goto(1, 1);
        td.console.ClearWindow();
        Pass(bytes);
        std::string row = RowText(1);
        // Trailing blanks are cut. On an empty row the search gives npos, and npos + 1 wraps to 0,
        // so the result is "". Where trailing spaces count, the tests put a bar after them.
        return row.substr(0, row.find_last_not_of(' ') + 1);
    }

    fs::path dir_;
};

// ---------------------------------------------------------------------------
// Backtick codes
// ---------------------------------------------------------------------------

TEST_F(Codes, MalformedCodesAreShownAsTyped) {
    struct Case {
        const char* name;
        std::string text, shown;
    };
    // A code that breaks off must give back what it had swallowed. In `F1F2: the second F cannot
    // belong to the argument, so `F1 comes out again and the rest follows as text.
    const std::vector<Case> cases = {
        {"two backticks show one", "a``b", "a`b"},
        {"backtick and space", "` x", "` x"},
        {"a digit cannot follow the backtick", "`5x", "`5x"},
        {"a colon cannot follow the backtick", "`:x", "`:x"},
        {"unknown letter", "`Q1:", "`Q1:"},
        {"letter after the argument", "`F1F2:", "`F1F2:"},
        {"space inside the argument", "`F1 x", "`F1 x"},
        {"a backtick inside a code shows both", "`A1`F", "`A1`F"},
        {"plain text", "Hello", "Hello"},
    };
    for (const Case& c : cases) {
        // Some of these texts could end inside a code, and its remains would then swallow the
        // start of the next case.
        mivo::ResetCodeState();
        EXPECT_EQ(Shown(c.text), c.shown) << c.name;
    }
}

TEST_F(Codes, ColourCodesInEitherCase) {
    for (const char* code : {"`F14:", "`f14:"}) {
        // Background 1 and foreground 7. F14 replaces just the low four bits, 7 by 14, so 0x17
        // becomes 0x1E and the background stays.
        mivo::CurrentAttr() = 0x17;
        EXPECT_EQ(Shown(code), "") << code;
        EXPECT_EQ(mivo::CurrentAttr(), 0x1E) << code;
    }
    mivo::CurrentAttr() = 0x07;
    // 20 is 16 + 4: colour 4 with the blink bit 0x80, hence 0x84.
    Shown("`F20:");
    EXPECT_EQ(mivo::CurrentAttr(), 0x84) << "16 and above add blink";
    // The steps build on each other: B1 turns 0x84 into 0x94 and keeps blink, H sets the bright
    // bit 0x08 for 0x9C, and the lower-case l further down takes it away again.
    Shown("`B1:`H:");
    EXPECT_EQ(mivo::CurrentAttr(), 0x9C);
    Shown("`l:");
    EXPECT_EQ(mivo::CurrentAttr(), 0x94);
}

TEST_F(Codes, CodeSplitAcrossWrites) {
    // The write ends before the colon, so the code is held back: the attribute is still 0x07 and
    // only "ab" has been shown. The colon in the next write completes it, which makes c in column
    // 3 the first yellow character.
    Pass("ab`F14");
    EXPECT_EQ(mivo::CurrentAttr(), 0x07);
    Pass(":cd");
    EXPECT_EQ(mivo::CurrentAttr(), 0x0E);
    EXPECT_EQ(RowText(1).substr(0, 5), "abcd ");
    EXPECT_EQ(At(3, 1).attr, 0x0E);
    EXPECT_EQ(Remote(), "abcd") << "a TTY caller gets no colour";
}

TEST_F(Codes, ACodeForTtyChangesNothingButBDoes) {
    mivo::CurrentAttr() = 0x07;
    // The argument of A is the whole attribute: 30 is 0x1E, background 1 and foreground 14. For a
    // TTY caller it is passed over, while B1 below still turns 0x07 into 0x17.
    Shown("`A30:");
    EXPECT_EQ(mivo::CurrentAttr(), 0x07);
    Shown("`B1:");
    EXPECT_EQ(mivo::CurrentAttr(), 0x17);
    mivo::Screen.AnsiMode = true;
    Shown("`A30:");
    EXPECT_EQ(mivo::CurrentAttr(), 0x1E);
    Shown("`A:");
    EXPECT_EQ(mivo::CurrentAttr(), 0x00) << "an empty argument is 0";
}

TEST_F(Codes, CursorCodes) {
    struct Case {
        const char* name;
        int x, y;
        std::string code;
        int wantX, wantY;
    };
    // Relative moves count from column 3, row 4, and the result is held to the screen: 3 - 5 gives
    // column 1, 3 + 200 gives column 80. In the last case the text with its backtick and colon is
    // eleven characters long, so the 6 is lost and 456 is read as 45.
    const std::vector<Case> cases = {
        {"X absolute", 3, 4, "`X20:", 20, 4},
        {"X-5 in column 3 stops at column 1", 3, 4, "`X-5:", 1, 4},
        {"X+200 is limited to column 80", 3, 4, "`X+200:", 80, 4},
        {"X with a comma counts as 0, which MoveCursor raises to 1", 3, 4, "`X1,2:", 1, 4},
        {"Y relative", 3, 4, "`Y+2:", 3, 6},
        {"Y-30 stops at row 1", 3, 4, "`Y-30:", 3, 1},
        {"G absolute", 3, 4, "`G10,12:", 10, 12},
        {"G10,+1 goes to the next row", 3, 4, "`G10,+1:", 10, 5},
        {"G-1,-1 from column 3 row 4", 3, 4, "`g-1,-1:", 2, 3},
        {"G0,0 is raised to 1,1", 3, 4, "`G0,0:", 1, 1},
        {"G without a comma is ignored", 3, 4, "`G10:", 3, 4},
        {"a code over 10 characters loses its last kept one", 3, 4, "`X00000456:", 45, 4},
    };
    StartDoor(true, false);
    for (const Case& c : cases) {
        // Every case starts from its own position, so a wrong move in one cannot shift the next.
        mivo::MoveCursor(static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y));
        Pass(c.code);
        EXPECT_EQ(Cursor(), (std::pair{c.wantX, c.wantY})) << c.name;
    }
}

TEST_F(Codes, RepeatCodeForEachTerminal) {
    StartDoor(false, true);
    Pass("`D196,5:");
    // An AVATAR terminal repeats by itself: ^Y, the character, the count, three bytes for five
    // characters. The console has to show the five characters all the same.
    EXPECT_EQ(Remote(), "\x19\xC4\x05") << "AVATAR: the repeat command";
    EXPECT_EQ(RowText(1).substr(0, 6), "\xC4\xC4\xC4\xC4\xC4 ");

    mivo::Screen.AvatarMode = false;
    mivo::Screen.AnsiMode = true;
    // Moves the console alone and sends nothing, so the next look at Remote holds just the
    // repeated characters. An ANSI caller gets them written out.
    Goto(1, 2);
    Pass("`d65,3:");
    EXPECT_EQ(Remote(), "AAA");
    EXPECT_EQ(RowText(2).substr(0, 4), "AAA ");

    Pass("`D65:");
    EXPECT_EQ(Remote(), "") << "D without a comma is ignored";
}

TEST_F(Codes, ClearCodes) {
    StartDoor(true, false);
    FillRows();
    mivo::MoveCursor(10, 2);
    // Throws away the cursor sequence just sent, so that the comparison below sees the output of
    // `E: alone.
    Remote();
    Pass("`E:");
    // Clearing starts at the cursor in column 10: nine letters stay and 71 blanks follow, 80
    // columns in all.
    EXPECT_EQ(RowText(2), std::string(9, 'b') + std::string(71, ' '));
    EXPECT_EQ(Remote(), "\x1B[K");
    Pass("`S:");
    EXPECT_EQ(RowText(1), std::string(80, ' '));
    EXPECT_EQ(mivo::CurrentAttr(), 3);
    // Searched for rather than compared, because the check leaves room for other output around the
    // clear sequence.
    EXPECT_NE(Remote().find("\x1B[2J"), std::string::npos);
    Pass("`C:");
    EXPECT_EQ(Remote(), "") << "the centre code does nothing here";
}

// ---------------------------------------------------------------------------
// Control bytes and collections
// ---------------------------------------------------------------------------

TEST_F(Codes, ControlBytes) {
    // The wait takes a, b and Enter from the keyboard, so c is the one key still pending
    // afterwards.
    td.keyboard.Type("ab\rc");
    // The literal is split because a hex escape takes in every hex digit after it: "\x012" would
    // be one byte, not ^A and the digit 2. The same split recurs below before digits and the
    // letters A to F.
    EXPECT_EQ(Shown("1\x01" "2"), "12");
    EXPECT_EQ(td.keyboard.Pending(), 1u) << "^A waits for Enter and no further";

    Remote();
    EXPECT_EQ(Shown("\x07"), "");
    EXPECT_EQ(Remote(), "\x07") << "^G rings the caller's bell";
    EXPECT_EQ(td.console.beeps, 0) << "and not the console's";

    // Time is read from the test clock, and the limit of 990 leaves ten milliseconds of slack
    // below the full second.
    const int64_t before = td.clock.NowMs();
    Shown("\x17");
    EXPECT_GE(td.clock.NowMs() - before, 990) << "^W pauses a second";

    EXPECT_EQ(Shown("a\x1A" "b"), "ab") << "^Z is dropped";
    EXPECT_EQ(Shown("a\x02" "b"), "a\x02" "b") << "other control bytes are text";
}

// A picture from a drawing program holds control bytes as its characters:
// they reach both screens as themselves and nothing waits, pauses, inserts
// data, collects or runs. The bell and the backtick codes still act.
TEST_F(Codes, APictureShowsItsControlBytesAsCharacters) {
    HookActions();
    // With commands allowed and both actions hooked, the empty lists further down can only come
    // from the picture setting.
    mivo::ConfigImage.SetByte(1496, 1);   // command codes allowed
    // An Enter lies ready for ^A. In the picture it must stay in the keyboard; the last lines of
    // the test show that the door's own ^A then takes it.
    td.keyboard.Type("\r");
    const int64_t before = td.clock.NowMs();
    mivo::SetPictureText(true);
    Remote();
    // Holds, in order, ^A, ^F with A, ^K with W, a file collection, ^W, a command and ^Z. As codes
    // they would wait, insert, display, pause, run or vanish; here all must come out byte for
    // byte.
    const Text picture = "\x01\x06" "A\x0B" "W\x0B!X|\x17\x18" "Y|\x1A";
    EXPECT_EQ(Shown(picture), picture);
    EXPECT_EQ(Remote(), picture) << "the caller's terminal draws them as the console does";
    Shown("\x07");
    EXPECT_EQ(Remote(), "\x07") << "the bell still rings the caller's";
    Shown("`F14:z");
    EXPECT_EQ(td.console.GetCell(0, 0).attr & 0x0F, 14) << "a backtick code still acts";
    // The setting lasts until it is turned off, and without this line the final ^A would be shown
    // as a character too.
    mivo::SetPictureText(false);
    EXPECT_EQ(td.keyboard.Pending(), 1u) << "no wait for Enter";
    EXPECT_LT(td.clock.NowMs() - before, 500) << "no pause";
    EXPECT_TRUE(handed.displays.empty());
    EXPECT_TRUE(handed.commands.empty());

    // The door's own text after the picture has its codes again.
    EXPECT_EQ(Shown("1\x01" "2"), "12");
    EXPECT_EQ(td.keyboard.Pending(), 0u);
}

TEST_F(Codes, CommandCodeOnlyWhenTheBbsAllowsIt) {
    HookActions();
    FillRows();
    Pass("\x18" "dir /w|");
    EXPECT_TRUE(handed.commands.empty());
    // Only the ^X is dropped. The seven characters of the command appear as text, and column 8
    // still has the letter a from FillRows.
    EXPECT_EQ(RowText(1).substr(0, 8), "dir /w|a");

    mivo::ConfigImage.SetByte(1496, 1);
    FillRows();
    // Row 6 is filled with f. The x after the command lands in column 5, which shows that the
    // cursor is restored along with the screen.
    Goto(5, 6);
    Pass("\x18" "dir /w|x");
    ASSERT_EQ(handed.commands.size(), 1u);
    EXPECT_EQ(handed.commands[0], "dir /w");
    EXPECT_EQ(handed.screenDuringCommand, std::string(80 * 25, ' ')) << "the console is cleared for the program";
    EXPECT_EQ(RowText(6).substr(0, 6), "ffffxf") << "and put back afterwards";

    // A command keeps its first 80 characters. The surplus is swallowed up to the bar.
    Pass("\x18" + std::string(100, 'c') + "|");
    ASSERT_EQ(handed.commands.size(), 2u);
    EXPECT_EQ(handed.commands[1], std::string(80, 'c'));
}

TEST_F(Codes, ColourAndPromptCollections) {
    mivo::CurrentAttr() = 0x07;
    // ^K[ takes exactly two hex digits, background first: 1E is background 1, foreground 14. The x
    // after them is ordinary text.
    EXPECT_EQ(Shown("\x0B[1Ex"), "x");
    EXPECT_EQ(mivo::CurrentAttr(), 0x1E) << "also for a TTY caller";
    Shown("\x0B[4f");
    EXPECT_EQ(mivo::CurrentAttr(), 0x4F);

    // ^K] takes exactly three digits, so the bar after 117 is shown. With 07 alone it keeps
    // waiting, and the 1 that opens the next write makes it 071.
    EXPECT_EQ(Shown("\x0B]117|"), mivo::LanguagePrompt(117) + "|");
    EXPECT_EQ(Shown("\x0B]07"), "");
    EXPECT_EQ(Shown("1x"), mivo::LanguagePrompt(71) + "x") << "a collection goes on in the next write";
}

TEST_F(Codes, FileCollection) {
    HookActions();
    EXPECT_EQ(Shown("a\x0B!menu|b"), "ab");
    ASSERT_EQ(handed.displays.size(), 1u);
    EXPECT_EQ(handed.displays[0], std::make_tuple(Text("menu"), Text("sS"), true));

    mivo::CurrentAttr() = 0x07;
    // The colour code is carried out and removed before the collection sees its characters, so the
    // name is joined to "menu" and the colour changes as well.
    Shown("\x0B!me`F14:nu|");
    ASSERT_EQ(handed.displays.size(), 2u);
    EXPECT_EQ(std::get<0>(handed.displays[1]), "menu") << "backtick codes come first, even inside a collection";
    EXPECT_EQ(mivo::CurrentAttr(), 0x0E);

    Shown("\x0B!" + std::string(90, 'n') + "|");
    ASSERT_EQ(handed.displays.size(), 3u);
    EXPECT_EQ(std::get<0>(handed.displays[2]), std::string(80, 'n'));
}

TEST_F(Codes, NestedDisplayGetsNoStopKeysAndTheOuterPaging) {
    HookActions();
    // The files are really displayed, so codes within them come back through the same hook and are
    // recorded in turn.
    handed.realDisplay = true;
    StartDoor(true, false);
    MakeFile("inner.mvo", "I");
    MakeFile("outer.mvo", "X\x0B!" + Path("inner.mvo") + "|Y");
    Pass("\x0B!" + Path("outer.mvo") + "|");
    ASSERT_EQ(handed.displays.size(), 2u);
    EXPECT_EQ(handed.displays[0], std::make_tuple(Path("outer.mvo"), Text("sS"), true));
    EXPECT_EQ(handed.displays[1], std::make_tuple(Path("inner.mvo"), Text(), true));
    EXPECT_EQ(RowText(1).substr(0, 4), "XIY ");
}

TEST_F(Codes, DisplayFileNamingItselfDoesNotNestForEver) {
    HookActions();
    handed.realDisplay = true;
    StartDoor(true, false);
    MakeFile("self.mvo", "s\x0B!" + Path("self.mvo") + "|");
    Pass("\x0B!" + Path("self.mvo") + "|");
    // The upper limit shows that nesting ends, the lower one that the file did reach itself at
    // least once and the test is not passing on an unread file.
    EXPECT_LE(handed.displays.size(), 10u);
    EXPECT_GE(handed.displays.size(), 2u);
}

TEST_F(Codes, DisplayFileNamingItselfTwiceStaysBounded) {
    HookActions();
    handed.realDisplay = true;
    StartDoor(true, false);
    const std::string self = "\x0B!" + Path("twice.mvo") + "|";
    // Each display asks for two more, so the number could double at every level: 1, 2, 4, 8. A
    // limit on depth alone would still allow a great many, so the total is checked.
    MakeFile("twice.mvo", "t" + self + self);
    Pass(self);
    EXPECT_LE(handed.displays.size(), 33u) << "2 to the 8th displays otherwise";
}

TEST_F(Codes, HangUpCode) {
    Shown("\x0BX");
    EXPECT_EQ(td.caller.dtrDrops, 1);
    // The line is put back up, so the unchanged count below is owed to LocalMode and not to a
    // caller who has already gone.
    td.caller.carrier = true;
    mivo::Kit.LocalMode = true;
    Shown("\x0Bx");
    EXPECT_EQ(td.caller.dtrDrops, 1) << "a local call is not hung up";
}

// A measuring copy of the expander says what a text will show and carries
// out nothing, and the expander it was copied from goes on as before.
TEST_F(Codes, AMeasuringCopyActsOnNothing) {
    HookActions();
    mivo::ConfigImage.SetByte(1496, 1);   // command codes allowed
    StartDoor(true, false);
    struct Case {
        const char* name;
        std::string text, shown;
    };
    // The expected text is what would stay visible. Colours, moves, waits, files and commands add
    // nothing, while an information code adds the text it inserts, here the user name set by
    // StartDoor.
    const std::vector<Case> cases = {
        {"colour and cursor codes", "a`F14:b`B1:`G5,5:`X+3:c", "abc"},
        {"clear codes", "`S:`E:\x0B\\x", "x"},
        {"colour collection", "\x0B[1Ey", "y"},
        {"waits and the bell", "\x01\x07\x17z", "z"},
        {"hang-up", "\x0BX", ""},
        {"file and command", "\x0B!" + Path("f.asc") + "|\x18" "cmd|w", "w"},
        {"information code", "\x06" "A", "Test Caller"},
    };
    for (const Case& c : cases) {
        mivo::CurrentAttr() = 0x07;
        const int64_t before = td.clock.NowMs();
        // A new copy for each case, taken while the live expander is idle. The checks after it
        // look at every side a code could act on: attribute, caller, clock, console and the live
        // expander's own state.
        mivo::CodeExpander measure = mivo::Interpreters.Codes.Measuring();
        std::string shown;
        for (char ch : c.text) shown += measure.Expand(static_cast<uint8_t>(ch));
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(mivo::CurrentAttr(), 0x07) << c.name;
        EXPECT_EQ(Remote(), "") << c.name;
        EXPECT_EQ(td.clock.NowMs(), before) << c.name << ": nothing waited";
        EXPECT_EQ(RowText(1), std::string(80, ' ')) << c.name;
        EXPECT_TRUE(mivo::Interpreters.Codes.Idle()) << c.name;
    }
    EXPECT_EQ(td.caller.dtrDrops, 0);
    EXPECT_EQ(td.console.beeps, 0);
    EXPECT_TRUE(handed.displays.empty());
    EXPECT_TRUE(handed.commands.empty());

    // Copied in the middle of a collection, the copy finishes its own.
    Pass("\x0B!FO");
    // The copy takes over the two letters collected so far and ends its own collection with "O|".
    // The live one must not notice: it still holds FO and goes on to FOO2.
    mivo::CodeExpander measure = mivo::Interpreters.Codes.Measuring();
    for (char ch : std::string("O|")) measure.Expand(static_cast<uint8_t>(ch));
    EXPECT_TRUE(handed.displays.empty());
    Pass("O2|");
    ASSERT_EQ(handed.displays.size(), 1u);
    EXPECT_EQ(std::get<0>(handed.displays[0]), "FOO2");
}

// ---------------------------------------------------------------------------
// Caller-written text
// ---------------------------------------------------------------------------

TEST_F(Codes, UntrustedTextKeepsFileCommandAndHangUpInert) {
    MakeFile("secret.txt", "SECRET");
    mivo::ConfigImage.SetByte(1496, 1);
    // DisplayFile is left unhooked, so in the second half the file is really opened and its
    // contents can be looked for on the screen.
    mivo::DoorActions.RunExternal = &RecordCommand;
    // Three codes that reach outside and one colour code. When inert, the first three are still
    // swallowed with their arguments, which leaves "hi" directly followed by "there".
    const std::string message = "hi\x0B!" + Path("secret.txt") + "|\x18rm -rf x|\x0BX`F14:there";
    StartDoor(true, false);

    mivo::SetUntrustedText(true);
    mivo::CurrentAttr() = 0x07;
    Goto(1, 1);
    Pass(message);
    mivo::SetUntrustedText(false);
    EXPECT_EQ(RowText(1).substr(0, 8), "hithere ") << "the file was not shown";
    EXPECT_TRUE(handed.commands.empty()) << "the command was not run";
    EXPECT_EQ(td.caller.dtrDrops, 0) << "the caller was not hung up";
    EXPECT_EQ(mivo::CurrentAttr(), 0x0E) << "colour codes still work";

    // The same text from the door itself does act.
    Goto(1, 3);
    mivo::Kit.LocalMode = true;   // so the hang-up leaves the test's line alone
    Pass(message);
    EXPECT_NE(td.ScreenText().find("SECRET"), std::string::npos);
    // One command in all: the first pass added none, the second exactly this one.
    ASSERT_EQ(handed.commands.size(), 1u);
    EXPECT_EQ(handed.commands[0], "rm -rf x");
}

// Display files are the sysop's: their file and command codes act.
TEST_F(Codes, DisplayFileCodesAct) {
    mivo::ConfigImage.SetByte(1496, 1);
    mivo::DoorActions.RunExternal = &RecordCommand;
    // The display is started directly rather than by a code, so the codes inside the file are read
    // by DisplayFile's own pass through the text.
    MakeFile("secret.txt", "SECRET");
    MakeFile("menu.mvo", "\x18prog arg|\x0B!" + Path("secret.txt") + "|");
    StartDoor(true, false);
    EXPECT_EQ(mivo::DisplayFile(Path("menu.mvo"), "", false), 0);
    ASSERT_EQ(handed.commands.size(), 1u);
    EXPECT_EQ(handed.commands[0], "prog arg");
    EXPECT_NE(td.ScreenText().find("SECRET"), std::string::npos);
}

TEST_F(Codes, CollectionLeftOpenByUntrustedTextIsDropped) {
    HookActions();
    mivo::SetUntrustedText(true);
    // If the collection stayed open, the door's next text "wd|" would complete the name and the
    // file would be opened with the door's rights. It is therefore dropped when the untrusted part
    // ends, and "wd|ok" shows as plain text.
    Pass("\x0B!/etc/pass");
    mivo::SetUntrustedText(false);
    EXPECT_EQ(Shown("wd|ok"), "wd|ok");
    EXPECT_TRUE(handed.displays.empty());

    mivo::SetUntrustedText(true);
    // Likewise for a lone ^K: joined to the X that the door writes next, it would be the hang-up
    // code.
    Pass("\x0B");
    mivo::SetUntrustedText(false);
    EXPECT_EQ(Shown("X"), "X") << "a ^K left pending is dropped too";
    EXPECT_EQ(td.caller.dtrDrops, 0);
}

TEST_F(Codes, NestedUntrustedTextStaysUntrustedToTheOutermostEnd) {
    HookActions();
    mivo::SetUntrustedText(true);
    mivo::SetUntrustedText(true);
    // Two beginnings and one end leave one level open, so the setting has to count levels. A plain
    // on/off switch would let the next line open the file.
    mivo::SetUntrustedText(false);
    Pass("\x0B!secret|");
    EXPECT_TRUE(handed.displays.empty());
    mivo::SetUntrustedText(false);
    mivo::SetUntrustedText(false);   // one too many changes nothing
    Pass("\x0B!menu|");
    EXPECT_EQ(handed.displays.size(), 1u);
}

// A node message is what another caller typed: shown after a clear of the
// screen, its file, command and hang-up codes do nothing, even when it clears
// the screen itself and so shows node messages again.
TEST_F(Codes, NodeMessageCannotOpenFilesOrRunCommands) {
    HookActions();
    mivo::ConfigImage.SetByte(1496, 1);
    mivo::ConfigImage.SetByte(1538, 1);   // multi-line
    mivo::ConfigImage.SetText(3027, 60, dir_.string());
    // The node number goes into the file name, so node 1 reads NODE1.RA from the directory set
    // just above.
    mivo::Line.NodeNumber = 1;
    StartDoor(true, false);
    // The message opens with a clear of the screen, which asks for node messages again while this
    // one is still being shown. The end of that inner round must not lift the protection from the
    // codes that follow.
    MakeFile("NODE1.RA", "`S:\x0B!/etc/passwd|\x18sh|\x0BX`F14:hello\r\n");
    mivo::ClearScreen();
    EXPECT_TRUE(handed.displays.empty());
    EXPECT_TRUE(handed.commands.empty());
    EXPECT_EQ(td.caller.dtrDrops, 0);
    // Looking empties the caller's output, so it is kept for both searches.
    const std::string sent = Remote();
    EXPECT_NE(sent.find("hello"), std::string::npos);
    EXPECT_NE(sent.find("\x1B[1;33m"), std::string::npos) << "its colour code works";
    // The file is removed once shown, so the same message does not come up at the next clear.
    EXPECT_FALSE(fs::exists(dir_ / "NODE1.RA"));

    Pass("\x0B!menu|");
    EXPECT_EQ(handed.displays.size(), 1u) << "the door's own text is trusted again";
}

// ---------------------------------------------------------------------------
// Information codes
// ---------------------------------------------------------------------------

TEST_F(Codes, KCodes) {
    // A reference to the global record, so values set through it are the ones the codes read. Its
    // fields are addressed by byte offset.
    mivo::ExitInfoRecord& e = mivo::ExitInfo;
    e.SetWord(1194, 12);
    e.SetWord(1196, 7);
    e.SetLong(2, 123456);
    e.SetText(6, 35, "Last Caller");
    e.SetWord(1303, 4);
    e.SetInteger(721, -5);
    e.SetWord(1293, 45);
    e.SetWord(0, 9600);
    e.SetText(1258, 5, "23:00");
    mivo::Line.NodeNumber = 3;
    // Tuesday, 5 March 2024, 09:05. The time, weekday and date codes are checked against this
    // fixed moment.
    td.clock.Set(plat::DateTime{2024, 3, 5, 2, 9, 5, 7, 3});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1", "12"}, {"2", "7"}, {"A", "123456"}, {"b", "Last Caller"}, {"F", "4"}, {"M", "0"},
        {"N", "00"}, {"P", "00"}, {"O", "45"}, {"R", "9600"}, {"V", "23:00"}, {"W", "03"}, {"w", "03"},
        {"I", "09:05"}, {"G", mivo::LanguagePrompt(253)}, {"S", mivo::LanguagePrompt(253).substr(0, 3)},
        {"J", mivo::FormatDate("03-05-24", 0)}, {"Z", ""}, {"\\", ""},
    };
    // The bar proves that a code takes nothing after its letter, and it keeps an empty result
    // apart from a row that was not written at all.
    for (const auto& [code, want] : cases) EXPECT_EQ(Shown("\x0B" + code + "|"), want + "|") << "^K" << code;
}

TEST_F(Codes, KCodesFromTheMessageBase) {
    mivo::ConfigImage.SetText(995, 60, dir_.string());
    EXPECT_EQ(Shown("\x0B" "C \x0B" "D \x0B" "E \x0BH"), "0 0 0 0") << "no files";

    // Three 16-bit words, low byte first: 1, 200 and 150, which D, E and C show in turn. The
    // length 6 is given because the text holds zero bytes and would otherwise end at the first.
    MakeFile("MSGINFO.BBS", std::string("\x01\x00\xC8\x00\x96\x00", 6));
    // Three whole records of 1016 bytes and ten bytes over. The count is rounded down to 3.
    MakeFile("USERS.BBS", std::string(3 * 1016 + 10, 'u'));
    EXPECT_EQ(Shown("\x0B" "C \x0B" "D \x0B" "E \x0BH"), "150 1 200 3");

    // Four bytes hold the first two words in full, yet D gives 0 as well: a short record is
    // rejected whole.
    MakeFile("MSGINFO.BBS", std::string("\x01\x00\xC8\x00", 4));
    EXPECT_EQ(Shown("\x0B" "C \x0B" "D"), "0 0") << "a record cut short counts as none";
}

TEST_F(Codes, FCodes) {
    mivo::ExitInfoRecord& e = mivo::ExitInfo;
    e.SetText(241, 35, "John Smith");
    e.SetText(277, 25, "Springfield");
    e.SetText(628, 15, "555-1234");
    e.SetText(507, 35, "Johnny");
    e.SetText(666, 8, "03-05-24");
    e.SetByte(1157, 2);   // MM-DD-YY
    // 5 is 1 + 4, so bits 0 and 2 are set. ^FH writes the lowest bit first, giving X-X-----.
    e.SetByte(677, 5);
    e.SetLong(701, 9);
    e.SetLong(705, 50);
    e.SetLong(709, -1);
    e.SetLong(713, 100);
    e.SetWord(691, 100);
    e.SetInteger(721, 33);
    e.SetByte(675, 0x08);   // ANSI
    e.SetByte(676, 0x02);   // AVATAR
    e.SetByte(1198, 'Z');
    e.SetWord(1199, 3);
    e.SetWord(1207, 4);
    // Asked of the kit instead of written out, so the test does not hang on the wording of the two
    // texts.
    const Text on = mivo::LanguagePrompt(117), off = mivo::LanguagePrompt(118);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A", "John Smith"}, {"b", "Springfield"}, {"C", "Unknown"}, {"D", "555-1234"},
        {"F", "03-05-24 "}, {"H", "X-X-----"}, {"O", "100"}, {"Q", "9"}, {"S", "50"}, {"U", "33"},
        {"W", "John"}, {"X", on}, {"Y", off}, {"8", on}, {"(", off}, {"3", "Johnny"},
        {"?", "5"}, {"@", "0"}, {"!", "Z"}, {"*", "3"}, {"+", "4"},
        {"=", off}, {">", mivo::LanguagePrompt(489)}, {"<", mivo::LanguagePrompt(478)},
        {"7", ""}, {"9", ""},
    };
    // The bar also guards the blank that ends the result of ^FF, which Shown would cut away at the
    // end of the row.
    for (const auto& [code, want] : cases) EXPECT_EQ(Shown("\x06" + code + "|"), want + "|") << "^F" << code;

    // A name without a space is its own first word, so ^FW gives all of it. With text at 1158, ^F=
    // turns from off to on and ^F> gives that text in place of prompt 489.
    e.SetText(241, 35, "Cher");
    e.SetText(1158, 35, "Sysop");
    EXPECT_EQ(Shown("\x06W \x06= \x06>"), "Cher " + on + " Sysop");
}

// What the caller's record holds is the caller's (or the BBS's) text: a
// control byte in a name, a handle or an address is inserted as '?', so it
// neither acts on the console nor reaches the caller's terminal.
TEST_F(Codes, CallerTextInsertedByCodesIsInert) {
    mivo::ExitInfoRecord& e = mivo::ExitInfo;
    e.SetText(241, 35, "\x1b[2J\x07Joe\x01");
    // If inserted text were read again for codes, this handle would put in the user name and then
    // hang up. Each control byte becomes one '?', so the letters around it stay where they were.
    e.SetText(507, 35, "\x06" "A\x0b" "X\x17");
    e.SetText(354, 50, "\x0c\x16\x01\x1f\x19Z\x03");
    e.SetByte(1198, 0x07);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A", "?[2J?Joe?"}, {"W", "?[2J?Joe?"}, {"3", "?A?X?"}, {"$", "?????Z?"}, {"!", "?"},
    };
    Remote();
    for (const auto& [code, want] : cases) {
        EXPECT_EQ(Shown("\x06" + code + "|"), want + "|") << "^F" << code;
        // Checked on the caller's side as well, since a byte could be masked on the console and
        // still be sent.
        EXPECT_EQ(Remote().find_first_of(std::string("\x01\x03\x06\x07\x0b\x0c\x16\x17\x19")), std::string::npos)
            << "^F" << code;
    }
}

// The colour a .RAL file gives a prompt comes as a backtick code in front of
// it; inserted by a code, the prompt shows in that colour and the code itself
// is never seen.
TEST_F(Codes, PromptsInsertedByCodesShowInTheirColour) {
    // Each entry is a prompt number, a colour and a text. The colour comes back in front of the
    // text as an A code, so 117 reads `A14:ON.
    fixtures::WriteRal(Path("ENGLISH.RAL"),
                       {{117, 14, "ON "}, {253, 10, "Tuesday"}, {386, 12, "Mar"}, {480, 11, "DD-Mmm-YY"}});
    fixtures::WriteLanguageFile(Path("LANGUAGE.RA"), {{"English", Path("ENGLISH.RAL"), ""}});
    mivo::Directories.StartDirectory = dir_.string() + "/";
    mivo::Config.SystemPath = dir_.string() + "/";
    mivo::ExitInfo.SetLanguageNumber(1);
    // Loaded after the directories and the language number are set, because the files are found
    // through them.
    mivo::LoadLanguage();
    ASSERT_EQ(mivo::LanguagePrompt(117), "`A14:ON ");
    // An ANSI caller is needed: for a TTY caller the A code changes nothing and the colours could
    // not be checked.
    StartDoor(true, false);
    td.clock.Set(plat::DateTime{2024, 3, 5, 2, 9, 5, 7, 3});
    mivo::ExitInfo.SetByte(676, 0x02);
    mivo::ExitInfo.SetByte(1157, 4);

    struct Case {
        std::string code, shown;
        uint8_t attr;
    };
    // ^KS shortens the visible text, not the prompt with its code: three characters of
    // `A10:Tuesday would be `A1. In ^KJ the colour of the month moves to the front, so even the
    // day in column 1 has colour 12.
    const std::vector<Case> cases = {
        {"\x06" "8", "ON", 14},
        {"\x0B]117", "ON", 14},
        {"\x0BG", "Tuesday", 10},
        {"\x0BS", "Tue", 10},
        {"\x0BJ", "05-Mar-24", 12},
        {"\x06<", "DD-Mmm-YY", 11},
    };
    for (const Case& c : cases) {
        // Back to colour 7, so a colour left by the case before cannot pass for the right one.
        mivo::SetForeground(7);
        EXPECT_EQ(Shown(c.code), c.shown) << c.code.substr(1);
        EXPECT_EQ(At(1, 1).attr, c.attr) << c.code.substr(1);
    }
    EXPECT_EQ(Remote().find('`'), std::string::npos) << "the caller never sees a colour code";
}

TEST_F(Codes, GroupNames) {
    const fs::path start = dir_ / "start", system = dir_ / "system";
    fs::create_directories(start);
    fs::create_directories(system);
    mivo::Directories.StartDirectory = start.string() + "/";
    mivo::Config.SystemPath = system.string() + "/";
    // A record is 153 bytes with a length byte at offset 2 and the name from offset 3. Length and
    // name are given separately so that the length can be made to lie.
    auto record = [](const std::string& name, uint8_t length) {
        std::string r(153, '\0');
        r[2] = static_cast<char>(length);
        r.replace(3, name.size(), name);
        return r;
    };
    std::ofstream(start / "FGROUPS.RA", std::ios::binary) << record("One", 3) + record("Files Two", 9);
    // The length byte says 200 while 60 letters are stored. The shown name must stop at 40.
    std::ofstream(system / "MGROUPS.RA", std::ios::binary) << record(std::string(60, 'm'), 200);
    // Records that would show "Wrong" if the system directory were searched before the start
    // directory.
    std::ofstream(system / "FGROUPS.RA", std::ios::binary) << record("Wrong", 5) + record("Wrong", 5);

    mivo::ExitInfo.SetWord(1199, 2);
    mivo::ExitInfo.SetWord(1207, 1);
    EXPECT_EQ(Shown("\x06#|\x06)|"), "Files Two|" + std::string(40, 'm') + "|")
        << "the start directory first; a name is at most 40 characters";
    // Records count from 1: 3 lies past the two in the file and 0 lies before the first, and both
    // give an empty name.
    mivo::ExitInfo.SetWord(1199, 3);
    mivo::ExitInfo.SetWord(1207, 0);
    EXPECT_EQ(Shown("\x06#|\x06)|"), "||") << "no such record";
    // The start directory has no MGROUPS.RA, so with this one gone there is nothing left to read.
    fs::remove(system / "MGROUPS.RA");
    mivo::ExitInfo.SetWord(1207, 1);
    EXPECT_EQ(Shown("\x06)|"), "|") << "no file";
}

TEST_F(Codes, ResetCodeStateForgetsAHalfCode) {
    // Leaves two things half done at once, a file name and, inside it, a colour code. Both must be
    // forgotten: otherwise "4:" would complete the colour and "x|" the name, and the row would
    // stay empty.
    Pass("\x0B!na");
    Pass("`F1");
    mivo::ResetCodeState();
    EXPECT_EQ(Shown("4:x|"), "4:x|");
}

}  // namespace
