// The telnet codec on its own: what a client's bytes become, and what it is
// answered, however the bytes are split between reads.
#include <gtest/gtest.h>

#include <string>

#include "platform/telnet.h"

namespace {

using plat::TelnetCodec;

// Takes ints because a braced list of char would reject constants such as 255 as narrowing where
// char is signed. Each value becomes one byte, and zeros are kept, so BINARY (0) can stand inside
// a command where a C string would end.
std::string Iac(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr int ECHO_ = 1, SGA = 3, BINARY = 0, TTYPE = 24, NAWS = 31;

// Both strings gather over several Decode calls, so what is compared is the total for the
// connection, whichever read produced each byte.
struct Decoded {
    std::string data, reply;
};

// Needs cut1 <= cut2 <= in.size(), since the lengths are unsigned differences that would wrap.
// Cuts 1 and 3 feed "hello" as "h", "el" and "lo"; equal cuts give an empty read, which must
// change nothing.
Decoded DecodeInPieces(const std::string& in, size_t cut1, size_t cut2, bool offered) {
    TelnetCodec codec;
    std::string offer;
    // The offer's own bytes are dropped; only the codec's memory of having offered matters, so
    // d.reply holds nothing but answers to the client.
    if (offered) codec.Offer(offer);
    Decoded d;
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    codec.Decode(p, cut1, d.data, d.reply);
    codec.Decode(p + cut1, cut2 - cut1, d.data, d.reply);
    codec.Decode(p + cut2, in.size() - cut2, d.data, d.reply);
    return d;
}

TEST(TelnetCodec, OffersCharacterModeBothWays) {
    TelnetCodec codec;
    std::string offer;
    codec.Offer(offer);
    // The comparison fixes the order too. BINARY and SGA are negotiated in both directions, ECHO_
    // only as something this side does.
    EXPECT_EQ(offer, Iac({IAC, WILL, ECHO_, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, SGA}));
    // A second offer on the same connection repeats nothing still pending.
    std::string again;
    codec.Offer(again);
    EXPECT_EQ(again, "");
}

TEST(TelnetCodec, KeysComeOutCleanWhereverTheReadsSplitThem) {
    struct Case {
        const char* name;
        std::string in;
        std::string data;
        std::string reply;
    };
    // Inputs with a NUL inside carry an explicit length, or they would end at it. "1\xFF" and "2"
    // are separate literals because a hex escape would also take the 2 as a digit. In "a\rb\r\r\n"
    // only the final LF goes: it follows a CR, while the CRs before b and before another CR stand
    // as keys.
    const Case cases[] = {
        {"plain keys", "hello", "hello", ""},
        {"negotiation between keys", "a" + Iac({IAC, DO, TTYPE}) + "b" + Iac({IAC, WILL, NAWS}) + "c", "abc",
         Iac({IAC, WONT, TTYPE, IAC, DONT, NAWS})},
        {"subnegotiation skipped, escaped IAC inside it too",
         "x" + Iac({IAC, SB, NAWS, 0, 80, IAC, IAC, 24, IAC, SE}) + "y", "xy", ""},
        {"doubled IAC is one 0xFF key", "1" + Iac({IAC, IAC}) + "2", "1\xFF" "2", ""},
        {"CR NUL and CR LF arrive as CR", std::string("a\r\0b\r\nc", 7), "a\rb\rc", ""},
        {"CR before another key stays alone", "a\rb\r\r\n", "a\rb\r\r", ""},
        {"NUL not after CR is a key (extended key prefix)", std::string("\0;", 2), std::string("\0;", 2), ""},
        {"one-byte commands vanish", "k" + Iac({IAC, 241, IAC, 246, IAC, 249}) + "l", "kl", ""},
    };
    for (const Case& c : cases) {
        // Both cuts run up to and including the end, so empty reads at either side are covered as
        // well: five bytes give 21 pairs of cuts.
        for (size_t cut1 = 0; cut1 <= c.in.size(); ++cut1) {
            for (size_t cut2 = cut1; cut2 <= c.in.size(); ++cut2) {
                Decoded d = DecodeInPieces(c.in, cut1, cut2, false);
                EXPECT_EQ(d.data, c.data) << c.name << " split at " << cut1 << "," << cut2;
                EXPECT_EQ(d.reply, c.reply) << c.name << " split at " << cut1 << "," << cut2;
            }
        }
    }
}

TEST(TelnetCodec, AnswersEachRequestOnceAndNeverLoops) {
    struct Case {
        const char* name;
        bool offered;
        std::string in;
        std::string reply;
    };
    const Case cases[] = {
        {"client confirms our offers: no answer", true,
         Iac({IAC, DO, ECHO_, IAC, DO, SGA, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, WILL, SGA}), ""},
        {"confirmation repeated: still no answer", true, Iac({IAC, DO, ECHO_, IAC, DO, ECHO_}), ""},
        {"client asks for what we do, unoffered", false, Iac({IAC, DO, SGA}), Iac({IAC, WILL, SGA})},
        {"client offers binary, unasked", false, Iac({IAC, WILL, BINARY}), Iac({IAC, DO, BINARY})},
        {"client wants to echo itself: refused", true, Iac({IAC, WILL, ECHO_}), Iac({IAC, DONT, ECHO_})},
        {"unsupported option asked of us", true, Iac({IAC, DO, 34}), Iac({IAC, WONT, 34})},
        {"unsupported option offered", true, Iac({IAC, WILL, TTYPE}), Iac({IAC, DONT, TTYPE})},
        {"client refuses our offer: no answer", true, Iac({IAC, DONT, ECHO_, IAC, WONT, BINARY}), ""},
        {"client turns off what was on", true, Iac({IAC, DO, ECHO_, IAC, DONT, ECHO_}), Iac({IAC, WONT, ECHO_})},
        {"client withdraws binary after agreeing", true, Iac({IAC, WILL, BINARY, IAC, WONT, BINARY}),
         Iac({IAC, DONT, BINARY})},
        {"refusing an option that is off: no answer", false, Iac({IAC, WONT, 77, IAC, DONT, 77}), ""},
        // A refusal leaves the option where it was: the same request again
        // asks nothing new, however often it comes.
        {"a refused request repeated is refused once", true,
         Iac({IAC, DO, TTYPE, IAC, WILL, NAWS, IAC, DO, TTYPE, IAC, WILL, NAWS, IAC, DO, TTYPE, IAC, WILL, ECHO_, IAC,
              WILL, ECHO_}),
         Iac({IAC, WONT, TTYPE, IAC, DONT, NAWS, IAC, DONT, ECHO_})},
        // A request that changes an option is answered every time.
        {"echo switched on and off, twice", true,
         Iac({IAC, DO, ECHO_, IAC, DONT, ECHO_, IAC, DO, ECHO_, IAC, DONT, ECHO_}),
         Iac({IAC, WONT, ECHO_, IAC, WILL, ECHO_, IAC, WONT, ECHO_})},
    };
    for (const Case& c : cases) {
        Decoded d = DecodeInPieces(c.in, 0, 0, c.offered);
        EXPECT_EQ(d.reply, c.reply) << c.name;
        EXPECT_EQ(d.data, "") << c.name;
    }
}

TEST(TelnetCodec, NoiseThatBeginsACommandCannotSwallowTheKeysBehindIt) {
    // A subnegotiation begun by noise and never ended: the keys after its
    // longest length come through, however the reads split it.
    const size_t longest = TelnetCodec::kSubnegotiationMax;
    // The payload is exactly the longest length after the two bytes IAC SB, so the k of "keys" at
    // index longest + 2 is the first byte that must count as data again.
    const std::string noise = Iac({IAC, SB}) + std::string(longest, 'n') + "keys";
    // The cuts fall before, inside and just after IAC SB, within the payload, right before the
    // keys, and at the end, where the second read is empty.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{100}, longest, longest + 2, noise.size()}) {
        TelnetCodec codec;
        Decoded d;
        const auto* p = reinterpret_cast<const uint8_t*>(noise.data());
        codec.Decode(p, cut, d.data, d.reply);
        codec.Decode(p + cut, noise.size() - cut, d.data, d.reply);
        EXPECT_EQ(d.data, "keys") << "split at " << cut;
        EXPECT_FALSE(codec.InCommand());
    }

    // A command cut short at the end of a flood is given up, and the next
    // key is a key.
    for (const std::string& cut : {Iac({IAC}), Iac({IAC, DO}), Iac({IAC, SB, 24}), Iac({IAC, SB, 24, IAC})}) {
        TelnetCodec codec;
        Decoded d;
        codec.Decode(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), d.data, d.reply);
        EXPECT_TRUE(codec.InCommand());
        // Without this the codec would still be waiting: after IAC DO, for example, the q would be
        // taken as option 113 and never reach data.
        codec.AbandonCommand();
        codec.Decode(reinterpret_cast<const uint8_t*>("q"), 1, d.data, d.reply);
        EXPECT_EQ(d.data, "q");
    }
}

TEST(TelnetCodec, OutputDoublesEveryIac) {
    std::string out;
    const std::string in = "\xFF" "a\xFF\xFF" "b\xFF";
    TelnetCodec::Encode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
    EXPECT_EQ(out, "\xFF\xFF" "a\xFF\xFF\xFF\xFF" "b\xFF\xFF");

    // A screen's worth is looked through many bytes at a time: an IAC
    // anywhere in it, also in the last bytes that fill no whole step, is
    // doubled, and text behind what was encoded before stays; the byte
    // below IAC is text like any other.
    for (char filler : {'x', '\xFE'}) {
        for (size_t size : {15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 128u, 4099u}) {
            for (size_t at : {size_t{0}, size_t{48}, size / 2, size - 1, size}) {
                if (at > size) continue;
                std::string text(size, filler);
                std::string want = text;
                if (at < size) {
                    text[at] = '\xFF';
                    want.replace(at, 1, "\xFF\xFF");
                }
                std::string got = "kept";
                TelnetCodec::Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), got);
                EXPECT_EQ(got, "kept" + want) << size << " bytes of " << static_cast<int>(static_cast<uint8_t>(filler)) << ", IAC at " << at;
            }
        }
    }
}

}  // namespace
