// Placeholders until this part of the room is built; each is replaced by the real routine.
#include "kit/term/term.h"
#include <cstdlib>

namespace mivo {

void SetForeground([[maybe_unused]] uint8_t colour) {  }
void SetBackground([[maybe_unused]] uint8_t colour) {  }
void HighIntensity() {  }
void LowIntensity() {  }
void SyncRemoteColour() {  }
void MoveCursor([[maybe_unused]] uint8_t column, [[maybe_unused]] uint8_t row) {  }
void ClearScreen() {  }
void ClearToEol() {  }
void RepeatOut([[maybe_unused]] uint8_t ch, [[maybe_unused]] uint8_t count) {  }
void ShowNodeMessages() {  }
uint8_t CursorColumn() { return {}; }
uint8_t CursorRow() { return {}; }
void InstallDoorDevice() {  }
void RestoreStandardFiles() {  }
bool DoorDeviceInstalled() { return false; }
void Write([[maybe_unused]] const Text& text) {  }
void WriteLn([[maybe_unused]] const Text& text) {  }
void FlushOutput() {  }
Text ReadLn() { return {}; }
void DeviceWrite([[maybe_unused]] const Text& piece) {  }
Text DeviceReadLine() { return {}; }
RegionHandle SaveRegion([[maybe_unused]] uint8_t left, [[maybe_unused]] uint8_t top, [[maybe_unused]] uint8_t width, [[maybe_unused]] uint8_t height) { return nullptr; }
// The handle is taken by value, so a caller has to move it in and gives up the block, which is
// freed once the call is over.
void RestoreRegion([[maybe_unused]] RegionHandle block) {  }
void ResetTermState() {  }

ScreenState Screen;
// Swaps bits 0 and 2 of a colour number, turning PC attribute order into ANSI order and back: 1
// (blue) gives 4, 4 gives 1, and 2 stays 2. The index must be 0 to 7, so intensity and background
// bits have to be masked off first. The extern declaration in term.h gives this const table
// external linkage.
const uint8_t ColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace mivo
