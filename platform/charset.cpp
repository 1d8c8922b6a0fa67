#include "platform/charset.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/internal.h"

namespace plat {

namespace {

constexpr uint8_t kClear = 0x0C;         // ^L
constexpr uint8_t kCommand = 0x16;       // ^V
constexpr uint8_t kRepeat = 0x19;        // ^Y

// Where a byte of text makes the codec look closer: an ESC begins an
// escape sequence, ^L, ^V and ^Y begin AVATAR commands (for a terminal that
// reads them), and a control byte that the PC draws as a character is one
// only outside an escape sequence.
enum Stop : uint8_t { kGoesOn = 0, kEscape = 1, kAvatarLead = 2, kDrawnControl = 4 };

// The line and cursor controls that act on the PC's screen as they do on
// the caller's terminal: the bell, backspace, line feed, carriage return.
constexpr bool IsScreenControl(uint8_t b) { return b == 0x07 || b == 0x08 || b == 0x0A || b == 0x0D; }

// What each byte of text becomes on a UTF-8 line: the UTF-8 form of the
// glyph the sysop's screen shows for it (the same table), the ASCII
// characters as themselves. A control byte other than the screen's own
// controls and ESC is a character there too (a smiley, an arrow, the zero
// byte a blank), so it is one here. Every form is copied as four bytes and
// its length counted, so text goes out without a branch per byte.
struct Utf8Form {
    char bytes[4];
    uint8_t length;
    uint8_t stop;
    uint8_t unused[2];   // eight bytes a form: one is found by a shift
};

const std::array<Utf8Form, 256>& Forms() {
    static const std::array<Utf8Form, 256> table = [] {
        std::array<Utf8Form, 256> t{};
        for (int b = 0; b < 0x100; ++b) {
            Utf8Form& f = t[static_cast<size_t>(b)];
            const auto byte = static_cast<uint8_t>(b);
            const bool asItIs = (b >= 0x20 && b < 0x7F) || IsScreenControl(byte) || b == kEsc;
            const char32_t cp = asItIs ? static_cast<char32_t>(b) : Cp437ToUnicode(byte);
            if (cp < 0x80) {
                f.bytes[0] = static_cast<char>(cp);
                f.length = 1;
            } else if (cp < 0x800) {
                f.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
                f.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
                f.length = 2;
            } else {
                f.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
                f.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                f.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
                f.length = 3;
            }
            f.stop = b == kEsc ? kEscape : kGoesOn;
            if (b == kClear || b == kCommand || b == kRepeat) f.stop |= kAvatarLead;
            if ((b < 0x20 || b == 0x7F) && !asItIs) f.stop |= kDrawnControl;
        }
        return t;
    }();
    return table;
}

// Raw bytes that follow ^V and a command byte, as the published AVATAR/0+
// command set gives them; -1 for a byte that is no command (the terminal
// shows it), -2 for the repeat pattern, whose length comes next.
int ArgumentsOf(uint8_t op) {
    switch (op) {
        case 0x01: return 1;                                   // attribute
        case 0x02: case 0x03: case 0x04: case 0x05:
        case 0x06: case 0x07: case 0x09: case 0x0E: return 0;  // blink, moves, clear to eol, insert, delete
        case 0x08: return 2;                                   // goto row, column
        case 0x0A: case 0x0B: return 5;                        // scroll area
        case 0x0C: return 3;                                   // clear area
        case 0x0D: return 4;                                   // fill area
        case kRepeat: return -2;                               // repeat pattern
        default: return -1;
    }
}

#if defined(__SSE2__)
// Which of the sixteen bytes of v are control bytes that the PC draws as a
// character (all but the bell, backspace, line feed, carriage return and
// ESC; and 7Fh), one bit each.
unsigned DrawnControls(__m128i v) {
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i bell = _mm_set1_epi8(0x07), backspace = _mm_set1_epi8(0x08);
    const __m128i lf = _mm_set1_epi8(0x0A), cr = _mm_set1_epi8(0x0D), esc = _mm_set1_epi8(kEsc);
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v);
    const __m128i own = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, bell), _mm_cmpeq_epi8(v, backspace)),
                                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, esc)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(own, control), _mm_cmpeq_epi8(v, del))));
}
#endif

}  // namespace

// Where the text stands in an escape sequence after byte b, from `now`: b is
// no control byte (a control byte changes nothing there).
CharsetCodec::Escape CharsetCodec::After(Escape now, uint8_t b) {
    if (b == kEsc) return Escape::Started;
    // A byte above 127 ends the sequence unfinished.
    if (b >= 0x80) return Escape::None;
    switch (now) {
        case Escape::Started:
            if (b == '[') return Escape::Control;
            return b <= 0x2F ? Escape::Intermediate : Escape::None;
        case Escape::Intermediate: return b > 0x2F ? Escape::None : now;
        case Escape::Control: return b > 0x3F ? Escape::None : now;
        case Escape::None: break;
    }
    return now;
}

// The same after the bytes from p to end: from the last ESC among them on,
// where there is one.
CharsetCodec::Escape CharsetCodec::Across(Escape now, const uint8_t* p, const uint8_t* end) {
    if (const void* esc = memrchr(p, kEsc, static_cast<size_t>(end - p))) {
        now = Escape::Started;
        p = static_cast<const uint8_t*>(esc) + 1;
        // The usual control sequence, read in one step up to its final byte.
        if (p < end && *p == '[') {
            for (++p; p < end && static_cast<uint8_t>(*p - 0x20) <= 0x3F - 0x20; ++p) {
            }
            if (p == end) return Escape::Control;
            if (static_cast<uint8_t>(*p - 0x40) <= 0x7E - 0x40) return Escape::None;
            now = Escape::Control;
        }
    }
    for (; p < end && now != Escape::None; ++p)
        if (*p >= 0x20 && *p != 0x7F) now = After(now, *p);
    return now;
}

void CharsetCodec::SetAvatarCommands(bool on) {
    avatar_ = on;
    out_ = Out::Text;
    argumentsLeft_ = 0;
}

void CharsetCodec::Encode(const uint8_t* in, size_t size, std::string& out) {
    if (!Transcodes()) {
        out.append(reinterpret_cast<const char*>(in), size);
        return;
    }
    const size_t start = out.size();
    out.resize(start + EncodedRoom(size));
    out.resize(start + EncodeInto(in, size, out.data() + start));
}

size_t CharsetCodec::EncodeInto(const uint8_t* in, size_t size, char* out) {
    if (!Transcodes()) {
        if (size > 0) std::memcpy(out, in, size);
        return size;
    }
    const Utf8Form* forms = Forms().data();
    // No byte becomes more than three; forms are copied as four bytes, two
    // of them as eight: EncodedRoom leaves room for that.
    char* w = out;
    if (!avatar_) {
        // Every byte goes as its form. Only at a control byte that the PC
        // draws as a character (rare in text) does it matter whether an
        // escape sequence is running, and only then is it looked up: the
        // text with its sequences goes on without a look at each ESC.
        Escape escape = escape_;
        size_t known = 0;   // escape holds before this byte
        auto put = [&w](const Utf8Form& f) {
            std::memcpy(w, f.bytes, sizeof f.bytes);
            w += f.length;
        };
        // A control byte the PC draws as a character: inside a sequence it
        // draws nothing on the PC and is left out.
        auto drawControl = [&](size_t at) {
            escape = Across(escape, in + known, in + at);
            if (escape == Escape::None) put(forms[in[at]]);
            known = at + 1;
        };
        size_t i = 0;
        while (i < size) {
#if defined(__SSE2__)
            // Sixteen bytes at a time: below 80h and no drawn control among
            // them, they are themselves on the line and copied at once; with
            // others among them they go by the table, all sixteen (a loop
            // that stopped at each byte's kind would guess wrong at nearly
            // every turn in art), or up to the drawn control.
            if (i + 16 <= size) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
                const unsigned drawn = DrawnControls(v);
                if (drawn == 0) {
                    if (_mm_movemask_epi8(v) == 0) {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
                        w += 16;
                        i += 16;
                        continue;
                    }
#pragma GCC unroll 16
                    for (size_t k = 0; k < 16; ++k) put(forms[in[i + k]]);
                    i += 16;
                    continue;
                }
                for (const size_t before = i + static_cast<size_t>(__builtin_ctz(drawn)); i < before; ++i) put(forms[in[i]]);
                drawControl(i++);
                continue;
            }
#endif
            if ((forms[in[i]].stop & kDrawnControl) == 0) put(forms[in[i]]);
            else drawControl(i);
            ++i;
        }
        escape_ = Across(escape, in + known, in + size);
        return static_cast<size_t>(w - out);
    }
    // The state in locals: the writes through w could otherwise be any of
    // the members, and the compiler would look them up again for every byte.
    Out state = out_;
    Escape escape = escape_;
    unsigned left = argumentsLeft_;
    auto put = [&](uint8_t b) {
        const Utf8Form& f = forms[b];
        std::memcpy(w, f.bytes, sizeof f.bytes);
        w += f.length;
    };
    size_t i = 0;
    while (i < size) {
        if (state == Out::Text && escape == Escape::None) {
            // Text up to the next AVATAR command or escape sequence that
            // does not lie whole in the text. A control sequence that does
            // (nearly every one of ANSI art: ESC [, parameter and
            // intermediate bytes, a final byte) goes as it is on the way.
            for (; i < size; ++i) {
                const Utf8Form& f = forms[in[i]];
                if ((f.stop & (kEscape | kAvatarLead)) != 0) [[unlikely]] {
                    if (f.stop != kEscape || i + 1 == size || in[i + 1] != '[') break;
                    size_t end = i + 2;
                    while (end < size && static_cast<uint8_t>(in[end] - 0x20) <= 0x3F - 0x20) ++end;
                    if (end == size || static_cast<uint8_t>(in[end] - 0x40) > 0x7E - 0x40) break;
                    for (; i <= end; ++i) *w++ = static_cast<char>(in[i]);
                    --i;
                    continue;
                }
                std::memcpy(w, f.bytes, sizeof f.bytes);
                w += f.length;
            }
            if (i == size) break;
        }
        const uint8_t b = in[i++];
        switch (state) {
            case Out::Command: {
                const int n = ArgumentsOf(b);
                if (n == -1) {
                    // Not a command: the terminal reads this byte as it
                    // comes, whatever it is.
                    state = Out::Text;
                    --i;
                    continue;
                }
                *w++ = static_cast<char>(b);
                if (n == -2) {
                    state = Out::PatternLength;
                } else {
                    left = static_cast<unsigned>(n);
                    state = n > 0 ? Out::Arguments : Out::Text;
                }
                continue;
            }
            case Out::PatternLength:
                // The pattern and the count behind it.
                *w++ = static_cast<char>(b);
                left = b + 1u;
                state = Out::Arguments;
                continue;
            case Out::Arguments:
                *w++ = static_cast<char>(b);
                if (--left == 0) state = Out::Text;
                continue;
            case Out::Text:
                break;
        }
        if (b == kClear || b == kCommand || b == kRepeat) {
            // An AVATAR command, also inside an escape sequence: the
            // terminal's command parser takes it before the sequence goes on.
            *w++ = static_cast<char>(b);
            if (b == kCommand) {
                state = Out::Command;
            } else if (b == kRepeat) {
                // ^Y character count: both are the terminal's arguments.
                state = Out::Arguments;
                left = 2;
            }
            continue;
        }
        if (b == kEsc) {
            *w++ = static_cast<char>(b);
            escape = Escape::Started;
            continue;
        }
        // A byte of an escape sequence, read as ECMA-48 builds them (ESC,
        // intermediate bytes and a final byte; or ESC [, parameter and
        // intermediate bytes and a final byte), as the sysop's screen reads
        // it. A control byte inside one acts there if it is one of the
        // screen's own, and is nothing otherwise; a byte above 127 ends the
        // sequence unfinished and is text.
        if (b < 0x20 || b == 0x7F) {
            if (IsScreenControl(b)) *w++ = static_cast<char>(b);
            continue;
        }
        put(b);
        escape = After(escape, b);
    }
    out_ = state;
    escape_ = escape;
    argumentsLeft_ = left;
    return static_cast<size_t>(w - out);
}

void CharsetCodec::Decode(const uint8_t* in, size_t size, std::string& out) {
    if (!Transcodes()) {
        out.append(reinterpret_cast<const char*>(in), size);
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = in[i];
        if (pendingLeft_ > 0) {
            if ((b & 0xC0) == 0x80) {
                pendingCode_ = (pendingCode_ << 6) | (b & 0x3F);
                if (--pendingLeft_ > 0) continue;
                // Overlong forms and surrogates are not characters.
                const char32_t cp = pendingCode_;
                const bool shortest = (pendingLength_ == 2 && cp >= 0x80) || (pendingLength_ == 3 && cp >= 0x800) ||
                                      (pendingLength_ == 4 && cp >= 0x10000);
                if (shortest && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF) {
                    const int ch = UnicodeToCp437(cp);
                    if (ch >= 0) out.push_back(static_cast<char>(ch));
                }
                continue;
            }
            // A sequence cut short: it is dropped and this byte starts anew.
            pendingLeft_ = 0;
        }
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else if (b >= 0xC2 && b <= 0xDF) {
            pendingCode_ = b & 0x1F;
            pendingLeft_ = 1;
            pendingLength_ = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            pendingCode_ = b & 0x0F;
            pendingLeft_ = 2;
            pendingLength_ = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            pendingCode_ = b & 0x07;
            pendingLeft_ = 3;
            pendingLength_ = 4;
        }
        // Anything else (a stray continuation byte, C0, C1, F5-FF) is no
        // start of a character.
    }
}

}  // namespace plat
