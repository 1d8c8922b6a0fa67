// mkbbs: writes a RemoteAccess set (CONFIG.RA, MODEM.RA, LIMITS.RA,
// EXITINFO.BBS, DORINFO1.DEF, USERON.BBS) into a directory, for the demo, the
// node launcher and hand tests.
//
//   mkbbs DIR [--name "John Smith"] [--speed 0] [--left 60] ...
//   mkbbs --help
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "tools/fixtures/bbs.h"

namespace {

void Usage(FILE* out) {
    std::fputs(
        "usage: mkbbs DIR [options]\n"
        "  --node-dir D        start directory of the node (multi-line: drop files there)\n"
        "  --multi-line        a multi-line system\n"
        "  --version N         CONFIG.RA version word (default 0x200)\n"
        "  --system-path T     system directory as CONFIG.RA names it (default DIR)\n"
        "  --name T --handle T --location T\n"
        "  --speed N           connection speed, 0 for a local call (default 0)\n"
        "  --left N            minutes left (default 60)\n"
        "  --used N            minutes used today (default 0)\n"
        "  --security N        security level (default 10)\n"
        "  --ansi 0|1 --avatar 0|1 --rip 0|1 --wants-chat 0|1 --error-free 0|1\n"
        "  --com N             COM port named in DORINFO1.DEF (default 1)\n"
        "  --node N            line number in USERON.BBS (default 1)\n"
        "  --status-page N     status-line page 1-10 (default 1)\n"
        "  --language N        LANGUAGE.RA record number (default 1)\n"
        "  --limits L:D,...    LIMITS.RA rows as level:daily (default 10:60,100:120)\n"
        "  --log T             BBS log file name (default DIR/RA.LOG)\n"
        "  --semaphore-dir T   semaphore directory (default: system directory)\n"
        "  --display-dir T     display file directory\n"
        "  --status-colours F,B,HF,HB\n"
        "  --sysop-command K=T sysop key command K (1-10)\n"
        "  --other-user NAME:LINE  another line's USERON.BBS record (before the caller's)\n"
        "  --no-exitinfo --no-dorinfo --no-useron --no-modem --no-limits --no-config\n",
        out);
}

long Number(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0') throw std::runtime_error(option + ": not a number: " + text);
    return n;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    fixtures::BbsOptions o;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
                return argv[++i];
            };
            auto flag = [&]() { return Number(arg, value()) != 0; };
            auto u16 = [&]() { return static_cast<uint16_t>(Number(arg, value())); };
            auto u8 = [&]() { return static_cast<uint8_t>(Number(arg, value())); };
            if (arg == "--help" || arg == "-h") {
                Usage(stdout);
                return 0;
            } else if (arg == "--node-dir") o.nodeDirectory = value();
            else if (arg == "--multi-line") o.multiLine = true;
            else if (arg == "--version") o.version = u16();
            else if (arg == "--system-path") o.systemPathText = value();
            else if (arg == "--name") o.name = value();
            else if (arg == "--handle") o.handle = value();
            else if (arg == "--location") o.location = value();
            else if (arg == "--speed") o.speed = u16();
            else if (arg == "--left") o.timeLeft = u16();
            else if (arg == "--used") o.minutesUsed = static_cast<int16_t>(Number(arg, value()));
            else if (arg == "--security") o.security = u16();
            else if (arg == "--ansi") o.ansi = flag();
            else if (arg == "--avatar") o.avatar = flag();
            else if (arg == "--rip") o.rip = flag();
            else if (arg == "--wants-chat") o.wantsChat = flag();
            else if (arg == "--error-free") o.errorFree = flag();
            else if (arg == "--com") o.comPort = u8();
            else if (arg == "--node") o.node = u8();
            else if (arg == "--status-page") o.statusPage = u8();
            else if (arg == "--language") o.language = u8();
            else if (arg == "--limits") {
                o.limits.clear();
                for (const std::string& row : Split(value(), ',')) {
                    const std::vector<std::string> f = Split(row, ':');
                    if (f.size() != 2) throw std::runtime_error("--limits: want level:daily, got " + row);
                    fixtures::LimitsRow r;
                    r.level = static_cast<uint16_t>(Number(arg, f[0]));
                    r.daily = static_cast<uint16_t>(Number(arg, f[1]));
                    o.limits.push_back(r);
                }
            } else if (arg == "--log") o.logName = value();
            else if (arg == "--semaphore-dir") o.semaphoreDir = value();
            else if (arg == "--display-dir") o.displayDir = value();
            else if (arg == "--status-colours") {
                const std::vector<std::string> f = Split(value(), ',');
                if (f.size() != 4) throw std::runtime_error("--status-colours: want F,B,HF,HB");
                o.statusFg = static_cast<uint8_t>(Number(arg, f[0]));
                o.statusBg = static_cast<uint8_t>(Number(arg, f[1]));
                o.highlightFg = static_cast<uint8_t>(Number(arg, f[2]));
                o.highlightBg = static_cast<uint8_t>(Number(arg, f[3]));
            } else if (arg == "--sysop-command") {
                const std::string v = value();
                const size_t eq = v.find('=');
                const long k = eq == std::string::npos ? 0 : Number(arg, v.substr(0, eq));
                if (k < 1 || k > 10) throw std::runtime_error("--sysop-command: want K=TEXT with K 1-10");
                o.sysopCommands[k - 1] = v.substr(eq + 1);
            } else if (arg == "--other-user") {
                const std::string v = value();
                const size_t colon = v.rfind(':');
                if (colon == std::string::npos) throw std::runtime_error("--other-user: want NAME:LINE");
                fixtures::UserOnLine u;
                u.name = v.substr(0, colon);
                u.line = static_cast<uint8_t>(Number(arg, v.substr(colon + 1)));
                o.usersBefore.push_back(u);
            } else if (arg == "--no-exitinfo") o.writeExitInfo = false;
            else if (arg == "--no-dorinfo") o.writeDorInfo = false;
            else if (arg == "--no-useron") o.writeUserOn = false;
            else if (arg == "--no-modem") o.writeModem = false;
            else if (arg == "--no-limits") o.writeLimits = false;
            else if (arg == "--no-config") o.writeConfig = false;
            else if (!arg.empty() && arg[0] == '-') throw std::runtime_error("unknown option " + arg);
            else if (o.directory.empty()) o.directory = arg;
            else throw std::runtime_error("more than one directory given");
        }
        if (o.directory.empty()) {
            Usage(stderr);
            return 2;
        }
        fixtures::WriteBbs(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkbbs: %s\n", e.what());
        return 2;
    }
    return 0;
}
