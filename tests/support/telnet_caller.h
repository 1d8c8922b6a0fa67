// A telnet caller of the node launcher, written for the tests: it answers
// the launcher's cursor position request the way the terminal it plays
// would, and collects what it gets.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>

namespace testsupport {

class Caller {
public:
    enum class Terminal { Utf8, Cp437, Silent };

    ~Caller() {
        if (fd_ >= 0) close(fd_);
    }
    bool Connect(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Reads until the text has come (true), the line closes or the time is up.
    bool WaitFor(const std::string& text, int seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (got_.find(text, seen_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
        }
        seen_ = got_.find(text, seen_) + text.size();
        return true;
    }
    // Reads until the text shows on the caller's screen, whatever colour
    // changes lie between its letters.
    bool WaitForShown(const std::string& text, int seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            std::string shown;
            for (size_t i = 0; i < got_.size(); ++i) {
                if (got_[i] == '\x1B') {
                    while (i + 1 < got_.size() && !std::isalpha(static_cast<unsigned char>(got_[i + 1]))) ++i;
                    ++i;
                    continue;
                }
                shown += got_[i];
            }
            if (shown.find(text) != std::string::npos) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
        }
    }
    // True when the launcher closes the line within the time.
    bool WaitClosed(int seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (!ReadSome(static_cast<int>(left.count()))) return closed_;
        }
    }
    void Send(const std::string& bytes) {
        EXPECT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // Up to the name prompt, answering the probe as the terminal would:
    // after CR and a two-byte UTF-8 character, a UTF-8 terminal's cursor is
    // in column 2, a single-byte terminal's in column 3.
    bool LogIn(Terminal t, const std::string& name) {
        if (!WaitFor("\x1B[6n", 10)) return false;
        if (t == Terminal::Utf8) Send("\x1B[1;2R");
        if (t == Terminal::Cp437) Send("\x1B[1;3R");
        if (!WaitFor("Your name", 10)) return false;
        Send(name + "\r\n");
        return true;
    }
    const std::string& Got() const { return got_; }

    // A whole visit: in, up to the wall, Q, and the line closed.
    bool Visit(int port, Terminal t, const std::string& name) {
        if (!Connect(port) || !LogIn(t, name) || !WaitFor("BRINDLE")) return false;
        Send("q");
        return WaitClosed();
    }

private:
    bool ReadSome(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        got_.append(buf, static_cast<size_t>(n));
        return true;
    }
    int fd_ = -1;
    std::string got_;
    size_t seen_ = 0;
    bool closed_ = false;
};

}  // namespace testsupport
