// A long text is looked through for the rows it scrolls away before its end,
// and those are never laid into cells. Whatever the text, the console (every
// cell, the cursor and its wrap, the colours, the beeps) and what the
// interpreter keeps (a sequence left running, the saved cursor) must end up
// as in the console's full model, where every byte is carried out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/kit_seams.h"
#include "tests/support/art.h"
#include "tests/support/two_paths.h"
#include "tests/term/term_fixture.h"

namespace {

using twopaths::ConsoleStart;

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The art pack's screens up to their end-of-file marks, joined, repeated to
// at least `size` bytes.
std::string ArtOfSize(size_t size) {
    std::string one;
    for (const auto& screen : testsupport::ArtPackScreens()) {
        std::string s = ReadFile(screen);
        one += s.substr(0, s.find('\x1A'));
    }
    std::string art;
    while (!one.empty() && art.size() < size) art += one;
    return art;
}

std::vector<std::string> Cut(const std::string& text, size_t size) {
    std::vector<std::string> writes;
    for (size_t at = 0; at < text.size(); at += size) writes.push_back(text.substr(at, size));
    return writes;
}

// Where the console may stand when a long text comes.
struct Start {
    const char* name;
    ConsoleStart start;
};
const std::vector<Start>& Starts() {
    static const std::vector<Start> starts = [] {
        std::vector<Start> s;
        s.push_back({"a cleared screen", {}});
        ConsoleStart bottom;
        bottom.x = 1;
        bottom.y = 25;
        s.push_back({"the cursor on the last row", bottom});
        ConsoleStart status;
        status.statusLine = true;
        status.x = 30;
        status.y = 12;
        s.push_back({"the status line shown, the cursor in the middle", status});
        ConsoleStart coloured;
        coloured.before = "\x1B[5;7H\x1B[s" + std::string(80, '=');   // saved cursor, wrapped at the edge
        coloured.attr = 0x9E;
        coloured.remoteAttr = 0x1C;
        s.push_back({"a saved cursor, a wrap at the edge, colours the caller's terminal does not have", coloured});
        ConsoleStart inside;
        inside.before = "\x1B[24;1H\x1B[1;3";   // a colour sequence begun
        s.push_back({"a colour sequence begun", inside});
        return s;
    }();
    return starts;
}

// Each test runs twice: with the look through the text taking thirty-two
// bytes at a time (AVX2, where this processor has it) and with the
// sixteen-byte steps that every other processor takes.
class RowsScrolledAway : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!mivo::testing::LookWithAvx2(GetParam()) && GetParam()) GTEST_SKIP() << "this processor has no AVX2";
    }
    void TearDown() override { mivo::testing::LookWithAvx2(true); }
};
INSTANTIATE_TEST_SUITE_P(Looks, RowsScrolledAway, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "By32WithAvx2" : "By16"; });

TEST_P(RowsScrolledAway, RealArt) {
    const std::vector<std::filesystem::path> screens = testsupport::ArtPackScreens();
    ASSERT_FALSE(screens.empty());
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& screen : screens) texts.emplace_back(screen.filename().string(), ReadFile(screen));
    texts.emplace_back("the art pack joined and repeated", ArtOfSize(150000));
    for (const auto& [name, text] : texts) {
        for (const Start& s : Starts()) {
            for (size_t size : {text.size(), size_t{65536}, size_t{5000}, size_t{1000}}) {
                EXPECT_EQ(twopaths::CompareConsoles(s.start, Cut(text, size)), "")
                    << name << " from " << s.name << ", writes of " << size << " bytes";
            }
        }
    }
}

// Sequences that move rows or keep what a stretch did, and bytes that only
// look like them, at places all over a long text: among the rows it
// scrolls away, among its last rows, where a stretch would end, right at the
// end, and cut there.
TEST_P(RowsScrolledAway, SequencesThatMoveRowsAnywhere) {
    const std::string art = ArtOfSize(40000);
    ASSERT_FALSE(art.empty());
    const std::vector<std::string> inserts = {
        "\x1B[2J", "\x1B[2J\x1B[H", "\x1B[02J", "\x1B[2;J", "\x1B[J", "\x1B[1J", "\x1B[H", "\x1B[5;10H", "\x1B[f",
        "\x1B[12;40f", "\x1B[3A", "\x1B[A", "\x1B[99A", "\x1B[10B", "\x1B[5D", "\x1B[200D", "\x1B[s", "\x1B[u",
        "\x1B[s\x1B[3A\x1B[u", "\x1B[L", "\x1B[3M", "\x1B[2K", "\x1B[1K", "\x1B[K", "\x1B[25m", "\x1B[1;25;44m",
        "\x1B[0;25m", "\x1B[5m", "\x1B[1m", "\x1B[m", "\x1B[7m", "\x1B[8m", "\x1B[;;;m", "\x07", "\x07\x07\x07",
        "\x1B[1\n;31m", "\x1B[1\r;32m", "\x1B[\r", "\r\x1B[1;", "\x1B\n[3A", "\x1B\x05[2J", "\x1B[3\x7F" "A",
        "\x1B[1\x07;34m", "\x1B(\x7F", "\x1B\x7F", "\x1B[1\x7F", "\x1B(\n", "\x1B[?7h", "\x1B[=3h", "\x1B[1:2m", "\x1B[5 m", "\x1B(B", "\x1B" "7", "\x1BH", "\x1B[1\xDB" "A",
        "\x1B[1;", "\x1B[", "\x1B", " A H J L M f s u ", "[2J", "1;1H", "\n\n\n", "\r\r\n", "\n", "\b\b\b",
        std::string(79, '#'), std::string(160, '*'), "\x1B[79C#", "\x1B[1;47;30m", "\x1B[300m", "\x1B[1;2;3;4;5;6;7;8;9;10;11;31m",
    };
    // Places: counted in line feeds back from the end, and at bytes.
    std::vector<size_t> places = {0, 1, 2, 700, 5000, art.size() / 2};
    size_t lineFeeds = 0;
    for (size_t at = art.size(); at-- > 0;) {
        if (art[at] != '\n') continue;
        ++lineFeeds;
        if (lineFeeds == 1 || lineFeeds == 2 || lineFeeds == 23 || lineFeeds == 24 || lineFeeds == 25 ||
            lineFeeds == 26 || lineFeeds == 30) {
            places.push_back(at);       // before the line feed
            places.push_back(at + 1);   // after it
            if (at > 0) places.push_back(at - 1);   // before its carriage return
        }
    }
    places.push_back(art.size() - 1);
    places.push_back(art.size());
    // Each from a cleared screen and from one of the other starts in turn,
    // as one write and in writes of a few screens.
    const std::vector<Start>& starts = Starts();
    size_t round = 0;
    for (const std::string& insert : inserts) {
        for (size_t place : places) {
            std::string text = art;
            text.insert(place, insert);
            const std::vector<std::string> whole = {text}, cut = Cut(text, 6000);
            for (const Start* s : {&starts[0], &starts[1 + round++ % (starts.size() - 1)]}) {
                for (const std::vector<std::string>* writes : {&whole, &cut}) {
                    EXPECT_EQ(twopaths::CompareConsoles(s->start, *writes), "")
                        << termtest::Visible(insert) << " at byte " << place << " from " << s->name << ", "
                        << writes->size() << " writes";
                }
            }
        }
    }
}

// A text is looked through many bytes at a time for the sequences that
// move rows: each is found at every place in a step of the look, and a
// text shifted by a byte at a time brings it to each.
TEST_P(RowsScrolledAway, SequencesThatMoveRowsInEveryLaneOfTheLook) {
    std::string rows;
    for (int i = 0; i < 80; ++i) rows += "\x1B[1;3" + std::to_string(i % 8) + "mrow " + std::to_string(i) + "\x1B[0m\r\n";
    // In the middle, and among the last rows, where a move the look missed
    // would leave rows skipped that stay on the screen.
    const size_t middle = rows.size() / 2;
    size_t lastRows = rows.size();
    for (int n = 0; n < 10; ++n) lastRows = rows.rfind('\n', lastRows - 1);
    for (const char* insert : {"\x1B[4A", "\x1B[3;3H", "\x1B[f", "\x1B[2J", "\x1B[1J", "\x1B[L", "\x1B[2M", "\x1B[s\x1B[6A\x1B[u", "\x07",
                               "\x1B[1;25;33m"}) {
        for (size_t place : {middle, lastRows + 1}) {
            for (size_t shift = 0; shift < 64; ++shift) {
                std::string text = std::string(shift, '-') + rows;
                text.insert(shift + place, std::string(insert));
                EXPECT_EQ(twopaths::CompareConsoles(ConsoleStart{}, {text}), "")
                    << termtest::Visible(insert) << " at byte " << place << " with the text shifted by " << shift;
            }
        }
    }
}

// Text without carriage returns, with several, with lines longer than the
// screen, with a colour sequence running over a line feed on each of the
// first rows (where the cursor is brought down to the last row before
// anything is skipped) and no colour after it, and with no sequence at
// all, all in writes that end anywhere, also right after a carriage return.
TEST_P(RowsScrolledAway, LineEndsOfEveryKind) {
    std::string lf, crs, long_lines;
    for (int i = 0; i < 200; ++i) {
        lf += "\x1B[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\n";
        crs += "\x1B[4" + std::to_string(i % 8) + "mrow " + std::to_string(i) + "\r\r\n\r";
        long_lines += std::string(100 + i % 90, static_cast<char>('a' + i % 26)) + "\x1B[0;3" + std::to_string(i % 8) + "m\r\n";
    }
    std::vector<std::string> texts = {lf, crs, long_lines};
    for (int row = -1; row < 30; ++row) {
        std::string text;
        for (int i = 0; i < 150; ++i) text += i == row ? "row\r\x1B[1\n;31mcolour\r\n" : "plain text " + std::to_string(i) + "\r\n";
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        for (const Start& s : Starts()) {
            for (size_t size : {text.size(), size_t{2049}, size_t{777}}) {
                EXPECT_EQ(twopaths::CompareConsoles(s.start, Cut(text, size)), "")
                    << termtest::Visible(text.substr(0, 40)) << "... from " << s.name << ", writes of " << size;
            }
        }
    }
}

// Art with bytes of every kind the interpreter acts on put in at random,
// written in writes of random sizes.
TEST_P(RowsScrolledAway, RandomlyChangedArt) {
    const std::string art = ArtOfSize(30000);
    ASSERT_FALSE(art.empty());
    const char kAlphabet[] = "\x1B\x1B\x1B[[[;;0123456789mmmHJKABCDsuLMf\r\n\n\n\b\a\x7F\x05\xDB \0";
    const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
    std::mt19937 rng(20270104);
    for (int round = 0; round < 300; ++round) {
        std::string text = art.substr(rng() % 5000, 8000 + rng() % 20000);
        const int changes = static_cast<int>(rng() % 12);
        for (int i = 0; i < changes; ++i) {
            const size_t at = rng() % (text.size() + 1);
            std::string bytes;
            for (size_t n = 1 + rng() % 6; n > 0; --n) bytes += alphabet[rng() % alphabet.size()];
            text.insert(at, bytes);
        }
        std::vector<std::string> writes;
        for (size_t at = 0; at < text.size();) {
            const size_t size = rng() % 3 == 0 ? text.size() : 1 + rng() % 9000;
            writes.push_back(text.substr(at, size));
            at += size;
        }
        const Start& s = Starts()[rng() % Starts().size()];
        const std::string diff = twopaths::CompareConsoles(s.start, writes);
        EXPECT_EQ(diff, "") << "round " << round << " from " << s.name;
        if (!diff.empty()) break;
    }
}

}  // namespace
