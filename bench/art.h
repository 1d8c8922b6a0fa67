// The shared ANSI art as the benches show it: every .ans screen in name order,
// each up to its end-of-file mark (the SAUCE record behind it is no picture),
// repeated to the size asked for. Control bytes other than ESC and the line
// ends are door codes to the output path (a ^A waits for Enter), not picture,
// and are left out. MIVO_ART_DIR names another folder of screens.
//
// ArtPackOfSize is the same art as an art pack ships it: the screens with
// all their bytes, repeated, and one end-of-file mark and SAUCE record at the
// end, so the door shows it as a picture (its control bytes are glyphs).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace benchart {

// The screens one after another, up to their end-of-file marks; with
// `pictures` every byte of them, else without the control bytes that are
// door codes. `sauce` gets the first SAUCE record found behind one.
inline std::string ArtScreens(bool pictures = false, std::string* sauce = nullptr) {
    std::vector<std::string> dirs;
    if (const char* d = std::getenv("MIVO_ART_DIR")) dirs.push_back(d);
    dirs.push_back(std::string(MIVO_SOURCE_DIR) + "/../shared/art");
    dirs.push_back("/work/shared/art");
    std::string one;
    for (const std::string& dir : dirs) {
        std::error_code ec;
        std::vector<std::filesystem::path> names;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.path().extension() == ".ans") names.push_back(e.path());
        std::sort(names.begin(), names.end());
        for (const std::filesystem::path& n : names) {
            std::ifstream f(n, std::ios::binary);
            std::string s((std::istreambuf_iterator<char>(f)), {});
            const size_t record = s.rfind("SAUCE00");
            if (sauce != nullptr && sauce->empty() && record != std::string::npos && s.size() - record == 128)
                *sauce = s.substr(record);
            s.resize(std::min(s.size(), s.find('\x1A')));
            if (pictures) {
                one += s;
                continue;
            }
            for (char c : s)
                if (static_cast<uint8_t>(c) >= 0x20 || c == '\x1B' || c == '\r' || c == '\n') one += c;
        }
        if (!one.empty()) break;
    }
    if (one.empty()) {
        std::fprintf(stderr, "no ANSI art found (set MIVO_ART_DIR)\n");
        std::exit(1);
    }
    return one;
}

// The screens one after another until there are at least `target` bytes.
inline std::string ArtOfSize(size_t target) {
    const std::string one = ArtScreens();
    std::string all;
    while (all.size() < target) all += one;
    return all;
}

// The art pack's way: the screens repeated until there are at least
// `target` bytes, then ^Z and one SAUCE record whose file size is theirs.
inline std::string ArtPackOfSize(size_t target) {
    std::string sauce;
    const std::string one = ArtScreens(true, &sauce);
    if (sauce.empty()) {
        sauce.assign(128, '\0');
        sauce.replace(0, 7, "SAUCE00");
        sauce[94] = 1;   // a character screen
        sauce[95] = 1;   // of ANSI
    }
    std::string all;
    while (all.size() < target) all += one;
    const auto size = static_cast<uint32_t>(all.size());
    for (int k = 0; k < 4; ++k) sauce[90 + k] = static_cast<char>(size >> (8 * k));
    all += '\x1A';
    all += sauce;
    return all;
}

}  // namespace benchart
