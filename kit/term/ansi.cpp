// The console side of ANSI: shows the door's text on the local console and
// carries out the escape sequences in it. The caller's terminal gets the same
// sequences as plain text and does the same there.
#include <algorithm>
#include <array>
#include <cstring>

#include "kit/term/interpreters_internal.h"
#include "kit/term/term.h"

namespace mivo {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr int kMaxParameters = AnsiInterpreter::kMaxParameters;
// The count goes one past the last parameter kept: digits of the parameters
// after the hundredth are not kept anywhere.
constexpr int kBeyondParameters = kMaxParameters + 1;

using State = AnsiInterpreter::State;

// Insert mode of the AVATAR emulation: the cells from the cursor on move one
// to the right (column 80 is lost) so the next byte lands in a free cell.
void OpenCellAtCursor() {
    plat::Console& con = LocalConsole();
    const int row0 = ConsoleScreenRow() - 1;
    const int col0 = ConsoleScreenColumn() - 1;
    con.ShiftRight(col0, row0);
}

bool KeepsInsertGap(uint8_t b) { return (b >= 0x07 && b <= 0x0A) || b == 0x0D; }

// Each parameter of 'm' keeps some bits of the attribute and sets others:
// (attribute and keep) or set. Only 25 takes what it sets from RemoteAttr.
// A table rather than a choice by value: the parameters of ANSI art follow
// no pattern that a processor could guess.
struct SgrChange {
    uint8_t keep = 0xFF;
    uint8_t set = 0;
};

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
            if (p[1] == 2) con.ClearWindow();
            break;
        case 'K':
            con.ClearToEol();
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

// Ordinary text on the console up to the next ESC, and how many bytes that
// was: in insert mode each byte first opens its cell, otherwise the text is
// written in one go.
size_t ShowText(plat::Console& con, const char* p, size_t n) {
    if (!Screen.AvatarInsert) return con.WriteUntil(p, n, kEsc);
    size_t i = 0;
    for (; i < n && static_cast<uint8_t>(p[i]) != kEsc; ++i) {
        const auto b = static_cast<uint8_t>(p[i]);
        if (!KeepsInsertGap(b)) OpenCellAtCursor();
        con.Write(b);
    }
    return i;
}

// Takes the bytes of an escape sequence from p on, up to the byte that ends
// it or the end of the text, and returns where it stopped.
const char* TakeEscape(State& s, plat::Console& con, const char* p, const char* end) {
    // Kept here while the sequence runs, put back wherever it stops.
    int count = s.count;
    int highest = s.highest;
    uint8_t* const parameter = s.parameter.data();
    while (p < end) {
        const auto b = static_cast<uint8_t>(*p++);
        unsigned digit = static_cast<unsigned>(b) - '0';
        if (digit < 10) {
            if (count == 0) count = 1;
            if (count > kMaxParameters) continue;
            if (count > highest) highest = count;
            // The digits of one parameter in a row, without looking at the
            // count again between them.
            uint8_t& v = parameter[count];
            bool overflow = false;
            for (;;) {
                if (v < 25 || (v == 25 && digit < 6)) {
                    v = static_cast<uint8_t>(v * 10 + digit);
                } else {
                    overflow = true;
                    break;
                }
                if (p == end) break;
                digit = static_cast<unsigned>(static_cast<uint8_t>(*p)) - '0';
                if (digit >= 10) break;
                ++p;
            }
            if (!overflow) continue;
            s.inEscape = false;   // the value would pass 255: the sequence ends here
            break;
        }
        if (b == ';') {
            if (count == 0) count = 1;
            if (count < kBeyondParameters) ++count;
            continue;
        }
        if (b == '[') {
            count = 0;
            s.highest = highest;
            ClearParameters(s);
            highest = 0;
            continue;
        }
        if (b == kEsc) continue;   // the sequence goes on
        s.count = count;
        s.highest = highest;
        Command(s, con, b);
        s.inEscape = false;
        return p;
    }
    s.count = count;
    s.highest = highest;
    return p;
}

// A colour sequence ESC [ n ; n ... m that lies whole in the text, with a
// few parameters of at most 255: carried out in one pass, with the same
// effect on the interpreter's state (parameters, count, the colour) as the
// byte-by-byte way above. p points at the ESC. Anything else, or a sequence
// cut by the end of the text, is left to that way: nullptr.
const char* TakeColourSequence(State& s, plat::Console& con, const char* p, const char* end) {
    constexpr int kFew = 8;
    if (end - p < 3 || p[1] != '[') return nullptr;
    uint8_t values[kFew + 1] = {};
    int count = 0;
    int highest = 0;
    const char* q = p + 2;
    for (;;) {
        if (q == end) return nullptr;
        const auto b = static_cast<uint8_t>(*q++);
        const unsigned digit = static_cast<unsigned>(b) - '0';
        if (digit < 10) {
            if (count == 0) count = 1;
            if (count > kFew) return nullptr;
            highest = count;
            const unsigned v = values[count] * 10u + digit;
            if (v > 255) return nullptr;
            values[count] = static_cast<uint8_t>(v);
        } else if (b == ';') {
            if (count == 0) count = 1;
            if (++count > kFew) return nullptr;
        } else if (b == 'm') {
            break;
        } else {
            return nullptr;
        }
    }
    // What '[' clears, the digits set and 'm' does, in that order.
    if (s.highest > kFew) std::fill(s.parameter.begin() + kFew + 1, s.parameter.begin() + s.highest + 1, uint8_t{0});
    std::memcpy(&s.parameter[1], &values[1], kFew);
    s.count = count == 0 ? 1 : count;
    s.highest = highest < 2 ? 2 : highest;
    uint8_t attr = con.attr;
    for (int i = 1; i <= s.count; ++i) attr = ApplySgr(attr, values[i]);
    con.attr = attr;
    Screen.RemoteAttr = attr;   // the caller's terminal reads the same sequence
    return q;
}

}  // namespace

void AnsiInterpreter::Show(plat::Console& con, const char* text, size_t length) {
    const char* p = text;
    const char* const end = text + length;
    while (p < end) {
        if (!state_.inEscape) {
            p += ShowText(con, p, static_cast<size_t>(end - p));
            if (p == end) break;
            if (const char* next = TakeColourSequence(state_, con, p, end)) {
                p = next;
                continue;
            }
            state_.inEscape = true;   // the ESC that stopped the text
            ++p;
        }
        p = TakeEscape(state_, con, p, end);
    }
}

void AnsiLocal(uint8_t b) { Interpreters.Ansi.Show(LocalConsole(), b); }

}  // namespace mivo
