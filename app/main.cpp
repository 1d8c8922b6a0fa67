// walltalk: the one-liner wall door. It takes no command-line arguments; the
// BBS's files and the environment tell it everything.
#include "app/walltalk.h"
#include "kit/core/core.h"
#include "platform/platform.h"

int main(int /*argc*/, char** argv) {
    plat::UseRealDevices();
    const int code = mivo::RunDoor(&walltalk::WalltalkMain, argv[0]);
    // The sysop's terminal comes back, and the messages the door showed
    // before it ran are printed there so they can still be read.
    plat::ShutdownDevices();
    return code;
}
