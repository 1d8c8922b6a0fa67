// Shared by the console-side interpreters and the code expander of this room;
// not part of what the room offers to others.
#pragma once

#include <cstdint>

#include "kit/util/util.h"

namespace mivo::term_internal {

// The last row the AVATAR area commands may reach: 25, or 23 while the
// status line holds the two bottom rows.
int AreaLastRow();

// The console cursor as a screen position (column and row from 1), whatever
// window is set.
int CursorScreenColumn();
int CursorScreenRow();

void ResetAvatarState();
void ResetAnsiState();

}  // namespace mivo::term_internal
