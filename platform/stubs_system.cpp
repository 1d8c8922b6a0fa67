// Placeholders until the system layer is built; each is replaced by the real routine.
#include <cstdlib>
#include "platform/platform.h"

namespace plat {

int RunProgram(const std::string&, const std::vector<std::string>&) { return -1; }
std::vector<std::string> SplitArguments(const std::string&) { return {}; }
void SpeakerOff() {}
uint32_t RelativeCodeAddress(const void*) { return 0; }

}  // namespace plat
