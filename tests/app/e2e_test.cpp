// The real door program with a caller on a TCP socket, as a BBS hands a
// telnet caller to a door: keys go in over the socket, the caller's screen is
// what a terminal emulator makes of the bytes that come back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/walltalk.h"
#include "tests/support/processes.h"
#include "tests/term/vterm_screen.h"
#include "tools/fixtures/bbs.h"
#include "tools/fixtures/language.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A node's user: the door runs as this user and group (root's test only).
struct NodeUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

// How a door's run is set up beyond its BBS: the line's buffers, settings,
// where its standard error goes, the file-size limit it runs under.
struct DoorRunSetup {
    int callerReceiveBuffer = 0;   // see ConnectLoopback
    int doorSendBuffer = 0;
    std::vector<std::pair<std::string, std::string>> env;
    std::string stderrPath;        // empty: the test's own
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

class DoorOnSocket {
public:
    // charset: MIVO_CALLER_CHARSET for the door, and how the caller's
    // terminal reads what comes ("utf8" or code page 437).
    DoorOnSocket(const fs::path& startDir, const fs::path& program, const std::string& ra, const std::string& charset = "",
                 const NodeUser* user = nullptr, const DoorRunSetup& setup = {})
        : utf8_(charset == "utf8") {
        const testsupport::LoopbackPair line =
            testsupport::ConnectLoopback(setup.callerReceiveBuffer, setup.doorSendBuffer);
        caller_ = line.caller;
        const int door = line.door;
        pid_ = fork();
        if (pid_ == 0) {
            close(caller_);
            if (user != nullptr) {
                // The group is the user's only one, as for a node user whose
                // primary group is the BBS's; the umask is the usual one.
                umask(022);
                if (setgroups(1, &user->gid) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0) _exit(122);
            }
            if (chdir(startDir.c_str()) != 0) _exit(120);
            setenv("RA", ra.c_str(), 1);
            setenv("MIVO_COM1", ("fd:" + std::to_string(door)).c_str(), 1);
            setenv("MIVO_HEADLESS", "1", 1);
            if (!charset.empty()) setenv("MIVO_CALLER_CHARSET", charset.c_str(), 1);
            for (const auto& [name, value] : setup.env) setenv(name.c_str(), value.c_str(), 1);
            if (!setup.stderrPath.empty()) {
                const int err = open(setup.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (err < 0 || dup2(err, 2) < 0) _exit(123);
                close(err);
            }
            if (setup.fileSizeLimit != RLIM_INFINITY) {
                const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
            }
            const std::string p = program.string();
            char* args[] = {const_cast<char*>(p.c_str()), nullptr};
            execv(p.c_str(), args);
            _exit(127);
        }
        close(door);
    }
    ~DoorOnSocket() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (caller_ >= 0) close(caller_);
    }

    void Type(const std::string& keys) {
        typing_ = true;
        size_t sent = 0;
        while (sent < keys.size()) {
            const ssize_t n = send(caller_, keys.data() + sent, keys.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        typing_ = false;
        ASSERT_EQ(sent, keys.size());
    }
    // False while a Type on another thread is still sending.
    bool TypingDone() const { return !typing_; }

    // Reads what the door sends until it has been quiet for quietMs, or the
    // connection closes.
    void Drain(int quietMs = 400) {
        char buf[4096];
        while (caller_ >= 0) {
            pollfd p{caller_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) return;
            const ssize_t n = recv(caller_, buf, sizeof buf, 0);
            if (n <= 0) return;
            const std::string text = telnet_.Take(std::string(buf, static_cast<size_t>(n)));
            received_ += text;
            if (utf8_) screen.FeedUtf8(text);
            else screen.Feed(text);
        }
    }

    // Waits for the door to end; its exit code, or -1 after the time-out.
    int Wait(int seconds = 20) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            Drain(50);
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                Drain(50);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

    // Reads what the door sends until shown() holds for the caller's screen
    // or ms have passed; whether it held.
    bool DrainUntil(const std::function<bool()>& shown, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!shown()) {
            if (std::chrono::steady_clock::now() >= until || caller_ < 0) return false;
            Drain(20);
        }
        return true;
    }

    // Waits for the door to end without reading anything it sends, as a
    // caller who never reads; notes the door's peak memory (VmHWM) as it
    // goes. Its exit code, or -1 after the time-out.
    int WaitWithoutReading(int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            highWaterKb_ = std::max(highWaterKb_, testsupport::HighWaterKb(pid_));
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    long HighWaterKb() {
        if (pid_ > 0) highWaterKb_ = std::max(highWaterKb_, testsupport::HighWaterKb(pid_));
        return highWaterKb_;
    }
    // Sends the pattern again and again, whole, about total bytes in all,
    // without reading anything; stops early when the door has gone. How
    // many bytes went.
    size_t Flood(const std::string& pattern, size_t total) {
        std::string block;
        while (block.size() < 65536) block += pattern;
        total -= total % pattern.size();
        size_t sent = 0;
        while (sent < total) {
            const size_t at = sent % block.size();
            const ssize_t n = send(caller_, block.data() + at, std::min(block.size() - at, total - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        return sent;
    }
    void Signal(int sig) {
        if (pid_ > 0) kill(pid_, sig);
    }

    // The caller's client goes on showing what comes for ms, then closes
    // the connection.
    void HangUpAfter(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) Drain(1);
        close(caller_);
        caller_ = -1;
    }

    const std::string& Received() const { return received_; }
    termtest::AnsiTerminal screen;

private:
    bool utf8_;
    int caller_ = -1;
    pid_t pid_ = -1;
    std::atomic<bool> typing_{false};
    testsupport::TelnetFilter telnet_;
    std::string received_;
    long highWaterKb_ = 0;
};

class WallOverSocket : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/walle2e.XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "bbs");
        fs::create_directories(root_ / "door");
        // The door keeps its wall beside its program.
        fs::create_symlink(MIVO_WALLTALK_BIN, root_ / "door" / "walltalk");
        options_.directory = (root_ / "bbs").string();
        options_.name = "John Smith";
        options_.handle = "";
        options_.speed = 38400;
        options_.comPort = 1;
        options_.ansi = true;
        options_.statusPage = 1;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Each node gets a BBS directory of its own; the wall is shared.
    std::unique_ptr<DoorOnSocket> Start(int node = 0, const std::string& charset = "", const DoorRunSetup& setup = {}) {
        const fs::path bbs = root_ / (node == 0 ? std::string("bbs") : "bbs" + std::to_string(node));
        fs::create_directories(bbs);
        fixtures::BbsOptions o = options_;
        o.directory = bbs.string();
        fixtures::WriteBbs(o);
        // A language of the BBS, so the door starts without its warnings.
        fixtures::WriteRal((bbs / "ENGLISH.RAL").string(), {{65, 14, "Time left:"}});
        fixtures::WriteLanguageFile((bbs / "LANGUAGE.RA").string(), {{"English", (bbs / "ENGLISH.RAL").string(), ""}});
        return std::make_unique<DoorOnSocket>(bbs, root_ / "door" / "walltalk", o.directory, charset, nullptr, setup);
    }
    std::string Cells(const DoorOnSocket& d, int column, int row, size_t count) const {
        return d.screen.Screen().RowText(row).substr(column - 1, count);
    }
    // The wall file holds these bytes and nothing else.
    void StoreWall(const std::string& bytes) const {
        std::ofstream out(root_ / "door" / "WALLTALK.DAT", std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    void StoreWall(const walltalk::WallRecord& r) const {
        StoreWall(std::string(reinterpret_cast<const char*>(r.data()), r.size()));
    }
    walltalk::WallRecord Wall() const {
        walltalk::WallRecord r;
        const std::string bytes = ReadAll(root_ / "door" / "WALLTALK.DAT");
        if (bytes.size() >= r.size()) std::memcpy(r.data(), bytes.data(), r.size());
        return r;
    }

    fixtures::BbsOptions options_;
    fs::path root_;
};

}  // namespace

TEST_F(WallOverSocket, AnAnsiCallerViewsNamesAndLinesAndWritesALine) {
    // A wall with one line from an earlier caller.
    walltalk::WallRecord stored;
    stored.SetName(0, "Earlier Caller");
    stored.SetLine(0, "first!");
    {
        std::ofstream out(root_ / "door" / "WALLTALK.DAT", std::ios::binary);
        out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
    }
    auto door = Start();
    door->Drain(2000);
    EXPECT_EQ(Cells(*door, 22, 20, 39), ".\xF9[W]rite a Line [V]iew Names [Q]uit \xF9.");
    EXPECT_EQ(Cells(*door, 10, 18, 6), "first!");
    EXPECT_EQ(Cells(*door, 29, 22, 21), "WALLTALKER\xDF" "BY\xDE" "BRINDLE");
    // Colours: the first letter dark grey, the next two green, the rest light green.
    EXPECT_EQ(door->screen.Screen().At(10, 18).attr & 0x0F, 8);
    EXPECT_EQ(door->screen.Screen().At(11, 18).attr & 0x0F, 2);
    EXPECT_EQ(door->screen.Screen().At(13, 18).attr & 0x0F, 10);
    EXPECT_EQ(door->screen.Screen().At(22, 20).attr & 0x0F, 8);    // '.'
    EXPECT_EQ(door->screen.Screen().At(25, 20).attr & 0x0F, 10);   // 'W'

    door->Type("v");
    door->Drain();
    EXPECT_EQ(Cells(*door, 10, 18, 14), "Earlier Caller");
    EXPECT_EQ(Cells(*door, 22, 20, 39), ".\xF9[W]rite a Line [V]iew Lines [Q]uit \xF9.");
    door->Type("v");
    door->Drain();
    EXPECT_EQ(Cells(*door, 10, 18, 14), "first!        ");
    EXPECT_EQ(Cells(*door, 22, 20, 39), ".\xF9[W]rite a Line [V]iew Names [Q]uit \xF9.");

    door->Type("w");
    door->Drain();
    EXPECT_EQ(Cells(*door, 18, 20, 46), ".\xF9 Use your [N]ame or [H]andle or [C]oward? \xF9.");
    door->Type("n");
    door->Drain();
    EXPECT_EQ(Cells(*door, 17, 20, 46), "     .\xF9< Enter > = Save \xFA\xF9\xFA < Esc > = Abort\xF9. ");
    EXPECT_EQ(Cells(*door, 10, 18, 61), std::string(61, '\xF9'));
    EXPECT_EQ(Cells(*door, 10, 17, 6), "first!");   // pushed down one row

    door->Type("Hello over telnet");
    door->Drain(600);
    EXPECT_EQ(Cells(*door, 10, 18, 20), "Hello over telnet\xF9\xF9\xF9");
    door->Type("\r");
    door->Drain(1500);
    EXPECT_EQ(Cells(*door, 17, 20, 48), std::string(16, ' ') + ".\xF9Press Enter\xF9." + std::string(17, ' '));
    door->Type("\r");
    EXPECT_EQ(door->Wait(), 0);

    const walltalk::WallRecord wall = Wall();
    EXPECT_EQ(wall.Name(0), "John Smith");
    EXPECT_EQ(wall.Line(0), "Hello over telnet");
    EXPECT_EQ(wall.Line(1), "first!");
    EXPECT_EQ(ReadAll(root_ / "door" / "WALLTALK.DAT").size(), 1284u);
    EXPECT_EQ(Cells(*door, 10, 18, 17), "Hello over telnet");
    EXPECT_EQ(Cells(*door, 10, 17, 6), "first!");
}

TEST_F(WallOverSocket, HandleAndCowardNames) {
    struct Case {
        const char* key;
        const char* stored;
    };
    for (const Case& c : {Case{"h", ""}, Case{"c", "a Lame Coward"}}) {
        SCOPED_TRACE(c.key);
        fs::remove(root_ / "door" / "WALLTALK.DAT");
        auto door = Start();
        door->Type(std::string("w") + c.key + "hi\r\r");
        EXPECT_EQ(door->Wait(), 0);
        EXPECT_EQ(Wall().Name(0), c.stored);
        EXPECT_EQ(Wall().Line(0), "hi");
    }
}

// A caller whose handle is made of control codes writes it to the wall; the
// next caller looks at the names: his door does not wait for Enter, pause,
// ring or show him his own name, and none of those bytes reaches him.
TEST_F(WallOverSocket, AHostileHandleOnTheWallIsInertForTheNextCaller) {
    options_.handle = "\x01\x17\x07\x06" "A";
    {
        auto first = Start(1);
        first->Type("whmine\r\r");
        EXPECT_EQ(first->Wait(), 0);
    }
    ASSERT_EQ(Wall().Name(0), "\x01\x17\x07\x06" "A");
    options_.handle = "";
    options_.name = "Next Caller";
    auto next = Start(2);
    next->Drain(1500);
    next->Type("v");
    next->Drain(600);
    EXPECT_EQ(Cells(*next, 10, 18, 5), "????A");
    EXPECT_EQ(next->screen.Screen().RowText(18).find("Next Caller"), std::string::npos);
    const auto start = std::chrono::steady_clock::now();
    next->Type("q");
    EXPECT_EQ(next->Wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "nothing waits";
    for (char b : {'\x01', '\x06', '\x07', '\x17'}) {
        EXPECT_EQ(next->Received().find(b), std::string::npos) << "byte " << int(b) << " reached the caller";
    }
}

TEST_F(WallOverSocket, QuittingLeavesTheWallByteForByte) {
    walltalk::WallRecord stored;
    stored.SetLine(3, "keep me");
    {
        std::ofstream out(root_ / "door" / "WALLTALK.DAT", std::ios::binary);
        out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
    }
    const std::string before = ReadAll(root_ / "door" / "WALLTALK.DAT");
    for (const char* keys : {"q", "wn\x1b", "wn\r"}) {
        SCOPED_TRACE(keys);
        auto door = Start();
        door->Type(keys);
        EXPECT_EQ(door->Wait(), 0);
        EXPECT_EQ(ReadAll(root_ / "door" / "WALLTALK.DAT"), before);
    }
}

TEST_F(WallOverSocket, TwelveNodesSavingAtOnceKeepEveryLine) {
    std::vector<std::unique_ptr<DoorOnSocket>> doors;
    for (int node = 1; node <= 12; ++node) {
        options_.name = "Caller " + std::to_string(node);
        options_.node = static_cast<uint8_t>(node);
        doors.push_back(Start(node));
    }
    for (size_t i = 0; i < doors.size(); ++i) doors[i]->Type("wnline " + std::to_string(i + 1) + "\r\r");
    for (auto& d : doors) EXPECT_EQ(d->Wait(60), 0);
    const walltalk::WallRecord wall = Wall();
    std::set<std::string> lines;
    for (int k = 0; k < 12; ++k) lines.insert(wall.Line(k));
    for (int i = 1; i <= 12; ++i) EXPECT_TRUE(lines.count("line " + std::to_string(i))) << i;
}

// The real door to a caller whose terminal shows UTF-8 and to one whose
// terminal shows code page 437, each on a real socket, with real ANSI art as
// the title: the two terminals show the same 25 rows at every step, and the
// accented letters the UTF-8 caller types are stored in code page 437.
TEST_F(WallOverSocket, AUtf8CallerSeesTheCodePage437ScreenAndWritesCodePage437) {
    fs::path art;
    for (const std::string& dir : {std::string(MIVO_SOURCE_DIR) + "/../shared/art", std::string("/work/shared/art"),
                                   std::string(MIVO_SOURCE_DIR) + "/fuzz/corpus/output_path"}) {
        if (art.empty() && fs::exists(fs::path(dir) / "n-silove.ans")) art = fs::path(dir) / "n-silove.ans";
    }
    ASSERT_FALSE(art.empty());
    fs::copy_file(art, root_ / "door" / "Walltalk.ans");

    options_.node = 1;
    auto cp437 = Start(1, "cp437");
    options_.node = 2;
    options_.name = "Jane Smith";
    auto utf8 = Start(2, "utf8");
    auto same = [&](const char* step, int quietMs = 800) {
        cp437->Drain(quietMs);
        utf8->Drain(quietMs);
        EXPECT_EQ(termtest::ScreenDifferences(cp437->screen.Screen(), utf8->screen.Screen()), "") << step;
    };
    same("the title and the wall");
    EXPECT_NE(utf8->Received().find("\xE2\x96\x88"), std::string::npos) << "blocks as UTF-8";
    EXPECT_EQ(Cells(*utf8, 22, 20, 39), ".\xF9[W]rite a Line [V]iew Names [Q]uit \xF9.");
    cp437->Type("wn");
    utf8->Type("wn");
    same("the line editor");
    cp437->Type("Gr\x81n Caf\x82");
    // One UTF-8 character split over two sends, and one without a code page 437 form.
    utf8->Type("Gr\xC3\xBCn Caf\xC3");
    utf8->Drain(200);
    utf8->Type("\xA9\xE2\x82\xAC");
    same("the typed line");
    EXPECT_EQ(Cells(*utf8, 10, 18, 10), "Gr\x81n Caf\x82\xF9");
    cp437->Type("\r");
    utf8->Type("\r");
    same("saved", 2000);   // past the saving pause
    cp437->Type("\r");
    utf8->Type("\r");
    EXPECT_EQ(cp437->Wait(), 0);
    EXPECT_EQ(utf8->Wait(), 0);
    const walltalk::WallRecord wall = Wall();
    EXPECT_EQ(wall.Line(0), "Gr\x81n Caf\x82");
    EXPECT_EQ(wall.Line(1), "Gr\x81n Caf\x82");
}

// Nodes that run as different users of one group, in a door directory the
// group may write (no set-group-ID), share one wall: each user's save keeps
// the lines of the other, and the wall keeps its owner, group and mode and
// whatever follows its record. Each node's EXITINFO.BBS goes back although
// the node may not write its directory.
TEST_F(WallOverSocket, NodesRunningAsUsersOfOneGroupShareTheWall) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the nodes as other users";
    constexpr gid_t kGroup = 61000;
    const NodeUser users[] = {{61001, kGroup}, {61002, kGroup}};
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    // The door's own directory: the program, the wall, writable for the group.
    fs::remove(root_ / "door" / "walltalk");
    fs::copy_file(MIVO_WALLTALK_BIN, root_ / "door" / "walltalk");
    ASSERT_EQ(chown((root_ / "door").c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod((root_ / "door").c_str(), 0775), 0);

    struct Case {
        const char* name;
        bool wallExists;
    };
    for (const Case c : {Case{"the sysop's wall", true}, Case{"a wall the first node creates", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path wallPath = root_ / "door" / "WALLTALK.DAT";
        fs::remove(wallPath);
        const std::string tail = "bytes of the sysop's behind the record";
        if (c.wallExists) {
            walltalk::WallRecord stored;
            stored.SetName(0, "Sysop");
            stored.SetLine(0, "welcome");
            std::ofstream out(wallPath, std::ios::binary);
            out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
            out << tail;
            out.close();
            ASSERT_EQ(chown(wallPath.c_str(), 0, kGroup), 0);
            ASSERT_EQ(chmod(wallPath.c_str(), 0664), 0);
        }
        struct stat before {};
        for (int node = 1; node <= 2; ++node) {
            SCOPED_TRACE(node);
            const NodeUser& user = users[node - 1];
            const fs::path bbs = root_ / ("bbs" + std::to_string(node));
            fs::remove_all(bbs);
            fs::create_directories(bbs);
            fixtures::BbsOptions o = options_;
            o.directory = bbs.string();
            o.name = "Caller " + std::to_string(node);
            o.node = static_cast<uint8_t>(node);
            fixtures::WriteBbs(o);
            fixtures::WriteRal((bbs / "ENGLISH.RAL").string(), {{65, 14, "Time left:"}});
            fixtures::WriteLanguageFile((bbs / "LANGUAGE.RA").string(), {{"English", (bbs / "ENGLISH.RAL").string(), ""}});
            // The BBS's directory is the BBS's; the node's user may read it
            // and write only its own EXITINFO.BBS.
            for (const auto& e : fs::directory_iterator(bbs)) ASSERT_EQ(chmod(e.path().c_str(), 0644), 0);
            ASSERT_EQ(chown((bbs / "EXITINFO.BBS").c_str(), user.uid, user.gid), 0);
            ASSERT_EQ(chmod((bbs / "EXITINFO.BBS").c_str(), 0600), 0);
            ASSERT_EQ(chmod(bbs.c_str(), 0755), 0);
            const std::string exitBefore = ReadAll(bbs / "EXITINFO.BBS");

            DoorOnSocket door(bbs, root_ / "door" / "walltalk", o.directory, "", &user);
            door.Type("wnline of node " + std::to_string(node) + "\r\r");
            EXPECT_EQ(door.Wait(), 0);
            if (node == 1) {
                ASSERT_EQ(stat(wallPath.c_str(), &before), 0);
            }

            const std::string exitAfter = ReadAll(bbs / "EXITINFO.BBS");
            ASSERT_EQ(exitAfter.size(), exitBefore.size());
            EXPECT_NE(exitAfter.substr(1307, 6), exitBefore.substr(1307, 6)) << "EXITINFO.BBS written back";
            struct stat exitInfo {};
            ASSERT_EQ(stat((bbs / "EXITINFO.BBS").c_str(), &exitInfo), 0);
            EXPECT_EQ(exitInfo.st_uid, user.uid);
            EXPECT_EQ(exitInfo.st_mode & 07777, 0600u);
        }
        const walltalk::WallRecord wall = Wall();
        EXPECT_EQ(wall.Line(0), "line of node 2");
        EXPECT_EQ(wall.Name(0), "Caller 2");
        EXPECT_EQ(wall.Line(1), "line of node 1");
        EXPECT_EQ(wall.Name(1), "Caller 1");
        struct stat after {};
        ASSERT_EQ(stat(wallPath.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a replacement";
        EXPECT_EQ(after.st_uid, c.wallExists ? 0u : users[0].uid);
        EXPECT_EQ(after.st_gid, kGroup);
        EXPECT_EQ(after.st_mode & 07777, 0664u);
        if (c.wallExists) {
            EXPECT_EQ(wall.Line(2), "welcome");
            EXPECT_EQ(ReadAll(wallPath).substr(1284), tail);
        } else {
            EXPECT_EQ(ReadAll(wallPath).size(), 1284u);
        }
    }
}

namespace {

// What modern terminals send for keys that have no character.
struct KeySequence {
    const char* name;
    const char* bytes;
};
constexpr KeySequence kTerminalKeys[] = {
    {"Delete", "\x1b[3~"},       {"End", "\x1b[4~"},         {"Home", "\x1b[1~"},
    {"F1", "\x1bOP"},            {"Up in application mode", "\x1bOA"},
    {"Home of xterm", "\x1b[H"}, {"End of xterm", "\x1b[F"}, {"Insert", "\x1b[2~"},
    {"PgUp", "\x1b[5~"},         {"PgDn", "\x1b[6~"},        {"F1 of VT220", "\x1b[11~"},
    {"F12", "\x1b[24~"},         {"Ctrl-Right", "\x1b[1;5C"}, {"Meta-F1", "\x1b[1;9P"},
    {"F5 of a BBS terminal", "\x1bOt"}, {"F9 of a BBS terminal", "\x1bOw"},
    {"an unknown sequence", "\x1b[99~"}, {"a focus report", "\x1b[I"},
    {"a colour answer", "\x1b]11;rgb:0000/0000/0000\x07"},
};

}  // namespace

TEST_F(WallOverSocket, BackspaceAsTerminalsSendItErases) {
    auto door = Start();
    door->Drain(2000);
    door->Type("wn");
    door->Drain();
    door->Type("abc");
    door->Drain(900);
    door->Type("\x7f");
    door->Drain(600);
    EXPECT_EQ(Cells(*door, 10, 18, 4), "ab\xF9\xF9");
    door->Type("d\r");
    door->Drain(1500);
    EXPECT_EQ(Cells(*door, 17, 20, 48), std::string(16, ' ') + ".\xF9Press Enter\xF9." + std::string(17, ' '));
    door->Type("\r");
    EXPECT_EQ(door->Wait(), 0);
    EXPECT_EQ(Wall().Line(0), "abd");
}

TEST_F(WallOverSocket, KeysSentAsEscapeSequencesNeverEndTheEditor) {
    auto door = Start();
    door->Drain(2000);
    door->Type("wnab");
    door->Drain(900);
    for (const KeySequence& k : kTerminalKeys) {
        SCOPED_TRACE(k.name);
        door->Type(k.bytes);
        door->Drain(300);
        EXPECT_EQ(Cells(*door, 10, 18, 3), "ab\xF9") << "the line and the field are as they were";
        EXPECT_EQ(Cells(*door, 17, 20, 46), "     .\xF9< Enter > = Save \xFA\xF9\xFA < Esc > = Abort\xF9. ")
            << "still in the editor";
    }
    // All of them again in one go, as a terminal's key repeat sends them.
    std::string burst;
    for (const KeySequence& k : kTerminalKeys) burst += k.bytes;
    door->Type(burst + "x\r");
    door->Drain(1500);
    EXPECT_EQ(Cells(*door, 17, 20, 48), std::string(16, ' ') + ".\xF9Press Enter\xF9." + std::string(17, ' '));
    door->Type("\r");
    EXPECT_EQ(door->Wait(), 0);
    EXPECT_EQ(Wall().Line(0), "abx");
}

namespace {

std::string Repeated(const std::string& piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
}

}  // namespace

// What terminals send besides keys (reports of focus and cursor, colour
// answers), and a hostile caller's endless sequence, arriving in one burst
// with the keys behind them: nothing of it reaches the line, and the keys do.
TEST_F(WallOverSocket, TerminalReportsInABurstPutNothingIntoTheLine) {
    struct Case {
        const char* name;
        std::string burst;
    };
    const Case cases[] = {
        {"50 pairs of focus reports", Repeated("\x1b[I\x1b[O", 50)},
        {"3,200 bytes of cursor position reports", Repeated("\x1b[12;40R", 400)},
        {"a 100,000-byte sequence", "\x1b[" + Repeated("1;", 49998) + "1m"},
        {"a colour answer", "\x1b]11;rgb:0000/0000/0000\x07"},
        {"a colour answer ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto door = Start();
        door->Drain(2000);
        door->Type("wn");
        door->Drain();
        door->Type(c.burst + "ok\r");
        door->Drain(1500);
        EXPECT_EQ(Cells(*door, 17, 20, 48), std::string(16, ' ') + ".\xF9Press Enter\xF9." + std::string(17, ' '));
        door->Type("\r");
        EXPECT_EQ(door->Wait(), 0);
        EXPECT_EQ(Wall().Line(0), "ok");
    }
}

// Keys behind a burst the door reads and drops are echoed as soon as they
// arrive, not after timers that ran while the burst waited in the port.
TEST_F(WallOverSocket, KeysBehindABurstOfReportsEchoAtOnce) {
    auto door = Start();
    door->Drain(2000);
    door->Type("wn");
    door->Drain();
    const auto sent = std::chrono::steady_clock::now();
    door->Type(Repeated("\x1b[12;40R", 400) + "AB");
    // The door before took 25 s for this; the editor's three flashes of A
    // take 0.15 s. The bound only has to tell the two apart on a busy machine.
    const auto limit = sent + std::chrono::seconds(5);
    while (Cells(*door, 10, 18, 2) != "AB" && std::chrono::steady_clock::now() < limit) door->Drain(1);
    EXPECT_EQ(Cells(*door, 10, 18, 3), "AB\xF9");
    EXPECT_LT(std::chrono::steady_clock::now(), limit) << "the keys waited behind the reports";
    door->Type("\r");
    door->Drain(1500);
    door->Type("\r");
    EXPECT_EQ(door->Wait(), 0);
    EXPECT_EQ(Wall().Line(0), "AB");
}

// Esc and the next key in one packet, as any lagging link brings them: the
// caller's Esc is Esc, never the Alt prefix of the key behind it.
TEST_F(WallOverSocket, EscAndTheNextKeyInOnePacketAreTwoKeys) {
    struct Case {
        const char* name;
        const char* first;   // typed and shown first
        const char* packet;
    };
    const Case cases[] = {
        {"Esc q at the menu quits", "", "\x1bq"},
        {"Esc Enter in the editor aborts the line", "wnabc", "\x1b\r"},
        {"Esc x in the editor ends the door", "wnabc", "\x1bx"},
    };
    walltalk::WallRecord stored;
    stored.SetName(0, "Earlier Caller");
    stored.SetLine(0, "keep me");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(root_ / "door" / "WALLTALK.DAT", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
        }
        auto door = Start();
        door->Drain(2000);
        if (*c.first != '\0') {
            door->Type(c.first);
            door->Drain(900);
        }
        door->Type(c.packet);
        EXPECT_EQ(door->Wait(5), 0) << "the door ended at once";
        EXPECT_EQ(Wall().Line(0), "keep me");
    }
}

// A caller's terminal in UTF-8 that nobody told the door about (a BBS turns
// the door's output into UTF-8 but passes the keys through): his letters of
// code page 437 still reach the wall as code page 437.
TEST_F(WallOverSocket, UnannouncedUtf8KeysAreStoredAsCodePage437) {
    auto door = Start();
    door->Drain(2000);
    door->Type("wn");
    door->Drain();
    door->Type("\xC3\xBC" "ber \xE2\x82\xAC \xC3\xA9t\xC3\xA9\r");
    door->Drain(1500);
    door->Type("\r");
    EXPECT_EQ(door->Wait(), 0);
    // The euro sign has no code page 437 form: its bytes stay what they
    // were, of which the editor takes the one of 148 and below (an e acute).
    EXPECT_EQ(Wall().Line(0), "\x81" "ber \x82 \x82t\x82");
}

TEST_F(WallOverSocket, ACallerWhoHangsUpRightAfterEnterFindsHisLine) {
    // He types his line and Enter in one go (faster than the door flashes
    // the letters) and closes his telnet window soon after.
    for (int afterMs : {0, 50, 100, 200}) {
        SCOPED_TRACE(afterMs);
        const std::string line = "gone in " + std::to_string(afterMs);
        {
            auto door = Start();
            door->Drain(2000);
            door->Type("wn");
            door->Drain();
            door->Type(line + "\r");
            door->HangUpAfter(afterMs);
            EXPECT_EQ(door->Wait(), 0);
        }
        EXPECT_EQ(Wall().Line(0), line);
        // And he finds it there next time.
        auto door = Start();
        door->Drain(2000);
        EXPECT_EQ(Cells(*door, 10, 18, line.size()), line);
        door->Type("q");
        EXPECT_EQ(door->Wait(), 0);
    }
}

namespace {

// A few megabytes a caller's line noise or a paste could hold: random bytes
// without the menu's own keys, ending where the worst of them ends, inside a
// telnet subnegotiation that never finishes.
std::string RandomFlood(size_t size, unsigned seed) {
    std::string flood;
    flood.reserve(size + 8);
    uint32_t x = seed;
    while (flood.size() < size) {
        x = x * 1664525u + 1013904223u;
        const char b = static_cast<char>(x >> 24);
        if (std::string("WwVvQq").find(b) == std::string::npos) flood.push_back(b);
    }
    return flood + "\xFF\xFA\x18\x01noise";
}

}  // namespace

TEST_F(WallOverSocket, AfterAFloodTheNextKeyStillActs) {
    struct Case {
        const char* name;
        std::string flood;
    };
    const Case cases[] = {
        {"ignored keys", std::string(2 << 20, 'x')},
        {"random bytes", RandomFlood(3 << 20, 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto door = Start();
        door->Drain(2000);
        // The caller's client keeps showing what comes while the flood goes out.
        std::thread flood([&] { door->Type(c.flood); });
        while (!door->TypingDone()) door->Drain(5);
        flood.join();
        // He presses Q, and again a moment later if nothing happened, as a
        // caller does: the first may still be taken for the end of the noise.
        int status = -1;
        for (int tries = 0; tries < 60 && status < 0; ++tries) {
            door->Type("q");
            status = door->Wait(1);
        }
        EXPECT_EQ(status, 0) << "the door still hears the caller";
    }
}

namespace {

// Whether this build runs under the sanitizers, whose shadow memory and
// allocator take far more memory than the door itself.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// Long enough for a door whose start waits out another program's lock on
// the wall (three seconds) to draw its first screen.
constexpr int kStartQuietMs = 4500;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// A caller who sends telnet requests by the hundred megabytes and never
// reads what comes back: the door's memory stays small whatever he sends,
// and once what it has to send him has waited unread for the stall time
// he counts as gone.
TEST_F(WallOverSocket, ACallerWhoFloodsRequestsAndNeverReadsStaysSmallAndIsDropped) {
    constexpr int kStallMs = 4000;
    constexpr size_t kFlood = size_t{200} << 20;
    struct Case {
        const char* name;
        std::string requests;
        bool smallLine;     // the line holds a few kilobytes he does not read
        bool title;         // a title screen larger than that
        bool dropped;       // the door ends as a lost carrier
    };
    const Case cases[] = {
        // The fault as it was found: every request answered, the answers
        // piling up while he read nothing. A refusal is answered once; his
        // kernel takes the door's screen, so nothing of the door waits.
        {"refused requests, DO TERMINAL-TYPE and WILL NAWS", "\xFF\xFD\x18\xFF\xFB\x1F", false, false, false},
        // Each request changes the option, so each is answered: the answers
        // stop at the door's buffer and stall there.
        {"echo switched on and off", "\xFF\xFD\x01\xFF\xFE\x01", true, false, true},
        // The door's own screen stalls on the line while he floods.
        {"refused requests behind a title screen he never takes", "\xFF\xFD\x18\xFF\xFB\x1F", true, true, true},
    };
    // The same door at rest, for the figure a sanitized build starts from.
    long quietKb = 0;
    {
        auto door = Start();
        door->Drain(1500);
        quietKb = door->HighWaterKb();
        door->Type("q");
        ASSERT_EQ(door->Wait(), 0);
    }
    const long limitKb = kSanitized ? quietKb + 12 * 1024 : 16 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root_ / "bbs" / "RA.LOG");
        fs::remove(root_ / "door" / "Walltalk.ans");
        if (c.title) fs::copy_file("/work/shared/art/bs-alove.ans", root_ / "door" / "Walltalk.ans");
        DoorRunSetup setup;
        setup.env = {{"MIVO_TEST_STALL_MS", std::to_string(kStallMs)}};
        if (c.smallLine) setup.callerReceiveBuffer = setup.doorSendBuffer = 1;
        auto door = Start(0, "", setup);
        const auto start = std::chrono::steady_clock::now();
        size_t sent = 0;
        std::thread flood([&] { sent = door->Flood(c.requests, kFlood); });
        if (c.dropped) {
            EXPECT_EQ(door->WaitWithoutReading(60), 0);
            const double seconds = SecondsSince(start);
            flood.join();
            EXPECT_LT(seconds, kStallMs / 1000.0 + 4) << "he is dropped once the door's output has stalled";
            EXPECT_GE(seconds, kStallMs / 1000.0 - 0.5) << "not before";
            EXPECT_NE(ReadAll(root_ / "bbs" / "RA.LOG").find("Carrier lost."), std::string::npos);
        } else {
            flood.join();
            EXPECT_GE(sent, kFlood - 8) << "the door takes the whole flood in";
            // He presses Q at last: the door still hears him.
            door->Type("q");
            EXPECT_EQ(door->WaitWithoutReading(20), 0);
        }
        EXPECT_LT(door->HighWaterKb(), limitKb) << "after " << (sent >> 20) << " MB of requests";
        EXPECT_GT(door->HighWaterKb(), 0);
    }
}

namespace {

// Another program holding the wall's lock for as long as the test says: a
// process of its own with an OFD write lock on the file, as a stuck node or
// a sysop's script would hold it.
class LockHolder {
public:
    explicit LockHolder(const fs::path& file) {
        // Close-on-exec: the doors the test starts must not hold the pipe
        // open, or the holder never hears that it may let go.
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            const int fd = open(file.c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) _exit(1);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            char b;
            [[maybe_unused]] const ssize_t n = read(release_[0], &b, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char b;
        held_ = read(ready[0], &b, 1) == 1;
        close(ready[0]);
    }
    ~LockHolder() { Release(); }
    bool Held() const { return held_; }
    void Release() {
        if (pid_ <= 0) return;
        close(release_[1]);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

}  // namespace

// A program holds WALLTALK.DAT locked and never lets go. The door still
// starts (the wall read as it stands), the caller writes his line, and the
// door waits for the lock as it waits for anything: a SIGTERM or the
// caller's hang-up ends it at once, EXITINFO.BBS goes back, and the line the
// wall never took is in the log with its text.
TEST_F(WallOverSocket, AWallLockedForEverNeverHoldsTheDoor) {
    walltalk::WallRecord stored;
    stored.SetName(0, "Earlier Caller");
    stored.SetLine(0, "first!");
    struct Case {
        const char* name;
        bool kept;      // the end comes once the door has given up waiting and kept the line
        bool hangUp;    // the caller hangs up; else SIGTERM
    };
    const Case cases[] = {
        {"SIGTERM while the save waits for the lock", false, false},
        {"SIGTERM once the line is kept", true, false},
        {"a hang-up while the save waits for the lock", false, true},
        {"a hang-up once the line is kept", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = "kept line " + std::to_string(++n);
        StoreWall(stored);
        const std::string wallBefore = ReadAll(root_ / "door" / "WALLTALK.DAT");
        fs::remove(root_ / "bbs" / "RA.LOG");
        LockHolder lock(root_ / "door" / "WALLTALK.DAT");
        ASSERT_TRUE(lock.Held());
        auto door = Start();
        const std::string exitBefore = ReadAll(root_ / "bbs" / "EXITINFO.BBS");
        door->Drain(kStartQuietMs);
        EXPECT_EQ(Cells(*door, 22, 20, 39), ".\xF9[W]rite a Line [V]iew Names [Q]uit \xF9.") << "the door starts";
        EXPECT_EQ(Cells(*door, 10, 18, 6), "first!") << "with the wall as it stands";
        door->Type("wn");
        door->Drain();
        door->Type(line + "\r");
        // While the door waits, the caller reads that his line is being
        // saved; once it gave up, that the wall is busy and his line kept.
        const std::string saving = std::string(16, ' ') + ".\xF9Saving Line\xF9." + std::string(17, ' ');
        const std::string busy = std::string(12, ' ') + ".\xF9Wall Busy, Line Kept\xF9." + std::string(12, ' ');
        EXPECT_TRUE(door->DrainUntil([&] { return Cells(*door, 17, 20, 48) == saving; }, 5000));
        if (c.kept) EXPECT_TRUE(door->DrainUntil([&] { return Cells(*door, 17, 20, 48) == busy; }, 4000));
        else door->Drain(300);
        const auto start = std::chrono::steady_clock::now();
        if (c.hangUp) door->HangUpAfter(0);
        else door->Signal(SIGTERM);
        EXPECT_EQ(door->Wait(10), 0);
        EXPECT_LT(SecondsSince(start), 2.0);
        const std::string exitAfter = ReadAll(root_ / "bbs" / "EXITINFO.BBS");
        ASSERT_EQ(exitAfter.size(), exitBefore.size());
        EXPECT_NE(exitAfter.substr(1307, 6), exitBefore.substr(1307, 6)) << "EXITINFO.BBS written back";
        const std::string log = ReadAll(root_ / "bbs" / "RA.LOG");
        EXPECT_NE(log.find("this line was not saved: John Smith: " + line), std::string::npos) << log;
        EXPECT_EQ(log.find("Carrier lost.") != std::string::npos, c.hangUp) << log;
        EXPECT_EQ(ReadAll(root_ / "door" / "WALLTALK.DAT"), wallBefore);
    }
}

// The lock comes back while the caller reads "Press Enter": his kept line
// goes to the wall then, and he is told.
TEST_F(WallOverSocket, AKeptLineIsSavedOnceTheLockComes) {
    walltalk::WallRecord stored;
    stored.SetLine(0, "first!");
    StoreWall(stored);
    LockHolder lock(root_ / "door" / "WALLTALK.DAT");
    ASSERT_TRUE(lock.Held());
    auto door = Start();
    door->Drain(kStartQuietMs);
    door->Type("wn");
    door->Drain();
    door->Type("late but there\r");
    door->Drain(6000);
    EXPECT_EQ(Cells(*door, 17, 20, 48), std::string(16, ' ') + ".\xF9Press Enter\xF9." + std::string(17, ' '));
    lock.Release();
    door->Drain(600);
    EXPECT_EQ(Cells(*door, 17, 20, 48), std::string(10, ' ') + ".\xF9Line Saved, Press Enter\xF9." + std::string(11, ' '));
    door->Type("\r");
    EXPECT_EQ(door->Wait(), 0);
    EXPECT_EQ(Wall().Line(0), "late but there");
    EXPECT_EQ(Wall().Line(1), "first!");
    EXPECT_EQ(Wall().Name(0), "John Smith");
    const std::string log = ReadAll(root_ / "bbs" / "RA.LOG");
    EXPECT_NE(log.find("the line is kept until the lock comes"), std::string::npos) << log;
    EXPECT_NE(log.find("the kept line is saved"), std::string::npos) << log;
}

// Under a file-size limit smaller than the wall (ulimit -f 1), the save is
// never begun: the wall is the old record, or no wall is made at all, and
// the log and standard error say why.
TEST_F(WallOverSocket, AFileSizeLimitNeverLeavesAMixedWall) {
    struct Case {
        const char* name;
        bool wallExists;
    };
    for (const Case c : {Case{"a wall of twelve lines", true}, Case{"no wall yet", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path wall = root_ / "door" / "WALLTALK.DAT";
        fs::remove(wall);
        fs::remove(root_ / "bbs" / "RA.LOG");
        std::string before;
        if (c.wallExists) {
            walltalk::WallRecord stored;
            for (int k = 0; k < 12; ++k) stored.SetLine(k, "old line " + std::to_string(k) + std::string(50, '.'));
            StoreWall(stored);
            before = ReadAll(wall);
        }
        DoorRunSetup setup;
        setup.fileSizeLimit = 1024;
        setup.stderrPath = (root_ / "stderr.txt").string();
        auto door = Start(0, "", setup);
        door->Type("wnnew line\r\r");
        EXPECT_EQ(door->Wait(), 101) << "a write error";
        if (c.wallExists) EXPECT_EQ(ReadAll(wall), before) << "the old wall, whole";
        else EXPECT_FALSE(fs::exists(wall)) << "no half-made wall";
        const std::string log = ReadAll(root_ / "bbs" / "RA.LOG");
        const std::string err = ReadAll(root_ / "stderr.txt");
        for (const std::string& said : {log, err}) {
            EXPECT_NE(said.find("WALLTALK.DAT " + std::string(c.wallExists ? "not saved" : "could not be created") +
                                ": File too large (files may grow to 1024 bytes here: ulimit -f)"),
                      std::string::npos)
                << said;
        }
        EXPECT_NE(log.find("Runtime error 101 at "), std::string::npos) << log;
    }
}

// A wall that is not one whole record stops every call with a read error,
// as it always did, and the sysop now reads which file and how long it is.
TEST_F(WallOverSocket, ADamagedWallIsNamedWithItsLength) {
    struct Case {
        size_t length;
        const char* said;
    };
    const Case cases[] = {{1283, "1,283 bytes"}, {642, "642 bytes"}, {0, "0 bytes"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        fs::remove(root_ / "bbs" / "RA.LOG");
        StoreWall(std::string(c.length, 'w'));
        DoorRunSetup setup;
        setup.stderrPath = (root_ / "stderr.txt").string();
        auto door = Start(0, "", setup);
        EXPECT_EQ(door->Wait(), 100);
        const std::string expected = (root_ / "door" / "WALLTALK.DAT").string() + " is " + c.said + "; a wall is 1,284";
        const std::string log = ReadAll(root_ / "bbs" / "RA.LOG");
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        EXPECT_NE(log.find("Runtime error 100 at "), std::string::npos) << log;
        // The address is the program's own: addr2line on it finds the line
        // in the sources that ended the call.
        if (fs::exists("/usr/bin/addr2line") && log.find("Runtime error 100 at ") != std::string::npos) {
            std::string address = log.substr(log.find("Runtime error 100 at ") + 21, 9);
            address.erase(4, 1);
            const std::string command = std::string("addr2line -e " MIVO_WALLTALK_BIN " 0x") + address;
            FILE* p = popen(command.c_str(), "r");
            ASSERT_NE(p, nullptr);
            char out[512] = {};
            const size_t n = fread(out, 1, sizeof out - 1, p);
            pclose(p);
            const std::string where(out, n);
            EXPECT_NE(where.find(".cpp:"), std::string::npos) << address << ": " << where;
            EXPECT_EQ(where.find("??"), std::string::npos) << address << ": " << where;
        }
        EXPECT_NE(ReadAll(root_ / "stderr.txt").find(expected), std::string::npos);
        EXPECT_EQ(ReadAll(root_ / "door" / "WALLTALK.DAT"), std::string(c.length, 'w')) << "never made anew";
    }
}

// A SIGTERM while the door's output waits for a caller who takes nothing:
// the door stops at once, gives up the rest of its output and hands
// EXITINFO.BBS back, well within the launcher's few seconds.
TEST_F(WallOverSocket, ASigtermEndsTheDoorAtOnceWhenTheCallerTakesNothing) {
    fs::copy_file("/work/shared/art/bs-alove.ans", root_ / "door" / "Walltalk.ans");
    DoorRunSetup setup;
    setup.callerReceiveBuffer = setup.doorSendBuffer = 1;
    auto door = Start(0, "", setup);
    const std::string exitBefore = ReadAll(root_ / "bbs" / "EXITINFO.BBS");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto start = std::chrono::steady_clock::now();
    door->Signal(SIGTERM);
    EXPECT_EQ(door->WaitWithoutReading(10), 0);
    EXPECT_LT(SecondsSince(start), 2.0);
    const std::string exitAfter = ReadAll(root_ / "bbs" / "EXITINFO.BBS");
    ASSERT_EQ(exitAfter.size(), exitBefore.size());
    EXPECT_NE(exitAfter.substr(1307, 6), exitBefore.substr(1307, 6)) << "EXITINFO.BBS written back";
}

// Nothing can be written at all (a file-size limit of 0 stands in for a full
// disk): the wall cannot be made and the BBS log takes no line. Standard
// error says both, with the line the log lost.
TEST_F(WallOverSocket, WhenTheLogCannotBeWrittenStandardErrorSaysSo) {
    // Standard error is a pipe, as a terminal is: the limit is on files.
    const fs::path fifo = root_ / "stderr.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string err;
    std::thread reader([&] { err = ReadAll(fifo); });
    DoorRunSetup setup;
    setup.fileSizeLimit = 0;
    setup.stderrPath = fifo.string();
    auto door = Start(0, "", setup);
    EXPECT_EQ(door->Wait(), 101);
    reader.join();
    EXPECT_FALSE(fs::exists(root_ / "door" / "WALLTALK.DAT"));
    const std::string wall = (root_ / "door" / "WALLTALK.DAT").string() + " could not be created: File too large";
    EXPECT_NE(err.find(wall), std::string::npos) << err;
    EXPECT_NE(err.find("The BBS log " + (root_ / "bbs" / "RA.LOG").string() + " could not be written (File too large"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("; its line was: > "), std::string::npos) << err;
    EXPECT_NE(err.find("Runtime error 101 at "), std::string::npos) << err;
}
