// Whole-process cost of a door run: the real binary started on a valid BBS
// set, through the title and the menu, quit by the caller with Q, against a
// baseline process (/bin/true) started the same way in the same run. Prints
// the median wall times, their ratio, and the peak resident memory of each.
//
//   bench_startup [runs]
#include <fcntl.h>
#include <sys/resource.h>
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
#include "tools/fixtures/language.h"

namespace {

using testsupport::Median;

struct Sample {
    double ms = 0;
    long maxRssKb = 0;
    int exitCode = -1;
};

// One run of program in directory dir with the caller on descriptor 3, who
// presses Q at once.
Sample RunOnce(const std::string& program, const std::string& dir) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(2);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        testsupport::ExecNodeDoor(program, dir, sv[1]);
    }
    close(sv[1]);
    [[maybe_unused]] ssize_t n = send(sv[0], "q", 1, MSG_NOSIGNAL);
    // Whatever the door sends is read so it never waits on a full line.
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    Sample s;
    for (;;) {
        char buf[4096];
        while (read(sv[0], buf, sizeof buf) > 0) {
        }
        int status = 0;
        rusage usage{};
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            s.maxRssKb = usage.ru_maxrss;
            s.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        usleep(200);
    }
    close(sv[0]);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    char pattern[] = "/tmp/wtbenchXXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const std::string dir = pattern;
    fixtures::BbsOptions o;
    o.directory = dir;
    o.speed = 2400;
    o.comPort = 1;
    fixtures::WriteBbs(o);
    fixtures::WriteRal(dir + "/ENGLISH.RAL", {{1, 0, "Y Yes"}});
    fixtures::WriteLanguageFile(dir + "/LANGUAGE.RA", {{"English", dir + "/ENGLISH.RAL", ""}});

    std::vector<double> door, base;
    long doorRss = 0, baseRss = 0;
    int failures = 0;
    // The door's own copy: its wall is made beside it, never in the build.
    const std::string program = dir + "/walltalk";
    std::filesystem::copy_file(MIVO_WALLTALK_BIN, program, std::filesystem::copy_options::overwrite_existing);
    for (int i = 0; i < runs; ++i) {
        // Interleaved, so both see the same machine load.
        const Sample d = RunOnce(program, dir);
        const Sample b = RunOnce("/bin/true", dir);
        if (d.exitCode != 0) ++failures;
        door.push_back(d.ms);
        base.push_back(b.ms);
        doorRss = std::max(doorRss, d.maxRssKb);
        baseRss = std::max(baseRss, b.maxRssKb);
    }
    // A door that ended for any other reason than the caller's Q would say
    // so in the BBS log.
    int carrierLost = 0;
    if (std::filesystem::exists(dir + "/RA.LOG")) {
        const std::vector<uint8_t> log = fixtures::ReadFileBytes(dir + "/RA.LOG");
        const std::string text(log.begin(), log.end());
        for (size_t at = text.find("Carrier lost."); at != std::string::npos; at = text.find("Carrier lost.", at + 1))
            ++carrierLost;
    }
    failures += carrierLost;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    const double d = Median(door), b = Median(base);
    std::printf("runs: %d (door runs not ending with 0 or not by the caller's quit: %d)\n", runs, failures);
    std::printf("door start to exit: median %.2f ms\n", d);
    std::printf("baseline /bin/true: median %.2f ms\n", b);
    std::printf("ratio door/baseline: %.1f\n", d / b);
    std::printf("peak resident memory: door %ld KiB, baseline %ld KiB\n", doorRss, baseRss);
    return failures == 0 ? 0 : 1;
}
