// walltalk-nodes: a small stand-in for the BBS's node manager, so that anyone
// can call the door with a real telnet client.
//
// It listens on a loopback TCP port. For each connection it takes a free node
// number, asks the caller for a name, writes that node's drop files
// (EXITINFO.BBS, DORINFO1.DEF, the node's USERON.BBS record) and starts the
// door in the node's directory with the connection as its serial port
// (MIVO_COM1=fd:N), exactly as a BBS hands a telnet caller to a door.
//
//   walltalk-nodes [--port 2323] [--dir DIR] [--door PATH] [--title FILE]
//                  [--prompts LIST] [--nodes N]
//
// DIR (default "demo") gets bbs/ (CONFIG.RA, MODEM.RA, LIMITS.RA, USERON.BBS),
// nodes/<n>/ and door/, where the door program is linked in and keeps its
// wall (WALLTALK.DAT) and title screen (Walltalk.ans, copied from FILE).
// LIST is a prompt list for the BBS's one language (as for mklang); without
// it the language has no prompts of its own and the door's defaults show.
// Port 0 takes any free port; the port in use is printed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kit/core/core.h"
#include "tools/fixtures/bbs.h"
#include "tools/fixtures/language.h"
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

struct Options {
    int port = 2323;
    fs::path dir = "demo";
    fs::path door;
    fs::path title;
    fs::path prompts;
    int nodes = 8;
};

void Usage() {
    std::fprintf(stderr, "usage: walltalk-nodes [--port 2323] [--dir DIR] [--door PATH] [--title FILE] [--prompts LIST] [--nodes N]\n");
    std::exit(2);
}

Options ParseArguments(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        if (a == "--port") o.port = std::atoi(value().c_str());
        else if (a == "--dir") o.dir = value();
        else if (a == "--door") o.door = value();
        else if (a == "--title") o.title = value();
        else if (a == "--prompts") o.prompts = value();
        else if (a == "--nodes") o.nodes = std::atoi(value().c_str());
        else Usage();
    }
    if (o.door.empty()) o.door = fs::path(argv[0]).parent_path().parent_path() / "walltalk";
    if (o.port < 0 || o.port > 65535 || o.nodes < 1 || o.nodes > 250) Usage();
    o.dir = fs::absolute(o.dir);
    o.door = fs::absolute(o.door);
    return o;
}

bool SendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Asks for the caller's name the way a login prompt would, in the telnet
// client's own line mode. Telnet commands are skipped; only printable
// characters count. Empty when the caller leaves or says nothing.
std::string AskName(int fd) {
    if (!SendAll(fd, "\r\nWalltalk demo BBS. Your name (Enter for a guest name): ")) return {};
    std::string name;
    enum { Data, Command, Option, Sub, SubIac } state = Data;
    char buf[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 120000) <= 0) return {};
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return {};
        for (ssize_t i = 0; i < n; ++i) {
            const auto b = static_cast<uint8_t>(buf[i]);
            switch (state) {
                case Data:
                    if (b == 255) state = Command;
                    else if (b == '\r' || b == '\n') return name;
                    else if (b == 8 || b == 127) { if (!name.empty()) name.pop_back(); }
                    else if (b >= 32 && b < 127 && name.size() < 35) name += static_cast<char>(b);
                    break;
                case Command:
                    state = (b == 250) ? Sub : (b >= 251 && b <= 254) ? Option : Data;
                    break;
                case Option: state = Data; break;
                case Sub: if (b == 255) state = SubIac; break;
                case SubIac: state = (b == 240) ? Data : Sub; break;
            }
        }
    }
}

// The node's line in USERON.BBS, written in place at its record.
void WriteUserOnLine(const fs::path& bbs, int node, const std::string& name) {
    mivo::UserOnRecordImage rec;
    if (!name.empty()) {
        rec.SetName(name);
        rec.SetByte(72, static_cast<uint8_t>(node));
        rec.SetCity("Telnet");
        rec.SetStatusText("Door");
    }
    const int fd = open((bbs / "USERON.BBS").c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return;
    if (pwrite(fd, rec.data(), rec.size(), static_cast<off_t>(node - 1) * 214) < 0) std::perror("USERON.BBS");
    close(fd);
}

[[noreturn]] void ServeCaller(const Options& o, int fd, int node) {
    std::string name = AskName(fd);
    if (name.empty()) name = "Guest " + std::to_string(node);
    const fs::path bbs = o.dir / "bbs";
    const fs::path nodeDir = o.dir / "nodes" / std::to_string(node);
    fs::create_directories(nodeDir);

    fixtures::BbsOptions b;
    b.directory = bbs.string();
    b.nodeDirectory = nodeDir.string();
    b.multiLine = true;
    b.name = name;
    b.handle = "";
    b.location = "Telnet";
    b.speed = 38400;
    b.comPort = 1;
    b.node = static_cast<uint8_t>(node);
    b.writeConfig = b.writeModem = b.writeLimits = b.writeUserOn = false;
    try {
        fixtures::WriteBbs(b);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "node %d: %s\n", node, e.what());
        _exit(1);
    }
    WriteUserOnLine(bbs, node, name);

    if (chdir(nodeDir.c_str()) != 0) _exit(1);
    setenv("RA", bbs.c_str(), 1);
    setenv("MIVO_COM1", ("fd:" + std::to_string(fd)).c_str(), 1);
    setenv("MIVO_HEADLESS", "1", 1);
    const int flags = fcntl(fd, F_GETFD);
    fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    // The door gets the terminal of nobody: its sysop screen is headless.
    const std::string door = (o.dir / "door" / "walltalk").string();
    char* args[] = {const_cast<char*>(door.c_str()), nullptr};
    execv(door.c_str(), args);
    std::perror(door.c_str());
    _exit(127);
}

// The door's own directory: the program linked in, so the wall and the
// title screen live beside it in DIR/door.
void PrepareDoorDirectory(const Options& o) {
    const fs::path dir = o.dir / "door";
    fs::create_directories(dir);
    const fs::path link = dir / "walltalk";
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(o.door, link);
    if (!o.title.empty()) fs::copy_file(o.title, dir / "Walltalk.ans", fs::copy_options::overwrite_existing);
}

void WriteSystemFiles(const Options& o) {
    fixtures::BbsOptions b;
    b.directory = (o.dir / "bbs").string();
    b.multiLine = true;
    b.writeExitInfo = b.writeDorInfo = b.writeUserOn = false;
    fixtures::WriteBbs(b);
    std::vector<fixtures::PromptEntry> prompts;
    if (!o.prompts.empty()) {
        std::ifstream in(o.prompts, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + o.prompts.string());
        prompts = fixtures::ParsePromptList(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    const std::string ral = (o.dir / "bbs" / "ENGLISH.RAL").string();
    fixtures::WriteRal(ral, prompts);
    fixtures::WriteLanguageFile((o.dir / "bbs" / "LANGUAGE.RA").string(), {{"English", ral, ""}});
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = ParseArguments(argc, argv);
    if (!fs::exists(o.door)) {
        std::fprintf(stderr, "walltalk-nodes: no door program at %s (give --door)\n", o.door.c_str());
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    try {
        PrepareDoorDirectory(o);
        WriteSystemFiles(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "walltalk-nodes: %s\n", e.what());
        return 1;
    }

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(o.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 16) != 0) {
        std::perror("walltalk-nodes: listen");
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("walltalk-nodes: %d nodes on 127.0.0.1:%d, door %s\n", o.nodes, ntohs(addr.sin_port), o.door.c_str());
    std::fflush(stdout);

    std::map<pid_t, int> running;   // child -> node
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        poll(&p, 1, 1000);
        for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;) {
            auto it = running.find(pid);
            if (it == running.end()) continue;
            WriteUserOnLine(o.dir / "bbs", it->second, "");
            std::printf("node %d: caller left\n", it->second);
            running.erase(it);
        }
        if (!(p.revents & POLLIN)) continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int node = 0;
        for (int n = 1; n <= o.nodes && node == 0; ++n) {
            bool used = false;
            for (const auto& [pid, m] : running) used |= (m == n);
            if (!used) node = n;
        }
        if (node == 0) {
            SendAll(fd, "\r\nAll lines are busy, call again later.\r\n");
            close(fd);
            continue;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(listener);
            ServeCaller(o, fd, node);
        }
        close(fd);
        if (pid > 0) {
            running[pid] = node;
            std::printf("node %d: caller connected\n", node);
            std::fflush(stdout);
        }
    }
}
