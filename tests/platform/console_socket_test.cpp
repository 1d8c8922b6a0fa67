// The console socket of a door without a sysop screen, in-process over real
// Unix sockets: what a watcher is sent (the whole screen, then only what
// changed), who types, a slow watcher and one that reads nothing, what is
// found at the socket's path, who may connect, the end of the door, and the
// door's own wait serving the socket.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console_socket.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/testing/testing.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

using testing::CellsOf;

// A scratch directory of the test's own.
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/mivo-watch.XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    const fs::path& Dir() const { return dir_; }

private:
    fs::path dir_;
};

// Serves the door's side and reads the watchers' until done() holds or two
// seconds have passed.
bool Pump(ConsoleSocket& door, const std::vector<ConsoleWatch*>& watchers, const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        door.Serve();
        for (ConsoleWatch* w : watchers) w->Receive();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The cursor as a screen position from 1.
std::pair<int, int> CursorOf(const Console& c) {
    return {c.WindowLeft() + c.WhereX() - 1, c.WindowTop() + c.WhereY() - 1};
}

// A connection that reads the door's messages as they come, for tests that
// look at what is sent.
class RawWatcher {
public:
    explicit RawWatcher(const std::string& path) {
        sockaddr_un address{};
        int dirFd = -1;
        UnixAddress(path, &address, &dirFd);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawWatcher() {
        if (fd_ >= 0) close(fd_);
    }
    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }
    void Send(uint8_t type, const std::string& payload) {
        std::string out;
        AppendWatchMessage(out, type, payload);
        ASSERT_EQ(send(fd_, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
    }
    // The messages up to and with the next frame end (or what came within
    // the time, when none ends).
    std::vector<std::pair<uint8_t, std::string>> Frame(ConsoleSocket& door, int ms = 1000) {
        std::vector<std::pair<uint8_t, std::string>> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            bool framed = false;
            TakeWatchMessages(in_, [&](uint8_t type, const std::string& payload) {
                if (framed) {
                    left_.emplace_back(type, payload);
                    return;
                }
                got.emplace_back(type, payload);
                framed = type == watch::kFrame;
            });
            if (framed || std::chrono::steady_clock::now() >= end) return got;
            door.Serve();
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buffer[65536];
                const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0) return got;
                in_.append(buffer, static_cast<size_t>(n));
            }
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string in_;
    std::vector<std::pair<uint8_t, std::string>> left_;
};

class ConsoleSocketTest : public ::testing::Test {
protected:
    std::unique_ptr<ConsoleSocket> Listen() {
        std::string why;
        auto door = ConsoleSocket::Listen(path_, &dev_.console, &why);
        EXPECT_TRUE(door) << why;
        if (door) door->OnAttach([this](Keyboard* k, Renderer* r) { attached_.push_back({k != nullptr, r != nullptr}); });
        return door;
    }
    std::unique_ptr<ConsoleWatch> Watch(bool typing = true) {
        std::string why;
        auto w = ConsoleWatch::Connect(path_, typing, &why);
        EXPECT_TRUE(w) << why;
        return w;
    }
    // Something on every row, in several colours, and a status line.
    void FillScreen(char seed) {
        Console& c = dev_.console;
        c.SetWindow(1, 1, 80, 23);
        for (int r = 0; r < 23; ++r) {
            c.attr = static_cast<uint8_t>(0x07 + r * 0x11);
            c.GotoXY(1, r + 1);
            c.Write(std::string(static_cast<size_t>(r + 10), static_cast<char>(seed + r % 20)));
        }
        c.attr = 0x70;
        const std::string line = "Caller of Somewhere at 38400 bps   [\xB0\xB1\xB2\xDB]";
        for (size_t i = 0; i < line.size(); ++i) c.PutCell(static_cast<int>(i), 23, Cell{static_cast<uint8_t>(line[i]), 0x70});
        c.GotoXY(12, 7);
    }

    ScratchDir scratch_;
    std::string path_ = scratch_.Path("console.sock");
    testing::TestDevices dev_;
    std::vector<std::pair<bool, bool>> attached_;   // keyboard, renderer after each change
};

TEST_F(ConsoleSocketTest, TheWatcherKeepsTheDoorsScreenCellForCell) {
    FillScreen('a');
    auto door = Listen();
    ASSERT_TRUE(door);
    auto w = Watch(false);
    ASSERT_TRUE(w);
    ASSERT_TRUE(Pump(*door, {w.get()}, [&] { return w->Frames() >= 1; }));
    EXPECT_EQ(CellsOf(w->Screen()), CellsOf(dev_.console)) << "the whole screen, status line and colours";
    EXPECT_EQ(CursorOf(w->Screen()), CursorOf(dev_.console));

    struct Change {
        const char* what;
        std::function<void(Console&)> make;
    };
    const Change changes[] = {
        {"text at the cursor", [](Console& c) { c.Write("typed"); }},
        {"a scroll of the window", [](Console& c) { c.GotoXY(1, 23); c.Write("\r\n\r\n"); }},
        {"a cell of the status line", [](Console& c) { c.PutCell(22, 24, Cell{'9', 0x1F}); }},
        {"the cursor alone", [](Console& c) { c.GotoXY(40, 3); }},
        {"a cleared window in blue", [](Console& c) { c.attr = 0x1E; c.ClearWindow(); }},
        {"a hidden cursor", [](Console& c) { c.cursorVisible = false; c.GotoXY(2, 2); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const uint64_t frames = w->Frames();
        change.make(dev_.console);
        door->Draw(dev_.console);
        ASSERT_TRUE(Pump(*door, {w.get()}, [&] { return w->Frames() > frames; }));
        EXPECT_EQ(CellsOf(w->Screen()), CellsOf(dev_.console));
        EXPECT_EQ(CursorOf(w->Screen()), CursorOf(dev_.console));
        EXPECT_EQ(w->Screen().cursorVisible, dev_.console.cursorVisible);
    }
    const int beeps = w->Screen().beeps;
    dev_.console.Write('\a');
    door->Draw(dev_.console);
    ASSERT_TRUE(Pump(*door, {w.get()}, [&] { return w->Screen().beeps > beeps; }));
    EXPECT_EQ(w->Screen().beeps, beeps + 1) << "a bell is rung once";
}

TEST_F(ConsoleSocketTest, AfterTheWholeScreenOnlyWhatChangedIsSent) {
    FillScreen('k');
    auto door = Listen();
    ASSERT_TRUE(door);
    RawWatcher raw(path_);
    ASSERT_TRUE(raw.Connected());
    auto first = raw.Frame(*door);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().first, watch::kWelcome);
    EXPECT_EQ(first.front().second, std::string("\x01\x50\x19", 3)) << "version 1, 80 x 25";
    int rows = 0;
    for (const auto& [type, payload] : first) rows += type == watch::kCells && payload.size() == 2 + 160;
    EXPECT_EQ(rows, 25) << "every row, whole";

    struct Case {
        const char* what;
        std::function<void(Console&)> make;
        std::string cells;   // the one span expected: row, column, cells
    };
    const Case cases[] = {
        {"one cell", [](Console& c) { c.PutCell(10, 5, Cell{'#', 0x4F}); }, std::string("\x05\x0A#\x4F", 4)},
        {"a word of the status line, first and last cell apart",
         [](Console& c) {
             c.PutCell(22, 24, Cell{'5', 0x70});
             c.PutCell(25, 24, Cell{'m', 0x70});
         },
         // Row 24, column 22: the two new cells and the two blank ones
         // between them, whole.
         std::string("\x18\x16" "5\x70 \x07 \x07m\x70", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(dev_.console);
        door->Draw(dev_.console);
        const auto frame = raw.Frame(*door);
        std::vector<std::string> spans;
        for (const auto& [type, payload] : frame)
            if (type == watch::kCells) spans.push_back(payload);
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_EQ(spans[0], c.cells);
        ASSERT_FALSE(frame.empty());
        EXPECT_EQ(frame.back().first, watch::kFrame);
    }
    door->Draw(dev_.console);
    EXPECT_TRUE(raw.Frame(*door, 100).empty()) << "nothing changed, nothing sent";
}

TEST_F(ConsoleSocketTest, TheFirstWatcherThatAsksTypesAndTheNextTakesOverWhenItLeaves) {
    auto door = Listen();
    ASSERT_TRUE(door);
    auto onlyWatching = Watch(false);
    ASSERT_TRUE(Pump(*door, {onlyWatching.get()}, [&] { return onlyWatching->Frames() >= 1; }));
    auto first = Watch(true);
    auto second = Watch(true);
    ASSERT_TRUE(Pump(*door, {onlyWatching.get(), first.get(), second.get()},
                     [&] { return first->Typing() && second->Frames() >= 1; }));
    EXPECT_FALSE(second->Typing());
    EXPECT_FALSE(onlyWatching->Typing());

    const auto keysRead = [&] {
        std::string keys;
        Pump(*door, {}, [&] { return door->Keys().KeyWaiting(); });
        while (door->Keys().KeyWaiting()) keys += static_cast<char>(door->Keys().ReadKey());
        return keys;
    };
    second->SendKeys("zz");
    onlyWatching->SendKeys("yy");
    first->SendKeys(std::string("hi\0\x2E", 4));   // h, i, Alt-C
    EXPECT_EQ(keysRead(), std::string("hi\0\x2E", 4)) << "the typist's keys, the extended key whole";
    first->SendKeys(std::string("\0\x24q", 3));   // Alt-J, q
    EXPECT_EQ(keysRead(), "q") << "no shell for a watcher";
    ASSERT_TRUE(Pump(*door, {first.get()}, [&] { return !first->TakeNotices().empty(); })) << "Alt-J is refused aloud";

    first->SendKeys("bye");
    first.reset();   // the typist leaves (Ctrl-]) right after its last words
    ASSERT_TRUE(Pump(*door, {onlyWatching.get(), second.get()}, [&] { return second->Typing(); }));
    EXPECT_FALSE(onlyWatching->Typing()) << "one that only watches never types";
    EXPECT_EQ(keysRead(), "bye") << "what it typed before it left";
    second->SendKeys("2");
    EXPECT_EQ(keysRead(), "2");
    second->SendKeys("z");
    second.reset();
    ASSERT_TRUE(Pump(*door, {onlyWatching.get()}, [&] { return door->Watchers() == 1; }));
    EXPECT_EQ(attached_.back(), std::make_pair(true, true)) << "the keyboard stays until its keys are read";
    EXPECT_EQ(keysRead(), "z");
    onlyWatching.reset();
    ASSERT_TRUE(Pump(*door, {}, [&] { return door->Watchers() == 0; }));

    // What the door's devices were told at each change: keyboard, renderer.
    // The keyboard went from the first typist to the second without a gap.
    const std::vector<std::pair<bool, bool>> expected = {
        {false, true},   // a watcher that only watches: the screen, no keyboard
        {true, true},    // the first that types
        {false, true},   // the second typist left; one that watches is still there
        {false, false},  // nobody: headless again
    };
    EXPECT_EQ(attached_, expected);
}

TEST_F(ConsoleSocketTest, BrokenOrHalfKeysAndStrangeMessagesDoNoHarm) {
    auto door = Listen();
    ASSERT_TRUE(door);
    RawWatcher raw(path_);
    raw.Send(watch::kHello, std::string("\x01\x01", 2));
    ASSERT_TRUE(Pump(*door, {}, [&] { return attached_.size() == 2 && attached_.back().first; }));
    raw.Send('Z', "a message of a later watcher");
    raw.Send(watch::kKeys, std::string("a\0", 2));   // the 0 of an extended key without its scan code
    raw.Send(watch::kKeys, "b");
    std::string keys;
    ASSERT_TRUE(Pump(*door, {}, [&] {
        while (door->Keys().KeyWaiting()) keys += static_cast<char>(door->Keys().ReadKey());
        return keys.size() >= 2;
    }));
    EXPECT_EQ(keys, "ab");
    // A length beyond any message: not one of ours, dropped.
    const std::string garbage = "K\xFF\xFF";
    ASSERT_EQ(send(raw.Fd(), garbage.data(), garbage.size(), MSG_NOSIGNAL), 3);
    EXPECT_TRUE(Pump(*door, {}, [&] { return door->Watchers() == 0; }));
}

TEST(WatchMessages, ComeWholeWhateverPiecesTheyArriveIn) {
    std::string stream;
    AppendWatchMessage(stream, watch::kKeys, "abc");
    AppendWatchMessage(stream, watch::kFrame, std::string("\x01\x02\x01\x00", 4));
    AppendWatchMessage(stream, watch::kNotice, "");
    for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, stream.size()}) {
        SCOPED_TRACE(piece);
        std::string in;
        std::vector<std::pair<uint8_t, std::string>> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            in += stream.substr(at, piece);
            ASSERT_TRUE(TakeWatchMessages(in, [&](uint8_t t, const std::string& p) { got.emplace_back(t, p); }));
        }
        EXPECT_TRUE(in.empty());
        const std::vector<std::pair<uint8_t, std::string>> expected = {
            {watch::kKeys, "abc"}, {watch::kFrame, std::string("\x01\x02\x01\x00", 4)}, {watch::kNotice, ""}};
        EXPECT_EQ(got, expected);
    }
    std::string tooLong = std::string("K") + static_cast<char>(0x01) + static_cast<char>(0x04);   // 1025 bytes
    EXPECT_FALSE(TakeWatchMessages(tooLong, [](uint8_t, const std::string&) {}));
}

// A watcher that is slow gets fewer frames, never an old screen; one that
// reads nothing at all is let go. The door meanwhile never waits for either.
TEST_F(ConsoleSocketTest, ASlowWatcherGetsTheLatestScreenAndOneThatReadsNothingIsDropped) {
    auto door = Listen();
    ASSERT_TRUE(door);
    door->SetStallMs(300);
    auto slow = Watch(false);
    ASSERT_TRUE(Pump(*door, {slow.get()}, [&] { return slow->Frames() >= 1; }));
    // Far more whole-screen changes than a socket holds, not one read.
    constexpr int kDraws = 400;
    for (int i = 0; i < kDraws; ++i) {
        dev_.console.attr = static_cast<uint8_t>(i);
        dev_.console.SetWindow(1, 1, 80, 25);
        dev_.console.ClearWindow();
        dev_.console.Write("screen " + std::to_string(i));
        door->Draw(dev_.console);
    }
    ASSERT_TRUE(Pump(*door, {slow.get()}, [&] { return CellsOf(slow->Screen()) == CellsOf(dev_.console); }))
        << "the last screen arrives";
    EXPECT_LT(slow->Frames(), uint64_t{kDraws / 2}) << "the frames it could not take were never queued";
    EXPECT_EQ(door->Watchers(), 1u);

    auto deaf = Watch(false);
    ASSERT_TRUE(Pump(*door, {slow.get(), deaf.get()}, [&] { return deaf->Frames() >= 1; }));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; door->Watchers() > 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10); ++i) {
        dev_.console.attr = static_cast<uint8_t>(i);
        dev_.console.ClearWindow();
        door->Draw(dev_.console);
        door->Serve();
        slow->Receive();   // the slow one keeps reading
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(door->Watchers(), 1u) << "the watcher that took nothing is dropped";
    EXPECT_TRUE(Pump(*door, {slow.get()}, [&] { return CellsOf(slow->Screen()) == CellsOf(dev_.console); }));
    bool open = true;
    for (int i = 0; i < 2000 && open; ++i) open = deaf->Receive();
    EXPECT_FALSE(open) << "its connection is closed";
}

TEST_F(ConsoleSocketTest, TheSocketIsTheDoorsUserAndGroupsAndIsGoneAtTheEnd) {
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    for (const Case c : {Case{022, 0660}, Case{002, 0660}, Case{077, 0600}, Case{027, 0660}}) {
        SCOPED_TRACE(c.umask);
        const mode_t was = umask(c.umask);
        auto door = Listen();
        umask(was);
        ASSERT_TRUE(door);
        struct stat st {};
        ASSERT_EQ(lstat(path_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        door->Close("bye");
        EXPECT_FALSE(fs::exists(fs::symlink_status(path_))) << "removed at the end";
    }
    if (geteuid() == 0) {
        // The group is the directory's.
        ASSERT_EQ(chown(scratch_.Dir().c_str(), static_cast<uid_t>(-1), 4242), 0);
        auto door = Listen();
        struct stat st {};
        ASSERT_EQ(lstat(path_.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, 4242u);
    }
}

TEST_F(ConsoleSocketTest, OnlyAStaleSocketIsReplacedNothingElse) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;   // puts something at the path
        bool listens;
    };
    int otherDoor = -1;
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, true},
        {"a socket of a door that was killed",
         [](const std::string& p) {
             sockaddr_un a{};
             int d = -1;
             UnixAddress(p, &a, &d);
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
             listen(fd, 1);
             close(fd);
         },
         true},
        {"an ordinary file", [](const std::string& p) { std::ofstream(p) << "keep me"; }, false},
        {"a directory", [](const std::string& p) { fs::create_directory(p); }, false},
        {"a link to a file",
         [](const std::string& p) {
             std::ofstream(p + ".target") << "keep me";
             fs::create_symlink(p + ".target", p);
         },
         false},
        {"a socket a running door answers on",
         [&otherDoor](const std::string& p) {
             sockaddr_un a{};
             int d = -1;
             UnixAddress(p, &a, &d);
             otherDoor = socket(AF_UNIX, SOCK_STREAM, 0);
             bind(otherDoor, reinterpret_cast<sockaddr*>(&a), sizeof a);
             listen(otherDoor, 1);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.Path("console.sock");
        c.make(path);
        std::error_code ec;
        const auto before = fs::symlink_status(path, ec).type();
        std::string why;
        auto door = ConsoleSocket::Listen(path, &dev_.console, &why);
        EXPECT_EQ(door != nullptr, c.listens) << why;
        if (door) {
            EXPECT_TRUE(ConsoleWatch::Connect(path, false, &why)) << why;
            continue;
        }
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(fs::symlink_status(path, ec).type(), before) << "left as it was";
        if (fs::exists(path + ".target")) {
            std::ifstream in(path + ".target");
            std::string text;
            std::getline(in, text);
            EXPECT_EQ(text, "keep me");
        }
        if (otherDoor >= 0) {
            // The other door still has its socket.
            std::string how;
            EXPECT_TRUE(ConsoleWatch::Connect(path, false, &how)) << how;
            close(otherDoor);
            otherDoor = -1;
        }
    }
}

// Connecting takes write access to the socket (its mode keeps others out),
// and the door looks at the peer's credentials as well: its own user, root,
// or a member of the socket's group, by its group or one of its others.
TEST_F(ConsoleSocketTest, PeersOutsideTheUserAndGroupAreTurnedAway) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as other users";
    constexpr gid_t kGroup = 4242;
    ASSERT_EQ(chown(scratch_.Dir().c_str(), static_cast<uid_t>(-1), kGroup), 0);
    auto door = Listen();
    ASSERT_TRUE(door);
    // The test runs as root: the directory is no obstacle to the others.
    ASSERT_EQ(chmod(scratch_.Dir().c_str(), 0755), 0);
    struct Case {
        const char* what;
        gid_t gid;
        std::vector<gid_t> others;
        mode_t socketMode;   // the mode the socket is given for the try
        const char* outcome;  // "watches", "turned away", "no access"
    };
    const Case cases[] = {
        {"a member of the group", kGroup, {}, 0660, "watches"},
        {"one whose other groups hold it", 5555, {kGroup}, 0660, "watches"},
        {"someone else, kept out by the mode", 5555, {}, 0660, "no access"},
        {"someone else, where the mode was opened up", 5555, {}, 0666, "turned away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(path_.c_str(), c.socketMode), 0);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            alarm(10);
            if (setgroups(c.others.size(), c.others.data()) != 0 || setgid(c.gid) != 0 || setuid(6666) != 0) _exit(90);
            std::string why;
            auto w = ConsoleWatch::Connect(path_, false, &why);
            std::string outcome;
            if (!w) {
                outcome = why.find("no access") != std::string::npos ? "no access" : "failed: " + why;
            } else {
                while (w->Receive() && w->Frames() == 0) {
                    pollfd p{w->Fd(), POLLIN, 0};
                    poll(&p, 1, 100);
                }
                outcome = w->Frames() > 0 ? "watches"
                          : w->EndText().find("user and group only") != std::string::npos ? "turned away"
                                                                                            : "ended: " + w->EndText();
            }
            [[maybe_unused]] ssize_t n = write(report[1], outcome.data(), outcome.size());
            _exit(0);
        }
        close(report[1]);
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            door->Serve();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        char buffer[256];
        const ssize_t n = read(report[0], buffer, sizeof buffer);
        close(report[0]);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), c.outcome);
        Pump(*door, {}, [&] { return door->Watchers() == 0; });
    }
}

TEST_F(ConsoleSocketTest, WatchersSeeTheLastScreenAndHearThatTheDoorHasEnded) {
    FillScreen('p');
    auto door = Listen();
    ASSERT_TRUE(door);
    auto a = Watch(true);
    auto b = Watch(false);
    ASSERT_TRUE(Pump(*door, {a.get(), b.get()}, [&] { return a->Typing() && b->Frames() >= 1; }));
    dev_.console.GotoXY(1, 1);
    dev_.console.Write("Thanks for calling");   // the last words, never drawn before the end
    door->Close("The door has ended.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
    for (ConsoleWatch* w : {a.get(), b.get()}) {
        bool open = true;
        for (int i = 0; i < 200 && open; ++i) {
            open = w->Receive();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(open);
        EXPECT_EQ(w->EndText(), "The door has ended.");
        EXPECT_EQ(CellsOf(w->Screen()), CellsOf(dev_.console));
    }
    std::string why;
    EXPECT_FALSE(ConsoleWatch::Connect(path_, false, &why));
    EXPECT_NE(why.find("no door is running"), std::string::npos) << why;
}

// The door's own wait: with nobody attached the socket wakes nothing; a
// watcher that comes is served by the wait, becomes the sysop's screen and
// keyboard, and at the end hears of it, and the socket is gone.
TEST(ConsoleSocketInTheDoorsWait, CostsNothingUntilAWatcherComesAndGoesAtTheEnd) {
    ScratchDir scratch;
    const std::string path = scratch.Path("console.sock");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        alarm(20);
        setenv("MIVO_HEADLESS", "1", 1);
        setenv("MIVO_CONSOLE_SOCKET", path.c_str(), 1);
        UseRealDevices();
        if (Dev().renderer != nullptr || Dev().keyboard != nullptr) _exit(10);
        Dev().console->Write("the door's screen");
        // Nothing to wake it: the wait runs out.
        const auto start = std::chrono::steady_clock::now();
        if (WaitForInput(-1, 300)) _exit(11);
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(250)) _exit(12);
        [[maybe_unused]] ssize_t n = write(ready[1], "A", 1);
        while (Dev().keyboard == nullptr || !Dev().keyboard->KeyWaiting()) WaitForInput(-1, 1000);
        if (Dev().renderer == nullptr) _exit(13);
        if (Dev().keyboard->ReadKey() != 'x') _exit(14);
        ShutdownDevices();
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    std::string why;
    auto w = ConsoleWatch::Connect(path, true, &why);
    ASSERT_TRUE(w) << why;
    for (int i = 0; i < 400 && !w->Typing(); ++i) {
        w->Receive();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(w->Typing());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w->Screen().Row(0)[0].ch), 1), "t");
    w->SendKeys("x");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    bool open = true;
    for (int i = 0; i < 200 && open; ++i) open = w->Receive();
    EXPECT_FALSE(open);
    EXPECT_EQ(w->EndText(), "The door has ended.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the socket is removed";
}

}  // namespace
}  // namespace plat

namespace plat {
namespace {

// Started from another BBS's drop file the door decides about its screen
// only once the file is read: until then its console is on the socket, and
// when a screen is opened then, the socket goes; where none can be, the
// socket stays and the reason is kept for a local call.
TEST(ConsoleSocketInTheDoorsWait, StaysUntilTheSysopsScreenIsOpenedAfterTheDropFile) {
    struct Case {
        const char* term;
        ConsoleAnswer answer;
        bool socketStays;
        const char* missing;
    };
    for (const Case c : {Case{"xterm", ConsoleAnswer::Opened, false, ""},
                         Case{"dumb", ConsoleAnswer::Unusable, true, "TERM=dumb cannot show it"}}) {
        SCOPED_TRACE(c.term);
        ScratchDir scratch;
        const std::string path = scratch.Path("console.sock");
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string slave = ptsname(master);
        const pid_t child = fork();
        if (child == 0) {
            alarm(20);
            setsid();
            const int tty = open(slave.c_str(), O_RDWR);   // the controlling terminal
            if (tty < 0) _exit(90);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            unsetenv("MIVO_HEADLESS");
            setenv("TERM", c.term, 1);
            setenv("MIVO_CONSOLE_SOCKET", path.c_str(), 1);
            UseRealDevices(ConsoleStart::WhenAsked);
            if (!fs::exists(fs::symlink_status(path))) _exit(10);
            if (Dev().openConsole == nullptr || Dev().openConsole(CallerLine{}) != c.answer) _exit(11);
            if (fs::exists(fs::symlink_status(path)) != c.socketStays) _exit(12);
            if (SysopScreenMissing() != c.missing) _exit(13);
            ShutdownDevices();
            _exit(fs::exists(fs::symlink_status(path)) ? 14 : 0);
        }
        // What the child draws is read, so that it never waits on a full
        // terminal.
        int status = 0;
        for (;;) {
            char buffer[4096];
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) [[maybe_unused]] ssize_t n = read(master, buffer, sizeof buffer);
            if (waitpid(child, &status, WNOHANG) == child) break;
        }
        close(master);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace plat
