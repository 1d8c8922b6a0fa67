// The console side of ANSI: shows the door's text on the local console and
// carries out the escape sequences in it. The caller's terminal gets the same
// sequences as plain text and does the same there.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>)
// The C library's header is written for C, whose _Bool is C++'s bool
// (g++ takes _Bool as it is, clang++ does not).
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#endif
#endif

#include "kit/term/interpreters_internal.h"
#include "kit/term/term.h"
#include "platform/testing/kit_seams.h"

namespace mivo {

namespace {

using plat::kEsc;
constexpr int kMaxParameters = AnsiInterpreter::kMaxParameters;
// The count goes one past the last parameter kept: digits of the parameters
// after the hundredth are not kept anywhere.
constexpr int kBeyondParameters = kMaxParameters + 1;

using State = AnsiInterpreter::State;

using term_internal::KeepsInsertGap;
using term_internal::OpenCellAtCursor;

// Each parameter of 'm' keeps some bits of the attribute and sets others:
// (attribute and keep) or set. Only 25 takes what it sets from RemoteAttr.
// A table rather than a choice by value: the parameters of ANSI art follow
// no pattern that a processor could guess.
struct SgrChange {
    uint8_t keep = 0xFF;
    uint8_t set = 0;
};

// The change of a, then b, as one.
constexpr SgrChange Then(SgrChange a, SgrChange b) {
    return {static_cast<uint8_t>(a.keep & b.keep), static_cast<uint8_t>((a.set & b.keep) | b.set)};
}

// ColourMap's entries, for a table made while the program is compiled.
constexpr uint8_t kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::array<SgrChange, 256> kSgrChanges = [] {
    std::array<SgrChange, 256> t{};
    t[0] = {0x00, 0x07};
    t[1] = {0xFF, 0x08};
    t[2] = t[22] = {0xF7, 0x00};
    t[4] = {0x70, 0x01};
    t[5] = {0xFF, 0x80};
    t[7] = {0x00, 0x70};
    t[8] = {0x00, 0x00};
    t[24] = {0x70, 0x07};
    t[25] = {0x70, 0x00};
    t[27] = {0x00, 0x07};
    for (int c = 0; c < 8; ++c) {
        t[30 + c] = {0xF8, kAnsiColour[c]};
        t[40 + c] = {0x8F, static_cast<uint8_t>(kAnsiColour[c] << 4)};
    }
    return t;
}();

inline uint8_t ApplySgr(uint8_t attr, uint8_t n) {
    const SgrChange c = kSgrChanges[n];
    uint8_t set = c.set;
    if (n == 25) [[unlikely]] set = static_cast<uint8_t>(Screen.RemoteAttr & 0x0F);
    return static_cast<uint8_t>((attr & c.keep) | set);
}

// All parameters back to 0 for the sequence that '[' begins. Most
// sequences use very few, so only those that may have been set are cleared.
inline void ClearParameters(State& s) {
    constexpr int kFew = 8;
    if (s.highest <= kFew) std::memset(&s.parameter[1], 0, kFew);
    else std::fill_n(s.parameter.begin() + 1, s.highest, uint8_t{0});
    s.highest = 0;
}

// The cursor's screen row and column (from 1) on the console shown to,
// which need not be the kit's own.
int ScreenRow(const plat::Console& con) { return con.WindowTop() + con.WhereY() - 1; }
int ScreenColumn(const plat::Console& con) { return con.WindowLeft() + con.WhereX() - 1; }

// Blanks in the current attribute from column `from` to `to` (screen
// columns, both included) of the cursor's row; the cursor stays.
void EraseLinePart(plat::Console& con, int from, int to) {
    const int row0 = ScreenRow(con) - 1;
    con.FillCells(from - 1, row0, to - 1, row0, plat::Cell{' ', con.attr});
}

// The window from the cursor to its end, or from its start to the cursor
// (both with the cursor's cell); the cursor stays.
void EraseScreenPart(plat::Console& con, bool toCursor) {
    const int row = ScreenRow(con);
    const plat::Cell blank{' ', con.attr};
    if (toCursor) {
        con.FillCells(con.WindowLeft() - 1, con.WindowTop() - 1, con.WindowRight() - 1, row - 2, blank);
        EraseLinePart(con, con.WindowLeft(), ScreenColumn(con));
        return;
    }
    con.ClearToEol();
    con.FillCells(con.WindowLeft() - 1, row, con.WindowRight() - 1, con.WindowBottom() - 1, blank);
}

void Command(State& s, plat::Console& con, uint8_t b) {
    uint8_t* p = s.parameter.data();
    if (s.highest < 2) s.highest = 2;   // the commands below may set parameters 1 and 2
    if (b == 'm') {
        // The colour command, nearly every sequence of ANSI art.
        if (s.count == 0) s.count = 1;
        const int last = std::min(s.count, kMaxParameters);
        uint8_t attr = con.attr;
        for (int i = 1; i <= last; ++i) attr = ApplySgr(attr, p[i]);
        con.attr = attr;
        Screen.RemoteAttr = attr;   // the caller's terminal reads the same sequence
        return;
    }
    const int x = con.WhereX(), y = con.WhereY();
    switch (b) {
        case 'A': case 'B': case 'C': case 'D':
            if (s.count == 0) p[1] = 1;
            if (b == 'A' && p[1] < y) con.GotoXY(x, y - p[1]);
            if (b == 'B') con.GotoXY(x, y + p[1]);
            if (b == 'C') con.GotoXY(x + p[1], y);
            if (b == 'D' && p[1] < x) con.GotoXY(x - p[1], y);
            break;
        case 'H': case 'f':
            if (p[1] == 0) p[1] = 1;
            if (p[2] == 0) p[2] = 1;
            con.GotoXY(p[2], p[1]);
            break;
        case 'J':
            // As ECMA-48 has it: 0 from the cursor to the end of the screen,
            // 1 from its start to the cursor; 2 clears it all and puts the
            // cursor at its top left, as a PC's terminal does.
            if (p[1] == 0) EraseScreenPart(con, false);
            if (p[1] == 1) EraseScreenPart(con, true);
            if (p[1] == 2) con.ClearWindow();
            break;
        case 'K':
            // 0 from the cursor to the end of the line, 1 from its start to
            // the cursor, 2 the whole line.
            if (p[1] == 0) con.ClearToEol();
            if (p[1] == 1) EraseLinePart(con, con.WindowLeft(), ScreenColumn(con));
            if (p[1] == 2) EraseLinePart(con, con.WindowLeft(), con.WindowRight());
            break;
        case 'L': case 'M': {
            if (s.count == 0) p[1] = 1;
            // More lines than the screen has rows change nothing more.
            const int times = std::min<int>(p[1], plat::kRows);
            for (int i = 0; i < times; ++i) {
                if (b == 'L') con.InsertLine();
                else con.DeleteLine();
            }
            break;
        }
        case 's':
            s.savedColumn = static_cast<uint8_t>(x);
            s.savedRow = static_cast<uint8_t>(y);
            break;
        case 'u':
            con.GotoXY(s.savedColumn, s.savedRow);
            break;
        default:
            break;
    }
}

// A colour sequence does the same to every attribute: each of its
// parameters keeps some bits and sets others, and so do all of them in a
// row. ANSI art uses a few dozen different ones, again and again, so what
// each one does is kept by its bytes the first time it is read out (unless
// it holds a 25, which takes its colour from RemoteAttr); the next time a
// look at its bytes is enough. The same goes for its cursor moves right.
// A sequence's key is its bytes up to the first one after the '[' that has
// bit 6 (as the final byte of a plain sequence has), zero after it, first
// byte lowest: one word for sequences of up to eight bytes, nearly all that
// art has ("ESC[0;1;33m", "ESC[12C"), and two for those of up to sixteen
// ("ESC[1;47;30m").
struct SequenceEffect {
    uint8_t length = 0;
    uint8_t right = 0;    // a cursor move: the columns; a colour: 0
    SgrChange change;
};
struct KnownSequence {
    uint64_t bytes = 0;   // never a sequence's: those begin with ESC
    SequenceEffect effect;
};
struct KnownLongSequence {
    uint64_t bytes = 0, more = 0;
    SequenceEffect effect;
};
constexpr int kKnownBits = 12;
std::array<KnownSequence, size_t{1} << kKnownBits> known;
constexpr int kKnownLongBits = 8;
std::array<KnownLongSequence, size_t{1} << kKnownLongBits> knownLong;

constexpr bool kLookUp = std::endian::native == std::endian::little;

struct SequenceKey {
    uint64_t first = 0;    // the first eight bytes, or all of a short one
    uint64_t second = 0;   // the rest of a long one; 0 for a short one
    bool whole = false;    // the final byte lies within the sixteen bytes
};

// Bit 6 of each byte of w that has it: every final byte a plain sequence
// may end with (40h-7Eh) has it, and no parameter byte (30h-3Fh) does.
// Looking at bit 6 alone takes one step; it also flags the high bytes from
// C0h on, and a key that runs on into a high byte without it, or a control
// byte, is no kept sequence's either.
constexpr uint64_t kEveryFinal = 0x4040404040404040ULL;
constexpr uint64_t kFinalsFromThird = 0x4040404040400000ULL;
inline uint64_t FinalBytes(uint64_t w, uint64_t which) { return w & which; }

// The bytes of w up to the first final byte, zero after it. Where w has
// none the key is w itself, which is no short sequence's key: every kept
// one has a final byte.
inline uint64_t KeyOf(uint64_t w, uint64_t finals) {
    const uint64_t last = finals << 1;   // bit 7 of the first final byte
    return w & (last ^ (last - 1));
}

inline KnownSequence& Slot(uint64_t key) { return known[(key * 0x9E3779B97F4A7C15ULL) >> (64 - kKnownBits)]; }
inline KnownLongSequence& LongSlot(uint64_t first, uint64_t second) {
    return knownLong[((first ^ (second * 0xC2B2AE3D27D4EB4FULL)) * 0x9E3779B97F4A7C15ULL) >> (64 - kKnownLongBits)];
}

// What a known sequence does to the attribute and the cursor; the text goes
// on at next.
inline plat::RunStep Apply(const SequenceEffect& e, const char* next, uint8_t attr) {
    if (e.right != 0) [[unlikely]]
        return {next, attr, e.right};
    const auto a = static_cast<uint8_t>((attr & e.change.keep) | e.change.set);
    Screen.RemoteAttr = a;   // the caller's terminal reads the same sequence
    return {next, a, 0};
}

// A known short sequence ends at its first final byte, the lowest one of
// finals (never none: every kept one has it). Where the text goes on is
// worked out from the bytes alone, not read from the table with what the
// sequence does: ANSI art has a sequence every few bytes, and the next one
// cannot be looked at before this one's end is known.
inline const char* ShortEnd(const char* p, uint64_t finals) {
    return p + 1 + (static_cast<unsigned>(__builtin_ctzll(finals)) >> 3);
}

// The eight bytes from p on, zero from the end of the text on; the text
// begins at start.
inline uint64_t WordAt(const char* p, const char* end, const char* start) {
    uint64_t w = 0;
    if (end - p >= 8) {
        std::memcpy(&w, p, 8);
    } else if (end - start >= 8) {
        // The last eight bytes of the text, the ones before p shifted out.
        std::memcpy(&w, end - 8, 8);
        w >>= 8 * (8 - (end - p));
    } else {
        for (int i = 0; p + i < end; ++i) w |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
    }
    return w;
}

SequenceKey KeyAt(const char* p, const char* end, const char* start) {
    SequenceKey key;
    const uint64_t w = WordAt(p, end, start);
    if (const uint64_t finals = FinalBytes(w, kFinalsFromThird); finals != 0) {
        key.first = KeyOf(w, finals);
        key.whole = true;
        return key;
    }
    key.first = w;
    if (end - p > 8) {
        const uint64_t more = WordAt(p + 8, end, start);
        if (const uint64_t finals = FinalBytes(more, kEveryFinal); finals != 0) {
            key.second = KeyOf(more, finals);
            key.whole = true;
        }
    }
    return key;
}

// A sequence read parameter by parameter: a colour sequence, or a cursor
// move right with at most one parameter; what it does is kept under its key
// when the key holds it whole. Anything else takes nothing.
[[gnu::noinline]] plat::RunStep ReadRunSequence(const char* p, const char* end, uint8_t attr, const SequenceKey& key) {
    constexpr int kFew = 16;
    if (end - p < 3 || p[1] != '[') return {};
    uint8_t a = attr;
    SgrChange all{0xFF, 0};
    bool fromRemote = false;
    bool digits = false;
    unsigned value = 0;
    int count = 1;
    auto apply = [&] {
        const auto n = static_cast<uint8_t>(value);
        a = ApplySgr(a, n);
        const SgrChange c = kSgrChanges[n];
        all = Then(all, c);
        fromRemote = fromRemote || n == 25;
        value = 0;
    };
    auto keep = [&](const SequenceEffect& e) {
        if (!key.whole) return;
        if (key.second == 0) Slot(key.first) = KnownSequence{key.first, e};
        else LongSlot(key.first, key.second) = KnownLongSequence{key.first, key.second, e};
    };
    for (const char* q = p + 2; q < end;) {
        const auto b = static_cast<uint8_t>(*q++);
        const unsigned digit = static_cast<unsigned>(b) - '0';
        if (digit < 10) {
            value = value * 10 + digit;
            if (value > 255) value = 255;
            digits = true;
            continue;
        }
        if (b == ';') {
            if (++count > kFew) return {};
            apply();
            continue;
        }
        const auto length = static_cast<uint8_t>(q - p);
        if (b == 'C' && count == 1) {
            // No parameter moves one column; 0 moves none.
            // A move by none is not kept: it would read as a colour.
            const auto right = static_cast<uint8_t>(digits ? value : 1);
            if (right != 0) keep(SequenceEffect{length, right, {}});
            return {q, attr, right};
        }
        if (b != 'm') return {};
        apply();
        Screen.RemoteAttr = a;
        if (!fromRemote) keep(SequenceEffect{length, 0, all});
        return {q, a, 0};
    }
    return {};
}

// A sequence that is not short and known, or one in the last seven bytes of
// the text: looked up by its whole key, else read out.
[[gnu::noinline]] plat::RunStep TakeOtherSequence(const char* p, const char* end, uint8_t attr, const char* start) {
    SequenceKey key;
    if (kLookUp) {
        key = KeyAt(p, end, start);
        // No final byte in all of a text this short: a sequence the end of
        // the text cut, which only the byte-by-byte way can take.
        if (!key.whole && end - p <= 16) return {};
        if (key.whole && key.second == 0) {
            const KnownSequence& k = Slot(key.first);
            if (k.bytes == key.first) return Apply(k.effect, p + k.effect.length, attr);
        } else if (key.whole) {
            const KnownLongSequence& k = LongSlot(key.first, key.second);
            if (k.bytes == key.first && k.more == key.second) return Apply(k.effect, p + k.effect.length, attr);
        }
    }
    return ReadRunSequence(p, end, attr, key);
}

// A colour sequence ESC [ n ; n ... m, or a cursor move ESC [ n C, that lies
// whole in the text: carried out as the text is written. Where it leaves
// the interpreter is where the byte-by-byte way leaves it (the text phase);
// the parameters that way keeps are never looked at again once its sequence
// ended (the next '[' clears them), so none are kept here. p points at the
// ESC, the text begins at start. Anything else, or a sequence cut by the
// end of the text, is left to the byte-by-byte way.
inline plat::RunStep TakeRunSequence(const char* p, const char* end, uint8_t attr, const char* start) {
    if (kLookUp) {
        uint64_t w;
        if (end - p >= 8) [[likely]] {
            std::memcpy(&w, p, 8);
        } else if (end - start >= 8) {
            // In the last bytes of the text: the text's last eight bytes,
            // the ones before p shifted out and zero after its end, where a
            // sequence cut short has no final byte.
            std::memcpy(&w, end - 8, 8);
            w >>= 8 * (8 - (end - p));
        } else {
            return TakeOtherSequence(p, end, attr, start);
        }
        const uint64_t finals = FinalBytes(w, kFinalsFromThird);
        const uint64_t key = KeyOf(w, finals);
        const KnownSequence& k = Slot(key);
        if (k.bytes == key) [[likely]]
            return Apply(k.effect, ShortEnd(p, finals), attr);
    }
    return TakeOtherSequence(p, end, attr, start);
}

// The same where the sixteen bytes from p on may always be read: a text
// that ends in a bell and fifteen zero bytes. A sequence found by its key
// lies whole in the text: no key has a bell or a zero byte, so none reaches
// into what follows it. A colour of nine to sixteen bytes ("ESC[1;47;30m")
// is looked up here as well, by both its words.
inline plat::RunStep TakePaddedSequence(const char* p, const char* end, uint8_t attr, const char* start) {
    if (kLookUp) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        const uint64_t finals = FinalBytes(w, kFinalsFromThird);
        const uint64_t key = KeyOf(w, finals);
        const KnownSequence& k = Slot(key);
        if (k.bytes == key) [[likely]]
            return Apply(k.effect, ShortEnd(p, finals), attr);
        if (finals == 0) {
            uint64_t w2;
            std::memcpy(&w2, p + 8, 8);
            const uint64_t finals2 = FinalBytes(w2, kEveryFinal);
            const uint64_t more = KeyOf(w2, finals2);
            const KnownLongSequence& l = LongSlot(w, more);
            if (finals2 != 0 && l.bytes == w && l.more == more) return Apply(l.effect, ShortEnd(p + 8, finals2), attr);
        }
    }
    return TakeOtherSequence(p, end, attr, start);
}

// Ordinary text on the console up to an ESC that begins anything but a
// whole colour or cursor-forward sequence, and how many bytes that was: in
// insert mode each byte first opens its cell and every ESC ends the text,
// otherwise the text and those sequences are carried out in one go.
// The bytes from `readable` on up to the end of the text may be read, also
// those before p.
size_t ShowText(plat::Console& con, const char* p, size_t n, const char* readable, bool padded) {
    if (!Screen.AvatarInsert) {
        if (padded) {
            return con.WriteRun<true>(p, n, kEsc, [readable](const char* at, const char* end, uint8_t attr) {
                return TakePaddedSequence(at, end, attr, readable);
            });
        }
        return con.WriteRun(p, n, kEsc, [readable](const char* at, const char* end, uint8_t attr) {
            return TakeRunSequence(at, end, attr, readable);
        });
    }
    size_t i = 0;
    for (; i < n && static_cast<uint8_t>(p[i]) != kEsc; ++i) {
        const auto b = static_cast<uint8_t>(p[i]);
        if (!KeepsInsertGap(b)) OpenCellAtCursor();
        con.Write(b);
    }
    return i;
}

using Phase = AnsiInterpreter::Phase;

// Takes the bytes of an escape sequence from p on, up to the byte that ends
// it or the end of the text, and returns where it stopped. Sequences are
// read as ECMA-48 builds them: ESC, intermediate bytes (20h-2Fh) and a final
// byte; or ESC [, parameter bytes (30h-3Fh), intermediate bytes and a final
// byte (40h-7Eh). A sequence is taken whole whether the console carries it
// out or not, so none of its bytes is ever shown: the console carries out
// the control sequences of the table (with plain parameters, each counted as
// at most 255), and nothing else. A control byte inside a sequence acts at
// once and the sequence goes on; an ESC begins a new one.
const char* TakeEscape(State& s, plat::Console& con, const char* p, const char* end) {
    // Kept here while the sequence runs, put back wherever it stops.
    int count = s.count;
    int highest = s.highest;
    uint8_t* const parameter = s.parameter.data();
    auto stop = [&](const char* at) {
        s.count = count;
        s.highest = highest;
        s.phase = Phase::Text;
        return at;
    };
    while (p < end) {
        const auto b = static_cast<uint8_t>(*p++);
        if (s.phase == Phase::Control) {
            unsigned digit = static_cast<unsigned>(b) - '0';
            if (digit < 10) {
                if (count == 0) count = 1;
                if (count > kMaxParameters) continue;
                if (count > highest) highest = count;
                // The digits of one parameter in a row, without looking at
                // the count again between them.
                uint8_t& v = parameter[count];
                for (;;) {
                    const unsigned next = v * 10u + digit;
                    v = static_cast<uint8_t>(next > 255 ? 255 : next);
                    if (p == end) break;
                    digit = static_cast<unsigned>(static_cast<uint8_t>(*p)) - '0';
                    if (digit >= 10) break;
                    ++p;
                }
                continue;
            }
            if (b == ';') {
                if (count == 0) count = 1;
                if (count < kBeyondParameters) ++count;
                continue;
            }
            if (b >= 0x20 && b <= 0x3F) {
                // ':' and the private markers < = > ?, or an intermediate
                // byte: a sequence the console does not carry out.
                s.plain = false;
                continue;
            }
            if (b >= 0x40 && b <= 0x7E) {
                s.count = count;
                s.highest = highest;
                if (s.plain) Command(s, con, b);
                return stop(p);
            }
        } else if (s.phase == Phase::Escape) {
            if (b == '[') {
                count = 0;
                s.highest = highest;
                ClearParameters(s);
                highest = 0;
                s.plain = true;
                s.phase = Phase::Control;
                continue;
            }
            if (b >= 0x20 && b <= 0x2F) {
                s.phase = Phase::EscapeIntermediate;
                continue;
            }
            if (b >= 0x30 && b <= 0x7E) return stop(p);   // ESC and one byte: nothing the console does
        } else {
            if (b >= 0x20 && b <= 0x2F) continue;
            if (b >= 0x30 && b <= 0x7E) return stop(p);
        }
        if (b == kEsc) {
            s.phase = Phase::Escape;
            continue;
        }
        if (b < 0x20) {
            if (b == '\r' || b == '\n' || b == '\b' || b == '\a') con.Write(b);
            continue;
        }
        if (b == 0x7F) continue;
        // A byte above 127 belongs to no sequence: this one ends unfinished
        // and the byte is text.
        return stop(p - 1);
    }
    s.count = count;
    s.highest = highest;
    return p;
}

}  // namespace

namespace {

// The bytes of a piece into the copy it is shown from. Sixteen at a time,
// the last sixteen overlapping: a string move, which the compiler would
// make of a copy this short, costs more to start than this costs in all.
inline void CopyText(char* to, const char* from, size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        for (size_t i = 0; i + 16 <= n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
        return;
    }
#endif
    std::memcpy(to, from, n);
}

inline bool IsParameterByte(uint8_t b) { return (b >= '0' && b <= '9') || b == ';'; }

// Where a colour or cursor sequence begins that the end of the text cuts:
// an ESC in the last kHoldBytes - 1 bytes, then nothing but '[' right after
// it and parameter digits and ';'. The end when the text ends otherwise.
const char* CutSequence(const char* text, const char* end, size_t most) {
    const char* const first = end - std::min(static_cast<size_t>(end - text), most);
    const char* p = end;
    while (p > first && IsParameterByte(static_cast<uint8_t>(p[-1]))) --p;
    if (p > first && p[-1] == '[') --p;
    else if (p != end) return end;   // digits right after the ESC: no sequence the console carries out
    return p > first && static_cast<uint8_t>(p[-1]) == kEsc ? p - 1 : end;
}

// ---------------------------------------------------------------------------
// Rows that scroll away
//
// ANSI art is mostly text that scrolls the screen many times over: a title
// of a few megabytes scrolls the console by tens of thousands of rows, and
// all but the last screenful are gone before anyone can look. A long text is
// therefore first looked through at its bytes alone, many at a time. A
// stretch of it whose rows surely scroll away before the text ends is not
// carried out: what it leaves that lasts (the colour, the beeps) is worked
// out from its last sequences, and where it leaves the cursor from where it
// ends. That is sure of a stretch that
//
// - begins where the interpreter shows text, holds nothing and has the
//   cursor on the window's last row;
// - holds no control sequence that may move the cursor up or anywhere else,
//   save it or put it back, clear, or insert or delete lines (final bytes
//   A, H, f, J, L, M, s, u; also where the console would not carry it out):
//   all the rest moves the cursor right, left or down, and on the last row
//   every line feed scrolls the window;
// - ends right after a carriage return shown as text: the cursor is in the
//   window's first column, with the row it wrote on;
// - and is followed by as many line feeds as the window has rows before the
//   next such sequence: each scrolls the window by a row, so every row the
//   stretch wrote on has left the window when they are through.
//
// A stretch that ends where the whole window is cleared (ESC[2J) needs no
// more than the second point: nothing it wrote outlives the clear.
// ---------------------------------------------------------------------------

// The final bytes of the sequences that may move the cursor up or to a
// place, save or restore it, clear, or insert and delete lines.
constexpr bool MovesRows(uint8_t b) {
    return b == 'A' || b == 'H' || b == 'f' || b == 'J' || b == 'L' || b == 'M' || b == 's' || b == 'u';
}
constexpr std::array<bool, 256> kLookedAt = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = MovesRows(static_cast<uint8_t>(b)) || b == '\a';
    return t;
}();

// What a control sequence goes on over once it has begun (parameter and
// intermediate bytes, control bytes, which act inside it, and DEL), and
// what an ESC goes on over before its '['.
constexpr bool GoesOnInControl(uint8_t b) { return (b < 0x40 && b != kEsc) || b == 0x7F; }
constexpr bool GoesOnInEscape(uint8_t b) { return (b < 0x20 && b != kEsc) || b == 0x7F; }

// Whether the byte at `at` ends a control sequence that began at or after
// `from`, where the interpreter showed text: read back from it, the bytes a
// control sequence goes on over, its '[', and the ESC before that. Every
// ESC begins a sequence, whatever was running, so this is the only way
// such a byte can end one.
bool EndsControlSequence(const char* from, const char* at) {
    const char* p = at;
    while (p > from && GoesOnInControl(static_cast<uint8_t>(p[-1]))) --p;
    if (p == from || p[-1] != '[') return false;
    --p;
    while (p > from && GoesOnInEscape(static_cast<uint8_t>(p[-1]))) --p;
    return p > from && static_cast<uint8_t>(p[-1]) == kEsc;
}

// The first sequence from `from` on (where the interpreter shows text and
// holds nothing) that moves rows, as above.
struct RowMove {
    const char* at = nullptr;   // its final byte; the end of the text where there is none
    bool clearsAll = false;     // it is ESC[2J
    bool bells = false;         // a bell came before it
};

// The first byte from p on that kLookedAt names; the end where there is
// none. Looked for many bytes at a time: art has such a byte seldom.
#if defined(__x86_64__) || defined(__i386__)
// Thirty-two bytes at a time, each byte taken by its two halves: a table
// for the low half and one for the high half give a bit for each group of
// the bytes looked at (A H J L M, f, s u, the bell), and the bits both
// give are the byte's.
[[gnu::target("avx2")]] const char* LookedAtBy32(const char* p, const char* end) {
    const __m256i lowHalf = _mm256_setr_epi8(0, 1, 0, 4, 0, 4, 2, 8, 1, 0, 1, 0, 1, 1, 0, 0,  //
                                             0, 1, 0, 4, 0, 4, 2, 8, 1, 0, 1, 0, 1, 1, 0, 0);
    const __m256i highHalf = _mm256_setr_epi8(8, 0, 0, 0, 1, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                              8, 0, 0, 0, 1, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i half = _mm256_set1_epi8(0x0F);
    for (; end - p >= 32; p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i low = _mm256_shuffle_epi8(lowHalf, _mm256_and_si256(v, half));
        const __m256i high = _mm256_shuffle_epi8(highHalf, _mm256_and_si256(_mm256_srli_epi16(v, 4), half));
        const __m256i hits = _mm256_and_si256(low, high);
        if (!_mm256_testz_si256(hits, hits)) {
            const auto none = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256())));
            return p + __builtin_ctz(~none);
        }
    }
    return p;
}

// Whether the processor has AVX2: the build itself is for any x86
// processor, and one without AVX2 takes the sixteen-byte steps. The C
// library has asked the processor already, when it loaded the program;
// asking it again costs a trap to the hypervisor for each question in a
// virtual machine, at every start of the door.
const bool kHaveAvx2 = [] {
#if __has_include(<sys/platform/x86.h>)
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    __builtin_cpu_init();   // this may run before the constructors that would do it
    return __builtin_cpu_supports("avx2") != 0;
#endif
}();
bool useAvx2 = kHaveAvx2;
#else
constexpr bool kHaveAvx2 = false;
#endif

const char* NextLookedAt(const char* p, const char* end) {
#if defined(__x86_64__) || defined(__i386__)
    if (useAvx2) p = LookedAtBy32(p, end);
#endif
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi8('A'), h = _mm_set1_epi8('H'), f = _mm_set1_epi8('f'), j = _mm_set1_epi8('J');
    const __m128i l = _mm_set1_epi8('L'), m = _mm_set1_epi8('M'), s = _mm_set1_epi8('s'), u = _mm_set1_epi8('u');
    const __m128i bell = _mm_set1_epi8('\a');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, h)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, f), _mm_cmpeq_epi8(v, j))),
            _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, l), _mm_cmpeq_epi8(v, m)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, s), _mm_cmpeq_epi8(v, u))),
                         _mm_cmpeq_epi8(v, bell)));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0) return p + __builtin_ctz(mask);
    }
#endif
    while (p < end && !kLookedAt[static_cast<uint8_t>(*p)]) ++p;
    return p;
}

RowMove NextRowMove(const char* from, const char* end) {
    RowMove move;
    for (const char* q = NextLookedAt(from, end); q < end; q = NextLookedAt(q + 1, end)) {
        if (*q == '\a') {
            move.bells = true;
            continue;
        }
        if (!EndsControlSequence(from, q)) continue;
        move.at = q;
        move.clearsAll = q - from >= 3 && *q == 'J' && q[-1] == '2' && q[-2] == '[' && static_cast<uint8_t>(q[-3]) == kEsc;
        return move;
    }
    move.at = end;
    return move;
}

// The n-th line feed counted back from the end, at or after `from`; null
// where there are fewer.
const char* LineFeedBack(const char* from, const char* end, int n) {
    const char* p = end;
    for (int i = 0; i < n; ++i) {
        const void* lf = memrchr(from, '\n', static_cast<size_t>(p - from));
        if (lf == nullptr) return nullptr;
        p = static_cast<const char*>(lf);
    }
    return p;
}

// A sequence read from its ESC as TakeEscape reads it, without acting on
// anything: where it ends and what it does to the attribute. `limit` is the
// next ESC (which would begin a sequence of its own) or the end of what is
// looked at.
struct SequenceRead {
    const char* end = nullptr;   // the byte after it; null where it runs on to limit
    bool colour = false;         // a colour sequence ('m', carried out)
    bool fromRemote = false;     // with a 25, whose colour is RemoteAttr's
    SgrChange change;            // the colour's change of the attribute
};

SequenceRead ReadSequence(const char* esc, const char* limit) {
    SequenceRead r;
    const char* p = esc + 1;
    // After the ESC: control bytes act and the ESC goes on.
    for (;;) {
        if (p == limit) return r;
        const auto b = static_cast<uint8_t>(*p++);
        if (b == '[') break;
        if (b >= 0x20 && b <= 0x2F) {
            for (;;) {
                if (p == limit) return r;
                const auto c = static_cast<uint8_t>(*p++);
                if (c < 0x30 || c == 0x7F) continue;   // intermediate and control bytes
                r.end = c <= 0x7E ? p : p - 1;         // a final byte, or a high byte that is text
                return r;
            }
        }
        if (b < 0x20 || b == 0x7F) continue;
        r.end = b <= 0x7E ? p : p - 1;
        return r;
    }
    std::array<uint8_t, kMaxParameters + 1> parameter{};
    int count = 0;
    bool plain = true;
    for (;;) {
        if (p == limit) return r;
        const auto b = static_cast<uint8_t>(*p++);
        const unsigned digit = static_cast<unsigned>(b) - '0';
        if (digit < 10) {
            if (count == 0) count = 1;
            if (count <= kMaxParameters) {
                const unsigned next = parameter[static_cast<size_t>(count)] * 10u + digit;
                parameter[static_cast<size_t>(count)] = static_cast<uint8_t>(next > 255 ? 255 : next);
            }
            continue;
        }
        if (b == ';') {
            if (count == 0) count = 1;
            if (count < kBeyondParameters) ++count;
            continue;
        }
        if (b >= 0x20 && b <= 0x3F) {
            plain = false;
            continue;
        }
        if (b < 0x20 || b == 0x7F) continue;
        if (b > 0x7E) {
            r.end = p - 1;
            return r;
        }
        r.end = p;
        if (plain && b == 'm') {
            r.colour = true;
            const int last = std::min(std::max(count, 1), kMaxParameters);
            for (int i = 1; i <= last; ++i) {
                const uint8_t n = parameter[static_cast<size_t>(i)];
                const SgrChange c = kSgrChanges[n];
                r.change = Then(r.change, c);
                r.fromRemote = r.fromRemote || n == 25;
            }
        }
        return r;
    }
}

// Whether the interpreter, showing text at `from`, still shows text at
// `at`: the last ESC before it began a sequence that ended before it.
bool ShowsTextAt(const char* from, const char* at) {
    const void* esc = memrchr(from, kEsc, static_cast<size_t>(at - from));
    return esc == nullptr || ReadSequence(static_cast<const char*>(esc), at).end != nullptr;
}

}  // namespace

void AnsiInterpreter::Show(plat::Console& con, const char* text, size_t length) {
    if (!lagging_.empty()) {
        // After what the console lags behind, which insert mode never
        // finds: the AVATAR command that sets it looks at the console first.
        if (!Screen.AvatarInsert && skipFrom_ != std::numeric_limits<size_t>::max()) {
            ShowLagging(con, text, length);
            CatchUp(con);
            return;
        }
        CatchUp(con);
    }
    if (Screen.AvatarInsert) {
        // Every ESC ends the text in insert mode: nothing to gain by
        // holding.
        ReleaseHeld(con);
        ShowBytes(con, text, text + length, false);
        return;
    }
    if (length >= skipFrom_) ShowSkipping(con, text, length, false);
    else ShowInPieces(con, text, length);
}

void AnsiInterpreter::ShowInPieces(plat::Console& con, const char* text, size_t length) {
    // The text is shown from a copy that begins with what is held and ends
    // in a bell and fifteen zero bytes, piece by piece: the run writer then
    // looks at nothing but the bytes, and every sequence a piece cuts is
    // held for the next one.
    constexpr size_t kPiece = 512;
    // After the text: the bell and fifteen zero bytes, which also make room
    // enough that what is held can be taken as sixteen bytes in one copy.
    char copy[kHoldBytes + kPiece + kHoldBytes];
    while (length > 0) {
        const size_t held = heldLength_;
        heldLength_ = 0;
        // The piece's bytes always go to the same place in the copy, the
        // held ones just before them: the run writer then reads each byte
        // back from the store that wrote it the same way from one piece to
        // the next, which the processor learns to expect. Behind the held
        // bytes, where the piece lay changed with their number, and the
        // console took a sixth longer for ANSI art in 128-byte pieces.
        char* const start = copy + kHoldBytes - held;
        std::memcpy(start, Held(), kHoldBytes);
        const size_t take = std::min(length, kPiece);
        CopyText(copy + kHoldBytes, text, take);
        char* const end = copy + kHoldBytes + take;
        text += take;
        length -= take;
        // A sequence that the end of the piece cuts is set aside before
        // the piece is shown, and the piece ends before it. Shown at once,
        // it would reach the end without a final byte, and all it could do
        // is wait for the next piece.
        char* const cut = const_cast<char*>(CutSequence(start, end, kHoldBytes - 1));
        if (cut != end) {
            std::memcpy(Held(), cut, kHoldBytes);
        }
        *cut = '\a';
        std::memset(cut + 1, 0, kHoldBytes - 1);
        ShowBytes(con, start, cut, true);
        if (cut == end) continue;
        const auto n = static_cast<size_t>(end - cut);
        if (state_.phase == Phase::Text) {
            // Nothing of it has acted yet: the next text carries it out
            // whole.
            heldLength_ = static_cast<uint8_t>(n);
        } else {
            // It is no sequence of its own: an ESC inside one that is
            // running begins a new one there and then.
            char bytes[kHoldBytes];
            std::memcpy(bytes, Held(), n);
            ShowBytes(con, bytes, bytes + n, false);
        }
    }
}

const char* AnsiInterpreter::ShowSkipping(plat::Console& con, const char* text, size_t length, bool lagging) {
    const char* p = text;
    const char* const end = text + length;
    auto full = [&](const char* to) {
        ShowInPieces(con, p, static_cast<size_t>(to - p));
        p = to;
    };
    // The rest from p on: carried out, or left for later where the console
    // may lag and it is not too long to keep.
    constexpr size_t kMostLeft = 64 * 1024;
    auto rest = [&] {
        if (!lagging || static_cast<size_t>(end - p) > kMostLeft) full(end);
        return p;
    };
    const int rows = con.WindowBottom() - con.WindowTop() + 1;
    // Where the text's last rows begin: no stretch after it can be skipped.
    const char* const lastRows = LineFeedBack(text, end, rows);
    // A text whose sequences move rows every few lines is looked through
    // for little: once this much of it has been shown in full since the
    // last stretch skipped, the rest is too.
    constexpr size_t kGiveUpAfter = 24 * 1024;
    const char* skipped = text;
    while (p < end) {
        if (static_cast<size_t>(p - skipped) > kGiveUpAfter) {
            full(end);
            break;
        }
        if (lastRows == nullptr || p >= lastRows) return rest();
        if (state_.phase != Phase::Text || heldLength_ != 0) {
            // Up to a line end, where a sequence that was running has ended
            // as a rule.
            const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
            full(lf != nullptr ? static_cast<const char*>(lf) + 1 : end);
            continue;
        }
        const RowMove move = NextRowMove(p, end);
        if (move.clearsAll) {
            // Nothing before the clear stays on the screen.
            const char* const esc = move.at - 3;
            if (esc > p && SkipTo(con, p, esc, move.bells, false)) p = skipped = esc;
        } else if (const char* const tail = LineFeedBack(p, move.at, rows); tail != nullptr) {
            // The cursor to the window's last row first, a line at a time:
            // nothing before the move takes it up again. Before the tail's
            // first line feed it is there.
            while (con.WhereY() < rows && p <= tail)
                full(static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(tail + 1 - p))) + 1);
            const void* cr = nullptr;
            if (p < tail && state_.phase == Phase::Text && heldLength_ == 0) cr = memrchr(p, '\r', static_cast<size_t>(tail - p));
            const char* const after = cr != nullptr ? static_cast<const char*>(cr) + 1 : nullptr;
            if (after != nullptr && ShowsTextAt(p, after - 1) && SkipTo(con, p, after, move.bells, true)) p = skipped = after;
        }
        if (move.at == end) return rest();
        full(move.at + 1);
    }
    return p;
}

void AnsiInterpreter::ShowLagging(plat::Console& con, const char* text, size_t length) {
    if (Screen.AvatarInsert || skipFrom_ == std::numeric_limits<size_t>::max()) {
        Show(con, text, length);
        return;
    }
    if (lagging_.empty()) {
        // Looked through where it lies; only what is left is copied.
        if (length < lookAgainAt_) {
            lagging_.assign(text, length);
            return;
        }
        const char* const left = ShowSkipping(con, text, length, true);
        lagging_.assign(left, static_cast<size_t>(text + length - left));
    } else {
        lagging_.append(text, length);
        if (lagging_.size() < lookAgainAt_) return;
        const char* const left = ShowSkipping(con, lagging_.data(), lagging_.size(), true);
        lagging_.erase(0, static_cast<size_t>(left - lagging_.data()));
    }
    // What is left is looked through again once as much again has come, at
    // least a few screens: each byte is looked at a few times at most.
    lookAgainAt_ = lagging_.size() + std::max(lagging_.size(), kSkipFrom);
}

void AnsiInterpreter::CatchUp(plat::Console& con) {
    if (lagging_.empty()) return;
    // Taken out first: the console is up to date with it once it is shown.
    std::string text;
    text.swap(lagging_);
    lookAgainAt_ = kSkipFrom;
    if (text.size() >= skipFrom_) ShowSkipping(con, text.data(), text.size(), false);
    else ShowInPieces(con, text.data(), text.size());
    if (lagging_.empty()) {
        text.clear();
        lagging_.swap(text);   // its room is kept for the next block
    }
}

// Carries out [from, to) as far as anything of it lasts, the stretch of
// text being one that ShowSkipping found: the colour from the sequences
// back from its end to the last that sets every bit of it, the beeps
// (`bells`: it may have some), and, where it ends after a carriage return
// (`returns`), the cursor in the window's first column. False where its
// colour takes from RemoteAttr (25), which is left to be carried out.
bool AnsiInterpreter::SkipTo(plat::Console& con, const char* from, const char* to, bool bells, bool returns) {
    // The colour sequences from the last one back: what all of them do is
    // (attribute and keep) or set, and once keep is 0 the ones before
    // change nothing.
    SgrChange all;
    bool coloured = false;
    const char* limit = to;
    for (const void* found = memrchr(from, kEsc, static_cast<size_t>(to - from)); found != nullptr && all.keep != 0;
         found = memrchr(from, kEsc, static_cast<size_t>(limit - from))) {
        const char* const esc = static_cast<const char*>(found);
        const SequenceRead r = ReadSequence(esc, limit);
        limit = esc;
        if (!r.colour) continue;
        if (r.fromRemote) return false;
        coloured = true;
        all = Then(r.change, all);
    }
    con.attr = static_cast<uint8_t>((con.attr & all.keep) | all.set);
    if (coloured) Screen.RemoteAttr = con.attr;   // the caller's terminal read the same sequences
    if (bells) con.beeps += static_cast<int>(std::count(from, to, '\a'));
    if (returns) con.Write('\r');
    return true;
}

void AnsiInterpreter::Show(plat::Console& con, uint8_t b) {
    if (!lagging_.empty()) {
        if (!Screen.AvatarInsert) {
            lagging_ += static_cast<char>(b);
            return;
        }
        CatchUp(con);
    }
    ReleaseHeld(con);
    const auto c = static_cast<char>(b);
    ShowBytes(con, &c, &c + 1, false);
}

void AnsiInterpreter::ReleaseHeld(plat::Console& con) {
    // Nothing of a held sequence has acted yet: its bytes go the
    // byte-by-byte way now, as if they had never been held.
    if (heldLength_ == 0) return;
    const size_t n = heldLength_;
    heldLength_ = 0;
    char bytes[kHoldBytes];
    std::memcpy(bytes, Held(), n);
    ShowBytes(con, bytes, bytes + n, false);
}

void AnsiInterpreter::ShowBytes(plat::Console& con, const char* p, const char* end, bool padded) {
    const char* const text = p;
    while (p < end) {
        if (state_.phase == Phase::Text) {
            p += ShowText(con, p, static_cast<size_t>(end - p), text, padded);
            if (p == end) break;
            state_.phase = Phase::Escape;   // the ESC that stopped the text
            ++p;
        }
        p = TakeEscape(state_, con, p, end);
    }
}

namespace {
size_t defaultSkipFrom = AnsiInterpreter::kSkipFrom;
}

size_t AnsiInterpreter::DefaultSkipFrom() { return defaultSkipFrom; }

void testing::SkipScrolledRows(bool on) {
    defaultSkipFrom = on ? AnsiInterpreter::kSkipFrom : std::numeric_limits<size_t>::max();
}

bool testing::LookWithAvx2(bool on) {
#if defined(__x86_64__) || defined(__i386__)
    useAvx2 = on && kHaveAvx2;
#else
    (void)on;
#endif
    return kHaveAvx2;
}

// The door text device shows what it holds back of the text before it
// hands a byte here; a byte behind the rows the interpreter still keeps
// joins them.
void AnsiLocal(uint8_t b) { Interpreters.Ansi.Show(LocalConsoleAsIs(), b); }

}  // namespace mivo
