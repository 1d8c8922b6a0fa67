// The inline code language of door text: backtick codes for colour, cursor
// and clearing, ^F and ^K information codes, the collecting ^K forms and the
// single control bytes. The state of an expander lives in its own record and
// survives between writes, so a code may be split across them; a measuring
// copy carries out nothing and only says what would be shown.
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

using State = CodeExpander::State;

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

void BacktickAction(State& s, uint8_t letter, const Text& arg) {
    if (s.measuring) return;
    if (s.colourCodesOnly && !IsColourLetter(letter)) return;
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

Text Flush(State& s) {
    Text shown;
    shown.swap(s.PendingCode);
    if (shown.size() == 2 && static_cast<uint8_t>(shown[0]) == kBacktick && static_cast<uint8_t>(shown[1]) == kBacktick)
        shown.resize(1);
    return shown;
}

Text BacktickCode(State& s, uint8_t c) {
    Text& code = s.PendingCode;
    const uint8_t u = UpCaseChar(c);
    if (!IsCodeChar(u)) {
        Text shown;
        shown.swap(code);
        shown.push_back(static_cast<char>(c));
        return shown;
    }
    Append(code, c, kCodeLimit);
    if (code.size() == 2 && !IsCodeLetter(u)) return Flush(s);
    if (code.size() > 2 && !IsArgumentChar(static_cast<uint8_t>(code.back()))) return Flush(s);
    if (c != ':') return Text();

    // The last character is taken for the colon even when the colon itself
    // did not fit into the ten characters.
    const Text body = code.substr(1, code.size() - 2);
    code.clear();
    BacktickAction(s, UpCaseChar(static_cast<uint8_t>(body[0])), body.substr(1));
    return Text();
}

// Language prompts carry their colour as a backtick code in front ("`A14:"),
// but what an information code inserts is not read for codes again: without
// this the caller would see the code itself. The colour codes of the prompt
// are carried out here (they only change the colour state and send colour
// sequences); any other code in it is taken out without acting, so nothing
// here writes and re-enters the expander.
Text PromptText(State& s, const Text& prompt) {
    if (prompt.find(static_cast<char>(kBacktick)) == Text::npos) return prompt;
    Text outer;
    outer.swap(s.PendingCode);
    s.colourCodesOnly = true;
    Text shown;
    for (char ch : prompt) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == kBacktick || !s.PendingCode.empty()) shown += BacktickCode(s, c);
        else shown += ch;
    }
    shown += Flush(s);   // a code the prompt leaves open is shown as typed
    s.colourCodesOnly = false;
    s.PendingCode.swap(outer);
    return Cut(shown);
}

Text DisplayFromCode(State& s, const Text& name) {
    if (s.untrusted > 0 || s.measuring) return Text();
    if (s.displayDepth >= kMaxCodeDisplayDepth) return Text();
    if (s.displayDepth == 0) s.nestedDisplays = 0;
    else if (++s.nestedDisplays > kMaxNestedCodeDisplays) return Text();
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard{s.displayDepth};
    if (Kit.DisplayInProgress)
        DoorActions.DisplayFile(name, Text(), Kit.DisplayPaging);
    else
        DoorActions.DisplayFile(name, "sS", true);
    return Text();
}

void CommandFromCode(State& s, const Text& command) {
    if (s.untrusted > 0 || s.measuring) return;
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
Text LineCollection(State& s, Text& pending, uint8_t c, bool isFile) {
    if (c != '|') {
        Append(pending, c, kLineLimit);
        return Text();
    }
    const Text line = pending.substr(1);
    pending.clear();
    if (isFile) return DisplayFromCode(s, line);
    CommandFromCode(s, line);
    return Text();
}

Text ColourCollection(State& s, uint8_t c) {
    Append(s.PendingColour, UpCaseChar(c), kColourLimit);
    if (s.PendingColour.size() < kColourLimit) return Text();
    const Text digits = s.PendingColour.substr(1);
    s.PendingColour.clear();
    if (s.measuring) return Text();
    CurrentAttr() = HexTextToByte(digits);
    SyncRemoteColour();
    return Text();
}

Text PromptCollection(State& s, uint8_t c) {
    Append(s.PendingPrompt, c, kPromptLimit);
    if (s.PendingPrompt.size() < kPromptLimit) return Text();
    const int32_t n = TextToNumber(s.PendingPrompt.substr(1));
    s.PendingPrompt.clear();
    return PromptText(s, LanguagePrompt(static_cast<uint16_t>(n)));
}

// ---------------------------------------------------------------------------
// Files read by the information codes
// ---------------------------------------------------------------------------


Text MessageBaseFile(const char* name) { return AddBackslash(ConfigImage.MessageBaseDirectory()) + name; }

// Word n (0-2) of MSGINFO.BBS: lowest, highest and total messages. A file
// that is missing or shorter than its one record gives "0".
Text MessageInfoWord(int n) {
    plat::File f;
    if (f.Open(MessageBaseFile("MsgInfo.Bbs"), plat::kModeReadDenyWrite) != 0) return "0";
    ByteImage<6> record;
    size_t got = 0;
    if (f.Read(record.data(), record.size(), &got) != 0 || got < record.size()) return "0";
    return NumberToText(record.Word(static_cast<size_t>(n) * 2));
}

Text UserCount() {
    plat::File f;
    if (f.Open(MessageBaseFile("Users.Bbs"), plat::kModeReadDenyWrite) != 0) return "0";
    const int64_t size = f.Size();
    if (size < 0) return "0";
    return NumberToText(static_cast<int32_t>(std::min<int64_t>(size / kUserRecordSize, INT32_MAX)));
}

// The name of group number `group` from FGROUPS.RA or MGROUPS.RA.
Text GroupName(const char* fileName, uint16_t group) {
    plat::File f;
    if (f.Open(Directories.StartDirectory + fileName, plat::kModeReadDenyWrite) != 0 &&
        f.Open(Config.SystemPath + fileName, plat::kModeReadDenyWrite) != 0)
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

Text WeekdayName(State& s) {
    const int weekday = ClockNow().weekday;
    return PromptText(s, LanguagePrompt(static_cast<uint16_t>(251 + weekday)));
}

Text KCode(State& s, uint8_t c) {
    const ExitInfoRecord& e = ExitInfo;
    switch (UpCaseChar(c)) {
        case '1': return Number(e.MessageArea());
        case '2': return Number(e.FileArea());
        case 'A': return Number(e.SystemCalls());
        case 'B': return InertData(e.LastCallerName());
        case 'C': return MessageInfoWord(2);
        case 'D': return MessageInfoWord(0);
        case 'E': return MessageInfoWord(1);
        case 'F': return Number(e.PageCount());
        case 'G': return WeekdayName(s);
        case 'H': return UserCount();
        case 'I': return NowText(false, false);
        case 'J': return PromptText(s, FormatDate(TodayText(), 0));
        case 'M': return Number(e.MinutesUsedToday());
        case 'N': case 'P': return "00";
        case 'O': return Number(e.TimeLeft());
        case 'R': return Number(static_cast<int32_t>(CallSpeed()));
        case 'S': return WeekdayName(s).substr(0, 3);
        case 'V': return InertData(e.EventStartTime());
        case 'W': return PadLeft(NumberToText(Line.NodeNumber), 2, '0');
        case 'X':
            if (s.untrusted == 0 && !s.measuring && !Kit.LocalMode) SetDtr(false);
            return Text();
        case '[': s.PendingColour = Text(1, kMarker); return Text();
        case '\\':
            if (!s.measuring) ClearToEol();
            return Text();
        case ']': s.PendingPrompt = Text(1, kMarker); return Text();
        case '!': s.PendingFile = Text(1, kMarker); return Text();
        default: return Text();
    }
}

Text YesNo(State& s, bool set) { return PromptText(s, LanguagePrompt(set ? 117 : 118)); }

// The month name of a date may be a prompt with its colour.
Text Date(State& s, const Text& d) { return PromptText(s, FormatDate(d, 0)); }

// Whole part of a / (b + 1); 0 when the divisor is 0.
Text Ratio(int32_t a, int32_t b) {
    const int64_t divisor = static_cast<int64_t>(b) + 1;
    if (divisor == 0) return "0";
    return Number(static_cast<int64_t>(a) / divisor);
}

// The caller's texts, and what the BBS's records hold of other callers, are
// data: a control byte in them is shown as the stand-in, never sent on.
Text FCode(State& s, uint8_t c) {
    const ExitInfoRecord& e = ExitInfo;
    switch (UpCaseChar(c)) {
        case 'A': return InertData(e.UserName());
        case 'B': return InertData(e.UserLocation());
        case 'C': return "Unknown";
        case 'D': return InertData(e.DataPhone());
        case 'E': return InertData(e.VoicePhone());
        case 'F': return Date(s, e.LastCallDate());
        case 'G': return InertData(e.LastCallTime());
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
            return InertData(name.substr(0, name.find(' ')));
        }
        case 'X': return YesNo(s, e.Bit(675, 3));
        case 'Y': return YesNo(s, e.Bit(675, 2));
        case 'Z': return YesNo(s, e.Bit(675, 1));
        case '0': return YesNo(s, e.Bit(675, 6));
        case '1': return YesNo(s, e.Bit(675, 7));
        case '2': return YesNo(s, e.Bit(676, 0));
        case '3': return InertData(e.UserHandle());
        case '4': return Date(s, e.FirstCallDate());
        case '5': return Date(s, e.BirthDate());
        case '6': return Date(s, e.SubscriptionDate());
        case '8': return YesNo(s, e.Bit(676, 1));
        case ';': return YesNo(s, e.Bit(676, 2));
        case '<': return PromptText(s, LanguagePrompt(static_cast<uint16_t>(476 + e.DateFormat())));
        case '=': return YesNo(s, !e.ForwardTo().empty());
        case '>': return e.ForwardTo().empty() ? PromptText(s, LanguagePrompt(489)) : InertData(e.ForwardTo());
        case '?': return Ratio(e.DownloadFiles(), e.UploadFiles());
        case '@': return Ratio(e.DownloadKilobytes(), e.UploadKilobytes());
        case '[': return Number(e.SpeedLimitValue());
        case '\\': return LanguageRecord.Name();
        case ']': return InertData(e.UserComment());
        case '$': return InertData(e.AddressLine1());
        case '%': return InertData(e.AddressLine2());
        case '&': return InertData(e.AddressLine3());
        case '\'': return PromptText(s, LanguagePrompt(static_cast<uint16_t>(651 + e.UserSex())));
        case '!': return InertData(Text(1, static_cast<char>(e.DefaultProtocol())));
        case '(': return YesNo(s, e.Bit(676, 7));
        case '#': return InertData(GroupName("FGROUPS.RA", e.FileGroup()));
        case ')': return InertData(GroupName("MGROUPS.RA", e.MessageGroup()));
        case '*': return Number(e.FileGroup());
        case '+': return Number(e.MessageGroup());
        default: return Text();
    }
}

// The control bytes a picture holds as characters (SetPicture).
bool IsPictureCharacter(uint8_t c) { return c == 0x01 || c == 0x06 || c == 0x0B || c == 0x17 || c == 0x18 || c == 0x1A; }

Text ControlByte(State& s, uint8_t c) {
    if ((s.picture > 0 || s.pieceIsPicture) && IsPictureCharacter(c)) return Text(1, static_cast<char>(c));
    switch (c) {
        case 0x01:
            if (!s.measuring) Heartbeat.WaitForKeyIn("\r");
            return Text();
        case 0x06: s.fPending = true; return Text();
        case 0x07:
            if (!s.measuring) SendRemoteChar(7);
            return Text();
        case 0x0B: s.kPending = true; return Text();
        case 0x17:
            if (!s.measuring) DoorDelay(1000);
            return Text();
        case 0x18:
            if (ConfigImage.CommandCodesAllowed()) s.PendingCommand = Text(1, kMarker);
            return Text();
        case 0x1A: return Text();
        default: return Text(1, static_cast<char>(c));
    }
}

}  // namespace

Text CodeExpander::Expand(uint8_t c) {
    State& s = state_;
    if (c == kBacktick || !s.PendingCode.empty()) return BacktickCode(s, c);
    if (!s.PendingFile.empty()) return LineCollection(s, s.PendingFile, c, true);
    if (!s.PendingCommand.empty()) return LineCollection(s, s.PendingCommand, c, false);
    if (!s.PendingColour.empty()) return ColourCollection(s, c);
    if (!s.PendingPrompt.empty()) return PromptCollection(s, c);
    if (s.kPending) {
        s.kPending = false;
        return KCode(s, c);
    }
    if (s.fPending) {
        s.fPending = false;
        return FCode(s, c);
    }
    return ControlByte(s, c);
}

bool CodeExpander::Idle() const {
    const State& s = state_;
    return s.PendingCode.empty() && s.PendingFile.empty() && s.PendingCommand.empty() && s.PendingColour.empty() &&
           s.PendingPrompt.empty() && !s.kPending && !s.fPending;
}

void CodeExpander::SetUntrusted(bool on) {
    State& s = state_;
    if (on) {
        ++s.untrusted;
        return;
    }
    if (s.untrusted == 0) return;
    if (--s.untrusted > 0) return;
    // What caller-written text left half-collected must not be finished by
    // the door's own text that follows: the file name or command line would
    // still be the caller's.
    s.PendingFile.clear();
    s.PendingCommand.clear();
    s.kPending = false;
}

void CodeExpander::SetPicture(bool on) {
    State& s = state_;
    if (on) ++s.picture;
    else if (s.picture > 0) --s.picture;
}

CodeExpander CodeExpander::Measuring() const {
    CodeExpander copy = *this;
    copy.state_.measuring = true;
    return copy;
}

CodeExpander CodeExpander::Between() const {
    CodeExpander copy;
    copy.state_.untrusted = state_.untrusted;
    copy.state_.picture = state_.picture;
    copy.state_.displayDepth = state_.displayDepth;
    copy.state_.nestedDisplays = state_.nestedDisplays;
    copy.state_.measuring = state_.measuring;
    return copy;
}

Text ExpandCode(uint8_t c) { return Interpreters.Codes.Expand(c); }

Text InertData(const Text& stored) {
    Text shown = stored;
    for (char& ch : shown) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x20 || c == 0x7F) ch = kControlStandIn;
    }
    return shown;
}

Text InertText(const Text& stored) {
    Text shown;
    shown.reserve(stored.size());
    for (char ch : InertData(stored)) {
        shown += ch;
        if (static_cast<uint8_t>(ch) == kBacktick) shown += ch;
    }
    return shown;
}

void SetUntrustedText(bool on) { Interpreters.Codes.SetUntrusted(on); }
void SetPictureText(bool on) { Interpreters.Codes.SetPicture(on); }

void ResetCodeState() { Interpreters = OutputInterpreters(); }

}  // namespace mivo
