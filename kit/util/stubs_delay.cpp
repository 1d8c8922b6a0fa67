// Placeholders until this part of the room is built; each is replaced by the real routine.
#include "kit/util/util.h"
#include <cstdlib>

namespace mivo {

plat::Console& LocalConsole() { return *plat::Dev().console; }
void ConsoleOut([[maybe_unused]] uint8_t ch) {  }
void ConsoleOut([[maybe_unused]] const Text& text) {  }
bool LocalKeyWaiting() { return false; }
uint8_t LocalReadKey() { return {}; }
void PlainDelay([[maybe_unused]] uint32_t ms) {  }
uint32_t BiosTicks() { return {}; }
void DetectMultitasker() {  }
void ReleaseTimeSlice() {  }
void WriteVideoDirect([[maybe_unused]] uint8_t column, [[maybe_unused]] uint8_t row, [[maybe_unused]] const Text& text) {  }
void DoorDelay([[maybe_unused]] uint16_t ms) {  }
void ResetUtilState() {  }

MultitaskerState Multitasker;

}  // namespace mivo
