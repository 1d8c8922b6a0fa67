// DOS files on a POSIX file system: DOS-style names, drive mapping, case-blind
// lookup, open-mode bytes as OFD locks, DOS error numbers.
#include <cstdlib>

#include "platform/internal.h"

namespace plat {

std::string GetEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? value : std::string();
}

}  // namespace plat
