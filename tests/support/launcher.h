// The node launcher (tools/walltalk-nodes) started for a test: on any free
// loopback port, with its BBS in a directory of the test's own, the door of
// this build and the bundled title screen and prompts.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/tmux.h"

namespace testsupport {

// Starts the launcher with these extra options (and the bundled title
// screen unless giveTitle is false), its standard output going to log;
// gives its process, and the port it took in *port, as its first line says
// it in said (log unless another is named; 0 when it did not say within ten
// seconds).
inline pid_t StartLauncher(const std::filesystem::path& dir, const std::filesystem::path& log,
                           const std::vector<std::string>& extra, int* port, bool giveTitle = true,
                           std::filesystem::path said = {}) {
    const std::string tools = (std::filesystem::path(MIVO_WALLTALK_BIN).parent_path() / "tools").string();
    std::vector<std::string> args = {tools + "/walltalk-nodes", "--port", "0", "--dir", dir.string(),
                                     "--door", MIVO_WALLTALK_BIN,
                                     "--prompts", std::string(MIVO_SOURCE_DIR) + "/tools/demo/english.txt"};
    if (giveTitle) args.insert(args.end(), {"--title", std::string(MIVO_SOURCE_DIR) + "/tools/demo/Walltalk.ans"});
    args.insert(args.end(), extra.begin(), extra.end());
    if (said.empty()) said = log;
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* out = std::fopen(log.c_str(), "w");
        if (out != nullptr) dup2(fileno(out), 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // "YYYY-MM-DD HH:MM:SS walltalk-nodes: 8 nodes on 127.0.0.1:PORT, ..."
    const auto text = [&] {
        std::ifstream in(said, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    *port = 0;
    if (WaitUntil([&] { return text().find("127.0.0.1:") != std::string::npos; }, 10)) {
        const std::string line = text();
        *port = std::atoi(line.c_str() + line.find("127.0.0.1:") + 10);
    }
    return pid;
}

}  // namespace testsupport
