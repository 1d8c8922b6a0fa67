// Placeholders until this part of the room is built; each is replaced by the real routine.
#include "kit/radata/radata.h"
#include <cstdlib>

namespace mivo {

void FindSystemPath() {  }
void ReadConfigFiles() {  }
void ApplyLimits([[maybe_unused]] uint16_t level) {  }
void ResetConfigState() {  }

ConfigState Config;
ConfigImageRecord ConfigImage;
ModemImageRecord ModemImage;

}  // namespace mivo
