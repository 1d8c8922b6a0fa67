// Saving and restoring the sysop's screen around something else that uses
// it (the DOS shell, a command line started from a code). The caller's
// terminal is not touched.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "kit/radata/radata.h"
#include "kit/term/screen_internal.h"
#include "kit/term/term.h"

namespace mivo {

namespace {

constexpr size_t kHeader = 8;

// A cell in the block is its character, then its attribute: the console's
// own cells, so whole rows are copied as they lie.
constexpr size_t kCellBytes = 2;
static_assert(std::is_trivially_copyable_v<plat::Cell> && sizeof(plat::Cell) == kCellBytes &&
              offsetof(plat::Cell, ch) == 0 && offsetof(plat::Cell, attr) == 1);

uint8_t* CellBytes(plat::Cell cell, uint8_t* out) {
    out[0] = cell.ch;
    out[1] = cell.attr;
    return out + kCellBytes;
}

// A block of the whole screen, the only one whose width and height add up to
// 80 + 25: restoring it brings the status line back as well.
bool IsWholeScreen(int width, int height) { return width + height == plat::kColumns + plat::kRows; }

}  // namespace

RegionHandle SaveRegion(uint8_t left, uint8_t top, uint8_t width, uint8_t height) {
    const size_t cells = static_cast<size_t>(width) * height;
    RegionHandle block;
    try {
        block = std::make_unique<RegionBlock>();
        block->bytes.resize(cells * kCellBytes + kHeader);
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

    // Each row from where it lies, in one copy; a cell off the screen is kept
    // blank, as the console reads it.
    const plat::Console& con = LocalConsole();
    const int first = left - 1;
    const int from = std::clamp(first, 0, plat::kColumns);
    const int to = std::clamp(first + static_cast<int>(width), from, plat::kColumns);
    uint8_t* out = &b[kHeader];
    const auto blanks = [&out](int count) {
        for (int i = 0; i < count; ++i) out = CellBytes(plat::Cell{}, out);
    };
    for (int r = 0; r < height; ++r) {
        const int row0 = top - 1 + r;
        if (row0 < 0 || row0 >= plat::kRows) {
            blanks(width);
            continue;
        }
        blanks(from - first);
        std::memcpy(out, con.Row(row0) + from, kCellBytes * static_cast<size_t>(to - from));
        out += kCellBytes * static_cast<size_t>(to - from);
        blanks(first + width - to);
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
    for (int r = 0; r < height && at + kCellBytes * width <= b.size(); ++r) {
        std::memcpy(cells.data(), &b[at], kCellBytes * width);
        at += kCellBytes * width;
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
