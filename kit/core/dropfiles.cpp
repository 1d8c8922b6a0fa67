// Finding RemoteAccess and moving the drop files: EXITINFO.BBS in and out of
// ExitInfo, the COM port from DORINFO1.DEF, and the caller's USERON.BBS record.
#include <vector>

#include "kit/core/core.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "kit/util/util.h"
#include "platform/platform.h"

namespace mivo {

UserOnState UserOn;

namespace {

constexpr size_t kUserOnSize = UserOnRecordImage::kSize;

// The first lines of a text file ended by CR LF (or a lone LF), each cut to
// maxLength characters.
std::vector<Text> ReadTextLines(plat::File& file, size_t count, size_t maxLength) {
    std::vector<Text> lines;
    Text line;
    bool lineOpen = false;
    uint8_t buffer[512];
    while (lines.size() < count) {
        size_t got = 0;
        const int rc = file.Read(buffer, sizeof buffer, &got);
        if (rc != plat::kOk) RunError(rc);
        if (got == 0) break;
        for (size_t i = 0; i < got && lines.size() < count; ++i) {
            const uint8_t c = buffer[i];
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
                lineOpen = false;
            } else if (c != '\r') {
                // The rest of an overlong line is read past, not kept.
                if (line.size() < maxLength) line += static_cast<char>(c);
                lineOpen = true;
            }
        }
    }
    if (lineOpen && lines.size() < count) lines.push_back(line);
    return lines;
}

}  // namespace

bool FindRaFile(const Text& fileName, const Text& variableName) {
    if (plat::FindFirst(fileName, 0x3F)) return true;
    const Text directory = AddBackslash(plat::GetEnv(UpCaseText(variableName)));
    return plat::FindFirst(directory + fileName, 0x3F);
}

void DetectBbs() {
    DoorRun.BbsState = BbsKind::None;
    Kit.DropFileRun = false;
    if (FindRaFile("CONFIG.RA", "RA")) {
        DoorRun.BbsState = BbsKind::RemoteAccess;
        const bool usable = FindSystemPath();
        // A single-line system keeps EXITINFO.BBS in its system directory.
        if (!ConfigImage.MultiLine()) DoorRun.ExitInfoPath = plat::FullPath(Config.SystemPath + "EXITINFO.BBS");
        if (!usable) DoorRun.BbsState = BbsKind::None;
    }
    if (DoorRun.BbsState == BbsKind::None) {
        WriteConsoleLine(Config.ConfigLoaded ? " \xFE Incompatible Remote Access version"
                                             : " \xFE No BBS system detected, halting !");
        // A CONFIG.RA that was read but cannot be used: the sysop reads
        // which one, and what it holds.
        if (Config.ConfigLoaded) {
            const uint16_t version = ConfigImage.Version();
            ReportToSysop(Config.ConfigHostName + " is " + GroupedNumber(Config.ConfigSize) + " bytes with version " +
                          HexByteText(version >> 8) + HexByteText(version) +
                          "h; the door needs the CONFIG.RA of RemoteAccess 2.00 or later (version 0200h)");
        }
        EndDoor(0);
    }
}

void ReadExitInfo() {
    plat::File file;
    // The BBS, or a program the door ran, may be writing the record at this
    // moment: its lock is waited for, with the watches running, and the
    // record is read as it is now.
    const uint8_t options = plat::kOpenWaitForLock | plat::kOpenFresh;
    bool read = file.Open(DoorRun.ExitInfoPath, plat::kModeReadDenyWrite, options) == plat::kOk;
    Text why = read ? Text() : "could not be opened: " + plat::LastFileErrorText();
    // A file shorter than the record is no record of a call: the BBS did not
    // finish writing it, or it is not the BBS's. It fails like a file that
    // cannot be read, and the record in memory stays as it was (after an
    // external program, the one that goes back to the BBS).
    ExitInfoRecord image = ExitInfo;
    if (read) {
        const size_t got = ReadOrFail(file, image.data(), image.size());
        read = got == image.size();
        if (!read) why = "is " + GroupedNumber(static_cast<int64_t>(got)) + " bytes; the record is " + GroupedNumber(image.size());
        CloseOrFail(file);
    }
    if (!read) {
        WriteConsoleLine("\xFE Error opening EXITINFO.BBS! (READ)");
        ReportToSysop(HostNameOf(DoorRun.ExitInfoPath) + " " + why);
        EndDoor(0);
    }
    ExitInfo = image;
    if (ExitInfo.TimeLeft() == 0) ExitInfo.SetTimeLeft(1);
    Screen.AnsiMode = (ExitInfo.UserAttribute() & 0x08) != 0;
    Screen.AvatarMode = (ExitInfo.UserAttribute2() & 0x02) != 0;
    Kit.ExitInfoLoaded = true;
}

namespace {

// The BBS must hear why its record did not come back: the log says so, and
// so does the sysop's terminal once the door has ended.
void ReportExitInfoNotWritten() {
    const Text line = HostNameOf(DoorRun.ExitInfoPath) + " not written back: " + plat::LastFileErrorText();
    WriteBbsLog(line);
    plat::KeepConsoleMessage(line + "\r\n");
}

}  // namespace

void WriteExitInfo() {
    if (!Kit.ExitInfoLoaded) EndDoor(0);
    // Record 0 is written in place, as the BBS wrote it: the file keeps its
    // owner, group, mode and whatever the BBS keeps behind the record, and
    // the door needs write access to the file only, not to its directory.
    // The open with deny-write keeps other readers out while the record is
    // written; one write of the record, which lies within the file's first
    // page, leaves either the old record or the new one whenever the door
    // is killed.
    plat::File file;
    if (file.Open(DoorRun.ExitInfoPath, plat::kModeReadWriteDenyWrite, plat::kOpenWaitForLock | plat::kOpenFresh) !=
        plat::kOk) {
        WriteConsoleLine("Error while opening: " + DoorRun.ExitInfoPath + " (Write)");
        WriteConsoleLine("Please check this out and run again.");
        ReportExitInfoNotWritten();
        Write("\a\a\a");
        if (DoorDeviceInstalled()) FlushOutput();
        EndDoor(0);
    }
    ExitInfo.SetStampTime(NowText(false, false));
    // On the disk before the BBS takes over again.
    int rc = file.WriteAt(0, ExitInfo.data(), ExitInfo.size());
    if (rc == plat::kOk) rc = file.Sync();
    if (rc != plat::kOk) ReportExitInfoNotWritten();
    const int closeRc = file.Close();
    if (rc == plat::kOk && closeRc != plat::kOk) {
        rc = closeRc;
        ReportExitInfoNotWritten();
    }
    if (rc != plat::kOk) RunError(rc);
}

void ReadDorInfo() {
    const Text dorInfo = (ConfigImage.MultiLine() ? Directories.StartDirectory : Config.SystemPath) + "DORINFO1.DEF";
    // A remote call is reached through the port the file names; a file
    // that names none leaves the port unknown, and the door cannot start
    // the call. The sysop then reads which file and what it holds.
    const bool remote = ExitInfo.ConnectSpeed() != 0 && !ExitInfo.UserName().empty();
    Text problem;
    plat::File text;
    if (text.Open(dorInfo, plat::kModeReadDenyWrite) == plat::kOk) {
        const std::vector<Text> lines = ReadTextLines(text, 4, 80);
        // The fourth line names the port as COMn. A line too short to hold
        // the digit, or a character that is no digit, names no port: the
        // door then behaves as if DORINFO1.DEF had not said.
        if (lines.size() == 4 && lines[3].size() >= 4) {
            const uint8_t digit = static_cast<uint8_t>(lines[3][3]);
            if (digit >= '0' && digit <= '9') Line.ComPort = static_cast<uint8_t>(digit - '0');
        }
        if (lines.size() < 4) {
            problem = text.HostName() + " has " + NumberToText(static_cast<int32_t>(lines.size())) +
                      (lines.size() == 1 ? " line" : " lines") + "; its fourth line names the COM port";
        } else if (Line.ComPort == 0) {
            problem = text.HostName() + ": its fourth line \"" + lines[3] + "\" names no COM port (COM1 to COM9)";
        }
        CloseOrFail(text);
    } else {
        problem = HostNameOf(dorInfo) + " could not be opened (" + plat::LastFileErrorText() +
                  "); it names the COM port of the call";
    }
    if (remote && !problem.empty()) ReportToSysop(problem);

    plat::File userOn;
    if (userOn.Open(Config.SystemPath + "USERON.BBS", plat::kModeReadDenyNone) != plat::kOk) return;
    const Text name = ExitInfo.UserName();
    UserOnRecordImage record;
    for (uint32_t index = 0;; ++index) {
        // A partial record at the end is no record: DOS counts whole records.
        if (ReadOrFail(userOn, record.data(), kUserOnSize) < kUserOnSize) break;
        if (record.Name() == name) {
            Line.NodeNumber = record.Line();
            UserOn.Index = index;
            UserOn.Record = record;
            UserOn.Found = true;
        }
    }
    CloseOrFail(userOn);
}

void WriteUserOn() {
    UserOn.Record.SetName(ExitInfo.UserName());
    UserOn.Record.SetHandle(ExitInfo.UserHandle());
    UserOn.Record.SetCity(ExitInfo.UserLocation());
    // Without the caller's own record there is no line of ours to refresh,
    // and record 0 belongs to another line.
    if (!UserOn.Found) return;
    plat::File file;
    if (file.Open(Config.SystemPath + "USERON.BBS", plat::kModeReadWriteDenyNone) != plat::kOk) return;
    int rc = file.Seek(static_cast<int64_t>(UserOn.Index) * static_cast<int64_t>(kUserOnSize));
    if (rc != plat::kOk) RunError(rc);
    rc = file.Write(UserOn.Record.data(), kUserOnSize);
    if (rc != plat::kOk) RunError(rc);
    CloseOrFail(file);
}

}  // namespace mivo
