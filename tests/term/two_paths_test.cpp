// Runs of ordinary text pass the door text device whole; the bytes that the
// AVATAR filter, the codes or the ANSI interpreter act on go one at a time.
// Whatever is written, the caller and the console must end up exactly as
// when every byte goes through the three interpreters by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/two_paths.h"
#include "tests/term/term_fixture.h"

namespace {

using twopaths::Caller;

// RandomText picks an entry with rng() % 3, so that number has to change together with this list.
const Caller kCallers[] = {Caller::Tty, Caller::Ansi, Caller::Avatar};

const char* CallerName(Caller c) {
    switch (c) {
        case Caller::Tty: return "TTY";
        case Caller::Ansi: return "ANSI";
        case Caller::Avatar: return "AVATAR";
    }
    return "?";
}

// Every byte of a literal, NUL bytes too.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    // The length is passed because a string made from a bare pointer would end at the first NUL. N
    // counts the literal's closing NUL, which is left out.
    return std::string(literal, N - 1);
}

// The text cut into write calls of `size` bytes; 0 cuts after each line end.
std::vector<std::string> Cut(const std::string& text, size_t size) {
    std::vector<std::string> writes;
    for (size_t at = 0; at < text.size();) {
        // With size 0 the line end stays with its line, so "ab\ncd" becomes "ab\n" and "cd". With
        // size 2, "abcde" becomes "ab", "cd" and "e". Joined again, the pieces give the text
        // unchanged, and an empty text gives no writes.
        size_t end = size == 0 ? text.find('\n', at) : at + size;
        end = end == std::string::npos ? text.size() : std::min(text.size(), size == 0 ? end + 1 : end);
        writes.push_back(text.substr(at, end - at));
        at = end;
    }
    return writes;
}

std::string ReadFile(const std::filesystem::path& p) {
    // Binary mode keeps CR, LF and control bytes as they are in the file. A file that cannot be
    // opened gives an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Display files of the fuzz seeds (ANSI art, AVATAR commands, codes) and the
// shared art beside the sources when it is there.
std::vector<std::filesystem::path> RealFiles() {
    std::vector<std::filesystem::path> files;
    const std::string root = MIVO_SOURCE_DIR;
    bool sharedArt = false;
    for (const std::string& dir :
         {root + "/fuzz/corpus/output_path", root + "/../shared/art", std::string("/work/shared/art")}) {
        const bool isShared = dir.find("shared/art") != std::string::npos;
        // Directories that are not there are passed over. The shared art can be found under two
        // paths, and the first one found shuts out the second, so its files are not compared
        // twice.
        if (!std::filesystem::is_directory(dir) || (isShared && sharedArt)) continue;
        sharedArt = sharedArt || isShared;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".ans" || ext == ".avt" || ext == ".mvo" || ext == ".asc") files.push_back(e.path());
        }
    }
    // A directory is listed in no particular order; sorting makes failures appear in the same
    // order from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// Written as the program writes (write calls of a few bytes to a line) and
// as the display writes a file (WriteBytes of large blocks, inside which the
// console is shown the block's ordinary text a range at a time rather than
// piece by piece): the caller and the console end as byte by byte.
TEST(TwoPaths, RealDisplayFiles) {
    const std::vector<std::filesystem::path> files = RealFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const std::string text = ReadFile(file);
        for (bool blocks : {false, true}) {
            const std::vector<size_t> sizes = blocks ? std::vector<size_t>{text.size(), 4096, 300, 0}
                                                     : std::vector<size_t>{0, 255, 61, 7};
            for (Caller caller : kCallers) {
                for (size_t size : sizes) {
                    twopaths::Setup setup{caller, blocks};
                    setup.wholeBlocks = blocks;
                    const std::string diff = twopaths::Compare(Cut(text, size), setup);
                    EXPECT_EQ(diff, "") << file.filename() << ", " << CallerName(caller) << " caller, "
                                        << (blocks ? "blocks of " : "writes of ")
                                        << (size == 0 ? std::string("a line") : std::to_string(size) + " bytes");
                }
            }
        }
    }
}

// Art that scrolls the console many times over, as the display shows a
// title (blocks of 64 KB, a picture with its control bytes as characters,
// or not) and as the program writes it: the console skips the rows that
// scroll away and must end as byte by byte, for every kind of caller, with
// the status line shown and without.
TEST(TwoPaths, ArtThatScrollsTheConsoleManyTimes) {
    std::string art;
    for (const auto& file : RealFiles())
        if (file.extension() == ".ans") {
            const std::string text = ReadFile(file);
            art += text.substr(0, text.find('\x1A'));
        }
    ASSERT_GT(art.size(), 20000u);
    const std::string title = art + art + art;
    struct Way {
        const char* name;
        bool displayFile, picture, wholeBlocks;
        size_t size;
    };
    const std::vector<Way> ways = {
        {"a picture's blocks", true, true, false, 65536},
        {"an ANSI screen's blocks", true, false, false, 65536},
        {"blocks", false, false, true, 65536},
        {"writes of 4 KB", false, false, false, 4096},
    };
    for (const Way& way : ways) {
        for (Caller caller : kCallers) {
            for (bool statusLine : {false, true}) {
                twopaths::Setup setup{caller, statusLine};
                setup.displayFile = way.displayFile;
                setup.form.avatarCommands = false;
                setup.form.picture = way.picture;
                setup.wholeBlocks = way.wholeBlocks;
                setup.skipRowsFrom = 0;
                EXPECT_EQ(twopaths::Compare(Cut(title, way.size), setup), "")
                    << way.name << ", " << CallerName(caller) << " caller" << (statusLine ? ", status line shown" : "");
            }
        }
    }
}

// What comes up at a poll in the middle of a block finds the console as the
// caller's text so far left it: the sysop's screen drawn at a minute's
// status-line update and at a hot key, the text a stop key cuts off and the
// text a hang-up cuts off are the same as byte by byte.
TEST(TwoPaths, APollInsideABlockFindsTheConsoleUpToDate) {
    std::string art;
    for (const auto& file : RealFiles()) {
        if (file.extension() == ".ans") art += ReadFile(file);
        if (art.size() > 40000) break;
    }
    ASSERT_GT(art.size(), 20000u);
    struct Moment {
        const char* name;
        twopaths::Setup setup;
        bool atMinute, atHotKey;
    };
    auto with = [](auto change) {
        twopaths::Setup s{Caller::Ansi, true};
        s.wholeBlocks = true;
        change(s);
        return s;
    };
    const std::vector<Moment> moments = {
        {"a minute's status-line update", with([](twopaths::Setup& s) { s.msPerPoll = 700; }), true, false},
        {"a hot key early in the block", with([](twopaths::Setup& s) { s.keyAtPoll = 3; }), false, true},
        {"a hot key later in the block", with([](twopaths::Setup& s) { s.keyAtPoll = 40; }), false, true},
        {"a stop key", with([](twopaths::Setup& s) { s.stopKeys = "sS"; s.keyAtPoll = 60; s.key = 's'; }), false, false},
        // A block's pieces look at the keyboard once a tick: the polls are a
        // tick apart here, so there are many in the block.
        {"a hang-up after some polls", with([](twopaths::Setup& s) { s.hangUpAfterPolls = 75; s.msPerPoll = 60; }), false, false},
        {"a hang-up after some bytes", with([](twopaths::Setup& s) { s.hangUpAfterBytes = 9001; }), false, false},
    };
    // Also where the console skips the rows that the block's ordinary text
    // scrolls away, however little of it lies between two other bytes.
    for (const Moment& m : moments) {
        for (auto [caller, skipFrom] : {std::pair{Caller::Ansi, mivo::AnsiInterpreter::kSkipFrom}, std::pair{Caller::Avatar, mivo::AnsiInterpreter::kSkipFrom},
                                        std::pair{Caller::Ansi, size_t{0}}}) {
            twopaths::Setup setup = m.setup;
            setup.caller = caller;
            setup.skipRowsFrom = skipFrom;
            const twopaths::Outcome fast = twopaths::Run({art}, setup, false);
            const twopaths::Outcome slow = twopaths::Run({art}, setup, true);
            EXPECT_EQ(twopaths::Difference(fast, slow), "") << m.name << ", " << CallerName(caller) << " caller"
                                                            << (skipFrom == 0 ? ", rows skipped in every text" : "");
            EXPECT_EQ(fast.drawnAtMinute.empty(), !m.atMinute) << m.name;
            EXPECT_EQ(fast.drawnAtHotKey.empty(), !m.atHotKey) << m.name;
            // The stop key and the hang-up cut the art off; the others do not.
            twopaths::Setup uncut{caller, true};
            uncut.wholeBlocks = true;
            const bool cuts = !setup.stopKeys.empty() || setup.hangUpAfterPolls + setup.hangUpAfterBytes > 0;
            EXPECT_EQ(fast.sent.size() < twopaths::Run({art}, uncut, false).sent.size(), cuts) << m.name;
        }
    }
}

// Each string in writes is handed over as a write of its own, so a sample with several strings
// also tests what is kept from one write to the next.
struct Sample {
    const char* name;
    std::vector<std::string> writes;
};

TEST(TwoPaths, CommandsCodesAndTextAroundThem) {
    const std::string longLine(200, 'w');
    // No expected output is given: the byte-by-byte path serves as the reference, so a new sample
    // needs only a name and its writes. Literals are split wherever a letter after a hex escape
    // could be read as one more hex digit.
    const std::vector<Sample> samples = {
        {"plain text wraps and scrolls", {longLine + "\r\n" + longLine + "\r\n" + longLine + longLine + longLine}},
        {"line ends, backspace and bell", {"ab\bc\r\nde\a\r\n\n\n\rf"}},
        {"ANSI colours between characters", {"\x1B[1;33mA\x1B[0;31mB\x1B[44mC\x1B[m"}},
        {"escape sequence split over writes", {"x\x1B", "[1;", "3", "2mY", "\x1B[", "5;10HZ"}},
        {"a parameter past 255 ends the sequence", {"\x1B[300mtext\x1B[2J"}},
        {"ESC inside a sequence", {"\x1B[1\x1B;33mq"}},
        {"colour sequences of many, empty and large parameters",
         {"\x1B[1;2;3;4;5;6;7;31ma\x1B[1;2;3;4;5;6;7;8;44mb\x1B[;;5mc\x1B[255;25md\x1B[256me\x1B[0007mf"}},
        {"a colour sequence's parameters stay for a sequence without '['",
         {"\x1B[1;2;3;4;5;6;7;8;9;10;35mx\x1B[5my\x1Bm" "z\x1B[44m\x1B;m" "w"}},
        {"colour sequences cut by the end of a write", {"\x1B[1;3", "3mA\x1B[", "0mB\x1B", "[44mC\x1B[4", "5;1m"}},
        {"AVATAR attribute, moves and clear to eol", {"a\x16\x01\x1E" "b\x16\x04\x16\x06\x16\x07" "c"}},
        {"AVATAR command split over writes", {"a\x16", "\x08", "\x05", "\x0A", "b"}},
        {"unknown AVATAR command is text", {"a\x16\x0F" "b"}},
        {"AVATAR insert mode then text", {"0123456789\x16\x08\x01\x03" "ab\r\ncd\x16\x07" "ef"}},
        {"AVATAR repeat and clear screen", {"x\x19-\x14y\x0Cz"}},
        {"repeat pattern of text", {"\x16\x19\x03" "abc\x05" "d"}},
        {"repeat pattern with codes and ANSI", {"\x16\x19\x0C" "`F14:\x1B[1mxy|\x03" "e"}},
        {"repeat patterns nested until the allowance ends",
         {std::string("\x16\x19\x10\x16\x19\x0B\x16\x19\x06\x16\x19\x01q\xFF\xFF\xFF\xFF") + "tail" + longLine}},
        {"backtick codes", {"`F14:yellow`B1:`X+5:`Y3:`G10,+1:`D196,5:`E`H`L``x` y`5x"}},
        {"backtick code split over writes", {"a`F1", "4:b`", "X40:c"}},
        {"centred write", {"`C:Hello there", "\r\n`c:`F14:Welcome"}},
        {"information codes", {"\x06" "A \x0B" "W \x0B" "I \x06?\x0B\\end"}},
        {"colour and prompt collections", {"\x0B[1Ecolour\x0B]117after"}},
        {"file and command collections with bars", {"a|b\x0B!file.ans|c|\x18" "cmd|d|"}},
        {"collections split over writes", {"\x0B", "[", "1", "Ftext\x0B", "]1", "17x"}},
        {"bell and dropped bytes", {"a\x07" "b\x1A" "c"}},
        {"waits", {"a\x01" "b\x17" "c"}},
        {"hang-up code ends the door", {"before\x0BX", "after"}},
        {"codes after an information lead inside a backtick code", {"`\x06" "abc", "`\x0B" "def"}},
        {"text after a clear screen code", {"`S:after clear", "\x0C" "after ^L"}},
        {"long write gathers more than the hold limit", {std::string(5000, 'a') + "\x07" + std::string(5000, 'b')}},
    };
    for (const Sample& s : samples) {
        for (Caller caller : kCallers) {
            // With the status line shown the door has fewer rows, so scrolling and cursor limits
            // come into play at another place.
            for (bool statusLine : {false, true}) {
                const std::string diff = twopaths::Compare(s.writes, twopaths::Setup{caller, statusLine});
                EXPECT_EQ(diff, "") << s.name << ", " << CallerName(caller) << " caller"
                                    << (statusLine ? ", status line shown" : "");
            }
        }
    }
}

// The console takes colour and cursor-forward sequences inside a run of
// text without leaving it; byte by byte they go through the interpreter's
// general way. Each case is written at several places in a line, so its
// sequences also meet column 80, the bottom row and the end of a write.
TEST(TwoPaths, SequencesInsideRunsOfText) {
    const std::string line79(79, 'x');
    const std::vector<Sample> samples = {
        {"a colour after column 80 was filled", {line79 + "A\x1B[1;31mB"}},
        {"a colour at column 80", {line79 + "\x1B[44mAB\x1B[0m"}},
        {"cursor forward up to column 80 and past it",
         {"\x1B[75C" "a\x1B[4C" "b\r\x1B[78C" "c\x1B[C" "d\x1B[2C" "e\r\x1B[79C\x1B[1C" "f"}},
        {"cursor forward after a write filled column 80", {line79 + "A\x1B[3C" "B" + line79 + "C\x1B[0C" "D"}},
        {"a move right ends the run after column 80 was filled", {line79 + "A\x1B[2C"}},
        {"a move by 0 ends the run after column 80 was filled", {line79 + "A\x1B[0C"}},
        {"a colour ends the run after column 80 was filled", {line79 + "A\x1B[1m"}},
        {"cursor forward without a parameter, with 0, 255 and past 255",
         {"a\x1B[Cb\x1B[0Cc\x1B[255Cd\x1B[999Ce\x1B[00003Cf"}},
        {"cursor forward with two parameters or an empty one", {"a\x1B[3;5Cb\x1B[;Cc\x1B[4;Cd"}},
        {"rows scroll between colours",
         {"\x1B[24;1H" + line79 + "a\x1B[1;33mb\x1B[24;75H\x1B[4Cc\x1B[44m" + line79 + "\x1B[0mdd\r\nee"}},
        {"colours with many, empty and out-of-range parameters",
         {"\x1B[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;31ma\x1B[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;44mb"
          "\x1B[;m" "c\x1B[;;;1m" "d\x1B[256m" "e\x1B[1;2551;7m" "f\x1B[0000000001mg\x1B[m" "h"}},
        {"25 takes the caller's colour", {"\x1B[1;33;44m" "a\x1B[25m" "b\x1B[5;25m" "c\x1B[0;25m" "d"}},
        {"moves leave the caller's colour alone",
         {"`F14:a\x1B[0Cb\x1B[0Cc\x1B[3Cd\x1B[3Ce\x1B[Cf\x1B[Cg\x1B[25m" "h\x1B[0Ci\x1B[25mj"}},
        {"the same colours met again", {"\x1B[1;31ma\x1B[0mb\x1B[1;31mc\x1B[0md\x1B[1;31me\x1B[0mf"}},
        {"sequences cut at every byte", {"ab\x1B", "[", "1", ";", "3", "1", "m", "c\x1B[", "7", "C", "d\x1B[4", "4m"}},
        {"sequences in the last bytes of a write", {"abcdefgh\x1B[1m", "\x1B[31m", "x\x1B[0;1m", "\x1B[2C", "yz\x1B[m"}},
        {"sequences the console does not carry out inside a run",
         {"a\x1B[?25lb\x1B[1:2mc\x1B[5 md\x1B[=3Ce\x1B(Bf\x1B" "7g\x1B[1;2Hh\x1B[sj\x1B[uk"}},
        {"control bytes inside a run and a sequence",
         {"a\x1B[1\r;33mb\x1B[\n44mc\x1B[1\bCd\x1B[\a1me\tf\x0E" "g\x1F" "h\x7F" "i\x1B[\x7F" "1mj"}},
        {"high bytes end a sequence and are shown", {"\x1B[1\xDBm\x1B[\xB0" "a\x1B[3\xC4" "C\xFE\xF9\xFF"}},
        {"ESC inside a colour sequence", {"\x1B[1\x1B[31m" "a\x1B[\x1B[2C" "b"}},
        {"colours of nine to sixteen bytes and longer",
         {"a\x1B[1;47;30mb\x1B[0;1;5;31mc\x1B[1;2;3;4;5;44md\x1B[1;47;30me\x1B[0;1;5;31mf"
          "\x1B[1;2;3;4;5;6;7;8;9;10;11;12;37mg\x1B[1;47;30mh"}},
        {"a long colour cut after eight bytes and in the second word",
         {"a\x1B[1;47;3", "0mb\x1B[1;47;30", "mc\x1B[0;1;5;31m", "d"}},
        {"cut sequences go on with what the console does not carry out",
         {"a\x1B[1", "Hb\x1B[2", ";5fc\x1B", "[Kd\x1B[1", "\r;31me\x1B", "(Bf\x1B[", "?25lg\x1B[1;", "\xB0h"}},
        {"a cut sequence goes on by a byte of its own",
         {"a\x1B[1;3", "\x16\x01\x1E" "b\x1B", "`F14:c\x1B[4", "|4md\x1B[", "\x0C" "e"}},
        {"a cut sequence goes on in insert mode",
         {"0123456789\x1B[3", "\x16\x09" "1mab\x1B[", "2Ccd"}},
        {"a sequence cut at sixteen bytes and beyond", {"a\x1B[1;1;1;1;1;1;1", ";1;1;1;1;35mb\x1B[00000000000000", "0001mc"}},
        {"the last write ends in a cut sequence", {"ab\x1B[1;3"}},
        {"a write ends in a sequence begun inside one the console does not carry out",
         {"a\x1B[?25\x1B[1", ";31mb\x1B(\x1B[4", "4mc\x1B\x1B[", "1md\x1B[5 \x1B", "[0me\x1B[1\x1B", "[2Cf"}},
        {"a write that is all cut sequence", {"a\x1B[1", ";", "3", "1", "mb\x1B", "[", "3", "C", "c\x1B[", "", "4m"}},
        {"high bytes where a known sequence ends",
         {"\x1B[1ma\x1B[3Cb\x1B[1\xEDm" "c\x1B[3\xC3" "d\x1B[1\xB0m" "e\x1B[0;1\xCDm" "f\x1B[1;47;3\xF0m" "g"}},
    };
    for (const Sample& s : samples) {
        for (const std::string& lead : {std::string(), std::string("\x1B[24;70H"), std::string(75, '-')}) {
            for (Caller caller : kCallers) {
                for (bool statusLine : {false, true}) {
                    std::vector<std::string> writes = s.writes;
                    writes.insert(writes.begin(), lead);
                    const std::string diff = twopaths::Compare(writes, twopaths::Setup{caller, statusLine});
                    EXPECT_EQ(diff, "") << s.name << ", after " << termtest::Visible(lead) << ", "
                                        << CallerName(caller) << " caller" << (statusLine ? ", status line shown" : "");
                }
            }
        }
    }
}

// Text made of the bytes the interpreters care about, mixed with plain text,
// cut into writes of random sizes.
// Long texts are shown from copies of a few hundred bytes each: the
// sequences those copies cut are held for the next one.
TEST(TwoPaths, SequencesAcrossLongWrites) {
    std::string art;
    // The round number drives everything, so the text is the same in every run. Round 1 adds
    // ESC[1;31m and "xx"; round 7 adds ESC[1;37m, "xx" and the longer ESC[1;47;37m. The steps of
    // 7, 11 and 13 share no factor, so the additions keep meeting in new combinations.
    for (int i = 0; art.size() < 5000; ++i) {
        art += "\x1B[" + std::to_string(i % 2) + ";3" + std::to_string(i % 8) + "m" + std::string(1 + i % 3, 'x');
        if (i % 7 == 0) art += "\x1B[1;47;3" + std::to_string(i % 8) + "m";
        if (i % 11 == 0) art += "\x1B[" + std::to_string(i % 5) + "C";
        if (i % 13 == 0) art += "\r\n";
    }
    // Each further dash moves all sequences by one byte against the places where a long text is
    // divided. Over 24 shifts these places fall on different bytes of the sequences and the text
    // between them.
    for (size_t shift = 0; shift < 24; ++shift) {
        for (Caller caller : kCallers) {
            const std::string diff = twopaths::Compare({std::string(shift, '-') + art}, twopaths::Setup{caller});
            EXPECT_EQ(diff, "") << "shifted by " << shift << ", " << CallerName(caller) << " caller";
        }
    }
}

// A run of plain text is looked through many bytes at a time: a byte that
// ends it (a code, an AVATAR command) or only may end it (a control byte
// that is text) is found wherever it lies in a long run, in every lane of a
// step and in the bytes behind the last whole step.
TEST(TwoPaths, RunEndsAnywhereInALongRun) {
    const std::string plain = "The quick brown fox jumps over the lazy dog\r\n";
    std::string text;
    while (text.size() < 200) text += plain;
    for (const std::string& inside : {std::string("\x0E"), std::string("`F14:"), std::string("\x16\x01\x1E"), std::string("|")}) {
        for (size_t at = 0; at <= 140; ++at) {
            std::string writing = text;
            writing.insert(at, inside);
            const std::string diff = twopaths::Compare({writing}, twopaths::Setup{kCallers[at % 3]});
            EXPECT_EQ(diff, "") << termtest::Visible(inside) << " at " << at;
        }
    }
}

// A write is copied sixteen bytes at a time, and a sequence its end cuts is
// set aside before the rest is shown: ANSI art cut into writes of every
// length up to three steps of the copy.
TEST(TwoPaths, ArtInWritesOfEveryLength) {
    const std::string art =
        "\x1B[0;40;37m\r\n\x1B[43C\x1B[1;35m\xDC\x1B[0;35m\xDC\r\n\x1B[37m\x1B[40C\x1B[1;35m\xDC\x1B[45m\xDF"
        "\x1B[40m\xDF\xDF\x1B[45m\xB2\xB0\x1B[0;35m\xDC\x1B[37m\x1B[8C\x1B[31m\xDC\x1B[1m\xDC\xDC\x1B[0;31m\xDC"
        "\x1B[1;47;37m\xDE\xB2\x1B[40m\xDB\x1B[47m\xDC\xDC\x1B[0m\xDC \x1B[1m\xDE\x1B[?7h\xDB\x1B[47m\xDD";
    for (size_t size = 1; size <= 48; ++size) {
        for (Caller caller : {Caller::Ansi, Caller::Avatar}) {
            const std::string diff = twopaths::Compare(Cut(art + art, size), twopaths::Setup{caller});
            EXPECT_EQ(diff, "") << "writes of " << size << " bytes, " << CallerName(caller) << " caller";
        }
    }
}

TEST(TwoPaths, RandomText) {
    // A character that appears more than once is picked more often. ESC, the opening bracket, the
    // semicolon and the backtick are repeated, so that random picks begin and continue sequences
    // often enough to reach the interpreters' later steps.
    const std::string alphabet = Bytes("\x1B\x1B\x1B[[[;;0123456789mmHJKABCDsuLMf") +
                                 "`````FfBbAaXxYyGgDdCcEeHhLlSs:::+-,,," +
                                 Bytes("\x06\x0B\x16\x16\x19\x0C\x07\x18\x1A\x01\x17|||!![]\r\n\b\a") +
                                 Bytes("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E") +
                                 Bytes("\x00\xFF\xC4\xDB\xB0\xFE\xF9 abcdefgh");
    // The fixed seed makes a failing round come back when the test is run again with the same
    // build. The generator's numbers are laid down by the C++ standard but those of
    // uniform_int_distribution are not, so another library may produce other texts.
    std::mt19937 rng(20261222);
    for (int round = 0; round < 400; ++round) {
        std::uniform_int_distribution<size_t> length(1, 600), pick(0, alphabet.size() - 1), plainRun(0, 40);
        std::string text;
        const size_t n = length(rng);
        while (text.size() < n) {
            // About one step in four adds a run of up to 40 equal letters, which gives the
            // whole-run path something to take between the control bytes. A run of length 0 adds
            // nothing, and the last run may carry the text past n.
            if (rng() % 4 == 0) {
                text.append(plainRun(rng), static_cast<char>('a' + rng() % 26));
            } else {
                text += alphabet[pick(rng)];
            }
        }
        std::vector<std::string> writes;
        for (size_t at = 0; at < text.size();) {
            // Writes are 1 to 300 bytes long. The last may ask for more than is left, which
            // substr() cuts to the end of the text.
            const size_t size = 1 + rng() % 300;
            writes.push_back(text.substr(at, size));
            at += size;
        }
        // Values in braces are worked out from left to right, so the three random numbers are
        // drawn in a fixed order. The second and third settings are each on in about one round of
        // four.
        const twopaths::Setup setup{kCallers[rng() % 3], rng() % 4 == 0, rng() % 4 == 0};
        const std::string diff = twopaths::Compare(writes, setup);
        EXPECT_EQ(diff, "") << "round " << round << ": " << termtest::Visible(text);
        // One failing round is enough, since its message holds the entire text.
        if (!diff.empty()) break;
    }
}

// The class adds nothing to the fixture; it gives these tests a group name of their own.
class Parameters : public termtest::TermTest {};

// '[' clears only the parameters that may have been set since the last one:
// every one of them, also far beyond the first few.
TEST_F(Parameters, EachSequenceStartsFromZero) {
    ConnectCaller(termtest::Terminal::Ansi);
    Start();
    // The list holds 5, 9, thirty-eight times 1, and a last 5. As a colour sequence, its 1 and 5
    // turn 0x07 into 0x8F, while the leading 5 and 9 would show up as row and column if a later H
    // still found them.
    std::string many = "\x1B[5;9;";
    for (int i = 0; i < 38; ++i) many += "1;";
    many += "5m";   // 41 parameters, bright and blink
    struct Case {
        const char* name;
        std::string first, second;
        int column, row;
        uint8_t attr;
    };
    // Each second sequence leaves its parameters empty, so a value kept from the first one would
    // show. After the long list, 41 semicolons make 42 empty parameters, and all must count as 0
    // to bring the colour back to 0x07. A leftover 5 would send the A case from row 10 up to row
    // 5.
    const std::vector<Case> cases = {
        {"empty parameters after a long list", many, "\x1B[" + std::string(41, ';') + "m", 10, 10, 0x07},
        {"H after a long list goes home", many, "\x1B[H", 1, 1, 0x8F},
        {"H after a short one goes home", "\x1B[5;9H", "\x1B[H", 1, 1, 0x07},
        {"an empty first parameter moves no row", many, "\x1B[;A", 10, 10, 0x8F},
        {"empty parameters after ten", "\x1B[5;9;1;1;1;1;1;1;1;5m", "\x1B[;;;;;;;;;;m", 10, 10, 0x07},
    };
    for (const Case& c : cases) {
        // Colour and position are set afresh for every case, because the case before may have left
        // the screen bright, blinking and at home. The two sequences then go in by separate
        // writes, so parameters must be cleared across writes too.
        mivo::Write("\x1B[m\x1B[10;10H");
        mivo::Write(c.first);
        mivo::Write(c.second);
        EXPECT_EQ(mivo::CurrentAttr(), c.attr) << c.name;
        EXPECT_EQ(mivo::CursorColumn(), c.column) << c.name;
        EXPECT_EQ(mivo::CursorRow(), c.row) << c.name;
    }
}

}  // namespace
