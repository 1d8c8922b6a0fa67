// Placeholders until the room is built; each is replaced by the real routine.
#include "kit/input/input.h"
#include <cstdlib>

namespace mivo {

uint8_t DisplayFile([[maybe_unused]] const Text& name, [[maybe_unused]] const Text& stopKeys, [[maybe_unused]] bool paging) { return {}; }

}  // namespace mivo

