/*
 * Checks how a caller's language is chosen and how its prompts are read, by building small .RAL
 * and LANGUAGE.RA files and comparing what comes back. The fixture writes the files and sets the
 * language number in ExitInfo; LoadLanguage then picks and opens a file, and LanguagePrompt looks
 * numbers up in it until CloseLanguage. The outcome lives in the shared Language and
 * LanguageRecord, so whatever steers the choice has to be set before LoadLanguage. The helpers
 * that build the files have tests of their own.
 */
#include <set>

#include "tests/radata/radata_fixture.h"

namespace {

using fixtures::PromptEntry;
using mivo::Text;

class LanguageTest : public RadataTest {
protected:
    // LANGUAGE.RA in the system directory naming these .RAL files, and the
    // .RAL files themselves.
    void InstallLanguages(const std::vector<fixtures::LanguageEntry>& entries) {
        fixtures::WriteLanguageFile(Host("RA/LANGUAGE.RA"), entries);
    }
    // Writes the bytes as the only installed language and loads it. Several tests call this again
    // without CloseLanguage, so they also rely on LoadLanguage replacing the file loaded before.
    void OpenRal(const std::vector<uint8_t>& bytes) {
        fixtures::WriteFileBytes(Host("RA/TEST.RAL"), bytes);
        InstallLanguages({{"Test", "C:\\RA\\TEST.RAL", ""}});
        mivo::ExitInfo.SetLanguageNumber(1);
        mivo::LoadLanguage();
    }
    // With count left at 0 the file's count becomes the highest prompt number: prompts 1, 5 and 6
    // give a count of 6. Numbers skipped in between are stored as empty prompts.
    void OpenRal(const std::vector<PromptEntry>& prompts, uint16_t count = 0) { OpenRal(fixtures::RalBytes(prompts, count)); }
};

TEST(LanguageDefaults, WithoutAFileEveryPromptIsTheBuiltInText) {
    mivo::ResetKit();
    EXPECT_EQ(mivo::LanguagePrompt(68), "YN= Continue? [Yes/no/=]");
    EXPECT_EQ(mivo::LanguagePrompt(72), "");
    EXPECT_EQ(mivo::LanguagePrompt(473), "");
    EXPECT_EQ(mivo::LanguagePrompt(0), "");
    EXPECT_EQ(mivo::LanguagePrompt(169), "Name                         Line   BaudRate   Status     Location");
    EXPECT_EQ(mivo::LanguagePrompt(274), "Delete ending   at line #");
    int withDefault = 0;
    // The counter is wider than a prompt number because a 16-bit one would wrap from 65535 to 0
    // and the loop would never end.
    for (uint32_t n = 0; n <= 65535; ++n) {
        if (!mivo::DefaultPrompt(static_cast<uint16_t>(n)).empty()) ++withDefault;
    }
    EXPECT_EQ(withDefault, 87);
}

// Index entries hold positions in a stored form, not as plain numbers. The round trip is checked
// for each position up to 65280, the highest that can be stored; one more must throw, or a fixture
// file could silently point to the wrong place.
TEST(LanguageFixture, StoredPositionsReadBackAsTheRealOnes) {
    for (uint32_t real = 0; real <= 65280; ++real) {
        const uint16_t stored = fixtures::StoredPosition(static_cast<uint16_t>(real));
        ASSERT_EQ(fixtures::RealPosition(stored), real) << "position " << real;
    }
    EXPECT_THROW(fixtures::StoredPosition(65281), std::out_of_range);
}

// A 255 anywhere in the stored text puts the colour code after the first space, so the answer
// letters stay in front; without a 255 or without a space the code comes first. The mark counts
// even when it is an end byte that is cut off: colour 14 with "Y Yes" and a closing 255 gives "Y
// `A14:Yes". The default text steps in only when both the text and the colour are empty.
TEST_F(LanguageTest, ColourCodePlacement) {
    struct Case { const char* name; uint8_t colour; Text stored; Text want; };
    const Case cases[] = {
        {"key letters marked by a 255 end byte", 14, "Y Yes\xFF", "Y `A14:Yes"},
        {"key letters marked by a 255 inside", 14, "Y\xFF Yes", "Y\xFF `A14:Yes"},
        {"no 255: colour first", 14, "Y Yes", "`A14:Y Yes"},
        {"255 but no space: colour first", 3, "YN\xFF", "`A3:YN"},
        {"no colour", 0, "Y Yes\xFF", "Y Yes"},
        {"colour 255", 255, "Text", "`A255:Text"},
        {"empty text, colour 0: the default", 0, "", "N No"},
        {"empty text with a colour: just the code", 7, "", "`A7:"},
        {"end bytes only, colour 0: the default", 0, Text("\0\xFF", 2), "N No"},
        {"several end bytes", 0, Text("Hello\0\xFF\0\xFF", 9), "Hello"},
        {"a 0 inside stays", 0, Text("a\0b", 3), Text("a\0b", 3)},
    };
    for (const Case& c : cases) {
        // Prompt 2 sits between two others because its end is found from the start of prompt 3,
        // which must still read whole after end bytes are cut from prompt 2.
        OpenRal({{1, 1, "one"}, {2, c.colour, c.stored}, {3, 0, "three"}});
        EXPECT_EQ(mivo::LanguagePrompt(2), c.want) << c.name;
        EXPECT_EQ(mivo::LanguagePrompt(3), "three") << c.name;
        mivo::CloseLanguage();
    }
}

TEST_F(LanguageTest, ColoursOffGivesTheStoredTextLessEndBytes) {
    OpenRal({{1, 14, "Y Yes\xFF"}, {2, 9, Text("Hi\0", 3)}});
    // Set after loading and still obeyed, so the switch is read for each prompt and not fixed by
    // LoadLanguage.
    mivo::Language.LanguageColours = false;
    EXPECT_EQ(mivo::LanguagePrompt(1), "Y Yes");
    EXPECT_EQ(mivo::LanguagePrompt(2), "Hi");
}

TEST_F(LanguageTest, NumbersOutsideTheFileAndTheLastPrompt) {
    // Prompts 2 to 4 are within the count but empty, and take their defaults just as numbers above
    // the count do. Prompt 6 has no following index entry to end it, so the file's size does.
    OpenRal({{1, 0, "Oui"}, {5, 0, "five"}, {6, 0, Text(200, 'z')}});
    EXPECT_EQ(mivo::Language.PromptCount, 6);
    EXPECT_EQ(mivo::LanguagePrompt(0), "");
    EXPECT_EQ(mivo::LanguagePrompt(1), "Oui");
    EXPECT_EQ(mivo::LanguagePrompt(2), "N No") << "an empty prompt in the file takes the default";
    EXPECT_EQ(mivo::LanguagePrompt(5), "five");
    EXPECT_EQ(mivo::LanguagePrompt(6), Text(200, 'z')) << "the last prompt runs to the end of the file";
    EXPECT_EQ(mivo::LanguagePrompt(68), "YN= Continue? [Yes/no/=]") << "above the count";
    EXPECT_EQ(mivo::LanguagePrompt(72), "");
    mivo::CloseLanguage();
    EXPECT_EQ(mivo::Language.PromptCount, 0);
    EXPECT_FALSE(mivo::Language.ralFile.IsOpen());
    EXPECT_EQ(mivo::LanguagePrompt(1), "Y Yes");
}

// The file's prompts are read from memory: the farthest prompt the index
// can name, and the index entry of the highest number, are still there.
TEST_F(LanguageTest, PromptsAsFarAsTheIndexReaches) {
    std::vector<PromptEntry> prompts;
    // Each prompt takes a colour byte and 250 characters, so 259 of them come to 65009 bytes, and
    // the count and index add 520. The letter changes with the number, so reading a neighbouring
    // prompt by mistake would show.
    for (uint16_t n = 1; n <= 259; ++n) prompts.push_back({n, 0, Text(250, static_cast<char>('a' + n % 26))});
    const std::vector<uint8_t> bytes = fixtures::RalBytes(prompts);
    ASSERT_GT(bytes.size(), 65280u) << "the last prompt starts near the highest position";
    OpenRal(bytes);
    for (uint16_t n : {1, 2, 258, 259})
        EXPECT_EQ(mivo::LanguagePrompt(n), Text(250, static_cast<char>('a' + n % 26))) << "prompt " << n;

    // Count 65535 with an index of only a few entries: the far numbers lie
    // outside the file and read empty, as the file's reads would.
    std::vector<uint8_t> wide = fixtures::RalBytes({{1, 0, "one"}, {2, 0, "two"}});
    // The entry for prompt n lies at byte 2 * n, so 40000 points to byte 80000 and 65535 to
    // 131070. Such offsets do not fit in 16 bits; cut short, they would name a different place.
    wide[0] = 0xFF;
    wide[1] = 0xFF;
    OpenRal(wide);
    EXPECT_EQ(mivo::Language.PromptCount, 65535);
    EXPECT_EQ(mivo::LanguagePrompt(65535), "");
    EXPECT_EQ(mivo::LanguagePrompt(40000), "") << "an index entry outside the file";
}

TEST_F(LanguageTest, LastPromptOfOneByteFile) {
    // Count 1, its index, and a single colour byte: the tightest valid file.
    OpenRal({{1, 0, ""}});
    EXPECT_EQ(mivo::LanguagePrompt(1), "Y Yes");
    // The file is five bytes long and the prompt ends where the file does, so only its colour byte
    // is left. Colour 12 alone yields the bare code, not the default.
    OpenRal({{1, 12, ""}});
    EXPECT_EQ(mivo::LanguagePrompt(1), "`A12:");
}

// A number within the count whose entry or text cannot be read gives an empty prompt; the built-in
// text is kept for numbers above the count and for prompts stored empty. Each case damages its own
// copy of the good bytes, with words written low byte first.
TEST_F(LanguageTest, DamagedFilesGiveEmptyPromptsNotTheDefault) {
    auto setWord = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v & 0xFF);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    const std::vector<uint8_t> good = fixtures::RalBytes({{1, 0, "one"}, {2, 0, "two"}, {3, 0, "three"}});

    std::vector<uint8_t> pastEnd = good;
    // Only prompt 1's start is spoilt. Prompt 2 has its own entry and still reads "two".
    setWord(pastEnd, 2, 0xF000);   // prompt 1 starts far past the end
    OpenRal(pastEnd);
    EXPECT_EQ(mivo::LanguagePrompt(1), "") << "index past the end";
    EXPECT_EQ(mivo::LanguagePrompt(2), "two");

    std::vector<uint8_t> bigCount = good;
    // Prompt 68 has a built-in text but must read empty here: it is below the count of 60000,
    // while its entry at byte 136 lies beyond this short file.
    setWord(bigCount, 0, 60000);   // the index would run far past the file
    OpenRal(bigCount);
    EXPECT_EQ(mivo::Language.PromptCount, 60000);
    for (uint16_t n : {uint16_t{68}, uint16_t{477}, uint16_t{60000}}) {
        EXPECT_EQ(mivo::LanguagePrompt(n), "") << "prompt " << n << " indexed outside the file";
    }

    std::vector<uint8_t> wraps = good;
    // With equal start and end, taking off the colour byte leaves a length of -1, which is 255 in
    // a single byte.
    wraps[4] = wraps[2];   // prompt 1 ends where it starts
    wraps[5] = wraps[3];
    OpenRal(wraps);
    EXPECT_EQ(mivo::LanguagePrompt(1), "") << "a length that wraps to 255 would read past the end";

    // A count of 5 followed by half an index entry. The loop runs from 0 to 6 to take in the
    // numbers just outside the count as well.
    std::vector<uint8_t> countOnly = {0x05, 0x00, 0x04};
    OpenRal(countOnly);
    for (uint16_t n = 0; n <= 6; ++n) EXPECT_NO_THROW(mivo::LanguagePrompt(n)) << n;
    EXPECT_EQ(mivo::LanguagePrompt(1), "");
}

TEST_F(LanguageTest, TheRequestedLanguageIsUsed) {
    fixtures::WriteRal(Host("RA/ONE.RAL"), {{1, 0, "Ja"}});
    fixtures::WriteRal(Host("RA/TWO.RAL"), {{1, 0, "Oui"}});
    // The name is split into two literals because the a of "ais" is a hex digit and would
    // otherwise be read as part of the \x87 escape.
    InstallLanguages({{"Deutsch", "C:\\RA\\ONE.RAL", ""}, {"Fran\x87" "ais", "C:\\RA\\TWO.RAL", "C:\\RA\\TXT\\FR"}});
    mivo::ExitInfo.SetLanguageNumber(2);
    mivo::LoadLanguage();
    EXPECT_EQ(mivo::LanguagePrompt(1), "Oui");
    EXPECT_EQ(mivo::LanguageRecord.Name(), "Fran\x87" "ais");
    EXPECT_EQ(mivo::LanguageRecord.DisplayDirectory(), "C:\\RA\\TXT\\FR");
    EXPECT_EQ(mivo::ExitInfo.LanguageNumber(), 2);
    EXPECT_EQ(dev_.clock.NowMs(), 0) << "no warning wait";
}

// Both directories hold a LANGUAGE.RA with a language 1, so only the search order decides which
// prompt text comes back.
TEST_F(LanguageTest, LanguageFileInTheStartDirectoryComesFirst) {
    fixtures::WriteRal(Host("RA/ONE.RAL"), {{1, 0, "system"}});
    fixtures::WriteRal(Host("NODE/ONE.RAL"), {{1, 0, "node"}});
    InstallLanguages({{"System", "C:\\RA\\ONE.RAL", ""}});
    fixtures::WriteLanguageFile(Host("NODE/LANGUAGE.RA"), {{"Node", "C:\\NODE\\ONE.RAL", ""}});
    mivo::ExitInfo.SetLanguageNumber(1);
    mivo::LoadLanguage();
    EXPECT_EQ(mivo::LanguagePrompt(1), "node");
}

// The order is the language asked for, language 1, the default .RAL file, then the built-in texts.
// When language 1 stands in, the caller's number is kept, so asking for 3 leaves 3 under the name
// "One"; past that point the number becomes 0 and the name "Default". Failing to get the language
// asked for costs one wait of 1000 ms, even if language 1 fails too, and finding no usable file at
// all adds a second.
TEST_F(LanguageTest, FallBackChain) {
    fixtures::WriteRal(Host("RA/ONE.RAL"), {{1, 0, "first"}});
    fixtures::WriteRal(Host("RA/DEFAULT.RAL"), {{1, 0, "default file"}});
    struct Case {
        const char* name;
        uint8_t asked;
        std::vector<fixtures::LanguageEntry> languages;   // empty: no LANGUAGE.RA
        Text defaultRal;
        Text wantPrompt;
        uint8_t wantLanguage;
        Text wantName;
        int64_t wantWaitMs;
        bool wantLogged;
    };
    const Case cases[] = {
        {"byte 0 means language 1", 0, {{"One", "C:\\RA\\ONE.RAL", ""}}, "", "first", 1, "One", 0, false},
        {"missing record: language 1", 3, {{"One", "C:\\RA\\ONE.RAL", ""}}, "", "first", 3, "One", 1000, false},
        {"missing .RAL: language 1", 2, {{"One", "C:\\RA\\ONE.RAL", ""}, {"Two", "C:\\RA\\GONE.RAL", ""}}, "",
         "first", 2, "One", 1000, false},
        {"language 1 fails too: default file", 2, {{"One", "C:\\RA\\GONE.RAL", ""}}, " C:\\RA\\DEFAULT.RAL ",
         "default file", 0, "Default", 1000, false},
        {"no LANGUAGE.RA: default file", 1, {}, "C:\\RA\\DEFAULT.RAL", "default file", 0, "Default", 1000, false},
        {"nothing usable: built-in texts", 1, {}, "C:\\RA\\GONE.RAL", "Y Yes", 0, "Default", 2000, true},
        {"empty default name: built-in texts", 1, {}, "  ", "Y Yes", 0, "Default", 2000, true},
    };
    for (const Case& c : cases) {
        // The reset clears settings left by the previous case, so the directories and log name
        // have to be set after it. The old LANGUAGE.RA and log are removed too, or they would
        // decide the outcome of this case.
        mivo::ResetKit();
        mivo::Directories.StartDirectory = "C:\\NODE\\";
        mivo::Config.SystemPath = "C:\\RA\\";
        mivo::ConfigImage.SetLogFileName("C:\\RA\\RA.LOG");
        std::filesystem::remove(Host("RA/LANGUAGE.RA"));
        std::filesystem::remove(Host("RA/RA.LOG"));
        if (!c.languages.empty()) InstallLanguages(c.languages);
        if (!c.defaultRal.empty()) mivo::Language.DefaultRalName = c.defaultRal;
        mivo::ExitInfo.SetLanguageNumber(c.asked);
        // The virtual clock runs on from case to case, so the wait is measured as a difference.
        const int64_t before = dev_.clock.NowMs();
        mivo::LoadLanguage();
        EXPECT_EQ(mivo::LanguagePrompt(1), c.wantPrompt) << c.name;
        EXPECT_EQ(mivo::ExitInfo.LanguageNumber(), c.wantLanguage) << c.name;
        EXPECT_EQ(mivo::LanguageRecord.Name(), c.wantName) << c.name;
        EXPECT_EQ(dev_.clock.NowMs() - before, c.wantWaitMs) << c.name;
        const std::string log = Read("RA/RA.LOG");
        EXPECT_EQ(log.find("WARNING: Unable to open any .RAL file. Some text may be suppressed!\r\n") != std::string::npos,
                  c.wantLogged)
            << c.name << ": log '" << log << "'";
    }
}

TEST_F(LanguageTest, WarningsOffWriteAndLogNothing) {
    mivo::ConfigImage.SetLogFileName("C:\\RA\\RA.LOG");
    // This silences the messages and their waits but not the fall-back itself: the language number
    // still goes from 4 to 0.
    mivo::Language.ShowLanguageWarnings = false;
    mivo::Language.DefaultRalName = "C:\\RA\\GONE.RAL";
    mivo::ExitInfo.SetLanguageNumber(4);
    mivo::LoadLanguage();
    EXPECT_EQ(mivo::Language.PromptCount, 0);
    EXPECT_EQ(mivo::ExitInfo.LanguageNumber(), 0);
    EXPECT_EQ(dev_.clock.NowMs(), 0);
    EXPECT_FALSE(Exists("RA/RA.LOG"));
}

TEST_F(LanguageTest, ACountOfZeroHoldsNoPromptsAndIsClosedAtTheEnd) {
    // Two zero bytes are a complete count, so prompt 1 lies above it and takes the built-in text.
    OpenRal(std::vector<uint8_t>{0, 0});
    EXPECT_EQ(mivo::Language.PromptCount, 0);
    EXPECT_EQ(mivo::LanguagePrompt(1), "Y Yes");
    mivo::CloseLanguage();
    EXPECT_FALSE(mivo::Language.ralFile.IsOpen());
}

}  // namespace

namespace {

TEST_F(LanguageTest, PromptListOfTheDemoBbs) {
    std::ifstream in(std::string(MIVO_SOURCE_DIR) + "/tools/demo/english.txt", std::ios::binary);
    ASSERT_TRUE(in);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    OpenRal(fixtures::ParsePromptList(list));
    for (uint16_t n : {uint16_t{72}, uint16_t{73}, uint16_t{473}}) {
        EXPECT_FALSE(mivo::LanguagePrompt(n).empty()) << "prompt " << n << " has no default, the demo needs its own";
    }
    EXPECT_EQ(mivo::LanguagePrompt(117), "ON ");
    const mivo::Text more = mivo::LanguagePrompt(68);
    // This holds only if the list stores prompt 68 with a 255 in it; otherwise a colour code would
    // come before the letters.
    EXPECT_EQ(more.substr(0, 4), "YN= ") << "the answer letters stay in front of the colour code";
    EXPECT_EQ(mivo::LanguagePrompt(386), "Mar");
}

TEST(LanguageFixture, PromptListLines) {
    // Comment and blank lines are skipped, both line endings are accepted, and a line with no text
    // gives an empty prompt. \x2E turns into a full stop and a doubled backslash into one.
    const auto prompts = fixtures::ParsePromptList("# comment\r\n\n72 14 Hold on\\x2E\r\n1 0 Y Yes\\xFF\n5 0 a\\\\b\n9 0\n");
    ASSERT_EQ(prompts.size(), 4u);
    EXPECT_EQ(prompts[0].number, 72);
    EXPECT_EQ(prompts[0].colour, 14);
    EXPECT_EQ(prompts[0].text, "Hold on.");
    EXPECT_EQ(prompts[1].text, "Y Yes\xFF");
    EXPECT_EQ(prompts[2].text, "a\\b");
    EXPECT_EQ(prompts[3].text, "");
    // In turn: a number that is not numeric, one below 1, one above 65535, a colour above 255, an
    // unknown escape and an escape cut short.
    for (const char* bad : {"x 1 text", "0 1 text", "70000 1 t", "1 256 t", "1 1 bad \\q", "1 1 cut \\x4"}) {
        EXPECT_THROW(fixtures::ParsePromptList(bad), std::runtime_error) << bad;
    }
}

}  // namespace

namespace {

TEST_F(LanguageTest, AFileTooShortForItsCountHoldsNoPrompts) {
    // Neither zero bytes nor one can hold the two-byte count, so no file stays open and prompt 68
    // comes from the built-in texts.
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{7}}) {
        OpenRal(bytes);
        EXPECT_EQ(mivo::Language.PromptCount, 0) << bytes.size() << " bytes";
        EXPECT_FALSE(mivo::Language.ralFile.IsOpen()) << bytes.size() << " bytes";
        EXPECT_EQ(mivo::LanguagePrompt(68), "YN= Continue? [Yes/no/=]") << bytes.size() << " bytes";
    }
}

}  // namespace
