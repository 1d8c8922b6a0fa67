// The console socket of a door without a sysop screen, and the watcher's end
// of it (platform/console_socket.h says what is sent).
#include "platform/console_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/internal.h"

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

namespace plat {

namespace {

std::string Errno(int err) { return std::strerror(err); }

std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// The door's own answer on the socket, for a connection it will not keep.
void SayGoodbye(int fd, const std::string& why) {
    std::string out;
    AppendWatchMessage(out, watch::kEnd, why);
    [[maybe_unused]] ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool SameFile(const struct stat& st, dev_t device, ino_t inode) {
    return S_ISSOCK(st.st_mode) && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

void AppendWatchMessage(std::string& out, uint8_t type, const std::string& payload) {
    const size_t length = std::min(payload.size(), watch::kMaxPayload);
    out += static_cast<char>(type);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    out.append(payload, 0, length);
}

bool TakeWatchMessages(std::string& in, const std::function<void(uint8_t, const std::string&)>& take) {
    size_t at = 0;
    bool ok = true;
    while (in.size() - at >= 3) {
        const auto type = static_cast<uint8_t>(in[at]);
        const size_t length = static_cast<uint8_t>(in[at + 1]) | static_cast<size_t>(static_cast<uint8_t>(in[at + 2])) << 8;
        if (length > watch::kMaxPayload) {
            ok = false;
            break;
        }
        if (in.size() - at - 3 < length) break;
        take(type, in.substr(at + 3, length));
        at += 3 + length;
    }
    in.erase(0, at);
    return ok;
}

bool UnixAddress(const std::string& path, sockaddr_un* address, int* dirFd) {
    *dirFd = -1;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    if (path.size() < sizeof address->sun_path) {
        std::memcpy(address->sun_path, path.data(), path.size());
        return true;
    }
    // A deep directory: reached through its descriptor, so only the
    // socket's own name has to fit.
    const std::string dir = DirectoryOf(path);
    const std::string name = BaseNameOf(path);
    const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string via = "/proc/self/fd/" + std::to_string(fd) + "/" + name;
    if (via.size() >= sizeof address->sun_path) {
        close(fd);
        return false;
    }
    std::memcpy(address->sun_path, via.data(), via.size());
    *dirFd = fd;
    return true;
}

// ---------------------------------------------------------------------------
// The door's end
// ---------------------------------------------------------------------------

struct ConsoleSocket::Watcher {
    int fd = -1;
    uint64_t order = 0;      // when it came: the keyboard goes to the earliest
    bool wantsToType = false;
    bool typing = false;
    bool gone = false;
    // What this watcher has been sent: the cells, the cursor, the bells.
    bool sentAny = false;
    Cell shadow[kRows][kColumns];
    int cursorColumn = -1, cursorRow = -1;
    bool cursorShown = true;
    int beeps = 0;
    // The frame on its way (from outAt on) and what has come in.
    std::string out;
    size_t outAt = 0;
    std::string in;
    bool dirty = false;           // the screen may differ from what it was sent
    int64_t stalledSince = -1;    // since when nothing of out has left
    uint32_t events = 0;          // what the epoll set watches for it

    bool Pending() const { return outAt < out.size(); }
};

class ConsoleSocket::SocketKeyboard : public Keyboard {
public:
    explicit SocketKeyboard(ConsoleSocket& owner) : owner_(owner) {}
    bool KeyWaiting() override { return owner_.KeyWaiting(); }
    uint8_t ReadKey() override { return owner_.ReadKey(); }

private:
    ConsoleSocket& owner_;
};

class ConsoleSocket::SocketRenderer : public Renderer {
public:
    explicit SocketRenderer(ConsoleSocket& owner) : owner_(owner) {}
    void Draw(const Console& console) override { owner_.Draw(console); }
    // The watchers keep the screen they have while a program runs.
    void Suspend() override {}
    void Resume() override {}
    void Close() override {}

private:
    ConsoleSocket& owner_;
};

std::unique_ptr<ConsoleSocket> ConsoleSocket::Listen(const std::string& given, Console* console, std::string* why) {
    // Kept whole: the door may be elsewhere when it removes the socket.
    const std::string path = given.empty() || given[0] == '/' ? given : GetCurrentDir() + "/" + given;
    sockaddr_un address{};
    int dirFd = -1;
    if (!UnixAddress(path, &address, &dirFd)) {
        *why = "the path cannot be a socket's";
        return nullptr;
    }
    struct DirCloser {
        int fd;
        ~DirCloser() {
            if (fd >= 0) close(fd);
        }
    } dirCloser{dirFd};
    const auto* addr = reinterpret_cast<const sockaddr*>(&address);

    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        // Only a socket is ever replaced, never a file or a link to one.
        if (!S_ISSOCK(st.st_mode)) {
            *why = "something that is not a socket is there; it is left alone";
            return nullptr;
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) {
            *why = Errno(errno);
            return nullptr;
        }
        const int rc = connect(probe, addr, sizeof address);
        const int err = errno;
        close(probe);
        if (rc == 0) {
            *why = "another door answers on it";
            return nullptr;
        }
        if (err != ECONNREFUSED) {
            *why = Errno(err);
            return nullptr;
        }
        // Nobody answers: a door that was killed left it behind.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            *why = "a stale socket is there and cannot be removed: " + Errno(errno);
            return nullptr;
        }
    }

    std::unique_ptr<ConsoleSocket> s(new ConsoleSocket);
    s->path_ = path;
    s->console_ = console;
    s->listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s->listen_ < 0) {
        *why = Errno(errno);
        return nullptr;
    }
    // Created with no access for others: 0660, so that the door's group may
    // watch (connecting takes write access), or 0600 where the sysop's
    // umask gives the group nothing at all.
    const mode_t umaskWas = umask(0117);
    if ((umaskWas & 0060) == 0060) umask(0177);
    const int bound = bind(s->listen_, addr, sizeof address);
    const int bindErr = errno;
    umask(umaskWas);
    if (bound != 0) {
        *why = Errno(bindErr);
        return nullptr;
    }
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        *why = "the socket vanished as it was made";
        return nullptr;
    }
    s->device_ = st.st_dev;
    s->inode_ = st.st_ino;
    // The group is the directory's, as it is for the node's other files.
    const std::string dir = DirectoryOf(path);
    struct stat dirSt {};
    if (stat(dir.c_str(), &dirSt) == 0 && dirSt.st_gid != st.st_gid &&
        lchown(path.c_str(), static_cast<uid_t>(-1), dirSt.st_gid) == 0)
        st.st_gid = dirSt.st_gid;
    s->group_ = st.st_gid;
    if (listen(s->listen_, static_cast<int>(kMaxWatchers)) != 0) {
        *why = Errno(errno);
        return nullptr;   // the destructor removes the socket
    }
    s->epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    if (s->epoll_ < 0 || epoll_ctl(s->epoll_, EPOLL_CTL_ADD, s->listen_, &ev) != 0) {
        *why = Errno(errno);
        return nullptr;
    }
    s->keyboard_ = std::make_unique<SocketKeyboard>(*s);
    s->renderer_ = std::make_unique<SocketRenderer>(*s);
    return s;
}

ConsoleSocket::~ConsoleSocket() {
    if (listen_ >= 0 || epoll_ >= 0) Close("The door has ended.");
}

Keyboard& ConsoleSocket::Keys() { return *keyboard_; }

Renderer& ConsoleSocket::Screen() { return *renderer_; }

void ConsoleSocket::Close(const std::string& why) {
    // Whoever closes it puts the devices in order itself.
    attach_ = nullptr;
    for (auto& w : watchers_) {
        if (w->gone) continue;
        // The screen as it is now goes first, where the watcher can take it.
        Flush(*w);
        if (!w->gone && !w->Pending()) AppendFrame(*w);
        if (w->gone) continue;
        AppendWatchMessage(w->out, watch::kEnd, why);
        Flush(*w);
        if (!w->gone) Drop(*w);
    }
    watchers_.clear();
    keys_.clear();
    if (listen_ >= 0) {
        close(listen_);
        listen_ = -1;
        // Removed only while it is still the socket this door made.
        struct stat st {};
        if (!path_.empty() && lstat(path_.c_str(), &st) == 0 && SameFile(st, device_, inode_)) unlink(path_.c_str());
    }
    if (epoll_ >= 0) {
        close(epoll_);
        epoll_ = -1;
    }
    Changed();
}

void ConsoleSocket::Serve() {
    if (epoll_ < 0) return;
    // A few rounds at most: what keeps arriving is taken at the next wait.
    for (int round = 0; round < 4; ++round) {
        epoll_event events[16];
        const int n = epoll_wait(epoll_, events, 16, 0);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr == nullptr) {
                Accept();
                continue;
            }
            Watcher& w = *static_cast<Watcher*>(events[i].data.ptr);
            if (w.gone) continue;
            const uint32_t e = events[i].events;
            if (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) Read(w);
            if (!w.gone && (e & EPOLLOUT)) Push(w);
        }
        Sweep();
        if (n < 16) break;
    }
}

void ConsoleSocket::Accept() {
    for (;;) {
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The mode keeps others out already; the peer's credentials say the
        // same once more: the door's user, root, or a member of the socket's
        // group.
        ucred peer{};
        socklen_t size = sizeof peer;
        bool allowed = false;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
            allowed = peer.uid == geteuid() || peer.uid == 0 || peer.gid == group_;
            if (!allowed) {
                std::vector<gid_t> groups(64);
                socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
                int rc = getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes);
                if (rc != 0 && errno == ERANGE) {
                    groups.resize(bytes / sizeof(gid_t) + 1);
                    bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
                    rc = getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes);
                }
                if (rc == 0) {
                    groups.resize(bytes / sizeof(gid_t));
                    allowed = std::find(groups.begin(), groups.end(), group_) != groups.end();
                }
            }
        }
        if (!allowed) {
            SayGoodbye(fd, "This door's console is open to its user and group only.");
            close(fd);
            continue;
        }
        size_t live = 0;
        for (const auto& w : watchers_) live += w->gone ? 0 : 1;
        if (live >= kMaxWatchers) {
            SayGoodbye(fd, "Too many watchers on this door's console already.");
            close(fd);
            continue;
        }
        auto w = std::make_unique<Watcher>();
        w->fd = fd;
        w->order = nextOrder_++;
        AppendWatchMessage(w->out, watch::kWelcome, Bytes({kConsoleSocketVersion, kColumns, kRows}));
        AppendWatchMessage(w->out, watch::kRole, Bytes({0}));
        AppendFrame(*w);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = w.get();
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close(fd);
            continue;
        }
        w->events = ev.events;
        Watcher& added = *w;
        watchers_.push_back(std::move(w));
        Flush(added);
        if (!added.gone) Interest(added);
        Changed();
    }
}

void ConsoleSocket::Drop(Watcher& w) {
    if (w.gone) return;
    if (epoll_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, w.fd, nullptr);
    close(w.fd);
    w.fd = -1;
    w.gone = true;
    // What it typed before it left (the last words of a chat, then Ctrl-])
    // is still read: the keyboard stays until those keys are taken.
    w.typing = false;
}

void ConsoleSocket::Read(Watcher& w) {
    char buffer[4096];
    for (;;) {
        // The typing watcher is read only while the door takes its keys;
        // its socket holds the rest meanwhile.
        if (w.typing && keys_.size() >= kKeyLimit) break;
        const ssize_t n = recv(w.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            w.in.append(buffer, static_cast<size_t>(n));
            if (!TakeWatchMessages(w.in, [&](uint8_t type, const std::string& payload) { Take(w, type, payload); })) {
                Drop(w);
                return;
            }
            if (w.gone) return;
            if (static_cast<size_t>(n) < sizeof buffer) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        Drop(w);   // the watcher left (Ctrl-]) or its connection broke
        return;
    }
    Interest(w);
}

void ConsoleSocket::Take(Watcher& w, uint8_t type, const std::string& payload) {
    switch (type) {
        case watch::kHello:
            if (payload.size() >= 2) {
                w.wantsToType = payload[1] != 0;
                Changed();
            }
            return;
        case watch::kKeys:
            if (!w.typing) return;   // a watcher that only watches types nothing
            for (size_t i = 0; i < payload.size(); ++i) {
                const auto b = static_cast<uint8_t>(payload[i]);
                if (b != 0) {
                    keys_ += static_cast<char>(b);
                    continue;
                }
                // An extended key is whole or not at all.
                if (i + 1 >= payload.size()) break;
                const auto scan = static_cast<uint8_t>(payload[++i]);
                if (scan == scan::Alt('j')) {
                    // Alt-J: the sysop's shell would get the door's own
                    // standard input and output, which are no terminal of
                    // the watcher's.
                    AppendWatchMessage(w.out, watch::kNotice,
                                       "Alt-J: the sysop's shell needs the door's own terminal; not from a watcher.");
                    continue;
                }
                keys_ += '\0';
                keys_ += static_cast<char>(scan);
            }
            if (w.Pending() || !w.out.empty()) Flush(w);
            return;
        default:
            return;   // a later watcher's message this door does not know
    }
}

void ConsoleSocket::AppendFrame(Watcher& w) {
    if (console_ == nullptr) return;
    SettleConsole();
    const Console& c = *console_;
    bool any = false;
    std::string payload;
    for (int r = 0; r < kRows; ++r) {
        const Cell* row = c.Row(r);
        int first = 0, last = kColumns - 1;
        if (w.sentAny) {
            if (std::equal(row, row + kColumns, w.shadow[r])) continue;
            while (row[first] == w.shadow[r][first]) ++first;
            while (row[last] == w.shadow[r][last]) --last;
        }
        payload.assign(1, static_cast<char>(r));
        payload += static_cast<char>(first);
        for (int col = first; col <= last; ++col) {
            payload += static_cast<char>(row[col].ch);
            payload += static_cast<char>(row[col].attr);
        }
        AppendWatchMessage(w.out, watch::kCells, payload);
        std::copy(row + first, row + last + 1, w.shadow[r] + first);
        any = true;
    }
    const int column = std::clamp(c.WindowLeft() + c.WhereX() - 2, 0, kColumns - 1);
    const int row = std::clamp(c.WindowTop() + c.WhereY() - 2, 0, kRows - 1);
    const int bells = c.beeps >= w.beeps ? std::min(c.beeps - w.beeps, 255) : 0;
    if (!w.sentAny || any || column != w.cursorColumn || row != w.cursorRow || c.cursorVisible != w.cursorShown ||
        bells > 0) {
        AppendWatchMessage(w.out, watch::kFrame, Bytes({column, row, c.cursorVisible ? 1 : 0, bells}));
    }
    w.cursorColumn = column;
    w.cursorRow = row;
    w.cursorShown = c.cursorVisible;
    w.beeps = c.beeps;
    w.sentAny = true;
}

void ConsoleSocket::Flush(Watcher& w) {
    bool moved = false;
    while (w.Pending()) {
        const ssize_t n = send(w.fd, w.out.data() + w.outAt, w.out.size() - w.outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            w.outAt += static_cast<size_t>(n);
            moved = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        Drop(w);
        return;
    }
    if (!w.Pending()) {
        w.out.clear();
        w.outAt = 0;
        w.stalledSince = -1;
        return;
    }
    // A watcher that takes nothing of its frame for a while has stopped
    // reading: the door lets it go rather than keep anything for it.
    const int64_t now = MonotonicMs();
    if (moved || w.stalledSince < 0) w.stalledSince = now;
    else if (now - w.stalledSince > stallMs_) Drop(w);
}

void ConsoleSocket::Push(Watcher& w) {
    Flush(w);
    if (w.gone) return;
    if (!w.Pending() && w.dirty) {
        w.dirty = false;
        AppendFrame(w);
        Flush(w);
        if (w.gone) return;
    }
    Interest(w);
}

void ConsoleSocket::Interest(Watcher& w) {
    if (w.gone) return;
    uint32_t events = 0;
    if (!(w.typing && keys_.size() >= kKeyLimit)) events |= EPOLLIN | EPOLLRDHUP;
    if (w.Pending()) events |= EPOLLOUT;
    if (events == w.events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = &w;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, w.fd, &ev) == 0) w.events = events;
}

void ConsoleSocket::Sweep() {
    const size_t before = watchers_.size();
    std::erase_if(watchers_, [](const std::unique_ptr<Watcher>& w) { return w->gone; });
    if (watchers_.size() != before) Changed();
}

ConsoleSocket::Watcher* ConsoleSocket::Typist() {
    for (auto& w : watchers_)
        if (w->typing && !w->gone) return w.get();
    return nullptr;
}

void ConsoleSocket::Changed() {
    if (Typist() == nullptr) {
        // The keyboard goes to the earliest watcher that wants it.
        for (auto& w : watchers_) {
            if (w->gone || !w->wantsToType) continue;
            w->typing = true;
            AppendWatchMessage(w->out, watch::kRole, Bytes({1}));
            Flush(*w);
            if (!w->gone) Interest(*w);
            break;
        }
    }
    bool live = false;
    for (const auto& w : watchers_) live |= !w->gone;
    Keyboard* keyboard = Typist() != nullptr || !keys_.empty() ? keyboard_.get() : nullptr;
    Renderer* renderer = live ? renderer_.get() : nullptr;
    if (keyboard == keyboardShown_ && renderer == rendererShown_) return;
    keyboardShown_ = keyboard;
    rendererShown_ = renderer;
    if (attach_) attach_(keyboard, renderer);
}

void ConsoleSocket::Draw(const Console& console) {
    console_ = const_cast<Console*>(&console);
    for (auto& w : watchers_) {
        if (w->gone) continue;
        w->dirty = true;
        Push(*w);
    }
    Sweep();
}

bool ConsoleSocket::KeyWaiting() {
    if (keys_.empty()) {
        // Right after the door's wait found nothing here, nothing is asked:
        // a key that came since wakes the next wait at once.
        short seen = 0;
        if (!(LastWaitSaw(epoll_, 10, &seen) && seen == 0)) Serve();
    }
    return !keys_.empty();
}

uint8_t ConsoleSocket::ReadKey() {
    while (keys_.empty()) {
        // No typist left, or an end the door must see: no key will come.
        if (Typist() == nullptr || epoll_ < 0 || SignalEventWaiting()) return 0;
        pollfd fds[2] = {{epoll_, POLLIN, 0}, {SignalFd(), POLLIN, 0}};
        poll(fds, fds[1].fd >= 0 ? 2 : 1, 1000);
        Serve();
    }
    const auto key = static_cast<uint8_t>(keys_.front());
    keys_.erase(0, 1);
    // The typist is read again once there is room.
    if (keys_.size() + 1 == kKeyLimit) {
        if (Watcher* w = Typist()) Interest(*w);
    }
    // The last key of a typist that has left: the keyboard goes with it.
    if (keys_.empty() && Typist() == nullptr) Changed();
    return key;
}

// ---------------------------------------------------------------------------
// The watcher's end
// ---------------------------------------------------------------------------

std::unique_ptr<ConsoleWatch> ConsoleWatch::Connect(const std::string& path, bool wantsToType, std::string* why) {
    sockaddr_un address{};
    int dirFd = -1;
    if (!UnixAddress(path, &address, &dirFd)) {
        *why = "the path cannot be a socket's";
        return nullptr;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = fd < 0 ? -1 : connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int err = errno;
    if (dirFd >= 0) close(dirFd);
    if (rc != 0) {
        if (fd >= 0) close(fd);
        switch (err) {
            case ENOENT: *why = "no door is running there (nobody is in the door on that node)"; break;
            case ECONNREFUSED: *why = "no door answers there (it is left from a door that ended without removing it)"; break;
            case EACCES: case EPERM: *why = "no access: a door's console is open to its user and group only"; break;
            default: *why = Errno(err); break;
        }
        return nullptr;
    }
    std::unique_ptr<ConsoleWatch> w(new ConsoleWatch);
    w->fd_ = fd;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string hello;
    AppendWatchMessage(hello, watch::kHello, Bytes({kConsoleSocketVersion, wantsToType ? 1 : 0}));
    w->out_ = hello;
    w->Flush();
    return w;
}

ConsoleWatch::~ConsoleWatch() {
    if (fd_ >= 0) close(fd_);
}

bool ConsoleWatch::Receive() {
    if (ended_) return false;
    char buffer[8192];
    for (;;) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            in_.append(buffer, static_cast<size_t>(n));
            if (!TakeWatchMessages(in_, [&](uint8_t type, const std::string& payload) { Take(type, payload); })) {
                if (endText_.empty()) endText_ = "The door sent something that is not its console.";
                ended_ = true;
            }
            if (ended_) return false;
            if (static_cast<size_t>(n) < sizeof buffer) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        ended_ = true;
        return false;
    }
    return true;
}

void ConsoleWatch::Take(uint8_t type, const std::string& payload) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(i < payload.size() ? payload[i] : 0); };
    switch (type) {
        case watch::kWelcome:
            if (byte(0) != kConsoleSocketVersion || byte(1) != kColumns || byte(2) != kRows) {
                endText_ = "The door speaks another version of the console socket.";
                ended_ = true;
            }
            return;
        case watch::kCells: {
            if (payload.size() < 2) return;
            Cell cells[kColumns];
            int count = 0;
            for (size_t i = 2; i + 1 < payload.size() && count < kColumns; i += 2)
                cells[count++] = Cell{byte(i), byte(i + 1)};
            screen_.PutCells(byte(1), byte(0), cells, count);
            return;
        }
        case watch::kFrame:
            screen_.GotoXY(byte(0) + 1, byte(1) + 1);
            screen_.cursorVisible = byte(2) != 0;
            for (int i = 0; i < byte(3); ++i) screen_.Beep();
            ++frames_;
            return;
        case watch::kRole: typing_ = byte(0) != 0; return;
        case watch::kNotice: notices_.push_back(payload); return;
        case watch::kEnd: endText_ = payload; return;
        default: return;
    }
}

bool ConsoleWatch::SendKeys(const std::string& keys) {
    if (ended_ || fd_ < 0) return false;
    // Keys the door cannot take now are dropped, not heaped up.
    if (out_.size() > 4096) return false;
    std::string chunk;
    for (size_t i = 0; i < keys.size(); ++i) {
        // An extended key (0 and its scan code) stays in one message.
        const size_t length = keys[i] == '\0' && i + 1 < keys.size() ? 2 : 1;
        if (chunk.size() + length > watch::kMaxPayload) {
            AppendWatchMessage(out_, watch::kKeys, chunk);
            chunk.clear();
        }
        chunk.append(keys, i, length);
        i += length - 1;
    }
    if (!chunk.empty()) AppendWatchMessage(out_, watch::kKeys, chunk);
    return Flush();
}

bool ConsoleWatch::Flush() {
    while (!out_.empty()) {
        const ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        ended_ = true;
        return false;
    }
    return true;
}

}  // namespace plat
