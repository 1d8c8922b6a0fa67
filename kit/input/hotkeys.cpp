// The sysop's keys on the local keyboard: quit, hang-up, lock-out, security
// level, minutes up and down, paging mode, line noise, DOS shell and the ten
// sysop commands of CONFIG.RA; and the default warning of the time watch.
#include <algorithm>
#include <random>

#include "kit/input/input.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"

namespace mivo {

SysopKeyState SysopKeys;

namespace {

using plat::kBackspace;
using plat::kEnter;
using plat::kEsc;

// Reads one key from the local keyboard itself, not through the key reader:
// the sysop answers on the status rows while nothing else is polled. An
// extended key is read whole and comes back as 0, so its scan code is never
// taken for a letter or digit (the Up arrow's 72 is an 'H').
//
// SIGTERM and SIGHUP still end the door while the prompt waits, and when the
// sysop's terminal goes away nobody can answer: the prompt is left as with
// Esc and the caller's call goes on.
uint8_t ReadSysopKey() {
    for (;;) {
        Heartbeat.CheckSignalEvents();
        if (!LocalKeyboardPresent()) return kEsc;
        if (LocalKeyWaiting()) {
            uint8_t c = LocalReadKey();
            if (c == 0) LocalReadKey();
            return c;
        }
        WaitForLocalKey(1000);
    }
}

// Writes a status row in the status attribute and puts the colour back.
void StatusRow(uint8_t row0, const Text& text) {
    uint8_t& attr = CurrentAttr();
    uint8_t kept = attr;
    attr = StatusAttribute();
    WriteVideoDirect(0, row0, PadRight(Cut(text, 80), 80));
    attr = kept;
}

std::minstd_rand& NoiseSource() {
    static std::minstd_rand source(static_cast<uint32_t>(SteadyMs() ^ 0x5EED));
    return source;
}

uint8_t Draw() { return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 254)(NoiseSource())); }

// A line-noise character: mostly control characters and blanks, never one
// that the door's output would take as the start of a code. That includes
// ^X: noise that began a command line and then drew a '|' would run it.
uint8_t NoiseChar() {
    for (;;) {
        uint8_t r = Draw();
        if (r > 32) r = Draw();
        if (r > 32) r = Draw();
        switch (r) {
        case 1: case 6: case 11: case 12: case 17: case 19: case 22: case 23: case 24: case 25: case 26: case 96:
            continue;
        default:
            return r;
        }
    }
}

}  // namespace

void InstallHotKeys() {
    for (auto& slot : SysopKeys.HotKeyTable) slot = nullptr;
    SysopKeys.HotKeyTable[16] = SysopQuit;
    SysopKeys.HotKeyTable[24] = SysopPagingOptions;
    SysopKeys.HotKeyTable[31] = SysopSecurity;
    SysopKeys.HotKeyTable[34] = SysopLineNoise;
    SysopKeys.HotKeyTable[35] = SysopHangUp;
    SysopKeys.HotKeyTable[36] = SysopShell;
    SysopKeys.HotKeyTable[38] = SysopLockOut;
    SysopKeys.HotKeyTable[46] = SysopChat;
    SysopKeys.HotKeyTable[49] = SysopNextToggle;
    SysopKeys.HotKeyTable[72] = SysopMoreTime;
    SysopKeys.HotKeyTable[80] = SysopLessTime;
    for (int n = 1; n <= 10; ++n) SysopKeys.HotKeyTable[103 + n] = [n] { SysopKeyCommand(n); };
}

void SysopQuit() { EndDoor(0); }

namespace {

// The two status rows as they were before a prompt took them: with the
// status line off (F10) they are the door's own rows 24 and 25, which the
// prompt must give back when it is answered.
RegionHandle KeepStatusRows() { return SaveRegion(1, 24, 80, 2); }

void GiveBackStatusRows(RegionHandle rows) {
    const uint8_t attr = CurrentAttr();
    RestoreRegion(std::move(rows));
    CurrentAttr() = attr;
    ShowStatusPage(ExitInfo.StatusPage(), true);
}

// The caller's terminal can be drawn afresh (RepaintRemote): an ANSI or
// AVATAR one. A plain terminal cannot be put back where it was: what it
// shows after the sysop's chat or shell is what was written to it, and the
// console is left showing the same.
bool CallerScreenRedrawn() { return Screen.AnsiMode || Screen.AvatarMode; }

}  // namespace

void SysopPagingOptions() {
    plat::SpeakerOff();
    RegionHandle rows = KeepStatusRows();
    StatusRow(23, "Paging options: Paging Hours/Off/oN. (H/O/N)");
    StatusRow(24, "");
    static const Text kAnswers = "HON";
    uint8_t key;
    do {
        key = UpCaseChar(ReadSysopKey());
    } while (key != kEsc && (key == 0 || kAnswers.find(static_cast<char>(key)) == Text::npos));
    if (key != kEsc) WritePageStat(static_cast<uint8_t>(kAnswers.find(static_cast<char>(key)) + 1));
    GiveBackStatusRows(std::move(rows));
}

void SysopSecurity() {
    uint8_t& attr = CurrentAttr();
    uint8_t kept = attr;
    uint32_t value = ExitInfo.SecurityLevel();
    bool first = true;
    RegionHandle rows = KeepStatusRows();
    StatusRow(24, "");
    uint8_t key;
    for (;;) {
        StatusRow(23, "Enter new security: " + NumberToText(static_cast<int32_t>(value)) + "_");
        do {
            key = ReadSysopKey();
        } while (key != kBackspace && key != kEnter && key != kEsc && (key < '0' || key > '9'));
        if (first && key != kBackspace && key != kEnter) value = 0;
        if (key == kBackspace) {
            value /= 10;
        } else if (key >= '0' && key <= '9') {
            uint32_t next = value * 10 + (key - '0');
            if (next <= 65535) value = next;
        }
        first = false;
        if (key == kEnter || key == kEsc) break;
    }
    if (key == kEnter) ApplyLimits(static_cast<uint16_t>(value));
    GiveBackStatusRows(std::move(rows));
    attr = kept;
}

void SysopLineNoise() {
    Text noise;
    for (int i = 0; i < 51; ++i) noise.push_back(static_cast<char>(NoiseChar()));
    Write(noise);
}

void SysopHangUp() {
    if (Kit.LocalMode) EndDoor(0);
    // The carrier drops, and the next carrier check logs it and ends the door.
    SetDtr(false);
}


void SysopShell() {
    if (!CallerScreenRedrawn()) {
        // The console gets back the screen the caller has: the door's
        // screen with the text that tells him the sysop went to the shell,
        // and then the one that says he is back.
        Write(SysopKeys.ShellEnterText);
        RegionHandle screen = SaveRegion(1, 1, 80, 25);
        ShowStatusPage(kNoStatusLinePage, false);
        LocalConsole().ClearWindow();
        DoorActions.RunExternal(ConfigImage.LongShellCommand() ? "*C*M" : "*C");
        RestoreRegion(std::move(screen));
        Write(SysopKeys.ShellLeaveText);
        return;
    }
    // The screen is kept before the texts around the shell are written, and
    // put back on both sides after them: the lines they add would otherwise
    // leave the door's screen scrolled under them.
    RegionHandle screen = SaveRegion(1, 1, 80, 25);
    Write(SysopKeys.ShellEnterText);
    ShowStatusPage(kNoStatusLinePage, false);
    LocalConsole().ClearWindow();
    DoorActions.RunExternal(ConfigImage.LongShellCommand() ? "*C*M" : "*C");
    Write(SysopKeys.ShellLeaveText);
    RestoreRegion(std::move(screen));
    RepaintRemote();
}

void SysopLockOut() {
    ExitInfo.SetSecurityLevel(0);
    if (!Kit.LocalMode) PurgeRemoteOutput();
    SetStopKeys(Text());
    Write("\x60" "a255:" "\x60" "a7:");
    ClearScreen();
    if (DisplayFile("LockOut", Text(), false) != 0) WriteLn(LanguagePrompt(37));
    WriteBbsLog("User disconnected after lockout message.");
    WaitOutputDrained();
    // All the minutes left go to the minutes used today; a count beyond a
    // signed word goes in more than one step.
    while (ExitInfo.TimeLeft() > 0) {
        uint16_t left = ExitInfo.TimeLeft();
        DoorActions.AdjustTime(static_cast<int16_t>(-static_cast<int32_t>(std::min<uint16_t>(left, 32767))));
        if (ExitInfo.TimeLeft() >= left) break;  // nothing moved: do not loop
    }
    SetDtr(false);
    EndDoor(0);
}

void SysopNextToggle() {
    ExitInfo.SetSysopNext(!ExitInfo.SysopNext());
    ShowStatusPage(1, true);
}

void SysopMoreTime() {
    DoorActions.AdjustTime(1);
    ShowStatusPage(1, false);
}

void SysopLessTime() {
    // A full minute is charged now, part of a minute already gathered or not.
    TimeWatch.MinuteTicks = kTicksPerMinute;
    ShowStatusPage(1, false);
    Heartbeat.CheckTimeAndCarrier();
}

void SysopKeyCommand(int n) {
    Text s = Trim(ConfigImage.SysopKeyCommandText(n));
    if (s.empty() || s[0] == '?') return;
    if (s[0] == '#') {
        DisplayFile(s.substr(1), "sS", true);
        return;
    }
    ClearScreen();
    WriteLn(LanguagePrompt(473));
    DoorActions.RunExternal(s);
}

void SysopChat() {
    constexpr uint8_t kSysopColour = 14;   // yellow
    constexpr uint8_t kCallerColour = 11;  // light cyan
    constexpr uint8_t kAltC = plat::scan::Alt('c');
    // The caller's time stands still while the sysop holds him in a chat,
    // as it does while an external program runs.
    struct Restore {
        bool running = TimeWatch.ExternalRunning;
        ~Restore() { TimeWatch.ExternalRunning = running; }
    } restore;
    TimeWatch.ExternalRunning = true;
    uint8_t kept = CurrentAttr();
    // The chat writes over the door's screen; afterwards both sides get the
    // screen back as it was (where the caller's terminal can be redrawn).
    RegionHandle screen = SaveRegion(1, 1, 80, 25);

    WriteLn();
    WriteLn(LanguagePrompt(69));
    WriteLn();
    SetForeground(kSysopColour);
    bool lastLocal = true;
    int column = 1;
    for (;;) {
        uint8_t c = GetKey();
        bool local = Keys.LastKeyLocal;
        if (c == 0) {
            uint8_t scan = GetKey();
            if (local && scan == kAltC) break;
            continue;
        }
        if (local && c == kEsc) break;
        if (local != lastLocal) {
            SetForeground(local ? kSysopColour : kCallerColour);
            lastLocal = local;
        }
        if (c == kEnter) {
            WriteLn();
            column = 1;
        } else if (c == kBackspace) {
            if (column > 1) {
                Write("\b \b");
                --column;
            }
        } else if (c >= 32) {
            // What either side types is shown as typed: control characters
            // are left out, and a backtick is doubled so that it is no code.
            Write(c == 0x60 ? Text("\x60\x60") : Text(1, static_cast<char>(c)));
            if (++column >= 80) {
                WriteLn();
                column = 1;
            }
        }
    }
    Write("\x60" "A" + NumberToText(kept) + ":");
    WriteLn();
    WriteLn(LanguagePrompt(71));
    // The end of the chat stays readable for a moment.
    DoorDelay(1000);
    ExitInfo.SetWantsChat(false);
    if (CallerScreenRedrawn()) {
        RestoreRegion(std::move(screen));
        CurrentAttr() = kept;
        RepaintRemote();
        return;
    }
    // A plain caller keeps the chat on his screen, and so does the console;
    // the status line is drawn again without the chat request.
    screen.reset();
    CurrentAttr() = kept;
    ShowStatusPage(ExitInfo.StatusPage(), true);
}

void TimeWarning(uint16_t minutesLeft) {
    if (minutesLeft >= 1 && minutesLeft <= 3) {
        WriteLn(LanguagePrompt(65) + " " + NumberToText(minutesLeft) + " " + LanguagePrompt(40) + "!\x07");
    } else if (minutesLeft == 0) {
        WriteLn(LanguagePrompt(64));
        WaitOutputDrained();
    }
}

}  // namespace mivo
