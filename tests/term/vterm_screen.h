// What the caller sees: the bytes the door sent, fed to a terminal emulator
// (libvterm for ANSI, a small AVATAR/0+ terminal written here for AVATAR),
// read back as 80 x 25 PC cells and compared with the sysop's console.
//
// Header only, so any room's test program can include it:
//   #include "tests/term/vterm_screen.h"
#pragma once

#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace termtest {

// A character as UTF-8, for the terminal's reading and for comparing with a
// terminal that shows UTF-8.
inline void AppendUtf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// 80 x 25 cells and a cursor (column and row from 1).
struct CellScreen {
    plat::Cell cells[plat::kRows][plat::kColumns];
    int column = 1;
    int row = 1;
    struct Position {
        int column, row;
    };

    plat::Cell& At(int col1, int row1) { return cells[row1 - 1][col1 - 1]; }
    const plat::Cell& At(int col1, int row1) const { return cells[row1 - 1][col1 - 1]; }
    std::string RowText(int row1) const {
        std::string s;
        for (int c = 0; c < plat::kColumns; ++c) s += static_cast<char>(cells[row1 - 1][c].ch);
        return s;
    }
};

inline CellScreen FromConsole(const plat::Console& con) {
    CellScreen s;
    for (int r = 0; r < plat::kRows; ++r)
        for (int c = 0; c < plat::kColumns; ++c) s.cells[r][c] = con.GetCell(c, r);
    s.column = con.WindowLeft() + con.WhereX() - 1;
    s.row = con.WindowTop() + con.WhereY() - 1;
    return s;
}

// ---------------------------------------------------------------------------
// ANSI: libvterm
// ---------------------------------------------------------------------------

class AnsiTerminal {
public:
    AnsiTerminal() : vt_(vterm_new(plat::kRows, plat::kColumns), &vterm_free) {
        vterm_set_utf8(vt_.get(), 1);
        screen_ = vterm_obtain_screen(vt_.get());
        vterm_screen_reset(screen_, 1);
    }

    // The caller's bytes are code page 437; the emulator reads UTF-8. Only
    // the characters above 127 differ; controls and escape sequences pass
    // unchanged.
    void Feed(const std::string& cp437) {
        std::string utf8;
        for (unsigned char b : cp437) {
            if (b < 0x80) {
                utf8 += static_cast<char>(b);
                continue;
            }
            char32_t u = plat::Cp437ToUnicode(b);
            if (u < 0x800) {
                utf8 += static_cast<char>(0xC0 | (u >> 6));
            } else {
                utf8 += static_cast<char>(0xE0 | (u >> 12));
                utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            }
            utf8 += static_cast<char>(0x80 | (u & 0x3F));
        }
        vterm_input_write(vt_.get(), utf8.data(), utf8.size());
    }

    // What a caller on a UTF-8 line received, as the emulator reads it.
    void FeedUtf8(const std::string& utf8) { vterm_input_write(vt_.get(), utf8.data(), utf8.size()); }

    // The caller's bytes, read as a PC-style ANSI terminal reads them where
    // it and a VT-style one part, and as they are everywhere else:
    //   - a control byte in text that is no line or cursor control (^A, ^V,
    //     ^Y, NUL, DEL, ...) is drawn as its code page 437 glyph, where a
    //     VT-style terminal draws nothing;
    //   - after a character filled column 80, a PC goes to the next line at
    //     once, where a VT-style terminal waits for the next character: a
    //     line end, backspace or escape sequence that comes next finds the
    //     PC's cursor on the next line already.
    // Comparing the console with what libvterm makes of this shows where the
    // console and the caller's terminal part on bytes the two kinds of
    // terminal agree on.
    void FeedReadAsPc(const std::string& cp437) { ReadAsPc(cp437, false); }

    // What a caller on a UTF-8 line received, read with the PC's line wrap
    // as above, so that only the characters set it apart from FeedReadAsPc:
    // a control byte here is a control byte (most draw nothing), and a
    // character is what its UTF-8 form says.
    void FeedUtf8ReadAsPc(const std::string& utf8) { ReadAsPc(utf8, true); }

    // Where a PC terminal stands after a character filled column 80: on the
    // next line already, where this one still waits in column 80. A command
    // that moves the cursor or writes from where it stands (an AVATAR one)
    // finds it where the PC has it.
    void SettleWrap() {
        if (pendingWrap_) FeedUtf8("\r\n");
        pendingWrap_ = false;
    }

    // Byte b drawn where the cursor stands as the PC's video draws it (an
    // AVATAR repeat or fill does): the line controls act, every other byte
    // is its code page 437 glyph, ESC too.
    void DrawCharacter(uint8_t b) {
        if (b == '\r' || b == '\n' || b == '\b' || b == 0x07) {
            ReadAsPc(std::string(1, static_cast<char>(b)), false);
            return;
        }
        std::string glyph;
        AppendUtf8(glyph, b == 0 ? U' ' : plat::Cp437ToUnicode(b));
        const int column = CursorColumn();
        FeedUtf8(glyph);
        pendingWrap_ = !pendingWrap_ && column == plat::kColumns;
    }

    CellScreen Screen() const {
        // ANSI colour number n is PC colour ColourMap[n]; the map is its own inverse.
        static const uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        CellScreen s;
        for (int r = 0; r < plat::kRows; ++r) {
            for (int c = 0; c < plat::kColumns; ++c) {
                VTermScreenCell cell;
                vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
                uint8_t fg = 7, bg = 0;
                bool bright = cell.attrs.bold;
                if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_INDEXED(&cell.fg)) {
                    fg = kPcColour[cell.fg.indexed.idx & 7];
                    if (cell.fg.indexed.idx >= 8) bright = true;
                }
                if (!VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && VTERM_COLOR_IS_INDEXED(&cell.bg))
                    bg = kPcColour[cell.bg.indexed.idx & 7];
                uint8_t attr = static_cast<uint8_t>(fg | (bright ? 8 : 0) | (bg << 4) | (cell.attrs.blink ? 0x80 : 0));
                s.cells[r][c] = plat::Cell{FromUnicode(cell.chars[0]), attr};
            }
        }
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
        s.column = pos.col + 1;
        s.row = pos.row + 1;
        return s;
    }

private:
    static uint8_t FromUnicode(uint32_t u) {
        if (u == 0) return ' ';
        if (u < 0x80) return static_cast<uint8_t>(u);
        // Code page 437 above 127, then the glyphs of its control bytes.
        for (int b = 0x80; b < 0x100; ++b)
            if (plat::Cp437ToUnicode(static_cast<uint8_t>(b)) == u) return static_cast<uint8_t>(b);
        for (int b = 0x01; b < 0x20; ++b)
            if (plat::Cp437ToUnicode(static_cast<uint8_t>(b)) == u) return static_cast<uint8_t>(b);
        if (plat::Cp437ToUnicode(0x7F) == u) return 0x7F;
        return '?';
    }


    void ReadAsPc(const std::string& bytes, bool utf8) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (phase_ != Phase::Text) {
                NextInSequence(b);
                if (utf8) FeedUtf8(std::string(1, static_cast<char>(b)));
                else Feed(std::string(1, static_cast<char>(b)));
                continue;
            }
            const bool lineControl = b == '\r' || b == '\n' || b == '\b';
            if (b == 0x1B || lineControl) {
                SettleWrap();
                if (b == 0x1B) phase_ = Phase::Escape;
                FeedUtf8(std::string(1, static_cast<char>(b)));
                continue;
            }
            if (b == 0x07) {
                FeedUtf8("\x07");
                continue;
            }
            std::string character;
            if (utf8) {
                if (b < 0x20 || b == 0x7F) {
                    // A control byte: a VT-style terminal draws nothing.
                    FeedUtf8(std::string(1, static_cast<char>(b)));
                    continue;
                }
                // One character, however many bytes its form has.
                size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                character = bytes.substr(i, length);
                i += std::min(length, bytes.size() - i) - 1;
            } else if (b < 0x20 || b == 0x7F) {
                AppendUtf8(character, b == 0 ? U' ' : plat::Cp437ToUnicode(b));
            } else if (b < 0x80) {
                character = std::string(1, static_cast<char>(b));
            } else {
                AppendUtf8(character, plat::Cp437ToUnicode(b));
            }
            const int column = CursorColumn();
            FeedUtf8(character);
            // In column 80 the character waits there; one that came while
            // waiting went on to the next line first.
            pendingWrap_ = !pendingWrap_ && column == plat::kColumns;
        }
    }

    int CursorColumn() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
        return pos.col + 1;
    }

    // Where the bytes fed stand in ECMA-48's escape sequences: text, after
    // ESC, after ESC and intermediate bytes, in a control sequence.
    enum class Phase { Text, Escape, EscapeIntermediate, Control };
    void NextInSequence(uint8_t b) {
        if (b == 0x1B) {
            phase_ = Phase::Escape;
            return;
        }
        if (b < 0x20 || b == 0x7F) return;   // acted on inside the sequence
        switch (phase_) {
            case Phase::Escape:
                if (b == '[') phase_ = Phase::Control;
                else if (b >= 0x20 && b <= 0x2F) phase_ = Phase::EscapeIntermediate;
                else phase_ = Phase::Text;
                break;
            case Phase::EscapeIntermediate:
                if (b > 0x2F) phase_ = Phase::Text;
                break;
            case Phase::Control:
                if (b >= 0x40) phase_ = Phase::Text;
                break;
            case Phase::Text: break;
        }
    }
    Phase phase_ = Phase::Text;
    bool pendingWrap_ = false;

    std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
    VTermScreen* screen_ = nullptr;
};

// ---------------------------------------------------------------------------
// AVATAR/0+: a terminal of the published command set
// ---------------------------------------------------------------------------

// The length of the AVATAR command that the collected bytes begin once it is
// known, 0 while more bytes are needed; a ^V before a byte that is no
// command makes a "command" of two, which a terminal shows as text.
inline size_t AvatarCommandLength(const std::string& p) {
    if (p[0] == 0x0C) return 1;
    if (p[0] == 0x19) return 3;
    if (p.size() < 2) return 0;
    switch (static_cast<uint8_t>(p[1])) {
        case 0x01: return 3;
        case 0x08: return 4;
        case 0x0A: case 0x0B: return 7;
        case 0x0C: return 5;
        case 0x0D: return 6;
        case 0x19: return p.size() < 3 ? 0 : static_cast<uint8_t>(p[2]) + 4;
        default: return 2;
    }
}

class AvatarTerminal {
public:
    AvatarTerminal() { Clear(7); }

    void Feed(const std::string& bytes) {
        for (unsigned char b : bytes) Byte(b);
    }
    CellScreen Screen() const { return s_; }

private:
    void Clear(uint8_t attr) {
        for (auto& row : s_.cells)
            for (auto& cell : row) cell = plat::Cell{' ', attr};
        s_.column = s_.row = 1;
    }
    void LineFeed() {
        if (s_.row < plat::kRows) {
            ++s_.row;
            return;
        }
        for (int r = 1; r < plat::kRows; ++r)
            for (int c = 1; c <= plat::kColumns; ++c) s_.At(c, r) = s_.At(c, r + 1);
        for (int c = 1; c <= plat::kColumns; ++c) s_.At(c, plat::kRows) = plat::Cell{' ', attr_};
    }
    void Show(uint8_t ch) {
        if (insert_) {
            for (int c = plat::kColumns; c > s_.column; --c) s_.At(c, s_.row) = s_.At(c - 1, s_.row);
        }
        s_.At(s_.column, s_.row) = plat::Cell{ch, attr_};
        if (++s_.column > plat::kColumns) {
            s_.column = 1;
            LineFeed();
        }
    }
    void Plain(uint8_t b) {
        switch (b) {
            case '\r': s_.column = 1; break;
            case '\n': LineFeed(); break;
            case 0x08: if (s_.column > 1) --s_.column; break;
            case 0x07: break;
            default: Show(b);
        }
    }
    void Fill(uint8_t ch, uint8_t attr, int rows, int cols) {
        for (int r = s_.row; r < s_.row + rows && r <= plat::kRows; ++r)
            for (int c = s_.column; c < s_.column + cols && c <= plat::kColumns; ++c) s_.At(c, r) = plat::Cell{ch, attr};
    }
    void Scroll(bool up, int k, int top, int left, int bottom, int right) {
        top = std::clamp(top, 1, plat::kRows);
        bottom = std::clamp(bottom, 1, plat::kRows);
        left = std::clamp(left, 1, plat::kColumns);
        right = std::clamp(right, 1, plat::kColumns);
        int height = bottom - top + 1;
        if (k == 0 || k > height) k = height;
        for (int n = 0; n < k; ++n) {
            if (up) {
                for (int r = top; r < bottom; ++r)
                    for (int c = left; c <= right; ++c) s_.At(c, r) = s_.At(c, r + 1);
                for (int c = left; c <= right; ++c) s_.At(c, bottom) = plat::Cell{' ', attr_};
            } else {
                for (int r = bottom; r > top; --r)
                    for (int c = left; c <= right; ++c) s_.At(c, r) = s_.At(c, r - 1);
                for (int c = left; c <= right; ++c) s_.At(c, top) = plat::Cell{' ', attr_};
            }
        }
    }


    void Byte(uint8_t b) {
        if (pending_.empty() && b != 0x0C && b != 0x16 && b != 0x19) {
            Plain(b);
            return;
        }
        pending_ += static_cast<char>(b);
        size_t n = AvatarCommandLength(pending_);
        if (n == 0 || pending_.size() < n) return;
        std::string cmd;
        cmd.swap(pending_);
        Run(cmd);
    }

    void Run(const std::string& cmd) {
        auto at = [&cmd](size_t i) { return static_cast<uint8_t>(cmd[i]); };
        if (at(0) == 0x0C) {
            attr_ = 3;
            Clear(attr_);
            insert_ = false;
            return;
        }
        if (at(0) == 0x19) {
            for (int i = 0; i < at(2); ++i) Show(at(1));
            return;
        }
        uint8_t op = at(1);
        if (op != 0x09 && op != 0x19) insert_ = false;
        switch (op) {
            case 0x01: attr_ = at(2) & 0x7F; break;
            case 0x02: attr_ |= 0x80; break;
            case 0x03: if (s_.row > 1) --s_.row; break;
            case 0x04: if (s_.row < plat::kRows) ++s_.row; break;
            case 0x05: if (s_.column > 1) --s_.column; break;
            case 0x06: if (s_.column < plat::kColumns) ++s_.column; break;
            case 0x07:
                for (int c = s_.column; c <= plat::kColumns; ++c) s_.At(c, s_.row) = plat::Cell{' ', attr_};
                break;
            case 0x08:
                s_.row = std::clamp<int>(at(2), 1, plat::kRows);
                s_.column = std::clamp<int>(at(3), 1, plat::kColumns);
                break;
            case 0x09: insert_ = true; break;
            case 0x0A: Scroll(true, at(2), at(3), at(4), at(5), at(6)); break;
            case 0x0B: Scroll(false, at(2), at(3), at(4), at(5), at(6)); break;
            case 0x0C:
                attr_ = at(2) & 0x7F;
                Fill(' ', attr_, at(3), at(4));
                break;
            case 0x0D:
                attr_ = at(2);
                Fill(at(3), attr_, at(4), at(5));
                break;
            case 0x0E:
                for (int c = s_.column; c < plat::kColumns; ++c) s_.At(c, s_.row) = s_.At(c + 1, s_.row);
                s_.At(plat::kColumns, s_.row) = plat::Cell{' ', attr_};
                break;
            case 0x19: {
                std::string pattern = cmd.substr(3, at(2));
                for (int i = 0; i < at(cmd.size() - 1); ++i) Feed(pattern);
                break;
            }
            default:
                // Not a command: the two bytes are shown as they came.
                Plain(at(0));
                Plain(op);
        }
    }

    CellScreen s_;
    uint8_t attr_ = 7;
    bool insert_ = false;
    std::string pending_;
};

// ---------------------------------------------------------------------------
// AVATAR/0+ over ANSI: a BBS terminal's AVATAR emulation on a PC
// ---------------------------------------------------------------------------

// The published AVATAR/0+ command set carried out, and every other byte read
// by the PC's ANSI terminal (AnsiTerminal::FeedReadAsPc), as a BBS terminal
// program in its AVATAR emulation reads what comes: a control byte that is
// no command and no line control is drawn as its glyph, escape sequences
// act. Each command is carried out as the same change made by ANSI
// sequences (colours, moves, margins and scrolls, insert mode), and the
// characters a repeat or a fill writes are drawn as the PC's video draws
// them.
class AvatarAnsiTerminal {
public:
    // utf8: the text comes as UTF-8 (a UTF-8 line); the commands and their
    // arguments are bytes either way.
    explicit AvatarAnsiTerminal(bool utf8 = false) : utf8_(utf8) {}

    void Feed(const std::string& bytes) {
        for (unsigned char b : bytes) Byte(b);
        FlushText();
    }
    CellScreen Screen() const { return ansi_.Screen(); }

private:
    void FlushText() {
        if (text_.empty()) return;
        if (utf8_) ansi_.FeedUtf8ReadAsPc(text_);
        else ansi_.FeedReadAsPc(text_);
        text_.clear();
    }
    void Sequence(const std::string& s) { ansi_.FeedUtf8(s); }
    void Attribute(uint8_t a) {
        static const char kAnsi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
        std::string s = "\x1B[0";
        if (a & 0x08) s += ";1";
        if (a & 0x80) s += ";5";
        s += ";3";
        s += kAnsi[a & 7];
        s += ";4";
        s += kAnsi[(a >> 4) & 7];
        s += "m";
        Sequence(s);
        attr_ = a;
    }
    static std::string Number(int n) { return std::to_string(n); }
    void MoveTo(int column, int row) { Sequence("\x1B[" + Number(row) + ";" + Number(column) + "H"); }
    CellScreen::Position Cursor() const {
        const CellScreen s = ansi_.Screen();
        return {s.column, s.row};
    }
    // rows x cols cells from the cursor, cut at the screen's edges, get
    // character ch in attribute a; the cursor stays.
    void Fill(uint8_t ch, uint8_t a, int rows, int cols) {
        ansi_.SettleWrap();
        const CellScreen::Position at = Cursor();
        Attribute(a);
        for (int r = at.row; r < at.row + rows && r <= plat::kRows; ++r) {
            MoveTo(at.column, r);
            for (int c = at.column; c < at.column + cols && c <= plat::kColumns; ++c) ansi_.DrawCharacter(ch);
            ansi_.SettleWrap();
        }
        MoveTo(at.column, at.row);
    }
    void Scroll(bool up, int k, int top, int left, int bottom, int right) {
        top = std::clamp(top, 1, plat::kRows);
        bottom = std::clamp(bottom, 1, plat::kRows);
        left = std::clamp(left, 1, plat::kColumns);
        right = std::clamp(right, 1, plat::kColumns);
        if (left > right || top > bottom) return;
        ansi_.SettleWrap();
        const CellScreen::Position at = Cursor();
        if (k == 0 || k > bottom - top) {
            // As many lines as the area has rows, or more: the area is blank.
            MoveTo(left, top);
            Fill(' ', attr_, bottom - top + 1, right - left + 1);
        } else {
            Sequence("\x1B[?69h\x1B[" + Number(left) + ";" + Number(right) + "s\x1B[" + Number(top) + ";" + Number(bottom) +
                     "r");
            MoveTo(left, top);
            Sequence("\x1B[" + Number(k) + (up ? "S" : "T"));
            Sequence("\x1B[r\x1B[?69l");
        }
        MoveTo(at.column, at.row);
    }


    void Byte(uint8_t b) {
        if (pending_.empty() && b != 0x0C && b != 0x16 && b != 0x19) {
            text_ += static_cast<char>(b);
            return;
        }
        if (pending_.empty()) FlushText();
        pending_ += static_cast<char>(b);
        const size_t n = AvatarCommandLength(pending_);
        if (n == 0 || pending_.size() < n) return;
        std::string cmd;
        cmd.swap(pending_);
        Run(cmd);
    }

    void Insert(bool on) {
        if (on != insert_) Sequence(on ? "\x1B[4h" : "\x1B[4l");
        insert_ = on;
    }

    void Run(const std::string& cmd) {
        auto at = [&cmd](size_t i) { return static_cast<uint8_t>(cmd[i]); };
        if (at(0) == 0x0C) {
            Insert(false);
            ansi_.SettleWrap();
            Attribute(3);
            Sequence("\x1B[2J\x1B[H");
            return;
        }
        if (at(0) == 0x19) {
            for (int i = 0; i < at(2); ++i) ansi_.DrawCharacter(at(1));
            return;
        }
        const uint8_t op = at(1);
        if (op == 0x19) {
            const std::string pattern = cmd.substr(3, at(2));
            for (int i = 0; i < at(cmd.size() - 1); ++i) Feed(pattern);
            return;
        }
        if (op > 0x0E) {
            // Not a command: the two bytes are text.
            text_ = cmd;
            FlushText();
            return;
        }
        Insert(op == 0x09);
        ansi_.SettleWrap();
        switch (op) {
            case 0x01: Attribute(at(2) & 0x7F); break;
            case 0x02: Attribute(attr_ | 0x80); break;
            case 0x03: Sequence("\x1B[A"); break;
            case 0x04: Sequence("\x1B[B"); break;
            case 0x05: Sequence("\x1B[D"); break;
            case 0x06: Sequence("\x1B[C"); break;
            case 0x07: Sequence("\x1B[K"); break;
            case 0x08: MoveTo(std::clamp<int>(at(3), 1, plat::kColumns), std::clamp<int>(at(2), 1, plat::kRows)); break;
            case 0x0A: Scroll(true, at(2), at(3), at(4), at(5), at(6)); break;
            case 0x0B: Scroll(false, at(2), at(3), at(4), at(5), at(6)); break;
            case 0x0C: Fill(' ', at(2) & 0x7F, at(3), at(4)); break;
            case 0x0D: Fill(at(3), at(2), at(4), at(5)); break;
            case 0x0E: Sequence("\x1B[P"); break;
            default: break;
        }
    }

    bool utf8_;
    AnsiTerminal ansi_;
    std::string text_;      // bytes for the ANSI terminal, not fed yet
    std::string pending_;   // the command being collected
    uint8_t attr_ = 7;
    bool insert_ = false;
};

// The callers whose terminals read colours, each its own way: the first a
// PC's ANSI terminal on a line of code page 437, the one every screen is
// held against.
struct ColourCaller {
    const char* name;
    bool avatar;
    bool utf8;
};
inline constexpr ColourCaller kColourCallers[] = {
    {"ANSI, code page 437", false, false},
    {"ANSI, UTF-8", false, true},
    {"AVATAR, code page 437", true, false},
    {"AVATAR, UTF-8", true, true},
};
inline const char* CharsetOf(const ColourCaller& c) { return c.utf8 ? "utf8" : "cp437"; }

// What a caller whose terminal reads colours sees of the bytes he received:
// a PC's ANSI terminal (AnsiTerminal::FeedReadAsPc), on a UTF-8 line
// (FeedUtf8ReadAsPc), or its AVATAR emulation (AvatarAnsiTerminal).
inline CellScreen SeenByPcCaller(const std::string& received, bool avatar, bool utf8) {
    if (avatar) {
        AvatarAnsiTerminal terminal(utf8);
        terminal.Feed(received);
        return terminal.Screen();
    }
    AnsiTerminal terminal;
    if (utf8) terminal.FeedUtf8ReadAsPc(received);
    else terminal.FeedReadAsPc(received);
    return terminal.Screen();
}

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------

// A blank shows only its background; its foreground and blink are unseen.
// Without colours (a plain terminal) only the character counts.
inline plat::Cell Seen(plat::Cell c, bool withColours = true) {
    if (!withColours) return plat::Cell{c.ch == 0 ? uint8_t(' ') : c.ch, 0};
    if (c.ch == ' ' || c.ch == 0) return plat::Cell{' ', static_cast<uint8_t>(c.attr & 0x70)};
    return c;
}

// Empty when both screens look the same to a person; otherwise the first
// differences, readably.
inline std::string ScreenDifferences(const CellScreen& want, const CellScreen& got, bool withCursor = true,
                                     bool withColours = true) {
    std::ostringstream out;
    int shown = 0;
    for (int r = 1; r <= plat::kRows && shown < 8; ++r) {
        for (int c = 1; c <= plat::kColumns && shown < 8; ++c) {
            plat::Cell a = Seen(want.At(c, r), withColours), b = Seen(got.At(c, r), withColours);
            if (a == b) continue;
            out << "column " << c << " row " << r << ": console '" << static_cast<char>(a.ch) << "' attr 0x" << std::hex
                << int(a.attr) << ", terminal '" << static_cast<char>(b.ch) << "' attr 0x" << int(b.attr) << std::dec
                << "\n";
            ++shown;
        }
    }
    if (shown > 0) {
        for (int r = 1; r <= plat::kRows; ++r) {
            if (want.RowText(r) != got.RowText(r))
                out << "row " << r << "\n  console:  " << want.RowText(r) << "\n  terminal: " << got.RowText(r) << "\n";
        }
    }
    if (withCursor && (want.column != got.column || want.row != got.row))
        out << "cursor: console (" << want.column << "," << want.row << "), terminal (" << got.column << ","
            << got.row << ")\n";
    return out.str();
}

}  // namespace termtest
