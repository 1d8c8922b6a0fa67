// Placeholders until the serial backends is built; each is replaced by the real routine.
#include <cstdlib>
#include "platform/platform.h"

namespace plat {

std::unique_ptr<SerialPort> OpenComPort(uint32_t) { return nullptr; }

}  // namespace plat
