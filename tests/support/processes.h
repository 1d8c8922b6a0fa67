// Helpers for tests and benchmarks that run real programs: a shell command's
// output, a loopback TCP connection to hand a program as its caller's line.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

// What a shell command prints on its standard output.
inline std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline bool HaveProgram(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Both ends of a fresh loopback TCP connection: the caller's and the one a
// BBS would hand the door.
struct LoopbackPair {
    int caller = -1;
    int door = -1;
};

inline LoopbackPair ConnectLoopback() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    LoopbackPair p;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        p.caller = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(p.caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            p.door = accept(listener, nullptr, nullptr);
    }
    close(listener);
    return p;
}

}  // namespace testsupport
