// What the sysop's terminal sends for keys, and the BIOS codes the kit gets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/internal.h"

namespace {

using plat::TerminalKeyDecoder;

// Two bytes, a zero and then the scan code, as the BIOS reports a key without a character. The
// braces build the string from a list of chars, so the zero is kept; Ext(59) is the bytes 0, 59.
std::string Ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

// Empties the decoder, so a second call returns only keys that became ready in between. Bytes
// still held back don't count as keys and stay in the decoder.
std::string Drain(TerminalKeyDecoder& d) {
    std::string out;
    while (d.HasKey()) out += static_cast<char>(d.TakeKey());
    return out;
}

// Decimal codes keep zeros and control bytes readable in a failure message: Ext(59) becomes "0 59
// ".
std::string Show(const std::string& keys) {
    std::string s;
    // Unsigned, because scan codes above 127 would print as negative numbers where char is signed;
    // Ext(129) must show as "0 129 ".
    for (unsigned char c : keys) s += std::to_string(c) + " ";
    return s;
}

// One burst of bytes as a terminal sends it for one key press (or a few),
// then the escape window passes.
struct KeyCase {
    const char* name;
    // A plain literal ends at its first zero byte, so the Ctrl-@ case needs the s suffix to send a
    // byte at all.
    std::string bytes;
    std::string keys;
    // Handed to the decoder's constructor. The default lets most cases leave it out; the 8-bit
    // cases set it to false.
    bool utf8 = true;
};

TEST(TerminalKeys, OneBurstEach) {
    using namespace std::string_literals;
    // Some literals are split after \x1b because a hex escape takes every hex digit that follows:
    // "\x1be" would be one oversized escape, not ESC and e. The meta-bit cases are a letter with
    // bit 7 set, so 0xF1 is q (0x71) plus 0x80 and must give the same code as ESC q.
    const std::vector<KeyCase> cases = {
        {"plain letters", "aZ1", "aZ1"},
        {"Enter", "\r", "\r"},
        {"Backspace as DEL", "\x7f", "\b"},
        {"Backspace as BS", "\b", "\b"},
        {"Ctrl-A", "\x01", "\x01"},
        {"Ctrl-@ is not a lone extended prefix", "\0"s, Ext(3)},
        {"lone ESC", "\x1b", "\x1b"},
        {"F1 application mode", "\x1bOP", Ext(59)},
        {"F4 application mode", "\x1bOS", Ext(62)},
        {"F1 vt220 style", "\x1b[11~", Ext(59)},
        {"F5", "\x1b[15~", Ext(63)},
        {"F6", "\x1b[17~", Ext(64)},
        {"F10", "\x1b[21~", Ext(68)},
        {"F1 on the Linux console", "\x1b[[A", Ext(59)},
        {"F5 on the Linux console", "\x1b[[E", Ext(63)},
        {"Up", "\x1b[A", Ext(72)},
        {"Up application mode", "\x1bOA", Ext(72)},
        {"Down", "\x1b[B", Ext(80)},
        {"Right", "\x1b[C", Ext(77)},
        {"Left", "\x1bOD", Ext(75)},
        {"Ctrl-Left is Left", "\x1b[1;5D", Ext(75)},
        {"Home", "\x1b[H", Ext(71)},
        {"Home vt220", "\x1b[1~", Ext(71)},
        {"End", "\x1bOF", Ext(79)},
        {"End vt220", "\x1b[4~", Ext(79)},
        {"PgUp", "\x1b[5~", Ext(73)},
        {"PgDn", "\x1b[6~", Ext(81)},
        {"Ins", "\x1b[2~", Ext(82)},
        {"Del", "\x1b[3~", Ext(83)},
        {"Shift-Tab", "\x1b[Z", Ext(15)},
        {"Alt-q", "\x1bq", Ext(16)},
        {"Alt-Q", "\x1bQ", Ext(16)},
        {"Alt-W", "\x1bw", Ext(17)},
        {"Alt-E", "\x1b" "e", Ext(18)},
        {"Alt-O (ESC O alone)", "\x1bO", Ext(24)},
        {"Alt-S", "\x1bs", Ext(31)},
        {"Alt-G", "\x1bg", Ext(34)},
        {"Alt-H", "\x1bh", Ext(35)},
        {"Alt-J", "\x1bj", Ext(36)},
        {"Alt-L", "\x1bl", Ext(38)},
        {"Alt-N", "\x1bn", Ext(49)},
        {"Alt-C", "\x1b" "c", Ext(46)},
        {"Alt-Z", "\x1bz", Ext(44)},
        {"Alt-M", "\x1bm", Ext(50)},
        {"Alt-1", "\x1b" "1", Ext(120)},
        {"Alt-0", "\x1b" "0", Ext(129)},
        {"Alt-F1 xterm", "\x1b[1;3P", Ext(104)},
        {"Alt-F1 ESC prefix", "\x1b\x1bOP", Ext(104)},
        {"Alt-F5", "\x1b[15;3~", Ext(108)},
        {"Alt-F10", "\x1b[21;3~", Ext(113)},
        {"Alt-F10 ESC prefix", "\x1b\x1b[21~", Ext(113)},
        {"Meta-F1 is Alt-F1, as from the caller", "\x1b[1;9P", Ext(104)},
        {"Shift-F1", "\x1b[1;2P", Ext(84)},
        {"Ctrl-F2", "\x1b[1;5Q", Ext(95)},
        {"F11", "\x1b[23~", Ext(133)},
        {"Alt-Up is Up", "\x1b\x1b[A", Ext(72)},
        {"two ESCs", "\x1b\x1b", "\x1b\x1b"},
        {"ESC before punctuation", "\x1b.", "\x1b."},
        {"ESC before Enter", "\x1b\r", "\x1b\r"},
        {"keys back to back", "\x1bOP\x1b[Ax\x1bq", Ext(59) + Ext(72) + "x" + Ext(16)},
        {"paste markers are swallowed", "\x1b[200~hi\x1b[201~", "hi"},
        {"truncated sequence after the window", "\x1b[1", "\x1b[1"},
        {"UTF-8 e acute", "\xc3\xa9", "\x82"},
        {"UTF-8 u umlaut and pound", "\xc3\xbc\xc2\xa3", "\x81\x9c"},
        {"UTF-8 box drawing", "\xe2\x94\x80", "\xc4"},
        {"UTF-8 without a code page byte is dropped", "\xe2\x82\xac" "a", "a"},
        {"UTF-8 smiley is no control key", "\xe2\x98\xba", ""},
        {"meta bit in a UTF-8 terminal", "\xf1", Ext(16)},
        {"meta bit in an 8-bit terminal", "\xf1\xe5", Ext(16) + Ext(18), false},
        {"Latin-1 in an 8-bit terminal", "\xa3", "\x9c", false},
        {"overlong UTF-8 is dropped", "\xe0\x81\x81" "b", "b"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new decoder for each case, so bytes held back by one can't change the next.
        TerminalKeyDecoder d(tc.utf8);
        d.Feed(reinterpret_cast<const uint8_t*>(tc.bytes.data()), tc.bytes.size(), 1000);
        // Time is an argument, so no test has to sleep. Settling exactly at the end of the window
        // must already release what is held, such as a lone ESC or the unfinished "\x1b[1".
        d.Settle(1000 + TerminalKeyDecoder::kEscapeWindowMs);
        EXPECT_EQ(Show(Drain(d)), Show(tc.keys));
        // -1 means that no bytes are waiting for the window.
        EXPECT_EQ(d.MsUntilSettled(5000), -1) << "nothing may stay held back";
    }
}

TEST(TerminalKeys, EscapeWindow) {
    // The length is counted up to the first zero byte, so this helper can't send Ctrl-@.
    const auto feed = [](TerminalKeyDecoder& d, const char* s, int64_t at) {
        d.Feed(reinterpret_cast<const uint8_t*>(s), std::char_traits<char>::length(s), at);
    };
    const int w = TerminalKeyDecoder::kEscapeWindowMs;

    // A lone ESC is held back until the window passes, then it is 27.
    TerminalKeyDecoder lone;
    feed(lone, "\x1b", 0);
    EXPECT_FALSE(lone.HasKey());
    EXPECT_EQ(lone.MsUntilSettled(30), w - 30);
    // One millisecond short of the window still holds ESC back; the next Settle, at exactly w,
    // lets it go.
    lone.Settle(w - 1);
    EXPECT_FALSE(lone.HasKey());
    lone.Settle(w);
    EXPECT_EQ(Show(Drain(lone)), Show("\x1b"));

    // ESC, then a letter after the window: ESC and the letter, not Alt.
    TerminalKeyDecoder late;
    feed(late, "\x1b", 0);
    // This call turns the waiting ESC into a key of its own before q arrives. Fed in one burst,
    // the same two bytes are Alt-q, Ext(16).
    late.Settle(w + 5);
    feed(late, "q", w + 10);
    EXPECT_EQ(Show(Drain(late)), Show("\x1bq"));

    // A sequence split over two reads inside the window is still one key.
    TerminalKeyDecoder split;
    feed(split, "\x1b[2", 0);
    EXPECT_FALSE(split.HasKey());
    // The two pieces join to "\x1b[21~", which is F10. The final ~ completes the sequence, so the
    // key is ready without a call to Settle.
    feed(split, "1~", 20);
    EXPECT_EQ(Show(Drain(split)), Show(Ext(68)));

    // A key decoded at once is not held back behind an earlier one.
    TerminalKeyDecoder quick;
    // ESC O alone could still be Alt-O and has to wait, but the A settles it as Up at once.
    feed(quick, "\x1bOA", 0);
    EXPECT_EQ(Show(Drain(quick)), Show(Ext(72)));
    EXPECT_EQ(quick.MsUntilSettled(0), -1);
}

TEST(TerminalKeys, TerminalDescriptionWins) {
    TerminalKeyDecoder d;
    // A VT52-style Up would otherwise read as Alt-A.
    d.AddSequence("\x1b" "A", Ext(72));
    // Differs from the built-in F1, "\x1b[11~", only in its last byte.
    d.AddSequence("\x1b[11^", Ext(59));
    // The two added sequences are followed by ESC b, which was not added and must still decode as
    // Alt-B, scan code 48.
    const std::string in = "\x1b" "A\x1b[11^\x1b" "b";
    d.Feed(reinterpret_cast<const uint8_t*>(in.data()), in.size(), 0);
    d.Settle(TerminalKeyDecoder::kEscapeWindowMs);
    EXPECT_EQ(Show(Drain(d)), Show(Ext(72) + Ext(59) + Ext(48)));
}

}  // namespace
