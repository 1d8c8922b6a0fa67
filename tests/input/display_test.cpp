// The file display: which file is shown, paging with the more prompt, stop
// keys, and the results.
#include "tests/input/fixture.h"
#include "tools/fixtures/language.h"

using namespace mivo;

namespace {

class Display : public inputtest::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        LanguageRecord.SetText(144, 60, dir.path() + "lang");
        Directories.ProgramDirectory = dir.path() + "prog/";
        ConfigImage.SetText(812, 60, dir.path() + "bbs");
        ExitInfo.SetWord(723, 24);
        ConnectCaller();
        dev.caller.TakeOutput();
    }

    // Shows the file and gives what reached the caller.
    std::string Show(const Text& name, const Text& stopKeys = Text(), bool paging = false, uint8_t* result = nullptr) {
        dev.caller.TakeOutput();
        uint8_t r = DisplayFile(name, stopKeys, paging);
        if (result) *result = r;
        return dev.caller.TakeOutput();
    }

    inputtest::TempDir dir;
};

TEST_F(Display, SearchOrder) {
    SKIP_WITHOUT_OUTPUT_PATH();
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool ansi, avatar, rip;
        std::string shown;   // the file whose text arrives ("" none)
    };
    const Case cases[] = {
        {"ANSI caller: MVO before ANS", {"lang/T.MVO", "lang/T.ANS"}, true, false, false, "lang/T.MVO"},
        {"AVATAR caller: AVT before ANS", {"lang/T.AVT", "lang/T.ANS"}, true, true, false, "lang/T.AVT"},
        {"plain caller: ASC over MVO", {"lang/T.MVO", "lang/T.ASC"}, false, false, false, "lang/T.ASC"},
        {"plain caller: MVO kept without ASC", {"lang/T.MVO"}, false, false, false, "lang/T.MVO"},
        {"RIP over MVO", {"lang/T.MVO", "lang/T.RIP"}, true, false, true, "lang/T.RIP"},
        {"RIP failing keeps MVO", {"lang/T.MVO"}, true, false, true, "lang/T.MVO"},
        {"RIP only in the language directory", {"prog/T.RIP", "prog/T.ANS"}, true, false, true, "prog/T.ANS"},
        {"language before program directory", {"lang/T.ANS", "prog/T.MVO"}, true, false, false, "lang/T.ANS"},
        {"program directory before BBS directory", {"prog/T.ASC", "bbs/T.MVO"}, false, false, false, "prog/T.ASC"},
        {"BBS display directory", {"bbs/T.ANS"}, true, false, false, "bbs/T.ANS"},
        {"ANS is not for a plain caller", {"prog/T.ANS"}, false, false, false, ""},
        {"no file", {}, true, false, false, ""},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const std::string& f : c.files) dir.Put(f, "<" + f + ">");
        Screen.AnsiMode = c.ansi;
        Screen.AvatarMode = c.avatar;
        ExitInfo.SetByte(2276, c.rip ? 1 : 0);
        uint8_t result = 99;
        std::string out = Show("T", "", false, &result);
        if (c.shown.empty()) {
            EXPECT_EQ(result, 1) << c.name;
            EXPECT_EQ(out, "") << c.name;
        } else {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_NE(out.find("<" + c.shown + ">"), std::string::npos) << c.name << ": " << out;
        }
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
    }
}

TEST_F(Display, NamesWithAPathOrExtensionAreOpenedAsTheyAre) {
    SKIP_WITHOUT_OUTPUT_PATH();
    dir.Put("lang/T.MVO", "<mvo>");
    dir.Put("x/T.TXT", "<txt>");
    dir.Put("lang/T.TXT.MVO", "<wrong>");
    EXPECT_NE(Show(dir.path() + "x/T.TXT").find("<txt>"), std::string::npos);
    uint8_t result = 0;
    Show(dir.path() + "lang/T", "", false, &result);
    EXPECT_EQ(result, 1) << "a name with a directory gets no extension";
    Show("T.TXT", "", false, &result);
    EXPECT_EQ(result, 1) << "a name with a dot is not searched";
}

std::string Lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}

size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

const char kPrompt[] = "Continue? [Yes/no/=]";

TEST_F(Display, PagingAskAfter23LinesAndAnswers) {
    SKIP_WITHOUT_OUTPUT_PATH();
    Directories.ProgramDirectory = dir.path();
    dir.Put("LONG.ASC", Lines(60));
    struct Case {
        const char* name;
        std::string answers;
        size_t prompts;
        uint8_t result;
        std::string lastLine;
    };
    const Case cases[] = {
        {"Enter twice", "\r\r", 2, 0, "line 60\r\n"},
        {"Y then lower-case y", "Yy", 2, 0, "line 60\r\n"},
        {"= gives the rest without pauses", "=", 1, 0, "line 60\r\n"},
        {"N stops", "n", 1, 2, "line 23\r\n"},
        {"other keys are ignored", "xq\x1b" "N", 1, 2, "line 23\r\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        Directories.ProgramDirectory = dir.path();
        dev.keyboard.Type(c.answers);
        uint8_t result = 99;
        std::string out = Show("LONG", "", true, &result);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(Count(out, kPrompt), c.prompts) << c.name;
        size_t first = out.find(kPrompt);
        ASSERT_NE(first, std::string::npos) << c.name;
        EXPECT_NE(out.rfind("line 23\r\n", first), std::string::npos) << c.name;
        EXPECT_EQ(out.find("line 24", 0) < first, false) << c.name << ": the prompt comes after 23 line feeds";
        EXPECT_EQ(out.substr(out.rfind("line "), c.lastLine.size()), c.lastLine) << c.name;
    }
}

TEST_F(Display, FormFeedStartsTheCountAgain) {
    SKIP_WITHOUT_OUTPUT_PATH();
    Directories.ProgramDirectory = dir.path();
    dir.Put("FF.ASC", Lines(10) + "\x0c" + Lines(30));
    dev.keyboard.Type("=");
    std::string out = Show("FF", "", true);
    size_t at = out.find(kPrompt);
    ASSERT_NE(at, std::string::npos);
    // Ten lines, then the form feed counts from 0: 24 line feeds later.
    std::string before = out.substr(0, at);
    EXPECT_EQ(Count(before, "\n"), 10u + 24u);
}

TEST_F(Display, ALineOfMoreThan80CharactersCountsTwice) {
    SKIP_WITHOUT_OUTPUT_PATH();
    Directories.ProgramDirectory = dir.path();
    std::string text;
    for (int i = 1; i <= 20; ++i) text += std::string(90, static_cast<char>('a' + i)) + "\r\n";
    dir.Put("WIDE.ASC", text);
    dev.keyboard.Type("=");
    std::string out = Show("WIDE", "", true);
    size_t at = out.find(kPrompt);
    ASSERT_NE(at, std::string::npos);
    // Eleven lines of two screen rows each, then the twelfth reaches the
    // 24th row at its 80th character.
    EXPECT_EQ(Count(out.substr(0, at), "\n"), 11u);
    EXPECT_EQ(out.substr(0, at).find(std::string(1, 'a' + 13)), std::string::npos);
}

TEST_F(Display, MorePromptPutsTheColourBackAndErasesItself) {
    SKIP_WITHOUT_OUTPUT_PATH();
    Directories.ProgramDirectory = dir.path();
    dir.Put("LONG.ASC", Lines(30));
    CurrentAttr() = 0x1E;
    dev.keyboard.Type("\r");
    std::string out = Show("LONG", "", true);
    size_t at = out.find(kPrompt);
    ASSERT_NE(at, std::string::npos);
    std::string erase;
    for (size_t i = 0; i < std::strlen(kPrompt); ++i) erase += "\b \b";
    EXPECT_NE(out.find(erase, at), std::string::npos) << "one erase per shown character";
    EXPECT_EQ(out.find(erase + "\b \b", at), std::string::npos) << "and no more";
    EXPECT_EQ(CurrentAttr(), 0x1E);
}

// Enter gives another page whatever the language's more prompt names as its
// first answer letter: also where that is a byte no key gives (0, which an
// extended key is not taken for), so the prompt of such a .RAL file is
// still answered, by the sysop as by the caller.
TEST_F(Display, EnterGivesAnotherPageWhateverTheFirstLetterIs) {
    SKIP_WITHOUT_OUTPUT_PATH();
    struct Case {
        const char* name;
        std::string prompt;   // prompt 68 of the language's .RAL file
        std::string keys;
        uint8_t result;
    };
    const Case cases[] = {
        {"a first letter 0", std::string("\0N= Go on?", 10), "\r\r", 0},
        {"every letter 0", std::string("\0\0\0 Go on?", 10), "\r\r", 0},
        {"an extended key is no letter 0", std::string("\0N= Go on?", 10), std::string("\0\x3b" "n", 3), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fixtures::WriteRal(dir.path() + "F.RAL", {{68, 0, c.prompt}});
        fixtures::WriteLanguageFile(dir.path() + "LANGUAGE.RA", {{"Fuzzy", dir.path() + "F.RAL", ""}});
        Directories.StartDirectory = dir.path();
        Config.SystemPath = dir.path();
        ExitInfo.SetLanguageNumber(1);
        LoadLanguage();
        ASSERT_EQ(LanguagePrompt(68), c.prompt);
        dir.Put("LONG.ASC", Lines(60));
        dev.keyboard.Type(c.keys);
        uint8_t result = 99;
        std::string out;
        EXPECT_FALSE(inputtest::EndsDoor([&] { out = Show(dir.path() + "LONG.ASC", "", true, &result); }))
            << "the prompt took no key and the door ended";
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Count(out, "Go on?"), c.result == 0 ? 2u : 1u);
        EXPECT_NE(out.find(c.result == 0 ? "line 60\r\n" : "line 23\r\n"), std::string::npos);
        EXPECT_EQ(dev.keyboard.Pending(), 0u);
    }
}

// The file is read in large blocks and shown in pieces: every byte arrives
// once and in order, whatever the size is against the block and the piece.
TEST_F(Display, EveryByteOfTheFileArrivesOnceInOrder) {
    SKIP_WITHOUT_OUTPUT_PATH();
    // The last is beyond the read limit of files the door reads whole: a
    // display file is streamed, so large art is shown to its end.
    const size_t sizes[] = {1, 127, 128, 129, 65535, 65536, 65537, 3 * 65536 + 1000,
                            static_cast<size_t>(plat::kFileReadLimit) + 70000};
    for (size_t size : sizes) {
        SetUp();
        Directories.ProgramDirectory = dir.path();
        std::string text;
        for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of the file\r\n";
        text.resize(size);
        dir.Put("SIZED.ASC", text);
        uint8_t result = 99;
        const std::string out = Show("SIZED", "", false, &result);
        EXPECT_EQ(result, 0) << size << " bytes";
        EXPECT_EQ(out.size(), text.size()) << size << " bytes";
        EXPECT_TRUE(out == text) << size << " bytes: the caller got other bytes than the file's";
    }
}

TEST_F(Display, StopKeysStopTheOutput) {
    Directories.ProgramDirectory = dir.path();
    dir.Put("BIG.ASC", Lines(500));
    dev.caller.Send("xs");
    int purges = dev.caller.purges;
    uint8_t result = 0;
    std::string out = Show("BIG", "sS", false, &result);
    EXPECT_EQ(result, 's');
    EXPECT_EQ(out.find("line 500"), std::string::npos) << "the rest is not shown";
    EXPECT_GT(dev.caller.purges, purges) << "what the port still held is purged";
    EXPECT_EQ(StopKeys.Keys(), "");
    EXPECT_FALSE(Kit.DisplayInProgress);
}

TEST_F(Display, AStopKeyTypedBeforeTheFirstByteStopsItAll) {
    Directories.ProgramDirectory = dir.path();
    dir.Put("BIG.ASC", Lines(500));
    dev.caller.Send("s");
    uint8_t result = 0;
    std::string out = Show("BIG", "sS", false, &result);
    EXPECT_EQ(result, 's');
    EXPECT_EQ(out.find("line"), std::string::npos) << "no piece of the file is shown";
}

// The time that the pieces of a long display take: each look at the
// keyboard, which every pass of the heartbeat makes, lets a second pass.
class SecondPerLook : public plat::Keyboard {
public:
    explicit SecondPerLook(plat::testing::TestClock& clock) : clock_(clock) {}
    bool KeyWaiting() override {
        clock_.Advance(1000);
        ++looks;
        return false;
    }
    uint8_t ReadKey() override { return 0; }
    int looks = 0;

private:
    plat::testing::TestClock& clock_;
};

// Between the pieces of a display the watches run as at any other write:
// a lost carrier and the end of the caller's time end the door within a
// piece, and the status line's minutes change while the file is shown.
TEST_F(Display, TheWatchesRunBetweenThePieces) {
    SKIP_WITHOUT_OUTPUT_PATH();
    constexpr int kPiece = 128;
    struct Case {
        const char* what;
        size_t hangUpAfter;    // bytes, 0: the caller stays
        uint16_t timeLeft;
        bool ends;
        int fromLook, toLook;   // the look at which the door ends (or the display does)
    } cases[] = {
        {"time used up", 0, 1, true, 58, 63},
        {"a minute charged", 0, 5, false, 0, 0},
        {"carrier lost", 20 * kPiece + 5, 60, true, 20, 22},   // last: the caller stays gone
    };
    for (const Case& c : cases) {
        SetUp();
        dev.caller.carrier = true;
        Directories.ProgramDirectory = dir.path();
        dir.Put("LONG.ASC", Lines(1500));   // about 130 pieces
        ExitInfo.SetTimeLeft(c.timeLeft);
        ShowStatusPage(1, true);
        SecondPerLook keys(dev.clock);
        plat::Dev().keyboard = &keys;
        if (c.hangUpAfter > 0) dev.caller.HangUpAfter(c.hangUpAfter);
        dev.caller.TakeOutput();
        const int looksBefore = keys.looks;
        const bool ended = inputtest::EndsDoor([] { DisplayFile("LONG", "", false); });
        plat::Dev().keyboard = nullptr;
        const int looks = keys.looks - looksBefore;
        EXPECT_EQ(ended, c.ends) << c.what;
        if (c.ends) {
            EXPECT_GE(looks, c.fromLook) << c.what;
            EXPECT_LE(looks, c.toLook) << c.what << ": the door went on showing the file";
            continue;
        }
        EXPECT_EQ(ExitInfo.TimeLeft(), c.timeLeft - looks / 60) << c.what << ": a minute for every sixty pieces";
        std::string field;
        for (int col = 22; col < 28; ++col) field += static_cast<char>(LocalConsole().GetCell(col, 24).ch);
        EXPECT_EQ(field, NumberToText(ExitInfo.TimeLeft()) + " mins")
            << c.what << ": the status line shows the minutes charged during the display";
    }
}

TEST_F(Display, AKeyTypedDuringTheDisplayIsTheResult) {
    Directories.ProgramDirectory = dir.path();
    dir.Put("SHORT.ASC", Lines(3));
    dev.caller.Send("k");
    uint8_t result = 0;
    Show("SHORT", "", false, &result);
    EXPECT_EQ(result, 'k');
}

TEST_F(Display, MarksAreLeftAsFound) {
    EXPECT_FALSE(Kit.DisplayInProgress);
    EXPECT_EQ(DisplayFile("NOPE", "sS", true), 1);
    EXPECT_FALSE(Kit.DisplayInProgress);
    EXPECT_EQ(StopKeys.Keys(), "") << "no file: the stop keys are untouched";
}

}  // namespace

namespace {

// A SAUCE record as drawing programs write it: "SAUCE00", title, author,
// group, date, sizes, the data and file types (01h 01h for ANSI art, which
// the codes would take for two waits for Enter), the comment line count at
// offset 104, flags and the font name.
std::string SauceRecord(uint8_t commentLines, bool ansiArt = true) {
    std::string r = "SAUCE00";
    r += std::string("Title of the art") + std::string(35 - 16, ' ');
    r += std::string("Artist") + std::string(20 - 6, ' ');
    r += std::string("Group") + std::string(20 - 5, ' ');
    r += "19960401";
    r += std::string("\x10\x27\x00\x00", 4);          // file size
    r += ansiArt ? std::string("\x01\x01") : std::string(2, '\0');   // ANSI art
    r += std::string("\x50\x00\x19\x00\x00\x00\x00\x00", 8);
    r += static_cast<char>(commentLines);
    r += ansiArt ? '\x01' : '\x00';                    // flags: iCE colours
    r += std::string("IBM VGA") + std::string(22 - 7, '\0');
    EXPECT_EQ(r.size(), 128u);
    return r;
}

std::string CommentBlock(int lines) {
    std::string c = "COMNT";
    for (int i = 0; i < lines; ++i) {
        const std::string line = "comment line " + std::to_string(i);
        c += line + std::string(64 - line.size(), ' ');
    }
    return c;
}

}  // namespace

TEST_F(Display, ArtIsShownWithoutItsSauceRecord) {
    SKIP_WITHOUT_OUTPUT_PATH();
    const std::string art = "\x1b[1;33mPicture\x1b[0m\r\n";
    // Where the record is shown as text, it is one without 01h bytes, which
    // would wait for Enter.
    const std::string plainRecord = SauceRecord(0, false);
    struct Case {
        const char* name;
        std::string file;
        std::string shown;   // what the caller sees is what this file without a record shows
        bool picture = true; // the file has a record: the picture's control bytes are characters
    };
    const Case cases[] = {
        {"EOF and record", art + "\x1a" + SauceRecord(0), art},
        {"EOF, comments and record", art + "\x1a" + CommentBlock(2) + SauceRecord(2), art},
        {"no EOF before the record", art + SauceRecord(0), art},
        {"comments without EOF", art + CommentBlock(1) + SauceRecord(1), art},
        {"an EOF inside the picture stays", "one\x1atwo\x1a" + SauceRecord(0), "one\x1atwo"},
        {"a smiley in the picture is a character", "\x01 hi\x0b!X|\x1a" + SauceRecord(0), "\x01 hi\x0b!X|"},
        {"only the record", "\x1a" + SauceRecord(0), ""},
        {"the record names comments that are not there", art + "\x1a" + SauceRecord(3), art},
        {"a comment block the record does not name is shown",
         art + "\x1a" + CommentBlock(1) + SauceRecord(0, false), art + "\x1a" + CommentBlock(1)},
        {"SAUCE00 not at the end is text", art + plainRecord + "tail", art + plainRecord + "tail", false},
        {"shorter than a record", "SAUCE00 tiny", "SAUCE00 tiny", false},
        {"no record at all", art + "\x1a", art + "\x1a", false},
    };
    for (const Case& c : cases) {
        SetUp();
        Screen.AnsiMode = true;
        dir.Put("prog/SHOWN.ANS", c.shown);
        if (c.picture) SetPictureText(true);
        const std::string expected = Show(dir.path() + "prog/SHOWN.ANS");
        SetUp();
        Screen.AnsiMode = true;
        dir.Put("prog/ART.ANS", c.file);
        uint8_t result = 99;
        EXPECT_FALSE(inputtest::EndsDoor([&] { EXPECT_EQ(Show(dir.path() + "prog/ART.ANS", "", false, &result), expected) << c.name; }))
            << c.name << ": the door waited for keys and ended";
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(dev.keyboard.Pending(), 0u) << c.name;
    }
    EXPECT_EQ(std::string(SauceRecord(0), 0, 7), "SAUCE00");
}

namespace {

// Which AVATAR commands of a display file act, and what reaches the caller
// of them. An AVATAR screen (.AVT) holds commands for an AVATAR caller; any
// other display file was drawn for a PC's ANSI terminal, and its ^L, ^V and
// ^Y are characters, which an AVATAR caller gets as a one-character repeat.
// The bytes of a command that does not act are no codes either. What the
// door writes of its own while a file is shown (here a code's repeat) keeps
// its commands.
TEST_F(Display, TheFormOfADisplayFileDecidesItsAvatarCommands) {
    SKIP_WITHOUT_OUTPUT_PATH();
    struct Case {
        const char* name;
        bool avatar;
        const char* file;
        std::string bytes;
        std::string sent;      // what reaches the caller
        uint8_t attr;          // the console's colour afterwards
    };
    const std::string record = "\x1a" "SAUCE00" + std::string(121, ' ');
    const Case cases[] = {
        {"an ANSI screen to an AVATAR caller", true, "T.ANS", "a\x16\x01\x1E" "b", "a\x19\x16\x01\x01\x1E" "b", 3},
        {"bars in pairs", true, "T.ANS", "\x16\x16\x16\x16" "c", "\x19\x16\x02\x19\x16\x02" "c", 3},
        {"an AVATAR screen to an AVATAR caller", true, "T.AVT", "a\x16\x01\x1E" "b", "a\x16\x01\x1E" "b", 0x1E},
        {"a code's repeat in an ANSI screen", true, "T.ANS", "`D65,5:\x0C", "\x19" "A\x05\x19\x0C\x01", 3},
        {"a picture's pattern holds no wait", true, "T.AVT", "\x16\x19\x02\x01\x18\x02" + record,
         "\x01\x18\x01\x18", 3},
        {"an ANSI screen to an ANSI caller", false, "T.ANS", "a\x16\x01\x1E" "b", "a\x16\x01\x1E" "b", 3},
        {"a command the file leaves unfinished", false, "T.ANS", "end\x16\x08", "end\x16\x08", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Screen.AnsiMode = !c.avatar;
        Screen.AvatarMode = c.avatar;
        CurrentAttr() = 3;
        Screen.RemoteAttr = 3;
        dir.Put(std::string("prog/") + c.file, c.bytes);
        uint8_t result = 99;
        EXPECT_FALSE(inputtest::EndsDoor([&] { EXPECT_EQ(Show(dir.path() + "prog/" + c.file, "", false, &result), c.sent); }))
            << "the door waited for keys and ended";
        EXPECT_EQ(result, 0);
        EXPECT_EQ(CurrentAttr(), c.attr);
        EXPECT_EQ(dev.keyboard.Pending(), 0u);
        // The door's text that follows is its own: no argument of the file's.
        Write("`F12:x");
        const Text red = Text("\x16\x01") + static_cast<char>((c.attr & 0xF0) | 0x0C) + "x";
        EXPECT_EQ(dev.caller.TakeOutput(), c.avatar ? red : "\x1B[1;31mx");
    }
}

// An AVATAR repeat begun in a picture and completed by what the door writes
// next (here the more prompt, whose first byte is taken as the count) is
// repeated as the picture's text: its ^X and ^Z are characters of the
// picture each time, whoever wrote the last bytes of the command.
TEST_F(Display, APicturesPatternCompletedByTheMorePromptStaysThePictures) {
    SKIP_WITHOUT_OUTPUT_PATH();
    Screen.AvatarMode = true;
    ExitInfo.SetWord(723, 3);
    // Two line feeds fill the page of three lines: the second is the last
    // byte of the pattern, and the prompt's backtick (96) is the count.
    const std::string pattern = "x\x18\x1a\n";
    dir.Put("prog/T.AVT", "a\r\n\x16\x19\x04" + pattern + "b\r\n\x1a" + SauceRecord(0));
    dev.keyboard.Type("\r");
    uint8_t result = 99;
    std::string out;
    EXPECT_FALSE(inputtest::EndsDoor([&] { out = Show(dir.path() + "prog/T.AVT", "", true, &result); }))
        << "the door waited for keys and ended";
    EXPECT_EQ(result, 0);
    std::string repeated;
    for (int i = 0; i < 96; ++i) repeated += pattern;
    EXPECT_NE(out.find("a\r\n" + repeated + "A7:" + kPrompt), std::string::npos) << out;
    EXPECT_EQ(Count(out, "\x18"), 96u);
    EXPECT_EQ(out.substr(out.size() - 3), "b\r\n");
    EXPECT_EQ(dev.keyboard.Pending(), 0u);
}

}  // namespace
