// A door run inside the test process: the platform's twins, the kit's state
// reset, and the door marked as started so the key reader runs in full.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "platform/testing/testing.h"

namespace inputtest {

// A scratch directory for the files of one test, removed afterwards. Its
// name ends in '/', so kit texts can put file names right behind it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mivo-input-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
        path_ = pattern + "/";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string Put(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(path_ + name).parent_path());
        std::ofstream(path_ + name, std::ios::binary) << bytes;
        return path_ + name;
    }
    bool Has(const std::string& name) const { return std::filesystem::exists(path_ + name); }
    std::string Get(const std::string& name) const {
        std::ifstream in(path_ + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

class DoorTest : public ::testing::Test {
protected:
    void SetUp() override {
        mivo::ResetKit();
        mivo::ResetInputState();
        mivo::Screen = mivo::ScreenState{};
        mivo::LanguageRecord.Clear();
        mivo::ConfigImage.Clear();
        mivo::ModemImage.Clear();
        mivo::ExitInfo.Clear();
        // The status line starts switched off and the caller has time left,
        // so nothing here ends the door unless a test asks for it.
        mivo::ExitInfo.SetStatusPage(10);
        mivo::ExitInfo.SetTimeLeft(60);
        dev.clock.SetTime(12, 0);
        mivo::Kit.DoorStarted = true;
        mivo::Kit.LocalMode = true;
        if (!mivo::DoorDeviceInstalled()) mivo::InstallDoorDevice();
    }
    void TearDown() override {
        if (mivo::DoorDeviceInstalled()) mivo::RestoreStandardFiles();
        mivo::ResetKit();
    }

    // A remote call: the port is open and the caller is on line.
    void ConnectCaller() {
        mivo::Kit.LocalMode = false;
        mivo::ExitInfo.SetConnectSpeed(2400);
        mivo::SetFossilPort(0);
        mivo::FossilInit();
    }

    // Every key the door can read now, until neither side has anything due.
    std::string ReadAllKeys() {
        std::string out;
        for (;;) {
            while (mivo::PollInput()) out.push_back(static_cast<char>(mivo::GetKey()));
            // A sequence the caller's terminal began is decided in time too.
            if (dev.caller.NextDue() < 0 && dev.keyboard.NextDue() < 0 && !mivo::Keys.RemoteDecoder.Holding()) break;
            mivo::ReleaseTimeSlice();
        }
        return out;
    }

    plat::testing::TestDevices dev;
};

// True when the call ends the door (EndDoor or a run-time error unwinds).
inline bool EndsDoor(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return true;
    }
    return false;
}

// Door output reaches the caller only once the code expander passes text on.
#define SKIP_WITHOUT_OUTPUT_PATH()                                                \
    do {                                                                          \
        if (mivo::ExpandCode('A').empty()) GTEST_SKIP() << "no door output path"; \
    } while (0)

inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace inputtest
