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
    for (int x0 = plat::kColumns - 1; x0 > col0; --x0) con.PutCell(x0, row0, con.GetCell(x0 - 1, row0));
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

const std::array<SgrChange, 256>& SgrChanges() {
    static const std::array<SgrChange, 256> table = [] {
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
            t[30 + c] = {0xF8, ColourMap[c]};
            t[40 + c] = {0x8F, static_cast<uint8_t>(ColourMap[c] << 4)};
        }
        return t;
    }();
    return table;
}

uint8_t ApplySgr(const std::array<SgrChange, 256>& changes, uint8_t attr, uint8_t n) {
    const SgrChange c = changes[n];
    const uint8_t set = n == 25 ? static_cast<uint8_t>(Screen.RemoteAttr & 0x0F) : c.set;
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
        case 'm': {
            if (s.count == 0) s.count = 1;
            const int last = std::min(s.count, kMaxParameters);
            const std::array<SgrChange, 256>& changes = SgrChanges();
            uint8_t attr = con.attr;
            for (int i = 1; i <= last; ++i) attr = ApplySgr(changes, attr, p[i]);
            con.attr = attr;
            Screen.RemoteAttr = attr;   // the caller's terminal reads the same sequence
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
        const unsigned digit = static_cast<unsigned>(b) - '0';
        if (digit < 10) {
            if (count == 0) count = 1;
            if (count > kMaxParameters) continue;
            if (count > highest) highest = count;
            uint8_t& v = parameter[count];
            if (v < 25 || (v == 25 && digit < 6)) {
                v = static_cast<uint8_t>(v * 10 + digit);
                continue;
            }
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

}  // namespace

void AnsiInterpreter::Show(plat::Console& con, const char* text, size_t length) {
    const char* p = text;
    const char* const end = text + length;
    while (p < end) {
        if (!state_.inEscape) {
            p += ShowText(con, p, static_cast<size_t>(end - p));
            if (p == end) break;
            state_.inEscape = true;   // the ESC that stopped the text
            ++p;
        }
        p = TakeEscape(state_, con, p, end);
    }
}

void AnsiLocal(uint8_t b) { Interpreters.Ansi.Show(LocalConsole(), b); }

}  // namespace mivo
