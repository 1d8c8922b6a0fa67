// The console socket: the sysop's screen and keyboard of a door that runs
// without a terminal, offered on a Unix-domain socket to walltalk-watch.
//
// A door without a sysop screen listens at the path in MIVO_CONSOLE_SOCKET.
// While nobody is attached it costs nothing beyond one more descriptor in
// the wait it does anyway: the listening socket wakes that wait only when
// someone connects. While watchers are attached, the socket stands in for
// the renderer (each watcher is sent the cells that changed since what it
// was last sent) and, for the watcher that types, for the local keyboard.
//
// The conversation, both ways: messages of one type byte, a length of two
// bytes (low byte first) and that many bytes of payload.
//
//   door to watcher
//     'W' welcome: version, columns, rows
//     'S' cells: row, column (from 0), then character and attribute of each
//         cell from there on in the row
//     'F' frame end: cursor column, cursor row (from 0, on the screen),
//         cursor shown (0/1), bells rung since the last frame (up to 255)
//     'R' role: 1 the watcher's keys are the sysop's, 0 it only watches
//     'N' notice: a text (code page 437) for the watcher to show
//     'E' end: a text (code page 437); the door closes the connection
//   watcher to door
//     'H' hello: version, 1 when it wants to type
//     'K' keys: key bytes as the BIOS keyboard gives them (an ordinary key
//         as its code page 437 byte, an extended key as 0 and its scan
//         code, both in the same message)
//
// Each watcher has at most one frame on its way: while the last one has not
// left, the door only notes that the screen changed, and sends the cells
// that differ from what that watcher has once the socket takes more. So a
// slow watcher sees fewer frames, never an old screen, and the door never
// waits for one; a watcher that takes nothing at all for kStallMs is
// dropped.
//
// Who types: the first watcher that asks to; the others watch. When it
// leaves, the keyboard goes to the next in the order they came; what it
// typed before it left is still read.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace plat {

constexpr uint8_t kConsoleSocketVersion = 1;

namespace watch {
constexpr uint8_t kWelcome = 'W';
constexpr uint8_t kCells = 'S';
constexpr uint8_t kFrame = 'F';
constexpr uint8_t kRole = 'R';
constexpr uint8_t kNotice = 'N';
constexpr uint8_t kEnd = 'E';
constexpr uint8_t kHello = 'H';
constexpr uint8_t kKeys = 'K';
// No message is longer than this: a row of cells is 162 bytes.
constexpr size_t kMaxPayload = 1024;
}  // namespace watch

// Appends one message to out.
void AppendWatchMessage(std::string& out, uint8_t type, const std::string& payload);
// Takes the complete messages from the front of in, calling take(type,
// payload) for each. False when in holds something that is no message
// (a length beyond kMaxPayload): the other side is not one of ours.
bool TakeWatchMessages(std::string& in, const std::function<void(uint8_t, const std::string&)>& take);

class ConsoleSocket {
public:
    // A watcher that has taken nothing for this long is dropped.
    static constexpr int kStallMs = 5000;
    // At most this many watchers at once; more are turned away.
    static constexpr size_t kMaxWatchers = 8;
    // Keys held for the door at most; beyond it the typing watcher is not
    // read until the door has taken some.
    static constexpr size_t kKeyLimit = 256;

    // Listens at path, showing console. A stale socket left at the path by a
    // door that was killed is replaced; anything else there (a file, a
    // link, a socket a running door answers on) is left alone and the
    // listen fails. Null on failure, with the reason in *why.
    static std::unique_ptr<ConsoleSocket> Listen(const std::string& path, Console* console, std::string* why);
    ~ConsoleSocket();
    ConsoleSocket(const ConsoleSocket&) = delete;
    ConsoleSocket& operator=(const ConsoleSocket&) = delete;

    // The descriptor that the door's wait watches: readable when a watcher
    // connects, sends, leaves, or can take more of its frame.
    int WaitFd() const { return epoll_; }
    // Does what is ready without blocking: takes new watchers, reads keys,
    // sends what the watchers can take.
    void Serve();

    // Told whenever the keyboard (the typing watcher) or the renderer (any
    // watcher) comes or goes: null for gone.
    void OnAttach(std::function<void(Keyboard*, Renderer*)> changed) { attach_ = std::move(changed); }
    Keyboard& Keys();
    Renderer& Screen();

    // Each watcher is sent what differs from what it was last sent.
    void Draw(const Console& console);
    // Says goodbye to every watcher with the text (after the screen as it is
    // now, as far as each can take it) and closes; the socket is removed.
    void Close(const std::string& why);

    size_t Watchers() const { return watchers_.size(); }
    // How long a watcher may take nothing before it is dropped (kStallMs
    // unless a test says otherwise).
    void SetStallMs(int ms) { stallMs_ = ms; }
    const std::string& Path() const { return path_; }

private:
    struct Watcher;
    class SocketKeyboard;
    class SocketRenderer;

    ConsoleSocket() = default;
    void Accept();
    void Drop(Watcher& w);
    void Read(Watcher& w);
    void Take(Watcher& w, uint8_t type, const std::string& payload);
    // Sends what w can take; when nothing of its frame is left and the
    // screen changed meanwhile, the next frame.
    void Push(Watcher& w);
    void AppendFrame(Watcher& w);
    void Flush(Watcher& w);
    void Interest(Watcher& w);
    void Sweep();
    void Changed();
    Watcher* Typist();
    bool KeyWaiting();
    uint8_t ReadKey();

    std::string path_;
    dev_t device_ = 0;      // the socket file this door made, for its removal
    ino_t inode_ = 0;
    gid_t group_ = 0;       // the socket file's group: its members may watch
    int stallMs_ = kStallMs;
    int listen_ = -1;
    int epoll_ = -1;
    Console* console_ = nullptr;
    std::vector<std::unique_ptr<Watcher>> watchers_;
    uint64_t nextOrder_ = 0;
    std::string keys_;      // from the typing watcher, not yet read by the door
    std::function<void(Keyboard*, Renderer*)> attach_;
    std::unique_ptr<SocketKeyboard> keyboard_;
    std::unique_ptr<SocketRenderer> renderer_;
    Keyboard* keyboardShown_ = nullptr;
    Renderer* rendererShown_ = nullptr;
};

// The watcher's end: connects to a door's console socket and keeps the
// door's screen as the door sends it.
class ConsoleWatch {
public:
    // Null on failure, with the reason in *why (no door there, no access).
    static std::unique_ptr<ConsoleWatch> Connect(const std::string& path, bool wantsToType, std::string* why);
    ~ConsoleWatch();
    ConsoleWatch(const ConsoleWatch&) = delete;
    ConsoleWatch& operator=(const ConsoleWatch&) = delete;

    int Fd() const { return fd_; }
    // Reads what has arrived without blocking. False once the door has
    // closed the connection (EndText says why, when it said).
    bool Receive();
    // The door's screen as it has come; while a frame is on its way its
    // first cells may be there already, so it is drawn when Frames() moves.
    const Console& Screen() const { return screen_; }
    // How many whole frames have come.
    uint64_t Frames() const { return frames_; }
    // Whether this watcher's keys are the sysop's.
    bool Typing() const { return typing_; }
    // The door's notices, oldest first; taking them empties the list.
    std::vector<std::string> TakeNotices() { return std::exchange(notices_, {}); }
    const std::string& EndText() const { return endText_; }
    // Sends keys (BIOS form) to the door; false when the connection cannot
    // take them now (they are dropped) or is gone.
    bool SendKeys(const std::string& keys);
    // Sends what SendKeys could not send at once; Pending says whether
    // anything waits (the watcher then waits for the socket to take more).
    bool Flush();
    bool Pending() const { return !out_.empty(); }

private:
    ConsoleWatch() = default;
    void Take(uint8_t type, const std::string& payload);

    int fd_ = -1;
    std::string in_;
    std::string out_;
    Console screen_;
    uint64_t frames_ = 0;
    bool typing_ = false;
    bool ended_ = false;
    std::vector<std::string> notices_;
    std::string endText_;
};

// A Unix-domain address for path, also where the path is longer than an
// address holds: the directory is then opened (*dirFd, which the caller
// closes after the bind or connect) and reached through /proc/self/fd.
// False when even that does not fit.
bool UnixAddress(const std::string& path, struct sockaddr_un* address, int* dirFd);

}  // namespace plat
