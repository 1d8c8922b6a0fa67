// A RemoteAccess system in a temporary directory mapped as drive C: the
// start directory C:\NODE and the system directory C:\RA, the test clock,
// and kit state reset before and after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/core/core.h"
#include "kit/radata/radata.h"
#include "platform/testing/testing.h"
#include "tools/fixtures/bbs.h"
#include "tools/fixtures/language.h"

class RadataTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mivo-radata-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/NODE");
        std::filesystem::create_directories(root_ + "/RA");
        setenv("MIVO_DRIVE_C", root_.c_str(), 1);
        mivo::ResetKit();
        mivo::Directories.StartDirectory = "C:\\NODE\\";
        mivo::Config.SystemPath = "C:\\RA\\";
        mivo::Line.NodeNumber = 2;
        SetClock(2024, 3, 5, 21, 7, 44);
    }
    void TearDown() override {
        mivo::ResetKit();
        unsetenv("MIVO_DRIVE_C");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    void SetClock(int year, int month, int day, int hour, int minute, int second = 0) {
        plat::DateTime t;
        t.year = year; t.month = month; t.day = day;
        t.hour = hour; t.minute = minute; t.second = second;
        dev_.clock.Set(t);
    }

    // Host path of a name below the drive's top ("RA/PAGESTAT.RA").
    std::string Host(const std::string& name) const { return root_ + "/" + name; }
    std::string Read(const std::string& name) const {
        std::ifstream in(Host(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Host(name), std::ios::binary) << bytes;
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Host(name)); }

    plat::testing::TestDevices dev_;
    std::string root_;
};
