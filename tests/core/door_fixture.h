// A door run inside the test process: the platform's twins, a fresh kit, a
// temporary BBS directory as the current directory, and the environment
// variables the door reads put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/core/core.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "platform/platform.h"
#include "platform/testing/testing.h"
#include "tools/fixtures/bbs.h"

namespace coretest {

namespace fs = std::filesystem;

// Environment variables the door looks at; each test starts without them.
inline const char* const kDoorVariables[] = {"RA",        "COMSPEC",           "MIVO_DRIVE_C",       "MIVO_COM1",
                                             "MIVO_COM2", "MIVO_SYSOP_SCREEN", "MIVO_CALLER_CHARSET"};

class DoorTest : public ::testing::Test {
public:
    void SetUp() override {
        for (const char* name : kDoorVariables) {
            const char* v = std::getenv(name);
            if (v != nullptr) savedEnv_[name] = v;
            unsetenv(name);
        }
        savedCwd_ = fs::current_path();
        char pattern[] = "/tmp/wtcoreXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
        mivo::ResetKit();
        devices_.clock.Set(plat::DateTime{2026, 12, 22, 2, 2, 14, 0, 0});
        options_ = fixtures::BbsOptions{};
        options_.directory = dir_;
    }

    void TearDown() override {
        mivo::ResetKit();
        std::error_code ec;
        fs::current_path(savedCwd_, ec);
        fs::remove_all(dir_, ec);
        for (const char* name : kDoorVariables) {
            auto it = savedEnv_.find(name);
            if (it != savedEnv_.end()) setenv(name, it->second.c_str(), 1);
            else unsetenv(name);
        }
    }

    std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
    bool Exists(const std::string& name) const { return fs::exists(Path(name)); }
    std::vector<uint8_t> Bytes(const std::string& name) const { return fixtures::ReadFileBytes(Path(name)); }

    void WriteBbs() { fixtures::WriteBbs(options_); }

    // Runs the door with the application's main code; the program file is
    // in the BBS directory.
    int Run(const std::function<void()>& application) {
        const std::string program = Path("WALLTALK");
        return mivo::RunDoor(application, program.c_str());
    }
    int RunStartOnly() {
        return Run([] { mivo::DoorStart(); });
    }

    // Everything the local console shows, as one text.
    std::string Screen() const { return devices_.ScreenText(); }

    // Advances the virtual clock by exactly n BIOS ticks.
    void AdvanceTicks(uint32_t n) {
        const uint32_t start = mivo::BiosTicks();
        const int64_t guess = static_cast<int64_t>(n) * 65536000 / 1193180;
        if (guess > 1) devices_.clock.Advance(guess - 1);
        while ((mivo::BiosTicks() + plat::kTicksPerDay - start) % plat::kTicksPerDay < n) devices_.clock.Advance(1);
    }

    std::string LogText() const {
        if (!Exists("RA.LOG")) return {};
        const std::vector<uint8_t> b = Bytes("RA.LOG");
        return std::string(b.begin(), b.end());
    }

    plat::testing::TestDevices devices_;
    fixtures::BbsOptions options_;
    std::string dir_;

private:
    fs::path savedCwd_;
    std::map<std::string, std::string> savedEnv_;
};

// Parts of the kit that other rooms build and that some checks here need.
// A check that cannot be made yet says so instead of failing.
inline bool ConsoleLinesArrive() {
    plat::testing::TestDevices probe;
    mivo::WriteLn("probe");
    return probe.ScreenText().find("probe") != std::string::npos;
}

// Text through the door text device reaches the console through the local
// ANSI interpreter.
inline bool DeviceLinesArrive() {
    plat::testing::TestDevices probe;
    for (char c : std::string("probe")) mivo::AnsiLocal(static_cast<uint8_t>(c));
    return probe.ScreenText().find("probe") != std::string::npos;
}

inline bool BbsLogWrites() {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/wtlogXXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    const std::string log = std::string(pattern) + "/PROBE.LOG";
    const mivo::ConfigImageRecord kept = mivo::ConfigImage;
    mivo::ConfigImage.SetLogFileName(log);
    mivo::WriteBbsLog("probe");
    mivo::ConfigImage = kept;
    const bool wrote = fs::exists(log);
    std::error_code ec;
    fs::remove_all(pattern, ec);
    return wrote;
}

}  // namespace coretest
