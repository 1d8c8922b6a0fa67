// The console side of AVATAR/0+: commands found in the text the door writes
// are carried out on the local console and forwarded whole to the caller, so
// both screens show the same thing.
#include <algorithm>

#include "kit/radata/radata.h"
#include "kit/term/interpreters_internal.h"
#include "kit/term/term.h"

namespace mivo {

namespace {

constexpr uint8_t kClearScreen = 0x0C;   // ^L
constexpr uint8_t kRepeat = 0x19;        // ^Y

// Repeat patterns are written back through the whole output path, so a
// pattern may hold another pattern, or codes that expand again (a D code
// gives up to 255 characters). Each level costs a stack of nested writes and
// multiplies the output; the depth and the bytes that one outermost pattern
// may push through this filter are bounded, so that a hostile display file
// cannot make the door spin or run out of stack. A plain pattern always
// fits: the bound is a few times its own k x len bytes, and never more than
// 255 copies of 255 bytes.
constexpr int kMaxPatternDepth = 4;
constexpr size_t kPatternAllowance = 4;
constexpr size_t kPatternBudget = 255 * 255;

using State = AvatarInterpreter::State;
using Reading = AvatarInterpreter::Reading;

// Length of the command that the collected bytes begin: 0 while it is not
// known yet, -1 when they cannot begin a command.
int CommandLength(const Text& p) {
    const auto first = static_cast<uint8_t>(p[0]);
    if (first == kClearScreen) return 1;
    if (first == kRepeat) return 3;
    if (p.size() < 2) return 0;
    switch (static_cast<uint8_t>(p[1])) {
        case 0x01: return 3;                       // attribute
        case 0x02: case 0x03: case 0x04: case 0x05:
        case 0x06: case 0x07: return 2;            // blink, moves, clear to eol
        case 0x08: return 4;                       // goto
        case 0x09: return 2;                       // insert mode
        case 0x0A: case 0x0B: return 7;            // scroll area
        case 0x0C: return 5;                       // clear area
        case 0x0D: return 6;                       // fill area
        case 0x0E: return 2;                       // delete character
        case kRepeat:                              // repeat pattern
            if (p.size() < 3) return 0;
            return static_cast<uint8_t>(p[2]) + 4;
        default: return -1;
    }
}

void SetBothAttrs(uint8_t attr) {
    CurrentAttr() = attr;
    Screen.RemoteAttr = attr;
}

void MoveBy(int dx, int dy) {
    plat::Console& con = LocalConsole();
    con.GotoXY(con.WhereX() + dx, con.WhereY() + dy);   // the console ignores moves out of its window
}

void ScrollArea(const Text& c, bool upwards) {
    const int k = static_cast<uint8_t>(c[2]);
    const int last = term_internal::AreaLastRow();
    auto clip = [](int v, int limit) { return std::clamp(v, 1, limit); };
    const int top = clip(static_cast<uint8_t>(c[3]), last);
    const int left = clip(static_cast<uint8_t>(c[4]), plat::kColumns);
    const int bottom = clip(static_cast<uint8_t>(c[5]), last);
    const int right = clip(static_cast<uint8_t>(c[6]), plat::kColumns);
    // An area given upside down holds no cells; the console's window must
    // never be set to one.
    if (left > right || top > bottom) return;

    plat::Console& con = LocalConsole();
    const int winLeft = con.WindowLeft(), winTop = con.WindowTop();
    const int winRight = con.WindowRight(), winBottom = con.WindowBottom();
    const int curX = con.WhereX(), curY = con.WhereY();

    con.SetWindow(left, top, right, bottom);
    const int height = bottom - top + 1;
    // More scrolls than the area has rows show the same as that many.
    const int times = std::min(k, height);
    if (k == 0) {
        con.ClearWindow();
    } else if (upwards) {
        con.GotoXY(1, height);
        for (int i = 0; i < times; ++i) ConsoleOut(static_cast<uint8_t>('\n'));
    } else {
        con.GotoXY(1, 1);
        for (int i = 0; i < times; ++i) con.InsertLine();
    }
    con.SetWindow(winLeft, winTop, winRight, winBottom);
    con.GotoXY(curX, curY);
}

// Fills rows x cols cells from the cursor, cut at column 80 and at the last
// row the area commands may use; the cursor stays.
void FillArea(uint8_t attr, uint8_t ch, int rows, int cols) {
    SetBothAttrs(attr);
    const int col = ConsoleScreenColumn();
    const int row = ConsoleScreenRow();
    const int last = term_internal::AreaLastRow();
    if (col + cols - 1 > plat::kColumns) cols = plat::kColumns + 1 - col;
    if (row + rows - 1 > last) rows = last + 1 - row;
    // One fill of whole row pieces: a screenful of cells is one step, not
    // two thousand.
    if (rows > 0 && cols > 0) LocalConsole().FillCells(col - 1, row - 1, col + cols - 2, row + rows - 2, plat::Cell{ch, attr});
}

void DeleteCharacter() {
    plat::Console& con = LocalConsole();
    const int row0 = ConsoleScreenRow() - 1;
    for (int x0 = ConsoleScreenColumn() - 1; x0 < plat::kColumns - 1; ++x0)
        con.PutCell(x0, row0, con.GetCell(x0 + 1, row0));
    con.PutCell(plat::kColumns - 1, row0, plat::Cell{' ', Screen.RemoteAttr});
}

// Writes the pattern k times to the door's output, where it passes this
// filter, the codes and both sides again: the caller receives the expanded
// pattern, never the command.
void RepeatPattern(State& avatar, const Text& command) {
    const size_t len = static_cast<uint8_t>(command[2]);
    const Text pattern = command.substr(3, len);
    const size_t k = static_cast<uint8_t>(command[3 + len]);
    if (pattern.empty() || k == 0) return;
    if (avatar.patternDepth >= kMaxPatternDepth) return;
    if (avatar.patternDepth == 0) avatar.patternBudget = std::min(kPatternBudget, kPatternAllowance * k * pattern.size());

    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard{avatar.patternDepth};
    // The pattern is the text its command began in, and is read in that
    // text's form (a display file's, a picture's), not as the door's own
    // text, also where the door's own text completed the command (the more
    // prompt written in the middle of it).
    const TextForm form = avatar.pendingForm;
    for (size_t i = 0; i < k && avatar.patternBudget > 0; ++i) {
        if (form == TextForm{}) Write(pattern);
        else WriteDisplayBytes(pattern.data(), pattern.size(), form);
    }
}

// Carries out a complete command on the console and forwards it.
void Execute(State& avatar, const Text& c) {
    const auto first = static_cast<uint8_t>(c[0]);
    if (first == kClearScreen) {
        SendRemote(Text("\x16\x01\x03", 3));
        SetBothAttrs(3);
        LocalConsole().ClearWindow();
        Screen.AvatarInsert = false;
        SendRemote(c);
        return;
    }
    if (first == kRepeat) {
        // In insert mode each copy opens its cell first, as an AVATAR
        // terminal does with the characters it repeats.
        const auto ch = static_cast<uint8_t>(c[1]);
        const int count = static_cast<uint8_t>(c[2]);
        if (Screen.AvatarInsert && !term_internal::KeepsInsertGap(ch)) {
            for (int i = 0; i < count; ++i) {
                term_internal::OpenCellAtCursor();
                ConsoleOut(ch);
            }
        } else {
            ConsoleOut(Text(static_cast<size_t>(count), static_cast<char>(ch)));
        }
        SendRemote(c);
        return;
    }

    const auto op = static_cast<uint8_t>(c[1]);
    if (op == kRepeat) {
        RepeatPattern(avatar, c);
        return;
    }
    if (op != 0x09) Screen.AvatarInsert = false;
    plat::Console& con = LocalConsole();
    auto arg = [&c](size_t i) { return static_cast<uint8_t>(c[i]); };
    switch (op) {
        case 0x01: SetBothAttrs(arg(2) & 0x7F); break;
        case 0x02: SetBothAttrs(CurrentAttr() | 0x80); break;
        case 0x03: MoveBy(0, -1); break;
        case 0x04: MoveBy(0, 1); break;
        case 0x05: MoveBy(-1, 0); break;
        case 0x06: MoveBy(1, 0); break;
        case 0x07: con.ClearToEol(); break;
        case 0x08: con.GotoXY(arg(3), arg(2)); break;
        case 0x09: Screen.AvatarInsert = true; break;
        case 0x0A: ScrollArea(c, true); break;
        case 0x0B: ScrollArea(c, false); break;
        case 0x0C: FillArea(arg(2) & 0x7F, ' ', arg(3), arg(4)); break;
        case 0x0D: FillArea(arg(2), arg(3), arg(4), arg(5)); break;
        case 0x0E: DeleteCharacter(); break;
        default: break;
    }
    SendRemote(c);
}

}  // namespace

namespace term_internal {

int AreaLastRow() { return StatusLineShown() ? plat::kRows - 2 : plat::kRows; }

void OpenCellAtCursor() {
    plat::Console& con = LocalConsole();
    con.ShiftRight(ConsoleScreenColumn() - 1, ConsoleScreenRow() - 1);
}

}  // namespace term_internal

size_t AvatarInterpreter::TakePlain(size_t count) {
    if (!state_.AvatarPending.empty()) return 0;
    if (state_.patternDepth > 0) {
        count = std::min(count, state_.patternBudget);
        state_.patternBudget -= count;
    }
    return count;
}

bool AvatarInterpreter::CarriesOut() const { return Screen.AvatarMode && state_.form.avatarCommands; }

Text AvatarInterpreter::Filter(uint8_t b) {
    state_.verbatim = false;
    if (state_.patternDepth > 0) {
        if (state_.patternBudget == 0) return Text();
        --state_.patternBudget;
    }
    Text& pending = state_.AvatarPending;
    if (pending.empty()) {
        if (!term_internal::IsAvatarLead(b)) return Text(1, static_cast<char>(b));
        // ^L, ^V and ^Y begin AVATAR commands for a caller in AVATAR mode, in
        // text of the AVATAR form. Any other caller's terminal (a PC-style
        // ANSI one, a plain one), and every terminal for a screen drawn for
        // a PC's ANSI terminal, shows them as the characters they are, and
        // so does the console. In a picture each is a character by itself;
        // elsewhere the bytes of the command it begins come along with it,
        // as they did when every caller's commands were taken, so that its
        // arguments (^A, ^K X, a backtick ...) never act as codes.
        if (CarriesOut()) {
            state_.pendingReading = Reading::Commands;
        } else if (state_.form.picture) {
            return Text(1, static_cast<char>(b));
        } else {
            state_.pendingReading = Reading::Whole;
        }
        state_.pendingForm = state_.form;
    }
    pending.push_back(static_cast<char>(b));

    const int need = CommandLength(pending);
    // Not a command after all (an unknown byte after ^V): the bytes are
    // text. A repeat pattern is collected whole whatever its length (at
    // most 255 bytes and four more), so that the console and the caller
    // both see it carried out.
    if (need < 0) {
        const Text shown = pending;
        pending.clear();
        return shown;
    }
    if (need == 0 || pending.size() < static_cast<size_t>(need)) return Text();

    Text command = pending;
    pending.clear();   // emptied first: a repeat pattern comes back through here
    if (state_.pendingReading == Reading::Whole) {
        state_.verbatim = true;
        return command;
    }
    Execute(state_, command);
    return Text();
}

Text AvatarInterpreter::TakeUnfinished() {
    if (state_.AvatarPending.empty() || state_.pendingReading != Reading::Whole) return Text();
    Text bytes;
    bytes.swap(state_.AvatarPending);
    return bytes;
}

Text AvatarFilter(uint8_t b) { return Interpreters.Avatar.Filter(b); }

}  // namespace mivo
