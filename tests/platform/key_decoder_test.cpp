// The one key decoder of the caller's line and the sysop's terminal: the
// same sequences are the same keys from both, the two sides differ only
// where they are meant to, and what is held is decided by time alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"

// Heap allocations made by this program while counting is on: the decoder
// must make none for the keys it reads.
namespace {
std::atomic<bool> counting{false};
std::atomic<size_t> allocations{0};
}  // namespace

void* operator new(size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
// The replacements take their memory from malloc, so free gives it back.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using plat::KeyDecoder;
using plat::KeySource;

std::string Ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

std::string Show(const std::string& keys) {
    std::string s;
    for (unsigned char c : keys) s += (c >= 0x21 && c < 0x7F ? std::string(1, static_cast<char>(c)) : std::to_string(c)) + " ";
    return s;
}

// The keys a burst gives once it has come and its time has passed; fed
// whole, or a byte at a time.
std::string Decoded(KeySource source, const std::string& bytes, bool byteByByte = false, bool utf8 = true) {
    KeyDecoder d(source, utf8);
    std::string keys;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    if (byteByByte) {
        for (size_t i = 0; i < bytes.size(); ++i) d.Decode(p[i], 1000, keys);
    } else {
        d.Decode(p, bytes.size(), 1000, keys);
    }
    d.Settle(1000 + KeyDecoder::kSequenceLimitMs, keys);
    EXPECT_FALSE(d.Holding()) << "nothing may stay held";
    EXPECT_EQ(d.MsUntilDecided(5000), -1);
    return keys;
}

struct Same {
    const char* name;
    std::string bytes;
    std::string keys;
};

// What VT-style, PC-style and BBS terminals send for the keys that have no
// character, as their manuals list them.
TEST(KeyDecoder, ASequenceIsTheSameKeyFromBothSides) {
    const std::vector<Same> cases = {
        {"Up", "\x1b[A", Ext(72)},           {"Down", "\x1b[B", Ext(80)},
        {"Right", "\x1b[C", Ext(77)},        {"Left", "\x1b[D", Ext(75)},
        {"Home", "\x1b[H", Ext(71)},         {"End", "\x1b[F", Ext(79)},
        {"End of ANSI-BBS", "\x1b[K", Ext(79)},
        {"Up in application mode", "\x1bOA", Ext(72)},
        {"End in application mode", "\x1bOF", Ext(79)},
        {"Ctrl-Up is Up", "\x1b[1;5A", Ext(72)},
        {"Home vt220", "\x1b[1~", Ext(71)},  {"Ins", "\x1b[2~", Ext(82)},
        {"Del", "\x1b[3~", Ext(83)},         {"End vt220", "\x1b[4~", Ext(79)},
        {"PgUp", "\x1b[5~", Ext(73)},        {"PgDn", "\x1b[6~", Ext(81)},
        {"Home rxvt", "\x1b[7~", Ext(71)},   {"End rxvt", "\x1b[8~", Ext(79)},
        {"Shift-Tab", "\x1b[Z", Ext(15)},
        {"F1 VT100", "\x1bOP", Ext(59)},     {"F4 VT100", "\x1bOS", Ext(62)},
        {"F1 VT220", "\x1b[11~", Ext(59)},   {"F5", "\x1b[15~", Ext(63)},
        {"F6", "\x1b[17~", Ext(64)},         {"F10", "\x1b[21~", Ext(68)},
        {"F11", "\x1b[23~", Ext(133)},       {"F12", "\x1b[24~", Ext(134)},
        {"F1 Linux console", "\x1b[[A", Ext(59)},
        {"F5 Linux console", "\x1b[[E", Ext(63)},
        {"Shift-F1", "\x1b[1;2P", Ext(84)},  {"Ctrl-F2", "\x1b[1;5Q", Ext(95)},
        {"Ctrl-F5", "\x1b[15;5~", Ext(98)},  {"Shift-F12", "\x1b[24;2~", Ext(136)},
        {"Alt-F1", "\x1b[1;3P", Ext(104)},   {"Alt-F10", "\x1b[21;3~", Ext(113)},
        {"Alt-F12", "\x1b[24;3~", Ext(140)},
        {"Meta-F1 is Alt-F1", "\x1b[1;9P", Ext(104)},
        {"Meta-Shift-F1 is Alt-F1", "\x1b[1;10P", Ext(104)},
        {"Meta-F10 is Alt-F10", "\x1b[21;9~", Ext(113)},
        {"Ctrl-Alt-F3 is Alt-F3", "\x1b[1;7R", Ext(106)},
        {"an older Shift-F1", "\x1bO2P", Ext(84)},
        {"a modifier no terminal sends", "\x1b[1;40P", Ext(59)},
        {"keypad Enter", "\x1bOM", "\r"},   {"keypad 0", "\x1bOp", "0"},
        {"keypad 3", "\x1bOs", "3"},        {"keypad 9", "\x1bOy", "9"},
        {"keypad minus", "\x1bOm", "-"},    {"keypad equals", "\x1bOX", "="},
        {"focus reports", "\x1b[I\x1b[O", ""},
        {"paste markers", "\x1b[200~hi\x1b[201~", "hi"},
        {"a cursor position report", "\x1b[12;40R", ""},
        {"a device report", "\x1b[?1;2c", ""},
        {"an unknown final", "\x1b[1;2;3z", ""},
        {"a sequence far too long for a key", "\x1b[" + std::string(5000, '1') + "~", ""},
        {"keys back to back", "\x1bOP\x1b[Ax\x1b[6~", Ext(59) + Ext(72) + "x" + Ext(81)},
        {"UTF-8 e acute", "\xc3\xa9", "\x82"},
        {"UTF-8 box drawing", "\xe2\x94\x80", "\xc4"},
        {"plain text", "aZ1 ~", "aZ1 ~"},
        {"Enter", "\r", "\r"},
        {"Backspace as DEL", "\x7f", "\b"},
    };
    for (const Same& c : cases) {
        for (KeySource source : {KeySource::Caller, KeySource::Console}) {
            const char* side = source == KeySource::Caller ? "caller" : "console";
            EXPECT_EQ(Show(Decoded(source, c.bytes)), Show(c.keys)) << c.name << " from the " << side;
            EXPECT_EQ(Show(Decoded(source, c.bytes, true)), Show(c.keys)) << c.name << " from the " << side << ", byte by byte";
        }
    }
}

struct Differs {
    const char* name;
    std::string bytes;
    std::string caller;
    std::string console;
};

// Where a caller's terminal on a line is not the PC's keyboard.
TEST(KeyDecoder, TheSidesDifferOnlyWhereTheyAreMeantTo) {
    const std::vector<Differs> cases = {
        // ESC before a key: the caller's Esc and that key, the sysop's Alt.
        {"Esc q", "\x1bq", "\x1bq", Ext(16)},
        {"Esc j", "\x1bj", "\x1bj", Ext(36)},
        {"Esc S", "\x1bS", "\x1bS", Ext(31)},
        {"Esc 1", "\x1b" "1", "\x1b" "1", Ext(120)},
        {"Esc 0", "\x1b" "0", "\x1b" "0", Ext(129)},
        {"Esc Enter", "\x1b\r", "\x1b\r", "\x1b\r"},
        {"Esc before punctuation", "\x1b.", "\x1b.", "\x1b."},
        {"Esc Esc", "\x1b\x1b", "\x1b\x1b", "\x1b\x1b"},
        {"Esc Esc Esc", "\x1b\x1b\x1b", "\x1b\x1b\x1b", "\x1b\x1b\x1b"},
        {"Esc Esc q", "\x1b\x1bq", "\x1b\x1bq", "\x1b" + Ext(16)},
        {"Esc before F1", "\x1b\x1bOP", "\x1b" + Ext(59), Ext(104)},
        {"Esc before F10", "\x1b\x1b[21~", "\x1b" + Ext(68), Ext(113)},
        {"Esc before Shift-F2", "\x1b\x1b[1;2Q", "\x1b" + Ext(85), Ext(105)},
        {"Esc before Up", "\x1b\x1b[A", "\x1b" + Ext(72), Ext(72)},
        // An unfinished sequence: the caller's is noise, the sysop's ESC
        // is Alt or Esc and the rest keys.
        {"ESC O alone", "\x1bO", "", Ext(24)},
        {"ESC [ alone", "\x1b[", "", "\x1b["},
        {"a sequence cut short", "\x1b[1\r", "\r", "\x1b[1\r"},
        {"Esc before a sequence cut short", "\x1b\x1b[1", "\x1b", "\x1b\x1b[1"},
        {"ESC [ [ cut short", "\x1b[[1", "1", "\x1b[[1"},
        {"Esc inside a sequence", "\x1b[1\x1b[B", Ext(80), "\x1b[1" + Ext(80)},
        // The keypad: application mode on the console only.
        {"ESC O t", "\x1bOt", Ext(63), "4"},
        {"ESC O u", "\x1bOu", Ext(64), "5"},
        {"ESC O v", "\x1bOv", Ext(65), "6"},
        {"ESC O l", "\x1bOl", Ext(66), ","},
        {"ESC O w", "\x1bOw", Ext(67), "7"},
        {"ESC O x", "\x1bOx", Ext(68), "8"},
        // Strings come from the caller's terminal; on the console their
        // introducers are Alt keys.
        {"OSC", "\x1b]11;rgb:0/0/0\x07", "", "\x1b]11;rgb:0/0/0\x07"},
        {"DCS", "\x1bPq\x1b\\", "", Ext(25) + "q\x1b\\"},
        // Control bytes: the door's editing keys from the caller, the
        // BIOS's own codes on the console.
        {"Ctrl-A", "\x01", Ext(115), "\x01"},
        {"Ctrl-C", "\x03", Ext(81), "\x03"},
        {"Ctrl-F", "\x06", Ext(116), "\x06"},
        {"Ctrl-G", "\x07", Ext(83), "\x07"},
        {"Ctrl-R", "\x12", Ext(73), "\x12"},
        {"Ctrl-V", "\x16", Ext(82), "\x16"},
        {"a 0 pair", std::string("\0H", 2), Ext(72), Ext(3) + "H"},
        {"a lone 0", std::string("\0", 1), "", Ext(3)},
        // Beyond code page 437: the caller's bytes stay, the sysop's go.
        {"UTF-8 euro sign", "\xe2\x82\xac" "a", "\xe2\x82\xac" "a", "a"},
        {"UTF-8 smiley", "\xe2\x98\xba", "\xe2\x98\xba", ""},
        {"UTF-8 overlong", "\xe0\x81\x81" "b", "\xe0\x81\x81" "b", "b"},
        {"a lone lead byte", "\xf1", "\xf1", Ext(16)},
        {"a stray continuation byte", "\xb1", "\xb1", Ext(120)},
    };
    for (const Differs& c : cases) {
        EXPECT_EQ(Show(Decoded(KeySource::Caller, c.bytes)), Show(c.caller)) << c.name << " from the caller";
        EXPECT_EQ(Show(Decoded(KeySource::Caller, c.bytes, true)), Show(c.caller)) << c.name << " from the caller, byte by byte";
        EXPECT_EQ(Show(Decoded(KeySource::Console, c.bytes)), Show(c.console)) << c.name << " from the console";
    }
}

TEST(KeyDecoder, WithoutUtf8TheBytesAreTheTerminalsOwn) {
    // A caller's line the port has decoded already, an 8-bit console.
    EXPECT_EQ(Show(Decoded(KeySource::Caller, "\xc3\xbc\xa3", false, false)), Show("\xc3\xbc\xa3"));
    EXPECT_EQ(Show(Decoded(KeySource::Console, "\xf1\xe5\xa3", false, false)), Show(Ext(16) + Ext(18) + "\x9c"));
}

// No terminal sends a key's bytes further apart than the Esc window; a
// sequence that may still be a key is decided within a second however its
// bytes trickle in; what is too long for a key, and a string, is read to its
// end as long as its bytes keep coming.
TEST(KeyDecoder, WhatIsHeldIsDecidedByTime) {
    constexpr int w = KeyDecoder::kEscWindowMs;
    struct Piece {
        int64_t at;
        std::string bytes;
    };
    struct Case {
        const char* name;
        KeySource source;
        std::vector<Piece> pieces;
        std::string keys;
    };
    std::vector<Piece> slowCsi{{0, "\x1b["}}, slowCsiKey{{0, "\x1b["}}, slowOsc{{0, "\x1b]2;"}};
    // Fast enough to outgrow any key within the second (a 300 bps line
    // brings 30 bytes a second), then slower.
    for (int i = 1; i <= 40; ++i) slowCsi.push_back({i * 20, "2"});
    for (int i = 1; i <= 40; ++i) slowCsi.push_back({800 + i * 90, "2"});
    slowCsi.push_back({800 + 41 * 90, "~ok"});
    for (int i = 1; i <= 30; ++i) slowCsiKey.push_back({i * 60, "1"});
    for (int i = 1; i <= 60; ++i) slowOsc.push_back({i * 90, "t"});
    slowOsc.push_back({61 * 90, "\x07ok"});
    const Case cases[] = {
        {"a lone Esc", KeySource::Caller, {{0, "\x1b"}, {w, "x"}}, "\x1bx"},
        {"a lone Esc on the console", KeySource::Console, {{0, "\x1b"}, {w, "x"}}, "\x1bx"},
        {"Esc, then a letter inside the window, on the console", KeySource::Console, {{0, "\x1b"}, {w - 1, "x"}}, Ext(45)},
        {"a sequence split inside the window", KeySource::Caller, {{0, "\x1b[2"}, {w - 1, "1~"}}, Ext(68)},
        {"a sequence split by the window", KeySource::Caller, {{0, "\x1b[2"}, {w, "1~"}}, "1~"},
        {"ESC O and the rest after a pause", KeySource::Caller, {{0, "\x1bO"}, {w, "P"}}, "P"},
        {"a 0 and its second byte a millisecond apart", KeySource::Caller, {{0, std::string(1, '\0')}, {1, "H"}}, Ext(72)},
        {"a 0 and a byte two milliseconds later", KeySource::Caller, {{0, std::string(1, '\0')}, {2, "H"}}, "H"},
        {"UTF-8 split inside the window", KeySource::Caller, {{0, "\xc3"}, {w - 1, "\xbc"}}, "\x81"},
        {"UTF-8 split by the window", KeySource::Caller, {{0, "\xc3"}, {w, "\xbc"}}, "\xc3\xbc"},
        {"a sequence that could be a key, trickling in", KeySource::Caller, slowCsiKey, std::string(14, '1')},
        {"a sequence too long for a key, trickling in", KeySource::Caller, slowCsi, "ok"},
        {"a string trickling in", KeySource::Caller, slowOsc, "ok"},
        {"a string given up after a pause", KeySource::Caller, {{0, "\x1b]2;abc"}, {w, "ok"}}, "ok"},
    };
    for (const Case& c : cases) {
        KeyDecoder d(c.source, true);
        std::string keys;
        for (const Piece& p : c.pieces) {
            d.Settle(p.at, keys);
            d.Decode(reinterpret_cast<const uint8_t*>(p.bytes.data()), p.bytes.size(), p.at, keys);
        }
        d.Settle(c.pieces.back().at + KeyDecoder::kSequenceLimitMs, keys);
        EXPECT_EQ(Show(keys), Show(c.keys)) << c.name;
    }
}

TEST(KeyDecoder, TheWaitForWhatIsHeldEndsWhenItIsDecided) {
    std::string keys;
    KeyDecoder lone;
    lone.Decode(0x1b, 0, keys);
    EXPECT_EQ(lone.MsUntilDecided(30), KeyDecoder::kEscWindowMs - 30);
    lone.Settle(KeyDecoder::kEscWindowMs - 1, keys);
    EXPECT_EQ(keys, "");
    EXPECT_EQ(lone.MsUntilDecided(KeyDecoder::kEscWindowMs), 0);
    lone.Settle(KeyDecoder::kEscWindowMs, keys);
    EXPECT_EQ(keys, "\x1b");
    EXPECT_EQ(lone.MsUntilDecided(KeyDecoder::kEscWindowMs), -1);

    KeyDecoder pair;
    pair.Decode(0, 0, keys);
    EXPECT_EQ(pair.MsUntilDecided(0), KeyDecoder::kPairWaitMs + 1);

    // However its bytes keep coming, a sequence that can be a key is
    // decided within the limit of its first byte.
    KeyDecoder slow;
    slow.Decode(0x1b, 0, keys);
    slow.Decode('[', 0, keys);
    for (int at = 90; at < KeyDecoder::kSequenceLimitMs; at += 90) slow.Decode('1', at, keys);
    EXPECT_EQ(slow.MsUntilDecided(990), KeyDecoder::kSequenceLimitMs - 990);
}

// The terminal's own description of its keys wins over the built-in reading.
TEST(KeyDecoder, TheConsolesTerminalDescriptionWins) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string keys;
    };
    const Case cases[] = {
        {"a VT52 Up, which would be Alt-A", "\x1b" "A", Ext(72)},
        {"a final the built-in reading knows no key for", "\x1b[11^", Ext(59)},
        {"a prefix of one, cut short", "\x1b[1\r", "\x1b[1\r"},
        {"Alt-B, no sequence of the terminal's", "\x1b" "b", Ext(48)},
        {"the built-in reading still", "\x1b[B", Ext(80)},
        {"a sequence and one longer", "\x1b[5", Ext(73)},
        {"the longer one", "\x1b[5;7~", Ext(81)},
    };
    for (const Case& c : cases) {
        KeyDecoder d(KeySource::Console, true);
        d.AddSequence("\x1b" "A", Ext(72));
        d.AddSequence("\x1b[11^", Ext(59));
        d.AddSequence("\x1b[5", Ext(73));
        d.AddSequence("\x1b[5;7~", Ext(81));
        d.AddSequence("\x1b" "A", Ext(80));   // the first description stays
        std::string keys;
        d.Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 0, keys);
        d.Settle(KeyDecoder::kSequenceLimitMs, keys);
        EXPECT_EQ(Show(keys), Show(c.keys)) << c.name;
    }
}

// A caller's flood of keys, reports and long sequences costs the decoder no
// memory of its own: nothing is allocated once the text it appends to has
// room.
TEST(KeyDecoder, ReadingKeysAllocatesNothing) {
    std::string stream;
    for (int i = 0; i < 200; ++i) stream += "ab\x1b[A\x1b[12;40R\x1bOt\x1b]11;rgb:0/0/0\x07\xc3\xbc\x1bq\x01";
    stream += "\x1b[" + std::string(100000, '1') + "m";
    for (KeySource source : {KeySource::Caller, KeySource::Console}) {
        KeyDecoder d(source, true);
        std::string keys;
        keys.reserve(stream.size());
        allocations = 0;
        counting = true;
        d.Decode(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), 0, keys);
        d.Settle(KeyDecoder::kSequenceLimitMs, keys);
        counting = false;
        EXPECT_EQ(allocations.load(), 0u) << (source == KeySource::Caller ? "caller" : "console");
        EXPECT_FALSE(keys.empty());
    }
}

}  // namespace
