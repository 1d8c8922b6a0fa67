// mklang: writes a language for a RemoteAccess system directory: a .RAL
// prompt file made from a prompt list, and LANGUAGE.RA with one language
// (record 1) that names it.
//
//   mklang DIR PROMPTS.TXT [--name NAME] [--ral FILE] [--ral-name TEXT]
//                          [--display DIRECTORY] [--no-language-file]
//
// PROMPTS.TXT holds one prompt a line, "number colour text" ('#' starts a
// comment line, \xHH is byte HH of code page 437, \\ a backslash). FILE is
// the .RAL file's name in DIR (default ENGLISH.RAL); TEXT is the name
// LANGUAGE.RA gives it (default: its full host path, which the door opens
// as it is, or FILE alone when that path is longer than 60 characters).
#include <getopt.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/fixtures/language.h"

namespace {

const char kUsage[] =
    "usage: mklang DIR PROMPTS.TXT [options]\n"
    "Writes a .RAL prompt file made from a prompt list into the RemoteAccess\n"
    "system directory DIR, and LANGUAGE.RA with one language that names it.\n"
    "\n"
    "  --name NAME          the language's name (default English)\n"
    "  --ral FILE           the .RAL file's name in DIR (default ENGLISH.RAL)\n"
    "  --ral-name TEXT      the name LANGUAGE.RA gives it (default: its full path)\n"
    "  --display DIRECTORY  the language's display file directory\n"
    "  --no-language-file   write only the .RAL file\n"
    "  -h, --help           this text\n"
    "\n"
    "PROMPTS.TXT holds one prompt a line, \"number colour text\"; '#' starts a\n"
    "comment line, \\xHH is byte HH of code page 437, \\\\ a backslash.\n";

int BadUsage(const std::string& message) {
    std::cerr << "mklang: " << message << "\nTry 'mklang --help' for more information.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    enum { kName = 1000, kRal, kRalName, kDisplay, kNoLanguageFile };
    static const option kOptions[] = {
        {"name", required_argument, nullptr, kName},       {"ral", required_argument, nullptr, kRal},
        {"ral-name", required_argument, nullptr, kRalName}, {"display", required_argument, nullptr, kDisplay},
        {"no-language-file", no_argument, nullptr, kNoLanguageFile}, {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string name = "English", ralFile = "ENGLISH.RAL", ralName, display;
    bool languageFile = true;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
        switch (c) {
            case kName: name = optarg; break;
            case kRal: ralFile = optarg; break;
            case kRalName: ralName = optarg; break;
            case kDisplay: display = optarg; break;
            case kNoLanguageFile: languageFile = false; break;
            case 'h': std::cout << kUsage; return 0;
            case ':': return BadUsage(std::string(argv[optind - 1]) + " needs a value");
            default: return BadUsage(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (argc - optind != 2) return BadUsage("want a directory and a prompt list");
    const std::filesystem::path dir = argv[optind];
    const std::string listName = argv[optind + 1];
    try {
        std::ifstream in(listName, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + listName);
        const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto prompts = fixtures::ParsePromptList(list);
        std::filesystem::create_directories(dir);
        const std::filesystem::path ralPath = std::filesystem::absolute(dir / ralFile);
        fixtures::WriteRal(ralPath.string(), prompts);
        if (languageFile) {
            // LANGUAGE.RA keeps 60 characters; a longer path would be cut into
            // a name that opens nothing, so the bare name (looked for in the
            // current directory, where the BBS starts the door) goes in then.
            if (ralName.empty()) ralName = ralPath.string().size() <= 60 ? ralPath.string() : ralFile;
            if (ralName.size() > 60) throw std::runtime_error("the .RAL name '" + ralName + "' is longer than LANGUAGE.RA keeps (60)");
            fixtures::WriteLanguageFile((dir / "LANGUAGE.RA").string(), {{name, ralName, display}});
        }
        std::cout << "mklang: " << prompts.size() << " prompts written to " << ralPath.string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "mklang: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
