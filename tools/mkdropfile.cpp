// mkdropfile: writes the drop file another BBS program would leave for a
// door (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF), for the demo, the node
// launcher and hand tests; mkbbs's sibling for BBSes that are not
// RemoteAccess.
//
//   mkdropfile door32|doorsys|dorinfo DIR [--name "John Smith"] [--handle-fd 3] ...
//   mkdropfile --help
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tools/fixtures/dropfiles.h"

namespace {

// The caller picks the stream: --help prints to standard output and ends with 0, while a missing
// kind or directory prints the same text to standard error and ends with 2.
void Usage(FILE* out) {
    std::fputs(
        "usage: mkdropfile door32|doorsys|dorinfo DIR [options]\n"
        "  writes DIR/DOOR32.SYS, DIR/DOOR.SYS or DIR/DORINFO<node>.DEF\n"
        "  --name T --handle T --location T\n"
        "  --security N        security level (default 10)\n"
        "  --left N            minutes left (default 60)\n"
        "  --terminal N        0 plain, 1 ANSI, 2 AVATAR, 3 RIP (default 1); DORINFO\n"
        "                      writes the number as it is, and the door reads 2 as ANSI\n"
        "  --node N            node number (default 1)\n"
        "  --speed N           baud rate (default 38400)\n"
        "  --comm-type N       DOOR32.SYS: 0 local, 1 serial or terminal, 2 telnet (default 2)\n"
        "  --handle-fd N       DOOR32.SYS: the descriptor the door inherits (default 3);\n"
        "                      -1: none, the caller is on standard input and output\n"
        "  --com N             DOOR.SYS, DORINFO: COM port, 0 local (default 1)\n"
        "  --page-length N     DOOR.SYS: screen lines (default 24)\n"
        "  --short             DOOR.SYS: the 31-line form, without the alias\n"
        "  --lf                lines end in LF instead of CR LF\n",
        out);
}

// Parses a whole decimal argument. strtoul leaves end at the first character it could not use, so
// "12x" stops at the x and throws, while "12" stops at the terminator and returns 12. The option's
// name is passed in just for the message.
unsigned long Number(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text.c_str(), &end, 10);
    // Empty text needs its own test: end then already points at the terminator, and the argument
    // would pass as 0.
    if (text.empty() || *end != '\0') throw std::runtime_error(option + ": not a number: " + text);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Options overwrite fields here; a field whose option is not given keeps the value DropCaller
    // starts with.
    fixtures::DropCaller c;
    std::string kind, directory;
    bool shortForm = false;
    // Parsing and writing share one try block, so helpers can simply throw and every such error
    // ends in the same message and exit code.
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Captures i by reference and moves it onto the value, so the loop's own ++i then
            // steps past it. With "--node" at index 3, it returns argv[4], and parsing goes on at
            // 5. The value is taken as it stands, even if it begins with a dash.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
                return argv[++i];
            };
            auto number = [&]() { return Number(arg, value()); };
            // The order of this chain matters: known options first, then any other word with a
            // leading dash is refused, and what remains fills kind, then directory. A third bare
            // word is an error.
            if (arg == "--help" || arg == "-h") {
                Usage(stdout);
                return 0;
            } else if (arg == "--name") c.name = value();
            else if (arg == "--handle") c.handle = value();
            else if (arg == "--location") c.location = value();
            else if (arg == "--security") c.security = static_cast<uint16_t>(number());
            else if (arg == "--left") c.minutesLeft = static_cast<uint32_t>(number());
            else if (arg == "--terminal") c.terminal = static_cast<int>(number());
            else if (arg == "--node") c.node = static_cast<uint32_t>(number());
            else if (arg == "--speed") c.speed = static_cast<uint32_t>(number());
            else if (arg == "--comm-type") c.commType = static_cast<int>(number());
            else if (arg == "--handle-fd") {
                // -1 is matched as text because Number returns an unsigned value; it stands for no
                // inherited descriptor.
                const std::string v = value();
                c.handleFd = v == "-1" ? -1 : static_cast<int>(Number(arg, v));
            }
            else if (arg == "--com") c.comPort = static_cast<uint32_t>(number());
            else if (arg == "--page-length") c.pageLength = static_cast<uint16_t>(number());
            else if (arg == "--short") shortForm = true;
            else if (arg == "--lf") c.lineEnd = "\n";
            else if (!arg.empty() && arg[0] == '-') throw std::runtime_error("unknown option " + arg);
            else if (kind.empty()) kind = arg;
            else if (directory.empty()) directory = arg;
            else throw std::runtime_error("too many arguments");
        }
        // Checked after the loop, since options may come before, between or after the two bare
        // words.
        if (kind.empty() || directory.empty()) {
            Usage(stderr);
            return 2;
        }
        // Makes missing parent directories too, and accepts a directory that already exists.
        fs::create_directories(directory);
        if (kind == "door32") {
            fixtures::WriteTextFile((fs::path(directory) / "DOOR32.SYS").string(), fixtures::Door32SysText(c));
        } else if (kind == "doorsys") {
            // shortForm matters just here; the other kinds accept --short and ignore it.
            fixtures::WriteTextFile((fs::path(directory) / "DOOR.SYS").string(), fixtures::DoorSysText(c, shortForm));
        } else if (kind == "dorinfo") {
            const std::string name = "DORINFO" + std::to_string(c.node) + ".DEF";
            // The name has room for one digit: node 3 gives DORINFO3.DEF. The throw comes before
            // anything is written under that name, and the other kinds do not have this limit.
            if (c.node < 1 || c.node > 9) throw std::runtime_error("--node: DORINFOn.DEF takes a node from 1 to 9");
            fixtures::WriteTextFile((fs::path(directory) / name).string(), fixtures::DorInfoText(c));
        } else {
            throw std::runtime_error("unknown kind " + kind + " (door32, doorsys or dorinfo)");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkdropfile: %s\n", e.what());
        return 2;
    }
    return 0;
}
