// Shared by the console-side interpreters and the code expander of this room;
// not part of what the room offers to others.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/util/util.h"

namespace mivo::term_internal {

// The last row the AVATAR area commands may reach: 25, or 23 while the
// status line holds the two bottom rows.
int AreaLastRow();

// The bytes that start an AVATAR command in AvatarFilter: ^L, ^V and ^Y.
constexpr bool IsAvatarLead(uint8_t b) { return b == 0x0C || b == 0x16 || b == 0x19; }

// Insert mode of the AVATAR emulation: the cells from the cursor on move one
// to the right (column 80 is lost) so the next byte lands in a free cell; the
// bell, backspace, tab, line feed and carriage return open none.
void OpenCellAtCursor();
constexpr bool KeepsInsertGap(uint8_t b) { return (b >= 0x07 && b <= 0x0A) || b == 0x0D; }

// The bytes that ExpandCode does not return as they are while it collects
// nothing: the backtick and the control bytes ^A, ^F, ^G, ^K, ^W, ^X, ^Z.
constexpr bool IsCodeByte(uint8_t c) {
    return c == 0x60 || c == 0x01 || c == 0x06 || c == 0x07 || c == 0x0B || c == 0x17 || c == 0x18 || c == 0x1A;
}

}  // namespace mivo::term_internal
