// What the screen writer, the door text device and the screen regions share
// inside kit/term (not for other rooms).
#pragma once

#include "kit/term/term.h"

namespace mivo::term_detail {

// The screen writer's own sequences for the caller. While the door text
// device is processing a piece they join the text gathered for the caller,
// so every byte keeps its place; otherwise they go out at once.
void RemoteOut(const Text& bytes);

// Puts the device back to its program-start state (nothing gathered, no
// piece in progress, standard streams restored).
void ResetDeviceState();

// With on, the door text device takes every byte through AvatarFilter,
// ExpandCode and AnsiLocal one at a time, as it does for the bytes those
// act on, instead of passing runs of ordinary text whole. Only tests that
// hold the two against each other set it; ResetDeviceState clears it.
void SetByteAtATime(bool on);

// Decimal digits without leading zeros.
Text Digits(unsigned value);

}  // namespace mivo::term_detail
