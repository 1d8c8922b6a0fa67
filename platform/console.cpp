// The local console: the 80 x 25 cell buffer that stands in for video memory,
// and the text-screen service (cursor, window, attribute) the kit draws with.
//
// Positions in the window are absolute and 1-based inside this file; callers
// see the cursor relative to the window. Every change bumps the generation so
// a renderer can skip a draw when nothing happened.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace plat {

namespace {

// A whole row of blanks in one attribute, four cells to a word: ANSI art
// scrolls the screen every line or two.
void BlankRow(Cell* row, uint8_t attr) {
    static_assert(kColumns % 4 == 0);
    const uint64_t cell = ' ' | uint64_t{attr} << 8;
    const uint64_t four = cell * 0x0001000100010001ULL;
#pragma GCC unroll 20
    for (int c = 0; c < kColumns; c += 4) std::memcpy(static_cast<void*>(row + c), &four, sizeof four);
}

}  // namespace

Console::Console() {
    for (int r = 0; r < kRows; ++r) rowAt_[r] = static_cast<uint8_t>(r);
}

Cell Console::GetCell(int col0, int row0) const {
    if (col0 < 0 || col0 >= kColumns || row0 < 0 || row0 >= kRows) return Cell{};
    return Row(row0)[col0];
}

void Console::PutCell(int col0, int row0, Cell c) {
    if (col0 < 0 || col0 >= kColumns || row0 < 0 || row0 >= kRows) return;
    if (Line(row0)[col0] == c) return;
    Line(row0)[col0] = c;
    Touch();
}

void Console::FillCells(int col0, int row0, int col1, int row1, Cell c) {
    col0 = std::max(col0, 0);
    col1 = std::min(col1, kColumns - 1);
    row0 = std::max(row0, 0);
    row1 = std::min(row1, kRows - 1);
    if (col0 > col1 || row0 > row1) return;
    for (int r = row0; r <= row1; ++r) std::fill_n(&Line(r)[col0], col1 - col0 + 1, c);
    Touch();
}

void Console::PutCells(int col0, int row0, const Cell* cells, int count) {
    if (row0 < 0 || row0 >= kRows) return;
    if (col0 < 0) {
        cells -= col0;
        count += col0;
        col0 = 0;
    }
    count = std::min(count, kColumns - col0);
    if (count <= 0) return;
    Cell* row = &Line(row0)[col0];
    if (std::equal(cells, cells + count, row)) return;
    std::copy_n(cells, count, row);
    Touch();
}

void Console::ShiftRight(int col0, int row0) {
    if (col0 < 0 || col0 >= kColumns - 1 || row0 < 0 || row0 >= kRows) return;
    Cell* row = Line(row0);
    std::copy_backward(row + col0, row + kColumns - 1, row + kColumns);
    Touch();
}

void Console::SetWindow(int left, int top, int right, int bottom) {
    left = std::clamp(left, 1, kColumns);
    right = std::clamp(right, 1, kColumns);
    top = std::clamp(top, 1, kRows);
    bottom = std::clamp(bottom, 1, kRows);
    // A window turned inside out has no cells; keep the one we have.
    if (left > right || top > bottom) return;
    winLeft_ = left;
    winTop_ = top;
    winRight_ = right;
    winBottom_ = bottom;
    curX_ = winLeft_;
    curY_ = winTop_;
    wrapped_ = false;
    Touch();
}

void Console::GotoXY(int x, int y) {
    const int ax = winLeft_ + x - 1;
    const int ay = winTop_ + y - 1;
    if (x < 1 || y < 1 || ax > winRight_ || ay > winBottom_) return;
    if (ax == curX_ && ay == curY_) return;
    curX_ = ax;
    curY_ = ay;
    wrapped_ = false;
    Touch();
}

void Console::ScrollUp() {
    const int width = winRight_ - winLeft_ + 1;
    if (width == kColumns) {
        // Whole rows: the top one leaves and comes back cleared at the bottom.
        const uint8_t freed = rowAt_[winTop_ - 1];
        std::memmove(rowAt_ + winTop_ - 1, rowAt_ + winTop_, static_cast<size_t>(winBottom_ - winTop_));
        rowAt_[winBottom_ - 1] = freed;
        BlankRow(cells_[freed], attr);
        Touch();
        return;
    }
    for (int y = winTop_; y < winBottom_; ++y)
        std::copy_n(&Line(y)[winLeft_ - 1], width, &Line(y - 1)[winLeft_ - 1]);
    std::fill_n(&Line(winBottom_ - 1)[winLeft_ - 1], width, Cell{' ', attr});
    Touch();
}

void Console::Beep() {
    ++beeps;
    // No cell changes, but a renderer that looks at the generation rings the bell.
    Touch();
}

void Console::Write(uint8_t ch) {
    if (ch != '\a') wrapped_ = false;
    switch (ch) {
        case '\r':
            curX_ = winLeft_;
            break;
        case '\n':
            if (curY_ < winBottom_) ++curY_;
            else ScrollUp();
            break;
        case '\b':
            if (curX_ > winLeft_) --curX_;
            break;
        case '\a':
            Beep();
            return;
        default:
            Line(curY_ - 1)[curX_ - 1] = Cell{ch, attr};
            // The cursor never rests beyond the right edge: the next line
            // starts at once, as on the PC's text screen.
            if (curX_ < winRight_) {
                ++curX_;
            } else {
                curX_ = winLeft_;
                wrapped_ = true;
                if (curY_ < winBottom_) ++curY_;
                else ScrollUp();
            }
            break;
    }
    Touch();
}

void Console::NextRow() {
    if (curY_ < winBottom_) ++curY_;
    else ScrollUp();
}

void Console::Write(const std::string& text) { Write(text.data(), text.size()); }

void Console::Write(const char* text, size_t length) {
    WriteRun(text, length, -1, [](const char*, const char*, uint8_t) { return RunStep{}; });
}


void Console::ClearWindow() {
    const int width = winRight_ - winLeft_ + 1;
    // The top row is cleared and copied to the others in one piece each,
    // not cleared cell by cell: AVATAR art may clear the screen for every
    // few bytes it sends.
    const Cell* top = &Line(winTop_ - 1)[winLeft_ - 1];
    std::fill_n(&Line(winTop_ - 1)[winLeft_ - 1], width, Cell{' ', attr});
    for (int y = winTop_ + 1; y <= winBottom_; ++y) std::copy_n(top, width, &Line(y - 1)[winLeft_ - 1]);
    curX_ = winLeft_;
    curY_ = winTop_;
    wrapped_ = false;
    Touch();
}

void Console::ClearToEol() {
    std::fill(&Line(curY_ - 1)[curX_ - 1], &Line(curY_ - 1)[winRight_], Cell{' ', attr});
    Touch();
}

void Console::InsertLine() {
    const int width = winRight_ - winLeft_ + 1;
    for (int y = winBottom_; y > curY_; --y)
        std::copy_n(&Line(y - 2)[winLeft_ - 1], width, &Line(y - 1)[winLeft_ - 1]);
    std::fill_n(&Line(curY_ - 1)[winLeft_ - 1], width, Cell{' ', attr});
    Touch();
}

void Console::DeleteLine() {
    const int width = winRight_ - winLeft_ + 1;
    for (int y = curY_; y < winBottom_; ++y)
        std::copy_n(&Line(y)[winLeft_ - 1], width, &Line(y - 1)[winLeft_ - 1]);
    std::fill_n(&Line(winBottom_ - 1)[winLeft_ - 1], width, Cell{' ', attr});
    Touch();
}

}  // namespace plat
