#include "platform/charset.h"

#include <array>
#include <cstring>

#include "platform/internal.h"

namespace plat {

namespace {

constexpr uint8_t kCommand = 0x16;       // ^V
constexpr uint8_t kRepeat = 0x19;        // ^Y

// What each byte of text becomes on a UTF-8 line: itself below 80h, the
// UTF-8 form of the glyph the sysop's screen shows for it above (the same
// table). Every form is copied as four bytes and its length counted, so
// text goes out without a branch per byte.
struct Utf8Form {
    char bytes[4];
    uint8_t length;
    bool avatarCommand;   // ^V or ^Y: an AVATAR terminal reads a command here
};

const std::array<Utf8Form, 256>& Forms() {
    static const std::array<Utf8Form, 256> table = [] {
        std::array<Utf8Form, 256> t{};
        for (int b = 0; b < 0x100; ++b) {
            Utf8Form& f = t[static_cast<size_t>(b)];
            const char32_t cp = b < 0x80 ? static_cast<char32_t>(b) : Cp437ToUnicode(static_cast<uint8_t>(b));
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
            f.avatarCommand = b == kCommand || b == kRepeat;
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

}  // namespace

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
    const Utf8Form* forms = Forms().data();
    // No byte becomes more than three; every form is copied as four bytes,
    // so one byte of room more.
    const size_t start = out.size();
    out.resize(start + 3 * size + 1);
    char* w = out.data() + start;
    // The state in locals: the writes through w could otherwise be any of
    // the members, and the compiler would look them up again for every byte.
    Out state = out_;
    const bool avatar = avatar_;
    unsigned left = argumentsLeft_;
    auto put = [&](uint8_t b) {
        const Utf8Form& f = forms[b];
        std::memcpy(w, f.bytes, sizeof f.bytes);
        w += f.length;
    };
    size_t i = 0;
    while (i < size) {
        if (state == Out::Text) {
            // Text up to the next AVATAR command (for an AVATAR terminal).
            for (; i < size; ++i) {
                const Utf8Form& f = forms[in[i]];
                if (avatar && f.avatarCommand) break;
                std::memcpy(w, f.bytes, sizeof f.bytes);
                w += f.length;
            }
            if (i == size) break;
            const uint8_t b = in[i++];
            *w++ = static_cast<char>(b);
            if (b == kCommand) {
                state = Out::Command;
            } else {
                // ^Y character count: both are the terminal's arguments.
                state = Out::Arguments;
                left = 2;
            }
            continue;
        }
        const uint8_t b = in[i++];
        switch (state) {
            case Out::Command: {
                const int n = ArgumentsOf(b);
                if (n == -1) {
                    // Not a command: the terminal shows this byte, whatever it is.
                    put(b);
                    state = Out::Text;
                    break;
                }
                *w++ = static_cast<char>(b);
                if (n == -2) {
                    state = Out::PatternLength;
                } else {
                    left = static_cast<unsigned>(n);
                    state = n > 0 ? Out::Arguments : Out::Text;
                }
                break;
            }
            case Out::PatternLength:
                // The pattern and the count behind it.
                *w++ = static_cast<char>(b);
                left = b + 1u;
                state = Out::Arguments;
                break;
            case Out::Arguments:
                *w++ = static_cast<char>(b);
                if (--left == 0) state = Out::Text;
                break;
            case Out::Text:
                break;
        }
    }
    out_ = state;
    argumentsLeft_ = left;
    out.resize(static_cast<size_t>(w - out.data()));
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
