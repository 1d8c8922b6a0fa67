// Whole-process cost of a door run started the ways the BBSes start it: as
// RemoteAccess starts it (CONFIG.RA, MODEM.RA, EXITINFO.BBS, DORINFO1.DEF,
// USERON.BBS, LANGUAGE.RA and its .RAL), and from a drop file of another
// BBS alone (DOOR32.SYS with the socket handle, DOOR.SYS on standard input
// and output, DORINFO1.DEF). Each run goes through the title and the menu and
// is quit by the caller with Q; /bin/true started the same way is the
// baseline. All starts are interleaved in one run; prints the medians and
// their ratios to the RemoteAccess start and to the baseline.
//
//   bench_dropfile_start [runs]
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/processes.h"
#include "tools/fixtures/bbs.h"
#include "tools/fixtures/dropfiles.h"
#include "tools/fixtures/language.h"

namespace {

using testsupport::Median;

struct Start {
    const char* name;
    std::string dir;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool stdio = false;   // the caller on standard input and output, else on descriptor 3
    std::string program;
    std::vector<double> ms;
    int failures = 0;
};

// One run; the caller presses Q at once. Milliseconds from fork to the end.
double RunOnce(Start& s) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(2);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(s.dir.c_str()) != 0) _exit(120);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(s.stdio ? sv[1] : devNull, 0);
        dup2(s.stdio ? sv[1] : devNull, 1);
        dup2(devNull, 2);
        dup2(sv[1], 3);
        for (int fd = 4; fd < 64; ++fd) close(fd);
        setenv("MIVO_HEADLESS", "1", 1);
        for (const std::string& e : s.env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv = {const_cast<char*>(s.program.c_str())};
        for (const std::string& a : s.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(s.program.c_str(), argv.data());
        _exit(121);
    }
    close(sv[1]);
    [[maybe_unused]] ssize_t n = send(sv[0], "q", 1, MSG_NOSIGNAL);
    // Whatever the door sends is read so it never waits on a full line.
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    double ms = 0;
    for (;;) {
        char buf[4096];
        while (read(sv[0], buf, sizeof buf) > 0) {
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++s.failures;
            break;
        }
        usleep(200);
    }
    close(sv[0]);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    char pattern[] = "/tmp/wtdropbenchXXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const fs::path root = pattern;

    // RemoteAccess: the whole set, its language included.
    const fs::path ra = root / "ra";
    fs::create_directories(ra);
    fixtures::BbsOptions o;
    o.directory = ra.string();
    o.speed = 38400;
    o.comPort = 1;
    fixtures::WriteBbs(o);
    fixtures::WriteRal((ra / "ENGLISH.RAL").string(), {{1, 0, "Y Yes"}});
    fixtures::WriteLanguageFile((ra / "LANGUAGE.RA").string(), {{"English", (ra / "ENGLISH.RAL").string(), ""}});

    // The other BBSes: one drop file each, nothing else.
    fixtures::DropCaller c;
    c.commType = 2;
    c.handleFd = 3;
    c.comPort = 1;
    // The door's own copy: its wall is made beside it, never in the build.
    const std::string door = (root / "walltalk").string();
    fs::copy_file(MIVO_WALLTALK_BIN, door, fs::copy_options::overwrite_existing);
    std::vector<Start> starts;
    starts.push_back({"RemoteAccess", ra.string(), {}, {"MIVO_COM1=fd:3", "RA=" + ra.string()}, false, door});
    for (const char* kind : {"door32", "doorsys", "dorinfo"}) fs::create_directories(root / kind);
    fixtures::WriteTextFile((root / "door32" / "DOOR32.SYS").string(), fixtures::Door32SysText(c));
    fixtures::WriteTextFile((root / "doorsys" / "DOOR.SYS").string(), fixtures::DoorSysText(c));
    fixtures::WriteTextFile((root / "dorinfo" / "DORINFO1.DEF").string(), fixtures::DorInfoText(c));
    starts.push_back({"DOOR32.SYS", (root / "door32").string(), {"-d", "DOOR32.SYS"}, {}, false, door});
    starts.push_back({"DOOR.SYS", (root / "doorsys").string(), {"-d", "DOOR.SYS"}, {"MIVO_COM1=stdio"}, true, door});
    starts.push_back({"DORINFO1.DEF", (root / "dorinfo").string(), {"-d", "DORINFO1.DEF"}, {"MIVO_COM1=fd:3"}, false, door});
    Start baseline{"/bin/true", root.string(), {}, {}};
    baseline.program = "/bin/true";
    starts.push_back(baseline);

    for (int i = 0; i < runs; ++i) {
        // Interleaved, so every start sees the same machine load.
        for (Start& s : starts) s.ms.push_back(RunOnce(s));
    }
    std::error_code ec;
    fs::remove_all(root, ec);

    const double raMs = Median(starts[0].ms);
    const double baseMs = Median(starts.back().ms);
    int failures = 0;
    std::printf("runs: %d each, start to exit with the caller's Q at the menu\n", runs);
    std::printf("%-14s %10s %12s %14s %9s\n", "start", "median ms", "/ RA start", "/ /bin/true", "failures");
    for (const Start& s : starts) {
        const double m = Median(s.ms);
        std::printf("%-14s %10.2f %12.2f %14.1f %9d\n", s.name, m, m / raMs, m / baseMs, s.failures);
        failures += s.failures;
    }
    return failures == 0 ? 0 : 1;
}
