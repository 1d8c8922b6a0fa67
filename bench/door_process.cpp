// The real door, whole process, against the plainest programs that do the
// same job, all measured in one run:
//
//   title   the door shows a title of about 4 MB as an art pack ships one
//           (the shared art, each screen cut at its end-of-file mark,
//           repeated, one SAUCE record at the end) to a telnet caller on a
//           loopback TCP socket, whose end a small C reader (bench_reader)
//           takes and discards; `cat` of the same bytes into the same kind
//           of socket, read by the same reader, is the baseline. The time
//           from the start to the last byte of the menu (cat: of the file),
//           for a CP437 caller and for a UTF-8 caller, whose baseline is cat
//           of the bytes the door sends him (and, beside it, cat of the
//           CP437 bytes); ratios of cat's time over the door's from
//           interleaved pairs, and system calls per KB of the title from
//           `strace -f -c` over the whole run to the menu (all calls).
//   stall   the same title to a slower reader, 64 KB a read with a pause
//           after each: the gap between the last two arrivals, and how many
//           showings end with (or have anywhere) a gap of 35 ms or more.
//   first   start to the first byte on the caller's socket, against a C
//           program that writes one byte (median of interleaved pairs).
//   idle    CPU used at the menu while no key comes, against a process that
//           wakes once per BIOS tick, over the same window.
//   keys    a key the caller types in the line editor, from the moment it
//           is sent on the telnet socket until its echo (the first of the
//           editor's three flashes) is back, against `cat` echoing on the
//           same kind of socket, one plain sample before each door sample
//           after the same pause; median, quartiles and range of the
//           ratios, the gaps between the three flashes (75 ms apart by
//           design), and the door's system calls per key (strace attached at
//           the editor): all of them, and from the wake that brings the key
//           to the send of its echo.
//
// Several builds of the door can be measured side by side in the same run,
// so a change is judged against the same baseline:
//
//   bench_door_process [--door NAME=PATH]... [--pairs N] [--stall-runs N]
//                      [--stall-pause-us N] [--first-pairs N]
//                      [--idle-seconds N] [--bytes N] [--keys N] [--console]
//                      [--only title,stall,first,idle,keys]
//
// --console runs the doors of the key echo at a terminal (tmux, 80 x 25)
// that is the sysop's screen, instead of headless.
//
// MIVO_STRACE_DIR=DIR keeps each program's strace report there;
// MIVO_BENCH_KEEP=1 keeps the BBS and the doors' directories (for a
// profiler's run of the same title).
// Without --door the door of this build is measured.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/walltalk.h"
#include "bench/art.h"
#include "tests/support/processes.h"
#include "tests/support/tmux.h"
#include "tools/fixtures/bbs.h"
#include "tools/fixtures/language.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::Median;
using testsupport::Quantile;
using testsupport::StraceTotal;

// The last bytes of the wall's menu: once they have arrived behind the
// title, the door waits for the caller's key.
const std::string kMenuEnd = " \xF9.";

struct Door {
    std::string name;
    std::string binary;   // the program as built
    fs::path dir;         // its own copy, the title screen and the wall beside it
};

struct Options {
    std::vector<Door> doors;
    int pairs = 7;
    int stallRuns = 30;
    int stallPauseUs = 1000;
    int firstPairs = 20;
    int idleSeconds = 30;
    size_t bytes = 4u << 20;
    int keys = 200;
    bool console = false;   // the key echo with the sysop's screen at a terminal
    bool title = true, stall = true, first = true, idle = true, keyEcho = true;
};

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }


void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", p.c_str());
        std::exit(1);
    }
}

// A BBS for an ANSI caller on COM1 at 38400 bps, its language with the
// status line's prompts.
void MakeBbs(const fs::path& bbs) {
    fs::create_directories(bbs);
    fixtures::BbsOptions o;
    o.directory = bbs.string();
    o.speed = 38400;
    o.comPort = 1;
    o.ansi = true;
    o.timeLeft = 120;
    o.statusPage = 1;
    fixtures::WriteBbs(o);
    const std::string ral = (bbs / "ENGLISH.RAL").string();
    fixtures::WriteRal(ral, {{65, 14, "Time left:"}});
    fixtures::WriteLanguageFile((bbs / "LANGUAGE.RA").string(), {{"English", ral, ""}});
}

// The door's directory: its program, the title screen and a full wall.
void MakeDoorDir(const Door& d, const std::string& title) {
    fs::create_directories(d.dir);
    fs::copy_file(d.binary, d.dir / "walltalk", fs::copy_options::overwrite_existing);
    WriteFile(d.dir / "Walltalk.ans", title);
    walltalk::WallRecord wall;
    for (int k = 0; k < walltalk::kWallEntries; ++k) {
        wall.SetName(k, std::string(35, static_cast<char>('A' + k)));
        wall.SetLine(k, "The quick brown fox jumps over the lazy dog, line number " + std::to_string(k) + " ok.");
    }
    WriteFile(d.dir / "WALLTALK.DAT",
              std::string(reinterpret_cast<const char*>(wall.data()), wall.size()));
}

// Starts a program with the door end of the connection: as the door
// (MIVO_COM1=fd:N, headless, in the BBS directory, the caller's character
// set in MIVO_CALLER_CHARSET when one is named) or as a plain program whose
// standard output is the connection.
pid_t Start(const std::vector<std::string>& argv, int doorFd, int callerFd, const fs::path& bbs, bool asDoor,
            const char* charset = nullptr) {
    const pid_t pid = fork();
    if (pid == 0) {
        close(callerFd);
        if (chdir(bbs.c_str()) != 0) _exit(120);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        if (asDoor) {
            dup2(devNull, 1);
            setenv("MIVO_COM1", ("fd:" + std::to_string(doorFd)).c_str(), 1);
            setenv("MIVO_HEADLESS", "1", 1);
            setenv("RA", bbs.c_str(), 1);
            if (charset != nullptr) setenv("MIVO_CALLER_CHARSET", charset, 1);
        } else {
            dup2(doorFd, 1);
            close(doorFd);
        }
        dup2(devNull, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(doorFd);
    return pid;
}

// The program strace runs (its first child), so it can be stopped at the menu.
pid_t TracedChild(pid_t strace) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream f("/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children");
        pid_t child = 0;
        if (f >> child && child > 0) return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

int64_t MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// How the caller's end (bench_reader) takes what comes.
struct ReaderWay {
    size_t block = 256 * 1024;   // the most one read takes
    int pauseUs = 0;             // after every read
    std::string end;             // ends once these bytes came last; empty: at the end of the connection
    size_t least = 0;            // ... at least this many in
    std::string keep;            // a file for what came
};

std::string Hex(const std::string& bytes) {
    std::string h;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

struct Showing {
    uint64_t received = 0;
    double seconds = 0;        // the program's start to the last arrival
    double lastGapMs = 0;      // between the last two arrivals
    double longestGapMs = 0;   // between any two
    long syscalls = -1;
    bool ok = false;
};

// One showing: the program is started on a fresh loopback connection whose
// other end the C reader takes. For a door, with trace under strace -f -c,
// stopped once the reader has what it waited for.
Showing Show(const std::vector<std::string>& program, bool asDoor, const char* charset, const ReaderWay& way,
             const fs::path& bbs, const fs::path& report) {
    Showing s;
    const testsupport::LoopbackPair p = testsupport::ConnectLoopback();
    int out[2];
    if (p.caller < 0 || p.door < 0 || pipe2(out, O_CLOEXEC) != 0) return s;
    std::vector<std::string> readerArgs = {MIVO_READER_BIN, "-b", std::to_string(way.block)};
    if (way.pauseUs > 0) readerArgs.insert(readerArgs.end(), {"-d", std::to_string(way.pauseUs)});
    if (!way.end.empty()) readerArgs.insert(readerArgs.end(), {"-e", Hex(way.end)});
    readerArgs.insert(readerArgs.end(), {"-m", std::to_string(way.least)});
    if (!way.keep.empty()) readerArgs.insert(readerArgs.end(), {"-o", way.keep});
    const pid_t reader = fork();
    if (reader == 0) {
        close(p.door);
        dup2(p.caller, 0);
        dup2(out[1], 1);
        std::vector<char*> args;
        for (const auto& a : readerArgs) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    const bool trace = !report.empty();
    std::vector<std::string> argv;
    if (trace) argv = {"strace", "-f", "-c", "-o", report.string(), "--"};
    argv.insert(argv.end(), program.begin(), program.end());
    const int64_t t0 = MonotonicNs();
    const pid_t pid = Start(argv, p.door, p.caller, bbs, asDoor, charset);
    close(p.caller);
    std::string line;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    waitpid(reader, nullptr, 0);
    if (asDoor) {
        // At the menu: stopped there, so a count ends at the menu too.
        const pid_t target = trace ? TracedChild(pid) : pid;
        if (target > 0) kill(target, SIGKILL);
    }
    waitpid(pid, nullptr, 0);
    unsigned long long received = 0;
    long long last = 0, before = 0, longest = 0;
    int ok = 0;
    if (std::sscanf(line.c_str(), "%llu %lld %lld %lld %d", &received, &last, &before, &longest, &ok) == 5) {
        s.received = received;
        s.seconds = static_cast<double>(last - t0) / 1e9;
        s.lastGapMs = before > 0 ? static_cast<double>(last - before) / 1e6 : 0;
        s.longestGapMs = static_cast<double>(longest) / 1e6;
        s.ok = ok == 1;
    }
    if (trace) s.syscalls = StraceTotal(report);
    return s;
}

std::vector<std::string> DoorProgram(const Door& d) { return {(d.dir / "walltalk").string()}; }

// The caller's terminal of the title: what the door is told and the end of
// the menu in the bytes it sends there.
struct CallerKind {
    const char* name;
    const char* charset;   // MIVO_CALLER_CHARSET
    std::string menuEnd;
};
const CallerKind kCp437Caller{"CP437", nullptr, kMenuEnd};
// The menu's last dot (F9h) is U+2219 to a UTF-8 caller.
const CallerKind kUtf8Caller{"UTF-8", "utf8", " \xE2\x88\x99."};

ReaderWay DoorReading(const CallerKind& caller, size_t titleBytes) {
    ReaderWay w;
    w.end = caller.menuEnd;
    w.least = titleBytes;
    return w;
}

void Complain(const char* who, const char* caller, const Showing& s) {
    if (!s.ok) std::fprintf(stderr, "%s (%s): only %llu bytes came\n", who, caller, (unsigned long long)s.received);
}

// The title to a CP437 and to a UTF-8 caller, each door against cat of the
// bytes it sends (for the UTF-8 caller also against cat of the CP437 ones):
// the time from the start to the last byte, cat's over the door's, from
// interleaved pairs.
void MeasureTitle(const Options& o, const fs::path& bbs, const fs::path& scratch, const std::string& title) {
    const std::string picture = title.substr(0, title.rfind('\x1A'));
    const fs::path cp437File = scratch / "title.cp437";
    WriteFile(cp437File, picture);
    // What the first door sends a UTF-8 caller, kept by the reader: cat of
    // it is the UTF-8 baseline.
    const fs::path utf8File = scratch / "title.utf8";
    {
        ReaderWay keep = DoorReading(kUtf8Caller, picture.size());
        keep.keep = utf8File.string();
        const Showing s = Show(DoorProgram(o.doors[0]), true, kUtf8Caller.charset, keep, bbs, {});
        Complain(o.doors[0].name.c_str(), "UTF-8", s);
    }
    const size_t utf8Bytes = fs::file_size(utf8File);
    ReaderWay catWay;
    catWay.least = picture.size();

    struct Row {
        std::vector<double> seconds, vsCat, vsCp437Cat;
    };
    std::vector<double> catCp437, catUtf8;
    std::vector<Row> cp437(o.doors.size()), utf8(o.doors.size());
    for (int i = 0; i < o.pairs; ++i) {
        const Showing c = Show({"cat", cp437File.string()}, false, nullptr, catWay, bbs, {});
        Complain("cat", "CP437", c);
        catCp437.push_back(c.seconds);
        for (size_t d = 0; d < o.doors.size(); ++d) {
            const Showing s =
                Show(DoorProgram(o.doors[d]), true, nullptr, DoorReading(kCp437Caller, picture.size()), bbs, {});
            Complain(o.doors[d].name.c_str(), "CP437", s);
            cp437[d].seconds.push_back(s.seconds);
            cp437[d].vsCat.push_back(c.seconds / s.seconds);
        }
        const Showing u = Show({"cat", utf8File.string()}, false, nullptr, catWay, bbs, {});
        Complain("cat", "UTF-8", u);
        catUtf8.push_back(u.seconds);
        for (size_t d = 0; d < o.doors.size(); ++d) {
            const Showing s = Show(DoorProgram(o.doors[d]), true, kUtf8Caller.charset,
                                   DoorReading(kUtf8Caller, picture.size()), bbs, {});
            Complain(o.doors[d].name.c_str(), "UTF-8", s);
            utf8[d].seconds.push_back(s.seconds);
            utf8[d].vsCat.push_back(u.seconds / s.seconds);
            utf8[d].vsCp437Cat.push_back(c.seconds / s.seconds);
        }
    }
    const bool haveStrace = testsupport::HaveProgram("strace");
    const char* keep = std::getenv("MIVO_STRACE_DIR");
    auto report = [&](const std::string& who) {
        if (!haveStrace) return fs::path();
        return keep ? fs::path(keep) / (who + ".strace") : scratch / "strace.txt";
    };
    const double kb = static_cast<double>(picture.size()) / 1024.0;
    const double mb = static_cast<double>(picture.size()) / 1e6;
    std::printf("\nart title of %zu bytes (the shared art repeated, one SAUCE record) to a telnet caller on loopback,"
                "\nstart to the last byte of the menu, read by a C reader that discards; cat of the same bytes"
                "\n(median of %d interleaved pairs; a ratio is cat's time over the door's)\n",
                picture.size(), o.pairs);
    std::printf("%-7s %-16s %10s %12s %10s %14s %12s\n", "caller", "program", "ms", "MB/s title", "vs cat",
                "vs cat CP437", "syscalls/KB");
    const long catCalls = haveStrace ? Show({"cat", cp437File.string()}, false, nullptr, catWay, bbs, report("cat")).syscalls : -1;
    std::printf("%-7s %-16s %10.2f %12.1f %10.3f %14s %12.3f\n", "CP437", "cat", 1000 * Median(catCp437),
                mb / Median(catCp437), 1.0, "", catCalls / kb);
    for (size_t d = 0; d < o.doors.size(); ++d) {
        const long calls = haveStrace ? Show(DoorProgram(o.doors[d]), true, nullptr,
                                             DoorReading(kCp437Caller, picture.size()), bbs, report(o.doors[d].name))
                                            .syscalls
                                      : -1;
        std::printf("%-7s %-16s %10.2f %12.1f %10.3f %14s %12.3f\n", "CP437", o.doors[d].name.c_str(),
                    1000 * Median(cp437[d].seconds), mb / Median(cp437[d].seconds), Median(cp437[d].vsCat), "",
                    calls / kb);
    }
    std::printf("%-7s %-16s %10.2f %12.1f %10.3f %14.3f %12s   (%zu bytes)\n", "UTF-8", "cat", 1000 * Median(catUtf8),
                mb / Median(catUtf8), 1.0, Median(catCp437) / Median(catUtf8), "", utf8Bytes);
    for (size_t d = 0; d < o.doors.size(); ++d) {
        const long calls =
            haveStrace ? Show(DoorProgram(o.doors[d]), true, kUtf8Caller.charset, DoorReading(kUtf8Caller, picture.size()),
                              bbs, report(o.doors[d].name + "-utf8"))
                             .syscalls
                       : -1;
        std::printf("%-7s %-16s %10.2f %12.1f %10.3f %14.3f %12.3f\n", "UTF-8", o.doors[d].name.c_str(),
                    1000 * Median(utf8[d].seconds), mb / Median(utf8[d].seconds), Median(utf8[d].vsCat),
                    Median(utf8[d].vsCp437Cat), calls / kb);
    }
    std::fflush(stdout);
}

// A slower caller: the reader takes 64 KB at a time with a pause after each
// read. A screen whose last bytes wait for the reader's delayed
// acknowledgement ends with a gap; counted are the showings whose last gap
// (between the last two arrivals) and whose longest gap reach the limit.
void MeasureStall(const Options& o, const fs::path& bbs, const fs::path& scratch, const std::string& title) {
    const std::string picture = title.substr(0, title.rfind('\x1A'));
    const fs::path file = scratch / "stall.cp437";
    WriteFile(file, picture);
    constexpr double kStallMs = 35;
    struct Row {
        std::vector<double> last, longest;
        int lastStalls = 0, longStalls = 0, failed = 0;
        void Add(const Showing& s) {
            if (!s.ok) {
                ++failed;
                return;
            }
            last.push_back(s.lastGapMs);
            longest.push_back(s.longestGapMs);
            if (s.lastGapMs >= kStallMs) ++lastStalls;
            if (s.longestGapMs >= kStallMs) ++longStalls;
        }
    };
    ReaderWay slow;
    slow.block = 64 * 1024;
    slow.pauseUs = o.stallPauseUs;
    Row cat;
    std::vector<Row> doors(o.doors.size());
    for (int i = 0; i < o.stallRuns; ++i) {
        ReaderWay w = slow;
        w.least = picture.size();
        cat.Add(Show({"cat", file.string()}, false, nullptr, w, bbs, {}));
        w.end = kMenuEnd;
        for (size_t d = 0; d < o.doors.size(); ++d) doors[d].Add(Show(DoorProgram(o.doors[d]), true, nullptr, w, bbs, {}));
    }
    std::printf("\nstalls: the title of %zu bytes to a reader taking 64 KB at a time, %d us after each read"
                " (%d showings each, interleaved)\n", picture.size(), o.stallPauseUs, o.stallRuns);
    std::printf("%-16s %12s %12s %14s %14s %12s %8s\n", "program", "last gap ms", "max last", "last >= 35 ms",
                "longest ms", "any >= 35 ms", "failed");
    auto print = [](const char* name, const Row& r) {
        std::printf("%-16s %12.2f %12.2f %14d %14.2f %12d %8d\n", name, Median(r.last), Quantile(r.last, 1),
                    r.lastStalls, Quantile(r.longest, 1), r.longStalls, r.failed);
    };
    print("cat", cat);
    for (size_t d = 0; d < o.doors.size(); ++d) print(o.doors[d].name.c_str(), doors[d]);
    std::fflush(stdout);
}

// Start to the first byte on the caller's socket.
double FirstByteMs(const std::vector<std::string>& argv, const fs::path& bbs, bool asDoor) {
    const testsupport::LoopbackPair p = testsupport::ConnectLoopback();
    const auto t0 = Clock::now();
    const pid_t pid = Start(argv, p.door, p.caller, bbs, asDoor);
    char c;
    pollfd pf{p.caller, POLLIN, 0};
    double ms = -1;
    if (poll(&pf, 1, 10000) > 0 && recv(p.caller, &c, 1, 0) == 1) ms = Since(t0) * 1000;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(p.caller);
    return ms;
}

void MeasureFirstByte(const Options& o, const fs::path& bbs) {
    std::vector<double> base;
    std::vector<std::vector<double>> ms(o.doors.size()), ratio(o.doors.size());
    for (int i = 0; i < o.firstPairs; ++i) {
        base.push_back(FirstByteMs({MIVO_ONE_BYTE_BIN}, bbs, false));
        for (size_t d = 0; d < o.doors.size(); ++d) {
            ms[d].push_back(FirstByteMs({(o.doors[d].dir / "walltalk").string()}, bbs, true));
            ratio[d].push_back(ms[d].back() / base.back());
        }
    }
    std::printf("\nstart to the first byte on the caller's socket (median of %d interleaved pairs)\n", o.firstPairs);
    std::printf("%-16s %10s %10s\n", "program", "ms", "vs C");
    std::printf("%-16s %10.3f %10.2f\n", "C, one byte", Median(base), 1.0);
    for (size_t d = 0; d < o.doors.size(); ++d)
        std::printf("%-16s %10.3f %10.2f\n", o.doors[d].name.c_str(), Median(ms[d]), Median(ratio[d]));
    std::fflush(stdout);
}

// Nanoseconds a process has run on a CPU, user and system together.
double CpuSeconds(pid_t pid) {
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long runNs = 0;
    if (sched >> runNs) return static_cast<double>(runNs) / 1e9;
    return -1;
}

void MeasureIdle(const Options& o, const fs::path& bbs) {
    struct Idle {
        pid_t pid = 0;
        int caller = -1;
        std::thread reader;
        bool atMenu = false;
        double cpu0 = 0, cpu1 = 0;
    };
    std::vector<Idle> idle(o.doors.size());
    for (size_t d = 0; d < o.doors.size(); ++d) {
        const testsupport::LoopbackPair p = testsupport::ConnectLoopback();
        idle[d].caller = p.caller;
        idle[d].pid = Start({(o.doors[d].dir / "walltalk").string()}, p.door, p.caller, bbs, true);
    }
    // Each caller's terminal takes whatever its door sends.
    for (Idle& i : idle) {
        i.reader = std::thread([&i] {
            std::vector<char> buf(1 << 16);
            std::string tail;
            for (;;) {
                const ssize_t n = recv(i.caller, buf.data(), buf.size(), 0);
                if (n <= 0) return;
                tail.append(buf.data(), static_cast<size_t>(n));
                if (tail.size() > 16) tail.erase(0, tail.size() - 16);
                if (tail.size() >= kMenuEnd.size() &&
                    tail.compare(tail.size() - kMenuEnd.size(), kMenuEnd.size(), kMenuEnd) == 0)
                    i.atMenu = true;
            }
        });
    }
    const pid_t ticker = fork();
    if (ticker == 0) {
        for (;;) poll(nullptr, 0, 55);
    }
    for (int w = 0; w < 600; ++w) {
        if (std::all_of(idle.begin(), idle.end(), [](const Idle& i) { return i.atMenu; })) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double tick0 = CpuSeconds(ticker);
    for (Idle& i : idle) i.cpu0 = CpuSeconds(i.pid);
    std::this_thread::sleep_for(std::chrono::seconds(o.idleSeconds));
    const double tick1 = CpuSeconds(ticker);
    for (Idle& i : idle) i.cpu1 = CpuSeconds(i.pid);

    kill(ticker, SIGKILL);
    waitpid(ticker, nullptr, 0);
    std::printf("\nCPU at the menu while no key comes, over the same %d s\n", o.idleSeconds);
    std::printf("%-16s %14s %16s\n", "program", "% of a core", "vs tick waker");
    const double tick = tick1 - tick0;
    std::printf("%-16s %14.4f %16.2f\n", "wake per tick", 100.0 * tick / o.idleSeconds, 1.0);
    for (size_t d = 0; d < o.doors.size(); ++d) {
        Idle& i = idle[d];
        const bool alive = waitpid(i.pid, nullptr, WNOHANG) == 0;
        const double cpu = i.cpu1 - i.cpu0;
        if (!alive || !i.atMenu) std::printf("%-16s did not wait at the menu\n", o.doors[d].name.c_str());
        else std::printf("%-16s %14.4f %16.2f\n", o.doors[d].name.c_str(), 100.0 * cpu / o.idleSeconds, cpu / tick);
        kill(i.pid, SIGKILL);
        waitpid(i.pid, nullptr, 0);
        shutdown(i.caller, SHUT_RDWR);
        i.reader.join();
        close(i.caller);
    }
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Key echo: the caller types in the line editor
// ---------------------------------------------------------------------------

// Reads until the menu has come; false when the line ended or stayed quiet
// for a minute first.
bool ReadToMenu(int fd) {
    std::vector<char> buf(1 << 16);
    std::string tail;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) return false;
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) return false;
        tail.append(buf.data(), static_cast<size_t>(n));
        if (tail.size() > 16) tail.erase(0, tail.size() - 16);
        if (tail.size() >= kMenuEnd.size() && tail.compare(tail.size() - kMenuEnd.size(), kMenuEnd.size(), kMenuEnd) == 0)
            return true;
    }
}

// Reads whatever comes until the line has been quiet for quietMs.
void ReadUntilQuiet(int fd, int quietMs) {
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, quietMs) > 0) {
        if (recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
}

// Reads until byte b has come `times` times; the seconds from t0 to its
// first arrival, -1 when it did not come. `gapsMs` gets the milliseconds
// between one arrival of it and the next.
double AwaitEcho(int fd, char b, int times, Clock::time_point t0, std::vector<double>* gapsMs = nullptr) {
    char buf[65536];
    double first = -1, previous = 0;
    int seen = 0;
    while (seen < times) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return -1;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return -1;
        const double at = Since(t0);
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != b) continue;
            if (seen++ == 0) first = at;
            else if (gapsMs != nullptr) gapsMs->push_back(1000 * (at - previous));
            previous = at;
        }
    }
    return first;
}

// The caller's time between keys: the editor's flashes of the last key are
// over and the door waits for the next one.
constexpr int kKeyPauseMs = 100;

struct EditorSession {
    pid_t pid = 0;
    int caller = -1;
    bool ok = false;
    int typed = 0;
    std::unique_ptr<testsupport::Tmux> terminal;   // the sysop's screen, with --console
};

// A door at its line editor: the title and the menu have come, W and N are
// typed, the editor's row is drawn. With console, the door runs at an 80 x 25
// terminal (tmux) that is the sysop's screen, the caller's line on
// descriptor 3 as a node's; otherwise headless.
EditorSession OpenEditor(const Door& d, const fs::path& bbs, bool console, int index) {
    EditorSession s;
    if (console) {
        const testsupport::LoopbackListener listener = testsupport::ListenOnLoopback();
        if (listener.fd < 0) return s;
        s.terminal = std::make_unique<testsupport::Tmux>("mivo-keybench-" + std::to_string(getpid()) + "-" +
                                                         std::to_string(index));
        const std::string inner = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port) + " && cd " +
                                  bbs.string() + " && RA=" + bbs.string() + " MIVO_COM1=fd:3 exec " +
                                  (d.dir / "walltalk").string();
        if (!s.terminal->Start("", "\"bash -c '" + inner + "'\"")) return s;
        pollfd p{listener.fd, POLLIN, 0};
        if (poll(&p, 1, 30000) == 1) s.caller = accept(listener.fd, nullptr, nullptr);
        close(listener.fd);
        s.pid = std::atoi(s.terminal->Command("list-panes -t pane -F '#{pane_pid}'").c_str());
        if (s.caller < 0 || s.pid <= 0) return s;
    } else {
        const testsupport::LoopbackPair p = testsupport::ConnectLoopback();
        s.pid = fork();
        if (s.pid == 0) {
            close(p.caller);
            testsupport::ExecNodeDoor((d.dir / "walltalk").string(), bbs.string(), p.door);
        }
        close(p.door);
        s.caller = p.caller;
    }
    if (!ReadToMenu(s.caller)) return s;
    for (char key : {'W', 'N'}) {
        if (send(s.caller, &key, 1, 0) != 1) return s;
        ReadUntilQuiet(s.caller, 300);
    }
    s.ok = true;
    return s;
}

void CloseEditor(EditorSession& s) {
    if (s.pid > 0) kill(s.pid, SIGKILL);
    if (!s.terminal) waitpid(s.pid, nullptr, 0);
    s.terminal.reset();
    if (s.caller >= 0) close(s.caller);
}

// One key in the editor: a letter, or a Backspace that takes it away again
// (its echo is the editor's fill dot), so the line never fills. Typed after
// the same pause as a plain echo's key (which also lets the last flashes of
// the key before end); the seconds until the first flash is back, and the
// other two are waited for (the gaps between the flashes go to flashGapsMs).
double EditorKey(EditorSession& s, std::vector<double>* flashGapsMs = nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kKeyPauseMs));
    const bool letter = s.typed++ % 2 == 0;
    const char key = letter ? 'x' : '\b';
    const char echo = letter ? 'x' : '\xF9';
    const auto t0 = Clock::now();
    if (send(s.caller, &key, 1, 0) != 1) return -1;
    return AwaitEcho(s.caller, echo, 3, t0, flashGapsMs);
}

// The plain echo: cat with the connection as its standard input and output.
struct PlainEchoProcess {
    pid_t pid = 0;
    int caller = -1;
};

PlainEchoProcess StartCatEcho() {
    PlainEchoProcess e;
    const testsupport::LoopbackPair p = testsupport::ConnectLoopback();
    e.pid = fork();
    if (e.pid == 0) {
        close(p.caller);
        dup2(p.door, 0);
        dup2(p.door, 1);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 2);
        execlp("cat", "cat", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p.door);
    e.caller = p.caller;
    return e;
}

double PlainKey(PlainEchoProcess& e) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kKeyPauseMs));
    const char key = 'x';
    const auto t0 = Clock::now();
    if (send(e.caller, &key, 1, 0) != 1) return -1;
    return AwaitEcho(e.caller, key, 1, t0);
}

struct KeyCalls {
    double perKey = -1;        // every call while keys were typed, per key
    double wakeToEcho = -1;    // median: the wake that brought the key up to the send of its echo
    std::string seen;          // the calls of one key from its wake to its echo
};

// The name of the call on a line of `strace -tt` ("12:00:00.000000 poll(...").
std::string CallName(const std::string& line) {
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) return {};
    const size_t paren = line.find('(', sp + 1);
    if (paren == std::string::npos) return {};
    return line.substr(sp + 1, paren - sp - 1);
}

// A poll that may block: a timeout other than 0.
bool IsWait(const std::string& line) {
    if (CallName(line) != "poll") return false;
    const size_t close = line.find("], ");
    if (close == std::string::npos) return false;
    const size_t comma = line.find(", ", close + 3);
    const size_t end = line.find(')', close + 3);
    if (comma == std::string::npos || end == std::string::npos) return false;
    return std::atoi(line.c_str() + comma + 2) != 0;
}

bool OnLine(const std::string& line, const std::string& name) {
    return CallName(line) == name && line.find("(3, ") != std::string::npos;
}

// The door's system calls while n keys are typed, strace attached to it.
KeyCalls CountKeyCalls(EditorSession& s, int n, const fs::path& scratch) {
    KeyCalls k;
    if (!testsupport::HaveProgram("strace")) return k;
    const char* keep = std::getenv("MIVO_STRACE_DIR");
    const fs::path log = (keep ? fs::path(keep) : scratch) / "keys.strace";
    const pid_t tracer = fork();
    if (tracer == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 1);
        dup2(devNull, 2);
        const std::string pid = std::to_string(s.pid);
        execlp("strace", "strace", "-tt", "-o", log.c_str(), "-p", pid.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Attached once the door's wait shows in the log.
    for (int i = 0; i < 200 && (!fs::exists(log) || fs::file_size(log) == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto lines0 = [&] {
        std::ifstream f(log);
        size_t c = 0;
        for (std::string l; std::getline(f, l);) ++c;
        return c;
    }();
    for (int i = 0; i < n; ++i) EditorKey(s);
    kill(tracer, SIGINT);
    waitpid(tracer, nullptr, 0);

    std::ifstream f(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    std::vector<std::string> calls;
    for (size_t i = lines0; i < lines.size(); ++i) {
        const std::string name = CallName(lines[i]);
        if (name.empty() || lines[i].find("resumed>") != std::string::npos) continue;
        calls.push_back(lines[i]);
    }
    k.perKey = static_cast<double>(calls.size()) / n;
    std::vector<double> spans;
    size_t wait = 0;
    bool haveWait = false;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (IsWait(calls[i])) {
            wait = i;
            haveWait = true;
            continue;
        }
        const bool read = OnLine(calls[i], "recvfrom") || OnLine(calls[i], "read");
        if (!read || !haveWait || calls[i].find(" = -1") != std::string::npos) continue;
        // The key came in: up to the first send on the line.
        for (size_t j = i + 1; j < calls.size(); ++j) {
            if (OnLine(calls[j], "sendto") || OnLine(calls[j], "write")) {
                spans.push_back(static_cast<double>(j - wait + 1));
                if (k.seen.empty()) {
                    for (size_t m = wait; m <= j; ++m) k.seen += (m > wait ? " " : "") + CallName(calls[m]);
                }
                break;
            }
            if (IsWait(calls[j])) break;
        }
        haveWait = false;
    }
    k.wakeToEcho = Median(spans);
    return k;
}

// Where the scheduler puts the processes changes a round trip more than
// anything the door does, and differently from run to run: the key echo runs
// the caller, the doors and cat (and the terminal) on the same two CPUs of
// the set, the last two. MIVO_BENCH_CPUS=A,B names others, =all leaves the
// set alone. The set before is given back by the destructor.
struct TwoCpus {
    cpu_set_t before;
    bool pinned = false;
    std::string named = "all";
    TwoCpus() {
        const char* env = std::getenv("MIVO_BENCH_CPUS");
        const std::string want = env ? env : "";
        if (want == "all" || sched_getaffinity(0, sizeof before, &before) != 0) return;
        std::vector<int> cpus;
        for (size_t at = 0; at < want.size();) {
            cpus.push_back(std::atoi(want.c_str() + at));
            const size_t comma = want.find(',', at);
            at = comma == std::string::npos ? want.size() : comma + 1;
        }
        for (int c = CPU_SETSIZE - 1; want.empty() && c >= 0 && cpus.size() < 2; --c)
            if (CPU_ISSET(c, &before)) cpus.insert(cpus.begin(), c);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int c : cpus) CPU_SET(c, &two);
        if (cpus.empty() || sched_setaffinity(0, sizeof two, &two) != 0) return;
        pinned = true;
        named.clear();
        for (int c : cpus) named += (named.empty() ? "" : ",") + std::to_string(c);
    }
    ~TwoCpus() {
        if (pinned) sched_setaffinity(0, sizeof before, &before);
    }
};

void MeasureKeyEcho(const Options& o, const fs::path& bbs, const fs::path& scratch) {
    const TwoCpus cpus;
    std::vector<EditorSession> sessions;
    for (const Door& d : o.doors) {
        sessions.push_back(OpenEditor(d, bbs, o.console, static_cast<int>(sessions.size())));
        if (!sessions.back().ok) std::fprintf(stderr, "%s: the line editor did not come\n", d.name.c_str());
    }
    PlainEchoProcess plain = StartCatEcho();
    std::vector<double> plainUs;
    std::vector<std::vector<double>> us(o.doors.size()), ratio(o.doors.size()), flashGaps(o.doors.size());
    for (int i = 0; i < o.keys; ++i) {
        for (size_t d = 0; d < o.doors.size(); ++d) {
            if (!sessions[d].ok) continue;
            const double p = PlainKey(plain);
            const double t = EditorKey(sessions[d], &flashGaps[d]);
            if (p <= 0 || t <= 0) continue;
            plainUs.push_back(p * 1e6);
            us[d].push_back(t * 1e6);
            ratio[d].push_back(t / p);
        }
    }
    std::printf("\nkey echo in the line editor, key sent to echo back, telnet caller on loopback TCP, %s\n"
                "(%d keys a door, each after a plain echo by cat on the same kind of socket; CPUs %s)\n",
                o.console ? "the sysop's screen at an 80 x 25 terminal" : "headless", o.keys, cpus.named.c_str());
    std::printf("%-16s %9s %9s %9s %9s %9s %9s %12s %12s\n", "program", "median us", "vs plain", "q1", "q3",
                "min", "max", "calls/key", "wake->echo");
    std::printf("%-16s %9.1f %9.2f\n", "cat (plain)", Median(plainUs), 1.0);
    for (size_t d = 0; d < o.doors.size(); ++d) {
        if (!sessions[d].ok) continue;
        const KeyCalls calls = CountKeyCalls(sessions[d], 20, scratch);
        std::printf("%-16s %9.1f %9.2f %9.2f %9.2f %9.2f %9.2f %12.1f %12.1f\n", o.doors[d].name.c_str(),
                    Median(us[d]), Median(ratio[d]), Quantile(ratio[d], 0.25), Quantile(ratio[d], 0.75),
                    Quantile(ratio[d], 0), Quantile(ratio[d], 1), calls.perKey, calls.wakeToEcho);
        std::printf("%-16s   flashes apart: median %.2f ms, min %.2f, max %.2f\n", "", Median(flashGaps[d]),
                    Quantile(flashGaps[d], 0), Quantile(flashGaps[d], 1));
        if (!calls.seen.empty()) std::printf("%-16s   one key, wake to echo: %s\n", "", calls.seen.c_str());
    }
    for (EditorSession& s : sessions) CloseEditor(s);
    kill(plain.pid, SIGKILL);
    waitpid(plain.pid, nullptr, 0);
    close(plain.caller);
    std::fflush(stdout);
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--door") {
            const std::string v = next();
            const size_t eq = v.find('=');
            if (eq == std::string::npos) o.doors.push_back({v, v, {}});
            else o.doors.push_back({v.substr(0, eq), v.substr(eq + 1), {}});
        } else if (a == "--pairs") {
            o.pairs = std::max(1, std::atoi(next().c_str()));
        } else if (a == "--stall-runs") {
            o.stallRuns = std::max(1, std::atoi(next().c_str()));
        } else if (a == "--stall-pause-us") {
            o.stallPauseUs = std::max(0, std::atoi(next().c_str()));
        } else if (a == "--first-pairs") {
            o.firstPairs = std::max(1, std::atoi(next().c_str()));
        } else if (a == "--idle-seconds") {
            o.idleSeconds = std::max(1, std::atoi(next().c_str()));
        } else if (a == "--bytes") {
            o.bytes = std::strtoul(next().c_str(), nullptr, 10);
        } else if (a == "--console") {
            o.console = true;
        } else if (a == "--keys") {
            o.keys = std::max(2, std::atoi(next().c_str()));
        } else if (a == "--only") {
            const std::string v = next();
            o.title = v.find("title") != std::string::npos;
            o.stall = v.find("stall") != std::string::npos;
            o.first = v.find("first") != std::string::npos;
            o.idle = v.find("idle") != std::string::npos;
            o.keyEcho = v.find("keys") != std::string::npos;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--door NAME=PATH]... [--pairs N] [--stall-runs N] [--stall-pause-us N] "
                         "[--first-pairs N] [--idle-seconds N] [--bytes N] [--keys N] [--console] "
                         "[--only title,stall,first,idle,keys]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    if (o.doors.empty()) o.doors.push_back({"door", MIVO_WALLTALK_BIN, {}});
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = Parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/mivo-doorbench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const fs::path root = tmpl;
    const fs::path bbs = root / "bbs";
    MakeBbs(bbs);
    const std::string title = benchart::ArtPackOfSize(o.bytes);
    for (size_t d = 0; d < o.doors.size(); ++d) {
        o.doors[d].dir = root / ("door" + std::to_string(d));
        MakeDoorDir(o.doors[d], title);
    }
    if (o.title) MeasureTitle(o, bbs, root, title);
    if (o.stall) MeasureStall(o, bbs, root, title);
    if (o.first) MeasureFirstByte(o, bbs);
    if (o.idle) MeasureIdle(o, bbs);
    if (o.keyEcho) MeasureKeyEcho(o, bbs, root);
    if (std::getenv("MIVO_BENCH_KEEP") != nullptr) {
        std::printf("\nkept: %s (bbs/, door0/ ...)\n", root.c_str());
        return 0;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
