// Golden transcripts: whole door runs, started as RemoteAccess starts the
// door, each with its caller, its sysop and its clock scripted, and the
// exact bytes sent to the caller and the sysop's screen compared with a
// transcript kept in tests/golden/<scenario>.txt (the form is told in
// transcript.h). A run takes place inside the test process on the
// platform's test twins, so minutes of door time pass in milliseconds and
// every run is the same.
//
// A change to what the door sends or shows fails its scenario with the
// place where it differs. When the change is meant, make the transcripts
// again and say in the commit why they changed:
//
//   WALLTALK_GOLDEN_UPDATE=1 build/tests/test_golden
//
// (or with ctest -R Golden). The update rewrites only the transcripts that
// differ.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/walltalk.h"
#include "kit/core/core.h"
#include "kit/radata/radata.h"
#include "platform/testing/kit_seams.h"
#include "platform/testing/testing.h"
#include "tests/golden/transcript.h"
#include "tools/fixtures/bbs.h"

namespace fs = std::filesystem;

namespace {

const fs::path kGoldenDir = fs::path(MIVO_SOURCE_DIR) / "tests" / "golden";

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool UpdateWanted() {
    const char* v = std::getenv("WALLTALK_GOLDEN_UPDATE");
    return v != nullptr && std::string(v) == "1";
}

// Function and cursor keys of the sysop's keyboard, by scan code.
constexpr uint8_t kF1 = 59;
constexpr uint8_t kAltC = 46;
constexpr uint8_t kAltH = 35;
constexpr uint8_t kUp = 72;
constexpr uint8_t kDown = 80;
constexpr uint8_t kAltF1 = 104;

// One door run as a scenario sets it up: the BBS's files, the wall and the
// title screen, and what the caller and the sysop do when. Times are
// milliseconds after the door was started.
class DoorRun {
public:
    fixtures::BbsOptions bbs;
    std::optional<walltalk::WallRecord> wall;   // WALLTALK.DAT beside the program; none: the door makes it
    std::optional<std::string> title;           // Walltalk.ans beside the program
    std::map<std::string, std::string> doorFiles;   // more files beside the program, by name

    explicit DoorRun(plat::testing::TestDevices& devices) : devices_(devices) {
        bbs.name = "John Smith";
        bbs.handle = "Johnny";
        bbs.location = "Springfield";
        bbs.speed = 38400;   // a remote caller on COM1
        bbs.comPort = 1;
        bbs.ansi = true;
        bbs.statusPage = 1;
        bbs.timeLeft = 60;
    }

    void Plain() { bbs.ansi = bbs.avatar = false; }
    void Ansi() { bbs.ansi = true, bbs.avatar = false; }
    void Avatar() { bbs.ansi = false, bbs.avatar = true; }

    // The caller's bytes, arriving together (in one packet) at a moment.
    void Caller(int64_t atMs, const std::string& bytes) { devices_.caller.Send(bytes, atMs); }
    // The caller types at a steady pace, one key each 150 ms.
    void Types(int64_t atMs, const std::string& keys) { devices_.caller.SendPaced(keys, atMs, 150); }
    void HangsUp(int64_t atMs) { devices_.caller.HangUpAt(atMs); }
    // The sysop's ordinary keys and his extended ones.
    void Sysop(int64_t atMs, const std::string& keys) { devices_.keyboard.Type(keys, atMs); }
    void SysopKey(int64_t atMs, uint8_t scanCode) { devices_.keyboard.Extended(scanCode, atMs); }
    // At the menu the caller presses W (at 5 s), then the key that picks
    // his name (at 6 s): the editor is open from then on.
    void OpensTheEditor(char nameKey = 'n') {
        Caller(5000, "w");
        Caller(6000, std::string(1, nameKey));
    }
    // The sysop's screen is kept at this moment, besides at the end.
    void LookAt(int64_t atMs) { looks_.push_back(atMs); }

    // Runs the door in a directory of its own and gives the transcript.
    std::string Transcript(const std::string& heading) {
        char pattern[] = "/tmp/walltalk-golden.XXXXXX";
        const fs::path root = mkdtemp(pattern);
        fs::create_directories(root / "bbs");
        fs::create_directories(root / "door");
        bbs.directory = (root / "bbs").string();
        fixtures::WriteBbs(bbs);
        if (wall) {
            std::ofstream(root / "door" / "WALLTALK.DAT", std::ios::binary)
                .write(reinterpret_cast<const char*>(wall->data()), static_cast<std::streamsize>(wall->size()));
        }
        if (title) std::ofstream(root / "door" / "Walltalk.ans", std::ios::binary) << *title;
        for (const auto& [name, bytes] : doorFiles) std::ofstream(root / "door" / name, std::ios::binary) << bytes;

        std::string looked;
        size_t nextLook = 0;
        std::sort(looks_.begin(), looks_.end());
        devices_.beforeWait = [&] {
            while (nextLook < looks_.size() && devices_.clock.NowMs() >= looks_[nextLook]) {
                looked += golden::ScreenSections(devices_.console, " at " + Seconds(looks_[nextLook]));
                ++nextLook;
            }
        };

        const fs::path cwd = fs::current_path();
        setenv("RA", bbs.directory.c_str(), 1);
        fs::current_path(root / "bbs");
        mivo::ResetKit();
        walltalk::ResetWalltalkState();
        const std::string program = (root / "door" / "walltalk").string();
        const int exitCode = mivo::RunDoor(&walltalk::WalltalkMain, program.c_str());
        walltalk::ResetWalltalkState();
        fs::current_path(cwd);
        unsetenv("RA");
        devices_.beforeWait = nullptr;

        std::string t = heading;
        t += "exit: " + std::to_string(exitCode) + "\n";
        for (const std::string& line : golden::SplitLines(golden::MaskTimes(ReadAll(root / "bbs" / "RA.LOG")))) {
            std::string l = line;
            if (!l.empty() && l.back() == '\r') l.pop_back();
            t += "log: " + l + "\n";
        }
        const std::string info = ReadAll(root / "bbs" / "EXITINFO.BBS");
        mivo::ExitInfoRecord after;
        if (info.size() == after.size()) {
            std::memcpy(after.data(), info.data(), info.size());
            t += "exitinfo: " + std::to_string(after.TimeLeft()) + " minutes left, " +
                 std::to_string(after.MinutesUsedToday()) + " used today, security " +
                 std::to_string(after.SecurityLevel()) + ", status page " + std::to_string(after.StatusPage()) + "\n";
        }
        const walltalk::WallRecord stored = [&] {
            walltalk::WallRecord r;
            const std::string bytes = ReadAll(root / "door" / "WALLTALK.DAT");
            if (bytes.size() == r.size()) std::memcpy(r.data(), bytes.data(), bytes.size());
            return r;
        }();
        t += "wall: newest \"" + stored.Line(0) + "\" by \"" + stored.Name(0) + "\"\n";
        const plat::Console& con = devices_.console;
        t += "cursor: " + std::to_string(con.WhereX() + con.WindowLeft() - 1) + "," +
             std::to_string(con.WhereY() + con.WindowTop() - 1) + "\n";
        t += "== caller\n";
        for (const std::string& line : golden::CallerLines(golden::MaskTimes(devices_.caller.Output())))
            t += "|" + line + "|\n";
        t += looked;
        t += golden::ScreenSections(devices_.console);
        fs::remove_all(root);
        return t;
    }

private:
    static std::string Seconds(int64_t ms) {
        std::string s = std::to_string(ms / 1000);
        if (ms % 1000 != 0) s += "." + std::to_string(ms % 1000 / 100);
        return s + " s";
    }

    plat::testing::TestDevices& devices_;
    std::vector<int64_t> looks_;
};

// A wall of n lines, newest first, each with its poster's name.
walltalk::WallRecord WallOf(int n) {
    static const char* const kLines[] = {
        "Hello from the other side of the modem",  "Anyone up for a game of LORD tonight?",
        "Sysop, the file area is great!",          "First time caller, long time lurker",
        "Greetings from Springfield",              "Who took my high score?",
        "The new ANSI screens look amazing",       "Remember to vote in the poll",
        "2400 baud forever",                       "Is the net mail working again?",
        "Nice board, I'll call again",             "The oldest line on the wall",
    };
    static const char* const kNames[] = {"Zeke", "Gamer Girl", "a Lame Coward", "Newbie", "Bart",
                                         "Mr Highscore", "Artist", "The Sysop", "Old Timer", "Netmailer",
                                         "Visitor", "Founder"};
    walltalk::WallRecord r;
    for (int k = 0; k < n; ++k) {
        r.SetName(k, kNames[k]);
        r.SetLine(k, kLines[k]);
    }
    return r;
}

// Screens of the art pack (unchanged copies, with their licences, in
// tests/golden/art): one drawn with colours and blocks alone, and one that
// draws pictures with control bytes as well (^V for a bar, ^A to ^C for faces
// and hearts), whose SAUCE record makes them pictures.
std::string ArtTitle() { return ReadAll(kGoldenDir / "art" / "bs-ansilove.ans"); }
std::string PictureArtTitle() { return ReadAll(kGoldenDir / "art" / "cl-al05.ans"); }

// A title that uses the inline codes: colours, a cursor place, the caller's
// name and location, his minutes, the time and the node.
const std::string kCodesTitle =
    "`F14:Welcome, `F11:\x06" "A`F14: of \x06" "B!`A7:\r\n"
    "`G5,3:`B1:`F15: \x0bO minutes left at \x0bI on node \x0bW `B0:`A7:\r\n"
    "`D196,20:\r\n";

struct Scenario {
    std::string name;   // the transcript's file name, without .txt
    std::string what;   // what happens, for the transcript's heading
    std::function<void(DoorRun&)> script;
};

// The kinds of terminal a caller may have, and the name each one's caller
// writes under.
struct Terminal {
    const char* kind;      // begins the scenario's name
    const char* caller;    // begins its heading
    void (DoorRun::*choose)();
    char nameKey;          // at the name question
    const char* underName;
};
const Terminal kTerminals[] = {
    {"ansi", "An ANSI caller", &DoorRun::Ansi, 'n', "under his name"},
    {"avatar", "An AVATAR caller", &DoorRun::Avatar, 'h', "under his handle"},
    {"plain", "A caller with a plain terminal", &DoorRun::Plain, 'c', "as a coward"},
};

// What a caller of each kind does in the scenarios that every kind has.
struct Flow {
    const char* name;   // follows the kind in the scenario's name
    const char* what;   // follows the caller in its heading; %s: the name he writes under
    bool plainToo;      // also for a plain terminal
    std::function<void(DoorRun&, const Terminal&)> script;
};

std::vector<Scenario> Scenarios() {
    const Flow flows[] = {
        {"quit", "finds a wall that is not there yet (the door makes it) and presses Q.", true,
         [](DoorRun& r, const Terminal&) { r.Caller(5000, "q"); }},
        {"view", "looks at a full wall's names, at its lines again, and quits.", true,
         [](DoorRun& r, const Terminal&) {
             r.wall = WallOf(12);
             r.Caller(5000, "v");
             r.LookAt(7000);
             r.Caller(10000, "v");
             r.Caller(15000, "q");
         }},
        {"write", "writes a line %s on a wall of five and presses Enter at the end.", true,
         [](DoorRun& r, const Terminal& t) {
             r.wall = WallOf(5);
             r.OpensTheEditor(t.nameKey);
             r.Types(7000, "Hello wall");
             r.LookAt(8000);
             r.Caller(12000, "\r");
             r.Caller(16000, "\r");
         }},
        {"write-corrections",
         "mends typing errors with Backspace and with DEL, which most terminals send for it (one Backspace too "
         "many on the empty line changes nothing), then saves \"Hello world\" %s.",
         true,
         [](DoorRun& r, const Terminal& t) {
             r.wall = WallOf(2);
             r.OpensTheEditor(t.nameKey);
             r.Types(7000, "x\b\b");
             r.Types(8000, "Helo\b\bllo wrld");
             r.Types(11000, "\x7f\x7f\x7forld");
             r.Caller(14000, "\r");
             r.Caller(18000, "\r");
         }},
        {"esc-editor", "types a few letters and presses Esc alone: the door ends, nothing saved.", true,
         [](DoorRun& r, const Terminal& t) {
             r.wall = WallOf(3);
             r.OpensTheEditor(t.nameKey);
             r.Types(7000, "abc");
             r.Caller(9000, "\x1b");
         }},
        {"title-codes",
         "has a title with inline codes: colours, a place, his data, the time, a repeat (for AVATAR an AVATAR "
         "command); colours change nothing for a plain terminal.",
         true,
         [](DoorRun& r, const Terminal&) {
             r.title = kCodesTitle;
             r.Caller(5000, "q");
         }},
        {"sysop-shows-news",
         "is shown NEWS by the sysop with Alt-F1 (its command is #NEWS): each kind of terminal gets its own form of "
         "the file, and an AVATAR caller's terminal and the console carry out the AVATAR commands of NEWS.AVT.",
         true,
         [](DoorRun& r, const Terminal&) {
             r.wall = WallOf(3);
             r.bbs.sysopCommands[0] = "#NEWS";
             r.doorFiles["NEWS.ANS"] = "\x1b[1;33mNews\x1b[0m for ANSI\r\n\x1b[5;20Hat row 5\r\n";
             r.doorFiles["NEWS.AVT"] = std::string("\x16\x01\x0E" "News\x16\x01\x07 for AVATAR \x19-\x0A\r\n"
                                                   "\x16\x08\x05\x14" "at row 5\r\n");
             r.doorFiles["NEWS.ASC"] = "News for a plain terminal\r\n";
             r.SysopKey(5000, kAltF1);
             r.LookAt(7000);
             r.Caller(10000, "q");
         }},
        {"title-art", "has a screen of the art pack, with its SAUCE record, as the title.", false,
         [](DoorRun& r, const Terminal&) {
             r.title = ArtTitle();
             r.bbs.statusPage = 10;
             r.LookAt(4000);
             r.Caller(5000, "q");
         }},
        {"title-art-pictures",
         "has a screen of the art pack that draws pictures with control bytes as the title: they reach him in a form "
         "his terminal draws as a PC does, never as codes or AVATAR commands.",
         false,
         [](DoorRun& r, const Terminal&) {
             r.title = PictureArtTitle();
             r.bbs.statusPage = 10;
             r.LookAt(4000);
             r.Caller(5000, "q");
         }},
    };
    std::vector<Scenario> s;
    for (const Flow& flow : flows) {
        for (const Terminal& t : kTerminals) {
            if (!flow.plainToo && std::string(t.kind) == "plain") continue;
            std::string what = flow.what;
            const size_t mark = what.find("%s");
            if (mark != std::string::npos) what.replace(mark, 2, t.underName);
            s.push_back({std::string(t.kind) + "-" + flow.name, std::string(t.caller) + " " + what,
                         [&t, script = flow.script](DoorRun& r) {
                             (r.*t.choose)();
                             script(r, t);
                         }});
        }
    }

    const Scenario more[] = {
        {"local-quit", "The sysop calls from the console itself (no line) and presses Q.",
         [](DoorRun& r) {
             r.bbs.speed = 0;
             r.wall = WallOf(4);
             r.Sysop(5000, "q");
         }},
        {"ansi-idle-keys", "An ANSI caller presses keys that do nothing at the menu (x, an arrow, Enter), then Q.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.Caller(5000, "x");
             r.Caller(6000, "\x1b[A");
             r.Caller(7000, "\r");
             r.Caller(8000, "q");
         }},
        {"ansi-write-full-field",
         "An ANSI caller on a full wall types 62 characters into the 61 of the field, takes one back and saves: "
         "the oldest line drops off.",
         [](DoorRun& r) {
             r.wall = WallOf(12);
             r.OpensTheEditor();
             r.Caller(7000, std::string(31, 'a') + std::string(31, 'b'));
             r.Caller(40000, "\b");
             r.Caller(45000, "\r");
             r.Caller(50000, "\r");
         }},
        {"ansi-abort-empty", "An ANSI caller chooses a name and presses Enter on the empty field: the line is aborted.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.OpensTheEditor();
             r.Caller(7000, "\r");
         }},
        {"ansi-abort-erased", "An ANSI caller types a word, erases it and presses Enter: the line is aborted.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.OpensTheEditor();
             r.Types(7000, "oops\b\b\b\b");
             r.Caller(10000, "\r");
         }},
        {"ansi-name-question-keys", "At the name question an ANSI caller presses keys it does not take, then C.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.Caller(5000, "w");
             r.Caller(6000, "x");
             r.Caller(7000, "\r");
             r.Caller(8000, "q");
             r.Caller(9000, "c");
             r.Caller(10000, "\x1b");
         }},

        // Esc followed at once by another key, in one packet: Esc and then
        // that key.
        {"ansi-esc-q-menu", "At the menu, Esc and q arrive in one packet: Esc does nothing there and q quits.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.Caller(5000, "\x1bq");
         }},
        {"ansi-esc-enter-editor",
         "In the editor, Esc and Enter arrive in one packet: Esc ends the door before Enter could save the line.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.OpensTheEditor();
             r.Types(7000, "abc");
             r.Caller(9000, "\x1b\r");
         }},
        {"ansi-esc-x-editor", "In the editor, Esc and x arrive in one packet: Esc ends the door.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.OpensTheEditor();
             r.Types(7000, "abc");
             r.Caller(9000, "\x1bx");
         }},

        // Hanging up.
        {"ansi-hangup-menu", "An ANSI caller hangs up at the menu.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.HangsUp(20000);
         }},
        {"ansi-hangup-editor", "An ANSI caller hangs up while typing his line: nothing is saved.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.OpensTheEditor();
             r.Types(7000, "Goodb");
             r.HangsUp(7500);
         }},

        // Titles with AVATAR commands.
        {"ansi-title-avatar-attribute",
         "An ANSI caller's title holds the AVATAR attribute command A ^V ^A 1Eh B: its bytes go out whole, never as "
         "codes, and Q quits.",
         [](DoorRun& r) {
             r.title = std::string("A\x16\x01\x1E" "B\r\n");
             r.Caller(5000, "q");
         }},
        {"ansi-title-avatar-repeat",
         "An ANSI caller's title holds the AVATAR repeat command ^Y ^K X: its bytes go out whole, no hang-up.",
         [](DoorRun& r) {
             r.title = std::string("before \x19\x0bX after\r\n");
             r.Caller(5000, "q");
         }},
        {"avatar-title-avatar-commands",
         "An AVATAR caller's title, an ANSI screen, holds the bytes of AVATAR commands (attribute, repeat, goto): "
         "they are pictures there, which reach him in a form his terminal draws as a PC does and the console draws "
         "the same; in an AVATAR screen they act (see avatar-sysop-shows-news).",
         [](DoorRun& r) {
             r.Avatar();
             r.title = std::string("A\x16\x01\x1E" "B\r\nbefore \x19" "-\x0b after\x16\x08\x03\x28" "C\r\n");
             r.Caller(5000, "q");
         }},
        // The watches.
        {"ansi-time-limit",
         "An ANSI caller with four minutes left stays at the menu, pressing a key now and then, until his time is up.",
         [](DoorRun& r) {
             r.bbs.timeLeft = 4;
             r.wall = WallOf(3);
             for (int64_t at = 30000; at < 300000; at += 30000) r.Caller(at, "x");
         }},
        {"ansi-inactivity", "An ANSI caller presses nothing: the warning after three minutes, the end after four.",
         [](DoorRun& r) { r.wall = WallOf(3); }},
        {"ansi-inactivity-warned", "An ANSI caller is warned for inactivity, then presses Q.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.Caller(200000, "q");
         }},

        // The sysop's keys.
        {"sysop-chat", "The sysop breaks in for a chat at the menu; both type; Esc ends it; the caller quits.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.SysopKey(5000, kAltC);
             r.Sysop(6000, "Hello, this is the sysop\r");
             r.Types(8000, "hi sysop\r");
             r.LookAt(12000);
             r.Sysop(15000, "\x1b");
             r.Caller(20000, "q");
         }},
        {"sysop-chat-avatar", "The sysop chats with an AVATAR caller in the editor; Alt-C ends it; the caller saves.",
         [](DoorRun& r) {
             r.Avatar();
             r.wall = WallOf(3);
             r.OpensTheEditor();
             r.Types(7000, "abc");
             r.SysopKey(8000, kAltC);
             r.Sysop(9000, "Hi\r");
             r.SysopKey(12000, kAltC);
             r.Types(15000, "def\r");
             r.Caller(20000, "\r");
         }},
        {"sysop-chat-plain",
         "The sysop chats with a plain caller at the menu; Esc ends it, and the console is left as the caller's "
         "terminal has it, which cannot be drawn afresh; the caller quits.",
         [](DoorRun& r) {
             r.Plain();
             r.wall = WallOf(3);
             r.SysopKey(5000, kAltC);
             r.Sysop(6000, "Hello\r");
             r.Types(8000, "hi\r");
             r.Sysop(15000, "\x1b");
             r.LookAt(18000);
             r.Caller(20000, "q");
         }},
        {"sysop-time-keys", "The sysop gives the caller two minutes with Up and takes one with Down; the caller quits.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.SysopKey(5000, kUp);
             r.SysopKey(6000, kUp);
             r.SysopKey(7000, kDown);
             r.LookAt(8000);
             r.Caller(10000, "q");
         }},
        {"sysop-takes-last-minute", "The sysop takes the last minute of a caller who has one left.",
         [](DoorRun& r) {
             r.bbs.timeLeft = 1;
             r.wall = WallOf(3);
             r.SysopKey(5000, kDown);
         }},
        {"sysop-hangs-up", "The sysop hangs the caller up with Alt-H at the menu.",
         [](DoorRun& r) {
             r.wall = WallOf(3);
             r.SysopKey(5000, kAltH);
         }},
    };
    s.insert(s.end(), std::begin(more), std::end(more));

    // The status line's pages, F1 to F10, each picked by the sysop at the
    // menu with a caller who has rich data; none of them reaches the caller.
    for (int page = 1; page <= 10; ++page) {
        s.push_back({"status-page-" + std::to_string(page),
                     "The sysop shows status page " + std::to_string(page) + " with F" + std::to_string(page) +
                         " while the caller is at the menu.",
                     [page](DoorRun& r) {
                         r.wall = WallOf(3);
                         r.bbs.wantsChat = true;
                         r.bbs.errorFree = true;
                         r.bbs.statusPage = page == 1 ? 2 : 1;
                         r.SysopKey(5000, static_cast<uint8_t>(kF1 + page - 1));
                         r.LookAt(8000);
                         r.Caller(10000, "q");
                     }});
    }
    return s;
}

const std::vector<Scenario>& AllScenarios() {
    static const std::vector<Scenario> all = Scenarios();
    return all;
}

std::string TestName(const ::testing::TestParamInfo<size_t>& info) {
    std::string name = AllScenarios()[info.param].name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

class Golden : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        for (const char* name : {"RA", "COMSPEC", "MIVO_CALLER_CHARSET", "MIVO_LANGUAGE", "MIVO_DRIVE_C", "MIVO_COM1",
                                 "MIVO_COM2"}) {
            if (const char* v = std::getenv(name)) saved_[name] = v;
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
        mivo::ResetKit();
    }

    std::map<std::string, std::string> saved_;
};

std::string Heading(const Scenario& s) {
    return "# " + s.name + ": " + s.what + "\n" +
           "# Made by tests/golden/golden_test.cpp; WALLTALK_GOLDEN_UPDATE=1 makes it again (say why in the commit).\n";
}

}  // namespace

TEST_P(Golden, Transcript) {
    const Scenario& scenario = AllScenarios()[GetParam()];
    plat::testing::TestDevices devices;
    devices.clock.Set(plat::DateTime{2026, 12, 22, 2, 12, 0, 0, 0});
    DoorRun run(devices);
    scenario.script(run);
    const std::string made = run.Transcript(Heading(scenario));

    const fs::path file = kGoldenDir / (scenario.name + ".txt");
    const std::string expected = ReadAll(file);
    if (expected == made) return;
    if (UpdateWanted()) {
        std::ofstream(file, std::ios::binary) << made;
        std::printf("rewrote %s\n", file.c_str());
        return;
    }
    if (!fs::exists(file)) {
        FAIL() << file << " is missing; WALLTALK_GOLDEN_UPDATE=1 makes it. It would hold:\n" << made;
    }
    FAIL() << "The run differs from " << file << " (WALLTALK_GOLDEN_UPDATE=1 makes it again when that is meant):\n"
           << golden::Differences(expected, made);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Golden, ::testing::Range<size_t>(0, AllScenarios().size()), TestName);

// Every transcript in tests/golden belongs to a scenario, so none is left
// behind unchecked when a scenario is renamed or dropped.
// The sysop's screen: every screen drawn on it, in turn.
class DrawnScreens : public plat::Renderer {
public:
    std::vector<std::string> drawn;
    void Draw(const plat::Console& console) override { drawn.push_back(plat::testing::CellsOf(console)); }
    void Suspend() override {}
    void Resume() override {}
    void Close() override {}
};

// The whole door with a title of many screens, as an art pack ships them
// (each cut at its end-of-file mark, one after another, the last with its
// SAUCE record): it scrolls the console thousands of times. The console
// skips the rows the title scrolls away; every caller's bytes, the sysop's
// screen looked at during the title's aftermath and at the end, and the
// cursor must be those of the console's full model, with the status line
// shown and without, with no sysop's screen and with one (where every
// screen drawn on it must be the full model's too).
TEST(WholeDoor, ATitleThatScrollsManyTimesEndsAsInTheFullModel) {
    const std::string bs = ArtTitle(), cl = PictureArtTitle();
    ASSERT_FALSE(bs.empty());
    ASSERT_FALSE(cl.empty());
    const std::string screens = bs.substr(0, bs.find('\x1A')) + cl.substr(0, cl.find('\x1A'));
    std::string title;
    while (title.size() < 300000) title += screens;
    title += bs;
    for (const Terminal& t : kTerminals) {
        for (uint8_t statusPage : {uint8_t{1}, uint8_t{10}}) {
            auto run = [&](bool skipRows, DrawnScreens* screen) {
                mivo::testing::SkipScrolledRows(skipRows);
                plat::testing::TestDevices devices;
                if (screen != nullptr) plat::Dev().renderer = screen;
                devices.clock.Set(plat::DateTime{2026, 12, 22, 2, 12, 0, 0, 0});
                DoorRun r(devices);
                (r.*t.choose)();
                r.title = title;
                r.wall = WallOf(3);
                r.bbs.statusPage = statusPage;
                r.LookAt(4000);
                r.OpensTheEditor(t.nameKey);
                r.Types(7000, "after the title");
                r.LookAt(8000);
                r.Caller(12000, "\r");
                r.Caller(16000, "\r");
                const std::string made = r.Transcript("");
                plat::Dev().renderer = nullptr;
                mivo::testing::SkipScrolledRows(true);
                return made;
            };
            const std::string how = std::string(t.kind) + " caller, status page " + std::to_string(statusPage);
            DrawnScreens skippingScreen, fullScreen;
            const std::string skipping = run(true, nullptr), full = run(false, nullptr);
            EXPECT_GT(skipping.size(), title.size()) << "the caller got the whole title";
            EXPECT_EQ(golden::Differences(full, skipping), "") << how;
            EXPECT_EQ(golden::Differences(full, run(true, &skippingScreen)), "") << how << ", the sysop's screen there";
            EXPECT_EQ(golden::Differences(full, run(false, &fullScreen)), "") << how << ", the sysop's screen there";
            EXPECT_FALSE(fullScreen.drawn.empty());
            EXPECT_TRUE(skippingScreen.drawn == fullScreen.drawn) << how << ": the screens drawn differ";
        }
    }
}

TEST(GoldenFiles, EachTranscriptHasItsScenario) {
    std::set<std::string> names;
    for (const Scenario& s : AllScenarios()) EXPECT_TRUE(names.insert(s.name).second) << "twice: " << s.name;
    for (const auto& entry : fs::directory_iterator(kGoldenDir)) {
        if (entry.path().extension() != ".txt") continue;
        EXPECT_TRUE(names.count(entry.path().stem().string())) << entry.path() << " belongs to no scenario";
    }
}

// The written form gives back every byte, whatever it is, and the split
// into lines is only for reading.
TEST(GoldenForm, CallerLinesGiveBackTheBytes) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string cases[] = {
        all,
        "\x1b[0;36m\x1b[2J\x1b[H:\b \b\x1b[7;10H\x1b[1;30mH\x1b[0;32mel\r\n\r\n",
        std::string("\x16\x01\x03\x0c\x16\x08\x07\x0a" "A\x19\xc4\x14") + std::string(300, '\xdb') + "\\x41\\e",
        std::string(1, '\0'),
    };
    for (const std::string& bytes : cases) {
        const std::vector<std::string> lines = golden::CallerLines(bytes);
        std::string back;
        ASSERT_TRUE(golden::BytesOfLines(lines, &back));
        EXPECT_EQ(back, bytes);
        for (const std::string& line : lines) {
            EXPECT_FALSE(line.empty());
            EXPECT_EQ(line.find('\n'), std::string::npos);
        }
    }
    // A line ends after each line feed, and a new one begins at each place
    // of the cursor or clear.
    EXPECT_EQ(golden::CallerLines("ab\r\ncd\x1b[5;1Hef\x1b[1mgh\x16\x08\x01\x01i\x0cj\x1b[0;36m\x1b[2J\x1b[Hk"),
              (std::vector<std::string>{"ab\\r\\n", "cd", "\\e[5;1Hef\\e[1mgh", "\\x16\\b\\x01\\x01i\\f", "j\\e[0;36m\\e[2J",
                                        "\\e[Hk"}));
    // A line feed that is an AVATAR command's colour or count ends no line.
    EXPECT_EQ(golden::CallerLines("\x16\x01\x0a" "A\x19-\x0a" "B\r\nC"),
              (std::vector<std::string>{"\\x16\\x01\\nA\\x19-\\nB\\r\\n", "C"}));
}

TEST(GoldenForm, TimesOfDayAreMaskedAndNothingElse) {
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"[Time:12:05]", "[Time:hh:mm]"},
        {"> 22-Dec 02:12:00 RA01 Carrier lost.", "> 22-Dec hh:mm:ss RA01 Carrier lost."},
        {"at 23:59 and 00:00", "at hh:mm and hh:mm"},
        {"24:00 1:30 123:45 12:345 12:60 9600", "24:00 1:30 123:45 12:345 12:60 9600"},
        {"\x1b[12;34H 1Eh 12-22-26", "\x1b[12;34H 1Eh 12-22-26"},
    };
    for (const auto& c : cases) EXPECT_EQ(golden::MaskTimes(c.text), c.masked) << c.text;
}

// A change of one byte is told where it is: the line, the column, the
// byte's place in all that was sent; a changed screen row is shown beside
// the expected one.
TEST(GoldenForm, DifferencesPointAtTheChange) {
    plat::testing::TestDevices devices;
    devices.console.GotoXY(1, 7);
    for (char c : std::string("Hello wall")) devices.console.Write(static_cast<uint8_t>(c));
    const std::string sent = "\x1b[0;36m\x1b[2J\x1b[H\r\n\x1b[7;10H\xF9Hello wall\r\nmore\r\n";
    auto transcript = [&](const std::string& bytes) {
        std::string t = "exit: 0\n== caller\n";
        for (const std::string& line : golden::CallerLines(bytes)) t += "|" + line + "|\n";
        return t + golden::ScreenSections(devices.console);
    };
    const std::string expected = transcript(sent);
    EXPECT_EQ(golden::Differences(expected, expected), "");

    std::string changed = sent;
    changed[changed.find("wall")] = 'W';
    const std::string told = golden::Differences(expected, transcript(changed));
    EXPECT_NE(told.find("line 3 of the caller section, character 16 (byte 31 of all sent)"), std::string::npos)
        << told;
    EXPECT_NE(told.find("-  |\\e[7;10H\u2219Hello wall\\r\\n|\n"
                        "+  |\\e[7;10H\u2219Hello Wall\\r\\n|\n" +
                        std::string(3 + 16, ' ') + "^\n"),
              std::string::npos)
        << told;

    devices.console.GotoXY(7, 7);
    devices.console.Write('W');
    const std::string screenTold = golden::Differences(expected, transcript(sent));
    EXPECT_NE(screenTold.find("The console rows differ"), std::string::npos) << screenTold;
    EXPECT_NE(screenTold.find("07|Hello wall" + std::string(70, ' ') + "|  07|Hello Wall"), std::string::npos)
        << screenTold;
    EXPECT_EQ(screenTold.find("caller section"), std::string::npos) << screenTold;
}
