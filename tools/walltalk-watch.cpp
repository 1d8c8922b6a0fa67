// walltalk-watch: the sysop's side of a door that runs without a screen of
// its own (a node of walltalk-nodes, a door a Linux BBS started on the
// caller's pty). It attaches the terminal it runs in to the door's console
// socket (MIVO_CONSOLE_SOCKET): the door's 80 x 25 screen, status line and
// all, drawn as the console of a local call is drawn, and the keys typed
// here are the sysop's keys at that console (F1-F10, Alt-C chat, Alt-H
// hang-up, ...). Ctrl-] leaves and the door runs on; when the door ends,
// so does this.
#include <getopt.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/console_socket.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace {

// Ctrl-]: the key that leaves, as telnet's escape character does.
constexpr uint8_t kLeaveKey = 0x1D;

const char kUsage[] =
    "usage: walltalk-watch [options] SOCKET\n"
    "Shows the console of a door that runs without a screen, live, and makes\n"
    "the keys typed here the sysop's keys at it. SOCKET is the door's console\n"
    "socket (MIVO_CONSOLE_SOCKET); under walltalk-nodes it is\n"
    "DIR/nodes/<n>/console.sock.\n"
    "\n"
    "  -w, --watch-only  only watch: the keys typed here never reach the door\n"
    "  -h, --help        this text\n"
    "\n"
    "Ctrl-] leaves; the door runs on. The first watcher that types has the\n"
    "sysop's keyboard, later ones watch until it leaves.\n";

[[noreturn]] void BadUsage(const std::string& message) {
    std::fprintf(stderr, "walltalk-watch: %s\nTry 'walltalk-watch --help' for more information.\n", message.c_str());
    std::exit(2);
}

const char* RoleCaption(bool typing, bool watchOnly) {
    if (typing) return "walltalk-watch: your keys are the sysop's   Ctrl-] leaves, the door runs on";
    if (watchOnly) return "walltalk-watch: watching only   Ctrl-] leaves";
    return "walltalk-watch: watching; another watcher has the keyboard   Ctrl-] leaves";
}

enum class End { Left, DoorEnded, Stopped, TerminalGone };

}  // namespace

int main(int argc, char** argv) {
    static const option kLong[] = {
        {"watch-only", no_argument, nullptr, 'w'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool watchOnly = false;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":wh", kLong, nullptr)) != -1;) {
        switch (c) {
            case 'w': watchOnly = true; break;
            case 'h': std::fputs(kUsage, stdout); return 0;
            default: BadUsage(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind >= argc) BadUsage("the door's console socket is missing");
    if (optind + 1 < argc) BadUsage(std::string("unexpected argument '") + argv[optind + 1] + "'");
    const std::string path = argv[optind];

    // SIGTERM and SIGHUP end the watch with the terminal put back; a
    // watcher that has gone is no reason for a SIGPIPE.
    plat::InstallSignalHandlers();
    std::string why;
    std::unique_ptr<plat::ConsoleWatch> watch = plat::ConsoleWatch::Connect(path, !watchOnly, &why);
    if (!watch) {
        std::fprintf(stderr, "walltalk-watch: %s: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    // A door that turns the watcher away says so at once: that is told
    // before the terminal is taken.
    pollfd first{watch->Fd(), POLLIN, 0};
    if (poll(&first, 1, 200) > 0 && !watch->Receive() && watch->Frames() == 0) {
        const std::string text = watch->EndText().empty() ? "the door closed the connection" : watch->EndText();
        std::fprintf(stderr, "walltalk-watch: %s: %s\n", path.c_str(), plat::Cp437ToUtf8(text).c_str());
        return 1;
    }

    std::unique_ptr<plat::Keyboard> keyboard;
    std::optional<std::string> unusableTerm;
    std::unique_ptr<plat::Renderer> screen = plat::OpenTerminalRenderer(&keyboard, &unusableTerm);
    if (!screen) {
        if (unusableTerm)
            std::fprintf(stderr, "walltalk-watch: no screen on this terminal (%s); it wants a terminal of 80 x 25\n",
                         plat::UnusableTerminalText(*unusableTerm).c_str());
        else
            std::fputs("walltalk-watch: no terminal to show the door's console on\n", stderr);
        return 1;
    }

    End end = End::DoorEnded;
    uint64_t drawn = ~uint64_t{0};
    bool typing = false;
    plat::ShowCaption(*screen, RoleCaption(false, watchOnly), false);
    for (bool running = true; running;) {
        if (watch->Receive()) {
            if (watch->Typing() != typing) {
                typing = watch->Typing();
                plat::ShowCaption(*screen, RoleCaption(typing, watchOnly), false);
                drawn = ~uint64_t{0};
            }
            for (const std::string& notice : watch->TakeNotices()) {
                plat::ShowCaption(*screen, "walltalk-watch: " + plat::Cp437ToUtf8(notice), true);
                drawn = ~uint64_t{0};
            }
        } else {
            running = false;
        }
        // A whole frame at a time, so no half-drawn screen is ever shown.
        if (watch->Frames() != drawn && watch->Frames() > 0) {
            screen->Draw(watch->Screen());
            drawn = watch->Frames();
        }
        if (!running) break;

        // The keys typed here, as the local console reads them.
        std::string keys;
        while (keyboard->KeyWaiting()) {
            const uint8_t k = keyboard->ReadKey();
            if (k == kLeaveKey) {
                end = End::Left;
                running = false;
                break;
            }
            keys += static_cast<char>(k);
            if (k == 0 && keyboard->KeyWaiting()) keys += static_cast<char>(keyboard->ReadKey());
        }
        if (!keys.empty()) {
            if (watch->Typing()) {
                watch->SendKeys(keys);
            } else {
                plat::ShowCaption(*screen, RoleCaption(false, watchOnly), true);
                screen->Draw(watch->Screen());
            }
        }
        if (!running) break;
        if (keyboard->Lost()) {
            end = End::TerminalGone;
            break;
        }

        pollfd fds[3];
        nfds_t n = 0;
        if (keyboard->Fd() >= 0) fds[n++] = {keyboard->Fd(), POLLIN, 0};
        fds[n++] = {watch->Fd(), static_cast<short>(POLLIN | (watch->Pending() ? POLLOUT : 0)), 0};
        if (plat::SignalFd() >= 0) fds[n++] = {plat::SignalFd(), POLLIN, 0};
        // A lone Esc is decided when its moment has passed.
        poll(fds, n, keyboard->MsUntilKeyDecided());
        if (watch->Pending()) watch->Flush();
        const plat::SignalEvent signal = plat::PendingSignal();
        if (signal == plat::SignalEvent::HangUp || signal == plat::SignalEvent::Terminate) {
            end = End::Stopped;
            break;
        }
    }

    screen->Close();
    switch (end) {
        case End::Left:
            std::fprintf(stderr, "walltalk-watch: left the console of %s; the door runs on\n", path.c_str());
            return 0;
        case End::DoorEnded: {
            const std::string text = watch->EndText().empty() ? "The door has ended." : watch->EndText();
            std::fprintf(stderr, "walltalk-watch: %s: %s\n", path.c_str(), plat::Cp437ToUtf8(text).c_str());
            return 0;
        }
        case End::Stopped:
            std::fprintf(stderr, "walltalk-watch: stopped; the door runs on\n");
            return 0;
        case End::TerminalGone:
            return 0;
    }
    return 0;
}
