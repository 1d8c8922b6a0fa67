// The real door at the sysop's terminal, for tests of the program as a
// sysop runs it: a scratch directory of the test's own with the BBS in bbs/
// and the program copied into door/, a BBS for a local caller with an hour
// left, and a tmux server of the test's own (tests/support/tmux.h).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "kit/radata/radata.h"
#include "tests/support/processes.h"
#include "tests/support/tmux.h"
#include "tools/fixtures/bbs.h"

namespace testsupport {

class DoorAtTerminal : public ::testing::Test {
public:
    // name: what the scratch directory and the tmux server are called after.
    explicit DoorAtTerminal(const std::string& name) : tmux_(name + "-" + std::to_string(getpid())), name_(name) {}

    void SetUp() override {
        if (!HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
        std::string pattern = "/tmp/" + name_ + ".XXXXXX";
        root_ = mkdtemp(pattern.data());
        std::filesystem::create_directories(root_ / "bbs");
        std::filesystem::create_directories(root_ / "door");
        std::filesystem::copy_file(MIVO_WALLTALK_BIN, root_ / "door" / "walltalk");
        bbs.directory = (root_ / "bbs").string();
        bbs.speed = 0;
        bbs.timeLeft = 60;
        bbs.security = 10;
        bbs.statusPage = 1;
    }
    void TearDown() override {
        tmux_.KillServer();
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }

    std::string Door() const { return (root_ / "door" / "walltalk").string(); }

    // Starts a shell command (quoted by the caller) in the 80 x 25 session,
    // with the environment the door runs in at a sysop's terminal: UTF-8,
    // the BBS as RA unless withRa is false, /bin/sh as the shell, the given
    // terminal type ("" leaves tmux's own), and no tmux status bar;
    // moreTmux follows (such as "\\; resize-window ..."), moreEnv adds
    // "-e NAME=VALUE" options.
    bool StartAtTerminal(const std::string& command, const std::string& term = "xterm-256color", bool withRa = true,
                         const std::string& moreTmux = "", const std::string& moreEnv = "") {
        std::string env = "-e LANG=C.UTF-8";
        if (!term.empty()) env += " -e TERM=" + term;
        if (withRa) env += " -e RA=" + bbs.directory;
        env += " -e SHELL=/bin/sh";
        if (!moreEnv.empty()) env += " " + moreEnv;
        return tmux_.Start(env, command, "\\; set -g status off" + moreTmux);
    }

    mivo::ExitInfoRecord ExitInfoAfter() const {
        mivo::ExitInfoRecord record;
        const auto bytes = fixtures::ReadFileBytes(bbs.directory + "/EXITINFO.BBS");
        EXPECT_EQ(bytes.size(), record.size());
        std::memcpy(record.data(), bytes.data(), std::min(bytes.size(), record.size()));
        return record;
    }
    std::string FileText(const std::string& name) const {
        const auto bytes = fixtures::ReadFileBytes(bbs.directory + "/" + name);
        return std::string(bytes.begin(), bytes.end());
    }

    fixtures::BbsOptions bbs;
    std::filesystem::path root_;
    Tmux tmux_;

private:
    std::string name_;
};

}  // namespace testsupport
