// mklang: writes a .RAL prompt file from a prompt list, and optionally a
// LANGUAGE.RA with one language that names it.
//
//   mklang PROMPTS.TXT OUT.RAL [LANGUAGE.RA NAME RALNAME [DISPLAYDIR]]
//
// PROMPTS.TXT holds one prompt a line, "number colour text" ('#' starts a
// comment, \xHH is byte HH of code page 437). RALNAME is the .RAL file as
// the BBS should name it in LANGUAGE.RA (for example C:\RA\ENGLISH.RAL).
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/fixtures/language.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 6 && argc != 7) {
        std::cerr << "usage: mklang PROMPTS.TXT OUT.RAL [LANGUAGE.RA NAME RALNAME [DISPLAYDIR]]\n";
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto prompts = fixtures::ParsePromptList(list);
        fixtures::WriteRal(argv[2], prompts);
        if (argc >= 6) {
            fixtures::LanguageEntry entry{argv[4], argv[5], argc == 7 ? argv[6] : ""};
            fixtures::WriteLanguageFile(argv[3], {entry});
        }
        std::cout << "mklang: " << prompts.size() << " prompts written to " << argv[2] << "\n";
    } catch (const std::exception& e) {
        std::cerr << "mklang: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
