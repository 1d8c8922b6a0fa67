#include "platform/charset.h"

#include <array>

#include "platform/internal.h"

namespace plat {

namespace {

constexpr uint8_t kCommand = 0x16;       // ^V
constexpr uint8_t kRepeat = 0x19;        // ^Y

// The UTF-8 form of each byte of the upper half, from the table the sysop's
// screen is drawn with.
struct Utf8Form {
    char bytes[3];
    uint8_t length;
};

const std::array<Utf8Form, 128>& UpperHalf() {
    static const std::array<Utf8Form, 128> table = [] {
        std::array<Utf8Form, 128> t{};
        for (int b = 0x80; b < 0x100; ++b) {
            const char32_t cp = Cp437ToUnicode(static_cast<uint8_t>(b));
            Utf8Form& f = t[static_cast<size_t>(b - 0x80)];
            if (cp < 0x800) {
                f.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
                f.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
                f.length = 2;
            } else {
                f.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
                f.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                f.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
                f.length = 3;
            }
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
    const auto& upper = UpperHalf();
    out.reserve(out.size() + size + size / 2);
    size_t i = 0;
    while (i < size) {
        if (out_ == Out::Text) {
            // The run of plain ASCII up to the next character or command.
            size_t j = i;
            while (j < size && in[j] < 0x80 && !(avatar_ && (in[j] == kCommand || in[j] == kRepeat))) ++j;
            out.append(reinterpret_cast<const char*>(in + i), j - i);
            i = j;
            if (i == size) break;
            const uint8_t b = in[i++];
            if (b >= 0x80) {
                const Utf8Form& f = upper[b - 0x80];
                out.append(f.bytes, f.length);
            } else if (b == kCommand) {
                out.push_back(static_cast<char>(b));
                out_ = Out::Command;
            } else {
                // ^Y character count: both are the terminal's arguments.
                out.push_back(static_cast<char>(b));
                out_ = Out::Arguments;
                argumentsLeft_ = 2;
            }
            continue;
        }
        const uint8_t b = in[i++];
        switch (out_) {
            case Out::Command: {
                const int n = ArgumentsOf(b);
                if (n == -1) {
                    // Not a command: the terminal shows this byte, whatever it is.
                    if (b >= 0x80) out.append(upper[b - 0x80].bytes, upper[b - 0x80].length);
                    else out.push_back(static_cast<char>(b));
                    out_ = Out::Text;
                    break;
                }
                out.push_back(static_cast<char>(b));
                if (n == -2) {
                    out_ = Out::PatternLength;
                } else {
                    argumentsLeft_ = static_cast<unsigned>(n);
                    out_ = n > 0 ? Out::Arguments : Out::Text;
                }
                break;
            }
            case Out::PatternLength:
                // The pattern and the count behind it.
                out.push_back(static_cast<char>(b));
                argumentsLeft_ = b + 1u;
                out_ = Out::Arguments;
                break;
            case Out::Arguments:
                out.push_back(static_cast<char>(b));
                if (--argumentsLeft_ == 0) out_ = Out::Text;
                break;
            case Out::Text:
                break;
        }
    }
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
