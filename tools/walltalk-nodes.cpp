// walltalk-nodes: a small stand-in for the BBS's node manager, so that anyone
// can call the door with a real telnet client.
//
// It listens on a loopback TCP port. For each connection it takes a free node
// number, finds out whether the caller's terminal shows UTF-8 or code page
// 437, asks the caller for a name, writes that node's drop files
// (EXITINFO.BBS, DORINFO1.DEF, the node's USERON.BBS record) and starts the
// door in the node's directory with the connection as its serial port
// (MIVO_COM1=fd:N), exactly as a BBS hands a telnet caller to a door.
//
// With --dropfile it plays a BBS that is not RemoteAccess instead: the node
// gets only the drop file such a BBS writes, and the door is started with
// -d. door32: DOOR32.SYS with the connection as the inherited socket
// handle; doorsys: DOOR.SYS on COM1 with the caller on standard input and
// output (MIVO_COM1=stdio); dorinfo: DORINFOn.DEF alone, COM1 as fd:N.
//
// DIR (default "demo/telnet") gets bbs/ (CONFIG.RA, MODEM.RA, LIMITS.RA,
// LANGUAGE.RA, USERON.BBS), nodes/<n>/ and door/, where the door program is
// linked in and keeps its wall (WALLTALK.DAT) and title screen
// (Walltalk.ans, the bundled one when there is none yet).
//
// Doors run in sessions of their own, so a Ctrl-C at the launcher's terminal
// reaches only the launcher; it then hangs up every caller as a BBS drops a
// line, waits for the doors to hand EXITINFO.BBS back, and ends.
//
// With --inetd it serves the one caller whose connection inetd or a systemd
// socket unit (Accept=yes) put on its standard input, and ends with his call;
// its node is the first one no other launcher on DIR holds (a lock on a byte
// of DIR/walltalk-nodes.lock per node, which goes with the process).
//
// It is a stand-in for a BBS, not a BBS: there is no login, and a caller is
// whoever he says he is.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/core/core.h"
#include "tools/fixtures/bbs.h"
#include "tools/fixtures/dropfiles.h"
#include "tools/fixtures/language.h"

namespace fs = std::filesystem;

namespace {

enum class Charset { Auto, Utf8, Cp437 };
// The BBS the launcher plays: RemoteAccess, or one that leaves one drop file.
enum class DropKind { Ra, Door32, DoorSys, DorInfo };

struct Options {
    int port = 2323;
    fs::path dir = "demo/telnet";
    fs::path door;
    fs::path title;
    fs::path prompts;
    int nodes = 8;
    Charset charset = Charset::Auto;
    DropKind drop = DropKind::Ra;
    bool titleGiven = false;
    fs::path log;
    bool inetd = false;
};

// How long a terminal may take to answer the cursor position request.
constexpr int kProbeReplyMs = 2000;
// How long a caller may take to give a name.
constexpr int kNameTimeoutMs = 120000;
// After the hang-up, how long the doors get to write EXITINFO.BBS back
// before they are told again (SIGHUP) and finally stopped.
constexpr int kHangUpGraceMs = 15000;
constexpr int kSignalGraceMs = 5000;

const char kUsage[] =
    "usage: walltalk-nodes [options]\n"
    "Answers telnet callers on a loopback port and starts the Walltalk door for\n"
    "each of them on a node of a small demo BBS of its own.\n"
    "\n"
    "  --port N          TCP port on 127.0.0.1 (default 2323; 0 takes any free port)\n"
    "  --nodes N         how many lines answer, 1-250 (default 8)\n"
    "  --dir DIR         where the BBS, its nodes and the door's directory live\n"
    "                    (default demo/telnet)\n"
    "  --door PATH       the door program (default: walltalk beside this program)\n"
    "  --title FILE      the door's title screen (default: the bundled one)\n"
    "  --prompts LIST    the language's prompt list, as for mklang (default: the\n"
    "                    bundled one)\n"
    "  --charset auto|utf8|cp437\n"
    "                    the callers' character set; auto (the default) asks each\n"
    "                    caller's terminal\n"
    "  --dropfile door32|doorsys|dorinfo|ra\n"
    "                    the BBS played: ra (the default) a RemoteAccess node;\n"
    "                    door32 DOOR32.SYS with the caller's socket as its handle;\n"
    "                    doorsys DOOR.SYS, the caller on standard input and output;\n"
    "                    dorinfo DORINFOn.DEF alone, COM1 as the caller's socket\n"
    "  --log FILE        add the log lines to FILE, with what the doors write to\n"
    "                    their standard error (default: standard output)\n"
    "  --inetd           serve the one caller whose connection is on standard\n"
    "                    input, as inetd or a systemd socket unit with Accept=yes\n"
    "                    starts a program, and end with his call\n"
    "  -h, --help        this text\n"
    "\n"
    "Each node's door offers its sysop screen on DIR/nodes/<n>/console.sock;\n"
    "walltalk-watch DIR/nodes/<n>/console.sock shows it live in any terminal, and\n"
    "the keys typed there are the sysop's (Alt-C chat, F1-F10, ...). Ctrl-] leaves.\n";

[[noreturn]] void BadUsage(const std::string& message) {
    std::fprintf(stderr, "walltalk-nodes: %s\nTry 'walltalk-nodes --help' for more information.\n", message.c_str());
    std::exit(2);
}

int NumberOption(const char* option, const char* text, int low, int high) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || v < low || v > high) {
        BadUsage(std::string("--") + option + ": want a number from " + std::to_string(low) + " to " +
                 std::to_string(high) + ", got '" + text + "'");
    }
    return static_cast<int>(v);
}

fs::path ProgramDir(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv0);
    return self.parent_path();
}

// The bundled demo files: share/walltalk/ of an installation, else the
// source tree this program was built from.
fs::path DataFile(const fs::path& programDir, const char* name) {
    const fs::path installed = programDir.parent_path() / "share" / "walltalk" / name;
    if (fs::exists(installed)) return installed;
#ifdef MIVO_SOURCE_DIR
    const fs::path source = fs::path(MIVO_SOURCE_DIR) / "tools" / "demo" / name;
    if (fs::exists(source)) return source;
#endif
    return {};
}

Options ParseArguments(int argc, char** argv) {
    enum { kPort = 1000, kDir, kDoor, kTitle, kPrompts, kNodes, kCharset, kDropfile, kLog, kInetd };
    static const option kLong[] = {
        {"port", required_argument, nullptr, kPort},       {"dir", required_argument, nullptr, kDir},
        {"door", required_argument, nullptr, kDoor},       {"title", required_argument, nullptr, kTitle},
        {"prompts", required_argument, nullptr, kPrompts}, {"nodes", required_argument, nullptr, kNodes},
        {"charset", required_argument, nullptr, kCharset}, {"dropfile", required_argument, nullptr, kDropfile},
        {"log", required_argument, nullptr, kLog},         {"inetd", no_argument, nullptr, kInetd},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    bool promptsGiven = false;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", kLong, nullptr)) != -1;) {
        switch (c) {
            case kPort: o.port = NumberOption("port", optarg, 0, 65535); break;
            case kNodes: o.nodes = NumberOption("nodes", optarg, 1, 250); break;
            case kDir: o.dir = optarg; break;
            case kDoor: o.door = optarg; break;
            case kTitle: o.title = optarg; o.titleGiven = true; break;
            case kPrompts: o.prompts = optarg; promptsGiven = true; break;
            case kCharset: {
                const std::string v = optarg;
                if (v == "auto") o.charset = Charset::Auto;
                else if (v == "utf8") o.charset = Charset::Utf8;
                else if (v == "cp437") o.charset = Charset::Cp437;
                else BadUsage("--charset: want auto, utf8 or cp437, got '" + v + "'");
                break;
            }
            case kDropfile: {
                const std::string v = optarg;
                if (v == "ra") o.drop = DropKind::Ra;
                else if (v == "door32") o.drop = DropKind::Door32;
                else if (v == "doorsys") o.drop = DropKind::DoorSys;
                else if (v == "dorinfo") o.drop = DropKind::DorInfo;
                else BadUsage("--dropfile: want door32, doorsys, dorinfo or ra, got '" + v + "'");
                break;
            }
            case kLog: o.log = optarg; break;
            case kInetd: o.inetd = true; break;
            case 'h':
                std::fputs(kUsage, stdout);
                std::exit(0);
            case ':': BadUsage(std::string("option ") + argv[optind - 1] + " needs a value");
            default: BadUsage(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind < argc) BadUsage(std::string("unexpected argument '") + argv[optind] + "'");
    const fs::path programDir = ProgramDir(argv[0]);
    if (o.door.empty()) {
        o.door = programDir / "walltalk";                                      // installed side by side
        if (!fs::exists(o.door)) o.door = programDir.parent_path() / "walltalk";   // build/tools/ beside build/
    }
    if (!o.titleGiven) o.title = DataFile(programDir, "Walltalk.ans");
    if (!promptsGiven) o.prompts = DataFile(programDir, "english.txt");
    o.dir = fs::absolute(o.dir);
    o.door = fs::absolute(o.door);
    if (!o.log.empty()) o.log = fs::absolute(o.log);
    return o;
}

// Where the log lines go: standard output, the --log file, or nowhere (a
// launcher under inetd whose standard error is the caller's connection).
int logFd = 1;

// One log line with the date and time, written in one piece so the lines of
// the launcher and of the nodes it forks never mix.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    char line[1024];
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    size_t n = strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S ", &local);
    va_list args;
    va_start(args, format);
    const int m = std::vsnprintf(line + n, sizeof line - n - 1, format, args);
    va_end(args);
    if (m > 0) n += std::min(static_cast<size_t>(m), sizeof line - n - 2);
    line[n++] = '\n';
    for (size_t done = 0; logFd >= 0 && done < n;) {
        const ssize_t w = write(logFd, line + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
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

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The caller's side of the line before the door has it: telnet commands are
// taken out of what arrives and the client's requests refused, and nothing
// is read beyond what the launcher needs, so that the keys typed after it
// are left in the socket for the door.
class Line {
public:
    explicit Line(int fd) : fd_(fd) {}

    // Character mode, as a telnet BBS asks for it: we echo, no go-ahead,
    // 8-bit data both ways. The door offers the same again; a client that
    // has agreed already takes no notice.
    bool Negotiate() {
        static const unsigned char kOffer[] = {255, 251, 1, 255, 251, 3, 255, 253, 3, 255, 251, 0, 255, 253, 0};
        return SendAll(fd_, std::string(reinterpret_cast<const char*>(kOffer), sizeof kOffer));
    }

    // Reads until `done` says the data so far answers (it returns how many of
    // the data bytes belong to the answer, 0 for not yet), the caller leaves
    // (nullopt) or the time is up (what came so far).
    template <typename Done>
    std::optional<std::string> ReadUntil(int timeoutMs, Done done) {
        const int64_t deadline = NowMs() + timeoutMs;
        for (;;) {
            // Data already taken out of the socket first.
            if (size_t used = done(data_)) {
                std::string answer = data_.substr(0, used);
                data_.erase(0, used);
                return answer;
            }
            const int64_t left = deadline - NowMs();
            if (left <= 0) return data_;
            pollfd p{fd_, POLLIN, 0};
            const int r = poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return std::nullopt;
            if (r == 0) return data_;
            if (!Take()) return std::nullopt;
        }
    }

    // Keys that came with an answer but after it belong to nobody now.
    void DropRest() { data_.clear(); }

private:
    // One read of what is waiting, never beyond the line end or the reply
    // the launcher waits for: it peeks, and takes only up to the first CR or
    // 'R' (the end of a cursor position report) with what telnet adds to it.
    bool Take() {
        char buf[512];
        ssize_t n;
        do n = recv(fd_, buf, sizeof buf, MSG_PEEK);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        size_t take = static_cast<size_t>(n);
        int state = state_;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            const auto b = static_cast<uint8_t>(buf[i]);
            if (state == kData && (b == '\r' || b == 'R')) {
                take = i + 1;
                // A CR comes with an LF or NUL behind it in the same packet.
                if (b == '\r' && i + 1 < static_cast<size_t>(n) && (buf[i + 1] == '\n' || buf[i + 1] == '\0')) ++take;
                break;
            }
            state = Step(state, b, nullptr);
        }
        do n = recv(fd_, buf, take, 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        std::string reply;
        for (ssize_t i = 0; i < n; ++i) state_ = Step(state_, static_cast<uint8_t>(buf[i]), &reply);
        if (!reply.empty()) SendAll(fd_, reply);
        return true;
    }

    enum { kData, kIac, kWill, kWont, kDo, kDont, kSub, kSubIac, kCr };
    // One byte of the telnet stream; data goes to data_, refusals to reply.
    int Step(int state, uint8_t b, std::string* reply) {
        auto answer = [&](uint8_t verb) {
            if (reply) *reply += std::string{'\xFF', static_cast<char>(verb), static_cast<char>(b)};
        };
        switch (state) {
            case kCr:
                if (b == '\n' || b == '\0') return kData;
                [[fallthrough]];
            case kData:
                if (b == 255) return kIac;
                if (reply) data_ += static_cast<char>(b);
                return b == '\r' ? kCr : kData;
            case kIac:
                if (b == 255) {
                    if (reply) data_ += '\xFF';
                    return kData;
                }
                if (b == 251) return kWill;
                if (b == 252) return kWont;
                if (b == 253) return kDo;
                if (b == 254) return kDont;
                if (b == 250) return kSub;
                return kData;
            case kWill:
                // SGA and BINARY are what we asked for; anything else the
                // client offers is not used here.
                if (b != 3 && b != 0) answer(254);
                return kData;
            case kDo:
                if (b != 1 && b != 3 && b != 0) answer(252);
                return kData;
            case kWont:
            case kDont: return kData;
            case kSub: return b == 255 ? kSubIac : kSub;
            case kSubIac: return b == 240 ? kData : kSub;
        }
        return kData;
    }

    int fd_;
    int state_ = kData;
    std::string data_;
};

// Asks the caller's terminal where its cursor is after one character of two
// UTF-8 bytes: a terminal that shows UTF-8 has moved one column, one that
// shows single bytes (code page 437, Latin-1) two. No answer at all (a
// terminal without ANSI) counts as code page 437. The probe is wiped after.
// Empty optional: the caller left.
std::optional<Charset> ProbeCharset(Line& line, int fd, bool* answered) {
    if (!SendAll(fd, "\r\xC3\xA9\x1B[6n")) return std::nullopt;
    int column = 0;
    const auto reply = line.ReadUntil(kProbeReplyMs, [&column](const std::string& data) -> size_t {
        // ESC [ row ; column R, perhaps after keys the caller typed.
        for (size_t esc = data.find("\x1B["); esc != std::string::npos; esc = data.find("\x1B[", esc + 1)) {
            size_t i = esc + 2;
            int numbers[2] = {0, 0};
            bool complete = false;
            for (int k = 0; k < 2; ++k) {
                const size_t start = i;
                while (i < data.size() && data[i] >= '0' && data[i] <= '9' && i - start < 4)
                    numbers[k] = numbers[k] * 10 + (data[i++] - '0');
                if (i == start || i >= data.size()) break;
                if (k == 0 && data[i] == ';') ++i;
                else if (k == 1 && data[i] == 'R') complete = true;
                else break;
            }
            if (complete) {
                column = numbers[1];
                return i + 1;
            }
        }
        return 0;
    });
    if (!reply) return std::nullopt;
    *answered = column != 0;
    line.DropRest();
    if (!SendAll(fd, "\r        \r")) return std::nullopt;
    return column == 2 ? Charset::Utf8 : Charset::Cp437;
}

// Asks for the caller's name the way a login prompt does, echoing what is
// typed; only printable ASCII counts. Empty optional: the caller left or
// gave no name in time.
std::optional<std::string> AskName(Line& line, int fd) {
    if (!SendAll(fd, "\r\nWalltalk demo BBS. Your name (Enter for a guest name): ")) return std::nullopt;
    std::string name;
    for (;;) {
        bool ended = false;
        const auto got = line.ReadUntil(kNameTimeoutMs, [](const std::string& data) -> size_t {
            return data.empty() ? 0 : data.size();
        });
        if (!got || got->empty()) return std::nullopt;
        std::string echo;
        for (char ch : *got) {
            const auto b = static_cast<uint8_t>(ch);
            if (b == '\r' || b == '\n') {
                ended = true;
                break;
            }
            if (b == 8 || b == 127) {
                if (!name.empty()) {
                    name.pop_back();
                    echo += "\b \b";
                }
            } else if (b >= 32 && b < 127 && name.size() < 35) {
                name += ch;
                echo += ch;
            }
        }
        if (ended) echo += "\r\n";
        if (!echo.empty() && !SendAll(fd, echo)) return std::nullopt;
        if (ended) return name;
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
    const int fd = open((bbs / "USERON.BBS").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (pwrite(fd, rec.data(), rec.size(), static_cast<off_t>(node - 1) * 214) < 0) std::perror("USERON.BBS");
    close(fd);
}

const char* CharsetName(Charset c) { return c == Charset::Utf8 ? "utf8" : "cp437"; }

// DORINFO1.DEF to DORINFO9.DEF, then the letters some systems use past
// node 9; beyond those every node's file is DORINFO1.DEF.
std::string DorInfoName(int node) {
    if (node >= 1 && node <= 9) return "DORINFO" + std::to_string(node) + ".DEF";
    if (node >= 10 && node <= 35) return std::string("DORINFO") + static_cast<char>('A' + node - 10) + ".DEF";
    return "DORINFO1.DEF";
}

// What a BBS that is not RemoteAccess leaves in the node's directory: one
// drop file, and the caller's connection where that file says. Gives the
// drop file's name.
std::string WriteDropFile(const Options& o, const fs::path& nodeDir, int fd, int node, const std::string& name) {
    fixtures::DropCaller c;
    c.name = name;
    c.handle = name;
    c.location = "Telnet";
    c.node = static_cast<uint32_t>(node);
    c.speed = 38400;
    c.terminal = 1;
    c.comPort = 1;
    c.software = "walltalk-nodes demo BBS";
    std::string file;
    std::string text;
    switch (o.drop) {
        case DropKind::Door32:
            c.commType = 2;
            c.handleFd = fd;
            file = "DOOR32.SYS";
            text = fixtures::Door32SysText(c);
            break;
        case DropKind::DoorSys:
            file = "DOOR.SYS";
            text = fixtures::DoorSysText(c);
            break;
        case DropKind::DorInfo:
            file = DorInfoName(node);
            text = fixtures::DorInfoText(c);
            break;
        case DropKind::Ra:
            break;
    }
    fixtures::WriteTextFile((nodeDir / file).string(), text);
    return file;
}

// What the forked node tells the launcher through its pipe before it becomes
// the door: the door is starting, and whether the caller's terminal answered
// the cursor position request (it takes ANSI). After a failed start it adds
// kNoDoor.
constexpr char kDoorAnsi = 'A';
constexpr char kDoorPlain = 'P';
constexpr char kNoDoor = 'X';

// The forked node: finds the terminal's character set, asks the name,
// writes the drop files and becomes the door.
[[noreturn]] void ServeCaller(const Options& o, int fd, int node, int markFd) {
    Line line(fd);
    if (!line.Negotiate()) _exit(0);
    Charset charset = o.charset;
    bool answered = true;   // a set character set: the drop files' ANSI holds
    if (charset == Charset::Auto) {
        const auto found = ProbeCharset(line, fd, &answered);
        if (!found) {
            Log("node %d: caller left before the door started", node);
            _exit(0);
        }
        charset = *found;
    }
    const auto asked = AskName(line, fd);
    if (!asked) {
        Log("node %d: caller left before the door started", node);
        _exit(0);
    }
    const std::string name = asked->empty() ? "Guest " + std::to_string(node) : *asked;
    const fs::path bbs = o.dir / "bbs";
    const fs::path nodeDir = o.dir / "nodes" / std::to_string(node);

    std::string dropFile;
    try {
        fs::create_directories(nodeDir);
        if (o.drop == DropKind::Ra) {
            fixtures::BbsOptions b;
            b.directory = bbs.string();
            b.nodeDirectory = nodeDir.string();
            b.multiLine = true;
            b.name = name;
            // A user without an alias: his name is his handle, as a BBS
            // fills it in, so [H]andle posts under the name too.
            b.handle = name;
            b.location = "Telnet";
            b.speed = 38400;
            b.comPort = 1;
            b.node = static_cast<uint8_t>(node);
            b.writeConfig = b.writeModem = b.writeLimits = b.writeUserOn = false;
            fixtures::WriteBbs(b);
        } else {
            dropFile = WriteDropFile(o, nodeDir, fd, node, name);
        }
    } catch (const std::exception& e) {
        Log("node %d: %s", node, e.what());
        _exit(1);
    }
    if (o.drop == DropKind::Ra) WriteUserOnLine(bbs, node, name);
    Log("node %d: %s is in the door (%s terminal)%s%s", node, name.c_str(), CharsetName(charset),
        dropFile.empty() ? "" : " with ", dropFile.c_str());
    // The node's sysop screen, for walltalk-watch.
    const fs::path consoleSocket = nodeDir / "console.sock";
    Log("node %d: watch it with: walltalk-watch %s", node, consoleSocket.c_str());

    if (chdir(nodeDir.c_str()) != 0) _exit(1);
    setenv("MIVO_CALLER_CHARSET", CharsetName(charset), 1);
    // The door gets the terminal of nobody: its sysop screen is headless,
    // and offered on the node's console socket instead.
    setenv("MIVO_HEADLESS", "1", 1);
    setenv("MIVO_CONSOLE_SOCKET", consoleSocket.c_str(), 1);
    if (o.drop == DropKind::Ra) {
        setenv("RA", bbs.c_str(), 1);
    } else {
        // Such a BBS has no RemoteAccess directory; the demo's prompts are
        // named for the door instead.
        unsetenv("RA");
        setenv("MIVO_LANGUAGE", (bbs / "ENGLISH.RAL").c_str(), 1);
    }
    if (o.drop == DropKind::DoorSys) {
        // The caller on standard input and output, as a BBS that runs its
        // doors over stdio hands him over.
        setenv("MIVO_COM1", "stdio", 1);
        if (dup2(fd, 0) < 0 || dup2(fd, 1) < 0) _exit(1);
        close(fd);
    } else if (o.drop != DropKind::Door32) {
        setenv("MIVO_COM1", ("fd:" + std::to_string(fd)).c_str(), 1);
    } else {
        unsetenv("MIVO_COM1");
    }
    if (o.drop != DropKind::DoorSys) {
        const int flags = fcntl(fd, F_GETFD);
        fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        // What the door writes to its standard output (nothing, headless)
        // belongs to the log as its standard error does.
        if (logFd >= 0 && logFd != 1) dup2(logFd, 1);
    }
    if (logFd >= 0 && logFd != 2) dup2(logFd, 2);
    const std::string door = (o.dir / "door" / "walltalk").string();
    std::vector<char*> args = {const_cast<char*>(door.c_str())};
    std::string dropArgument = "-d";
    if (!dropFile.empty()) {
        args.push_back(dropArgument.data());
        args.push_back(dropFile.data());
    }
    args.push_back(nullptr);
    const char mark = answered ? kDoorAnsi : kDoorPlain;
    [[maybe_unused]] ssize_t marked = write(markFd, &mark, 1);
    execv(door.c_str(), args.data());
    Log("node %d: cannot start %s: %s", node, door.c_str(), std::strerror(errno));
    marked = write(markFd, &kNoDoor, 1);
    _exit(127);
}

// A file put in place by a rename, so a door reading or running the old one
// meanwhile is never disturbed.
void PutInPlace(const fs::path& target, const std::function<void(const fs::path&)>& make) {
    const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".new");
    std::error_code ec;
    fs::remove(temp, ec);
    make(temp);
    fs::rename(temp, target);
}

// True when DIR holds a file of this name in any letter case, as the door
// would find it.
bool HasFileCaseBlind(const fs::path& dir, const std::string& name) {
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (lower(e.path().filename().string()) == lower(name)) return true;
    }
    return false;
}

// The door's own directory: the program linked in, so the wall and the
// title screen live beside it in DIR/door. A title screen already there is
// the sysop's and stays; only --title replaces it.
void PrepareDoorDirectory(const Options& o) {
    const fs::path dir = o.dir / "door";
    fs::create_directories(dir);
    std::error_code ec;
    if (fs::read_symlink(dir / "walltalk", ec) != o.door) {
        PutInPlace(dir / "walltalk", [&](const fs::path& p) { fs::create_symlink(o.door, p); });
    }
    if (!o.title.empty() && (o.titleGiven || !HasFileCaseBlind(dir, "Walltalk.ans"))) {
        PutInPlace(dir / "Walltalk.ans", [&](const fs::path& p) { fs::copy_file(o.title, p); });
    }
}

// The demo BBS's own files, made in a directory beside bbs/ and renamed
// into it, so a door reading one meanwhile never finds it half written.
void WriteSystemFiles(const Options& o) {
    const fs::path bbs = o.dir / "bbs";
    const fs::path fresh = o.dir / ".bbs.new";
    fs::remove_all(fresh);
    fs::create_directories(fresh);
    fs::create_directories(bbs);
    // A BBS that is not RemoteAccess has none of its files; the door gets
    // only the prompts, through MIVO_LANGUAGE.
    if (o.drop == DropKind::Ra) {
        fixtures::BbsOptions b;
        b.directory = fresh.string();
        b.systemPathText = bbs.string();
        b.logName = (bbs / "RA.LOG").string();
        b.multiLine = true;
        b.writeExitInfo = b.writeDorInfo = b.writeUserOn = false;
        fixtures::WriteBbs(b);
    }
    std::vector<fixtures::PromptEntry> prompts;
    if (!o.prompts.empty()) {
        std::ifstream in(o.prompts, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + o.prompts.string());
        prompts = fixtures::ParsePromptList(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    fixtures::WriteRal((fresh / "ENGLISH.RAL").string(), prompts);
    if (o.drop == DropKind::Ra) {
        fixtures::WriteLanguageFile((fresh / "LANGUAGE.RA").string(), {{"English", (bbs / "ENGLISH.RAL").string(), ""}});
    }
    for (const auto& e : fs::directory_iterator(fresh)) fs::rename(e.path(), bbs / e.path().filename());
    fs::remove_all(fresh);
}

// The nodes in use by any launcher on DIR: the process serving node n holds
// a write lock on byte n - 1 of DIR/walltalk-nodes.lock, and byte kSetUpByte
// while it writes the shared files. The locks go with the process.
constexpr off_t kSetUpByte = 1000;

int LockByte(int fd, off_t at, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    int rc;
    do rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    while (rc != 0 && errno == EINTR && wait);
    return rc;
}

// Signals reach the main loop through a pipe, so it can block in poll().
int signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
    const int saved = errno;
    const char b = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &b, 1);
    errno = saved;
}

void InstallSignals() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("walltalk-nodes: pipe");
        std::exit(1);
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// A forked node starts as the door will run: default signal handling, and
// a session of its own, away from the launcher's terminal.
void DetachNode() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) signal(sig, SIG_DFL);
    close(signalPipe[0]);
    close(signalPipe[1]);
    setsid();
}

struct Node {
    int number = 0;
    int fd = -1;      // the caller's connection, kept to hang up
    int mark = -1;    // the forked node's word on the door (see kDoorAnsi)
};

// What the BBS sends when it takes the line back from the door: the caller's
// cursor below the door's 80 x 25 screen, in plain colours, so what comes
// next (the hang-up's "Connection closed", his shell prompt) starts on a
// line of its own instead of over the wall.
constexpr char kBelowTheScreen[] = "\x1B[0m\x1B[25;1H\r\n";

class Launcher {
public:
    Launcher(const Options& o, int lockFd) : o_(o), lockFd_(lockFd) {}

    // Serves the callers of the listener until a signal stops it; without a
    // listener, the calls already taken, until they end.
    int Run(int listener) {
        for (;;) {
            if (listener < 0 && running_.empty()) return 0;
            pollfd p[2] = {{signalPipe[0], POLLIN, 0}, {listener, POLLIN, 0}};
            const int r = poll(p, listener >= 0 ? 2 : 1, -1);
            if (r < 0 && errno != EINTR) {
                std::perror("walltalk-nodes: poll");
                return 1;
            }
            if (r > 0 && (p[0].revents & POLLIN)) {
                char sigs[64];
                const ssize_t n = read(signalPipe[0], sigs, sizeof sigs);
                bool stop = false;
                for (ssize_t i = 0; i < n; ++i) stop |= sigs[i] != SIGCHLD;
                Reap();
                if (stop) {
                    if (listener >= 0) close(listener);
                    return Shutdown();
                }
            }
            if (r > 0 && listener >= 0 && (p[1].revents & POLLIN)) {
                const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) Serve(fd, listener);
            }
        }
    }

    // Gives the connection a node and a forked process that becomes the door.
    void Serve(int fd, int listener) {
        // What the node writes goes out at once: the end of a screen does
        // not wait for the caller's acknowledgement of the part before it.
        // (Not a TCP connection, as inetd's may be: it changes nothing.)
        const int noDelay = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        const int node = TakeNode();
        if (node == 0) {
            SendAll(fd, "\r\nAll lines are busy, call again later.\r\n");
            close(fd);
            Log("all %d %s busy: a caller was turned away", o_.nodes, o_.nodes == 1 ? "node" : "nodes");
            return;
        }
        int mark[2];
        if (pipe2(mark, O_CLOEXEC | O_NONBLOCK) != 0) mark[0] = mark[1] = -1;
        const pid_t pid = fork();
        if (pid == 0) {
            DetachNode();
            if (listener >= 0) close(listener);
            for (const auto& [other, m] : running_) {
                close(m.fd);
                close(m.mark);
            }
            close(mark[0]);
            ServeCaller(o_, fd, node, mark[1]);
        }
        close(mark[1]);
        if (pid < 0) {
            Log("node %d: cannot fork: %s", node, std::strerror(errno));
            ReleaseNode(node);
            close(mark[0]);
            close(fd);
            return;
        }
        running_[pid] = Node{node, fd, mark[0]};
        Log("node %d: caller connected%s", node, PeerText(fd).c_str());
    }

private:
    // " from ADDRESS" for a caller on the network; nothing for another kind
    // of connection.
    static std::string PeerText(int fd) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        char text[INET6_ADDRSTRLEN] = "";
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
        if (peer.ss_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
        } else if (peer.ss_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
        } else {
            return "";
        }
        return std::string(" from ") + text;
    }

    // The lowest node that neither this launcher nor another one on DIR
    // serves; 0 when all are busy.
    int TakeNode() {
        for (int n = 1; n <= o_.nodes; ++n) {
            bool used = false;
            for (const auto& [pid, m] : running_) used |= (m.number == n);
            if (used) continue;
            if (lockFd_ < 0 || LockByte(lockFd_, n - 1, F_WRLCK, false) == 0) return n;
        }
        return 0;
    }
    void ReleaseNode(int node) {
        if (lockFd_ >= 0) LockByte(lockFd_, node - 1, F_UNLCK, false);
    }

    void Reap() {
        int status = 0;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            auto it = running_.find(pid);
            if (it == running_.end()) continue;
            const Node& m = it->second;
            char said[2] = {0, 0};
            const ssize_t n = read(m.mark, said, sizeof said);
            const bool doorRan = n >= 1 && !(n == 2 && said[1] == kNoDoor);
            // The BBS takes the line back after the door and hangs up.
            if (doorRan && said[0] == kDoorAnsi) SendAll(m.fd, kBelowTheScreen);
            else if (doorRan) SendAll(m.fd, "\r\n");
            shutdown(m.fd, SHUT_RDWR);
            close(m.fd);
            close(m.mark);
            if (o_.drop == DropKind::Ra) WriteUserOnLine(o_.dir / "bbs", m.number, "");
            if (doorRan) Log("node %d: caller left%s", m.number, EndText(status).c_str());
            ReleaseNode(m.number);
            running_.erase(it);
        }
    }

    // How the door ended, when that is news to the sysop: its own ends all
    // return 0; a run-time error returns its number.
    static std::string EndText(int status) {
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            return " (the door ended with exit code " + std::to_string(WEXITSTATUS(status)) + ")";
        if (WIFSIGNALED(status)) return std::string(" (the door was stopped by ") + strsignal(WTERMSIG(status)) + ")";
        return "";
    }

    // Waits until every node has ended or the time is up; a further signal
    // from the sysop cuts the wait short. False when nodes still run.
    bool WaitForNodes(int ms) {
        const int64_t deadline = NowMs() + ms;
        while (!running_.empty()) {
            const int64_t left = deadline - NowMs();
            if (left <= 0) return false;
            pollfd p{signalPipe[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) > 0) {
                char sigs[64];
                const ssize_t n = read(signalPipe[0], sigs, sizeof sigs);
                bool again = false;
                for (ssize_t i = 0; i < n; ++i) again |= sigs[i] != SIGCHLD;
                Reap();
                if (again && !running_.empty()) return false;
            }
        }
        return true;
    }

    void SignalNodes(int sig) {
        for (const auto& [pid, m] : running_) {
            // The door's session, or the node itself if it has none yet.
            if (kill(-pid, sig) != 0) kill(pid, sig);
        }
    }

    // Hangs up every caller as a BBS drops its lines: each door sees its
    // carrier go, writes EXITINFO.BBS back and ends.
    int Shutdown() {
        if (running_.empty()) {
            Log("walltalk-nodes: stopped");
            return 0;
        }
        Log("walltalk-nodes: hanging up %zu %s", running_.size(), running_.size() == 1 ? "caller" : "callers");
        for (const auto& [pid, m] : running_) shutdown(m.fd, SHUT_RDWR);
        if (!WaitForNodes(kHangUpGraceMs)) {
            Log("walltalk-nodes: %zu %s still running, sending SIGHUP", running_.size(),
                running_.size() == 1 ? "door" : "doors");
            SignalNodes(SIGHUP);
            if (!WaitForNodes(kSignalGraceMs)) {
                Log("walltalk-nodes: stopping %zu %s with SIGKILL", running_.size(),
                    running_.size() == 1 ? "door" : "doors");
                SignalNodes(SIGKILL);
                WaitForNodes(kSignalGraceMs);
            }
        }
        Log("walltalk-nodes: stopped");
        return 0;
    }

    const Options& o_;
    int lockFd_;
    std::map<pid_t, Node> running_;
};

// The same open file on two descriptors: under inetd standard error is the
// caller's connection, like standard input.
bool SameFile(int a, int b) {
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Under inetd the caller's connection is standard input (and often output
// and error too). It moves to a descriptor of its own, and the standard
// ones become /dev/null or the log, so that nothing meant for the sysop
// reaches the caller. Gives the connection, -1 when there is none.
int TakeInetdConnection() {
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return -1;
    const int conn = fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (conn < 0) return -1;
    const bool errIsCaller = SameFile(2, conn);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return -1;
    // Without --log the lines go to standard error, unless that is the caller.
    if (logFd == 1) logFd = errIsCaller ? -1 : 2;
    dup2(null, 0);
    dup2(null, 1);
    if (errIsCaller) dup2(logFd >= 0 ? logFd : null, 2);
    close(null);
    return conn;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = ParseArguments(argc, argv);
    if (!fs::exists(o.door)) {
        std::fprintf(stderr, "walltalk-nodes: no door program at %s (give --door)\n", o.door.c_str());
        return 1;
    }
    // The set's directory first: the log may live in it.
    std::error_code made;
    fs::create_directories(o.dir, made);
    if (made) {
        std::fprintf(stderr, "walltalk-nodes: cannot make %s: %s\n", o.dir.c_str(), made.message().c_str());
        return 1;
    }
    if (!o.log.empty()) {
        logFd = open(o.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (logFd < 0) {
            std::fprintf(stderr, "walltalk-nodes: cannot open the log %s: %s\n", o.log.c_str(), std::strerror(errno));
            return 1;
        }
    }
    int connection = -1;
    if (o.inetd) {
        connection = TakeInetdConnection();
        if (connection < 0) {
            std::fprintf(stderr, "walltalk-nodes: --inetd wants a connected stream socket on standard input\n");
            return 1;
        }
    }
    InstallSignals();
    int lockFd = -1;
    try {
        lockFd = open((o.dir / "walltalk-nodes.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // Launchers that start together (inetd, one a caller) take turns at
        // the shared files.
        if (lockFd >= 0) LockByte(lockFd, kSetUpByte, F_WRLCK, true);
        PrepareDoorDirectory(o);
        WriteSystemFiles(o);
        if (lockFd >= 0) LockByte(lockFd, kSetUpByte, F_UNLCK, false);
    } catch (const std::exception& e) {
        Log("walltalk-nodes: %s", e.what());
        if (logFd != 2) std::fprintf(stderr, "walltalk-nodes: %s\n", e.what());
        return 1;
    }

    if (o.inetd) {
        Launcher launcher(o, lockFd);
        launcher.Serve(connection, -1);
        return launcher.Run(-1);
    }

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(o.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 16) != 0) {
        std::fprintf(stderr, "walltalk-nodes: cannot listen on 127.0.0.1:%d: %s\n", o.port, std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const char* charset = o.charset == Charset::Auto ? "asked of each caller" : CharsetName(o.charset);
    const char* drop = o.drop == DropKind::Door32    ? ", DOOR32.SYS"
                       : o.drop == DropKind::DoorSys ? ", DOOR.SYS"
                       : o.drop == DropKind::DorInfo ? ", DORINFOn.DEF"
                                                     : "";
    Log("walltalk-nodes: %d %s on 127.0.0.1:%d, door %s in %s, character set %s%s", o.nodes,
        o.nodes == 1 ? "node" : "nodes", ntohs(addr.sin_port), o.door.c_str(), (o.dir / "door").c_str(), charset, drop);
    return Launcher(o, lockFd).Run(listener);
}
