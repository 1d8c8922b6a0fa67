// Helpers for tests and benchmarks that run real programs: a shell command's
// output, a loopback TCP connection to hand a program as its caller's line,
// the caller's side of telnet, a door started as a node's, the median of
// timings and strace's count.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// A listening TCP socket on a free loopback port: its descriptor (-1 when
// none could be made) and the port.
struct LoopbackListener {
    int fd = -1;
    uint16_t port = 0;
};
inline LoopbackListener ListenOnLoopback() {
    LoopbackListener l;
    l.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (l.fd >= 0 && bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(l.fd, 1) == 0 &&
        getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        l.port = ntohs(addr.sin_port);
        return l;
    }
    if (l.fd >= 0) close(l.fd);
    l.fd = -1;
    return l;
}

// callerReceiveBuffer and doorSendBuffer, when not 0, make the kernel's
// buffers of the two ends as small as it allows: a caller who never reads
// then stops the door's output after a few kilobytes.
inline LoopbackPair ConnectLoopback(int callerReceiveBuffer = 0, int doorSendBuffer = 0) {
    const LoopbackListener listener = ListenOnLoopback();
    LoopbackPair p;
    if (listener.fd < 0) return p;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(listener.port);
    p.caller = socket(AF_INET, SOCK_STREAM, 0);
    if (callerReceiveBuffer > 0)
        setsockopt(p.caller, SOL_SOCKET, SO_RCVBUF, &callerReceiveBuffer, sizeof callerReceiveBuffer);
    if (connect(p.caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        p.door = accept(listener.fd, nullptr, nullptr);
    if (p.door >= 0 && doorSendBuffer > 0) setsockopt(p.door, SOL_SOCKET, SO_SNDBUF, &doorSendBuffer, sizeof doorSendBuffer);
    close(listener.fd);
    return p;
}

// The peak resident memory of a running process (VmHWM) in kilobytes, -1
// once it has gone.
inline long HighWaterKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// In a forked child: becomes the door of a RemoteAccess node in directory
// dir, headless, its standard streams on /dev/null and the caller's line
// (line) as its serial port on descriptor 3. Returns only by exiting (120
// when dir cannot be entered, 121 when the program cannot be started).
[[noreturn]] inline void ExecNodeDoor(const std::string& program, const std::string& dir, int line) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    dup2(line, 3);
    for (int fd = 4; fd < 64; ++fd) close(fd);
    setenv("MIVO_HEADLESS", "1", 1);
    setenv("MIVO_COM1", "fd:3", 1);
    setenv("RA", dir.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(121);
}

// The middle of a set of timings (the mean of the two middle ones for an even
// count), 0 for none.
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value a fraction q (0..1) of the way through the sorted samples,
// between two neighbours where it falls between them.
inline double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(at);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// The number of system calls in the total line of a `strace -c` report, -1
// where the report has none.
inline long StraceTotal(const std::filesystem::path& report) {
    std::ifstream f(report);
    std::string line, last;
    while (std::getline(f, line))
        if (line.find("total") != std::string::npos) last = line;
    std::istringstream in(last);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words.size() >= 5 ? std::atol(words[3].c_str()) : -1;
}

// Takes telnet commands out of what the door sends, as a telnet client does.
class TelnetFilter {
public:
    std::string Take(const std::string& bytes) {
        std::string out;
        for (unsigned char b : bytes) {
            switch (state_) {
                case Data:
                    if (b == 255) state_ = Command; else out += static_cast<char>(b);
                    break;
                case Command:
                    if (b == 255) { out += '\xFF'; state_ = Data; }
                    else if (b == 250) state_ = Sub;
                    else if (b >= 251 && b <= 254) state_ = Option;
                    else state_ = Data;
                    break;
                case Option: state_ = Data; break;
                case Sub: if (b == 255) state_ = SubIac; break;
                case SubIac: state_ = (b == 240) ? Data : Sub; break;
            }
        }
        return out;
    }

private:
    enum { Data, Command, Option, Sub, SubIac } state_ = Data;
};

}  // namespace testsupport
