// The spine of a door run: the kit's initialisation, the start-up sequence,
// and the one exit handler that every end of the door goes through.
#include <new>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "kit/util/util.h"
#include "platform/platform.h"

namespace mivo {

DoorRunState DoorRun;

namespace {

// Run-time error numbers for failures that are not a DOS call's answer.
constexpr int kHeapOverflow = 203;
constexpr int kUnhandledFault = 217;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A directory the system names, with the backslash the kit puts behind
// directories, neither trimmed nor cut.
Text DirectoryText(const Text& directory) {
    if (directory.empty() || IsSeparator(directory.back()) || directory.back() == ':') return directory;
    return directory + "\\";
}

// The plain line of a run-time error reaches the sysop's terminal after the
// end as well: the log may be what failed, and a run-time error before the
// door started is logged nowhere.
void KeepRunErrorReason(const DoorEnd& end) {
    if (end.runtimeError && !end.reason.empty()) plat::KeepConsoleMessage(end.reason + "\r\n");
}

// A run-time error in the BBS's log: the plain line that says what and
// where, when one is known, then the number and address the log has always
// had.
void LogRunError(const DoorEnd& end) {
    if (!end.reason.empty()) WriteBbsLog(end.reason);
    WriteBbsLog("Runtime error " + NumberToText(end.code) + " at " + FaultAddressText(end.faultAddress) +
                " within door, back to the BBS.");
}

Text ProgramFileName(const char* argv0) {
    // A name typed with a directory is expanded against the start directory;
    // a bare name came through PATH, so only the platform knows where it is.
    if (argv0 != nullptr) {
        const std::string name = argv0;
        for (char c : name) {
            if (IsSeparator(c)) return plat::FullPath(name);
        }
    }
    return plat::ProgramPath();
}

// A local call is the sysop's own, at the console: where the console cannot
// be shown (no terminal, a terminal type nothing can draw with) nobody could
// see or type anything, so the door goes back to the BBS at once instead of
// waiting for keys that cannot come.
void EndLocalCallWithoutScreen() {
    const std::string missing = plat::SysopScreenMissing();
    if (missing.empty()) return;
    WriteConsoleLine("No sysop screen (" + missing + "): a local call cannot go on without one, back to the BBS.");
    EndDoor(0);
}

}  // namespace

void InstallKitSlots() {
    Heartbeat.PollInput = &PollInput;
    Heartbeat.GetKey = &GetKey;
    Heartbeat.StopKeyWaiting = &StopKeyWaiting;
    Heartbeat.WaitForKeyIn = &WaitForKeyIn;
    Heartbeat.CheckTimeAndCarrier = &CheckTimeAndCarrier;
    Heartbeat.CheckSignalEvents = &CheckSignalEvents;
    Heartbeat.WatchBlockedWait = &WatchBlockedWait;
    Heartbeat.Rest = &KeyRestSources;
    // The file layer's waits for another program's lock rest with the
    // door's watches running.
    plat::SetLockWaiter(&WaitForLockAgain);
    DoorActions.DisplayFile = &DisplayFile;
    DoorActions.RunExternal = &RunExternal;
    DoorActions.ShowStatusPage = [](uint8_t page) { ShowStatusPage(page, true); };
    DoorActions.AdjustTime = &AdjustTime;
}

void ResetKit() {
    ResetUtilState();
    ResetTermState();
    ResetInputState();
    ResetRadataState();
    ResetConfigState();   // part of the above; harmless twice
    DoorRun = DoorRunState{};
    UserOn = UserOnState{};
    Directories = DirectoriesRecord{};
    Line = LineRecord{};
    DropCall = DropCallState{};
    ExitInfo.Clear();
    InstallKitSlots();
}

void DoorInit(const char* argv0) {
    // The exit handler is run by RunDoor; SIGHUP and SIGTERM become events
    // that the time and carrier watch turns into ends of the door.
    plat::InstallSignalHandlers();

    // The rooms below reach the heartbeat and the door's actions through
    // their slots from now on.
    InstallKitSlots();

    Text program = ProgramFileName(argv0);
    while (!program.empty() && !IsSeparator(program.back())) program.pop_back();
    // Directories from the system keep their full length: a Linux path is
    // often longer than a DOS one (80 characters), and a cut one names
    // another place or none.
    Directories.ProgramDirectory = program;

    Directories.StartDirectoryPlain = plat::GetCurrentDir();
    Directories.StartDirectory = DirectoryText(Directories.StartDirectoryPlain);

    for (HotKeyRoutine& slot : SysopKeys.HotKeyTable) slot = nullptr;
    InstallHotKeys();

    SysopKeys.HotKeysEnabled = true;
    DoorRun.ExitHandlerRan = false;
    TimeWatch.ExternalRunning = false;
    Line.ComPort = 0;
    Line.NodeNumber = 1;
}

void DoorStart() {
    // 1. Ctrl-Break checking: a POSIX terminal in the platform's hands sends
    // no break to the door, so there is nothing to switch off.
    // 2.
    Kit.ExitInfoLoaded = false;
    Config.ConfigLoaded = false;
    // 3.
    DoorRun.ExitInfoPath = plat::FullPath(Directories.StartDirectory + "EXITINFO.BBS");
    // 4. A run without CONFIG.RA still has a log file and a readable status line.
    ExitInfo.Clear();
    ConfigImage.Clear();
    ModemImage.Clear();
    // The field holds 60 characters; the whole name is kept beside it.
    Config.PresetLogName = Directories.ProgramDirectory + "MIVO.LOG";
    ConfigImage.SetLogFileName(Cut(Config.PresetLogName, 60));
    ConfigImage.SetByte(1525, 7);
    ConfigImage.SetByte(1528, 7);
    // 5. A drop file of another BBS stands in for RemoteAccess and its
    // configuration; the kit's presets above are then what CONFIG.RA gives.
    if (!DropCall.Path.empty()) {
        ReadDropFile();
        // Only now is it known where the caller is; the sysop's screen
        // waited for it, so that nothing of it reaches the caller's line.
        OpenDropFileConsole();
    } else {
        DetectBbs();
    }
    // 6.
    Multitasker.DirectVideo = ConfigImage.DirectVideo() && !Multitasker.DesqviewPresent;
    Multitasker.SnowCheck = ConfigImage.SnowCheck();
    // 7.
    Kit.DoorStarted = true;
    // 8. The door text device is not in place yet: only the local console.
    CurrentAttr() = 7;
    Screen.RemoteAttr = 7;
    LocalConsole().ClearWindow();
    // 9.
    if (Kit.DropFileRun) {
        TakeDropFileCall();
    } else {
        ReadExitInfo();
        ReadDorInfo();
    }
    // 10.
    if (Kit.DropFileRun) LoadLanguageWithoutBbs();
    else LoadLanguage();
    // 11.
    SysopKeys.ShellEnterText = Cut("\r\n" + LanguagePrompt(72) + "\r\n");
    SysopKeys.ShellLeaveText = Cut("\r\n" + LanguagePrompt(73) + "\r\n");
    // 12. A drop file says itself whether the call is local; its speed may
    // be 0 for a telnet caller.
    if (Kit.DropFileRun) Kit.LocalMode = DropCall.Call.line == CallerLineKind::Local;
    else Kit.LocalMode = ExitInfo.ConnectSpeed() == 0;
    if (Kit.LocalMode) EndLocalCallWithoutScreen();
    // 13.
    StartFossil();
    // 14.
    InstallDoorDevice();
    // 15. The first check only takes the starting point.
    CheckTimeAndCarrier();
    // 16.
    ShowStatusPage(ExitInfo.StatusPage(), true);
    // 17.
    DoorRun.MinuteHook = &TimeWarning;
    Keys.InactivityHook = &InactivityWarning;
    // 18.
    WriteUserDoes("Using a door created with MIVO v3.00");
    // 19.
    TestFileLocking();
    // 20.
    Screen.AnsiMode = (ExitInfo.UserAttribute() & 0x08) != 0;
    Screen.AvatarMode = (ExitInfo.UserAttribute2() & 0x02) != 0;
    // 21.
    ClearScreen();
}

Text FaultAddressText(uint32_t address) {
    return HexByteText(static_cast<int32_t>(address >> 24)) + HexByteText(static_cast<int32_t>(address >> 16)) + ":" +
           HexByteText(static_cast<int32_t>(address >> 8)) + HexByteText(static_cast<int32_t>(address));
}

void DoorExitHandler(DoorEnd& end) {
    if (DoorRun.ExitHandlerRan) return;
    DoorRun.ExitHandlerRan = true;
    KeepRunErrorReason(end);
    try {
        if (Kit.DoorStarted) {
            // The BBS gets back the page the sysop chose, not the empty one.
            const uint8_t page = ExitInfo.StatusPage();
            ShowStatusPage(10, false);
            ExitInfo.SetStatusPage(page);

            if (end.runtimeError && end.code > 0) LogRunError(end);
            if (CarrierPresent()) {
                FlushOutput();
                // Asked to stop by the system, the door lets its last
                // output go for a second at most: a caller who takes
                // nothing must not keep EXITINFO.BBS from the BBS.
                if (DoorRun.StopAsked) {
                    WaitOutputDrainedFor(1000);
                    FossilPurgeOutput();
                } else {
                    WaitOutputDrained();
                }
            }
            if (!Kit.LocalMode) FossilDeinit();
            CloseLanguage();
            // Without the BBS's data there is nothing to give back, and
            // nothing after this point was set up. The end keeps its own
            // code: 0 for the failed read, the number of a run-time error
            // that came before it.
            if (!Kit.ExitInfoLoaded) return;
            // A drop file is the BBS's: nothing goes back into it, and no
            // RemoteAccess file is written or deleted in its place.
            if (!Kit.DropFileRun) WriteExitInfo();
            RestoreStandardFiles();
            if (!Kit.DropFileRun) DeleteUserDoes();
        }
    } catch (const DoorEndUnwind& inner) {
        // An end inside the handler ends the program there. A run-time error
        // there (the record could not be written back) is logged like any
        // other, so the BBS's log says where the door stopped.
        end = inner.end;
        KeepRunErrorReason(end);
        if (end.runtimeError && end.code > 0) {
            try {
                LogRunError(end);
            } catch (const DoorEndUnwind&) {
            }
        }
        return;
    }
    plat::SpeakerOff();
    if (!Directories.StartDirectoryPlain.empty()) plat::ChangeDir(Directories.StartDirectoryPlain);
}

int RunDoor(const std::function<void()>& application, const char* argv0) {
    DoorEnd end;
    try {
        DetectMultitasker();
        DoorInit(argv0);
        if (application) application();
    } catch (const DoorEndUnwind& e) {
        end = e.end;
    } catch (const std::bad_alloc&) {
        end = DoorEnd{kHeapOverflow, true, 0};
    } catch (const std::exception&) {
        end = DoorEnd{kUnhandledFault, true, 0};
    }
    try {
        DoorExitHandler(end);
    } catch (...) {
        // The handler itself keeps its ends inside; anything else must not
        // take the exit code away.
    }
    // The program's own standard streams must be in place when the C++
    // run-time shuts down, even when the handler stopped before putting them
    // back.
    if (DoorDeviceInstalled()) RestoreStandardFiles();
    return end.code;
}

}  // namespace mivo
