// The art pack's ANSI screens as a sysop would take them for his title:
// every .ans file of the shared art, unchanged, in name order. Empty where
// no art pack is there.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::filesystem::path> ArtPackScreens() {
    std::vector<std::filesystem::path> screens;
    for (const std::string& dir : {std::string(MIVO_SOURCE_DIR) + "/../shared/art", std::string("/work/shared/art")}) {
        if (!screens.empty() || !std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".ans") screens.push_back(entry.path());
    }
    std::sort(screens.begin(), screens.end());
    return screens;
}

}  // namespace testsupport
