// The files through which the nodes of a RemoteAccess system tell each other
// what their callers do (USERDOES.<node>), the BBS's system log, and the
// sysop's paging status (PAGESTAT.RA) with the rule for the paging hours.
#include "kit/radata/radata.h"

namespace mivo {

PageStatState PageStat;

namespace {


Text UserDoesName() { return SemaphoreDirectory() + "UserDoes." + NumberToText(Line.NodeNumber); }
Text PageStatName() { return Config.SystemPath + "PAGESTAT.RA"; }

}  // namespace

Text SemaphoreDirectory() {
    const Text directory = AddBackslash(ConfigImage.SemaphoreDirectoryText());
    return directory.empty() ? Config.SystemPath : directory;
}

void WriteUserDoes(const Text& text) {
    const Text line = Cut(text, 70) + "\r\n";
    if (!ConfigImage.MultiLine()) return;
    // Other nodes read this file at any moment: the line goes in with one
    // write, never seen half written. A failure only leaves the other nodes
    // uninformed; a lock another program keeps on it for longer than a save
    // takes is worth the sysop's hearing, since that program is stuck.
    const Text name = UserDoesName();
    if (plat::RewriteFile(name, line.data(), line.size()) == plat::kLockViolation)
        ReportToSysop(HostNameOf(name) + " is locked by another program; this node's activity is not written");
}

void DeleteUserDoes() { plat::DeleteFile(UserDoesName()); }

Text BbsLogName() {
    Text name = ConfigImage.LogFileName();
    // While the field still holds the start-up preset, the preset is meant
    // as it was given, whatever its length.
    if (!Config.PresetLogName.empty() && name == Cut(Config.PresetLogName, 60)) name = Config.PresetLogName;
    for (char& c : name) c = static_cast<char>(UpCaseChar(static_cast<uint8_t>(c)));
    const size_t mark = name.find("*N");
    if (mark != Text::npos) name.replace(mark, 2, NumberToText(Line.NodeNumber));
    return name;
}

int WriteBbsLog(const Text& text) {
    Text line = "> ";
    if (!ConfigImage.ShortLog()) {
        // The log is plain text for the sysop: the month name goes in
        // without the colour code a .RAL file may give it.
        const bool colours = Language.LanguageColours;
        Language.LanguageColours = false;
        line += Cut(FormatDate(TodayText(), 4), 6) + " ";
        Language.LanguageColours = colours;
    }
    line += NowText(true) + " ";
    // The tag names the program and the line: RemoteAccess's own form, and
    // under another BBS the door kit's (MV), which is no RemoteAccess line.
    const Text tag = Kit.DropFileRun ? "MV" : "RA";
    line += ConfigImage.ShortLog() ? Text(" ") : tag + PadLeft(NumberToText(Line.NodeNumber), 2, '0') + " ";
    line += text + "\r\n";

    // Several nodes log to the same file: the whole line goes out in one
    // write on a file opened for appending, so lines never interleave.
    const Text name = BbsLogName();
    plat::File log;
    int error = log.OpenAppend(name);
    if (error == plat::kOk) {
        error = log.Write(line.data(), line.size());
        const int closeError = log.Close();
        if (error == plat::kOk) error = closeError;
    }
    if (error != plat::kOk) {
        // The line is not lost without a word: the sysop reads it, and why
        // the log did not take it, on standard error after the end.
        plat::KeepConsoleMessage("The BBS log " + HostNameOf(name) + " could not be written (" + plat::LastFileErrorText() +
                                 "); its line was: " + line);
    }
    return error;
}

void ReportToSysop(const Text& line) {
    // One line of plain text whatever the names in it hold (a damaged file,
    // a caller's handle): a control byte is shown as '?'.
    Text plain = line;
    for (char& c : plain) {
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
    }
    // A log that failed has kept the line for standard error already.
    if (WriteBbsLog(plain) == plat::kOk) plat::KeepConsoleMessage(plain + "\r\n");
}

Text HostNameOf(const Text& dosName) { return plat::HostPath(dosName, true).value_or(dosName); }

uint8_t ReadPageStat() {
    // Another BBS keeps no PAGESTAT.RA: the sysop's choice lasts the run.
    if (Kit.DropFileRun) return PageStat.PagingStatus;
    uint8_t status = 1;
    plat::File file;
    // Read as the file is now, not from a cache; a file that another
    // program holds is read no more than a missing one (paging by the
    // hours), without waiting, since the status line asks every minute.
    if (file.Open(PageStatName(), plat::kModeReadDenyWrite, plat::kOpenFresh) != plat::kOk) return status;
    char buffer[256];
    size_t got = 0;
    int error = file.Read(buffer, sizeof buffer, &got);
    Text reason = error != plat::kOk ? FileFailure(file, "read failed") : Text();
    const Text host = file.HostName();
    const int closeError = file.Close();
    if (error == plat::kOk && closeError != plat::kOk) reason = host + ": close failed: " + plat::LastFileErrorText();
    if (error == plat::kOk) error = closeError;
    if (error != plat::kOk) RunError(error, reason);
    // The first line, up to 255 characters.
    size_t length = 0;
    while (length < got && length < kMaxText && buffer[length] != '\r' && buffer[length] != '\n' &&
           buffer[length] != '\x1A') {
        ++length;
    }
    int32_t value = 0;
    if (ParseNumber(Text(buffer, length), &value)) status = static_cast<uint8_t>(value & 0xFF);
    return status;
}

void WritePageStat(uint8_t status) {
    if (Kit.DropFileRun) {
        PageStat.PagingStatus = status;
        return;
    }
    // The BBS and the other nodes read the status at any time: the line
    // goes in with one write, in the file as the BBS made it. A lock that
    // another program keeps on it for longer than a save takes is no fault
    // of the file: the sysop hears of it and the door goes on.
    const Text line = NumberToText(status) + "\r\n";
    const Text name = PageStatName();
    const int error = plat::RewriteFile(name, line.data(), line.size());
    if (error == plat::kLockViolation) {
        ReportToSysop(HostNameOf(name) + " is locked by another program; the paging status " + NumberToText(status) +
                      " is not written");
        return;
    }
    if (error != plat::kOk) RunError(error, HostNameOf(name) + " not written: " + plat::LastFileErrorText());
}

bool PagingAllowed() {
    const int weekday = ClockNow().weekday;
    const uint8_t status = ReadPageStat();
    if (status == 2) return false;
    if (status == 3) return true;
    // Every other status, like a missing or unreadable number, means paging
    // by the hours of CONFIG.RA.
    const Text start = ConfigImage.PagingStart(weekday);
    const Text end = ConfigImage.PagingEnd(weekday);
    const Text now = NowText();
    // HH:MM texts order as the times do. Both bounds are exclusive.
    if (start < end) return start < now && now < end;
    return now > start || now < end;   // hours past midnight, or start equal to end
}

}  // namespace mivo
