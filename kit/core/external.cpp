// Handing the machine to another program while the caller stays on line, and
// the file-locking test of the start-up.
#include <algorithm>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "kit/util/util.h"
#include "platform/platform.h"

namespace mivo {

namespace {

constexpr size_t kReplacementLimit = 40;

// The last answer of a lock request; the locking test reads it and clears it.
int lastLockAnswer = 0;
constexpr int kLockViolation = 33;


Text CommandInterpreter() {
    // DOS always sets COMSPEC; a POSIX environment seldom does.
    Text shell = plat::GetEnv("COMSPEC");
    if (shell.empty()) shell = plat::GetEnv("SHELL");
    if (shell.empty()) shell = "/bin/sh";
    return shell;
}

Text FirstName(const Text& name) {
    const size_t space = name.find(' ');
    return space == Text::npos ? name : name.substr(0, space);
}

Text LastName(const Text& name) {
    const size_t space = name.find(' ');
    return space == Text::npos ? name : name.substr(space + 1);
}

// The replacement of star code c; false when c names no star code.
bool StarReplacement(uint8_t c, ExpandedCommand& expanded, Text& replacement) {
    switch (UpCaseChar(c)) {
        case '!': case '0': case '1': case 'A': case 'D': case 'M':
            replacement.clear();
            return true;
        case '#':
            expanded.clearChat = true;
            replacement.clear();
            return true;
        case 'H':
            expanded.keepPort = true;
            replacement.clear();
            return true;
        case 'B': replacement = NumberToText(static_cast<int32_t>(CallSpeed())); return true;
        case 'C': replacement = CommandInterpreter(); return true;
        case 'F': replacement = FirstName(ExitInfo.UserName()); return true;
        case 'G': replacement = Screen.AnsiMode ? "1" : "0"; return true;
        case 'L': replacement = LastName(ExitInfo.UserName()); return true;
        case 'N': replacement = NumberToText(Line.NodeNumber); return true;
        case 'P': replacement = NumberToText(Line.ComPort); return true;
        case 'R': replacement = NumberToText(ExitInfo.ExternalRValue()); return true;
        case 'T': replacement = NumberToText(ExitInfo.TimeLeft()); return true;
        default: return false;
    }
}

int LockRequest(plat::File& file, uint32_t start, uint32_t count, uint32_t recordSize, bool lock) {
    const int64_t offset = static_cast<int64_t>(start) * recordSize;
    const int64_t length = static_cast<int64_t>(count) * recordSize;
    const int answer = lock ? file.LockRange(offset, length) : file.UnlockRange(offset, length);
    lastLockAnswer = answer & 0xFF;
    return answer;
}

}  // namespace

ExpandedCommand ExpandStarCodes(const Text& command) {
    ExpandedCommand expanded;
    Text text = command;
    // A replacement is never scanned again for codes: the scan goes on
    // behind it.
    size_t i = 0;
    bool longName = false;   // the text holds the interpreter's full name
    while (i + 1 < text.size()) {
        Text replacement;
        if (text[i] == '*' && StarReplacement(static_cast<uint8_t>(text[i + 1]), expanded, replacement)) {
            // The command interpreter is the system's program name: it keeps
            // its full length, and so does the command that holds it.
            const uint8_t code = UpCaseChar(static_cast<uint8_t>(text[i + 1]));
            const bool programName = code == 'C';
            if (!programName) replacement = Cut(replacement, kReplacementLimit);
            text = text.substr(0, i) + replacement + text.substr(i + 2);
            if (!programName && !longName) text = Cut(text);
            longName = longName || programName;
            if (code == 'F' || code == 'L') expanded.callerText.emplace_back(i, replacement.size());
            i += replacement.size();
        } else {
            ++i;
        }
    }
    // A cut at the end of the text may have taken a caller's text, or part
    // of it, away.
    for (auto& [start, length] : expanded.callerText) {
        start = std::min(start, text.size());
        length = std::min(length, text.size() - start);
    }
    expanded.text = text;
    return expanded;
}

std::vector<Text> CommandWords(const ExpandedCommand& expanded) {
    const Text& text = expanded.text;
    const auto& caller = expanded.callerText;
    std::vector<Text> words;
    Text word;
    bool inWord = false;
    size_t next = 0;   // the next caller's text
    for (size_t i = 0;;) {
        if (next < caller.size() && caller[next].first == i) {
            word.append(text, i, caller[next].second);
            inWord = true;
            i += caller[next].second;
            ++next;
            continue;
        }
        if (i >= text.size()) break;
        const char c = text[i++];
        if (c != ' ') {
            word += c;
            inWord = true;
        } else if (inWord) {
            words.push_back(word);
            word.clear();
            inWord = false;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

void RunExternal(const Text& command) {
    // 1.
    const uint8_t keptStatus = UserOn.Record.Status();
    const Text keptStatusText = UserOn.Record.StatusText();
    // 2.
    const ExpandedCommand expanded = ExpandStarCodes(command);
    // 3.
    const bool keptRunning = TimeWatch.ExternalRunning;
    TimeWatch.ExternalRunning = true;
    // 4. The program reads the call as it stands now. A drop file is the
    // BBS's own: a run started from one leaves it as it was.
    if (!Kit.DropFileRun) WriteExitInfo();
    // 5.
    ShowStatusPage(10, false);
    // 6.
    const Text keptDirectory = plat::GetCurrentDir();
    int rc = plat::ChangeDir(Directories.StartDirectoryPlain);
    if (rc != plat::kOk) RunError(rc);
    // 7. No shell: the first word is the program, the words of the
    // parameter text are its arguments, so a caller's name put in by a star
    // code can never become a command; and his name is one argument,
    // whatever it holds, so it can never become options or further
    // arguments either.
    std::vector<Text> words = CommandWords(expanded);
    const Text program = words.empty() ? Text() : words.front();
    if (!words.empty()) words.erase(words.begin());
    // 8.
    if (!Kit.DropFileRun) WriteUserOn();
    // 9.-12. The program gets its own process: there is no memory block to
    // shrink and no interrupt vector to hand over.
    if (!expanded.keepPort) FossilDeinit();
    // A program that cannot be started is not reported; the door goes on.
    if (!program.empty()) plat::RunProgram(program, words);
    // 13.
    StartFossil();
    // 14. The time the program ran is charged neither to the caller's minutes
    // nor to the inactivity watch.
    TimeWatch.LastTick = BiosTicks();
    Keys.IdleTicks = 0;
    Keys.IdleMark = 0;
    // 15.
    rc = plat::ChangeDir(keptDirectory);
    if (rc != plat::kOk) RunError(rc);
    // 16. The program may have changed EXITINFO.BBS.
    if (!Kit.DropFileRun) ReadExitInfo();
    // 17.
    if (expanded.clearChat) ExitInfo.SetWantsChat(false);
    // 18.
    ShowStatusPage(ExitInfo.StatusPage(), true);
    // 19.
    TimeWatch.ExternalRunning = keptRunning;
    // 20.
    if (keptStatus == 255) UserOn.Record.SetStatusText(keptStatusText);
    UserOn.Record.SetStatus(keptStatus);
    if (!Kit.DropFileRun) WriteUserOn();
}

void TestFileLocking() {
    // There is no SHARE to ask: POSIX byte-range locks are always offered by
    // the system, so what remains to learn is whether the file system under
    // the command interpreter honours them.
    const Text comspec = plat::GetEnv("COMSPEC");
    plat::File file;
    const int rc = comspec.empty() ? static_cast<int>(plat::kFileNotFound) : file.Open(comspec, plat::kModeDefault);
    if (rc != plat::kOk) {
        // Access denied means a sharing layer is there. Any other failure
        // (no COMSPEC, as is usual here) leaves nothing to try, and the
        // platform's locks are still there.
        DoorRun.LockingAvailable = true;
        return;
    }
    const bool keptAvailable = DoorRun.LockingAvailable;
    DoorRun.LockingAvailable = true;
    LockRequest(file, 1, 1, 1, true);
    DoorRun.LockingAvailable = keptAvailable;
    // A lock that is had, or one refused because someone else holds the
    // byte, shows that locking works; any other answer means the file
    // system offers none (DOS: invalid function).
    if (lastLockAnswer == plat::kOk) {
        DoorRun.LockingAvailable = true;
        LockRequest(file, 1, 1, 1, false);
    } else {
        DoorRun.LockingAvailable = lastLockAnswer == plat::kAccessDenied || lastLockAnswer == kLockViolation;
    }
    lastLockAnswer = 0;
    file.Close();
}

int LockRegion(plat::File& file, uint32_t start, uint32_t count, uint32_t recordSize) {
    if (!DoorRun.LockingAvailable) return 0;
    return LockRequest(file, start, count, recordSize, true);
}

int UnlockRegion(plat::File& file, uint32_t start, uint32_t count, uint32_t recordSize) {
    if (!DoorRun.LockingAvailable) return 0;
    return LockRequest(file, start, count, recordSize, false);
}

}  // namespace mivo
