// Placeholders until this part of the room is built; each is replaced by the real routine.
#include "kit/term/term.h"
#include <cstdlib>

namespace mivo {

Text AvatarFilter([[maybe_unused]] uint8_t b) { return {}; }
void AnsiLocal([[maybe_unused]] uint8_t b) {  }
Text ExpandCode([[maybe_unused]] uint8_t c) { return {}; }
void SetUntrustedText([[maybe_unused]] bool on) {  }
void ResetCodeState() {  }

}  // namespace mivo
