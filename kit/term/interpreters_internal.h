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

void ResetAvatarState();
void ResetAnsiState();

// What the door text device asks to hand on runs of ordinary text without
// taking each byte through the three interpreters.

// How many of the next count bytes AvatarFilter would pass on unchanged,
// none of them being ^L, ^V or ^Y: all of them while it collects no command,
// fewer when a running repeat pattern has less of its allowance left, none
// while it collects. The bytes counted are taken from the allowance as the
// filter itself would take them.
size_t AvatarTakePlain(size_t count);

// The bytes that start an AVATAR command in AvatarFilter: ^L, ^V and ^Y.
constexpr bool IsAvatarLead(uint8_t b) { return b == 0x0C || b == 0x16 || b == 0x19; }

// The bytes that ExpandCode does not return as they are while it collects
// nothing: the backtick and the control bytes ^A, ^F, ^G, ^K, ^W, ^X, ^Z.
constexpr bool IsCodeByte(uint8_t c) {
    return c == 0x60 || c == 0x01 || c == 0x06 || c == 0x07 || c == 0x0B || c == 0x17 || c == 0x18 || c == 0x1A;
}

// True while ExpandCode collects nothing (no backtick code, no ^K or ^X
// collection, no ^F or ^K waiting for its character): then it returns every
// byte except the backtick and the control bytes it acts on as it is.
bool CodesIdle();

// AnsiLocal for each byte of the text, first to last, with the text between
// escape sequences written to the console in one go.
void AnsiLocalText(const char* text, size_t length);

}  // namespace mivo::term_internal
