// Saving and restoring the sysop's screen around something else that uses
// it (the DOS shell, a command line started from a code). The caller's
// terminal is not touched.
#include <algorithm>
#include <array>
#include <new>

#include "kit/radata/radata.h"
#include "kit/term/screen_internal.h"
#include "kit/term/term.h"

namespace mivo {

namespace {

constexpr size_t kHeader = 8;

// A block of the whole screen, the only one whose width and height add up to
// 80 + 25: restoring it brings the status line back as well.
bool IsWholeScreen(int width, int height) { return width + height == plat::kColumns + plat::kRows; }

}  // namespace

RegionHandle SaveRegion(uint8_t left, uint8_t top, uint8_t width, uint8_t height) {
    const size_t cells = static_cast<size_t>(width) * height;
    RegionHandle block;
    try {
        block = std::make_unique<RegionBlock>();
        block->bytes.resize(cells * 2 + kHeader);
    } catch (const std::bad_alloc&) {
        // Without the memory the screen is simply not restored afterwards;
        // the door goes on.
        return nullptr;
    }
    std::vector<uint8_t>& b = block->bytes;
    b[0] = left;
    b[1] = top;
    b[2] = CursorColumn();
    b[3] = CursorRow();
    b[4] = width;
    b[5] = height;
    b[6] = Screen.RemoteAttr;
    b[7] = ExitInfo.StatusPage();

    // Each row from where it lies; a cell off the screen is kept blank, as
    // the console reads it.
    const plat::Console& con = LocalConsole();
    const int first = left - 1;
    const int end = first + width;
    const int from = std::clamp(first, 0, plat::kColumns);
    const int to = std::clamp(end, from, plat::kColumns);
    uint8_t* out = &b[kHeader];
    auto keep = [&out](plat::Cell cell) {
        *out++ = cell.ch;
        *out++ = cell.attr;
    };
    for (int r = 0; r < height; ++r) {
        const int row0 = top - 1 + r;
        if (row0 < 0 || row0 >= plat::kRows) {
            for (int c = first; c < end; ++c) keep(plat::Cell{});
            continue;
        }
        const plat::Cell* line = con.Row(row0);
        for (int c = first; c < from; ++c) keep(plat::Cell{});
        for (int c = from; c < to; ++c) keep(line[c]);
        for (int c = to; c < end; ++c) keep(plat::Cell{});
    }
    return block;
}

void RestoreRegion(RegionHandle block) {
    if (!block || block->bytes.size() < kHeader) return;
    const std::vector<uint8_t>& b = block->bytes;
    const uint8_t left = b[0], top = b[1], column = b[2], row = b[3];
    const uint8_t width = b[4], height = b[5], attr = b[6], page = b[7];

    plat::Console& con = LocalConsole();
    con.GotoXY(column, row);
    CurrentAttr() = attr;
    Screen.RemoteAttr = attr;

    // A row at a time, each put in one piece.
    size_t at = kHeader;
    std::array<plat::Cell, 256> cells;
    for (int r = 0; r < height && at + 2 * width <= b.size(); ++r) {
        for (int c = 0; c < width; ++c, at += 2) cells[c] = plat::Cell{b[at], b[at + 1]};
        con.PutCells(left - 1, top - 1 + r, cells.data(), width);
    }

    if (IsWholeScreen(width, height)) {
        DoorActions.ShowStatusPage(page);
        // Drawing the status line may set the console window, which moves
        // the cursor; the saved position is what the sysop left.
        con.GotoXY(column, row);
        CurrentAttr() = attr;
    }
}

DoorActionSlot DoorActions;
StopKeyFilter StopKeys;

void ResetTermState() {
    term_detail::ResetDeviceState();
    StopKeys.Clear();
    Screen = ScreenState{};
    if (LocalConsolePresent()) CurrentAttr() = 7;
    ResetFossilState();
    ResetCodeState();
}

}  // namespace mivo
