// A terminal for tests of real programs: one tmux server of the test's own
// with one 80 x 25 session, read back as text and given keys as a person
// types them. Every wait looks at the screen again until the state is there.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/processes.h"

namespace testsupport {

// Looks until done() holds or the seconds are up, running each() before
// every look (for work the test must keep doing while it waits).
inline bool WaitUntil(const std::function<bool()>& done, int seconds,
                      const std::function<void()>& each = {}) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (each) each();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class Tmux {
public:
    explicit Tmux(std::string server) : server_(std::move(server)) {}
    ~Tmux() { KillServer(); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Starts the session with new-session options (such as "-e NAME=VALUE")
    // and a shell command, quoted by the caller; tmuxCommands follow it
    // (such as "\\; set -g status off"). True when tmux took it.
    bool Start(const std::string& options, const std::string& command, const std::string& tmuxCommands = "") const {
        return std::system((Base() + "-f /dev/null new-session -d -s pane -x 80 -y 25 " + options + " " + command +
                            " " + tmuxCommands).c_str()) == 0;
    }
    // Moves on to a server of another name; the old one is shut down first,
    // so one still going away cannot take the next session with it.
    void UseServer(const std::string& server) {
        KillServer();
        server_ = server;
    }

    std::string Screen(bool escapes = false) const {
        return Shell(Base() + "capture-pane -p -t pane" + (escapes ? " -e" : ""));
    }
    void Keys(const std::string& keys) const { std::system((Base() + "send-keys -t pane " + keys).c_str()); }
    // Any other tmux command (such as "resize-window -t pane -x 80 -y 24"),
    // with what it prints.
    std::string Command(const std::string& args) const { return Shell(Base() + args); }
    void KillSession() const { std::system((Base() + "kill-session -t pane 2>/dev/null").c_str()); }
    void KillServer() const { std::system((Base() + "kill-server 2>/dev/null").c_str()); }

    bool WaitFor(const std::string& text, int seconds = 20, const std::function<void()>& each = {}) const {
        return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, seconds, each);
    }
    bool WaitGone(const std::string& text, int seconds = 20, const std::function<void()>& each = {}) const {
        return WaitUntil([&] { return Screen().find(text) == std::string::npos; }, seconds, each);
    }

private:
    std::string Base() const { return "tmux -L " + server_ + " "; }
    std::string server_;
};

}  // namespace testsupport
