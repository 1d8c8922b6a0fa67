// The sysop's status line: two rows at the bottom of the local screen, nine
// pages of information about the caller and the call, and page 10 for none.
// It is written straight into the cell buffer and never reaches the caller.
#include <algorithm>

#include "kit/input/input.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"

namespace mivo {

namespace {

constexpr size_t kWidth = 80;

// Every step of a row is held to the width of the screen.
Text Row(const Text& t) { return Cut(t, kWidth); }
Text Num(int32_t n) { return NumberToText(n); }
// The width is narrowed to a byte for PadRight, so it must stay below 256; the largest passed here
// is 79, from page 7 with an empty right-hand text.
Text PadTo(const Text& t, size_t width) { return Row(PadRight(t, static_cast<uint8_t>(width))); }

// The kit's own texts of pages 6 and 7.
const char kKitInfo1[] = "MIVO door kit v3.00 for RemoteAccess";
const char kKitInfo2[] = "Sysop keys: F1-F8 information, F9 help, F10 status line off";
const char kNoEmsiNotice[] = "This call was not set up with EMSI: no EMSI details to show.";
const char kEmsiCaption1[] = "EMSI: ";
const char kEmsiCaption2[] = "EMSI: ";

// The two rows of a page. A row left empty is still written out padded to full width, so it blanks
// what stood there.
struct Lines {
    Text one, two;
};

Lines Page1() {
    Lines l;
    // A drop file of another BBS may not say where the caller is (DOOR32.SYS
    // has no such line): the place is then left out, not shown as " of ".
    Text t = ExitInfo.UserName();
    if (!Kit.DropFileRun || !ExitInfo.UserLocation().empty()) t += " of " + ExitInfo.UserLocation();
    t += " at " + Num(static_cast<int32_t>(CallSpeed()));
    if (ExitInfo.ErrorFreeConnect()) {
        Text suffix = ModemImage.ErrorFreeSuffix();
        if (suffix.empty() || suffix[0] != '/') t += "/";
        t += suffix;
    }
    t = Row(t + " bps");
    if (ExitInfo.EmsiCall()) t = Row(PadRight(Cut(t, 50), 51) + "[EMSI]");
    t = Row(PadRight(Cut(t, 57), 58) + "[PAGE " + (PagingAllowed() ? "ON" : "OFF") + "]");
    t = Row(PadTo(t, 69) + "[Line:" + PadLeft(Num(Line.NodeNumber), 2) + "]");
    l.one = t;

    Text u = "Security: " + PadRight(Num(ExitInfo.SecurityLevel()), 5) + " Time: " + Num(ExitInfo.TimeLeft()) + " mins ";
    u = Row(u);
    if (ExitInfo.SysopNext()) u = Row(PadTo(u, 38) + "[SN]");
    if (ExitInfo.RipMode()) {
        u = Row(PadTo(u, 43) + "[RIP]");
    } else {
        if (Screen.AnsiMode) u = Row(PadTo(u, 43) + "[ANSI]");
        if (Screen.AvatarMode) u = Row(PadTo(u, 50) + "[AVT]");
    }
    l.two = Row(PadTo(u, 69) + "[F9]=Help");
    return l;
}

Lines Page2() {
    Lines l;
    l.one = Row(Cut(PadRight("Voice#: " + ExitInfo.VoicePhone(), 22), 29) + "Last Call    : " + ExitInfo.LastCallTime() +
                " on " + FormatDate(ExitInfo.LastCallDate(), 4) + "  First Call : " +
                FormatDate(ExitInfo.FirstCallDate(), 4));
    Text u = Row(Cut(PadRight("Data #: " + ExitInfo.DataPhone(), 22), 29) + "Times Called : " + Num(ExitInfo.TimesCalled()));
    u = Row(PadTo(u, 47) + "Age : " + Num(CallerAge()));
    // The age before this is also 0 when the birth date cannot be used.
    l.two = Row(PadTo(u, 58) + "Birthdate : " + FormatDate(ExitInfo.BirthDate(), 4));
    return l;
}

Lines Page3() {
    Lines l;
    l.one = Row(PadTo("UpLoads: " + Num(ExitInfo.UploadKilobytes()) + "k, " + Num(ExitInfo.UploadFiles()) + " files", 32) +
                "Downloads: " + Num(ExitInfo.DownloadKilobytes()) + "k, " + Num(ExitInfo.DownloadFiles()) + " files");
    l.two = Row("Flags: (A):" + FlagsText(ExitInfo.FlagsA()) + "  (B):" + FlagsText(ExitInfo.FlagsB()) +
                "  (C):" + FlagsText(ExitInfo.FlagsC()) + "  (D):" + FlagsText(ExitInfo.FlagsD()));
    return l;
}

Lines Page4() {
    Lines l;
    Text t = Row("Last Caller: " + ExitInfo.LastCallerName() + "    Total System Calls : " + Num(ExitInfo.SystemCalls()));
    // The time is read as the page is built, so the clock moves only when the page is drawn again.
    l.one = Row(PadTo(t, 67) + "[Time:" + NowText(false) + "]");
    Text u;
    if (ExitInfo.EventStatus() == 1) {
        u = "Next Event: " + ExitInfo.EventStartTime() + ", " + "errlvl: " + Num(ExitInfo.EventErrorLevel());
    } else {
        u = "Next Event: none, errlvl: 0";
    }
    Text comment = Trim(ExitInfo.UserComment());
    // The comment was trimmed first, so one of blanks alone adds no caption.
    if (!comment.empty()) u += ", Com: " + comment;
    l.two = Row(u);
    return l;
}

Lines Page5() {
    Lines l;
    Text t = Row(PadTo("Msgs posted    : " + Num(ExitInfo.MessagesPosted()), 29) + "Highread : " + Num(ExitInfo.HighReadMessage()));
    Text name = LanguageRecord.Name();
    // Right-aligns the language name to end at column 65: a name of 7 characters starts after 58.
    // A name of 65 or more gets width 0, as the unsigned subtraction would wrap.
    size_t width = name.size() < 65 ? 65 - name.size() : 0;
    t = Row(PadTo(t, width) + name);
    l.one = Row(PadTo(t, 67) + "Group : " + Num(ExitInfo.UserGroup()));
    l.two = Row(PadTo("Netmail credit : " + Num(ExitInfo.NetmailCredit()), 29) + "Handle   : " + ExitInfo.UserHandle());
    return l;
}

// Takes at most 81 characters; from 82 on, the unsigned subtraction wraps. A text of 36 gets 22
// leading blanks.
Text Centred(const Text& t) { return Row(Text(40 - t.size() / 2, ' ') + t); }

Lines Page6() { return {Centred(kKitInfo1), Centred(kKitInfo2)}; }

Lines Page7() {
    Lines l;
    if (!ExitInfo.EmsiCall()) {
        l.one = Row(kNoEmsiNotice);
        return l;
    }
    Text emsi2 = ExitInfo.EmsiText2();
    Text one = Row(kEmsiCaption1 + emsi2);
    Text two;
    // The test is on the bare text because the caption itself holds a space, which would send a
    // single word down to the second row. With "AB CD" the first row keeps "EMSI: AB " and "CD"
    // moves down.
    if (emsi2.find(' ') != Text::npos) {
        // The last word goes to the second row, so a long text is not cut
        // in the middle of a word.
        size_t space = one.rfind(' ');
        if (space != Text::npos) {
            two = one.substr(space + 1);
            one.erase(space + 1);
        }
    }
    Text emsi1 = ExitInfo.EmsiText1();
    two = Row(kEmsiCaption2 + two);
    size_t width = emsi1.size() < 79 ? 79 - emsi1.size() : 0;
    l.one = one;
    l.two = Row(PadTo(two, width) + emsi1);
    return l;
}

Lines Page9() {
    Lines l;
    // No key edits the caller's record (Alt-E reaches the door as the
    // extended key it is), so the help names none.
    l.one = "ALT: [C]hat [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS";
    l.two = "     [S]ecurity [O]verride Paging  \x18-Inc Time \x19-Dec Time  [F1]-[F7]=Extra Stats";
    return l;
}

Lines BuildPage(uint8_t page) {
    switch (page) {
    case 1: return Page1();
    case 2: return Page2();
    case 3: return Page3();
    case 4: return Page4();
    case 5: return Page5();
    case 6: return Page6();
    case 7: return Page7();
    case 9: return Page9();
    // Pages 8 and 10 have no builder and come out as two blank rows.
    default: return {};
    }
}

}  // namespace

uint8_t StatusAttribute() {
    // Foreground sits in the low four bits and background above them: 14 on 1 gives 30.
    return static_cast<uint8_t>(ConfigImage.StatusForeground() + 16 * ConfigImage.StatusBackground());
}

uint8_t HighlightAttribute() {
    // Bit 7 is the blink bit of a PC text attribute.
    return static_cast<uint8_t>((ConfigImage.HighlightForeground() + 16 * ConfigImage.HighlightBackground()) | 0x80);
}

void ShowStatusPage(uint8_t page, bool redraw) {
    uint8_t shown = ExitInfo.StatusPage();
    if (!redraw && page == shown) return;
    if (page == 0 || page > kNoStatusLinePage) return;

    Lines lines = BuildPage(page);
    plat::Console& con = LocalConsole();
    uint8_t kept = con.attr;
    con.attr = page == kNoStatusLinePage ? 7 : StatusAttribute();
    if (!(page == kNoStatusLinePage && shown == kNoStatusLinePage)) {
        WriteVideoDirect(0, 23, PadRight(lines.one, kWidth));
        WriteVideoDirect(0, 24, PadRight(lines.two, kWidth));
    }
    if (page == 1 && ExitInfo.WantsChat()) {
        con.attr = HighlightAttribute();
        WriteVideoDirect(56, 24, "[WANTS CHAT]");
    }
    con.attr = kept;

    // Door output keeps off the status rows while a page is shown.
    int column = con.WindowLeft() + con.WhereX() - 1;
    int row = con.WindowTop() + con.WhereY() - 1;
    int bottom = page == kNoStatusLinePage ? plat::kRows : 23;
    con.SetWindow(1, 1, plat::kColumns, bottom);
    con.GotoXY(column, std::min(row, bottom));

    ExitInfo.SetStatusPage(page);
}

uint8_t CallerAge() {
    Text birth = ExitInfo.BirthDate();
    // Month, day and year are read at offsets 0, 3 and 6. A field past the end reads as 0, so an
    // empty date fails the month check and gives age 0.
    auto field = [&](size_t from) { return from < birth.size() ? TextToNumber(birth.substr(from, 2)) : 0; };
    int32_t month = field(0), day = field(3), year = field(6);
    if (year < 0 || year > 99 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
    plat::DateTime today = ClockNow();
    // The record keeps two digits of the year. A year up to this year's two
    // digits is taken as this century, a later one as the century before, so
    // callers born in the 1900s do not all come out as 0.
    int32_t current = today.year % 100;
    int32_t century = today.year - current;
    // In 2024 a year of 24 gives 2024 and 25 gives 1925.
    int32_t born = year <= current ? century + year : century - 100 + year;
    // Counts as if this year's birthday were still to come; the next line adds the year from the
    // birthday on. A birth date later this year gives -1, which the clamp turns into 0.
    int32_t age = today.year - born - 1;
    if (today.month > month || (today.month == month && today.day >= day)) ++age;
    return static_cast<uint8_t>(std::clamp(age, 0, 99));
}

}  // namespace mivo
