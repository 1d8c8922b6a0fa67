// Placeholder until the wall is built.
#include "app/walltalk.h"
#include "kit/core/core.h"

namespace walltalk {
void WalltalkMain() { mivo::DoorStart(); }
}  // namespace walltalk
