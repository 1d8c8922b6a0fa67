// The caller's character set on the line: code page 437 passes untouched;
// for a UTF-8 terminal the characters of the text (above 7Fh, and the
// control bytes the PC draws as characters) go out as UTF-8 while the
// screen's own controls, ANSI sequences and the arguments of AVATAR commands
// stay bytes, and UTF-8 keys come back as code page 437, wherever the reads
// split them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/charset.h"
#include "platform/platform.h"
#include "tests/support/art.h"

namespace {

using namespace std::string_literals;
using plat::CallerCharset;
using plat::CharsetCodec;

// The codec is passed by reference because it remembers an unfinished command between calls; split
// input must go through the same object. Pointer and length are handed over, so zero bytes in the
// text count like others.
std::string Encode(CharsetCodec& c, const std::string& in) {
    std::string out;
    c.Encode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
    return out;
}

std::string Decode(CharsetCodec& c, const std::string& in) {
    std::string out;
    c.Decode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
    return out;
}

// Builds the expected bytes independently of the codec, for code points up to FFFFh. U+00C4 takes
// two bytes: C4h >> 6 is 3, giving C3h, and the low six bits are 4, giving 84h. U+2588 takes
// three: E2h, 96h, 88h.
std::string Utf8Of(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The line a UTF-8 terminal gets for the door's bytes, handed over whole, a
// byte at a time and in two pieces cut anywhere: the same each way.
void ExpectLine(bool avatar, const std::string& in, const std::string& want) {
    auto codec = [avatar] {
        CharsetCodec c(CallerCharset::Utf8);
        c.SetAvatarCommands(avatar);
        return c;
    };
    CharsetCodec whole = codec();
    EXPECT_EQ(Encode(whole, in), want);
    CharsetCodec bytes = codec();
    std::string out;
    for (char ch : in) out += Encode(bytes, std::string(1, ch));
    EXPECT_EQ(out, want) << "a byte at a time";
    for (size_t at = 1; at < in.size(); ++at) {
        CharsetCodec two = codec();
        out = Encode(two, in.substr(0, at));
        out += Encode(two, in.substr(at));
        EXPECT_EQ(out, want) << "cut at " << at;
    }
}

std::string AllBytes() {
    std::string s;
    // The counter is an int because a byte-sized one would wrap to 0 and never reach 256.
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

TEST(CharsetCodec, CodePage437PassesEveryByteBothWays) {
    CharsetCodec c;
    // Reading AVATAR commands is switched on to show that it changes nothing while the codec is in
    // code page 437.
    c.SetAvatarCommands(true);
    EXPECT_EQ(Encode(c, AllBytes()), AllBytes());
    EXPECT_EQ(Decode(c, AllBytes()), AllBytes());
}

TEST(CharsetCodec, EveryUpperHalfByteGoesOutAsTheGlyphTheSysopSees) {
    CharsetCodec c(CallerCharset::Utf8);
    for (int b = 0x80; b < 0x100; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Encode(c, one), Utf8Of(plat::Cp437ToUnicode(static_cast<uint8_t>(b)))) << "byte " << b;
        // and the terminal's key for that glyph is the byte again
        EXPECT_EQ(Decode(c, Encode(c, one)), one) << "byte " << b;
    }
    std::string ascii = AllBytes().substr(0x20, 0x7F - 0x20);
    EXPECT_EQ(Encode(c, ascii), ascii) << "ASCII is what it was";
}

// A long text goes out as its bytes do one by one, however its ASCII runs
// and the other bytes fall against the sixteen bytes copied at once: runs of
// every length up to 40 between upper-half bytes, drawn control bytes and
// escape sequences, and the art pack's screens, in 128-byte pieces as the
// door hands them over.
TEST(CharsetCodec, LongTextGoesOutAsItsBytesDoOneByOne) {
    std::string runs;
    const std::string others[] = {"\xDB"s, "\xB0\xB1"s, "\x03"s, "\x1B[1;33m"s, "\r\n"s, "\x1B[1;\x03" "33m"s, "\x7F"s};
    for (size_t n = 0; n <= 40; ++n)
        for (const std::string& o : others) runs += std::string(n, static_cast<char>('a' + n % 26)) + o;
    std::vector<std::pair<std::string, std::string>> texts = {{"runs of every length", runs}};
    for (const auto& path : testsupport::ArtPackScreens()) {
        std::ifstream f(path, std::ios::binary);
        texts.emplace_back(path.filename().string(), std::string((std::istreambuf_iterator<char>(f)), {}));
    }
    for (const auto& [name, text] : texts) {
        CharsetCodec bytes(CallerCharset::Utf8);
        std::string want;
        for (char ch : text) want += Encode(bytes, std::string(1, ch));
        CharsetCodec whole(CallerCharset::Utf8);
        EXPECT_EQ(Encode(whole, text), want) << name;
        for (size_t offset : {0, 1, 7, 15}) {
            CharsetCodec pieces(CallerCharset::Utf8);
            std::string got = Encode(pieces, text.substr(0, offset));
            for (size_t at = offset; at < text.size(); at += 128) got += Encode(pieces, text.substr(at, 128));
            EXPECT_EQ(got, want) << name << ", pieces from " << offset;
        }
    }
}

// In text a control byte is what the PC's screen makes of it: the bell,
// backspace, line feed and carriage return act, ESC begins a sequence, and
// every other one is drawn as a character (0 as a blank), which a UTF-8
// terminal gets as that character. Inside an escape sequence a control byte
// draws nothing on the PC: it is left out, unless it is one of the screen's
// own controls.
TEST(CharsetCodec, ControlBytesOfTextAreTheCharactersThePcDraws) {
    for (bool avatar : {false, true}) {
        SCOPED_TRACE(avatar ? "AVATAR terminal" : "ANSI terminal");
        for (int b = 0; b < 0x20; ++b) {
            if (avatar && (b == 0x0C || b == 0x16 || b == 0x19)) continue;   // AVATAR commands
            CharsetCodec c(CallerCharset::Utf8);
            c.SetAvatarCommands(avatar);
            const std::string one(1, static_cast<char>(b));
            const bool control = b == 0x07 || b == 0x08 || b == 0x0A || b == 0x0D || b == 0x1B;
            const std::string want = control ? one : b == 0 ? " " : Utf8Of(plat::Cp437ToUnicode(static_cast<uint8_t>(b)));
            EXPECT_EQ(Encode(c, one), want) << "byte " << b;
        }
        CharsetCodec c(CallerCharset::Utf8);
        c.SetAvatarCommands(avatar);
        EXPECT_EQ(Encode(c, "\x7F"), Utf8Of(0x2302));
    }
    struct Case {
        const char* what;
        bool avatar;
        std::string in, out;
    };
    const std::string heart = Utf8Of(0x2665), bar = Utf8Of(0x25AC), block = Utf8Of(0x2588), face = Utf8Of(0x263A);
    const Case cases[] = {
        {"art's hearts around colours", false, "\x03\x1B[1;31m\x03\x03\x1B[0m\r\n"s, heart + "\x1B[1;31m" + heart + heart + "\x1B[0m\r\n"},
        {"a control byte inside a sequence", false, "\x1B[1;\x03" "33m\x03"s, "\x1B[1;33m"s + heart},
        {"the screen's controls inside a sequence", false, "\x1B[\r1\x08m"s, "\x1B[\r1\x08m"s},
        {"ESC inside a sequence begins another", false, "\x1B[1\x1B[2J\x16"s, "\x1B[1\x1B[2J"s + bar},
        {"ESC and one byte", false, "\x1B" "7\x16\x1B(B\x16"s, "\x1B" "7"s + bar + "\x1B(B" + bar},
        {"a high byte ends a sequence and is text", false, "\x1B[1\xDB\x16"s, "\x1B[1"s + block + bar},
        {"^L, ^V and ^Y are characters", false, "\x0C\x16\x01\x1E\x19\x01\x02"s,
         Utf8Of(0x2640) + bar + face + Utf8Of(0x25B2) + Utf8Of(0x2193) + face + Utf8Of(0x263B)},
        {"the clear of an AVATAR terminal", true, "\x16\x01\x03\x0C\x03"s, "\x16\x01\x03\x0C"s + heart},
        {"an AVATAR command inside a sequence", true, "\x1B[1\x16\x01\x1E;33m\x03"s, "\x1B[1\x16\x01\x1E;33m"s + heart},
        {"a control byte after ^V that is no command", true, "\x16\x0F\x03"s, "\x16"s + Utf8Of(0x263C) + heart},
        {"ESC after ^V that is no command", true, "\x16\x1B[1m\x03"s, "\x16\x1B[1m"s + heart},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ExpectLine(k.avatar, k.in, k.out);
    }
}

TEST(CharsetCodec, CommandsOfTheTerminalKeepTheirBytes) {
    struct Case {
        const char* what;
        bool avatar;
        std::string in, out;
    };
    const std::string block = Utf8Of(0x2588), shade = Utf8Of(0x2591), aUmlaut = Utf8Of(0x00C4);
    const Case cases[] = {
        {"ANSI art", false, "\x1B[1;33m\xDB\xDB\x1B[5C\xB0\r\n"s, "\x1B[1;33m"s + block + block + "\x1B[5C" + shade + "\r\n"},
        {"an ANSI terminal shows AVATAR arguments", false, "\x16\x01\x8E"s, Utf8Of(0x25AC) + Utf8Of(0x263A) + aUmlaut},
        {"attribute", true, "\x16\x01\x8E\xDB"s, "\x16\x01\x8E"s + block},
        {"repeat a character", true, "\x19\xDB\x85\xDB"s, "\x19\xDB\x85"s + block},
        {"goto", true, "\x16\x08\x05\xB0\xB0"s, "\x16\x08\x05\xB0"s + shade},
        {"scroll area", true, "\x16\x0A\x01\x02\x03\x04\xC8\xDB"s, "\x16\x0A\x01\x02\x03\x04\xC8"s + block},
        {"clear area", true, "\x16\x0C\x8F\x03\x04\xDB"s, "\x16\x0C\x8F\x03\x04"s + block},
        {"fill area", true, "\x16\x0D\x1F\xB0\x02\x03\xDB"s, "\x16\x0D\x1F\xB0\x02\x03"s + block},
        {"repeat a pattern", true, "\x16\x19\x02\xB0\xDB\x03\xDB"s, "\x16\x19\x02\xB0\xDB\x03"s + block},
        {"moves without arguments", true, "\x16\x03\xDB\x16\x07\xB0\x0C\xDB"s, "\x16\x03"s + block + "\x16\x07" + shade + "\x0C" + block},
        {"no command after ^V", true, "\x16\x8E\x16\x16\xDB"s, "\x16"s + aUmlaut + "\x16\x16" + block},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ExpectLine(k.avatar, k.in, k.out);
    }
}

TEST(CharsetCodec, TypedCharactersComeInAsCodePage437) {
    struct Case {
        const char* what;
        std::string in, keys;
    };
    // What has no key is dropped without a substitute, and an ASCII byte that breaks off a
    // sequence is itself kept. U+263A is the glyph of byte 01h, which would arrive as Ctrl-A, so
    // it yields nothing. Some literals are broken in two because a hex escape would swallow a
    // following "b" or "A" as another digit.
    const Case cases[] = {
        {"an accented letter", "caf\xC3\xA9!"s, "caf\x82!"s},
        {"a box and a block", Utf8Of(0x2554) + Utf8Of(0x2588), "\xC9\xDB"s},
        {"no form in code page 437", "a\xE2\x82\xAC" "b\xF0\x9F\x98\x80" "c"s, "abc"},
        {"a glyph of the control range is no control key", Utf8Of(0x263A) + "x", "x"},
        {"a stray continuation byte", "a\x82" "b"s, "ab"},
        {"a sequence cut short by ASCII", "\xC3" "A\xE2\x96" "B"s, "AB"},
        {"overlong and surrogate forms", "\xC0\xAF\xE0\x80\xAF\xED\xA0\x80" "z"s, "z"},
        {"bytes that start nothing", "\xF8\xFF\xFE" "y"s, "y"},
        {"keys and escape sequences", "\x1B[A\r\x08\x7F"s, "\x1B[A\r\x08\x7F"s},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CharsetCodec whole(CallerCharset::Utf8);
        EXPECT_EQ(Decode(whole, k.in), k.keys);
        // Split at every point between two reads.
        for (size_t at = 1; at < k.in.size(); ++at) {
            // A new codec for each split keeps leftovers of one attempt out of the next.
            CharsetCodec split(CallerCharset::Utf8);
            // Splitting "caf", C3h, A9h, "!" at 4 leaves C3h at the end of the first read. That
            // call must hold it back, and the second must join it with A9h into 82h.
            std::string keys = Decode(split, k.in.substr(0, at));
            keys += Decode(split, k.in.substr(at));
            EXPECT_EQ(keys, k.keys) << "split at " << at;
        }
    }
}

}  // namespace
