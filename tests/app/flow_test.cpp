// The door's screens and flow, run in-process: a scripted caller on the
// serial port (or keys at the local console), virtual time, and the cell
// buffer and the caller's terminal compared at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/walltalk.h"
#include "kit/core/core.h"
#include "platform/testing/testing.h"
#include "tests/support/art.h"
#include "tests/term/vterm_screen.h"
#include "tools/fixtures/bbs.h"
#include "tools/fixtures/language.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

walltalk::WallRecord ReadWall(const fs::path& p) {
    walltalk::WallRecord r;
    const std::string bytes = ReadAll(p);
    if (bytes.size() == r.size()) std::memcpy(r.data(), bytes.data(), bytes.size());
    return r;
}

class WallFlow : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/wallflow.XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "bbs");
        fs::create_directories(root_ / "door");
        saved_cwd_ = fs::current_path();
        options_.directory = (root_ / "bbs").string();
        options_.name = "John Smith";
        options_.handle = "Johnny";
        options_.speed = 38400;      // a remote caller on COM1
        options_.comPort = 1;
        options_.ansi = true;
        options_.statusPage = 1;
        devices_.clock.SetTime(12, 0, 0);
        mivo::ResetKit();
        walltalk::ResetWalltalkState();
    }
    void TearDown() override {
        walltalk::ResetWalltalkState();
        fs::current_path(saved_cwd_);
        unsetenv("RA");
        fs::remove_all(root_);
    }

    int RunDoor() {
        fixtures::WriteBbs(options_);
        setenv("RA", options_.directory.c_str(), 1);
        fs::current_path(root_ / "bbs");
        const std::string argv0 = (root_ / "door" / "walltalk").string();
        return mivo::RunDoor(&walltalk::WalltalkMain, argv0.c_str());
    }

    // A fresh run with the file as the title screen and a caller who
    // presses Q at the given moment.
    int RunWithTitle(const fs::path& title, int64_t quitAtMs) {
        mivo::ResetKit();
        walltalk::ResetWalltalkState();
        devices_.caller = plat::testing::ScriptedCaller(&devices_.clock);
        fs::copy_file(title, root_ / "door" / "Walltalk.ans", fs::copy_options::overwrite_existing);
        devices_.caller.Send("q", quitAtMs);
        return RunDoor();
    }
    // The same with the title's bytes given.
    int RunWithTitleBytes(const std::string& title, int64_t quitAtMs) {
        const fs::path file = root_ / "title.ans";
        std::ofstream(file, std::ios::binary) << title;
        return RunWithTitle(file, quitAtMs);
    }

    fs::path WallPath() const { return root_ / "door" / "WALLTALK.DAT"; }
    std::string Row(int row) const { return devices_.RowText(row - 1); }
    // Text of a row from a column on, for a number of characters.
    std::string At(int column, int row, size_t count) const { return Row(row).substr(column - 1, count); }
    uint8_t AttrAt(int column, int row) const { return devices_.console.GetCell(column - 1, row - 1).attr; }

    void StoreWall(const walltalk::WallRecord& r) {
        std::ofstream out(WallPath(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
    }

    plat::testing::TestDevices devices_;
    fixtures::BbsOptions options_;
    fs::path root_, saved_cwd_;
};

walltalk::WallRecord WallOf(int count) {
    walltalk::WallRecord r;
    for (int k = 0; k < count; ++k) {
        r.SetName(k, "Caller " + std::to_string(k));
        r.SetLine(k, "line " + std::to_string(k));
    }
    return r;
}

}  // namespace

TEST_F(WallFlow, ACallerWritesALineUnderHisName) {
    devices_.caller.Send("vvwnHello wall\r\r");
    EXPECT_EQ(RunDoor(), 0);

    const walltalk::WallRecord wall = ReadWall(WallPath());
    EXPECT_EQ(ReadAll(WallPath()).size(), 1284u);
    EXPECT_EQ(wall.Name(0), "John Smith");
    EXPECT_EQ(wall.Line(0), "Hello wall");
    for (int k = 1; k < 12; ++k) EXPECT_EQ(wall.Line(k), "") << k;

    // The newest line stands on row 18, drawn in the three colours.
    EXPECT_EQ(At(10, 18, 10), "Hello wall");
    const uint8_t expected[10] = {8, 2, 2, 10, 10, 8, 8, 2, 2, 10};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(AttrAt(10 + i, 18) & 0x0F, expected[i]) << "column " << 10 + i;
    EXPECT_EQ(At(17, 20, 48), std::string(16, ' ') + ".\xF9Press Enter\xF9." + std::string(17, ' '));
    EXPECT_EQ(At(29, 22, 21), "WALLTALKER\xDF" "BY\xDE" "BRINDLE");

    // The caller's terminal shows what the sysop sees (the status rows are
    // the sysop's own).
    termtest::AnsiTerminal remote;
    remote.Feed(devices_.caller.Output());
    EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(devices_.console), remote.Screen()), "");
}

TEST_F(WallFlow, TheNameQuestionGivesNameHandleOrCoward) {
    struct Case {
        const char* key;
        const char* handle;
        const char* stored;
    };
    const Case cases[] = {
        {"n", "Johnny", "John Smith"},
        {"H", "Johnny", "Johnny"},
        {"h", "", ""},
        {"C", "Johnny", "a Lame Coward"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        fs::remove(WallPath());
        mivo::ResetKit();
        walltalk::ResetWalltalkState();
        options_.handle = c.handle;
        devices_.caller.ClearOutput();
        devices_.caller.Send(std::string("w") + c.key + "x\r\r");
        EXPECT_EQ(RunDoor(), 0);
        const walltalk::WallRecord wall = ReadWall(WallPath());
        EXPECT_EQ(wall.Name(0), c.stored);
        EXPECT_EQ(wall.Line(0), "x");
    }
}

TEST_F(WallFlow, LeavingWithoutALineLeavesTheWallAsItWas) {
    struct Case {
        const char* what;
        std::string keys;
    };
    const Case cases[] = {
        {"Q at the menu", "q"},
        {"Esc in the editor", "wnabc\x1b"},
        {"an empty line", "wn\r"},
        {"a line typed and erased", "wnab\b\b\r"},
        // Esc and the next key in one packet (a lagging link): Esc acts at
        // once, as Esc, and the key behind it is a key of its own.
        {"Esc q at the menu", "\x1bq"},
        {"Esc Enter in the editor", "wnabc\x1b\r"},
        {"Esc x in the editor", "wnabc\x1bx"},
    };
    walltalk::WallRecord stored = WallOf(5);
    stored.SetLine(2, "x");  // leaves the tail of "line 2" behind the length
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mivo::ResetKit();
        walltalk::ResetWalltalkState();
        StoreWall(stored);
        const std::string before = ReadAll(WallPath());
        devices_.caller = plat::testing::ScriptedCaller(&devices_.clock);
        devices_.caller.Send(c.keys);
        const int64_t start = devices_.clock.NowMs();
        // An Esc alone is taken as Esc after its short wait for a sequence.
        EXPECT_EQ(RunDoor(), 0);
        EXPECT_LT(devices_.clock.NowMs() - start, 10000) << "ended by the caller's key, not by the inactivity watch";
        EXPECT_EQ(ReadAll(WallPath()), before);
    }
}

// A UTF-8 terminal the door was not told about: the letters it sends are
// stored as the code page 437 letters they are.
TEST_F(WallFlow, Utf8KeysOfACodePage437CallerAreStoredAsCodePage437) {
    devices_.caller.Send("wn\xC3\xBC" "ber\r\r");
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(ReadWall(WallPath()).Line(0), "\x81" "ber");
}

TEST_F(WallFlow, AMissingWallIsCreatedEvenWhenTheCallerQuitsAtOnce) {
    devices_.caller.Send("q");
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(ReadAll(WallPath()), std::string(1284, '\0'));
}

TEST_F(WallFlow, AnEmptyLineShowsAbortingAndEnds) {
    devices_.caller.Send("wn\r");
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(At(17, 20, 47), std::string(13, ' ') + ".\xF9" "Aborting Line\xF9." + std::string(17, ' '));
}

TEST_F(WallFlow, ViewSwitchesBetweenNamesAndLines) {
    StoreWall(WallOf(12));
    struct Case {
        const char* keys;
        const char* menuLabel;
        const char* row7;   // the oldest entry, at the top
    };
    const Case cases[] = {
        {"q", "Names", "line 11"},
        {"vq", "Lines", "Caller 11"},
        {"vvq", "Names", "line 11"},
        {"vvvq", "Lines", "Caller 11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        mivo::ResetKit();
        walltalk::ResetWalltalkState();
        devices_.caller.Send(c.keys);
        EXPECT_EQ(RunDoor(), 0);
        EXPECT_EQ(At(22, 20, 39), std::string(".\xF9[W]rite a Line [V]iew ") + c.menuLabel + " [Q]uit \xF9.");
        EXPECT_EQ(At(10, 7, std::string(c.row7).size()), c.row7);
        EXPECT_EQ(At(10, 18, 6), c.row7[0] == 'l' ? "line 0" : "Caller");
    }
}

TEST_F(WallFlow, TheEditorTakesSixtyOneCharactersAndIgnoresWhatItMust) {
    // 62 printable keys (the last one refused), an arrow key from the caller,
    // a control character and a character above code 148, then Backspace
    // twice and one more letter.
    std::string keys = "wn" + std::string(62, 'a') + "\x1b[A" + "\x05" + "\xE1" + "\b\bz\r\r";
    devices_.caller.Send(keys);
    EXPECT_EQ(RunDoor(), 0);
    const walltalk::WallRecord wall = ReadWall(WallPath());
    EXPECT_EQ(wall.Line(0), std::string(59, 'a') + "z");
}

TEST_F(WallFlow, AFullFieldPutsTheDotBackWhenErased) {
    // Fill the field, erase the last character, then leave by Esc so the
    // screen stays as the editor left it.
    devices_.caller.Send("wn" + std::string(61, 'b') + "\b\x1b");
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(At(10, 18, 61), std::string(60, 'b') + "\xF9");
    EXPECT_EQ(AttrAt(70, 18) & 0x0F, 10);
}

TEST_F(WallFlow, AFullWallDropsTheOldestLineAndLongStoredTextsAreDrawnWhole) {
    walltalk::WallRecord stored = WallOf(12);
    stored.SetLine(0, std::string(70, 'L'));
    StoreWall(stored);
    devices_.caller.Send("wnnew\r\r");
    EXPECT_EQ(RunDoor(), 0);
    const walltalk::WallRecord wall = ReadWall(WallPath());
    EXPECT_EQ(wall.Line(0), "new");
    EXPECT_EQ(wall.Line(1), std::string(70, 'L'));
    EXPECT_EQ(wall.Line(11), "line 10");
    // Row 17 holds the 70-character line, columns 10 to 79.
    EXPECT_EQ(At(10, 17, 70), std::string(70, 'L'));
}

TEST_F(WallFlow, WallTextIsShownAsTypedNeverAsCodes) {
    walltalk::WallRecord stored;
    stored.SetLine(0, "`F12:red? `S: no");
    StoreWall(stored);
    devices_.caller.Send("q");
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(At(10, 18, 16), "`F12:red? `S: no");
    EXPECT_EQ(At(29, 22, 10), "WALLTALKER");   // no clear screen happened
}

// Names and lines come from callers, and the wall may be damaged or made by
// someone hostile: whatever bytes they hold, the next caller's door neither
// waits, pauses, rings, reads keys nor shows him his own data, and no
// control byte reaches his terminal. Control bytes show as '?' on both
// screens alike; colour and position are the door's.
TEST_F(WallFlow, StoredCallerTextIsInertForEveryViewer) {
    struct Case {
        const char* name;
        std::string stored;
        std::string shown;
    };
    const Case cases[] = {
        {"wait, pause, bell, caller's name", "\x01\x17\x07\x06" "A", "????A"},
        {"system data, display file, hang-up", "\x0b" "W\x0b!LOCKOUT|\x0bX", "?W?!LOCKOUT|?X"},
        {"command line", "\x18/bin/true|", "?/bin/true|"},
        {"ANSI clear and colour", "\x1b[2J\x1b[31mred", "?[2J?[31mred"},
        {"AVATAR clear, colour and repeat", "\x0c\x16\x01\x1f\x19Z\x10", "?????Z?"},
        {"backtick codes", "`S:`G1,1:`F12:", "`S:`G1,1:`F12:"},
        {"DEL and NUL", std::string("a\x7f" "b\0c", 5), "a?b?c"},
    };
    for (const bool names : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (names ? ", as a name" : ", as a line"));
            mivo::ResetKit();
            walltalk::ResetWalltalkState();
            devices_.caller.ClearOutput();
            devices_.console = plat::Console();
            walltalk::WallRecord stored;
            if (names) {
                stored.SetName(0, c.stored);
                stored.SetLine(0, "plain");
            } else {
                stored.SetName(0, "plain");
                stored.SetLine(0, c.stored);
            }
            StoreWall(stored);
            fs::remove(root_ / "bbs" / "RA.LOG");
            const int64_t start = devices_.clock.NowMs();
            // The caller looks at the names and quits, and types nothing else.
            devices_.caller.Send(names ? "vq" : "q");
            EXPECT_EQ(RunDoor(), 0);
            EXPECT_LT(devices_.clock.NowMs() - start, 5000) << "nothing held the door";
            EXPECT_EQ(At(10, 18, c.shown.size()), c.shown);
            EXPECT_EQ(At(10, 18, 20).find("John Smith"), std::string::npos);
            EXPECT_EQ(At(29, 22, 10), "WALLTALKER") << "the screen was not cleared";
            const std::string log = ReadAll(root_ / "bbs" / "RA.LOG");
            EXPECT_EQ(log.find("Carrier lost."), std::string::npos) << "no hang-up: " << log;
            const std::string out = devices_.caller.Output();
            for (uint8_t b : {0x01, 0x06, 0x07, 0x0B, 0x0C, 0x16, 0x17, 0x18, 0x19, 0x7F, 0x00, 0x10, 0x1F}) {
                EXPECT_EQ(out.find(static_cast<char>(b)), std::string::npos) << "byte " << int(b) << " reached the caller";
            }
            termtest::AnsiTerminal remote;
            remote.Feed(out);
            EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(devices_.console), remote.Screen()), "");
        }
    }
}

TEST_F(WallFlow, TheLocalSysopCanUseTheDoorToo) {
    options_.speed = 0;   // the caller sits at the console
    devices_.keyboard.Type("wcAt the console\r\r");
    EXPECT_EQ(RunDoor(), 0);
    const walltalk::WallRecord wall = ReadWall(WallPath());
    EXPECT_EQ(wall.Name(0), "a Lame Coward");
    EXPECT_EQ(wall.Line(0), "At the console");
    EXPECT_EQ(devices_.caller.Output(), "");
}

TEST_F(WallFlow, TheCallerHangingUpEndsTheDoorWhereverItWaits) {
    struct Case {
        const char* where;
        std::string keys;     // typed at 150 s
        int64_t hangUpMs;
        bool orderly;         // a telnet caller closing (else a modem's carrier drop)
        bool saved;
    };
    const Case cases[] = {
        {"at the menu", "", 150000, false, false},
        {"while a key flashes", "wnabc", 150000 + 100, false, false},
        {"in the Saving Line pause", "wnabc\r", 150000 + 3 * 225 + 500, false, true},
        // Typed in one go, hung up while the first letter still flashes: the
        // rest of the line and its Enter were sent before the end.
        {"right after Enter", "wnabc\r", 150000 + 100, true, true},
    };
    walltalk::WallRecord stored = WallOf(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        mivo::ResetKit();
        walltalk::ResetWalltalkState();
        StoreWall(stored);
        const std::string before = ReadAll(WallPath());
        fs::remove(root_ / "bbs" / "RA.LOG");
        const int64_t start = devices_.clock.NowMs();
        devices_.caller.carrier = true;
        devices_.caller.orderlyHangUp = c.orderly;
        if (!c.keys.empty()) devices_.caller.Send(c.keys, start + 150000);
        devices_.caller.HangUpAt(start + c.hangUpMs);
        EXPECT_EQ(RunDoor(), 0);
        // The door noticed within a second of the line dropping.
        EXPECT_LT(devices_.clock.NowMs() - (start + c.hangUpMs), 1000);
        EXPECT_NE(ReadAll(root_ / "bbs" / "RA.LOG").find("Carrier lost."), std::string::npos);
        mivo::ExitInfoRecord after;
        const std::string info = ReadAll(root_ / "bbs" / "EXITINFO.BBS");
        ASSERT_EQ(info.size(), after.size());
        std::memcpy(after.data(), info.data(), info.size());
        EXPECT_EQ(after.TimeLeft(), 58) << "two minutes charged";
        EXPECT_EQ(after.MinutesUsedToday(), options_.minutesUsed + 2);
        if (c.saved) {
            EXPECT_EQ(ReadWall(WallPath()).Line(0), "abc");
            EXPECT_EQ(ReadWall(WallPath()).Line(1), stored.Line(0));
        } else {
            EXPECT_EQ(ReadAll(WallPath()), before) << "nothing saved";
        }
    }
}

TEST_F(WallFlow, AnAvatarCallerSeesTheSameWall) {
    options_.ansi = false;
    options_.avatar = true;
    StoreWall(WallOf(6));
    devices_.caller.Send("vvwnAvatar line\r\r");
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(ReadWall(WallPath()).Line(0), "Avatar line");
    termtest::AvatarTerminal remote;
    remote.Feed(devices_.caller.Output());
    EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(devices_.console), remote.Screen()), "");
    // No ANSI sequence went to an AVATAR caller.
    EXPECT_EQ(devices_.caller.Output().find("\x1b["), std::string::npos);
}

// A caller whose terminal shows UTF-8 (MIVO_CALLER_CHARSET=utf8) and one
// whose terminal shows code page 437 see the same screens, title art
// included, and what the UTF-8 caller types is stored in code page 437.
TEST_F(WallFlow, AUtf8CallerSeesWhatACodePage437CallerSeesAndWritesCodePage437) {
    fs::path art;
    for (const std::string& dir : {std::string(MIVO_SOURCE_DIR) + "/../shared/art", std::string("/work/shared/art"),
                                   std::string(MIVO_SOURCE_DIR) + "/fuzz/corpus/output_path"}) {
        if (art.empty() && fs::exists(fs::path(dir) / "bs-ansilove.ans")) art = fs::path(dir) / "bs-ansilove.ans";
    }
    ASSERT_FALSE(art.empty());
    fs::copy_file(art, root_ / "door" / "Walltalk.ans");
    StoreWall(WallOf(3));
    const std::string stored = ReadAll(WallPath());

    struct Run {
        const char* charset;
        std::string keys;
        std::string sent;
        walltalk::WallRecord wall;
        termtest::CellScreen console;
    };
    Run runs[] = {
        {"cp437", "vvwncaf\x82 \x81\x8E!\r\r", {}, {}, {}},
        {"utf8", "vvwncaf\xC3\xA9 \xC3\xBC\xC3\x84\xE2\x82\xAC!\r\r", {}, {}, {}},
    };
    for (Run& r : runs) {
        SCOPED_TRACE(r.charset);
        mivo::ResetKit();
        walltalk::ResetWalltalkState();
        std::ofstream(WallPath(), std::ios::binary) << stored;
        devices_.caller = plat::testing::ScriptedCaller(&devices_.clock);
        setenv("MIVO_CALLER_CHARSET", r.charset, 1);
        // Keys typed while the title shows are dropped after it.
        devices_.caller.Send(r.keys, devices_.clock.NowMs() + 5000);
        EXPECT_EQ(RunDoor(), 0);
        unsetenv("MIVO_CALLER_CHARSET");
        r.sent = devices_.caller.Output();
        r.wall = ReadWall(WallPath());
        r.console = termtest::FromConsole(devices_.console);
    }
    // The euro sign has no code page 437 form and is dropped.
    EXPECT_EQ(runs[0].wall.Line(0), "caf\x82 \x81\x8E!");
    EXPECT_EQ(runs[1].wall.Line(0), "caf\x82 \x81\x8E!");
    EXPECT_EQ(runs[1].wall.Line(1), "line 0");

    termtest::AnsiTerminal cp437, utf8;
    cp437.Feed(runs[0].sent);
    utf8.FeedUtf8(runs[1].sent);
    EXPECT_NE(runs[1].sent.find("\xE2\x96\x88"), std::string::npos) << "the title's blocks went out as UTF-8";
    EXPECT_EQ(termtest::ScreenDifferences(cp437.Screen(), utf8.Screen()), "");
    // The line as the sysop sees it and as the caller does.
    EXPECT_EQ(runs[1].console.RowText(18).substr(9, 8), "caf\x82 \x81\x8E!");
    EXPECT_EQ(utf8.Screen().RowText(18).substr(9, 8), "caf\x82 \x81\x8E!");
}

namespace {

size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(WallFlow, KeysThatChangeNothingLeaveTheMenuStanding) {
    // The menu begins with ".\xF9[", written in one piece; nothing else
    // the door sends has it.
    devices_.caller.Send(std::string(500, 'x') + "\x7f\x1b[A" + "q");
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(Count(devices_.caller.Output(), ".\xF9["), 1u) << "drawn once, not once for each key";
    EXPECT_EQ(At(22, 20, 39), ".\xF9[W]rite a Line [V]iew Names [Q]uit \xF9.");
}

TEST_F(WallFlow, TheMenuIsDrawnAgainWhenItsLabelChangesOrItWasWrittenOver) {
    StoreWall(WallOf(2));
    const int64_t start = devices_.clock.NowMs();
    // V and V again: the label changes twice. Then the sysop's chat writes
    // enough lines to scroll the menu away; the caller's next key, which
    // does nothing, brings it back.
    devices_.caller.Send("vv", start + 10000);
    devices_.keyboard.Extended(46, start + 20000);   // Alt-C
    devices_.keyboard.Type("1\r2\r3\r4\r5\r6\r\x1b", start + 30000);
    devices_.caller.Send("x", start + 40000);
    devices_.caller.Send("q", start + 50000);
    EXPECT_EQ(RunDoor(), 0);
    const std::string out = devices_.caller.Output();
    EXPECT_EQ(Count(out, ".\xF9["), 4u) << "first, with Lines, with Names, after the chat";
    EXPECT_EQ(Count(out, "]\x1b[0;32mie\x1b[1mw\x1b[30m L"), 1u) << "once with Lines";
    EXPECT_EQ(At(22, 20, 39), ".\xF9[W]rite a Line [V]iew Names [Q]uit \xF9.");
}

TEST_F(WallFlow, ArtPackTitlesReachTheMenuWithoutAKeyAndShowNoSauce) {
    const std::vector<fs::path> screens = testsupport::ArtPackScreens();
    ASSERT_FALSE(screens.empty()) << "no art pack found";
    for (const fs::path& art : screens) {
        SCOPED_TRACE(art.filename().string());
        const std::string bytes = ReadAll(art);
        ASSERT_GE(bytes.size(), 128u);
        const bool hasRecord = bytes.compare(bytes.size() - 128, 7, "SAUCE00") == 0;
        // What the record holds besides its signature: title, author, group
        // and date. None of it may show.
        const std::string fields = hasRecord ? bytes.substr(bytes.size() - 128 + 7, 83) : std::string();
        // The caller presses nothing: a ^A in a picture (one screen of the
        // pack holds two, in a copy of another screen's record drawn black
        // on black) is a smiley, not a wait for Enter.
        const int64_t start = devices_.clock.NowMs();
        EXPECT_EQ(RunWithTitle(art, start + 30000), 0);
        EXPECT_LT(devices_.clock.NowMs() - start, 31000) << "the door ended by the caller's Q at the menu";
        EXPECT_EQ(At(22, 20, 39), ".\xF9[W]rite a Line [V]iew Names [Q]uit \xF9.");
        if (hasRecord) {
            EXPECT_EQ(devices_.caller.Output().find(fields), std::string::npos) << "the record reached the caller";
            EXPECT_EQ(devices_.caller.Output().find("SAUCE00" + fields.substr(0, 10)), std::string::npos);
            const std::string date = fields.substr(75, 8);
            EXPECT_EQ(devices_.ScreenText().find(date), std::string::npos) << "the record's date is on the console";
        }
    }
}

// A title holds what looks like AVATAR commands: ^V ^A 1Eh (a colour), ^Y ^K
// X (a repeat), ^V ^H 06h C (a move). A caller whose terminal is not in AVATAR
// mode gets those bytes as they are, and none of them acts as a code: ^A
// does not wait for Enter, ^K X does not hang up, ^F C does not insert
// "Unknown". His Q at the menu ends the door at once. The screen the sysop
// sees is the one a PC terminal shows for those bytes.
TEST_F(WallFlow, AvatarCommandsInATitleAreNoCodesForOtherCallers) {
    struct Case {
        const char* what;
        std::string title;
    };
    const Case cases[] = {
        {"a colour", "A\x16\x01\x1E" "B\r\n"},
        {"a repeat", "before\x19\x0BXafter\r\n"},
        {"a move", "\x16\x08\x06" "C\r\n"},
        {"a repeat pattern", "x\x16\x19\x03" "a\x01\x06" "C\x02y\r\n"},
        {"a fill area at a line end", "bar\x16\r\n\x0B" "X\x06" "C after\r\n"},
    };
    options_.statusPage = 10;
    for (bool ansi : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (ansi ? ", ANSI caller" : ", plain caller"));
            options_.ansi = ansi;
            const int64_t start = devices_.clock.NowMs();
            const int dtrDrops = devices_.caller.dtrDrops;
            EXPECT_EQ(RunWithTitleBytes(c.title, start + 20000), 0);
            EXPECT_LT(devices_.clock.NowMs() - start, 21000) << "the caller's Q at the menu ended the door";
            EXPECT_EQ(devices_.caller.dtrDrops, dtrDrops) << "nobody hung up";
            const std::string out = devices_.caller.Output();
            EXPECT_NE(out.find(c.title), std::string::npos) << "the title went out whole";
            EXPECT_EQ(out.find("Unknown"), std::string::npos);
            EXPECT_NE(devices_.ScreenText().find(".\xF9[W]rite a Line [V]iew Names [Q]uit \xF9."), std::string::npos);
            if (ansi) {
                termtest::AnsiTerminal remote;
                remote.FeedReadAsPc(out);
                EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(devices_.console), remote.Screen()), "");
            }
        }
    }
}

// A language prompt may colour itself with an AVATAR command. For a caller
// not in AVATAR mode, the time warning that holds one is shown to the end,
// its ^A no wait for Enter in the middle of the warning.
TEST_F(WallFlow, AnAvatarColourInAPromptIsNoWaitForOtherCallers) {
    const std::string prompt = "Time left \x16\x01\x1E:";
    fixtures::WriteRal(options_.directory + "/ENGLISH.RAL", {{40, 0, "minutes"}, {65, 0, prompt}});
    fixtures::WriteLanguageFile(options_.directory + "/LANGUAGE.RA", {{"English", options_.directory + "/ENGLISH.RAL", ""}});
    options_.timeLeft = 3;
    const int64_t start = devices_.clock.NowMs();
    devices_.caller.Send("q", start + 70000);
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_LT(devices_.clock.NowMs() - start, 71000) << "the caller's Q after the warning ended the door";
    EXPECT_NE(devices_.caller.Output().find(prompt + " 2 minutes!"), std::string::npos) << "the warning went out whole";
}

// The art pack's screens as the title, for callers whose terminals read
// the door's bytes their own ways: a UTF-8 one (its picture bytes come as
// their glyphs) and an AVATAR one (in its AVATAR emulation, which reads
// ANSI too; the title's ^L, ^V and ^Y come in a form it draws) see at the
// menu the screen a PC's ANSI terminal shows the code page 437 ANSI
// caller, all 25 rows of it, and so does the sysop.
TEST_F(WallFlow, ArtPackTitlesLookTheSameToEveryCaller) {
    options_.statusPage = 10;
    const std::vector<fs::path> screens = testsupport::ArtPackScreens();
    ASSERT_FALSE(screens.empty()) << "no art pack found";
    for (const fs::path& art : screens) {
        SCOPED_TRACE(art.filename().string());
        termtest::CellScreen pc;
        for (const termtest::ColourCaller& c : termtest::kColourCallers) {
            SCOPED_TRACE(c.name);
            options_.ansi = !c.avatar;
            options_.avatar = c.avatar;
            setenv("MIVO_CALLER_CHARSET", termtest::CharsetOf(c), 1);
            const int64_t start = devices_.clock.NowMs();
            EXPECT_EQ(RunWithTitle(art, start + 30000), 0);
            unsetenv("MIVO_CALLER_CHARSET");
            const std::string out = devices_.caller.Output();
            const termtest::CellScreen seen = termtest::SeenByPcCaller(out, c.avatar, c.utf8);
            if (c.avatar) {
                EXPECT_EQ(out.find("\x16\x01\x03\x0C"), out.find("\x16")) << "the door's clear is an AVATAR one";
            }
            if (&c == &termtest::kColourCallers[0]) pc = seen;
            EXPECT_EQ(termtest::ScreenDifferences(pc, seen), "") << "the caller's screen against the PC's";
            EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(devices_.console), seen), "")
                << "the sysop's screen against the caller's";
            EXPECT_EQ(At(22, 20, 39), ".\xF9[W]rite a Line [V]iew Names [Q]uit \xF9.");
        }
    }
}

TEST_F(WallFlow, ArtPackTitlesLookTheSameOnBothScreens) {
    // The caller's terminal (libvterm) and the sysop's console, at the menu,
    // with the art pack's screens as the title. Where a PC-style terminal
    // and a VT-style one read the same bytes differently (a control byte
    // drawn as a glyph, a line end right after column 80), the terminal
    // takes the PC's reading; everywhere else the two must agree cell for
    // cell. Without a status line, so that both have 25 rows to scroll.
    options_.statusPage = 10;
    const std::vector<fs::path> screens = testsupport::ArtPackScreens();
    ASSERT_FALSE(screens.empty()) << "no art pack found";
    for (const fs::path& art : screens) {
        SCOPED_TRACE(art.filename().string());
        const int64_t start = devices_.clock.NowMs();
        EXPECT_EQ(RunWithTitle(art, start + 30000), 0);
        termtest::AnsiTerminal remote;
        remote.FeedReadAsPc(devices_.caller.Output());
        EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(devices_.console), remote.Screen()), "");
        EXPECT_EQ(At(22, 20, 39), ".\xF9[W]rite a Line [V]iew Names [Q]uit \xF9.");
    }
}
