// Random bytes through the output path over the cell buffer, as text that a
// display file or a caller's message could hold, in one of two ways: for an
// ANSI caller before start-up, byte by byte through AvatarFilter, ExpandCode
// and AnsiLocal as the door text device runs them (output_path_bytes), or
// for an AVATAR caller through the kit's own write with the door running
// (output_path_device). Each way is a fuzz target of its own, so each input
// is spent on one way and each way keeps a corpus of its own. The input may
// also make the files the codes read (MSGINFO.BBS, USERS.BBS, the group
// files, the .RAL file whose prompts the codes insert and whose prompt 68
// asks "more?"), a display file that ^K!f| shows, and the caller's
// EXITINFO.BBS record, and may leave LANGUAGE.RA out so that the kit falls
// back to its default .RAL file. Nothing may crash, hang, leave the
// console's window changed or put the cursor outside it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "platform/testing/kit_seams.h"
#include "platform/testing/testing.h"
#include "tools/fixtures/language.h"

namespace {

// Inputs are cut here: with repeat patterns and D codes a few bytes can
// legitimately stand for tens of thousands of output bytes.
constexpr size_t kMaxInput = 512;

// What one input may ask of the kit. A few bytes of repeat patterns stand
// for tens of thousands of bytes, and a pattern that only collects a file
// name or a command line costs a poll for every copy while nothing shows:
// the caller hangs up once he has seen half a screen or so (1 KB), once the
// door has looked at the keyboard 128 times (every write looks once, so a
// pattern that shows nothing still ends), or after a minute of door time;
// before start-up, where nothing polls, the text stops once the caller or
// the console has had that much. What comes before is checked as ever.
constexpr size_t kCallerSeesBytes = 1024;
constexpr int kKeyboardLooks = 128;
constexpr int64_t kCallerWaitsMs = 60 * 1000;
constexpr uint64_t kConsoleChanges = 4000;

// The data files the codes read, and a display file, made from the input.
const std::string& DataDirectory() { return fuzzsupport::ScratchDirectory("output_path"); }
// The directories the kit looks in for LANGUAGE.RA and the group files: the
// data directory, or one beside it that holds the group files and an empty
// LANGUAGE.RA, where the kit finds no language and falls back to its
// default .RAL file (the input's, by its full name). An empty file rather
// than none: a name that is not there is looked for in the whole directory.
const std::string& NoLanguageDirectory() {
    static const std::string directory = DataDirectory() + "/NOLANG";
    return directory;
}

// The codes only read these files, so an input whose files are those of
// the one before writes nothing. All of them are names of one file, made
// once, so a new input writes one file, not six. LANGUAGE.RA names the
// input's .RAL as language 1: the language is found at the first look
// instead of after every place a missing LANGUAGE.RA could be.
void WriteDataFiles(const std::string& blob) {
    static const bool linked = [] {
        const std::string data = DataDirectory() + "/DATA";
        fuzzsupport::WriteIfChanged(data, std::string());
        for (const char* name : {"MSGINFO.BBS", "USERS.BBS", "FGROUPS.RA", "MGROUPS.RA", "F.MVO", "F.RAL"})
            if (link(data.c_str(), (DataDirectory() + "/" + name).c_str()) != 0) return false;
        if (mkdir(NoLanguageDirectory().c_str(), 0700) != 0) return false;
        for (const char* name : {"FGROUPS.RA", "MGROUPS.RA"})
            if (link(data.c_str(), (NoLanguageDirectory() + "/" + name).c_str()) != 0) return false;
        fuzzsupport::WriteIfChanged(NoLanguageDirectory() + "/LANGUAGE.RA", std::string());
        const std::vector<uint8_t> language = fixtures::LanguageFileBytes({{"Fuzz", DataDirectory() + "/F.RAL", ""}});
        fuzzsupport::WriteIfChanged(DataDirectory() + "/LANGUAGE.RA", std::string(language.begin(), language.end()));
        return true;
    }();
    if (linked) {
        fuzzsupport::WriteIfChanged(DataDirectory() + "/DATA", blob);
        return;
    }
    for (const char* name : {"MSGINFO.BBS", "USERS.BBS", "FGROUPS.RA", "MGROUPS.RA", "F.MVO", "F.RAL"})
        fuzzsupport::WriteIfChanged(DataDirectory() + "/" + name, blob);
    std::filesystem::create_directory(NoLanguageDirectory());
    for (const char* name : {"FGROUPS.RA", "MGROUPS.RA"})
        fuzzsupport::WriteIfChanged(NoLanguageDirectory() + "/" + name, blob);
    fuzzsupport::WriteIfChanged(NoLanguageDirectory() + "/LANGUAGE.RA", std::string());
}

// ^K!f| shows the input's display file through the real file display (which
// may name itself again); any other name only counts, so no file of the
// machine is ever read. ^X commands only count.
// Each real display can hold patterns that expand to tens of thousands of
// bytes, so the displays of one input are few.
constexpr int kMaxRealDisplays = 12;
int displays = 0;
int commands = 0;
uint8_t FuzzDisplay(const mivo::Text& name, const mivo::Text& stopKeys, bool paging) {
    if ((name == "f" || name == "F") && ++displays <= kMaxRealDisplays)
        return mivo::DisplayFile(DataDirectory() + "/F.MVO", stopKeys, paging);
    return 0;
}
void CountCommand(const mivo::Text&) { ++commands; }

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "output path: %s\n", what);
        std::abort();
    }
}

// The window is the whole screen, or rows 1-23 once the status line is
// drawn; an AVATAR scroll area must always give it back.
void CheckConsole(const plat::Console& con) {
    Check(con.WindowLeft() == 1 && con.WindowTop() == 1 && con.WindowRight() == plat::kColumns &&
              (con.WindowBottom() == plat::kRows || con.WindowBottom() == plat::kRows - 2),
          "the console's window was left changed");
    const int x = mivo::ConsoleScreenColumn();
    const int y = mivo::ConsoleScreenRow();
    Check(x >= 1 && x <= plat::kColumns && y >= 1 && y <= con.WindowBottom(), "the cursor left the window");
}

// What chose the loaded language: the .RAL file's bytes, the language the
// caller's record asks for and whether LANGUAGE.RA holds none. Most inputs
// one after the other choose the same: the kit keeps the language over its
// resets while the choice stays, and the caller's record then says the
// language it loaded.
struct LanguageChoice {
    std::string ral;
    uint8_t number = 0;
    bool noLanguage = false;
    bool operator==(const LanguageChoice&) const = default;
};
std::optional<LanguageChoice> loadedChoice;
uint8_t loadedLanguageNumber = 0;

void ChooseLanguage(LanguageChoice choice) {
    if (loadedChoice && *loadedChoice == choice) {
        mivo::ExitInfo.SetLanguageNumber(loadedLanguageNumber);
        return;
    }
    // What a reset of the kit would leave, then a load as at every start.
    mivo::CloseLanguage();
    mivo::LanguageRecord.Clear();
    mivo::LoadLanguage();
    loadedChoice = std::move(choice);
    loadedLanguageNumber = mivo::ExitInfo.LanguageNumber();
}

void Run(const uint8_t* data, size_t size, bool avatar) {
    plat::testing::TestDevices td;
    // The sysop leans on Enter; every poll looks at his keyboard.
    fuzzsupport::TimedEnter keys(td.clock, &td.caller, kKeyboardLooks);
    displays = 0;
    plat::Dev().keyboard = &keys;

    // Every run ends with a reset of the kit, so only the first one of the
    // process needs one here.
    static const bool kitReset = (mivo::ResetKit(), true);
    (void)kitReset;
    mivo::ResetCodeState();
    mivo::Screen = mivo::ScreenState();
    mivo::ExitInfo.Clear();
    mivo::ConfigImage.Clear();
    mivo::Screen.AnsiMode = !avatar;
    mivo::Screen.AvatarMode = avatar;
    // The first byte picks the status line, whether the text is trusted,
    // whether data files come from the input (its next byte gives their
    // length), whether the caller's record is made of the input, and
    // whether LANGUAGE.RA holds no language; with 0x80, the byte after it
    // picks how the caller and the text are (Looks below).
    const uint8_t mode = size > 0 ? data[0] : 0;
    if (size > 0) {
        ++data;
        --size;
    }
    // 0x01 the caller's terminal shows UTF-8; 0x02 the text is a display
    // file's blocks, 0x04 an ANSI screen (its ^L, ^V and ^Y begin no AVATAR
    // commands), 0x08 a picture (its control bytes are characters).
    uint8_t looks = 0;
    if ((mode & 0x80) && size > 0) {
        looks = data[0];
        ++data;
        --size;
    }
    std::string files;
    if ((mode & 4) && size > 0) {
        const size_t length = std::min<size_t>(data[0], size - 1);
        files.assign(reinterpret_cast<const char*>(data + 1), length);
        data += 1 + length;
        size -= 1 + length;
    }
    WriteDataFiles(files);
    if ((mode & 8) && size > 0) {
        // The input over and over, in copies of its whole length.
        for (size_t at = 0; at < mivo::ExitInfo.size(); at += size)
            std::memcpy(mivo::ExitInfo.data() + at, data, std::min(size, mivo::ExitInfo.size() - at));
    }
    mivo::ExitInfo.SetStatusPage((mode & 1) ? 10 : 2);
    mivo::ConfigImage.SetText(995, 60, DataDirectory());
    const std::string& lookIn = (mode & 0x40) ? NoLanguageDirectory() : DataDirectory();
    mivo::Directories.StartDirectory = lookIn + "/";
    mivo::Config.SystemPath = lookIn + "/";
    // A caller's record from the input may ask for a language LANGUAGE.RA
    // does not hold: the kit falls back to language 1 and then to this name.
    mivo::Language.ShowLanguageWarnings = false;
    mivo::Language.DefaultRalName = DataDirectory() + "/F.RAL";
    ChooseLanguage({std::move(files), mivo::ExitInfo.LanguageNumber(), (mode & 0x40) != 0});
    mivo::SetUntrustedText((mode & 2) != 0);
    mivo::ConfigImage.SetByte(1496, 1);   // ^X collections run (into the counter)
    mivo::DoorActions.DisplayFile = &FuzzDisplay;
    mivo::DoorActions.RunExternal = &CountCommand;
    mivo::TextForm form;
    form.avatarCommands = (looks & 4) == 0;
    form.picture = (looks & 8) != 0;
    mivo::SetFossilPort(0);
    setenv("MIVO_CALLER_CHARSET", (looks & 1) ? "utf8" : "cp437", 1);
    mivo::FossilInit();
    td.caller.HangUpAfter(kCallerSeesBytes);
    td.caller.HangUpAt(td.clock.NowMs() + kCallerWaitsMs);

    if (!avatar) {
        // Before start-up: the screen writer acts on the console alone.
        // The form the door text device gives a display file's pieces.
        mivo::Interpreters.Avatar.SetForm(form);
        mivo::Interpreters.Codes.SetPieceIsPicture(form.picture);
        const uint64_t changesBefore = td.console.Generation();
        for (size_t i = 0; i < size; ++i) {
            if (td.caller.Output().size() >= kCallerSeesBytes || td.console.Generation() - changesBefore >= kConsoleChanges) break;
            const mivo::Text out = mivo::AvatarFilter(data[i]);
            mivo::Text joined;
            if (mivo::Interpreters.Avatar.Verbatim()) joined = out;
            else
                for (char o : out) joined += mivo::ExpandCode(static_cast<uint8_t>(o));
            mivo::SendRemote(joined);
            for (char j : joined) mivo::AnsiLocal(static_cast<uint8_t>(j));
            CheckConsole(td.console);
        }
    } else {
        // The door running: the door text device behind the standard output,
        // every write polling keys, carrier and time. A hang-up code or the
        // time running out ends the door, which unwinds to here.
        mivo::Kit.DoorStarted = true;
        mivo::ExitInfo.SetTimeLeft(60);
        mivo::ExitInfo.SetUserName("Fuzz Caller");
        mivo::InstallDoorDevice();
        try {
            if (looks & 2) {
                // A display file's blocks, as the file display writes them.
                mivo::WriteDisplayBytes(reinterpret_cast<const char*>(data), size, form);
                mivo::EndDisplayText(form);
            } else {
                // Pieces of up to 255 bytes, as the kit's texts are.
                for (size_t i = 0; i < size; i += mivo::kMaxText)
                    mivo::Write(std::string(reinterpret_cast<const char*>(data + i), std::min(mivo::kMaxText, size - i)));
            }
            mivo::FlushOutput();
        } catch (const mivo::DoorEndUnwind&) {
        }
        CheckConsole(td.console);
    }

    // The language stays loaded for the next run.
    mivo::testing::KeepLanguageOnReset(true);
    mivo::ResetKit();
    mivo::testing::KeepLanguageOnReset(false);
}

}  // namespace

namespace outputpath {

// One input through one way (see above), cut to what the target reads.
inline void RunInput(const uint8_t* data, size_t size, bool avatar) { Run(data, size < kMaxInput ? size : kMaxInput, avatar); }

}  // namespace outputpath
