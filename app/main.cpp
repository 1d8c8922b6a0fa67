// walltalk: the one-liner wall door. Started without arguments, as
// RemoteAccess starts it, the BBS's files and the environment tell it
// everything. Under another BBS, -d FILE (--dropfile FILE) names the drop
// file that BBS left: DOOR32.SYS, DOOR.SYS or DORINFOn.DEF. --help and
// --version answer and end before anything of a door run happens.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/walltalk.h"
#include "kit/core/core.h"
#include "platform/platform.h"

#ifndef WALLTALK_VERSION
#define WALLTALK_VERSION "3.0"
#endif

namespace {

// The options, one table for the parser and the help text. A new option is
// one more row here and one more case in ParseCommandLine.
struct OptionRow {
    const char* name;
    char letter;
    const char* value;   // the value's name, null for none
    const char* help;
};
constexpr OptionRow kOptions[] = {
    {"dropfile", 'd', "FILE", "start under another BBS from the drop file it left:\n"
                              "DOOR32.SYS, DOOR.SYS or DORINFOn.DEF"},
    {"help", 'h', nullptr, "show this help and end"},
    {"version", 'V', nullptr, "show the version and end"},
};

struct CommandLine {
    std::string dropFile;
    bool help = false;
    bool version = false;
};

void PrintHelp() {
    std::string text =
        "usage: walltalk [OPTION]...\n"
        "The Walltalk one-liner wall, a door for RemoteAccess 2.x BBSes on Linux.\n"
        "\n"
        "Started without arguments, as RemoteAccess starts a door, it reads the\n"
        "BBS's CONFIG.RA, EXITINFO.BBS, DORINFO1.DEF and USERON.BBS from the\n"
        "current directory or $RA, reaches the caller as MIVO_COM<n> says, keeps\n"
        "the wall in WALLTALK.DAT beside the program and hands EXITINFO.BBS back.\n"
        "\n"
        "Options:\n";
    for (const OptionRow& o : kOptions) {
        std::string head = std::string("  -") + o.letter + ", --" + o.name + (o.value ? std::string(" ") + o.value : "");
        head.resize(std::max<size_t>(head.size() + 2, 24), ' ');
        std::string help = o.help;
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(24, ' '));
        text += head + help + "\n";
    }
    text +=
        "\n"
        "Exit status: 0 for every end the door decides (start-up failures too,\n"
        "with the message on standard error); after a run-time error its DOS\n"
        "error number; 2 for a command line it cannot use.\n"
        "The settings (MIVO_COM<n>, MIVO_CALLER_CHARSET, MIVO_DRIVE_<X>, ...) and\n"
        "the sysop's keys are in walltalk(1).\n";
    std::fputs(text.c_str(), stdout);
}

[[noreturn]] void BadUsage(const std::string& message) {
    std::fprintf(stderr, "walltalk: %s\nTry 'walltalk --help' for more information.\n", message.c_str());
    std::exit(2);
}

CommandLine ParseCommandLine(int argc, char** argv) {
    std::vector<option> longOptions;
    std::string letters = ":";
    for (const OptionRow& o : kOptions) {
        longOptions.push_back(option{o.name, o.value ? required_argument : no_argument, nullptr, o.letter});
        letters += o.letter;
        if (o.value) letters += ':';
    }
    longOptions.push_back(option{nullptr, 0, nullptr, 0});

    CommandLine c;
    opterr = 0;
    for (int ch; (ch = getopt_long(argc, argv, letters.c_str(), longOptions.data(), nullptr)) != -1;) {
        switch (ch) {
            case 'd':
                if (*optarg == '\0') BadUsage("-d and --dropfile need the name of a drop file (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)");
                c.dropFile = optarg;
                break;
            case 'h': c.help = true; break;
            case 'V': c.version = true; break;
            case ':':
                if (optopt == 'd') BadUsage("-d and --dropfile need the name of a drop file (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)");
                BadUsage(std::string(argv[optind - 1]) + " needs a value");
            default:
                BadUsage(optopt != 0 ? std::string("unknown option -") + static_cast<char>(optopt)
                                     : std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind < argc) BadUsage(std::string("unexpected argument '") + argv[optind] + "'");
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    // RemoteAccess passes no arguments: the door then runs exactly as it
    // always has, and nothing below the parser is touched by these options.
    // Under another BBS the sysop's screen waits until the drop file has
    // said where the caller is.
    plat::ConsoleStart console = plat::ConsoleStart::Now;
    if (argc > 1) {
        const CommandLine c = ParseCommandLine(argc, argv);
        if (c.help) {
            PrintHelp();
            return 0;
        }
        if (c.version) {
            std::puts("walltalk " WALLTALK_VERSION " (door kit MIVO v3.00)");
            return 0;
        }
        if (!c.dropFile.empty()) {
            mivo::UseDropFile(c.dropFile);
            console = plat::ConsoleStart::WhenAsked;
        }
    }
    plat::UseRealDevices(console);
    const int code = mivo::RunDoor(&walltalk::WalltalkMain, argv[0]);
    // The sysop's terminal comes back, and the messages the door showed
    // before it ran are printed there so they can still be read.
    plat::ShutdownDevices();
    return code;
}
