// mkbbs: writes a RemoteAccess set (CONFIG.RA, MODEM.RA, LIMITS.RA,
// EXITINFO.BBS, DORINFO1.DEF, USERON.BBS) into a directory, for the demo, the
// node launcher and hand tests.
//
//   mkbbs DIR [--name "John Smith"] [--speed 0] [--left 60] ...
//   mkbbs --help
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fixtures/bbs.h"

namespace {

// The caller picks the stream: --help prints to stdout and ends with 0, while a missing directory
// prints to stderr and ends with 2. The defaults quoted here are plain text and nothing ties them
// to the values in BbsOptions, so a default changed there has to be changed here by hand.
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

// Base 0 lets strtol read the prefix: 0x200 is 512, and a leading zero means octal, so 010 is 8.
// The range is left to the callers.
long Number(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 0);
    // Empty text needs its own test, because strtol then stops at the terminator and looks as if
    // it had read everything. For "12x" the end pointer stops at the x and the text is refused.
    if (text.empty() || *end != '\0') throw std::runtime_error(option + ": not a number: " + text);
    return n;
}

// Empty text gives no parts, and a separator at the very end adds no empty part: "10:60," split at
// the comma gives just "10:60". An empty part in the middle is kept.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

// Every option of the table above; those with a value take it as the next
// argument or after '='.
enum Opt {
    // Counting from 1000 keeps these values clear of the characters getopt_long returns through
    // the same int: 'h', '?' and ':'.
    kNodeDir = 1000, kMultiLine, kVersion, kSystemPath, kName, kHandle, kLocation, kSpeed, kLeft, kUsed, kSecurity,
    kAnsi, kAvatar, kRip, kWantsChat, kErrorFree, kCom, kNode, kStatusPage, kLanguage, kLimits, kLog, kSemaphoreDir,
    kDisplayDir, kStatusColours, kSysopCommand, kOtherUser, kNoExitInfo, kNoDorInfo, kNoUserOn, kNoModem, kNoLimits,
    kNoConfig,
};

// The null flag pointers make getopt_long return the last column. Those values must stay unique,
// since main finds an option's name again by its value and takes the first match. The row of zeros
// ends the table for getopt_long.
const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"node-dir", required_argument, nullptr, kNodeDir},
    {"multi-line", no_argument, nullptr, kMultiLine},
    {"version", required_argument, nullptr, kVersion},
    {"system-path", required_argument, nullptr, kSystemPath},
    {"name", required_argument, nullptr, kName},
    {"handle", required_argument, nullptr, kHandle},
    {"location", required_argument, nullptr, kLocation},
    {"speed", required_argument, nullptr, kSpeed},
    {"left", required_argument, nullptr, kLeft},
    {"used", required_argument, nullptr, kUsed},
    {"security", required_argument, nullptr, kSecurity},
    {"ansi", required_argument, nullptr, kAnsi},
    {"avatar", required_argument, nullptr, kAvatar},
    {"rip", required_argument, nullptr, kRip},
    {"wants-chat", required_argument, nullptr, kWantsChat},
    {"error-free", required_argument, nullptr, kErrorFree},
    {"com", required_argument, nullptr, kCom},
    {"node", required_argument, nullptr, kNode},
    {"status-page", required_argument, nullptr, kStatusPage},
    {"language", required_argument, nullptr, kLanguage},
    {"limits", required_argument, nullptr, kLimits},
    {"log", required_argument, nullptr, kLog},
    {"semaphore-dir", required_argument, nullptr, kSemaphoreDir},
    {"display-dir", required_argument, nullptr, kDisplayDir},
    {"status-colours", required_argument, nullptr, kStatusColours},
    {"sysop-command", required_argument, nullptr, kSysopCommand},
    {"other-user", required_argument, nullptr, kOtherUser},
    {"no-exitinfo", no_argument, nullptr, kNoExitInfo},
    {"no-dorinfo", no_argument, nullptr, kNoDorInfo},
    {"no-useron", no_argument, nullptr, kNoUserOn},
    {"no-modem", no_argument, nullptr, kNoModem},
    {"no-limits", no_argument, nullptr, kNoLimits},
    {"no-config", no_argument, nullptr, kNoConfig},
    {nullptr, 0, nullptr, 0},
};

// A number within what the field keeps.
long Bounded(const std::string& option, const std::string& text, long low, long high) {
    // Text that is no number fails here with its own message, before the range is looked at.
    const long n = Number(option, text);
    // Both ends are allowed. The test runs on the full long, before main casts to a narrower type,
    // so 65536 for a 16-bit field is refused instead of becoming 0. A number too large for strtol
    // comes back as the largest long and is refused here too.
    if (n < low || n > high) {
        throw std::runtime_error(option + ": want " + std::to_string(low) + " to " + std::to_string(high) + ", got " + text);
    }
    return n;
}

}  // namespace

// The arguments are first gathered into one BbsOptions, and a single WriteBbs call at the end does
// the writing, so a bad argument leaves nothing on disk. Errors on the way are thrown and meet in
// the one catch, which ends with 2.
int main(int argc, char** argv) {
    fixtures::BbsOptions o;
    try {
        // Silences getopt's own messages; the catch below prints them in this program's form.
        opterr = 0;
        // The leading colon in ":h" makes a missing value come back as ':' instead of '?', which
        // lets the two errors have different messages. Arguments that are not options are moved
        // behind the options, so DIR may stand before or after them.
        for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
            // After an error optind has already moved past the bad long option, so the one before
            // it is the text to show.
            const std::string arg = c == '?' || c == ':' ? argv[optind - 1] : "";
            // Turns the returned value back into the full option name for messages. The
            // abbreviation "--sec 70000" is thus reported as --security. For '?' and ':' no row
            // matches and the argument itself is used.
            const std::string name = [&]() -> std::string {
                for (const option& opt : kOptions)
                    if (opt.name && opt.val == c) return std::string("--") + opt.name;
                return arg;
            }();
            // optarg is null for an option without a value, and a std::string must not be built
            // from a null pointer.
            const std::string value = optarg ? optarg : "";
            // These helpers parse the value when a case calls them, so text options such as --name
            // never pass through the number check.
            auto flag = [&]() { return Bounded(name, value, 0, 1) != 0; };
            auto u16 = [&]() { return static_cast<uint16_t>(Bounded(name, value, 0, 0xFFFF)); };
            auto u8 = [&]() { return static_cast<uint8_t>(Bounded(name, value, 0, 0xFF)); };
            switch (c) {
                case 'h': Usage(stdout); return 0;
                case kNodeDir: o.nodeDirectory = value; break;
                case kMultiLine: o.multiLine = true; break;
                case kVersion: o.version = u16(); break;
                case kSystemPath: o.systemPathText = value; break;
                case kName: o.name = value; break;
                case kHandle: o.handle = value; break;
                case kLocation: o.location = value; break;
                case kSpeed: o.speed = u16(); break;
                case kLeft: o.timeLeft = u16(); break;
                // This field is signed, so it has its own range and takes negative minutes.
                case kUsed: o.minutesUsed = static_cast<int16_t>(Bounded(name, value, -32768, 32767)); break;
                case kSecurity: o.security = u16(); break;
                case kAnsi: o.ansi = flag(); break;
                case kAvatar: o.avatar = flag(); break;
                case kRip: o.rip = flag(); break;
                case kWantsChat: o.wantsChat = flag(); break;
                case kErrorFree: o.errorFree = flag(); break;
                case kCom: o.comPort = u8(); break;
                case kNode: o.node = u8(); break;
                case kStatusPage: o.statusPage = u8(); break;
                case kLanguage: o.language = u8(); break;
                case kLimits:
                    // Given rows replace those already there, and a second --limits replaces the
                    // first. For "10:60,100:120" the loop adds level 10 with 60 and level 100 with
                    // 120.
                    o.limits.clear();
                    for (const std::string& row : Split(value, ',')) {
                        const std::vector<std::string> f = Split(row, ':');
                        // Guards f[0] and f[1] below: "10" gives one part and "10:60:5" three, and
                        // both are refused.
                        if (f.size() != 2) throw std::runtime_error("--limits: want level:daily, got " + row);
                        fixtures::LimitsRow r;
                        r.level = static_cast<uint16_t>(Bounded(name, f[0], 0, 0xFFFF));
                        r.daily = static_cast<uint16_t>(Bounded(name, f[1], 0, 0xFFFF));
                        o.limits.push_back(r);
                    }
                    break;
                case kLog: o.logName = value; break;
                case kSemaphoreDir: o.semaphoreDir = value; break;
                case kDisplayDir: o.displayDir = value; break;
                case kStatusColours: {
                    const std::vector<std::string> f = Split(value, ',');
                    // The four parts are read by index below, so the count has to be right first.
                    if (f.size() != 4) throw std::runtime_error("--status-colours: want F,B,HF,HB");
                    o.statusFg = static_cast<uint8_t>(Bounded(name, f[0], 0, 0xFF));
                    o.statusBg = static_cast<uint8_t>(Bounded(name, f[1], 0, 0xFF));
                    o.highlightFg = static_cast<uint8_t>(Bounded(name, f[2], 0, 0xFF));
                    o.highlightBg = static_cast<uint8_t>(Bounded(name, f[3], 0, 0xFF));
                    break;
                }
                case kSysopCommand: {
                    const size_t eq = value.find('=');
                    // Without '=' the key becomes 0, which the next test refuses, so that mistake
                    // and a key out of range share one message.
                    const long k = eq == std::string::npos ? 0 : Number(name, value.substr(0, eq));
                    // Must come before the index k - 1: key 1 goes to slot 0 and key 10 to slot 9.
                    if (k < 1 || k > 10) throw std::runtime_error("--sysop-command: want K=TEXT with K 1-10");
                    // The first '=' is the one that splits, so "3=A=B" stores "A=B" in slot 2.
                    o.sysopCommands[k - 1] = value.substr(eq + 1);
                    break;
                }
                case kOtherUser: {
                    const size_t colon = value.rfind(':');
                    if (colon == std::string::npos) throw std::runtime_error("--other-user: want NAME:LINE");
                    fixtures::UserOnLine u;
                    u.name = value.substr(0, colon);
                    u.line = static_cast<uint8_t>(Bounded(name, value.substr(colon + 1), 0, 0xFF));
                    // The option may be repeated; the records keep the order of the command line.
                    o.usersBefore.push_back(u);
                    break;
                }
                // These switches turn a file off and no option turns one back on, so their order
                // does not matter.
                case kNoExitInfo: o.writeExitInfo = false; break;
                case kNoDorInfo: o.writeDorInfo = false; break;
                case kNoUserOn: o.writeUserOn = false; break;
                case kNoModem: o.writeModem = false; break;
                case kNoLimits: o.writeLimits = false; break;
                case kNoConfig: o.writeConfig = false; break;
                case ':': throw std::runtime_error(arg + " needs a value");
                // Also reached by an ambiguous abbreviation, or by a value given to an option that
                // takes none, as in --multi-line=1.
                default: throw std::runtime_error("unknown option " + arg);
            }
        }
        // optind now stands at the first argument that is not an option. It becomes the directory,
        // and another one after it is an error.
        if (optind < argc) o.directory = argv[optind++];
        if (optind < argc) throw std::runtime_error("more than one directory given");
        // An empty string given as DIR ends here as well.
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
