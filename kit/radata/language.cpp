// RemoteAccess language prompts: the caller's language record from
// LANGUAGE.RA, its .RAL prompt file kept open for the run, and the built-in
// English texts that stand in wherever the file has no prompt.
//
// A .RAL file is outside input: every position and length read from it is
// checked against the file's size before anything is read, so a damaged
// file gives empty prompts and never a read outside it.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "kit/radata/radata.h"
#include "platform/testing/kit_seams.h"

namespace mivo {

LanguageState Language;
LanguageRecordImage LanguageRecord;

namespace {

constexpr size_t kLanguageRecordSize = LanguageRecordImage::kSize;

// Size of the open .RAL file, taken when it was opened; reads are checked
// against it so that nothing past the file is ever asked for.
int64_t ralSize = 0;
// The part of the open .RAL file a prompt can be read from, read once when
// it was opened: the index reaches 2 x 65535 + 4 bytes, a prompt starts
// below 64 KB and holds at most 256 bytes. A prompt then costs no system
// call however often it is shown.
constexpr int64_t kRalReachable = 2 * 65535 + 4;
std::vector<uint8_t> ralImage;
// Set by a fuzz target between two runs of one input: ResetKit then leaves
// the loaded language (record, open .RAL file, its prompts) as it is.
bool keepLanguageOnReset = false;
// The .RAL file a test open found, kept open (and so read-locked as the
// open .RAL file is) for the load that follows it, which then neither opens
// nor locks it again.
plat::File testedRal;
Text testedRalName;

struct DefaultText {
    uint16_t number;
    const char* text;
};

constexpr DefaultText kDefaults[] = {
    {1, "Y Yes"},
    {2, "N No"},
    {37, "Sorry, but your access to this system has been suspended by the sysop."},
    {40, "minutes"},
    {64, "Sorry, daily time limit exceeded -- call back tomorrow."},
    {65, "WARNING -- Time remaining:"},
    {66, "* User Inactivity Timeout, Disconnecting *"},
    {67, "You are about to be disconnected for inactivity!"},
    {68, "YN= Continue? [Yes/no/=]"},
    {69, "Sysop breaking in for a chat:"},
    {71, "Sysop chat mode ended"},
    {98, "Choose a user (enter the line number): "},
    {99, "Sorry, there isn't anyone on that line"},
    {100, "doesn't wish to be disturbed."},
    {102, "Message to"},
    {104, "Aborted."},
    {105, "Processing..."},
    {106, "Message sent"},
    {117, "ON "},
    {118, "OFF"},
    {168, "Callers On-Line to"},
    {169, "Name                         Line   BaudRate   Status     Location"},
    {170, "Browsing"},
    {171, "File Xfer"},
    {172, "Messages"},
    {173, "Door"},
    {174, "Sysop Chat"},
    {175, "Quest'naire"},
    {251, "Sunday"},
    {252, "Monday"},
    {253, "Tuesday"},
    {254, "Wednesday"},
    {255, "Thursday"},
    {256, "Friday"},
    {257, "Saturday"},
    {258, "Press (Enter) to continue:"},
    {272, "There is no message text!"},
    {273, "Delete starting at line #"},
    {274, "Delete ending   at line #"},
    {275, "Enter line # to edit"},
    {276, "Maximum length exceeded!"},
    {283, "Begin your message now. Words are wrapped automaticaly."},
    {284, "Maximum of"},
    {285, "lines"},
    {286, "characters per line"},
    {287, "Functions available:"},
    {288, "lines in text"},
    {289, "D Delete"},
    {290, "E Edit line"},
    {291, "R Replace"},
    {292, "I Insert"},
    {293, "H Help"},
    {294, "C Continue"},
    {295, "L List text"},
    {296, "S Save"},
    {297, "Q Quit"},
    {298, "Select:"},
    {299, "Are you sure"},
    {301, "Saving message to disk ..."},
    {302, "Subject :"},
    {303, "Enter the name to use :"},
    {304, "Verifying user ..."},
    {305, "You can't use another user's name!"},
    {306, "You can't use that name, try another"},
    {307, "To      :"},
    {322, "From    :"},
    {332, "Private"},
    {384, "Jan"},
    {385, "Feb"},
    {386, "Mar"},
    {387, "Apr"},
    {388, "May"},
    {389, "Jun"},
    {390, "Jul"},
    {391, "Aug"},
    {392, "Sep"},
    {393, "Oct"},
    {394, "Nov"},
    {395, "Dec"},
    {477, "DD-MM-YY"},
    {478, "MM-DD-YY"},
    {479, "YY-MM-DD"},
    {480, "DD-Mmm-YY"},
    {489, "Nobody"},
    {651, "Unknown"},
    {652, "Male"},
    {653, "Female"},
};
static_assert(sizeof(kDefaults) / sizeof(kDefaults[0]) == 87);
constexpr bool InNumberOrder() {
    for (size_t i = 1; i < sizeof(kDefaults) / sizeof(kDefaults[0]); ++i) {
        if (kDefaults[i - 1].number >= kDefaults[i].number) return false;
    }
    return true;
}
static_assert(InNumberOrder(), "DefaultPrompt looks the texts up by number order");

// Opens a file for reading while other nodes may read it too.
int OpenShared(plat::File& file, const Text& name) { return file.Open(name, plat::kModeReadDenyWrite); }

bool TestOpen(const Text& name) {
    if (testedRal.IsOpen()) testedRal.Close();
    if (name.empty() || OpenShared(testedRal, name) != plat::kOk) return false;
    testedRalName = name;
    return true;
}

// Reads exactly size bytes at pos of the open .RAL file; false when any of
// them lies outside the file or the read falls short.
bool ReadRal(int64_t pos, void* buffer, size_t size) {
    if (pos < 0 || pos > ralSize || static_cast<int64_t>(size) > ralSize - pos) return false;
    if (pos + static_cast<int64_t>(size) > static_cast<int64_t>(ralImage.size())) return false;
    if (size > 0) std::memcpy(buffer, ralImage.data() + pos, size);
    return true;
}

bool ReadRalWord(int64_t pos, uint16_t* value) {
    uint8_t b[2];
    if (!ReadRal(pos, b, 2)) return false;
    *value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

// Positions in the index are stored with a correction the BBS applies.
uint16_t RealPosition(uint16_t stored) { return static_cast<uint16_t>(stored - (stored >> 8)); }

// Opens the .RAL file of LanguageRecord for the run and takes its count.
void OpenChosenRal();

void Warn(const Text& line, bool wait) {
    WriteConsoleLine(line);
    if (wait) PlainDelay(1000);
}

}  // namespace

Text DefaultPrompt(uint16_t n) {
    // The table is in number order (checked where it is made): every prompt
    // a .RAL file lacks is looked up here.
    const DefaultText* end = std::end(kDefaults);
    const DefaultText* d =
        std::lower_bound(std::begin(kDefaults), end, n, [](const DefaultText& t, uint16_t v) { return t.number < v; });
    return d != end && d->number == n ? Text(d->text) : Text();
}

bool ReadLanguageRecord(uint8_t n) {
    if (n == 0) return false;
    plat::File file;
    if (OpenShared(file, Directories.StartDirectory + "LANGUAGE.RA") != plat::kOk &&
        OpenShared(file, Config.SystemPath + "LANGUAGE.RA") != plat::kOk) {
        return false;
    }
    const int64_t records = file.Size() / static_cast<int64_t>(kLanguageRecordSize);
    if (records < n) {
        file.Close();
        return false;
    }
    LanguageRecordImage record;
    size_t got = 0;
    const bool read = file.Seek(static_cast<int64_t>(n - 1) * static_cast<int64_t>(kLanguageRecordSize)) == plat::kOk &&
                      file.Read(record.data(), record.size(), &got) == plat::kOk && got == record.size();
    file.Close();
    if (!read) return false;
    LanguageRecord = record;
    return TestOpen(LanguageRecord.RalFileName());
}

void LoadLanguage() {
    if (ExitInfo.LanguageNumber() == 0) ExitInfo.SetLanguageNumber(1);
    bool chosen = ReadLanguageRecord(ExitInfo.LanguageNumber());
    if (!chosen) {
        if (Language.ShowLanguageWarnings) Warn("Unable to use requested .RAL file. Trying language 1.", true);
        chosen = ReadLanguageRecord(1);
    }
    if (!chosen) {
        if (Language.ShowLanguageWarnings) Warn("Unable to use language 1. Trying " + Language.DefaultRalName, false);
        ExitInfo.SetLanguageNumber(0);
        LanguageRecord.SetName("Default");
        LanguageRecord.SetRalFileName(Cut(Trim(Language.DefaultRalName), 60));
        const Text name = LanguageRecord.RalFileName();
        chosen = !name.empty() && TestOpen(name);
    }
    if (!chosen) {
        if (Language.ShowLanguageWarnings) {
            const Text warning = "WARNING: Unable to open any .RAL file. Some text may be suppressed!";
            Warn(warning, true);
            WriteBbsLog(warning);
        }
        Language.PromptCount = 0;
        return;
    }

    OpenChosenRal();
}

void LoadLanguageWithoutBbs() {
    // Without LANGUAGE.RA there is no record to choose: the sysop may name a
    // prompt file, and every prompt it lacks is the built-in text.
    ExitInfo.SetLanguageNumber(0);
    Language.PromptCount = 0;
    const Text name = Cut(Trim(plat::GetEnv("MIVO_LANGUAGE")), 60);
    // The status line shows the file's name as the language's: GERMAN.RAL
    // is GERMAN.
    const size_t slash = name.find_last_of("\\/");
    Text shown = slash == Text::npos ? name : name.substr(slash + 1);
    shown = shown.substr(0, shown.find('.'));
    LanguageRecord.SetName(shown.empty() ? Text("Default") : UpCaseText(shown));
    LanguageRecord.SetRalFileName(name);
    if (name.empty()) return;
    if (!TestOpen(name)) {
        if (Language.ShowLanguageWarnings) {
            const Text warning = Cut("WARNING: Unable to open " + name + ", the built-in texts are used.");
            Warn(warning, true);
            WriteBbsLog(warning);
        }
        LanguageRecord.SetName("Default");
        return;
    }
    OpenChosenRal();
}

namespace {

void OpenChosenRal() {
    Language.PromptCount = 0;
    const Text name = LanguageRecord.RalFileName();
    if (name.empty()) return;
    // The file opened a moment ago is still open; opened anew, failing now
    // means it vanished meanwhile.
    if (testedRal.IsOpen() && testedRalName == name) {
        if (Language.ralFile.IsOpen()) Language.ralFile.Close();
        Language.ralFile = std::move(testedRal);
    } else {
        if (testedRal.IsOpen()) testedRal.Close();
        const int error = OpenShared(Language.ralFile, name);
        if (error != plat::kOk) RunError(error);
    }
    ralSize = Language.ralFile.Size();
    ralImage.assign(static_cast<size_t>(std::clamp<int64_t>(ralSize, 0, kRalReachable)), 0);
    size_t got = 0;
    if (Language.ralFile.Read(ralImage.data(), ralImage.size(), &got) != plat::kOk) {
        Language.ralFile.Close();
        ralSize = 0;
        ralImage.clear();
        RunError(plat::kDiskReadError);
    }
    // A file that shrank since its size was taken holds what was read.
    ralImage.resize(got);
    if (static_cast<int64_t>(got) < std::min(ralSize, kRalReachable)) ralSize = static_cast<int64_t>(got);
    uint16_t count = 0;
    if (!ReadRalWord(0, &count)) {
        // Too short to hold its count: a damaged file, whose prompts all come
        // from the built-in texts rather than stopping the door.
        Language.ralFile.Close();
        ralSize = 0;
        ralImage.clear();
        return;
    }
    // A count of 0 leaves the file open but holding no prompts; CloseLanguage
    // goes by the open file, so such a file is closed at the end all the same.
    Language.PromptCount = count;
}

}  // namespace

Text LanguagePrompt(uint16_t n) {
    Text text;
    if (n >= 1 && n <= Language.PromptCount && Language.ralFile.IsOpen()) {
        // The start word, and the next prompt's start as the end; the last
        // prompt runs to the end of the file, so only its start is read.
        uint8_t index[4];
        const bool last = n == Language.PromptCount;
        if (!ReadRal(2 * static_cast<int64_t>(n), index, last ? 2 : 4)) return Text();
        const int64_t start = RealPosition(static_cast<uint16_t>(index[0] | (index[1] << 8)));
        const int64_t end = last ? ralSize : RealPosition(static_cast<uint16_t>(index[2] | (index[3] << 8)));
        // An 8-bit count, as the BBS keeps it: a damaged index wraps here
        // rather than asking for a huge read.
        const size_t length = static_cast<uint8_t>(end - start - 1);
        uint8_t buffer[1 + 255];
        if (!ReadRal(start, buffer, 1 + length)) return Text();
        const uint8_t colour = buffer[0];
        const bool keyLetters = std::memchr(buffer + 1, 255, length) != nullptr;
        // Trailing 0 and 255 bytes are padding, not text.
        size_t kept = length;
        while (kept > 0 && (buffer[kept] == 0 || buffer[kept] == 255)) --kept;
        const bool coloured = Language.LanguageColours && colour != 0;
        // The text is made in one piece: a prompt is taken for every line
        // the door shows.
        if (coloured) text.reserve(kept + 6);
        text.assign(reinterpret_cast<const char*>(buffer + 1), kept);
        if (coloured) {
            char code[6] = {'`', 'A'};
            size_t codeLength = 2;
            if (colour >= 100) code[codeLength++] = static_cast<char>('0' + colour / 100);
            if (colour >= 10) code[codeLength++] = static_cast<char>('0' + colour / 10 % 10);
            code[codeLength++] = static_cast<char>('0' + colour % 10);
            code[codeLength++] = ':';
            // Key letters ("Y Yes") stay first, where the BBS looks for them.
            const size_t space = keyLetters ? text.find(' ') : Text::npos;
            text.insert(space != Text::npos ? space + 1 : 0, code, codeLength);
            if (text.size() > kMaxText) text.resize(kMaxText);
        }
    }
    if (text.empty()) text = DefaultPrompt(n);
    return text;
}

void CloseLanguage() {
    if (testedRal.IsOpen()) testedRal.Close();
    if (Language.ralFile.IsOpen()) {
        const int error = Language.ralFile.Close();
        Language.PromptCount = 0;
        ralSize = 0;
        ralImage.clear();
        if (error != plat::kOk) RunError(error);
    }
    Language.PromptCount = 0;
    ralSize = 0;
    ralImage.clear();
}

void ResetRadataState() {
    if (!keepLanguageOnReset) {
        if (Language.ralFile.IsOpen()) Language.ralFile.Close();
        if (testedRal.IsOpen()) testedRal.Close();
        Language.PromptCount = 0;
        LanguageRecord.Clear();
        ralSize = 0;
        ralImage.clear();
    }
    Language.DefaultRalName = "ENGLISH.RAL";
    Language.ShowLanguageWarnings = true;
    Language.LanguageColours = true;
    ResetConfigState();
}

void testing::KeepLanguageOnReset(bool on) { keepLanguageOnReset = on; }

}  // namespace mivo
