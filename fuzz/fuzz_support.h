// What the fuzz targets share: a scratch directory for the files made of an
// input, and a check that stops the run when an invariant breaks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// A directory of this target's own, made on first use and removed when the
// program ends.
inline const std::string& ScratchDirectory(const char* target) {
    static std::string directory;
    if (directory.empty()) {
        std::string pattern = "/tmp/mivo-fuzz-" + std::string(target) + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        directory = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        });
    }
    return directory;
}

inline void Check(const char* target, bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", target, what);
        std::abort();
    }
}

}  // namespace fuzzsupport
