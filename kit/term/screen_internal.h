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

// Decimal digits without leading zeros.
Text Digits(unsigned value);

}  // namespace mivo::term_detail
