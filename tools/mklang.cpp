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
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/fixtures/language.h"

namespace {

int Usage() {
    std::cerr << "usage: mklang DIR PROMPTS.TXT [--name NAME] [--ral FILE] [--ral-name TEXT]\n"
                 "                              [--display DIRECTORY] [--no-language-file]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::filesystem::path dir = argv[1];
    const std::string listName = argv[2];
    std::string name = "English", ralFile = "ENGLISH.RAL", ralName, display;
    bool languageFile = true;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        try {
            if (arg == "--name") name = value();
            else if (arg == "--ral") ralFile = value();
            else if (arg == "--ral-name") ralName = value();
            else if (arg == "--display") display = value();
            else if (arg == "--no-language-file") languageFile = false;
            else return Usage();
        } catch (const std::exception& e) {
            std::cerr << "mklang: " << e.what() << "\n";
            return Usage();
        }
    }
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
