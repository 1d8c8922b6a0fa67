// The screen writer: keeps the sysop's console and the caller's terminal in
// step. Each operation changes the console and sends the matching ANSI or
// AVATAR sequence (or, for a plain terminal, plain characters through the
// door text device).
#include <algorithm>
#include <vector>

#include "kit/radata/radata.h"
#include "kit/term/interpreters_internal.h"
#include "kit/term/screen_internal.h"
#include "kit/term/term.h"

namespace mivo {

ScreenState Screen;
const uint8_t ColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

namespace {

constexpr char kEsc = static_cast<char>(plat::kEsc);   // as text of a sequence
constexpr char kAvatarCommand = '\x16';   // ^V

bool Avatar() { return Screen.AvatarMode; }
bool Ansi() { return Screen.AnsiMode && !Screen.AvatarMode; }

void SendAvatar(const Text& bytes) {
    Screen.AvatarInsert = false;
    term_detail::RemoteOut(bytes);
}

// The same to a caller not in AVATAR mode (a plain terminal's clear): after
// what was gathered for him, and to his terminal as a command, not as text.
void SendAvatarToPlain(const Text& bytes) {
    Screen.AvatarInsert = false;
    FlushRemoteText();
    SendRemoteCommand(bytes);
}

void ColourSync() {
    if (Kit.DoorStarted && (Screen.AnsiMode || Screen.AvatarMode)) SyncRemoteColour();
}

// The ANSI colour change from old to new: only what differs, with a reset
// first when an attribute has to be switched off (ANSI has no "bold off"
// that every terminal knows).
Text AnsiColourSequence(uint8_t oldAttr, uint8_t newAttr) {
    bool fgChanged = (oldAttr & 0x07) != (newAttr & 0x07);
    bool bgChanged = (oldAttr & 0x70) != (newAttr & 0x70);
    bool brightChanged = (oldAttr & 0x08) != (newAttr & 0x08);
    bool blinkChanged = (oldAttr & 0x80) != (newAttr & 0x80);
    uint8_t fg = ColourMap[newAttr & 0x07];
    uint8_t bg = ColourMap[(newAttr >> 4) & 0x07];
    bool bright = (newAttr & 0x08) != 0;
    bool blink = (newAttr & 0x80) != 0;

    Text body;
    if ((brightChanged && !bright) || (blinkChanged && !blink)) {
        body = "0;";
        fgChanged = fg != 7;
        bgChanged = bg != 0;
        brightChanged = bright;
        blinkChanged = blink;
    }
    if (brightChanged && bright) body += "1;";
    if (blinkChanged && blink) body += "5;";
    if (fgChanged) body += "3" + term_detail::Digits(fg) + ";";
    if (bgChanged) body += "4" + term_detail::Digits(bg) + ";";
    if (!body.empty()) body.pop_back();
    return Text(1, kEsc) + "[" + body + "m";
}

// The shortest ANSI text that takes the cursor from (fromCol, fromRow) to
// (col, row); on equal length the earlier form wins.
Text AnsiMoveSequence(int fromCol, int fromRow, int col, int row, bool absoluteOnly = false) {
    const Text csi = Text(1, kEsc) + "[";
    Text best = csi + term_detail::Digits(row) + ";" + term_detail::Digits(col) + "H";
    auto consider = [&best](const Text& candidate) {
        if (candidate.size() < best.size()) best = candidate;
    };
    if (col == 1) consider(csi + term_detail::Digits(row) + "H");
    if (row == 1) consider(csi + ";" + term_detail::Digits(col) + "H");
    if (col == 1 && row == 1) consider(csi + "H");
    if (absoluteOnly) return best;
    if (col == fromCol && row != fromRow) {
        if (row < fromRow) consider(csi + term_detail::Digits(fromRow - row) + "A");
        else consider(csi + term_detail::Digits(row - fromRow) + "B");
    }
    if (row == fromRow && col != fromCol) {
        if (col < fromCol) consider(csi + term_detail::Digits(fromCol - col) + "D");
        else consider(csi + term_detail::Digits(col - fromCol) + "C");
    }
    return best;
}

Text AvatarMoveSequence(int fromCol, int fromRow, int col, int row) {
    Text s(1, kAvatarCommand);
    if (col == fromCol && row == fromRow + 1) return s + '\x04';
    if (col == fromCol && row == fromRow - 1) return s + '\x03';
    if (row == fromRow && col == fromCol + 1) return s + '\x06';
    if (row == fromRow && col == fromCol - 1) return s + '\x05';
    return s + '\x08' + static_cast<char>(row) + static_cast<char>(col);
}

// The names of node message files that could not be deleted after they
// were shown, one per line (upper-cased, as DOS names are case-blind); they
// are not shown again in this run.
bool AlreadyShown(const Text& name) {
    const std::string& list = Screen.shownNodeMessages;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        if (list.compare(at, end - at, name) == 0) return true;
        at = end + 1;
    }
    return false;
}

// Node messages are text other callers wrote: their codes must not open
// files, run commands or hang up, whatever way this run ends.
struct UntrustedTextScope {
    UntrustedTextScope() { SetUntrustedText(true); }
    ~UntrustedTextScope() { SetUntrustedText(false); }
    UntrustedTextScope(const UntrustedTextScope&) = delete;
    UntrustedTextScope& operator=(const UntrustedTextScope&) = delete;
};

// Reads a text file line by line as a DOS program does: CR LF, a lone CR
// or a lone LF ends a line, ^Z ends the file, and each line keeps at most
// 255 characters (the rest of a longer line is skipped). The file is read
// in blocks as the lines are shown, so its size does not matter.
class TextLineReader {
public:
    explicit TextLineReader(plat::File& file) : file_(file) {}

    bool Next(Text* line) {
        line->clear();
        int c = Get();
        if (c < 0) return false;
        for (; c >= 0; c = Get()) {
            if (c == '\n') break;
            if (c == '\r') {
                int next = Get();
                if (next >= 0 && next != '\n') held_ = next;
                break;
            }
            if (line->size() < kMaxText) *line += static_cast<char>(c);
        }
        return true;
    }

private:
    int Get() {
        if (held_ >= 0) {
            int c = held_;
            held_ = -1;
            return c;
        }
        if (ended_) return -1;
        if (pos_ == len_) {
            pos_ = len_ = 0;
            if (file_.Read(buffer_, sizeof buffer_, &len_) != plat::kOk || len_ == 0) {
                ended_ = true;
                return -1;
            }
        }
        uint8_t c = static_cast<uint8_t>(buffer_[pos_++]);
        if (c == 0x1A) {
            ended_ = true;
            return -1;
        }
        return c;
    }

    plat::File& file_;
    char buffer_[4096];
    size_t pos_ = 0, len_ = 0;
    int held_ = -1;
    bool ended_ = false;
};

// A cell's character as the caller's terminal is to draw it. A control byte
// is drawn by a PC's terminal as its glyph, as the console draws it (a UTF-8
// line gets the glyph), except the screen's own controls and ESC, which act
// there: those cells, and the zero byte, go as blanks. An AVATAR terminal
// takes ^L, ^V and ^Y for commands; it draws them as a repeat of one, and so
// ESC too.
void AppendCell(Text& out, uint8_t ch) {
    const bool acts = ch == 0x00 || ch == 0x07 || ch == 0x08 || ch == 0x0A || ch == 0x0D || ch == 0x1B;
    if (Avatar() && (term_internal::IsAvatarLead(ch) || ch == 0x1B)) {
        out += '\x19';
        out += static_cast<char>(ch);
        out += '\x01';
        return;
    }
    out += static_cast<char>(acts ? ' ' : ch);
}

}  // namespace

bool StatusLineShown() { return ExitInfo.StatusPage() < kNoStatusLinePage; }

namespace term_detail {

Text Digits(unsigned value) { return std::to_string(value); }

}  // namespace term_detail

void SetForeground(uint8_t colour) {
    if (colour > 15) colour = static_cast<uint8_t>((colour & 0x0F) | 0x80);
    CurrentAttr() = static_cast<uint8_t>((CurrentAttr() & 0x70) | colour);
    ColourSync();
}

void SetBackground(uint8_t colour) {
    CurrentAttr() = static_cast<uint8_t>((CurrentAttr() & 0x8F) | ((colour & 7) << 4));
    ColourSync();
}

void HighIntensity() {
    CurrentAttr() = static_cast<uint8_t>(CurrentAttr() | 0x08);
    ColourSync();
}

void LowIntensity() {
    CurrentAttr() = static_cast<uint8_t>(CurrentAttr() & 0xF7);
    ColourSync();
}

void SyncRemoteColour() {
    const uint8_t now = CurrentAttr();
    const uint8_t old = Screen.RemoteAttr;
    if (old == now) return;
    if (Screen.AvatarMode) {
        Text s;
        if ((old & 0x7F) == (now & 0x7F) && (now & 0x80)) {
            s = "\x16\x02";
        } else {
            s = Text("\x16\x01") + static_cast<char>(now & 0x7F);
            if (now & 0x80) s += "\x16\x02";
        }
        SendAvatar(s);
        Screen.RemoteAttr = now;
    } else if (Screen.AnsiMode) {
        term_detail::RemoteOut(AnsiColourSequence(old, now));
        Screen.RemoteAttr = now;
    }
}

void MoveCursor(uint8_t column, uint8_t row) {
    plat::Console& con = LocalConsole();
    if (!Kit.DoorStarted) {
        con.GotoXY(column, row);
        return;
    }
    int col = std::min<int>(column, 80);
    int r = std::min<int>(row, 25);
    if (StatusLineShown()) r = std::min(r, 23);
    // Column or row 0 does not exist: the console would ignore the move
    // while the caller's terminal takes it as 1, and the two would part.
    col = std::max(col, 1);
    r = std::max(r, 1);
    const int fromCol = CursorColumn();
    const int fromRow = CursorRow();
    if (col == fromCol && r == fromRow) return;

    if (Avatar()) {
        SendAvatar(AvatarMoveSequence(fromCol, fromRow, col, r));
        con.GotoXY(col, r);
    } else if (Ansi()) {
        // Right after a character filled the last column, the console's
        // cursor is on the next line already while a VT-style terminal's
        // still stands in that column: a move from "here" would land a row
        // off there. Only a move to a place (not by a distance) lands right
        // on both.
        const bool absoluteOnly = con.WrappedAtEdge();
        term_detail::RemoteOut(AnsiMoveSequence(fromCol, fromRow, col, r, absoluteOnly));
        con.GotoXY(col, r);
    } else {
        // A plain terminal can only go down and along: the moves are written
        // as text so both sides follow them. Counted in advance, so a window
        // that scrolls or stopped output cannot keep this going.
        Text s;
        int c = fromCol;
        if (fromRow < r) {
            for (int i = fromRow; i < r; ++i) s += "\r\n";
            c = 1;
        }
        if (c < col) s.append(col - c, ' ');
        else if (c > col) s.append(c - col, '\x08');
        Write(s);
    }
}

void ClearScreen() {
    plat::Console& con = LocalConsole();
    if (!Kit.DoorStarted) {
        con.ClearWindow();
        return;
    }
    FlushOutput();
    Write(Text(":\x08 \x08"));
    CurrentAttr() = 3;
    Screen.RemoteAttr = 3;
    con.ClearWindow();
    if (Ansi()) {
        term_detail::RemoteOut("\x1B[0;36m\x1B[2J\x1B[H");
    } else if (Avatar()) {
        SendAvatar(Text("\x16\x01\x03\x0C"));
    } else {
        SendAvatarToPlain(Text("\x16\x01\x03\x0C"));
    }
    ShowNodeMessages();
}

void ClearToEol() {
    LocalConsole().ClearToEol();
    if (!Kit.DoorStarted) return;
    if (Avatar()) {
        SendAvatar(Text("\x16\x07"));
    } else if (Ansi()) {
        term_detail::RemoteOut("\x1B[K");
    } else {
        int col = CursorColumn();
        if (col < 80) Write(Text(80 - col, ' '));
    }
}

void RepeatOut(uint8_t ch, uint8_t count) {
    if (Screen.AvatarMode && count >= 3) {
        Text s("\x19");
        s += static_cast<char>(ch);
        s += static_cast<char>(count);
        Write(s);
    } else {
        Write(Text(count, static_cast<char>(ch)));
    }
}

void ShowNodeMessages() {
    if (!ConfigImage.MultiLine()) return;
    // Each shown file clears the screen, which looks for the next one; a
    // node that keeps writing new files faster than they are read must not
    // grow this chain without end.
    static int depth = 0;
    if (depth >= 16) return;
    struct DepthScope {
        DepthScope() { ++depth; }
        ~DepthScope() { --depth; }
    } depthScope;
    const Text name = SemaphoreDirectory() + "NODE" + term_detail::Digits(Line.NodeNumber) + ".RA";
    if (AlreadyShown(UpCaseText(name))) return;

    plat::File file;
    if (file.Open(name, plat::kModeReadDenyNone) != plat::kOk) return;
    std::vector<Text> lines;
    {
        TextLineReader reader(file);
        Text line;
        while (reader.Next(&line)) lines.push_back(line);
    }
    file.Close();

    // The file is gone (or, where we may not delete it, marked as shown)
    // before anything of it is shown: a message that clears the screen
    // looks for node messages again, and must not find itself.
    if (plat::DeleteFile(name) != plat::kOk) {
        Screen.shownNodeMessages += UpCaseText(name);
        Screen.shownNodeMessages += '\n';
    }
    {
        UntrustedTextScope untrusted;
        for (const Text& line : lines) {
            // ^A in a message waits for Enter; the text between is written
            // in pieces so each reaches both sides before the wait.
            size_t start = 0;
            for (size_t i = 0; i <= line.size(); ++i) {
                if (i < line.size() && line[i] != '\x01') continue;
                if (i > start) Write(line.substr(start, i - start));
                if (i < line.size()) Heartbeat.WaitForKeyIn("\r");
                start = i + 1;
            }
            Write("\r\n");
        }
    }
    ClearScreen();
}

void RepaintRemote() {
    if (!Kit.DoorStarted || Kit.LocalMode || !CarrierPresent()) return;
    // A plain terminal cannot be positioned: what it shows stays.
    if (!Ansi() && !Avatar()) return;
    plat::Console& con = LocalConsole();
    // With the status line on, the caller's screen is rows 1 to 23. The very
    // last cell of the bottom row is left alone: writing it scrolls many
    // terminals.
    const int lastRow = StatusLineShown() ? 23 : plat::kRows;
    uint8_t remoteAttr = 7;
    auto colour = [&](uint8_t attr) {
        if (attr == remoteAttr) return Text();
        Text seq;
        if (Ansi()) {
            seq = AnsiColourSequence(remoteAttr, attr);
        } else {
            seq = Text(1, kAvatarCommand) + '\x01' + static_cast<char>(attr & 0x7F);
            if (attr & 0x80) seq += Text(1, kAvatarCommand) + '\x02';
        }
        remoteAttr = attr;
        return seq;
    };
    Text out = Ansi() ? Text(1, kEsc) + "[0m" + kEsc + "[2J" : Text(1, kAvatarCommand) + "\x01\x07\x0C";
    int atCol = 1, atRow = 1;
    for (int row = 1; row <= lastRow; ++row) {
        const plat::Cell* cells = con.Row(row - 1);
        int end = row == lastRow ? plat::kColumns - 1 : plat::kColumns;
        // Blanks on black at the end of a row are what the clear left.
        while (end > 0 && cells[end - 1].ch == ' ' && (cells[end - 1].attr & 0xF0) == 0) --end;
        if (end == 0) continue;
        out += Ansi() ? AnsiMoveSequence(atCol, atRow, 1, row) : AvatarMoveSequence(atCol, atRow, 1, row);
        for (int col = 0; col < end; ++col) {
            out += colour(cells[col].attr);
            AppendCell(out, cells[col].ch);
        }
        atCol = end + 1;
        atRow = row;
        if (atCol > plat::kColumns) atCol = 0;   // where the terminal's cursor is then is its own business
    }
    const int col = con.WindowLeft() + con.WhereX() - 1;
    const int row = con.WindowTop() + con.WhereY() - 1;
    out += Ansi() ? Text(1, kEsc) + "[" + term_detail::Digits(row) + ";" + term_detail::Digits(col) + "H"
                  : Text(1, kAvatarCommand) + '\x08' + static_cast<char>(row) + static_cast<char>(col);
    out += colour(CurrentAttr());
    Screen.AvatarInsert = false;
    term_detail::RemoteOut(out);
    Screen.RemoteAttr = CurrentAttr();
}

uint8_t CursorColumn() { return static_cast<uint8_t>(LocalConsole().WhereX()); }
uint8_t CursorRow() { return static_cast<uint8_t>(LocalConsole().WhereY()); }

}  // namespace mivo
