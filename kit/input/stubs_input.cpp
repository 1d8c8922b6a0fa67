// Placeholders until the room is built; each is replaced by the real routine.
#include "kit/input/input.h"
#include <cstdlib>

namespace mivo {

void InstallHotKeys() {  }
void SysopQuit() {  }
void SysopPagingOptions() {  }
void SysopSecurity() {  }
void SysopLineNoise() {  }
void SysopHangUp() {  }
void SysopShell() {  }
void SysopLockOut() {  }
void SysopNextToggle() {  }
void SysopMoreTime() {  }
void SysopLessTime() {  }
void SysopKeyCommand([[maybe_unused]] int n) {  }
void TimeWarning([[maybe_unused]] uint16_t minutesLeft) {  }
void ShowStatusPage([[maybe_unused]] uint8_t page, [[maybe_unused]] bool redraw) {  }
uint8_t CallerAge() { return {}; }
uint8_t StatusAttribute() { return {}; }
uint8_t HighlightAttribute() { return {}; }
uint8_t DisplayFile([[maybe_unused]] const Text& name, [[maybe_unused]] const Text& stopKeys, [[maybe_unused]] bool paging) { return {}; }

}  // namespace mivo

