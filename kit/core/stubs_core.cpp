// Placeholders until the room is built; each is replaced by the real routine.
#include "kit/core/core.h"
#include <cstdlib>

namespace mivo {

void ResetKit() {  }
// Returns 0 without ever calling `application`.
int RunDoor([[maybe_unused]] const std::function<void()>& application, [[maybe_unused]] const char* argv0) { return {}; }
void DoorInit([[maybe_unused]] const char* argv0) {  }
void DoorStart() {  }
// Must not return: CheckSignalEvents has no break after its HangUp call, so control would fall
// into the next case. The abort ignores `exitCode` and runs no destructors.
void EndDoor([[maybe_unused]] uint8_t exitCode) { std::abort();  }
// DisplaySource::Fill relies on this not returning, or it would go on to use the byte count of a
// failed read.
void RunError([[maybe_unused]] int code) { std::abort();  }
void RunErrorAt([[maybe_unused]] int code, [[maybe_unused]] uint32_t faultAddress) { std::abort();  }
void DoorExitHandler([[maybe_unused]] DoorEnd& end) {  }
Text FaultAddressText([[maybe_unused]] uint32_t address) { return {}; }
void WriteConsoleLine([[maybe_unused]] const Text& text) {  }
void DetectBbs() {  }
bool FindRaFile([[maybe_unused]] const Text& fileName, [[maybe_unused]] const Text& variableName) { return false; }
void ReadExitInfo() {  }
void WriteExitInfo() {  }
void ReadDorInfo() {  }
void WriteUserOn() {  }
void AccountTicks() {  }
void CheckTimeAndCarrier() {  }
// With the minutes left unchanged, SysopLockOut's loop ends through its check that nothing moved.
void AdjustTime([[maybe_unused]] int16_t minutes) {  }
void RunExternal([[maybe_unused]] const Text& command) {  }
void TestFileLocking() {  }
int LockRegion([[maybe_unused]] plat::File& file, [[maybe_unused]] uint32_t start, [[maybe_unused]] uint32_t count, [[maybe_unused]] uint32_t recordSize) { return {}; }
int UnlockRegion([[maybe_unused]] plat::File& file, [[maybe_unused]] uint32_t start, [[maybe_unused]] uint32_t count, [[maybe_unused]] uint32_t recordSize) { return {}; }
ExpandedCommand ExpandStarCodes([[maybe_unused]] const Text& command) { return {}; }

}  // namespace mivo

namespace mivo {
CoreState Core;
// The minutes left are unsigned 16-bit: charging one at 0 wraps to 65535, which
// CheckTimeAndCarrier catches as above 60000.
ExitInfoRecord ExitInfo;
}  // namespace mivo
