// The door's screens: the wall, the menu, the name question and the line editor.
#include <iostream>

#include "app/walltalk.h"
#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/term/term.h"

namespace walltalk {

ViewStateRecord View;

namespace {

constexpr uint8_t kDarkGrey = 8;
constexpr uint8_t kGreen = 2;
constexpr uint8_t kLightGreen = 10;
constexpr uint8_t kDot = 0xF9;        // the small centred dot of code page 437
using plat::kBackspace;
using plat::kEnter;
using plat::kEsc;

// One ordinary write of the program's standard output.
void Out(const Text& text) { std::cout << text; }

// A character of the wall or of the editor shown as it was typed: a backtick
// is doubled, so the code expander shows it instead of starting a code, and
// a control byte (only a damaged or hostile WALLTALK.DAT, or a handle, holds
// one) is shown as the kit's stand-in, so nothing of it acts on either
// screen.
Text Shown(uint8_t ch) { return mivo::InertText(Text(1, static_cast<char>(ch))); }

// Reads a key; an extended key (0 and its scan code) is read whole and
// reported as 0, so a scan code is never taken for a letter.
uint8_t ReadKey() {
    uint8_t key = mivo::GetKey();
    if (key == 0) mivo::GetKey();
    return key;
}

// The three colour flashes of a cell of the editor, 75 ms apart.
void FlashCell(uint8_t column, uint8_t row, const Text& shown, bool lastDelay) {
    const uint8_t colours[3] = {kDarkGrey, kGreen, kLightGreen};
    for (int i = 0; i < 3; ++i) {
        mivo::MoveCursor(column, row);
        mivo::SetForeground(colours[i]);
        Out(shown);
        if (i < 2 || lastDelay) mivo::DoorDelay(75);
    }
}

// Wall lines and names are what callers typed: shown as data (DrawTriColour
// shows every character inert).
void DrawWallText(const Text& text) { DrawTriColour(kDarkGrey, kGreen, kLightGreen, text); }

}  // namespace

void DrawTriColour(uint8_t c1, uint8_t c2, uint8_t c3, const Text& text) {
    int p = 1;
    for (unsigned char ch : text) {
        if (ch == ' ') p = 0;
        ++p;
        mivo::SetForeground(p <= 2 ? c1 : p <= 4 ? c2 : c3);
        Out(Shown(ch));
    }
}

void ClearWallArea() {
    for (uint8_t row = 7; row <= 18; ++row) {
        mivo::MoveCursor(10, row);
        Out(Text(62, ' '));
    }
    mivo::MoveCursor(10, 19);
}

void ClearEditRow() {
    mivo::MoveCursor(10, 18);
    Out(Text(62, ' '));
}

void ShowWallLines() {
    if (View.LinesShown) ClearWallArea();
    for (int i = 0; i < kWallEntries; ++i) {
        mivo::MoveCursor(10, static_cast<uint8_t>(7 + i));
        DrawWallText(Wall.Record.Line(kWallEntries - 1 - i));
    }
    View.LinesShown = true;
}

void ShowWallNames() {
    ClearWallArea();
    for (int i = 0; i < kWallEntries; ++i) {
        mivo::MoveCursor(10, static_cast<uint8_t>(7 + i));
        DrawWallText(Wall.Record.Name(kWallEntries - 1 - i));
    }
}

void DrawMenu() {
    const Text label = View.ViewState == WallView::Lines ? "Names" : "Lines";
    mivo::MoveCursor(22, 20);
    mivo::SetForeground(kDarkGrey);
    Out(".\xF9[");
    mivo::SetForeground(kLightGreen);
    Out("W");
    DrawTriColour(kDarkGrey, kGreen, kLightGreen, "]rite a Line [");
    mivo::SetForeground(kLightGreen);
    Out("V");
    DrawTriColour(kDarkGrey, kGreen, kLightGreen, "]iew " + label + " [");
    mivo::SetForeground(kLightGreen);
    Out("Q");
    DrawTriColour(kDarkGrey, kGreen, kLightGreen, "]uit");
    mivo::SetForeground(kDarkGrey);
    Out(" \xF9.");
}

namespace {

// The menu's stretch of row 20 (columns 22-60) on the console: characters
// and attributes.
constexpr int kMenuFirst = 22, kMenuLast = 60, kMenuRow = 20;

Text MenuCells() {
    Text cells;
    const plat::Cell* row = mivo::LocalConsole().Row(kMenuRow - 1);
    for (int column = kMenuFirst; column <= kMenuLast; ++column) {
        cells.push_back(static_cast<char>(row[column - 1].ch));
        cells.push_back(static_cast<char>(row[column - 1].attr));
    }
    return cells;
}

bool MenuStands() {
    const plat::Cell* row = mivo::LocalConsole().Row(kMenuRow - 1);
    const Text& drawn = View.menuCells;
    if (drawn.size() != 2 * (kMenuLast - kMenuFirst + 1)) return false;
    for (int column = kMenuFirst, i = 0; column <= kMenuLast; ++column, i += 2) {
        if (row[column - 1].ch != static_cast<uint8_t>(drawn[i]) ||
            row[column - 1].attr != static_cast<uint8_t>(drawn[i + 1]))
            return false;
    }
    return true;
}

// Draws the menu unless it stands on the screen as it should.
void ShowMenu() {
    const char* label = View.ViewState == WallView::Lines ? "Names" : "Lines";
    if (View.menuLabel == label && MenuStands()) return;
    DrawMenu();
    View.menuLabel = label;
    View.menuCells = MenuCells();
}

}  // namespace

void ChooseName() {
    mivo::MoveCursor(18, 20);
    mivo::SetForeground(kDarkGrey);
    Out(".\xF9");
    const char* pieces[3][2] = {{" Use your [", "N"}, {"]ame or [", "H"}, {"]andle or [", "C"}};
    for (const auto& piece : pieces) {
        DrawTriColour(kDarkGrey, kGreen, kLightGreen, piece[0]);
        mivo::SetForeground(kLightGreen);
        Out(piece[1]);
    }
    DrawTriColour(kDarkGrey, kGreen, kLightGreen, "]oward?");
    mivo::SetForeground(kDarkGrey);
    Out(" \xF9.");
    for (;;) {
        switch (ReadKey()) {
            case 'N': case 'n': Wall.chosenName = mivo::ExitInfo.UserName(); return;
            case 'H': case 'h': Wall.chosenName = mivo::ExitInfo.UserHandle(); return;
            case 'C': case 'c': Wall.chosenName = "a Lame Coward"; return;
            default: break;
        }
    }
}

Text EditLine(int limit, uint8_t column, uint8_t row, uint8_t fill, uint8_t background) {
    mivo::MoveCursor(column, row);
    mivo::SetBackground(background);
    for (int i = 0; i < limit; ++i) {
        mivo::SetForeground(kLightGreen);
        Out(Text(1, static_cast<char>(fill)));
    }
    Text line;
    mivo::MoveCursor(column, row);
    for (;;) {
        const uint8_t key = mivo::GetKey();
        if (key == 0) {
            mivo::GetKey();   // the scan code of an extended key: both ignored
            continue;
        }
        if (key == kEnter) return line;
        if (key == kEsc) mivo::EndDoor(0);
        if (key >= 32 && key <= 148) {
            if (static_cast<int>(line.size()) >= limit) continue;
            const auto cell = static_cast<uint8_t>(column + line.size());
            FlashCell(cell, row, Shown(key), true);
            line += static_cast<char>(key);
            if (static_cast<int>(line.size()) == limit)
                mivo::MoveCursor(static_cast<uint8_t>(column + limit - 1), row);
            continue;
        }
        if (key == kBackspace && !line.empty()) {
            line.pop_back();
            const auto cell = static_cast<uint8_t>(column + line.size());
            FlashCell(cell, row, Text(1, static_cast<char>(fill)), false);
            mivo::MoveCursor(cell, row);
        }
        // Every other key changes nothing.
    }
}

void ResetWalltalkState() {
    Wall.Record.Clear();
    Wall.file.Close();
    Wall.chosenName.clear();
    Wall.linePending = false;
    View = ViewStateRecord{};
}

namespace {

// The messages of row 20 while a line is saved, each 48 columns wide.
void ShowSaveMessage(const Text& message) {
    mivo::MoveCursor(17, 20);
    DrawTriColour(kDarkGrey, kGreen, kLightGreen, message);
}
const Text kSavingLine = Text(16, ' ') + ".\xF9" "Saving Line\xF9." + Text(17, ' ');
const Text kPressEnter = Text(16, ' ') + ".\xF9" "Press Enter\xF9." + Text(17, ' ');
// Another program kept the wall locked for as long as the door waits: the
// line stays with the door, which saves it once the lock comes.
const Text kWallBusy = Text(12, ' ') + ".\xF9" "Wall Busy, Line Kept\xF9." + Text(12, ' ');
const Text kSavedLater = Text(10, ' ') + ".\xF9" "Line Saved, Press Enter\xF9." + Text(11, ' ');

// Between these pauses of two ticks a kept line asks for the wall's lock
// again, without waiting for it.
constexpr uint16_t kRetryMs = 110;

// A pause of ms in which a kept line is saved as soon as the lock can be had.
void PauseSavingKeptLine(uint16_t ms) {
    for (uint16_t waited = 0; waited < ms; waited = static_cast<uint16_t>(waited + kRetryMs)) {
        mivo::DoorDelay(kRetryMs);
        SavePendingLine();
    }
}

// Until a key waits: a kept line is saved as soon as the lock can be had,
// and the caller is told.
void WaitForKeySavingKeptLine() {
    while (Wall.linePending && !mivo::PollInput()) {
        mivo::DoorDelay(kRetryMs);
        if (SavePendingLine()) ShowSaveMessage(kSavedLater);
    }
}

// At every end of the run after the line editor: a kept line goes to the
// wall if it can now, or into the log with its text.
struct KeptLineAtTheEnd {
    ~KeptLineAtTheEnd() { SaveOrLogPendingLine(); }
};

}  // namespace

void WalltalkMain() {
    KeptLineAtTheEnd keptLine;
    mivo::DoorStart();
    LoadWall();
    mivo::ClearScreen();
    View.LinesShown = false;

    mivo::DisplayFile(mivo::Directories.ProgramDirectory + "Walltalk.ans", "", false);

    mivo::SetForeground(kDarkGrey);
    mivo::MoveCursor(29, 22);
    Out("WALLTALKER\xDF" "BY\xDE" "BRINDLE");

    ShowWallLines();
    mivo::SetForeground(kDarkGrey);
    // LinesShown stays set from here on: every later drawing of the lines
    // (back from the names, after the push-down, after the save) clears the
    // area first, so a shorter line never leaves the tail of a longer line
    // or name behind it on the caller's screen.

    View.ViewState = WallView::Lines;
    for (bool choosing = true; choosing;) {
        if (View.ViewState == WallView::NamesJustShown) View.ViewState = WallView::Names;
        ShowMenu();
        switch (ReadKey()) {
            case 'W': case 'w':
                ChooseName();
                choosing = false;
                break;
            case 'V': case 'v':
                if (View.ViewState == WallView::Lines) {
                    ShowWallNames();
                    View.ViewState = WallView::NamesJustShown;
                } else if (View.ViewState == WallView::Names) {
                    ShowWallLines();
                    View.ViewState = WallView::Lines;
                }
                break;
            case 'Q': case 'q':
                mivo::EndDoor(0);
            default:
                break;
        }
    }

    mivo::MoveCursor(17, 20);
    DrawTriColour(kDarkGrey, kGreen, kLightGreen, "     .\xF9< Enter > = Save \xFA\xF9\xFA < Esc > = Abort\xF9. ");
    PushDownWall();
    ShowWallLines();

    mivo::MoveCursor(9, 18);
    const Text line = EditLine(61, 10, 18, kDot, 0);
    // The line is on the wall before anything else happens: the pause below
    // watches the carrier, and a caller who hangs up once he has pressed
    // Enter must still find his line there next time. While another node
    // holds the wall, the caller sees that his line is being saved.
    bool saved = true;
    bool savingShown = false;
    if (!line.empty()) {
        SetNewestEntry(Wall.chosenName, line);
        saved = SaveWall([&savingShown] {
            ShowSaveMessage(kSavingLine);
            savingShown = true;
        });
    }
    mivo::MoveCursor(17, 20);

    if (line.empty()) {
        mivo::MoveCursor(17, 20);
        DrawTriColour(kDarkGrey, kGreen, kLightGreen,
                      Text(13, ' ') + ".\xF9" "Aborting Line\xF9." + Text(17, ' '));
        mivo::DoorDelay(1100);
        mivo::EndDoor(0);
    }
    if (saved) {
        if (!savingShown) DrawTriColour(kDarkGrey, kGreen, kLightGreen, kSavingLine);
        mivo::DoorDelay(1100);
    } else {
        DrawTriColour(kDarkGrey, kGreen, kLightGreen, kWallBusy);
        PauseSavingKeptLine(1100);
    }

    ShowSaveMessage(Wall.linePending || saved ? kPressEnter : kSavedLater);
    ClearEditRow();
    ShowWallLines();
    for (;;) {
        WaitForKeySavingKeptLine();
        if (ReadKey() == kEnter) break;
    }
}

}  // namespace walltalk
