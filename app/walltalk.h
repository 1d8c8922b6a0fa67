// app: the one-liner wall: its screens, its flow and its wall file WALLTALK.DAT
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kit/util/util.h"
#include "platform/platform.h"

namespace walltalk {

using mivo::Text;

// ---------------------------------------------------------------------------
// The wall file: one 1284-byte record of twelve 107-byte entries, entry 0 the
// newest line. Bytes behind a length keep what they held.
// ---------------------------------------------------------------------------

constexpr int kWallEntries = 12;
constexpr size_t kEntrySize = 107;
constexpr size_t kWallSize = kWallEntries * kEntrySize;  // 1284
constexpr size_t kNameMax = 35;
constexpr size_t kTextMax = 70;

class WallRecord : public mivo::ByteImage<kWallSize> {
public:
    Text Name(int k) const { return GetText(k * kEntrySize, kNameMax); }
    Text Line(int k) const { return GetText(k * kEntrySize + 36, kTextMax); }
    void SetName(int k, const Text& name) { SetText(k * kEntrySize, kNameMax, name); }
    void SetLine(int k, const Text& text) { SetText(k * kEntrySize + 36, kTextMax, text); }
    // Moves every entry one down; the oldest drops off and entry 0 is empty.
    void PushDown();
};

struct WallState {
    WallRecord Record;        // the copy every screen shows
    plat::File file;          // open from LoadWall until SaveWall or the end
    Text chosenName;
    // The caller's line (entry 0 of Record) waits for the wall's lock,
    // which another program kept for longer than a save takes.
    bool linePending = false;
};
extern WallState Wall;

// Name of the wall file.
Text WallFileName();

void LoadWall();
void PushDownWall();
// The application stores the chosen name and the new line into entry 0.
void SetNewestEntry(const Text& name, const Text& line);
// Writes the new line to the wall as it is on disk now: under an exclusive
// lock on the wall file the record is read again, pushed down, given the
// new entry 0 and written back in place, so a line saved meanwhile by
// another node is kept; the line is on the disk when it returns true.
// While another program holds the lock, beforeWaiting (if any) runs once
// and the lock is waited for with the door's watches running; when it
// stays held for kLockWaitMs the line is kept (Wall.linePending) and the
// result is false.
bool SaveWall(const std::function<void()>& beforeWaiting = {});
// A kept line is saved if the lock can be had now, without waiting; true
// once no line waits.
bool SavePendingLine();
// At the end of the run: a line still kept is saved if the lock can be had
// now, else logged with its text, so nothing typed is lost without a word.
// Ends nothing and throws nothing.
void SaveOrLogPendingLine();

// ---------------------------------------------------------------------------
// Screens and flow
// ---------------------------------------------------------------------------

// What the wall shows and the menu offers (the design counts them 1, 2, 0).
enum class WallView {
    Lines = 1,            // the lines are shown; V offers the names
    NamesJustShown = 2,   // the names have just been drawn
    Names = 0,            // the names are shown; V offers the lines
};

struct ViewStateRecord {
    WallView ViewState = WallView::Lines;
    bool LinesShown = false;  // the lines have been drawn once: later drawings clear first
    // The menu as it was last drawn: its label, and its cells on the
    // console. A key that changes nothing leaves it standing; it is drawn
    // again when its label changes or something else wrote over it.
    Text menuLabel;
    Text menuCells;
};
extern ViewStateRecord View;

void DrawTriColour(uint8_t c1, uint8_t c2, uint8_t c3, const Text& text);
void ClearWallArea();
void ClearEditRow();
void ShowWallLines();
void ShowWallNames();
void DrawMenu();
void ChooseName();
Text EditLine(int limit, uint8_t column, uint8_t row, uint8_t fill, uint8_t background);

void ResetWalltalkState();

// The application's main code: DoorStart, the wall, the menu, the editor.
void WalltalkMain();

}  // namespace walltalk
