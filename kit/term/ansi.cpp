// The console side of ANSI: shows the door's text on the local console and
// carries out the escape sequences in it. The caller's terminal gets the same
// sequences as plain text and does the same there.
#include <algorithm>
#include <array>

#include "kit/term/interpreters_internal.h"
#include "kit/term/term.h"

namespace mivo {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr int kMaxParameters = 100;
// The count goes one past the last parameter kept: digits of the parameters
// after the hundredth are not kept anywhere.
constexpr int kBeyondParameters = kMaxParameters + 1;

struct AnsiStateRecord {
    bool inEscape = false;
    int count = 0;
    std::array<uint8_t, kMaxParameters + 1> parameter{};   // numbered from 1
    uint8_t savedColumn = 1;
    uint8_t savedRow = 1;
};
AnsiStateRecord AnsiState;

// Insert mode of the AVATAR emulation: the cells from the cursor on move one
// to the right (column 80 is lost) so the next byte lands in a free cell.
void OpenCellAtCursor() {
    plat::Console& con = LocalConsole();
    const int row0 = term_internal::CursorScreenRow() - 1;
    const int col0 = term_internal::CursorScreenColumn() - 1;
    for (int x0 = plat::kColumns - 1; x0 > col0; --x0) con.PutCell(x0, row0, con.GetCell(x0 - 1, row0));
}

bool KeepsInsertGap(uint8_t b) { return (b >= 0x07 && b <= 0x0A) || b == 0x0D; }

uint8_t ApplySgr(uint8_t attr, int n) {
    switch (n) {
        case 0: return 0x07;
        case 1: return attr | 0x08;
        case 2: case 22: return attr & 0xF7;
        case 4: return (attr & 0x70) | 0x01;
        case 5: return attr | 0x80;
        case 7: return 0x70;
        case 8: return 0x00;
        case 24: return (attr & 0x70) | 0x07;
        case 25: return (attr & 0x70) | (Screen.RemoteAttr & 0x0F);
        case 27: return 0x07;
        default: break;
    }
    if (n >= 30 && n <= 37) return (attr & 0xF8) | ColourMap[n - 30];
    if (n >= 40 && n <= 47) return (attr & 0x8F) | (ColourMap[n - 40] << 4);
    return attr;
}

void Digit(uint8_t b) {
    AnsiStateRecord& s = AnsiState;
    if (s.count == 0) s.count = 1;
    if (s.count > kMaxParameters) return;
    uint8_t& p = s.parameter[s.count];
    const int d = b - '0';
    if (p < 25 || (p == 25 && d < 6)) {
        p = static_cast<uint8_t>(p * 10 + d);
    } else {
        s.inEscape = false;   // the value would pass 255: the sequence ends here
    }
}

void Command(uint8_t b) {
    AnsiStateRecord& s = AnsiState;
    plat::Console& con = LocalConsole();
    uint8_t* p = s.parameter.data();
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
            uint8_t attr = CurrentAttr();
            for (int i = 1; i <= last; ++i) attr = ApplySgr(attr, p[i]);
            CurrentAttr() = attr;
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

}  // namespace

namespace term_internal {
void ResetAnsiState() { AnsiState = AnsiStateRecord(); }
}  // namespace term_internal

void AnsiLocal(uint8_t b) {
    AnsiStateRecord& s = AnsiState;
    if (b == kEsc) {
        s.inEscape = true;
        return;
    }
    if (!s.inEscape) {
        if (Screen.AvatarInsert && !KeepsInsertGap(b)) OpenCellAtCursor();
        ConsoleOut(b);
        return;
    }
    if (b == '[') {
        s.count = 0;
        s.parameter.fill(0);
        return;
    }
    if (b >= '0' && b <= '9') {
        Digit(b);
        return;
    }
    if (b == ';') {
        if (s.count == 0) s.count = 1;
        if (s.count < kBeyondParameters) ++s.count;
        return;
    }
    Command(b);
    s.inEscape = false;
}

}  // namespace mivo
