// Callers on several hosts saving a line on one wall at the same moment: each
// host's doors reach the shared door directory through that host's own view
// of it (a mount of the shared file system), as the nodes of a board that
// runs on several machines do. gluster_wall_test.sh makes the hosts and runs
// this program with their directories in the environment:
//
//   MIVO_MULTIHOST_DOORS    the door's directory as each host sees it,
//                           separated by ':' (each holds the link
//                           "walltalk" to the program on local disk)
//   MIVO_MULTIHOST_BRICK    the same directory as the file server's disk
//                           holds it (optional)
//   MIVO_MULTIHOST_WORK     a local directory for the nodes' BBS directories
//   MIVO_MULTIHOST_ROUNDS   rounds of saves (default 3)
//   MIVO_MULTIHOST_FIRST_ROUND  the first round's number (default 1), for
//                           runs one after the other on one wall
//   MIVO_MULTIHOST_CALLERS  callers per host in each round (default 6)
//   MIVO_MULTIHOST_TIMINGS  a file to which each save's times are added, one
//                           line a save: the host's letter, the milliseconds
//                           from Enter to "Saving Line" on the caller's
//                           screen, and from Enter to his line on the wall
//                           as the file server's disk (or the door directory
//                           of the first host) holds it
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/walltalk.h"
#include "tests/support/processes.h"
#include "tests/term/vterm_screen.h"
#include "tools/fixtures/bbs.h"
#include "tools/fixtures/language.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string Env(const char* name, const std::string& otherwise = "") {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : otherwise;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// One caller: the real door as a node of one host, the caller's end of its
// line, and the screen his terminal shows.
class Caller {
public:
    Caller(const fs::path& program, const fs::path& nodeDirectory, char host, std::string name, std::string line)
        : host(host), name(std::move(name)), line(std::move(line)) {
        const testsupport::LoopbackPair pair = testsupport::ConnectLoopback();
        fd_ = pair.caller;
        pid_ = fork();
        if (pid_ == 0) {
            close(pair.caller);
            testsupport::ExecNodeDoor(program.string(), nodeDirectory.string(), pair.door);
        }
        close(pair.door);
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;
    ~Caller() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }

    int Fd() const { return fd_; }
    bool Connected() const { return fd_ >= 0; }

    bool Send(const std::string& keys) {
        size_t sent = 0;
        while (fd_ >= 0 && sent < keys.size()) {
            const ssize_t n = send(fd_, keys.data() + sent, keys.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return sent == keys.size();
    }

    // Takes what has come on the line; at its end the connection is closed.
    void Take() {
        char buf[8192];
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            screen_.Feed(telnet_.Take(std::string(buf, static_cast<size_t>(n))));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(fd_);
            fd_ = -1;
        }
    }

    std::string Row(int row) const { return screen_.Screen().RowText(row); }
    bool RowHas(int row, const std::string& text) const { return Row(row).find(text) != std::string::npos; }

    // The door's exit code once it has ended (it has closed the line), 128 +
    // the signal's number when one ended it.
    int Reap() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Screen() const {
        std::string s;
        for (int r = 1; r <= plat::kRows; ++r) s += Row(r) + "\n";
        return s;
    }

    const char host;
    const std::string name;
    const std::string line;
    Clock::time_point enter{};
    double savedAfterMs = -1;   // Enter to "Saving Line"
    double onWallAfterMs = -1;  // Enter to the line on the wall

private:
    int fd_ = -1;
    pid_t pid_ = -1;
    termtest::AnsiTerminal screen_;
    testsupport::TelnetFilter telnet_;
};

using Callers = std::vector<std::unique_ptr<Caller>>;

// Reads every caller's line until done(caller) holds for each of them, or
// the time is up. Returns the callers for which it does not hold.
std::vector<Caller*> WaitUntil(Callers& callers, const std::function<bool(Caller&)>& done, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::vector<Caller*> waiting;
        std::vector<pollfd> fds;
        for (auto& c : callers) {
            if (done(*c)) continue;
            waiting.push_back(c.get());
            fds.push_back({c->Fd(), POLLIN, 0});
        }
        if (waiting.empty()) return waiting;
        // A caller whose line has closed never gets there.
        for (Caller* c : waiting)
            if (!c->Connected()) return waiting;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return waiting;
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return waiting;
        for (size_t i = 0; i < fds.size(); ++i)
            if (ready > 0 && fds[i].revents != 0) waiting[i]->Take();
    }
}

// Reads every caller's line until none has sent anything for quietMs.
void WaitForQuiet(Callers& callers, int quietMs) {
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Caller*> open;
        for (auto& c : callers)
            if (c->Connected()) {
                fds.push_back({c->Fd(), POLLIN, 0});
                open.push_back(c.get());
            }
        if (fds.empty() || poll(fds.data(), fds.size(), quietMs) <= 0) return;
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents != 0) open[i]->Take();
    }
}

std::string Names(const std::vector<Caller*>& callers) {
    std::string s;
    for (Caller* c : callers) s += " \"" + c->name + "\"";
    return s;
}

// The wall as one view of it shows it now.
struct View {
    std::string label;
    std::string bytes;   // empty when it could not be read
};

std::string ReadPlain(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// As a door reads the wall: under a shared lock on the file, with the pages
// the host may keep of it dropped first, so what comes is what the file
// holds now.
std::string ReadLocked(const fs::path& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    std::string bytes(walltalk::WallRecord().size(), '\0');
    ssize_t got = -1;
    if (fcntl(fd, F_OFD_SETLKW, &lock) == 0) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        got = pread(fd, bytes.data(), bytes.size(), 0);
    }
    close(fd);
    return got == static_cast<ssize_t>(bytes.size()) ? bytes : "";
}

walltalk::WallRecord Record(const std::string& bytes) {
    walltalk::WallRecord r;
    if (bytes.size() >= r.size()) std::memcpy(r.data(), bytes.data(), r.size());
    return r;
}

std::string Show(const std::string& bytes) {
    if (bytes.size() < walltalk::WallRecord().size()) return "    (could not be read whole)\n";
    const walltalk::WallRecord r = Record(bytes);
    std::string s;
    for (int k = 0; k < walltalk::kWallEntries; ++k)
        s += "    " + std::to_string(k) + ": " + r.Line(k) + "  (" + r.Name(k) + ")\n";
    return s;
}

// When each entry first showed on the wall: a thread reads the wall file
// whenever it was written to (inotify) and notes the time a name appears in
// entry 0 to 11 that it has not seen there before. What is written as one
// write shows whole.
class WallWatch {
public:
    explicit WallWatch(const fs::path& file) : inotify_(inotify_init1(IN_CLOEXEC)), stop_(eventfd(0, EFD_CLOEXEC)) {
        if (inotify_ >= 0 && inotify_add_watch(inotify_, file.c_str(), IN_MODIFY) >= 0) {
            file_ = file;
            Look();   // what is there already is no save of this round
            thread_ = std::thread([this] { Run(); });
        }
    }
    WallWatch(const WallWatch&) = delete;
    WallWatch& operator=(const WallWatch&) = delete;
    ~WallWatch() {
        const uint64_t one = 1;
        if (thread_.joinable()) {
            [[maybe_unused]] ssize_t n = write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (inotify_ >= 0) close(inotify_);
        if (stop_ >= 0) close(stop_);
    }

    // When the name first showed on the wall (false: not seen).
    bool FirstSeen(const std::string& name, Clock::time_point* at) {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto it = seen_.find(name);
        if (it == seen_.end()) return false;
        *at = it->second;
        return true;
    }

private:
    void Run() {
        for (;;) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            char events[4096];
            if (read(inotify_, events, sizeof events) <= 0) return;
            Look();
        }
    }
    void Look() {
        const auto now = Clock::now();
        const std::string bytes = ReadPlain(file_);
        if (bytes.size() < walltalk::WallRecord().size()) return;
        walltalk::WallRecord wall;
        std::memcpy(wall.data(), bytes.data(), wall.size());
        std::lock_guard<std::mutex> hold(mutex_);
        for (int k = 0; k < walltalk::kWallEntries; ++k) seen_.emplace(wall.Name(k), now);
    }

    int inotify_;
    int stop_;
    fs::path file_;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Clock::time_point> seen_;
};

struct Settings {
    std::vector<fs::path> doors;   // the door's directory as each host sees it
    fs::path brick;
    fs::path work;
    int rounds = 3;
    int firstRound = 1;
    int callers = 6;
    std::string timings;
};

class SavesAtOnce : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string doors = Env("MIVO_MULTIHOST_DOORS");
        if (doors.empty())
            GTEST_SKIP() << "no hosts: gluster_wall_test.sh makes them and names their door directories "
                            "in MIVO_MULTIHOST_DOORS";
        for (const std::string& d : Split(doors, ':')) s_.doors.emplace_back(d);
        s_.brick = Env("MIVO_MULTIHOST_BRICK");
        s_.work = Env("MIVO_MULTIHOST_WORK");
        s_.rounds = std::atoi(Env("MIVO_MULTIHOST_ROUNDS", "3").c_str());
        s_.firstRound = std::atoi(Env("MIVO_MULTIHOST_FIRST_ROUND", "1").c_str());
        s_.callers = std::atoi(Env("MIVO_MULTIHOST_CALLERS", "6").c_str());
        s_.timings = Env("MIVO_MULTIHOST_TIMINGS");
        ASSERT_FALSE(s_.work.empty()) << "MIVO_MULTIHOST_WORK names no directory";
        for (const fs::path& d : s_.doors) ASSERT_TRUE(fs::exists(d / "walltalk")) << d / "walltalk";
        ASSERT_LE(s_.doors.size() * static_cast<size_t>(s_.callers), kLineKeys.size()) << "a line each";
    }

    static char HostLetter(size_t host) { return static_cast<char>('A' + host); }
    static constexpr std::string_view kLineKeys = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

    // A node of host `host`: its BBS directory on the host's local disk, its
    // caller, and the door started through the host's view of the shared
    // door directory.
    std::unique_ptr<Caller> Call(size_t host, int node, int round) {
        const char letter = HostLetter(host);
        const fs::path dir = s_.work / (std::string("host-") + letter) / ("node" + std::to_string(node));
        fs::create_directories(dir);
        fixtures::BbsOptions o;
        o.directory = dir.string();
        o.name = std::string("Caller ") + letter + std::to_string(node) + " in round " + std::to_string(round);
        o.handle = "";
        o.speed = 38400;
        o.comPort = 1;
        o.node = static_cast<uint8_t>(node);
        o.statusPage = 1;
        fixtures::WriteBbs(o);
        fixtures::WriteRal((dir / "ENGLISH.RAL").string(), {{65, 14, "Time left:"}});
        fixtures::WriteLanguageFile((dir / "LANGUAGE.RA").string(), {{"English", (dir / "ENGLISH.RAL").string(), ""}});
        // A line of one key: the editor echoes each key with flashes of
        // 225 ms, and the save must come soon after the door first read the
        // wall, while a host may still hold what it read then. The name
        // tells the caller and the round.
        const std::string line(1, kLineKeys[static_cast<size_t>(node - 1) % kLineKeys.size()]);
        return std::make_unique<Caller>(s_.doors[host] / "walltalk", dir, letter, o.name, line);
    }

    // One round: every caller writes his line, all press Enter at once,
    // every door ends as it should. The wall is checked afterwards.
    void SaveRound(int round, Callers& callers) {
        for (size_t host = 0; host < s_.doors.size(); ++host)
            for (int n = 1; n <= s_.callers; ++n)
                callers.push_back(Call(host, static_cast<int>(host) * s_.callers + n, round));

        auto stuck = WaitUntil(callers, [](Caller& c) { return c.RowHas(20, "[W]rite a Line"); }, 30);
        ASSERT_TRUE(stuck.empty()) << "no menu for" << Names(stuck) << "\n" << stuck[0]->Screen();
        for (auto& c : callers) ASSERT_TRUE(c->Send("wn" + c->line));
        stuck = WaitUntil(callers, [](Caller& c) { return c.Row(18).compare(9, c.line.size(), c.line) == 0; }, 30);
        ASSERT_TRUE(stuck.empty()) << "the line was not typed for" << Names(stuck) << "\n" << stuck[0]->Screen();
        // The key's flashes (75 ms apart) are over: each editor waits for
        // the next key.
        WaitForQuiet(callers, 150);

        const fs::path wall = (s_.brick.empty() ? s_.doors[0] : s_.brick) / "WALLTALK.DAT";
        WallWatch watch(wall);
        // Enter on every line within a few microseconds, the hosts in turn.
        std::vector<Caller*> order;
        for (int n = 0; n < s_.callers; ++n)
            for (size_t host = 0; host < s_.doors.size(); ++host)
                order.push_back(callers[host * s_.callers + n].get());
        for (Caller* c : order) {
            c->enter = Clock::now();
            ASSERT_TRUE(c->Send("\r"));
        }
        stuck = WaitUntil(callers, [](Caller& c) {
            if (c.savedAfterMs < 0 && c.RowHas(20, "Saving Line"))
                c.savedAfterMs = std::chrono::duration<double, std::milli>(Clock::now() - c.enter).count();
            return c.savedAfterMs >= 0;
        }, 120);
        ASSERT_TRUE(stuck.empty()) << "no \"Saving Line\" for" << Names(stuck) << "\n" << stuck[0]->Screen();
        stuck = WaitUntil(callers, [](Caller& c) { return c.RowHas(20, "Press Enter"); }, 30);
        ASSERT_TRUE(stuck.empty()) << "no \"Press Enter\" for" << Names(stuck) << "\n" << stuck[0]->Screen();
        for (auto& c : callers) {
            Clock::time_point at;
            if (watch.FirstSeen(c->name, &at)) c->onWallAfterMs = std::chrono::duration<double, std::milli>(at - c->enter).count();
        }
        for (auto& c : callers) ASSERT_TRUE(c->Send("\r"));
        stuck = WaitUntil(callers, [](Caller& c) { return !c.Connected(); }, 30);
        ASSERT_TRUE(stuck.empty()) << "the door did not end for" << Names(stuck);
        for (auto& c : callers) EXPECT_EQ(c->Reap(), 0) << c->name;

        if (!s_.timings.empty()) {
            std::ofstream out(s_.timings, std::ios::app);
            for (auto& c : callers) out << c->host << ' ' << c->savedAfterMs << ' ' << c->onWallAfterMs << '\n';
        }
    }

    // Every view of the wall after a round: each host's, read plainly and
    // as a door reads it, and the file server's own.
    std::vector<View> Views() const {
        std::vector<View> views;
        for (size_t host = 0; host < s_.doors.size(); ++host) {
            const fs::path file = s_.doors[host] / "WALLTALK.DAT";
            const std::string h = std::string("host ") + HostLetter(host);
            views.push_back({h + ", read under a lock", ReadLocked(file)});
            views.push_back({h + ", read plainly", ReadPlain(file)});
        }
        if (!s_.brick.empty()) views.push_back({"the file server's disk", ReadPlain(s_.brick / "WALLTALK.DAT")});
        return views;
    }

    Settings s_;
};

}  // namespace

// Every round the callers of both hosts save at once; afterwards the wall
// holds every caller's line exactly once, each under its own caller's name,
// and every view of it is the same.
TEST_F(SavesAtOnce, EveryLineOfEveryHostIsOnTheWallAndEveryViewAgrees) {
    const size_t perRound = s_.doors.size() * static_cast<size_t>(s_.callers);
    int lostInAll = 0;
    for (int round = s_.firstRound; round < s_.firstRound + s_.rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each caller's name (which tells the round) and his line.
        std::map<std::string, std::string> lineOf;
        {
            Callers callers;
            SaveRound(round, callers);
            if (HasFatalFailure()) return;
            for (auto& c : callers) lineOf[c->name] = c->line;
        }

        const std::vector<View> views = Views();
        const View& reference = views.back();
        ASSERT_EQ(reference.bytes.size(), walltalk::WallRecord().size()) << reference.label;
        std::string differ;
        for (const View& v : views)
            if (v.bytes != reference.bytes) differ += "  " + v.label + ":\n" + Show(v.bytes);
        EXPECT_TRUE(differ.empty()) << "views that differ from " << reference.label << ":\n"
                                    << Show(reference.bytes) << differ;

        // The newest entries: this round's callers, each once, each with his
        // own line. An entry of an earlier round among them, or one twice,
        // means a save was lost.
        const walltalk::WallRecord wall = Record(reference.bytes);
        std::map<std::string, int> seen;
        std::string older, torn, twice, lost;
        const int newest = static_cast<int>(std::min<size_t>(perRound, walltalk::kWallEntries));
        for (int k = 0; k < newest; ++k) {
            const auto it = lineOf.find(wall.Name(k));
            if (it == lineOf.end()) older += " " + std::to_string(k);
            else if (wall.Line(k) != it->second) torn += " " + std::to_string(k);
            else if (++seen[it->first] == 2) twice += " " + std::to_string(k);
        }
        int lostHere = 0;
        if (perRound <= walltalk::kWallEntries) {
            for (const auto& [name, line] : lineOf)
                if (seen.count(name) == 0) lost += " " + name.substr(7, name.find(" in ") - 7), ++lostHere;
        }
        lostInAll += lostHere;
        std::string wrong;
        if (lostHere > 0) wrong += "  lost " + std::to_string(lostHere) + " of " + std::to_string(perRound) + ":" + lost + "\n";
        if (!older.empty()) wrong += "  entries of an earlier round (or empty):" + older + "\n";
        if (!torn.empty()) wrong += "  entries whose line is not their caller's:" + torn + "\n";
        if (!twice.empty()) wrong += "  entries that repeat an earlier one:" + twice + "\n";
        EXPECT_TRUE(wrong.empty()) << reference.label << " after the round:\n" << Show(reference.bytes) << wrong;
    }
    std::cout << "lines lost: " << lostInAll << " of " << perRound * static_cast<size_t>(s_.rounds) << "\n";
}
