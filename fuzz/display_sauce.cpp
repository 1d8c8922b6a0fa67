// Display files with and without a SAUCE record, through the real file
// display for a caller of any kind: a file with an end-of-file byte, a comment
// block and a SAUCE record (right, naming comments that are not there, or
// with a broken signature) must show exactly what a file holding only the
// part before the record shows, on the caller's side and on the console.
// The part before the record is worked out here on its own from the bytes
// of the file, and is shown as a picture (its control bytes as characters),
// as a file with a record is. A file with no record (or a broken one) is
// its own part before the record: it is shown once, as the file it is or
// as a picture (as the part of a file with a record is shown), for what the
// display itself must survive either way.
//
// The callers are those whose terminals take a picture's control bytes
// each their own way: an ANSI one and a plain one on a line of code page 437
// or of UTF-8 (where they go out as their glyphs), and an AVATAR one (where
// ^L, ^V and ^Y of a screen that is no AVATAR screen go out in a form his
// terminal draws).
//
// Input: a display file that ends with a SAUCE record of its own (real art,
// used as it is), shown to every kind of caller, or else two control bytes
// and the picture, from which the file is made:
//   bit 0      a SAUCE record at the end
//   bit 1      an end-of-file byte (1Ah) after the picture
//   bits 2-3   comment lines the record names (0-3)
//   bit 4      the comment block is there
//   bit 5      the record's signature is broken (SAUCE01: no record)
//   bit 6      paging on
//   bit 7      a file left without a record is shown as a picture
// and in the second byte:
//   bits 0-2   the caller (the kinds in Callers() below, taken round)
//   bit 3      the file is an AVATAR screen (.AVT) rather than an ANSI one
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "platform/testing/testing.h"

namespace {

// Real art is a few kilobytes; longer inputs are left alone.
constexpr size_t kMaxFile = 16 * 1024;

uint8_t NoDisplay(const mivo::Text&, const mivo::Text&, bool) { return 0; }
void NoCommand(const mivo::Text&) {}

// The picture part of a display file: what comes before a SAUCE record and
// its comment block, less the end-of-file byte right before them.
std::string PicturePart(const std::string& file) {
    if (file.size() < 128 || file.compare(file.size() - 128, 7, "SAUCE00") != 0) return file;
    size_t end = file.size() - 128;
    const size_t lines = static_cast<uint8_t>(file[file.size() - 128 + 104]);
    const size_t block = 5 + 64 * lines;
    if (lines > 0 && block <= end && file.compare(end - block, 5, "COMNT") == 0) end -= block;
    if (end > 0 && file[end - 1] == '\x1a') --end;
    return file.substr(0, end);
}

struct Shown {
    std::string caller;
    std::string console;
};

struct Caller {
    bool ansi = true;
    bool avatar = false;
    bool utf8 = false;
};
constexpr Caller kCallers[] = {
    {true, false, false}, {true, false, true}, {false, true, false}, {false, true, true}, {false, false, false}, {false, false, true},
};
constexpr size_t kCallerKinds = sizeof kCallers / sizeof kCallers[0];

// The file shown: an ANSI screen or an AVATAR one (whose AVATAR commands act
// for an AVATAR caller).
bool avatarScreen = false;
const std::string& ShownName() {
    static const std::string ans = fuzzsupport::ScratchDirectory("display_sauce") + "/SHOWN.ANS";
    static const std::string avt = fuzzsupport::ScratchDirectory("display_sauce") + "/SHOWN.AVT";
    return avatarScreen ? avt : ans;
}

// The file an input is shown from. The part before a record is the file's
// first bytes: the second run of an input cuts the file there rather than
// writing it again.
void WriteShown(const std::string& file) { fuzzsupport::WriteIfChanged(ShownName(), file); }

void CutShown(size_t size) {
    if (truncate(ShownName().c_str(), static_cast<off_t>(size)) != 0) std::abort();
    fuzzsupport::Forget(ShownName());
}

// Whether the kit is as a reset leaves it: every input ends with a reset, so
// only the first display of the process and the second one of an input
// need one before them.
bool kitIsReset = false;

// Shows the file; asPicture: as the picture of a file with a record; keep:
// what both sides were shown is kept for a comparison. The kit is reset
// before the display unless it already is, and after it where `last` (each
// input leaves the kit as it found it; between its two runs one reset does).
Shown Display(const Caller& caller, bool paging, bool asPicture, bool last, bool keep = true) {
    const std::string& name = ShownName();
    plat::testing::TestDevices td;
    fuzzsupport::TimedEnter keys(td.clock);
    plat::Dev().keyboard = &keys;
    if (!kitIsReset) mivo::ResetKit();
    kitIsReset = false;
    mivo::Screen.AnsiMode = caller.ansi;
    mivo::Screen.AvatarMode = caller.avatar;
    // The port reads it when it is opened.
    setenv("MIVO_CALLER_CHARSET", caller.utf8 ? "utf8" : "cp437", 1);
    mivo::ExitInfo.SetStatusPage(10);
    mivo::ExitInfo.SetTimeLeft(60);
    mivo::ExitInfo.SetConnectSpeed(9600);
    mivo::ExitInfo.SetUserName("Fuzz Caller");
    mivo::ExitInfo.SetWord(723, 24);
    mivo::Line.ComPort = 1;
    mivo::Kit.DoorStarted = true;
    mivo::DoorActions.DisplayFile = &NoDisplay;
    mivo::DoorActions.RunExternal = &NoCommand;
    mivo::StartFossil();
    mivo::InstallDoorDevice();
    Shown shown;
    if (asPicture) mivo::SetPictureText(true);
    try {
        mivo::DisplayFile(name, "", paging);
        mivo::FlushOutput();
    } catch (const mivo::DoorEndUnwind&) {
        // A hang-up code in the picture ends the door: the same in both runs.
    }
    if (keep) {
        shown.caller = td.caller.TakeOutput();
        shown.console = td.ScreenText();
    }
    if (last) {
        mivo::ResetKit();
        kitIsReset = true;
    }
    return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxFile) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (PicturePart(input) != input) {
        // A file with a record of its own, such as real art.
        const std::string part = PicturePart(input);
        if (PicturePart(part) != part) return 0;
        avatarScreen = false;
        for (const Caller& caller : kCallers) {
            WriteShown(input);
            const Shown whole = Display(caller, false, false, false);
            CutShown(part.size());
            const Shown alone = Display(caller, false, true, true);
            fuzzsupport::Check("display_sauce", whole.caller == alone.caller, "the caller saw more or less than the art");
            fuzzsupport::Check("display_sauce", whole.console == alone.console, "the console showed more or less than the art");
        }
        return 0;
    }
    if (size < 2) return 0;
    const uint8_t control = data[0];
    const Caller& caller = kCallers[(data[1] & 7) % kCallerKinds];
    avatarScreen = (data[1] & 8) != 0;
    const std::string picture = input.substr(2);
    const size_t lines = (control >> 2) & 3;

    std::string file = picture;
    if (control & 2) file += '\x1a';
    if (control & 16) {
        file += "COMNT";
        for (size_t i = 0; i < lines * 64; ++i) file += static_cast<char>('a' + i % 26);
    }
    if (control & 1) {
        std::string record = (control & 32) ? "SAUCE01" : "SAUCE00";
        record += std::string(97, ' ');
        record += static_cast<char>(lines);
        record += std::string(23, '\x01');
        file += record;
    }
    const std::string part = PicturePart(file);
    // A picture that itself ends like a file with a record would be cut
    // again when shown on its own; there is nothing to compare then.
    if (PicturePart(part) != part) return 0;

    const bool paging = (control & 64) != 0;
    // A file without a record (none, or one with a broken signature) is its
    // own picture part, with nothing to compare: it is shown once, either
    // way as the control byte says.
    const bool hasRecord = part != file;
    WriteShown(file);
    if (!hasRecord) {
        Display(caller, paging, (control & 128) != 0, true, false);
        return 0;
    }
    const Shown whole = Display(caller, paging, false, false);
    CutShown(part.size());
    const Shown alone = Display(caller, paging, true, true);
    fuzzsupport::Check("display_sauce", whole.caller == alone.caller, "the caller saw more or less than the picture");
    fuzzsupport::Check("display_sauce", whole.console == alone.console, "the console showed more or less than the picture");
    return 0;
}
