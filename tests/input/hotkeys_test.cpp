// The sysop's keys, typed on the local keyboard while the door polls.
#include <functional>
#include <set>
#include <utility>

#include "tests/input/fixture.h"
#include "tests/term/vterm_screen.h"

using namespace mivo;
using inputtest::Bytes;
using inputtest::EndsDoor;

namespace {

// Every test starts from the same call: a remote caller on line, 30 minutes left, security level
// 100 and status page 1. Tests with a table of cases call SetUp again for each case to get back to
// it.
class Sysop : public inputtest::DoorTest {
protected:
    // The base SetUp has to run first: it clears ExitInfo and ConfigImage and chooses local mode,
    // 60 minutes and page 10, which the lines below replace. A repeated call resets the door's
    // state but not the members dir and dev, so files, log text, unread caller output and the
    // carrier carry over from one case to the next.
    void SetUp() override {
        DoorTest::SetUp();
        Directories.StartDirectory = dir.path();
        Config.SystemPath = dir.path();
        // The door's log goes to the path kept here, and Log() reads that same file back. Both
        // names must stay the same.
        ConfigImage.SetText(1410, 60, dir.path() + "RA.LOG");
        ConfigImage.SetByte(1525, 7);
        ConfigImage.SetByte(1528, 7);
        InstallHotKeys();
        SysopKeys.HotKeysEnabled = true;
        DoorRun.MinuteHook = TimeWarning;
        ExitInfo.SetSecurityLevel(100);
        ExitInfo.SetTimeLeft(30);
        ExitInfo.SetStatusPage(1);
        ConnectCaller();
        CheckTimeAndCarrier();
    }

    // The sysop presses an extended key and the door polls once.
    void Press(uint8_t scan, const std::string& then = "") {
        // The text is queued before the poll because a prompt takes its answer inside that one
        // PollInput call. Keys typed after Press returns would come too late for it.
        dev.keyboard.Extended(scan);
        dev.keyboard.Type(then);
        PollInput();
    }

    std::string Log() const { return dir.Get("RA.LOG"); }

    // A remote caller whose terminal the user record gives (attribute), set
    // up so that the shell can run: it writes the record before and reads
    // it after, and takes the port again. The status line is off.
    void ReadyForShell(uint8_t userAttribute) {
        DoorRun.ExitInfoPath = dir.path() + "EXITINFO.BBS";
        Directories.StartDirectoryPlain = dir.path();
        Line.ComPort = 1;
        ExitInfo.SetUserName("John Smith");
        ExitInfo.SetUserAttribute(userAttribute);
        // The record is written only after the name and attribute are set, so the file holds the
        // same bytes as memory. Written earlier, it would give the shell's return an older user
        // record.
        dir.Put("EXITINFO.BBS", std::string(reinterpret_cast<const char*>(ExitInfo.data()), ExitInfo.size()));
        Kit.ExitInfoLoaded = true;
        ShowStatusPage(10, true);
    }

    // Alt-C, the sysop types `lines` lines and the caller one, Alt-C again.
    void Chat(int lines) {
        // The whole chat runs inside the single PollInput below, so everything is queued ahead
        // with due times counted from one start: the sysop's lines at 1000 ms, the caller's at
        // 2000 and the closing Alt-C at 3000. The closing key must be due last, or the chat could
        // end before both sides have written.
        const int64_t now = dev.clock.NowMs();
        dev.keyboard.Extended(46);
        std::string typed;
        for (int i = 0; i < lines; ++i) typed += "chat line " + std::to_string(i) + "\r";
        dev.keyboard.Type(typed, now + 1000);
        dev.caller.Send("and the caller\r", now + 2000);
        dev.keyboard.Extended(46, now + 3000);
        PollInput();
    }

    // Alt-J with a shell that ends at once.
    void Shell() {
        // COMSPEC names the program the shell routine starts, and /bin/true exits at once. The
        // variable is removed again afterwards because the environment belongs to the whole test
        // process and would reach later tests.
        setenv("COMSPEC", "/bin/true", 1);
        SysopKeys.ShellEnterText = "\r\nThe sysop has gone to DOS\r\n";
        SysopKeys.ShellLeaveText = "\r\nThe sysop is back\r\n";
        Press(36);
        unsetenv("COMSPEC");
    }

    inputtest::TempDir dir;
};

TEST_F(Sysop, SecurityLevelEntry) {
    struct Case {
        const char* name;
        std::string keys;
        uint16_t level;
    };
    // The entry starts as "100". The first digit replaces it, while Backspace first shortens it to
    // "10". For "65536" the value reaches 6553, and one more 6 would pass 65535, the largest
    // 16-bit level, so Enter stores 6553. In the last case three Backspaces empty the field, the
    // fourth finds nothing to remove, and Enter stores 0.
    const Case cases[] = {
        {"Enter at once keeps the level shown", "\r", 100},
        {"a digit then Esc changes nothing", "5\x1b", 100},
        {"Backspace edits the level shown", "\b\r", 10},
        {"typing replaces the level shown", "42\r", 42},
        {"65536 is too large, the last digit is ignored", "65536\r", 6553},
        {"other keys are ignored", "a9x\r", 9},
        {"Backspace to nothing", "\b\b\b\b\r", 0},
    };
    for (const Case& c : cases) {
        // Puts the level back to 100. Without it the case after "\b\r" would start from 10.
        SetUp();
        Press(31, c.keys);
        EXPECT_EQ(ExitInfo.SecurityLevel(), c.level) << c.name;
        // The prompt must use up its own keys; one left in the queue would reach the door as
        // ordinary input.
        EXPECT_TRUE(Keys.LocalKeyQueue.empty()) << c.name;
    }
}

// A keyboard that notes row 24 each time the sysop's next key is read.
class WatchingKeyboard : public plat::Keyboard {
public:
    explicit WatchingKeyboard(plat::testing::TestDevices& dev) : dev_(dev) {}
    bool KeyWaiting() override { return !keys_.empty(); }
    uint8_t ReadKey() override {
        // The row is noted before the key is handed over, so rows[n] shows the screen as it was
        // before key n took effect. Row 23 counts from zero and is the 24th line.
        rows.push_back(dev_.RowText(23));
        // Esc once the keys run out makes a prompt that reads on give up instead of waiting
        // forever.
        if (keys_.empty()) return 27;
        uint8_t c = static_cast<uint8_t>(keys_.front());
        keys_.erase(0, 1);
        return c;
    }
    std::string keys_;
    std::vector<std::string> rows;

private:
    plat::testing::TestDevices& dev_;
};

TEST_F(Sysop, SecurityPromptShowsTheValueTyped) {
    WatchingKeyboard kb(dev);
    plat::Dev().keyboard = &kb;
    // An extended key is two reads, 0 and then the scan code, so rows[0] and rows[1] belong to
    // Alt-S. The first 6 is read at rows[2], with "100_" still showing, and rows[3] shows its
    // effect, "6_". The pair 0, 72 is the Up arrow; its second byte equals 'H' and must leave 6553
    // as it is until Esc is read.
    kb.keys_ = Bytes({0, 31}) + "65536" + Bytes({0, 72}) + "\x1b";
    PollInput();
    // The platform holds only a pointer, and kb lives on this function's stack. It is put back
    // before the first ASSERT, which could leave the test early.
    plat::Dev().keyboard = &dev.keyboard;
    ASSERT_GE(kb.rows.size(), 9u);
    EXPECT_EQ(kb.rows[2], PadRight("Enter new security: 100_", 80));
    EXPECT_EQ(kb.rows[3], PadRight("Enter new security: 6_", 80)) << "typing replaces the level shown";
    EXPECT_EQ(kb.rows.back(), PadRight("Enter new security: 6553_", 80));
    EXPECT_EQ(ExitInfo.SecurityLevel(), 100) << "Esc changes nothing";
    EXPECT_EQ(dev.RowText(23).find("Enter new security"), std::string::npos) << "the status page is back";
}

// A keyboard that gives one hot key and then, while the sysop's prompt
// waits, has something happen: a signal comes or the terminal goes away.
class EventKeyboard : public plat::Keyboard {
public:
    EventKeyboard(uint8_t scan, std::function<void(EventKeyboard&)> event) : event_(std::move(event)) {
        keys_ = {0, static_cast<char>(scan)};
    }
    bool KeyWaiting() override {
        if (!keys_.empty()) return true;
        // Reached once both bytes of the hot key have been read, when the prompt is already
        // waiting. The exchange empties event_ before the call, so the event happens once even if
        // KeyWaiting is asked again.
        if (event_) std::exchange(event_, nullptr)(*this);
        return false;
    }
    uint8_t ReadKey() override {
        if (keys_.empty()) return 0;
        uint8_t c = static_cast<uint8_t>(keys_.front());
        keys_.erase(0, 1);
        return c;
    }
    bool Lost() const override { return lost; }
    bool lost = false;

private:
    std::string keys_;
    std::function<void(EventKeyboard&)> event_;
};

// The security and paging prompts read the keyboard themselves; a SIGTERM
// or SIGHUP that comes meanwhile still ends the door, and a terminal that
// goes away leaves the prompt unanswered (the caller's call goes on) or,
// on a local call, ends the door.
TEST_F(Sysop, PromptsNoticeSignalsAndALostTerminal) {
    struct Case {
        const char* name;
        uint8_t scan;
        bool local;
        std::function<void(EventKeyboard&)> event;
        bool ends;
        bool logsCarrier;
    };
    // The event is captured by value because the returned function is stored in the table and runs
    // long after this lambda's parameter is gone.
    auto signal = [](plat::SignalEvent e) { return [e](EventKeyboard&) { plat::RaiseSignalEvent(e); }; };
    auto lose = [](EventKeyboard& kb) { kb.lost = true; };
    const Case cases[] = {
        {"SIGTERM at Alt-S", 31, false, signal(plat::SignalEvent::Terminate), true, false},
        {"SIGHUP at Alt-S", 31, false, signal(plat::SignalEvent::HangUp), true, true},
        {"SIGTERM at Alt-O", 24, false, signal(plat::SignalEvent::Terminate), true, false},
        {"terminal lost at Alt-S, caller on line", 31, false, lose, false, false},
        {"terminal lost at Alt-O, caller on line", 24, false, lose, false, false},
        {"terminal lost at Alt-S, local call", 31, true, lose, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // This must follow SetUp, which connects a remote caller and so turns local mode off.
        Kit.LocalMode = c.local;
        EventKeyboard kb(c.scan, c.event);
        plat::Dev().keyboard = &kb;
        const bool ended = EndsDoor([] { PollInput(); });
        EXPECT_EQ(ended, c.ends);
        EXPECT_EQ(Log().find("Carrier lost.") != std::string::npos, c.logsCarrier) << Log();
        EXPECT_EQ(ExitInfo.SecurityLevel(), 100) << "nothing was answered";
        // PAGESTAT.RA is written when a paging option is chosen, so its absence shows that Alt-O
        // ended without an answer.
        EXPECT_FALSE(dir.Has("PAGESTAT.RA"));
        if (!c.ends) {
            EXPECT_EQ(plat::Dev().keyboard, nullptr) << "the door goes on headless";
            EXPECT_EQ(dev.RowText(23).find("Enter new security"), std::string::npos) << "the status page is back";
            EXPECT_FALSE(EndsDoor([] { PollInput(); })) << "the caller's call goes on";
        }
        // Reads until no signal is pending, so that one raised in this case cannot end the door in
        // the next.
        while (plat::PendingSignal() != plat::SignalEvent::None) {
        }
        // kb is destroyed at the end of this round, and after a lost terminal the pointer is null,
        // so the next SetUp needs the ordinary keyboard back.
        plat::Dev().keyboard = &dev.keyboard;
        // Empties the log, which SetUp does not do. Otherwise the "Carrier lost." of the SIGHUP
        // case would still be found in the SIGTERM case after it.
        dir.Put("RA.LOG", "");
    }
}

TEST_F(Sysop, EnterAppliesLimits) {
    // Two records of 80 bytes each. The words in them are stored low byte first, so 6000 (0x1770)
    // becomes 0x70, 0x17.
    std::string limits(160, '\0');
    auto word = [&](size_t off, uint16_t v) {
        limits[off] = static_cast<char>(v & 0xFF);
        limits[off + 1] = static_cast<char>(v >> 8);
    };
    word(0, 10);
    word(2, 60);
    word(80, 6000);
    word(82, 200);
    word(80 + 8, 150);  // per-speed limit at 2400 bps
    dir.Put("LIMITS.RA", limits);
    // The level becomes 6553, which equals neither record's level. The limits come from the record
    // for 6000: 200 minutes, and 150 for the 2400 bps that ConnectCaller set.
    Press(31, "65536\r");
    EXPECT_EQ(ExitInfo.SecurityLevel(), 6553);
    EXPECT_EQ(ExitInfo.TimeLeft(), 200);
    EXPECT_EQ(ExitInfo.SpeedLimitValue(), 150);
}

TEST_F(Sysop, PagingOptions) {
    // The x is no option and is passed over; N then stores 3. Letters count in either case, as the
    // lower-case o and h below show.
    Press(24, "xN");
    EXPECT_EQ(ReadPageStat(), 3);
    Press(24, "o");
    EXPECT_EQ(ReadPageStat(), 2);
    dev.keyboard.Extended(24);
    dev.keyboard.Extended(72);  // the Up arrow's scan code is 'H', but it is no letter
    dev.keyboard.Type("\x1b");
    PollInput();
    EXPECT_EQ(ReadPageStat(), 2);
    Press(24, "h");
    EXPECT_EQ(ReadPageStat(), 1);
}

TEST_F(Sysop, PagingOptionsEscWritesNothing) {
    dev.console.PutCell(0, 23, {'#', 7});
    Press(24, "\x1b");
    EXPECT_FALSE(dir.Has("PAGESTAT.RA"));
    EXPECT_NE(dev.console.GetCell(0, 23).ch, '#') << "the status page is drawn again";
}

TEST_F(Sysop, MinutesUpAndDown) {
    // Up gives a minute by taking one from those used today: 30 and 0 become 31 and -1. The used
    // count must therefore be able to go below zero; Down reverses both.
    Press(72);
    EXPECT_EQ(ExitInfo.TimeLeft(), 31);
    EXPECT_EQ(ExitInfo.MinutesUsedToday(), -1);
    Press(80);
    EXPECT_EQ(ExitInfo.TimeLeft(), 30);
    EXPECT_EQ(ExitInfo.MinutesUsedToday(), 0);
    EXPECT_EQ(dev.RowText(24).substr(22, 2), "30");
}

TEST_F(Sysop, DownWithOneMinuteLeftEndsTheDoor) {
    SKIP_WITHOUT_OUTPUT_PATH();
    ExitInfo.SetTimeLeft(1);
    EXPECT_TRUE(EndsDoor([&] { Press(80); }));
    EXPECT_EQ(ExitInfo.TimeLeft(), 0);
    EXPECT_NE(dev.caller.Output().find("Sorry, daily time limit exceeded -- call back tomorrow."), std::string::npos);
}

TEST_F(Sysop, NextToggleShowsSn) {
    // Page 3 is chosen first to show that the toggle itself switches to page 1, where the [SN]
    // mark stands.
    ExitInfo.SetStatusPage(3);
    Press(49);
    EXPECT_TRUE(ExitInfo.SysopNext());
    EXPECT_EQ(ExitInfo.StatusPage(), 1);
    EXPECT_EQ(dev.RowText(24).substr(38, 4), "[SN]");
    Press(49);
    EXPECT_FALSE(ExitInfo.SysopNext());
    EXPECT_EQ(dev.RowText(24).substr(38, 4), "    ");
}

TEST_F(Sysop, HangUpAndQuit) {
    // No EndsDoor here, because on a remote call the hang-up key only drops DTR and returns. The
    // door ends at the next poll.
    Press(35);
    EXPECT_EQ(dev.caller.dtrDrops, 1) << "a remote call: DTR drops";
    EXPECT_TRUE(EndsDoor([] { PollInput(); })) << "the carrier check then ends the door";

    // SetUp leaves the test line's carrier alone and runs a carrier check of its own, so the
    // carrier must be up again before it is called.
    dev.caller.carrier = true;
    SetUp();
    Kit.LocalMode = true;
    EXPECT_TRUE(EndsDoor([&] { Press(35); })) << "a local call ends at once";
    SetUp();
    EXPECT_TRUE(EndsDoor([&] { Press(16); }));
}

TEST_F(Sysop, LineNoise) {
    SKIP_WITHOUT_OUTPUT_PATH();
    // Command lines would run if the noise could start one.
    ConfigImage.SetByte(1496, 1);
    // These codes must not occur in the noise; 11 is ^K and 96 the backtick. A code that the
    // output path acts on would not arrive as one plain character, and the count of 51 would fail.
    const std::set<int> never = {1, 6, 11, 12, 17, 19, 22, 23, 24, 25, 26, 96};
    // A single burst could miss a forbidden code by chance, so many are taken.
    for (int round = 0; round < 200; ++round) {
        dev.caller.TakeOutput();
        Press(34);
        std::string noise = dev.caller.TakeOutput();
        ASSERT_EQ(noise.size(), 51u) << "every character reaches the caller as it is";
        // The cast comes first because char may be signed, and a code above 127 would otherwise
        // turn negative.
        for (char c : noise) EXPECT_EQ(never.count(static_cast<uint8_t>(c)), 0u) << int(static_cast<uint8_t>(c));
    }
}

TEST_F(Sysop, LockOutWithPrompt37) {
    SKIP_WITHOUT_OUTPUT_PATH();
    EXPECT_TRUE(EndsDoor([&] { Press(38); }));
    EXPECT_NE(dev.caller.Output().find("Sorry, but your access to this system has been suspended by the sysop."),
              std::string::npos);
    EXPECT_NE(Log().find("User disconnected after lockout message."), std::string::npos) << Log();
    EXPECT_EQ(ExitInfo.SecurityLevel(), 0);
    EXPECT_EQ(ExitInfo.TimeLeft(), 0);
    // The lockout books the 30 minutes that were left as used, so 30 and 0 become 0 and 30.
    EXPECT_EQ(ExitInfo.MinutesUsedToday(), 30);
    EXPECT_GE(dev.caller.dtrDrops, 1);
}

TEST_F(Sysop, LockOutWithItsDisplayFile) {
    SKIP_WITHOUT_OUTPUT_PATH();
    // With a LOCKOUT file in the program directory its text takes the place of the built-in
    // prompt; the level and the time are still set to 0.
    Directories.ProgramDirectory = dir.path();
    dir.Put("LOCKOUT.ASC", "Gone fishing, and so are you.\r\n");
    EXPECT_TRUE(EndsDoor([&] { Press(38); }));
    std::string out = dev.caller.Output();
    EXPECT_NE(out.find("Gone fishing, and so are you."), std::string::npos) << out;
    EXPECT_EQ(out.find("Sorry, but your access"), std::string::npos);
    EXPECT_EQ(ExitInfo.SecurityLevel(), 0);
    EXPECT_EQ(ExitInfo.TimeLeft(), 0);
}

TEST_F(Sysop, KeyCommands) {
    SKIP_WITHOUT_OUTPUT_PATH();
    Directories.ProgramDirectory = dir.path();
    dir.Put("NEWS.ASC", "Fresh news\r\n");
    // Command texts lie 61 bytes apart, each up to 60 characters long: command 1 is at 1552,
    // command 2 at 1613 and command 3 at 1674. Scan codes 104, 105 and 106 run them in that order.
    auto setCommand = [](int n, const std::string& text) { ConfigImage.SetText(1491 + 61 * n, 60, text); };
    setCommand(1, "");
    // The blanks around a command do not count: the '?' is recognised behind two of them, and "
    // #NEWS " still shows NEWS.ASC.
    setCommand(2, "  ?help  ");
    setCommand(3, " #NEWS ");
    dev.caller.TakeOutput();
    Press(104);
    Press(105);
    EXPECT_EQ(dev.caller.TakeOutput(), "") << "an empty command and one with '?' do nothing";
    Press(106);
    EXPECT_NE(dev.caller.TakeOutput().find("Fresh news"), std::string::npos);
}

TEST_F(Sysop, TimeWarnings) {
    SKIP_WITHOUT_OUTPUT_PATH();
    struct Case {
        uint16_t left;
        std::string text;
    };
    const Case cases[] = {
        {3, "WARNING -- Time remaining: 3 minutes!\x07"},
        {1, "WARNING -- Time remaining: 1 minutes!\x07"},
        {0, "Sorry, daily time limit exceeded -- call back tomorrow."},
        {4, ""},
    };
    for (const Case& c : cases) {
        dev.caller.TakeOutput();
        // Called directly and not through EndsDoor: at 0 it only writes the message and returns,
        // so the case for 4 can still run after it.
        TimeWarning(c.left);
        std::string out = dev.caller.TakeOutput();
        if (c.text.empty()) {
            EXPECT_EQ(out, "") << c.left;
        } else {
            EXPECT_NE(out.find(c.text), std::string::npos) << c.left << ": " << out;
        }
    }
}

TEST_F(Sysop, KeysFromTheCallerRunNoRoutine) {
    // On the local keyboard these pairs would quit, lock the user out, ask for a level and take a
    // minute. From the caller they must arrive as plain bytes, with the level and the time
    // unchanged.
    dev.caller.Send(Bytes({0, 16, 0, 38, 0, 31, 0, 80}));
    std::string keys = ReadAllKeys();
    EXPECT_EQ(keys, Bytes({0, 16, 0, 38, 0, 31, 0, 80}));
    EXPECT_EQ(ExitInfo.SecurityLevel(), 100);
    EXPECT_EQ(ExitInfo.TimeLeft(), 30);
}

TEST_F(Sysop, IdleMinutesSkippedWhileTheSysopTypesDoNotDisconnect) {
    SKIP_WITHOUT_OUTPUT_PATH();
    Keys.InactivityHook = InactivityWarning;
    int64_t t = dev.clock.NowMs();
    // Nothing polls while the sysop answers on the status rows: five idle
    // minutes come in one step, so the warning at 3 and the end at 4 are
    // never seen.
    dev.keyboard.Extended(31);
    dev.keyboard.Type("\r", t + 5 * 60000);
    PollInput();
    // The key is due five minutes after the prompt was answered, so GetKey goes on waiting with
    // the idle count already past both limits, and must still return the key without a warning or
    // a hang-up.
    dev.keyboard.Type("k", t + 10 * 60000);
    uint8_t key = 0;
    EXPECT_FALSE(EndsDoor([&] { key = GetKey(); }));
    EXPECT_EQ(key, 'k');
    EXPECT_EQ(dev.caller.dtrDrops, 0);
    EXPECT_EQ(dev.caller.Output().find("You are about to be disconnected"), std::string::npos);
}

TEST_F(Sysop, EditKeyReachesTheDoor) {
    dev.keyboard.Extended(18);
    EXPECT_EQ(ReadAllKeys(), Bytes({0, 18}));
}

TEST_F(Sysop, ChatShowsBothSidesAndLeavesTheCallersTimeAlone) {
    SKIP_WITHOUT_OUTPUT_PATH();
    ExitInfo.SetWantsChat(true);
    int64_t t = dev.clock.NowMs();
    dev.keyboard.Extended(46);
    // The due times fix the order in the output: the sysop's text after one second, the caller's
    // after 90 and the closing key after 150. The order check below relies on them.
    dev.keyboard.Type("Hi", t + 1000);
    dev.keyboard.Type("\r", t + 2000);
    dev.caller.Send("yo\x0bX`", t + 90000);  // ^KX from the caller is only text
    dev.keyboard.Extended(46, t + 150000);
    dev.caller.TakeOutput();
    PollInput();
    std::string out = dev.caller.TakeOutput();
    size_t start = out.find("Sysop breaking in for a chat:");
    size_t hi = out.find("Hi");
    size_t yo = out.find("yo");
    size_t end = out.find("Sysop chat mode ended");
    ASSERT_NE(start, std::string::npos) << out;
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_TRUE(start < hi && hi < yo && yo < end) << out;
    EXPECT_NE(out.find("X`", yo), std::string::npos) << "a backtick typed shows as one";
    EXPECT_EQ(dev.caller.dtrDrops, 0);
    // Without a pause in the count, the 150 seconds of chat would have taken at least two of the
    // 30 minutes.
    EXPECT_EQ(ExitInfo.TimeLeft(), 30) << "two and a half minutes of chat cost no time";
    EXPECT_FALSE(ExitInfo.WantsChat());
    EXPECT_TRUE(SysopKeys.HotKeysEnabled);
}

}  // namespace

namespace {

// The door's screen as the sysop and an ANSI caller see it, then something
// of the sysop's that writes over it; afterwards both screens are as before.
TEST_F(Sysop, ChatShellAndPromptsGiveTheScreenBack) {
    SKIP_WITHOUT_OUTPUT_PATH();
    enum class Alt { Chat, Shell, Security, Paging };
    const std::pair<Alt, const char*> cases[] = {
        {Alt::Chat, "Alt-C chat"},
        {Alt::Shell, "Alt-J shell"},
        {Alt::Security, "Alt-S with the status line off"},
        {Alt::Paging, "Alt-O with the status line off"},
    };
    for (const auto& [act, name] : cases) {
        SCOPED_TRACE(name);
        SetUp();
        ReadyForShell(0x08);   // an ANSI caller
        Screen.AnsiMode = true;
        dev.caller.TakeOutput();
        // The output taken just before is thrown away, so the stream kept from here begins with a
        // cleared screen and the blank terminal fed with it later matches the console.
        ClearScreen();
        for (uint8_t row = 1; row <= 25; ++row) {
            MoveCursor(static_cast<uint8_t>(2 + row), row);
            // The colours run from 1 to 15 and never reach 0: row 14 gets 15 and row 15 starts
            // again at 1.
            SetForeground(static_cast<uint8_t>(1 + row % 15));
            Write("row " + std::to_string(row) + (row == 25 ? "" : " of the wall"));
        }
        MoveCursor(9, 23);
        // Row 25 was written in colour 11 (1 + 25 % 15), so 10 is a different value, and the later
        // check shows that this last choice came back.
        SetForeground(10);
        const termtest::CellScreen before = termtest::FromConsole(dev.console);
        const uint8_t attr = CurrentAttr();
        // TakeOutput empties the buffer, so the part before the sysop's action is kept and the
        // rest added to it. The terminal needs the whole stream in order, since colours and cursor
        // carry over.
        std::string out = dev.caller.TakeOutput();
        if (act == Alt::Chat) {
            // Thirty lines are more than the 25 rows, so the chat runs over the whole screen.
            Chat(30);
        } else if (act == Alt::Shell) {
            Shell();
        } else {
            Press(act == Alt::Security ? 31 : 24, act == Alt::Security ? "42\r" : "n");
        }
        out += dev.caller.TakeOutput();
        EXPECT_EQ(termtest::ScreenDifferences(before, termtest::FromConsole(dev.console)), "") << "the console";
        EXPECT_EQ(CurrentAttr(), attr);
        termtest::AnsiTerminal remote;
        remote.Feed(out);
        EXPECT_EQ(termtest::ScreenDifferences(before, remote.Screen()), "") << "the caller's terminal";
    }
}

}  // namespace

namespace {

// A plain terminal cannot be drawn afresh: after the sysop's chat or shell
// it shows what was written to it, and the console is left showing the
// same instead of its copy of the door's screen.
TEST_F(Sysop, ChatAndShellLeaveAPlainCallerAndTheConsoleAlike) {
    SKIP_WITHOUT_OUTPUT_PATH();
    for (const bool chat : {true, false}) {
        SCOPED_TRACE(chat ? "Alt-C chat" : "Alt-J shell");
        SetUp();
        ReadyForShell(0x00);   // neither ANSI nor AVATAR
        LocalConsole().ClearWindow();   // as blank as the caller's new terminal
        dev.caller.TakeOutput();
        for (int row = 1; row <= 12; ++row) WriteLn("line " + std::to_string(row) + " of the wall");
        Write("Your choice: ");
        std::string out = dev.caller.TakeOutput();
        if (chat) Chat(20);
        else Shell();
        // Written after the return to show that the console and the caller's terminal go on from
        // the same place.
        Write("after");
        out += dev.caller.TakeOutput();
        termtest::AnsiTerminal remote;
        remote.Feed(out);
        EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(dev.console), remote.Screen(), true, false), "");
        EXPECT_NE(dev.ScreenText().find(chat ? "Sysop chat mode ended" : "The sysop is back"), std::string::npos);
    }
}

}  // namespace

namespace {

// The door's screen holds a picture's control bytes (a face, a heart, a
// bar): after the chat an ANSI caller's terminal, a UTF-8 one and an AVATAR
// one are drawn afresh with them, as the console shows them.
TEST_F(Sysop, AfterTheChatEveryCallerGetsThePicturesBack) {
    SKIP_WITHOUT_OUTPUT_PATH();
    // The literal is split before "end" because an 'e' right after \x1F would be read as another
    // hex digit.
    const std::string picture = "\x01\x02\x03 \x0C\x16\x19 \x7F\x1A\x0E\x1F" "end\r\n";
    for (const termtest::ColourCaller& c : termtest::kColourCallers) {
        SCOPED_TRACE(c.name);
        SetUp();
        Screen.AnsiMode = !c.avatar;
        Screen.AvatarMode = c.avatar;
        setenv("MIVO_CALLER_CHARSET", termtest::CharsetOf(c), 1);
        // SetUp has already opened the port without the variable. It is opened again while the
        // variable is set, so that this case's character set takes effect.
        FossilInit();
        unsetenv("MIVO_CALLER_CHARSET");
        ShowStatusPage(10, true);
        ClearScreen();
        MoveCursor(5, 3);
        WriteDisplayBytes(picture.data(), picture.size(), TextForm{false, true});
        Chat(1);
        const termtest::CellScreen seen =
            termtest::SeenByPcCaller(dev.caller.TakeOutput(), c.avatar, c.utf8);
        EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(dev.console), seen), "");
        // Column 5 and row 3 count from one, the console from zero, hence row 2 and offset 4. The
        // 15 characters are the 12 before "end" and the word itself, without the line end.
        EXPECT_EQ(dev.RowText(2).substr(4, 15), picture.substr(0, 15));
    }
}

}  // namespace
