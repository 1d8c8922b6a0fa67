// The key reader: queues, the caller's key decoding, local priority, hot keys
// and the inactivity watch.
#include "tests/input/fixture.h"

using namespace mivo;
using inputtest::Bytes;
using inputtest::EndsDoor;

namespace {

// Tests the key reader from both sides: bytes are queued on the fake keyboard or the caller's
// line, some with a later time on the virtual clock, and PollInput, GetKey and their relatives
// turn them into keys while that clock moves on. Keys.LastKeyLocal tells which side gave the last
// key. The fixture starts on a local call, so a test that needs the caller runs ConnectCaller
// first.
class Keys_ : public inputtest::DoorTest {};

std::string Repeated(const std::string& piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
}

// The letters run A to Z over and over, so a key lost or swapped shows in the comparison as well
// as in the length.
std::string Numbered(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + i % 26));
    return s;
}

TEST_F(Keys_, FullQueueLeavesKeysAtTheirSourceAndLosesNone) {
    ConnectCaller();
    const std::string typed = Numbered(300);
    dev.keyboard.Type(typed);
    dev.caller.Send(typed);
    // More polls than the 300 keys sent to each side, so the queues fill to their limit: 300 typed
    // less the 50 still at the keyboard is 250.
    for (int i = 0; i < 400; ++i) PollInput();
    EXPECT_EQ(Keys.LocalKeyQueue.size(), kQueueLimit);
    EXPECT_EQ(Keys.RemoteKeyQueue.size(), kQueueLimit);
    EXPECT_EQ(dev.keyboard.Pending(), 50u) << "keys beyond the queue stay at the keyboard";
    EXPECT_TRUE(dev.caller.HasInput()) << "bytes beyond the queue stay at the port";

    std::string local, remote;
    // Each key read makes room in its queue and later polls refill it from the source, so the keys
    // left behind arrive in order.
    while (PollInput()) {
        uint8_t c = GetKey();
        (Keys.LastKeyLocal ? local : remote).push_back(static_cast<char>(c));
    }
    EXPECT_EQ(local, typed);
    EXPECT_EQ(remote, typed);
}

TEST_F(Keys_, CallerBytesDecodeToKeys) {
    struct Case {
        const char* name;
        std::string sent;
        int64_t laterMs;       // a second piece sent this much later (-1: none)
        std::string later;
        std::string keys;
    };
    const Case cases[] = {
        {"0 pair", Bytes({0, 72}), -1, "", Bytes({0, 72})},
        {"lone 0 dropped", Bytes({0}), 20, "x", "x"},
        {"0 pair split by a millisecond", Bytes({0}), 1, "H", Bytes({0, 72})},
        {"0 then a byte 2 ms later", Bytes({0}), 2, "H", "H"},
        {"Ctrl-A", "\x01", -1, "", Bytes({0, 115})},
        {"Ctrl-C is PgDn", "\x03", -1, "", Bytes({0, 81})},
        {"Ctrl-F", "\x06", -1, "", Bytes({0, 116})},
        {"Ctrl-G", "\x07", -1, "", Bytes({0, 83})},
        {"Ctrl-R", "\x12", -1, "", Bytes({0, 73})},
        {"Ctrl-V", "\x16", -1, "", Bytes({0, 82})},
        {"DEL is the Backspace of most terminals", "\x7f", -1, "", "\b"},
        {"Esc alone", "\x1b", 150, "x", "\x1bx"},
        // Esc and the next key in one packet, as a lagging link brings
        // them: the caller's Esc is never an Alt prefix.
        {"Esc then x within the window", "\x1b", 50, "x", "\x1bx"},
        {"Esc x", "\x1bx", -1, "", "\x1bx"},
        {"Esc q", "\x1bq", -1, "", "\x1bq"},
        {"Esc j is no Alt-J", "\x1bj", -1, "", "\x1bj"},
        {"Esc S is no Alt-S", "\x1bS", -1, "", "\x1bS"},
        {"Esc 1", "\x1b" "1", -1, "", "\x1b" "1"},
        {"Esc Enter", "\x1b\r", -1, "", "\x1b\r"},
        {"Esc Ctrl-A", "\x1b\x01", -1, "", "\x1b" + Bytes({0, 115})},
        {"Esc Esc is two", "\x1b\x1b", -1, "", "\x1b\x1b"},
        {"Esc before a sequence", "\x1b\x1b[A", -1, "", "\x1b" + Bytes({0, 72})},
        {"Esc [ Z is Shift-Tab", "\x1b[Z", -1, "", Bytes({0, 15})},
        {"Esc [ A", "\x1b[A", -1, "", Bytes({0, 72})},
        {"Esc [ B", "\x1b[B", -1, "", Bytes({0, 80})},
        {"Esc [ C", "\x1b[C", -1, "", Bytes({0, 77})},
        {"Esc [ D", "\x1b[D", -1, "", Bytes({0, 75})},
        {"Esc [ H", "\x1b[H", -1, "", Bytes({0, 71})},
        {"Esc [ K", "\x1b[K", -1, "", Bytes({0, 79})},
        {"Esc [ F", "\x1b[F", -1, "", Bytes({0, 79})},
        {"Ctrl-Up", "\x1b[1;5A", -1, "", Bytes({0, 72})},
        {"Home", "\x1b[1~", -1, "", Bytes({0, 71})},
        {"Insert", "\x1b[2~", -1, "", Bytes({0, 82})},
        {"Delete", "\x1b[3~", -1, "", Bytes({0, 83})},
        {"End", "\x1b[4~", -1, "", Bytes({0, 79})},
        {"PgUp", "\x1b[5~", -1, "", Bytes({0, 73})},
        {"PgDn", "\x1b[6~", -1, "", Bytes({0, 81})},
        {"Home of rxvt", "\x1b[7~", -1, "", Bytes({0, 71})},
        {"End of rxvt", "\x1b[8~", -1, "", Bytes({0, 79})},
        {"F1 of VT100", "\x1bOP", -1, "", Bytes({0, 59})},
        {"F2 of VT100", "\x1bOQ", -1, "", Bytes({0, 60})},
        {"F3 of VT100", "\x1bOR", -1, "", Bytes({0, 61})},
        {"F4 of VT100", "\x1bOS", -1, "", Bytes({0, 62})},
        {"F1 of VT220", "\x1b[11~", -1, "", Bytes({0, 59})},
        {"F5", "\x1b[15~", -1, "", Bytes({0, 63})},
        {"F6", "\x1b[17~", -1, "", Bytes({0, 64})},
        {"F10", "\x1b[21~", -1, "", Bytes({0, 68})},
        {"F11", "\x1b[23~", -1, "", Bytes({0, 133})},
        {"F12", "\x1b[24~", -1, "", Bytes({0, 134})},
        {"Shift-F1", "\x1b[1;2P", -1, "", Bytes({0, 84})},
        {"Alt-F1", "\x1b[1;3P", -1, "", Bytes({0, 104})},
        {"Meta-F1 is Alt-F1", "\x1b[1;9P", -1, "", Bytes({0, 104})},
        {"Meta-F5 is Alt-F5", "\x1b[15;9~", -1, "", Bytes({0, 108})},
        {"Ctrl-F5", "\x1b[15;5~", -1, "", Bytes({0, 98})},
        {"F1 of the Linux console", "\x1b[[A", -1, "", Bytes({0, 59})},
        {"F5 of the Linux console", "\x1b[[E", -1, "", Bytes({0, 63})},
        {"Up in application mode", "\x1bOA", -1, "", Bytes({0, 72})},
        {"Down in application mode", "\x1bOB", -1, "", Bytes({0, 80})},
        {"Right in application mode", "\x1bOC", -1, "", Bytes({0, 77})},
        {"Left in application mode", "\x1bOD", -1, "", Bytes({0, 75})},
        {"Home in application mode", "\x1bOH", -1, "", Bytes({0, 71})},
        {"End in application mode", "\x1bOF", -1, "", Bytes({0, 79})},
        {"keypad Enter", "\x1bOM", -1, "", "\r"},
        {"keypad 3", "\x1bOs", -1, "", "3"},
        // What BBS terminals send for F5-F10: the door never turns the
        // application keypad on, so these are no keypad digits.
        {"F5 of a BBS terminal", "\x1bOt", -1, "", Bytes({0, 63})},
        {"F6 of a BBS terminal", "\x1bOu", -1, "", Bytes({0, 64})},
        {"F7 of a BBS terminal", "\x1bOv", -1, "", Bytes({0, 65})},
        {"F8 of a BBS terminal", "\x1bOl", -1, "", Bytes({0, 66})},
        {"F9 of a BBS terminal", "\x1bOw", -1, "", Bytes({0, 67})},
        {"F10 of a BBS terminal", "\x1bOx", -1, "", Bytes({0, 68})},
        {"unknown CSI dropped whole", "\x1b[99~x", -1, "", "x"},
        {"unknown final dropped whole", "\x1b[1;2;3zx", -1, "", "x"},
        {"terminal report dropped whole", "\x1b[?1;2cx", -1, "", "x"},
        {"bracketed paste marks dropped", "\x1b[200~hi\x1b[201~", -1, "", "hi"},
        {"unknown SS3 dropped whole", "\x1bOzx", -1, "", "x"},
        {"a control byte ends a sequence unfinished", "\x1b[1\r", -1, "", "\r"},
        {"Esc inside a sequence starts a new one", "\x1b[1\x1b[B", -1, "", Bytes({0, 80})},
        {"a sequence too long for a key is read to its end", "\x1b[" + std::string(40, '1') + "~x", -1, "", "x"},
        {"a 100,000-byte sequence is read to its end", "\x1b[" + Repeated("1;", 50000) + "mok", -1, "", "ok"},
        {"a long sequence cut short", "\x1b[" + std::string(500, '2') + "\rok", -1, "", "\rok"},
        // Strings a terminal sends (answers to questions, or a hostile
        // caller's), read up to BEL or ST and dropped.
        {"OSC colour answer ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07ok", -1, "", "ok"},
        {"OSC ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\ok", -1, "", "ok"},
        {"DCS", "\x1bP1$r0;1m\x1b\\ok", -1, "", "ok"},
        {"APC", "\x1b_Gi=31;OK\x1b\\ok", -1, "", "ok"},
        {"PM", "\x1b^private\x07ok", -1, "", "ok"},
        {"a long OSC", "\x1b]2;" + std::string(100000, 't') + "\x07ok", -1, "", "ok"},
        {"a string's control bytes are its own", "\x1b]2;a\rb\x01c\x07ok", -1, "", "ok"},
        {"CAN cancels a string", "\x1bPabc\x18ok", -1, "", "ok"},
        {"an ESC that is no ST begins anew", "\x1b]2;abc\x1b[Aok", -1, "", Bytes({0, 72}) + "ok"},
        {"a string given up after a pause", "\x1b]2;abc", 150, "ok", "ok"},
        {"a string whose bytes keep coming", "\x1b]2;", 90, "abc\x07ok", "ok"},
        {"Esc [ then the rest much later", "\x1b[", 5000, "A", "A"},
        {"Esc [ and the rest soon after", "\x1b[", 90, "A", Bytes({0, 72})},
        {"Esc O and the rest after a pause", "\x1bO", 100, "P", "P"},
        {"plain text", "ab\r", -1, "", "ab\r"},
        // UTF-8 from a terminal the door was not told about (a BBS that
        // turns the door's output into UTF-8 but passes the keys through):
        // a character code page 437 has is that key, anything else stays
        // the bytes it came as.
        {"UTF-8 u umlaut", "\xC3\xBC", -1, "", "\x81"},
        {"UTF-8 \"\xFC" "ber\"", "\xC3\xBC" "ber", -1, "", "\x81" "ber"},
        {"UTF-8 split by a pause inside the window", "\xC3", 30, "\xBC", "\x81"},
        {"UTF-8 box drawing", "\xE2\x94\x80", -1, "", "\xC4"},
        {"UTF-8 no-break space", "\xC2\xA0", -1, "", "\xFF"},
        {"UTF-8 without a code page 437 form", "\xE2\x82\xAC", -1, "", "\xE2\x82\xAC"},
        {"UTF-8 of a glyph of the control range", "\xE2\x98\xBA", -1, "", "\xE2\x98\xBA"},
        {"UTF-8 overlong", "\xE0\x81\x81", -1, "", "\xE0\x81\x81"},
        {"UTF-8 surrogate", "\xED\xA0\x80", -1, "", "\xED\xA0\x80"},
        {"UTF-8 cut short", "\xC3(", -1, "", "\xC3("},
        {"UTF-8 cut short by Esc", "\xC3\x1b[A", -1, "", "\xC3" + Bytes({0, 72})},
        {"a lead byte alone", "\xC3", 150, "x", "\xC3x"},
        {"code page 437 keys", "\x81\x82\xC9" "a", -1, "", "\x81\x82\xC9" "a"},
    };
    // The port as the test twin has it (each byte looked at as the door
    // reads it), and as the real port works: it takes in all that has come
    // at its first look, so a rest no longer wakes for those bytes.
    for (bool readsAhead : {false, true}) {
        for (const Case& c : cases) {
            SetUp();
            ConnectCaller();
            dev.caller.portReadsAhead = readsAhead;
            dev.caller.Send(c.sent);
            if (c.laterMs >= 0) dev.caller.Send(c.later, dev.clock.NowMs() + c.laterMs);
            EXPECT_EQ(ReadAllKeys(), c.keys) << c.name << (readsAhead ? " (port reads ahead)" : "");
            EXPECT_FALSE(Keys.LastKeyLocal) << c.name;
        }
    }
}

// Bursts of what terminals send besides keys, the keys behind them in the
// same burst: every key is read as soon as it is there, with no wait for a
// timer in between, whatever the port has taken in already.
TEST_F(Keys_, KeysBehindABurstOfReportsAreReadAtOnce) {
    struct Case {
        const char* name;
        std::string burst;
    };
    const Case cases[] = {
        {"50 pairs of focus reports", Repeated("\x1b[I\x1b[O", 50)},
        {"3,200 bytes of cursor position reports", Repeated("\x1b[12;40R", 320)},
        {"a 100,000-byte sequence", "\x1b[" + Repeated("1;", 49998) + "1m"},
        {"an OSC colour answer", "\x1b]11;rgb:0000/0000/0000\x07"},
        {"a 100,000-byte OSC", "\x1b]2;" + std::string(100000, 'a') + "\x1b\\"},
    };
    for (const Case& c : cases) {
        SetUp();
        ConnectCaller();
        dev.caller.portReadsAhead = true;
        dev.caller.Send(c.burst + "ok\r");
        const int64_t start = dev.clock.NowMs();
        std::string keys;
        for (int i = 0; i < 3; ++i) keys.push_back(static_cast<char>(GetKey()));
        EXPECT_EQ(keys, "ok\r") << c.name;
        EXPECT_EQ(dev.clock.NowMs() - start, 0) << c.name << ": no key waited for a timer";
        EXPECT_EQ(dev.caller.Pending(), 0u) << c.name;
        EXPECT_FALSE(Keys.RemoteDecoder.Holding()) << c.name;
    }
}

// A caller on a line the door knows is UTF-8: the port has made his
// characters code page 437 already, and they are not read as UTF-8 again.
TEST_F(Keys_, AUtf8LineIsDecodedOnce) {
    setenv("MIVO_CALLER_CHARSET", "utf8", 1);
    ConnectCaller();
    unsetenv("MIVO_CALLER_CHARSET");
    // "\u251C\u255D\u00FC": code page 437 C3h BCh 81h, whose first two
    // bytes are the UTF-8 form of u umlaut.
    dev.caller.Send("\xE2\x94\x9C\xE2\x95\x9D\xC3\xBC");
    EXPECT_EQ(ReadAllKeys(), "\xC3\xBC\x81");
}

TEST_F(Keys_, EscAloneArrivesAfterAboutATenthOfASecond) {
    ConnectCaller();
    dev.caller.Send("\x1b");
    int64_t start = dev.clock.NowMs();
    // GetKey has to wait out the time in which an Esc may still begin a sequence; the test accepts
    // 90 to 160 ms rather than one exact value.
    EXPECT_EQ(GetKey(), 27);
    EXPECT_GE(dev.clock.NowMs() - start, 90);
    EXPECT_LE(dev.clock.NowMs() - start, 160);
}

TEST_F(Keys_, ASequenceTricklingInIsGivenUpAfterASecond) {
    ConnectCaller();
    // A slow line: each byte 60 ms after the one before, as noise might
    // come; the sequence never ends.
    const int64_t start = dev.clock.NowMs();
    dev.caller.Send("\x1b[", start);
    // Gaps of 60 ms are too short to count as a pause, so the limit on the whole sequence has to
    // stop it. The 16th 1 comes at 960 ms and the 17th at 1020, which leaves 30 - 16 = 14.
    for (int i = 1; i <= 30; ++i) dev.caller.Send("1", start + 60 * i);
    const std::string keys = ReadAllKeys();
    // 16 of the 1s came within the second of the ESC; the rest are keys.
    EXPECT_EQ(keys, std::string(14, '1'));
}

TEST_F(Keys_, WhileASequenceWaitsTheSysopKeysAndTheWatchesRun) {
    ConnectCaller();
    ExitInfo.SetStatusPage(1);
    CheckTimeAndCarrier();
    int64_t start = dev.clock.NowMs();
    int64_t hotKeyAt = -1;
    SysopKeys.HotKeyTable[16] = [&] { hotKeyAt = dev.clock.NowMs() - start; };
    SysopKeys.HotKeysEnabled = true;
    // A sequence begun and never finished: its bytes keep coming just often
    // enough never to be given up for a pause.
    dev.caller.Send("\x1b[");
    dev.caller.Send("1", start + 90);
    dev.caller.Send(";", start + 180);
    dev.caller.Send("2", start + 270);
    dev.caller.Send(";", start + 360);
    dev.keyboard.Extended(16, start + 300);
    dev.keyboard.Type("k", start + 90000);
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_GE(hotKeyAt, 300);
    EXPECT_LT(hotKeyAt, 400) << "the sysop's key acts while the caller's sequence is unfinished";
    EXPECT_EQ(ExitInfo.TimeLeft(), 59) << "the minute is charged meanwhile";
    EXPECT_EQ(Keys.RemoteKeyQueue, "") << "the unfinished sequence gave no key";
    EXPECT_FALSE(Keys.RemoteDecoder.Holding()) << "and was given up";

    // The caller's next key after a given-up sequence is his own again.
    dev.caller.Send("q");
    EXPECT_EQ(GetKey(), 'q');
    EXPECT_FALSE(Keys.LastKeyLocal);
}

// The first key is queued before the line drops, the others come behind it.
// Returns every key the door reads until the drop ends it.
std::string KeysReadAroundADrop(plat::testing::TestDevices& dev, bool orderly) {
    // With an orderly close the bytes sent before it can still be read; without it, what is not
    // yet queued at the drop is lost.
    dev.caller.orderlyHangUp = orderly;
    const int64_t start = dev.clock.NowMs();
    dev.caller.Send("a", start);
    dev.caller.Send("b\r", start + 20);
    dev.caller.HangUpAt(start + 20);
    // The delay polls, which queues the a, and runs past the drop at 20 ms.
    DoorDelay(100);
    EXPECT_FALSE(dev.caller.Carrier());
    std::string got;
    // The loop has no exit of its own: GetKey unwinds once the line is down and no key is left,
    // and got keeps what was read until then.
    EXPECT_TRUE(EndsDoor([&] {
        for (;;) got.push_back(static_cast<char>(GetKey()));
    }));
    return got;
}

TEST_F(Keys_, KeysQueuedBeforeACarrierDropAreReadFirst) {
    ConnectCaller();
    EXPECT_EQ(KeysReadAroundADrop(dev, false), "a") << "what the line holds after the drop is not the caller's";
}

TEST_F(Keys_, KeysSentBeforeAConnectionClosedAreAllRead) {
    ConnectCaller();
    EXPECT_EQ(KeysReadAroundADrop(dev, true), "ab\r");
}

TEST_F(Keys_, LocalKeysComeFirstButARemotePairStaysTogether) {
    ConnectCaller();
    dev.keyboard.Type("L");
    dev.caller.Send("r");
    EXPECT_EQ(GetKey(), 'L');
    EXPECT_TRUE(Keys.LastKeyLocal);
    EXPECT_EQ(GetKey(), 'r');
    EXPECT_FALSE(Keys.LastKeyLocal);

    dev.caller.Send(Bytes({0, 72}));
    // Takes the first half of the pair alone, so that the L typed next could come between the
    // halves.
    EXPECT_EQ(GetKey(), 0);
    dev.keyboard.Type("L");
    EXPECT_EQ(GetKey(), 72) << "the scan code follows its lead byte before any local key";
    EXPECT_FALSE(Keys.LastKeyLocal);
    EXPECT_EQ(GetKey(), 'L');
}

TEST_F(Keys_, FunctionAndHotKeysActOnlyFromTheLocalKeyboard) {
    ConnectCaller();
    int calls = 0;
    SysopKeys.HotKeyTable[16] = [&] { ++calls; };
    SysopKeys.HotKeysEnabled = true;

    dev.keyboard.Extended(16);
    dev.keyboard.Extended(59);  // F1
    EXPECT_EQ(ReadAllKeys(), "");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ExitInfo.StatusPage(), 1);

    // Back to a page other than 1, or a page change caused by the caller's F1 would not show.
    ExitInfo.SetStatusPage(10);
    dev.caller.Send(Bytes({0, 16, 0, 59}));
    EXPECT_EQ(ReadAllKeys(), Bytes({0, 16, 0, 59}));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ExitInfo.StatusPage(), 10);
}

TEST_F(Keys_, HotKeyInsideAHotKeyRoutineReachesTheDoor) {
    std::string inside;
    // This flag and the text below start with values the test does not accept, so a routine that
    // did not run cannot pass.
    bool enabledInside = true;
    Text stopKeysInside = "x";
    SysopKeys.HotKeyTable[16] = [&] {
        enabledInside = SysopKeys.HotKeysEnabled;
        stopKeysInside = StopKeys.Keys();
        // While a routine runs the hot keys are off, so the same key comes back as the plain pair
        // 0, 16 and does not start the routine again. F2 is taken by the page choice and gives
        // GetKey nothing.
        dev.keyboard.Extended(16);
        dev.keyboard.Extended(60);  // F2 still picks a page
        inside.push_back(static_cast<char>(GetKey()));
        inside.push_back(static_cast<char>(GetKey()));
    };
    StopKeys.Set("sS");
    dev.keyboard.Extended(16);
    PollInput();
    EXPECT_EQ(inside, Bytes({0, 16}));
    EXPECT_FALSE(enabledInside);
    EXPECT_EQ(stopKeysInside, "");
    EXPECT_EQ(ExitInfo.StatusPage(), 2);
    EXPECT_TRUE(SysopKeys.HotKeysEnabled);
    EXPECT_EQ(StopKeys.Keys(), "sS");
}

TEST_F(Keys_, WaitForKeyInAndStopKeys) {
    dev.keyboard.Type("xq");
    dev.keyboard.Extended(72);
    dev.keyboard.Type("Y");
    EXPECT_EQ(WaitForKeyIn(Text("Yy")), 'Y');

    dev.keyboard.Extended(72);
    // Returns the 0 and takes the scan code as well: the queue checked further down holds just the
    // k.
    EXPECT_EQ(WaitForKeyIn(Text(1, '\0')), 0) << "a set with 0 takes any extended key";

    StopKeys.Clear();
    dev.keyboard.Type("k");
    EXPECT_TRUE(StopKeyWaiting()) << "an empty set answers whether a key is queued";
    EXPECT_EQ(Keys.LocalKeyQueue, "k") << "without reading it";
    FlushKeys();
    EXPECT_EQ(Keys.LocalKeyQueue, "");

    SetStopKeys("sS");
    dev.keyboard.Type("x");
    EXPECT_FALSE(StopKeyWaiting()) << "a key that is not a stop key is dropped";
    EXPECT_EQ(Keys.LocalKeyQueue, "");
    dev.keyboard.Type("s");
    EXPECT_TRUE(StopKeyWaiting());
    EXPECT_EQ(Keys.LocalKeyQueue, "s") << "the stop key is put back";
    EXPECT_EQ(WaitForStopKey(), 's');
    EXPECT_EQ(StopKeys.Keys(), "");

    // A 0 in the set stands for a stop that has already happened, so the answer is true with no
    // key queued.
    StopKeys.Set(Text(1, '\0') + "sS");
    EXPECT_TRUE(StopKeyWaiting()) << "a triggered set";
}

TEST_F(Keys_, PurgeSendsABreakWhenTheModemAsksForIt) {
    ConnectCaller();
    PurgeRemoteOutput();
    EXPECT_EQ(dev.caller.purges, 1);
    EXPECT_EQ(dev.caller.breaks, 0);
    // SetUp clears ModemImage, so the first purge finds 0 here and sends no break. With 1 the
    // purge adds a break and holds the door for 500 ms of virtual time.
    ModemImage.SetByte(10, 1);
    int64_t start = dev.clock.NowMs();
    PurgeRemoteOutput();
    EXPECT_EQ(dev.caller.purges, 2);
    EXPECT_EQ(dev.caller.breaks, 1);
    EXPECT_EQ(dev.clock.NowMs() - start, 500);
}

TEST_F(Keys_, BeforeTheDoorStartsOnlyTheLocalKeyboardCounts) {
    // Until the door has started, the hot key table is not consulted and the caller's bytes are
    // not queued: the pair 0, 16 comes through as keys and the r stays out.
    Kit.DoorStarted = false;
    ConnectCaller();
    dev.caller.Send("r");
    dev.keyboard.Extended(16);
    int calls = 0;
    SysopKeys.HotKeyTable[16] = [&] { ++calls; };
    EXPECT_TRUE(PollInput());
    EXPECT_EQ(GetKey(), 0);
    EXPECT_EQ(GetKey(), 16);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Keys.RemoteKeyQueue, "");
}

TEST_F(Keys_, AnIdleKeyWaitWakesRarelyAndTheWatchGoesOn) {
    ConnectCaller();
    ExitInfo.SetStatusPage(1);
    CheckTimeAndCarrier();
    int waits = 0;
    auto inner = plat::Dev().wait;
    plat::Dev().wait = [&](int fd, int ms) {
        ++waits;
        return inner(fd, ms);
    };
    dev.keyboard.Type("k", dev.clock.NowMs() + 90000);
    EXPECT_EQ(GetKey(), 'k');
    // The wrapper holds references to locals of this test, so it must go before they do.
    plat::Dev().wait = inner;
    // A wait tick by tick would wake about 1640 times in 90 s.
    EXPECT_LT(waits, 250);
    EXPECT_EQ(ExitInfo.TimeLeft(), 59) << "the minute is charged while the door waits";
    EXPECT_EQ(dev.RowText(24).substr(22, 2), "59") << "and shown on the status line";

    // A caller's byte still ends a long wait at once.
    dev.caller.Send("r", dev.clock.NowMs() + 20);
    int64_t start = dev.clock.NowMs();
    EXPECT_EQ(GetKey(), 'r');
    EXPECT_EQ(dev.clock.NowMs() - start, 20);
}

// The inactivity watch with the real time watch: minutes pass in virtual time
// while the door waits for a key.
class Inactivity : public inputtest::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        ConnectCaller();
        // Time left stays at the base fixture's 60 minutes, so a wait of four or five minutes ends
        // through this hook and not through the time limit.
        Keys.InactivityHook = InactivityWarning;
        CheckTimeAndCarrier();  // the starting point of the watch
    }
};

size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

TEST_F(Inactivity, WarnsOnceAfterThreeMinutesAndDisconnectsAfterFour) {
    SKIP_WITHOUT_OUTPUT_PATH();
    int64_t start = dev.clock.NowMs();
    // No key is queued, so the watch has to end the wait: a warning at three minutes, the end at
    // four.
    EXPECT_TRUE(EndsDoor([] { GetKey(); }));
    int64_t idle = dev.clock.NowMs() - start;
    EXPECT_GT(idle, 4 * 60000);
    EXPECT_LT(idle, 5 * 60000);
    std::string out = dev.caller.Output();
    EXPECT_EQ(Count(out, "You are about to be disconnected for inactivity!\x07"), 1u) << out;
    EXPECT_EQ(Count(out, "* User Inactivity Timeout, Disconnecting *\x07"), 1u) << out;
    EXPECT_EQ(dev.caller.dtrDrops, 1);
}

TEST_F(Inactivity, AKeyResetsTheCount) {
    // Two and a half minutes in, before the warning. Were the count kept, the second wait would
    // end about a minute and a half after the key instead of after four.
    dev.keyboard.Type("k", dev.clock.NowMs() + 150000);
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(Keys.IdleTicks, 0);
    int64_t start = dev.clock.NowMs();
    EXPECT_TRUE(EndsDoor([] { GetKey(); }));
    EXPECT_GT(dev.clock.NowMs() - start, 4 * 60000) << "four whole idle minutes after the key";
}

TEST_F(Inactivity, AKeyLeftInAQueueKeepsTheCountAtZero) {
    int hookCalls = 0;
    Keys.InactivityHook = [&](uint16_t) { ++hookCalls; return false; };
    dev.keyboard.Type("k");
    // Six minutes pass, more than the four that end an idle call. The delay polls and so queues
    // the k, and a queued key that the door has not read still holds the count at zero.
    for (int i = 0; i < 6; ++i) DoorDelay(60000);
    EXPECT_EQ(hookCalls, 0);
    EXPECT_EQ(Keys.IdleTicks, 0);
    EXPECT_EQ(Keys.LocalKeyQueue, "k");
}

}  // namespace
