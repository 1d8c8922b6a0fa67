// The console renderer and keyboard on a real terminal: tools/console_demo
// runs inside a detached tmux of 80 x 25; what tmux shows is read back
// through libvterm, keys go in with send-keys, and after the program ends
// the terminal must be in its normal mode again.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vterm.h>

#include "platform/platform.h"

namespace {

std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// One tmux server of our own, gone with the object.
class Tmux {
public:
    Tmux() {
        char tmpl[] = "/tmp/pcon-tmux-XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
        base_ = "env -u TMUX LC_ALL=C.UTF-8 tmux -u -f /dev/null -S " + Quote(dir_ + "/sock") + " ";
    }
    ~Tmux() {
        Shell(base_ + "kill-server 2>/dev/null");
        Shell("rm -rf " + Quote(dir_));
    }
    std::string Cmd(const std::string& args) { return Shell(base_ + args); }
    std::string Capture(bool escapes) { return Cmd(std::string("capture-pane -p") + (escapes ? " -e" : "")); }
    // Waits (looking every 50 ms, for at most 20 s) until the pane shows text.
    bool WaitFor(const std::string& text) {
        for (int i = 0; i < 400; ++i) {
            if (Capture(false).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
    std::string base_;
};

// The pane as a terminal shows it, cell by cell.
class Screen {
public:
    explicit Screen(const std::string& capture) {
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        // Lines are joined, not ended: a line end after row 25 would scroll.
        std::string bytes;
        std::string lines = capture;
        while (!lines.empty() && lines.back() == '\n') lines.pop_back();
        for (char c : lines) {
            if (c == '\n') bytes += '\r';
            bytes += c;
        }
        vterm_input_write(vt_, bytes.data(), bytes.size());
    }
    ~Screen() { vterm_free(vt_); }
    VTermScreenCell At(int col0, int row0) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row0, col0}, &cell);
        return cell;
    }

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

// PC colour number to the terminal's colour number.
constexpr int kTermColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct TerminalCase {
    const char* name;
    const char* term;
    bool sixteen;          // 16 colours, or 8 with bold for bright
    const char* ending;    // how console_demo ends: close, exit, abort
    int exitStatus;
};

// Checks one cell's glyph, colours, boldness and blink against its PC attribute.
void ExpectCell(const Screen& s, int col0, int row0, uint8_t ch, uint8_t attr, bool sixteen) {
    const VTermScreenCell cell = s.At(col0, row0);
    const int fg = attr & 0x0F, bg = (attr >> 4) & 7;
    const std::string where = "cell " + std::to_string(col0) + "," + std::to_string(row0);
    EXPECT_EQ(static_cast<char32_t>(cell.chars[0]), plat::Cp437ToUnicode(ch)) << where;
    const int wantFg = kTermColour[fg & 7] + (sixteen && fg >= 8 ? 8 : 0);
    // With only 64 colour pairs, grey on black is the terminal's default pair.
    if (!(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && !sixteen && (fg & 7) == 7 && bg == 0)) {
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg)) << where;
        EXPECT_EQ(cell.fg.indexed.idx, wantFg) << where;
    }
    if (!(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && bg == 0)) {
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg)) << where;
        EXPECT_EQ(cell.bg.indexed.idx, kTermColour[bg]) << where;
    }
    EXPECT_EQ(cell.attrs.bold != 0, !sixteen && fg >= 8) << where;
    EXPECT_EQ(cell.attrs.blink != 0, (attr & 0x80) != 0) << where;
}

TEST(TerminalRenderer, EndToEndInTmux) {
    if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    const std::string demo = std::string(MIVO_TOOLS_DIR) + "/console_demo";
    ASSERT_EQ(access(demo.c_str(), X_OK), 0) << demo << " was not built";

    const TerminalCase cases[] = {
        {"256-colour terminal, renderer closed", "tmux-256color", true, "close", 0},
        {"8-colour terminal, left to the exit handler", "screen", false, "exit", 0},
        {"crash", "tmux-256color", true, "abort", 134},
    };
    // tmux key names and the codes the kit must read for them.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"F1", "0 59"},    {"Up", "0 72"},   {"M-q", "0 16"},  {"Enter", "13"},  {"Escape", "27"},
        {"M-F1", "0 104"}, {"F10", "0 68"},  {"PPage", "0 73"}, {"DC", "0 83"},  {"BSpace", "8"},
        {"Home", "0 71"},  {"M-o", "0 24"},  {"-l \xC3\xA9", "130"}, {"a", "97"},
    };

    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Tmux tmux;
        const std::string log = tmux.Dir() + "/keys", stty = tmux.Dir() + "/stty";
        // The time limit only ends a demo left behind by a test that died.
        const std::string inner = "env TERM=" + std::string(tc.term) + " LC_ALL=C.UTF-8 timeout --foreground 300 " +
                                  Quote(demo) + " " +
                                  Quote(log) + " " + tc.ending + "; echo EXIT-STATUS $? ; stty -a > " + Quote(stty) +
                                  "; exec sleep 60";
        tmux.Cmd("new-session -d -x 80 -y 25 " + Quote("sh -c " + Quote(inner)));
        ASSERT_TRUE(tmux.WaitFor("READY")) << tmux.Capture(false);

        const auto expectPicture = [&] {
            const Screen s(tmux.Capture(true));
            const std::string glyphs = "\xF9\xFE\xDF\xDE\xB0\xB1\xB2\xC4\x01\x7F\x81";
            for (size_t i = 0; i < glyphs.size(); ++i)
                ExpectCell(s, static_cast<int>(i), 0, static_cast<uint8_t>(glyphs[i]), 0x1E, tc.sixteen);
            for (int fg = 0; fg < 16; ++fg) ExpectCell(s, fg, 1, 'X', static_cast<uint8_t>(fg), tc.sixteen);
            for (int bg = 0; bg < 8; ++bg) ExpectCell(s, bg, 2, 'Y', static_cast<uint8_t>(bg * 16 + 15), tc.sixteen);
            ExpectCell(s, 0, 3, '*', 0x8C, tc.sixteen);
        };
        expectPicture();
        EXPECT_EQ(tmux.Cmd("display -p '#{cursor_x},#{cursor_y}'"), "0,6\n") << "cursor at the console's cursor";

        // Shrunk, the terminal shows what fits; grown again, everything is back.
        tmux.Cmd("resize-window -x 10 -y 3");
        ASSERT_TRUE(tmux.WaitFor("XXXXXXXXXX")) << tmux.Capture(false);
        tmux.Cmd("resize-window -x 80 -y 25");
        ASSERT_TRUE(tmux.WaitFor("READY")) << tmux.Capture(false);
        expectPicture();

        // Each key waits for the one before to arrive, so that ESC stands alone.
        std::string want;
        for (const auto& [key, codes] : keys) {
            want += codes + " ";
            tmux.Cmd("send-keys " + key);
            // The pane drops trailing blanks.
            ASSERT_TRUE(tmux.WaitFor(want.substr(0, want.size() - 1))) << "after " << key << ":\n" << tmux.Capture(false);
        }
        // Handed back for an external program: the terminal's normal mode and
        // main screen; taken again, the picture returns and keys still decode.
        want += "115 ";
        tmux.Cmd("send-keys s");
        ASSERT_TRUE(tmux.WaitFor("SUSPENDED")) << tmux.Capture(false);
        EXPECT_EQ(tmux.Cmd("display -p '#{alternate_on}'"), "0\n");
        tmux.Cmd("send-keys hello Enter");
        want += "[hello] ";
        ASSERT_TRUE(tmux.WaitFor(want.substr(0, want.size() - 1))) << tmux.Capture(false);
        expectPicture();
        want += "0 72 ";
        tmux.Cmd("send-keys Up");
        ASSERT_TRUE(tmux.WaitFor(want.substr(0, want.size() - 1))) << tmux.Capture(false);

        tmux.Cmd("send-keys x");
        ASSERT_TRUE(tmux.WaitFor("EXIT-STATUS")) << tmux.Capture(false);
        EXPECT_EQ(ReadFile(log), want + "120 ");
        EXPECT_NE(tmux.Capture(false).find("EXIT-STATUS " + std::to_string(tc.exitStatus)), std::string::npos)
            << tmux.Capture(false);

        // Back in the normal mode: line editing, echo, the main screen, a visible cursor.
        for (int i = 0; i < 100 && ReadFile(stty).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string modes = " " + ReadFile(stty) + " ";
        for (char& c : modes)
            if (c == '\n') c = ' ';
        for (const char* mode : {" icanon", " echo ", " isig", " icrnl", " opost"})
            EXPECT_NE(modes.find(mode), std::string::npos) << mode << " in\n" << modes;
        EXPECT_EQ(tmux.Cmd("display -p '#{alternate_on} #{cursor_flag} #{keypad_cursor_flag}'"), "0 1 0\n");
    }
}

}  // namespace

namespace {

// Without a terminal that can be drawn on, the door runs headless: no
// renderer, no error, the terminal left as it was.
TEST(TerminalRenderer, NoUsableTerminalMeansHeadless) {
    if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    const std::string demo = std::string(MIVO_TOOLS_DIR) + "/console_demo";
    struct Case { const char* name; std::string command; } cases[] = {
        {"dumb terminal", "env TERM=dumb " + Quote(demo) + " /dev/null"},
        {"no TERM at all", "env -u TERM " + Quote(demo) + " /dev/null"},
        {"no controlling terminal", "setsid -w " + Quote(demo) + " /dev/null"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Tmux tmux;
        const std::string stty = tmux.Dir() + "/stty";
        const std::string inner = tc.command + " 2>&1; echo EXIT-STATUS $?; stty -a > " + Quote(stty) + "; exec sleep 60";
        tmux.Cmd("new-session -d -x 80 -y 25 " + Quote("sh -c " + Quote(inner)));
        ASSERT_TRUE(tmux.WaitFor("EXIT-STATUS")) << tmux.Capture(false);
        const std::string pane = tmux.Capture(false);
        EXPECT_NE(pane.find("console_demo: no terminal"), std::string::npos) << pane;
        EXPECT_NE(pane.find("EXIT-STATUS 3"), std::string::npos) << pane;
        for (int i = 0; i < 100 && ReadFile(stty).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string modes = " " + ReadFile(stty) + " ";
        for (char& c : modes)
            if (c == '\n') c = ' ';
        for (const char* mode : {" icanon", " echo ", " icrnl"})
            EXPECT_NE(modes.find(mode), std::string::npos) << mode << " in\n" << modes;
    }
}

// console_demo on a terminal of the test's own (a pseudo-terminal whose
// other end is read here): everything the renderer sent, and how the
// program ended. answer(sent) gives what the terminal sends back to what
// came so far ("" for nothing), once for each new piece.
struct PtyRun {
    std::string sent;
    int status = -1;
};
PtyRun RunDemoOnPty(const std::string& term, const std::function<std::string(const std::string&)>& answer) {
    PtyRun run;
    const std::string demo = std::string(MIVO_TOOLS_DIR) + "/console_demo";
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
    const std::string slave = ptsname(master);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0) _exit(90);
        ioctl(fd, TIOCSCTTY, 0);
        ioctl(fd, TIOCSWINSZ, &size);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("TERM", term.c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        execl(demo.c_str(), demo.c_str(), "/dev/null", static_cast<char*>(nullptr));
        _exit(91);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                run.sent.append(buffer, static_cast<size_t>(n));
                const std::string reply = answer(run.sent);
                if (!reply.empty()) [[maybe_unused]] ssize_t w = write(master, reply.data(), reply.size());
                continue;
            }
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
    }
    close(master);
    return run;
}

// While the console runs the terminal is asked for Alt as ESC and the key
// (xterm's metaSendsEscape, mode 1036), its own setting saved first and put
// back at the end. A terminal type without a description here is drawn as
// a common one once the terminal answers the cursor position request an
// ANSI terminal answers; one that does not answer, or a type that is there
// but cannot draw, is no screen.
TEST(TerminalRenderer, AltAsEscapeWhileItRunsAndACommonDescriptionForAnUnknownType) {
    const std::string ask = "\x1B[6n", save = "\x1B[?1036s\x1B[?1036h", restore = "\x1B[?1036r";
    struct Case {
        const char* what;
        const char* term;
        bool answers;    // the terminal answers ESC [ 6 n
        bool drawn;
    };
    const Case cases[] = {
        {"a terminal with its description", "xterm", true, true},
        {"no description, the terminal answers", "no-such-terminal", true, true},
        {"no description, the terminal is silent", "no-such-terminal", false, false},
        {"a dumb terminal", "dumb", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool answered = false, ended = false;
        const PtyRun run = RunDemoOnPty(c.term, [&](const std::string& sent) -> std::string {
            if (c.answers && !answered && sent.find(ask) != std::string::npos) {
                answered = true;
                return "\x1B[5;1R";
            }
            if (!ended && sent.find("READY") != std::string::npos) {
                ended = true;
                return "x";
            }
            return "";
        });
        const bool asked = run.sent.find(ask) != std::string::npos;
        EXPECT_EQ(asked, std::string(c.term) == "no-such-terminal") << "only a type without a description is asked about";
        EXPECT_EQ(run.sent.find("READY") != std::string::npos, c.drawn);
        EXPECT_EQ(run.status, c.drawn ? 0 : 3);
        if (!c.drawn) {
            EXPECT_EQ(run.sent.find(save), std::string::npos) << "nothing asked of a terminal not drawn on";
            continue;
        }
        const size_t altOn = run.sent.find(save);
        ASSERT_NE(altOn, std::string::npos);
        EXPECT_LT(altOn, run.sent.find("READY")) << "asked for before the first key can come";
        const size_t altBack = run.sent.rfind(restore);
        ASSERT_NE(altBack, std::string::npos);
        EXPECT_GT(altBack, run.sent.rfind("READY")) << "put back at the end";
    }
}

}  // namespace
