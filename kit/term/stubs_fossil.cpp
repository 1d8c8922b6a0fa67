// Placeholders until this part of the room is built; each is replaced by the real routine.
#include "kit/term/term.h"
#include <cstdlib>

namespace mivo {

void SetFossilPort([[maybe_unused]] uint16_t port) {  }
void FossilInit() {  }
void FossilDeinit() {  }
uint16_t FossilStatus() { return {}; }
void SendRemoteChar([[maybe_unused]] uint8_t b) {  }
void SendRemote([[maybe_unused]] const Text& text) {  }
uint8_t FossilReadChar() { return {}; }
bool RemoteCharWaiting() { return false; }
bool CarrierPresent() { return false; }
void WaitOutputDrained() {  }
void SetDtr([[maybe_unused]] bool on) {  }
void StartFossil() {  }
void FossilPurgeOutput() {  }
void FossilBreak([[maybe_unused]] bool on) {  }
int FossilFd() { return {}; }
void ResetFossilState() {  }

FossilState Fossil;

}  // namespace mivo
