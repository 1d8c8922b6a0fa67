// The inline code language of door text: backtick codes for colour, cursor
// and clearing, ^F and ^K information codes, the collecting ^K forms and the
// single control bytes. Every piece of state lives here and survives between
// writes, so a code may be split across them.
#include <algorithm>
#include <cstdint>

#include "kit/radata/radata.h"
#include "kit/term/interpreters_internal.h"
#include "kit/term/term.h"

namespace mivo {

namespace {

constexpr uint8_t kBacktick = 0x60;
constexpr uint8_t kMarker = 'x';
constexpr size_t kCodeLimit = 10;
constexpr size_t kColourLimit = 3;
constexpr size_t kPromptLimit = 4;
constexpr size_t kLineLimit = 81;   // the marker and 80 characters

// A display file may show another one through ^K!; one that names itself
// would nest for ever, and one that names itself twice would double the
// work at every level. Both the depth and the number of displays started
// inside one outermost ^K! display are bounded.
constexpr int kMaxCodeDisplayDepth = 8;
constexpr int kMaxNestedCodeDisplays = 32;

constexpr size_t kUserRecordSize = 1016;
constexpr size_t kGroupRecordSize = 153;
constexpr size_t kGroupNameOffset = 2;
constexpr size_t kGroupNameLength = 40;

struct CodeState {
    Text PendingCode;
    Text PendingColour;
    Text PendingPrompt;
    Text PendingFile;
    Text PendingCommand;
    bool fPending = false;
    bool kPending = false;
    int untrusted = 0;   // SetUntrustedText(true) calls not yet ended
    int displayDepth = 0;
    int nestedDisplays = 0;   // started inside the running outermost one
    bool colourCodesOnly = false;   // carrying out the codes of a prompt
};
CodeState Codes;

void Append(Text& t, uint8_t c, size_t limit) {
    if (t.size() < limit) t.push_back(static_cast<char>(c));
}

bool IsCodeLetter(uint8_t u) {
    return (u >= 'A' && u <= 'H') || u == 'L' || u == 'S' || u == 'X' || u == 'Y';
}

bool IsArgumentChar(uint8_t u) { return u == '+' || u == ',' || u == '-' || (u >= '0' && u <= '9') || u == ':'; }

bool IsCodeChar(uint8_t u) { return IsArgumentChar(u) || IsCodeLetter(u) || u == kBacktick; }

uint8_t AsByte(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF); }

bool IsRelative(const Text& arg) { return !arg.empty() && (arg[0] == '+' || arg[0] == '-'); }

// One coordinate of X, Y and G: relative values add the cursor position and
// are raised to at least 1.
int32_t Coordinate(const Text& arg, uint8_t cursor, bool raise) {
    int64_t v = TextToNumber(arg);
    if (IsRelative(arg)) v += cursor;
    if ((raise || IsRelative(arg)) && v < 1) v = 1;
    return static_cast<int32_t>(v);
}

bool IsColourLetter(uint8_t letter) {
    return letter == 'A' || letter == 'B' || letter == 'F' || letter == 'H' || letter == 'L';
}

void BacktickAction(uint8_t letter, const Text& arg) {
    if (Codes.colourCodesOnly && !IsColourLetter(letter)) return;
    switch (letter) {
        case 'A':
            if (Screen.AnsiMode || Screen.AvatarMode) CurrentAttr() = AsByte(TextToNumber(arg));
            SyncRemoteColour();
            break;
        case 'B': SetBackground(AsByte(TextToNumber(arg))); break;
        case 'F': SetForeground(AsByte(TextToNumber(arg))); break;
        case 'X': MoveCursor(AsByte(Coordinate(arg, CursorColumn(), false)), CursorRow()); break;
        case 'Y': MoveCursor(CursorColumn(), AsByte(Coordinate(arg, CursorRow(), false))); break;
        case 'G': {
            // Without a comma the code names no position: it is ignored.
            const size_t comma = arg.find(',');
            if (comma == Text::npos) break;
            const int32_t x = Coordinate(arg.substr(0, comma), CursorColumn(), true);
            const int32_t y = Coordinate(arg.substr(comma + 1), CursorRow(), true);
            MoveCursor(AsByte(x), AsByte(y));
            break;
        }
        case 'D': {
            const size_t comma = arg.find(',');
            if (comma == Text::npos) break;
            RepeatOut(AsByte(TextToNumber(arg.substr(0, comma))), AsByte(TextToNumber(arg.substr(comma + 1))));
            break;
        }
        case 'E': ClearToEol(); break;
        case 'H': HighIntensity(); break;
        case 'L': LowIntensity(); break;
        case 'S': ClearScreen(); break;
        default: break;   // C: the centring is done by the door text device
    }
}

Text Flush() {
    Text shown;
    shown.swap(Codes.PendingCode);
    if (shown.size() == 2 && static_cast<uint8_t>(shown[0]) == kBacktick && static_cast<uint8_t>(shown[1]) == kBacktick)
        shown.resize(1);
    return shown;
}

Text BacktickCode(uint8_t c) {
    Text& code = Codes.PendingCode;
    const uint8_t u = UpCaseChar(c);
    if (!IsCodeChar(u)) {
        Text shown;
        shown.swap(code);
        shown.push_back(static_cast<char>(c));
        return shown;
    }
    Append(code, c, kCodeLimit);
    if (code.size() == 2 && !IsCodeLetter(u)) return Flush();
    if (code.size() > 2 && !IsArgumentChar(static_cast<uint8_t>(code.back()))) return Flush();
    if (c != ':') return Text();

    // The last character is taken for the colon even when the colon itself
    // did not fit into the ten characters.
    const Text body = code.substr(1, code.size() - 2);
    code.clear();
    BacktickAction(UpCaseChar(static_cast<uint8_t>(body[0])), body.substr(1));
    return Text();
}

// Language prompts carry their colour as a backtick code in front ("`A14:"),
// but what an information code inserts is not read for codes again: without
// this the caller would see the code itself. The colour codes of the prompt
// are carried out here (they only change the colour state and send colour
// sequences); any other code in it is taken out without acting, so nothing
// here writes and re-enters the expander.
Text PromptText(const Text& prompt) {
    if (prompt.find(static_cast<char>(kBacktick)) == Text::npos) return prompt;
    Text outer;
    outer.swap(Codes.PendingCode);
    Codes.colourCodesOnly = true;
    Text shown;
    for (char ch : prompt) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == kBacktick || !Codes.PendingCode.empty()) shown += BacktickCode(c);
        else shown += ch;
    }
    shown += Flush();   // a code the prompt leaves open is shown as typed
    Codes.colourCodesOnly = false;
    Codes.PendingCode.swap(outer);
    return Cut(shown);
}

Text DisplayFromCode(const Text& name) {
    if (Codes.untrusted > 0) return Text();
    if (Codes.displayDepth >= kMaxCodeDisplayDepth) return Text();
    if (Codes.displayDepth == 0) Codes.nestedDisplays = 0;
    else if (++Codes.nestedDisplays > kMaxNestedCodeDisplays) return Text();
    struct DepthGuard {
        DepthGuard() { ++Codes.displayDepth; }
        ~DepthGuard() { --Codes.displayDepth; }
    } guard;
    if (Kit.DisplayInProgress)
        DoorActions.DisplayFile(name, Text(), Kit.DisplayPaging);
    else
        DoorActions.DisplayFile(name, "sS", true);
    return Text();
}

void CommandFromCode(const Text& command) {
    if (Codes.untrusted > 0) return;
    RegionHandle saved = SaveRegion(1, 1, plat::kColumns, plat::kRows);
    // Only the sysop's screen is handed to the program; the caller keeps his.
    LocalConsole().ClearWindow();
    // A door that ends while the program runs (carrier lost) leaves the
    // screen as it is; the block goes with the handle.
    DoorActions.RunExternal(command);
    RestoreRegion(std::move(saved));
}

// Collects up to '|' (the marker and 80 characters); at '|' hands the text
// on. The collection is emptied first, since what it starts writes through
// this expander again.
Text LineCollection(Text& pending, uint8_t c, bool isFile) {
    if (c != '|') {
        Append(pending, c, kLineLimit);
        return Text();
    }
    const Text line = pending.substr(1);
    pending.clear();
    if (isFile) return DisplayFromCode(line);
    CommandFromCode(line);
    return Text();
}

Text ColourCollection(uint8_t c) {
    Append(Codes.PendingColour, UpCaseChar(c), kColourLimit);
    if (Codes.PendingColour.size() < kColourLimit) return Text();
    const Text digits = Codes.PendingColour.substr(1);
    Codes.PendingColour.clear();
    CurrentAttr() = HexTextToByte(digits);
    SyncRemoteColour();
    return Text();
}

Text PromptCollection(uint8_t c) {
    Append(Codes.PendingPrompt, c, kPromptLimit);
    if (Codes.PendingPrompt.size() < kPromptLimit) return Text();
    const int32_t n = TextToNumber(Codes.PendingPrompt.substr(1));
    Codes.PendingPrompt.clear();
    return PromptText(LanguagePrompt(static_cast<uint16_t>(n)));
}

// ---------------------------------------------------------------------------
// Files read by the information codes
// ---------------------------------------------------------------------------

constexpr uint8_t kDenyWriteRead = 0x20;

Text MessageBaseFile(const char* name) { return AddBackslash(ConfigImage.MessageBaseDirectory()) + name; }

// Word n (0-2) of MSGINFO.BBS: lowest, highest and total messages. A file
// that is missing or shorter than its one record gives "0".
Text MessageInfoWord(int n) {
    plat::File f;
    if (f.Open(MessageBaseFile("MsgInfo.Bbs"), kDenyWriteRead) != 0) return "0";
    ByteImage<6> record;
    size_t got = 0;
    if (f.Read(record.data(), record.size(), &got) != 0 || got < record.size()) return "0";
    return NumberToText(record.Word(static_cast<size_t>(n) * 2));
}

Text UserCount() {
    plat::File f;
    if (f.Open(MessageBaseFile("Users.Bbs"), kDenyWriteRead) != 0) return "0";
    const int64_t size = f.Size();
    if (size < 0) return "0";
    return NumberToText(static_cast<int32_t>(std::min<int64_t>(size / kUserRecordSize, INT32_MAX)));
}

// The name of group number `group` from FGROUPS.RA or MGROUPS.RA.
Text GroupName(const char* fileName, uint16_t group) {
    plat::File f;
    if (f.Open(Directories.StartDirectory + fileName, kDenyWriteRead) != 0 &&
        f.Open(Config.SystemPath + fileName, kDenyWriteRead) != 0)
        return Text();
    if (group == 0) return Text();
    ByteImage<kGroupRecordSize> record;
    size_t got = 0;
    if (f.Seek(static_cast<int64_t>(group - 1) * kGroupRecordSize) != 0) return Text();
    if (f.Read(record.data(), record.size(), &got) != 0 || got < record.size()) return Text();
    return record.GetText(kGroupNameOffset, kGroupNameLength);
}

// ---------------------------------------------------------------------------
// ^K and ^F tables
// ---------------------------------------------------------------------------

Text Number(int64_t v) { return NumberToText(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX))); }

Text WeekdayName() {
    const int weekday = ClockNow().weekday;
    return PromptText(LanguagePrompt(static_cast<uint16_t>(251 + weekday)));
}

Text KCode(uint8_t c) {
    const ExitInfoRecord& e = ExitInfo;
    switch (UpCaseChar(c)) {
        case '1': return Number(e.MessageArea());
        case '2': return Number(e.FileArea());
        case 'A': return Number(e.SystemCalls());
        case 'B': return e.LastCallerName();
        case 'C': return MessageInfoWord(2);
        case 'D': return MessageInfoWord(0);
        case 'E': return MessageInfoWord(1);
        case 'F': return Number(e.PageCount());
        case 'G': return WeekdayName();
        case 'H': return UserCount();
        case 'I': return NowText(false, false);
        case 'J': return PromptText(FormatDate(TodayText(), 0));
        case 'M': return Number(e.MinutesUsedToday());
        case 'N': case 'P': return "00";
        case 'O': return Number(e.TimeLeft());
        case 'R': return Number(static_cast<int32_t>(CallSpeed()));
        case 'S': return WeekdayName().substr(0, 3);
        case 'V': return e.EventStartTime();
        case 'W': return PadLeft(NumberToText(Line.NodeNumber), 2, '0');
        case 'X':
            if (Codes.untrusted == 0 && !Kit.LocalMode) SetDtr(false);
            return Text();
        case '[': Codes.PendingColour = Text(1, kMarker); return Text();
        case '\\': ClearToEol(); return Text();
        case ']': Codes.PendingPrompt = Text(1, kMarker); return Text();
        case '!': Codes.PendingFile = Text(1, kMarker); return Text();
        default: return Text();
    }
}

Text YesNo(bool set) { return PromptText(LanguagePrompt(set ? 117 : 118)); }

// The month name of a date may be a prompt with its colour.
Text Date(const Text& d) { return PromptText(FormatDate(d, 0)); }

// Whole part of a / (b + 1); 0 when the divisor is 0.
Text Ratio(int32_t a, int32_t b) {
    const int64_t divisor = static_cast<int64_t>(b) + 1;
    if (divisor == 0) return "0";
    return Number(static_cast<int64_t>(a) / divisor);
}

Text FCode(uint8_t c) {
    const ExitInfoRecord& e = ExitInfo;
    const uint8_t u = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
    switch (u) {
        case 'A': return e.UserName();
        case 'B': return e.UserLocation();
        case 'C': return "Unknown";
        case 'D': return e.DataPhone();
        case 'E': return e.VoicePhone();
        case 'F': return Date(e.LastCallDate());
        case 'G': return e.LastCallTime();
        case 'H': return FlagsText(e.FlagsA());
        case 'I': return FlagsText(e.FlagsB());
        case 'J': return FlagsText(e.FlagsC());
        case 'K': return FlagsText(e.FlagsD());
        case 'L': return Number(e.NetmailCredit());
        case 'M': return Number(e.MessagesPosted());
        case 'N': return Number(e.HighReadMessage());
        case 'O': return Number(e.SecurityLevel());
        case 'P': return Number(e.TimesCalled());
        case 'Q': return Number(e.UploadFiles());
        case 'R': return Number(e.UploadKilobytes());
        case 'S': return Number(e.DownloadFiles());
        case 'T': return Number(e.DownloadKilobytes());
        case 'U': return Number(e.MinutesUsedToday());
        case 'V': return Number(e.ScreenLength());
        case 'W': {
            const Text name = e.UserName();
            return name.substr(0, name.find(' '));
        }
        case 'X': return YesNo(e.Bit(675, 3));
        case 'Y': return YesNo(e.Bit(675, 2));
        case 'Z': return YesNo(e.Bit(675, 1));
        case '0': return YesNo(e.Bit(675, 6));
        case '1': return YesNo(e.Bit(675, 7));
        case '2': return YesNo(e.Bit(676, 0));
        case '3': return e.UserHandle();
        case '4': return Date(e.FirstCallDate());
        case '5': return Date(e.BirthDate());
        case '6': return Date(e.SubscriptionDate());
        case '8': return YesNo(e.Bit(676, 1));
        case ';': return YesNo(e.Bit(676, 2));
        case '<': return PromptText(LanguagePrompt(static_cast<uint16_t>(476 + e.DateFormat())));
        case '=': return YesNo(!e.ForwardTo().empty());
        case '>': return e.ForwardTo().empty() ? PromptText(LanguagePrompt(489)) : e.ForwardTo();
        case '?': return Ratio(e.DownloadFiles(), e.UploadFiles());
        case '@': return Ratio(e.DownloadKilobytes(), e.UploadKilobytes());
        case '[': return Number(e.SpeedLimitValue());
        case '\\': return LanguageRecord.Name();
        case ']': return e.UserComment();
        case '$': return e.AddressLine1();
        case '%': return e.AddressLine2();
        case '&': return e.AddressLine3();
        case '\'': return PromptText(LanguagePrompt(static_cast<uint16_t>(651 + e.UserSex())));
        case '!': return Text(1, static_cast<char>(e.DefaultProtocol()));
        case '(': return YesNo(e.Bit(676, 7));
        case '#': return GroupName("FGROUPS.RA", e.FileGroup());
        case ')': return GroupName("MGROUPS.RA", e.MessageGroup());
        case '*': return Number(e.FileGroup());
        case '+': return Number(e.MessageGroup());
        default: return Text();
    }
}

Text ControlByte(uint8_t c) {
    switch (c) {
        case 0x01: Heartbeat.WaitForKeyIn("\r"); return Text();
        case 0x06: Codes.fPending = true; return Text();
        case 0x07: SendRemoteChar(7); return Text();
        case 0x0B: Codes.kPending = true; return Text();
        case 0x17: DoorDelay(1000); return Text();
        case 0x18:
            if (ConfigImage.CommandCodesAllowed()) Codes.PendingCommand = Text(1, kMarker);
            return Text();
        case 0x1A: return Text();
        default: return Text(1, static_cast<char>(c));
    }
}

}  // namespace

Text ExpandCode(uint8_t c) {
    if (c == kBacktick || !Codes.PendingCode.empty()) return BacktickCode(c);
    if (!Codes.PendingFile.empty()) return LineCollection(Codes.PendingFile, c, true);
    if (!Codes.PendingCommand.empty()) return LineCollection(Codes.PendingCommand, c, false);
    if (!Codes.PendingColour.empty()) return ColourCollection(c);
    if (!Codes.PendingPrompt.empty()) return PromptCollection(c);
    if (Codes.kPending) {
        Codes.kPending = false;
        return KCode(c);
    }
    if (Codes.fPending) {
        Codes.fPending = false;
        return FCode(c);
    }
    return ControlByte(c);
}

namespace term_internal {

bool CodesIdle() {
    const CodeState& s = Codes;
    return s.PendingCode.empty() && s.PendingFile.empty() && s.PendingCommand.empty() && s.PendingColour.empty() &&
           s.PendingPrompt.empty() && !s.kPending && !s.fPending;
}

}  // namespace term_internal

void SetUntrustedText(bool on) {
    if (on) {
        ++Codes.untrusted;
        return;
    }
    if (Codes.untrusted == 0) return;
    if (--Codes.untrusted > 0) return;
    // What caller-written text left half-collected must not be finished by
    // the door's own text that follows: the file name or command line would
    // still be the caller's.
    Codes.PendingFile.clear();
    Codes.PendingCommand.clear();
    Codes.kPending = false;
}

void ResetCodeState() {
    Codes = CodeState();
    term_internal::ResetAvatarState();
    term_internal::ResetAnsiState();
}

}  // namespace mivo
