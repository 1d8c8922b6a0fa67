// Random .RAL files and LANGUAGE.RA records through LoadLanguage and every
// prompt number the file's count allows. A .RAL file comes from the BBS's
// disk and may be damaged in any way: no crash, no read outside the file, no
// prompt longer than a text may be, and a file left closed at the end.
//
// Input: byte 0 holds switches (bit 0 colours off, bit 1 the next 466 bytes
// are a LANGUAGE.RA record, bits 2-3 how many more copies of it the file
// holds), byte 1 the caller's language number, the rest is the .RAL file.
// The record's .RAL name is always pointed at that file, so an input never
// names another file of the host.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kit/core/core.h"
#include "kit/radata/radata.h"
#include "platform/testing/testing.h"
#include "tools/fixtures/bbs.h"
#include "tools/fixtures/language.h"

namespace {

void Check(bool ok, const char* what) { fuzzsupport::Check("language", ok, what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plat::testing::TestDevices devices;
    const std::string& directory = fuzzsupport::ScratchDirectory("language");
    const std::string ralPath = directory + "/FUZZ.RAL";
    const std::string languagePath = directory + "/LANGUAGE.RA";

    const uint8_t switches = size > 0 ? data[0] : 0;
    const uint8_t language = size > 1 ? data[1] : 1;
    size_t at = std::min<size_t>(size, 2);

    std::vector<uint8_t> languageFile;
    if (switches & 2) {
        std::vector<uint8_t> record(mivo::LanguageRecordImage::kSize, 0);
        const size_t take = std::min(record.size(), size - at);
        if (take > 0) std::copy(data + at, data + at + take, record.begin());
        at += take;
        mivo::LanguageRecordImage image;
        std::copy(record.begin(), record.end(), image.data());
        image.SetRalFileName(ralPath);
        for (int copies = 1 + ((switches >> 2) & 3); copies > 0; --copies) {
            languageFile.insert(languageFile.end(), image.data(), image.data() + image.size());
        }
    } else {
        languageFile = fixtures::LanguageFileBytes({{"Fuzz", ralPath, ""}});
    }
    // The kit only reads both files: an input that makes the same files as
    // the one before writes nothing.
    fuzzsupport::WriteIfChanged(languagePath, std::string(languageFile.begin(), languageFile.end()));
    fuzzsupport::WriteIfChanged(ralPath, std::string(reinterpret_cast<const char*>(data + at), size - at));

    mivo::ResetRadataState();
    mivo::Directories.StartDirectory = directory + "/";
    mivo::Language.ShowLanguageWarnings = false;
    mivo::Language.DefaultRalName = ralPath;
    mivo::Language.LanguageColours = (switches & 1) == 0;
    mivo::ExitInfo.SetLanguageNumber(language);

    mivo::LoadLanguage();
    // Every number whose index entry lies in the file, then the first ones
    // beyond it and the ends of the count: past the file's end every number
    // takes the same way, so the count's up to 65535 numbers need not all
    // be asked of each input.
    const uint32_t count = mivo::Language.PromptCount;
    const uint32_t inFile = static_cast<uint32_t>((size - at) / 2 + 2);
    auto check = [](uint32_t n) {
        const mivo::Text prompt = mivo::LanguagePrompt(static_cast<uint16_t>(n));
        Check(prompt.size() <= mivo::kMaxText, "a prompt longer than a text");
    };
    const uint32_t last = std::min<uint32_t>(count + 1, 65535);
    for (uint32_t n = 0; n <= std::min(last, inFile); ++n) check(n);
    for (uint32_t n : {count > 0 ? count - 1 : 0, count, last}) check(n);
    mivo::CloseLanguage();
    Check(!mivo::Language.ralFile.IsOpen() && mivo::Language.PromptCount == 0, "the .RAL file stays open");
    return 0;
}
