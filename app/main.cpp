// walltalk: the one-liner wall door. Started without arguments, as
// RemoteAccess starts it, the BBS's files and the environment tell it
// everything. Under another BBS, -d FILE (--dropfile FILE) names the drop
// file that BBS left: DOOR32.SYS, DOOR.SYS or DORINFOn.DEF.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/walltalk.h"
#include "kit/core/core.h"
#include "platform/platform.h"

namespace {

// The drop file named on the command line; false when -d has no file.
bool DropFileArgument(int argc, char** argv, std::string* path) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-d") == 0 || std::strcmp(a, "--dropfile") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return false;
            *path = argv[++i];
        } else if (std::strncmp(a, "--dropfile=", 11) == 0) {
            if (a[11] == '\0') return false;
            *path = a + 11;
        } else if (std::strncmp(a, "-d", 2) == 0) {
            *path = a + 2;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dropFile;
    if (!DropFileArgument(argc, argv, &dropFile)) {
        std::fputs("walltalk: -d and --dropfile need the name of a drop file (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)\n",
                   stderr);
        return 2;
    }
    if (!dropFile.empty()) mivo::UseDropFile(dropFile);
    plat::UseRealDevices();
    const int code = mivo::RunDoor(&walltalk::WalltalkMain, argv[0]);
    // The sysop's terminal comes back, and the messages the door showed
    // before it ran are printed there so they can still be read.
    plat::ShutdownDevices();
    return code;
}
