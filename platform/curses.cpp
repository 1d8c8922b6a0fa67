// The sysop's screen and keyboard: the console's cells shown on the
// controlling terminal through ncurses, and keys read from the same terminal.
//
// The terminal is opened as /dev/tty so that standard output stays free for
// whatever the BBS connected it to. Keys are read in bursts straight from the
// descriptor (ncurses would read them a byte at a time) and decoded with the
// terminal's own key descriptions.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/internal.h"

// ncurses defines these as macros; they clash with ordinary names below.
#undef clear
#undef erase
#undef move
#undef refresh
#undef timeout

namespace plat {

std::string SizeNotice(int width, int height) {
    // A terminal of 25 rows or fewer gives its last row to this line.
    const int rows = height <= kRows ? std::max(height - 1, 0) : kRows;
    const int cols = std::min(width, kColumns);
    std::string cut, shortCut;
    if (rows < kRows) {
        cut = rows + 1 == kRows ? "row 25" : "rows " + std::to_string(rows + 1) + "-25";
        shortCut = cut;
    }
    if (cols < kColumns) {
        const std::string range = cols + 1 == kColumns ? "80" : std::to_string(cols + 1) + "-80";
        cut += (cut.empty() ? "" : " and ") + std::string(cols + 1 == kColumns ? "column " : "columns ") + range;
        shortCut += (shortCut.empty() ? "" : ", ") + std::string(cols + 1 == kColumns ? "col " : "cols ") + range;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // The longest wording that fits the terminal's width; the last is cut.
    const std::string forms[] = {
        "Terminal " + size + " is smaller than the door's 80x25 screen: " + cut + " not shown",
        "Terminal " + size + ", door 80x25: " + cut + " not shown",
        size + " < 80x25: " + shortCut + " cut",
        "80x25: " + shortCut + " cut",
        "Needs 80x25",
    };
    for (const std::string& form : forms) {
        if (static_cast<int>(form.size()) <= width) return form;
    }
    return forms[std::size(forms) - 1].substr(0, static_cast<size_t>(std::max(width, 0)));
}

namespace {

// What a fatal signal needs to put the terminal back without ncurses (which
// is not safe to call there): the descriptor, its original settings and the
// bytes that leave the full-screen mode. Written before the handlers exist.
struct CrashRestore {
    volatile sig_atomic_t armed = 0;
    int fd = -1;
    termios saved{};
    char bytes[256] = {};
    size_t length = 0;
};
CrashRestore g_crash;

volatile sig_atomic_t g_resized = 0;

// While the console runs, Alt and a key comes as ESC and the key (xterm's
// metaSendsEscape, private mode 1036), where a stock xterm would send the
// key with its eighth bit set: Alt-H would be an "è" typed into the
// caller's line. The terminal's own setting is saved first and put back at
// the end (XTSAVE, XTRESTORE); terminals that have no such mode take no
// notice of either.
constexpr char kAltAsEscape[] = "\x1B[?1036s\x1B[?1036h";
constexpr char kAltAsBefore[] = "\x1B[?1036r";

void OnResize(int) { g_resized = 1; }

void OnFatalSignal(int sig) {
    if (g_crash.armed) {
        g_crash.armed = 0;
        if (g_crash.length > 0) {
            ssize_t ignored = write(g_crash.fd, g_crash.bytes, g_crash.length);
            (void)ignored;
        }
        tcsetattr(g_crash.fd, TCSANOW, &g_crash.saved);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void InstallFatalHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // SIGINT and SIGQUIT cannot come from the keys in raw mode; sent by
    // kill they end the program, but not with the terminal left raw.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGINT, SIGQUIT}) {
        struct sigaction old{};
        // A handler someone else set (a sanitizer, a debugger's helper) stays.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction sa{};
        sa.sa_handler = OnFatalSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(sig, &sa, nullptr);
    }
    struct sigaction old{};
    if (sigaction(SIGWINCH, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        // Installed before ncurses starts, so it leaves resizing to us.
        struct sigaction sa{};
        sa.sa_handler = OnResize;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGWINCH, &sa, nullptr);
    }
}

// The controlling terminal while ncurses owns it, shared by the renderer and
// the keyboard.
struct Terminal {
    int outFd = -1;         // blocking: ncurses writes the screen through it
    int inFd = -1;          // non-blocking: keys are read in bursts
    FILE* out = nullptr;
    FILE* in = nullptr;
    SCREEN* screen = nullptr;
    termios saved{};
    bool curses = false;    // in full-screen mode (not suspended, not closed)
    bool closed = false;
    bool hungUp = false;
    bool utf8 = true;
    // Draws the last console again; the keyboard calls it when the terminal
    // was resized, since nothing else may draw until the console changes.
    std::function<void()> redraw;

    // Bytes for the terminal itself, behind what ncurses has written.
    void SendControl(const char* bytes) const {
        fflush(out);
        for (size_t done = 0, size = std::strlen(bytes); done < size;) {
            const ssize_t n = write(outFd, bytes + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    void EndCurses() {
        if (!curses) return;
        set_term(screen);
        endwin();
        curses = false;
        g_crash.armed = 0;
        fflush(out);
        SendControl(kAltAsBefore);
        tcsetattr(outFd, TCSADRAIN, &saved);
    }

    void Close() {
        if (closed) return;
        EndCurses();
        closed = true;
        redraw = nullptr;
        delscreen(screen);
        screen = nullptr;
        if (out) fclose(out);
        if (in) fclose(in);
        out = in = nullptr;
        outFd = inFd = -1;
    }
};

Terminal* g_terminal = nullptr;  // the one the exit handler restores

void RestoreAtExit() {
    if (g_terminal) g_terminal->EndCurses();
}

// PC colour (blue = 1, red = 4) to the curses colour (red = 1, blue = 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Box drawing and blocks for a terminal whose locale cannot show Unicode.
chtype AsciiGlyph(uint8_t ch) {
    if (ch >= 0x20 && ch < 0x7F) return ch;
    switch (ch) {
        case 0xB3: case 0xBA: return ACS_VLINE;
        case 0xC4: case 0xCD: return ACS_HLINE;
        case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
        case 0xBF: case 0xBB: case 0xB7: case 0xB8: return ACS_URCORNER;
        case 0xC0: case 0xC8: case 0xD3: case 0xD4: return ACS_LLCORNER;
        case 0xD9: case 0xBC: case 0xBD: case 0xBE: return ACS_LRCORNER;
        case 0xC3: case 0xCC: case 0xC6: case 0xC7: return ACS_LTEE;
        case 0xB4: case 0xB9: case 0xB5: case 0xB6: return ACS_RTEE;
        case 0xC1: case 0xCA: case 0xCF: case 0xD0: return ACS_BTEE;
        case 0xC2: case 0xCB: case 0xD1: case 0xD2: return ACS_TTEE;
        case 0xC5: case 0xCE: case 0xD7: case 0xD8: return ACS_PLUS;
        case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
        case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE: return ACS_BLOCK;
        case 0xF9: case 0xFA: case 0x07: return ACS_BULLET;
        case 0xF8: return ACS_DEGREE;
        case 0xF1: return ACS_PLMINUS;
        case 0xF2: return ACS_GEQUAL;
        case 0xF3: return ACS_LEQUAL;
        case 0xE3: return ACS_PI;
        case 0x9C: return ACS_STERLING;
        case 0x18: case 0x1E: return ACS_UARROW;
        case 0x19: case 0x1F: return ACS_DARROW;
        case 0x1A: case 0x10: return ACS_RARROW;
        case 0x1B: case 0x11: return ACS_LARROW;
        case 0x00: case 0xFF: return ' ';
        default: return '?';
    }
}

class TerminalRenderer : public Renderer {
public:
    explicit TerminalRenderer(std::shared_ptr<Terminal> t) : t_(std::move(t)) {
        SetUpColours();
        t_->redraw = [this] {
            SettleConsole();
            if (drawn_) Draw(*drawn_);
        };
    }
    ~TerminalRenderer() override { Close(); }

    void Draw(const Console& console) override {
        if (!t_->curses) return;
        drawn_ = &console;
        set_term(t_->screen);
        if (g_resized) {
            g_resized = 0;
            winsize ws{};
            if (ioctl(t_->outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
                resize_term(ws.ws_row, ws.ws_col);
            full_ = true;
        }
        const bool changed = full_ || console.Generation() != generation_ || captionChanged_ || alert_;
        if (console.cursorVisible != cursorShown_) {
            curs_set(console.cursorVisible ? 1 : 0);
            cursorShown_ = console.cursorVisible;
        }
        if (!changed) return;
        if (full_) {
            wclear(stdscr);  // also blanks what lies beyond 80 x 25
        }
        // A terminal smaller than the door's screen shows what fits, and a
        // line that says what is cut: below the screen where there is room,
        // else on the terminal's last row.
        const bool small = LINES < kRows || COLS < kColumns;
        const int rows = small && LINES <= kRows ? std::max(LINES - 1, 0) : std::min(LINES, kRows);
        const int cols = std::min(COLS, kColumns);
        if (full_ && small) DrawSizeNotice();
        for (int r = 0; r < rows; ++r) {
            const Cell* row = console.Row(r);
            for (int c = 0; c < cols; ++c) {
                if (!full_ && row[c] == shadow_[r][c]) continue;
                shadow_[r][c] = row[c];
                PutCell(r, c, row[c]);
            }
        }
        if (console.beeps != beeps_ || alert_) {
            if (console.beeps > beeps_ || alert_) beep();
            beeps_ = console.beeps;
            alert_ = false;
        }
        if (full_ || captionChanged_) DrawCaption(small);
        captionChanged_ = false;
        const int x = console.WindowLeft() + console.WhereX() - 2;
        const int y = console.WindowTop() + console.WhereY() - 2;
        wmove(stdscr, std::min(y, std::max(rows - 1, 0)), std::min(x, std::max(cols - 1, 0)));
        wnoutrefresh(stdscr);
        doupdate();
        generation_ = console.Generation();
        full_ = false;
    }

    void Suspend() override { t_->EndCurses(); }

    void Resume() override {
        if (t_->closed || t_->curses) return;
        set_term(t_->screen);
        reset_prog_mode();
        t_->SendControl(kAltAsEscape);
        t_->curses = true;
        g_crash.armed = 1;
        g_resized = 1;  // the size may have changed while the program ran
        clearok(curscr, TRUE);
        wrefresh(stdscr);
    }

    void Close() override {
        t_->Close();
        if (g_terminal == t_.get()) g_terminal = nullptr;
    }

    void SetCaption(const std::string& text, bool alert) {
        if (text != caption_) {
            caption_ = text;
            captionChanged_ = true;
        }
        alert_ = alert_ || alert;
    }

private:
    // The caption goes on the first row below the door's screen that is
    // free (the size notice may take the first); on a terminal of 25 rows
    // or fewer there is none.
    void DrawCaption(bool small) {
        const int row = kRows + (small && LINES > kRows ? 1 : 0);
        if (row >= LINES) return;
        wmove(stdscr, row, 0);
        wclrtoeol(stdscr);
        if (caption_.empty()) return;
        std::string text = caption_;
        if (static_cast<int>(text.size()) > COLS) text.resize(static_cast<size_t>(COLS));
        wattr_set(stdscr, A_REVERSE, 0, nullptr);
        mvwaddnstr(stdscr, row, 0, text.c_str(), static_cast<int>(text.size()));
        wattr_set(stdscr, A_NORMAL, 0, nullptr);
    }

    void DrawSizeNotice() {
        if (LINES < 1 || COLS < 1) return;
        const std::string text = SizeNotice(COLS, LINES);
        const int row = LINES > kRows ? kRows : LINES - 1;
        wattr_set(stdscr, A_REVERSE, 0, nullptr);
        mvwaddnstr(stdscr, row, 0, text.c_str(), static_cast<int>(text.size()));
        wattr_set(stdscr, A_NORMAL, 0, nullptr);
    }

    void SetUpColours() {
        if (!has_colors() || start_color() == ERR) return;
        colours_ = COLORS >= 16 && COLOR_PAIRS > 128 ? 16 : COLOR_PAIRS > 64 ? 8 : COLOR_PAIRS >= 64 ? 7 : 0;
        for (int bg = 0; bg < 8 && colours_; ++bg)
            for (int fg = 0; fg < (colours_ == 16 ? 16 : 8); ++fg) {
                const short pair = PairOf(fg, bg);
                if (pair == 0) continue;
                const short cf = static_cast<short>(kCursesColour[fg & 7] + (fg >= 8 ? 8 : 0));
                init_pair(pair, cf, kCursesColour[bg]);
            }
    }

    // 16 colours: one pair for each of the 128 foreground and background
    // combinations. 8 colours: bright comes from A_BOLD. With only 64 pairs,
    // pair 0 (the terminal's default, nearly always grey on black) stands
    // for grey on black.
    short PairOf(int fg, int bg) const {
        switch (colours_) {
            case 16: return static_cast<short>(1 + bg * 16 + fg);
            case 8: return static_cast<short>(1 + bg * 8 + (fg & 7));
            case 7: return static_cast<short>(bg * 8 + ((fg & 7) ^ 7));
            default: return 0;
        }
    }

    void PutCell(int r, int c, Cell cell) {
        const int fg = cell.attr & 0x0F;
        const int bg = (cell.attr >> 4) & 0x07;
        attr_t a = A_NORMAL;
        if (cell.attr & 0x80) a |= A_BLINK;
        if (fg >= 8 && colours_ != 16) a |= A_BOLD;
        if (colours_ == 0 && bg != 0) a |= A_REVERSE;
        const short pair = PairOf(fg, bg);
        if (t_->utf8) {
            wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), L'\0'};
            cchar_t cc{};
            setcchar(&cc, wc, a, pair, nullptr);
            mvwadd_wch(stdscr, r, c, &cc);
        } else {
            mvwaddch(stdscr, r, c, AsciiGlyph(cell.ch) | a | COLOR_PAIR(pair));
        }
    }

    std::shared_ptr<Terminal> t_;
    const Console* drawn_ = nullptr;  // the kit's console lives for the whole run
    Cell shadow_[kRows][kColumns];
    uint64_t generation_ = 0;
    bool full_ = true;
    bool cursorShown_ = true;
    int beeps_ = 0;
    int colours_ = 0;
    std::string caption_;
    bool captionChanged_ = false;
    bool alert_ = false;
};

class TerminalKeyboard : public Keyboard {
    // How long the wait's look at the terminal stands for it.
    static constexpr int kLookHoldsMs = 10;

public:
    explicit TerminalKeyboard(std::shared_ptr<Terminal> t) : t_(std::move(t)), decoder_(t_->utf8) { LearnKeys(); }

    bool KeyWaiting() override {
        if (g_resized && t_->redraw) t_->redraw();
        if (!decoder_.HasKey()) {
            // The door asks after every key and every piece of output; right
            // after its wait found nothing on the terminal, nothing is read:
            // a key typed since wakes the next wait at once.
            short seen = 0;
            if (!(LastWaitSaw(t_->inFd, kLookHoldsMs, &seen) && seen == 0)) Pump();
            decoder_.Settle(MonotonicMs());
        }
        return decoder_.HasKey();
    }

    uint8_t ReadKey() override {
        // A read of its own: it waits on the terminal itself, so it reads
        // whenever that wait ends.
        for (;;) {
            if (g_resized && t_->redraw) t_->redraw();
            if (!decoder_.HasKey()) {
                Pump();
                decoder_.Settle(MonotonicMs());
            }
            if (decoder_.HasKey()) break;
            if (Fd() < 0) return 0;  // the terminal is gone: no key will come
            pollfd p{t_->inFd, POLLIN, 0};
            const int wait = decoder_.MsUntilSettled(MonotonicMs());
            if (poll(&p, 1, wait) < 0 && errno != EINTR) return 0;
        }
        return decoder_.TakeKey();
    }

    int Fd() const override { return t_->closed || t_->hungUp || !t_->curses ? -1 : t_->inFd; }

    int MsUntilKeyDecided() const override { return decoder_.MsUntilSettled(MonotonicMs()); }

    bool Lost() const override { return t_->closed || t_->hungUp; }

private:
    // Everything that has arrived, in as few reads as it takes.
    void Pump() {
        if (Fd() < 0) return;
        uint8_t buf[512];
        for (;;) {
            const ssize_t n = read(t_->inFd, buf, sizeof buf);
            if (n > 0) {
                decoder_.Feed(buf, static_cast<size_t>(n), MonotonicMs());
                if (static_cast<size_t>(n) < sizeof buf) return;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            t_->hungUp = true;  // end of file or an error: the terminal went away
            return;
        }
    }

    // The sequences the terminal's description gives for the keys the kit
    // knows, so that an unusual terminal is understood as well.
    void LearnKeys() {
        set_term(t_->screen);
        struct Named { const char* cap; std::string keys; };
        const auto ext = [](int code) { return std::string{'\0', static_cast<char>(code)}; };
        const Named names[] = {
            {"kf1", ext(scan::kF1)}, {"kf2", ext(scan::kF1 + 1)}, {"kf3", ext(scan::kF1 + 2)},
            {"kf4", ext(scan::kF1 + 3)}, {"kf5", ext(scan::kF1 + 4)}, {"kf6", ext(scan::kF1 + 5)},
            {"kf7", ext(scan::kF1 + 6)}, {"kf8", ext(scan::kF1 + 7)}, {"kf9", ext(scan::kF1 + 8)},
            {"kf10", ext(scan::kF1 + 9)}, {"kf11", ext(scan::kF11)}, {"kf12", ext(scan::kF11 + 1)},
            {"kcuu1", ext(scan::kUp)}, {"kcud1", ext(scan::kDown)}, {"kcub1", ext(scan::kLeft)},
            {"kcuf1", ext(scan::kRight)}, {"khome", ext(scan::kHome)}, {"kend", ext(scan::kEnd)},
            {"kpp", ext(scan::kPgUp)}, {"knp", ext(scan::kPgDn)}, {"kich1", ext(scan::kIns)},
            {"kdch1", ext(scan::kDel)}, {"kcbt", ext(scan::kShiftTab)}, {"kbs", std::string(1, kBackspace)},
            {"kent", std::string(1, kEnter)},
        };
        for (const auto& n : names) {
            const char* s = tigetstr(const_cast<char*>(n.cap));
            if (s && s != reinterpret_cast<char*>(-1)) decoder_.AddSequence(s, n.keys);
        }
    }

    std::shared_ptr<Terminal> t_;
    TerminalKeyDecoder decoder_;
};

// The bytes that take a terminal out of full-screen mode, for the crash path.
void PrepareCrashRestore(const Terminal& t) {
    g_crash.fd = t.outFd;
    g_crash.saved = t.saved;
    g_crash.length = 0;
    for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
        const char* s = tigetstr(const_cast<char*>(cap));
        if (!s || s == reinterpret_cast<char*>(-1)) continue;
        // Padding marks ($<5>) mean nothing to a terminal emulator; drop them.
        for (const char* p = s; *p; ++p) {
            if (p[0] == '$' && p[1] == '<') {
                while (*p && *p != '>') ++p;
                if (!*p) break;
                continue;
            }
            if (g_crash.length < sizeof g_crash.bytes) g_crash.bytes[g_crash.length++] = *p;
        }
    }
    for (const char* p = kAltAsBefore; *p; ++p)
        if (g_crash.length < sizeof g_crash.bytes) g_crash.bytes[g_crash.length++] = *p;
}

// Whether the description of a terminal type can draw the console: it is
// there and it moves the cursor. *found says whether it is there at all.
bool DescriptionDraws(const char* name, int fd, bool* found) {
    int err = 0;
    *found = false;
    if (setupterm(const_cast<char*>(name), fd, &err) != OK) return false;
    *found = true;
    const char* cup = tigetstr(const_cast<char*>("cup"));
    const bool draws = cup && cup != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    return draws;
}

// Whether the terminal answers a cursor position request (ESC [ 6 n) within
// the time, as every terminal that speaks ANSI does. What else arrives
// meanwhile (a key the sysop typed) is dropped with it.
bool AnswersCursorRequest(int fd, int inFd, int ms) {
    termios saved{};
    if (inFd < 0 || tcgetattr(fd, &saved) != 0) return false;
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &quiet) != 0) return false;
    bool answered = false;
    if (write(fd, "\x1B[6n", 4) == 4) {
        std::string got;
        const int64_t end = MonotonicMs() + ms;
        while (!answered) {
            const int64_t left = end - MonotonicMs();
            // A SIGTERM or SIGHUP is not kept waiting by the question.
            if (left <= 0 || SignalEventWaiting()) break;
            pollfd p{inFd, POLLIN, 0};
            const int r = poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            char buffer[64];
            const ssize_t n = read(inFd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
            // ESC [ row ; column R
            for (size_t at = got.find("\x1B["); at != std::string::npos && !answered; at = got.find("\x1B[", at + 1)) {
                size_t i = at + 2;
                const size_t row = i;
                while (i < got.size() && std::isdigit(static_cast<unsigned char>(got[i]))) ++i;
                if (i == row || i >= got.size() || got[i] != ';') continue;
                const size_t column = ++i;
                while (i < got.size() && std::isdigit(static_cast<unsigned char>(got[i]))) ++i;
                answered = i > column && i < got.size() && got[i] == 'R';
            }
        }
    }
    tcsetattr(fd, TCSANOW, &saved);
    return answered;
}

// The description to draw the console with on a terminal of this type: its
// own; for a type this machine has no description of (kitty, alacritty,
// foot, whose descriptions are often missing on the far side of an ssh
// connection) a common one, xterm-256color or else ansi, when the terminal
// answers as an ANSI terminal does. Empty when nothing can draw: a type
// that is there but cannot move the cursor (dumb), no type, no answer.
std::string DescriptionToDrawWith(const std::string& term, int fd, int inFd) {
    if (term.empty()) return {};
    bool found = false;
    if (DescriptionDraws(term.c_str(), fd, &found)) return term;
    if (found) return {};
    constexpr int kAnswerMs = 2000;
    if (!AnswersCursorRequest(fd, inFd, kAnswerMs)) return {};
    for (const char* common : {"xterm-256color", "ansi"}) {
        if (DescriptionDraws(common, fd, &found)) return common;
    }
    return {};
}

// A terminal the door cannot draw on (TERM=dumb, a TERM without a
// description) is still the sysop's: while the door runs without it, keys
// typed there are neither echoed nor turned into signals, and at the end the
// terminal gets its settings back with those keys thrown away, so none of
// them reaches the sysop's shell as a command.
struct QuietTerminal {
    int fd = -1;
    termios saved{};
    termios quiet{};
};
QuietTerminal g_quiet;

}  // namespace

std::string UnusableTerminalText(const std::string& term) {
    return term.empty() ? std::string("TERM is not set") : "TERM=" + term + " cannot show it";
}

void QuietUnusableTerminal(const std::string& term) {
    if (g_quiet.fd >= 0) return;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    // Neutral on what comes of it: a caller on a line goes on without the
    // screen, a local call ends (the kit says so).
    const std::string line = "No sysop screen on this terminal (" + UnusableTerminalText(term) +
                             "; it wants a terminal of 80 x 25).\n";
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line.data(), line.size());
    termios quiet{};
    if (tcgetattr(fd, &g_quiet.saved) != 0) {
        close(fd);
        return;
    }
    g_quiet.fd = fd;
    quiet = g_quiet.saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    quiet.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    g_quiet.quiet = quiet;
    tcsetattr(fd, TCSANOW, &quiet);
    // A crash still puts the settings back.
    g_crash.fd = fd;
    g_crash.saved = g_quiet.saved;
    g_crash.length = 0;
    g_crash.armed = 1;
}

void QuietTerminalForProgram(bool running) {
    if (g_quiet.fd < 0) return;
    // A program the door starts gets the terminal as the sysop had it.
    tcsetattr(g_quiet.fd, running ? TCSAFLUSH : TCSANOW, running ? &g_quiet.saved : &g_quiet.quiet);
}

void RestoreQuietTerminal() {
    if (g_quiet.fd < 0) return;
    g_crash.armed = 0;
    // TCSAFLUSH: what was typed meanwhile is thrown away with the change.
    tcsetattr(g_quiet.fd, TCSAFLUSH, &g_quiet.saved);
    close(g_quiet.fd);
    g_quiet.fd = -1;
}

void ShowCaption(Renderer& renderer, const std::string& text, bool alert) {
    if (auto* terminal = dynamic_cast<TerminalRenderer*>(&renderer)) terminal->SetCaption(text, alert);
}

std::unique_ptr<Renderer> OpenTerminalRenderer(std::unique_ptr<Keyboard>* keyboard,
                                               std::optional<std::string>* unusableTerm) {
    if (g_terminal) return nullptr;  // one screen per process
    const int outFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (outFd < 0) return nullptr;
    const int inFd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    auto t = std::make_shared<Terminal>();
    t->outFd = outFd;
    t->inFd = inFd;
    t->out = fdopen(outFd, "w");
    t->in = inFd >= 0 ? fdopen(inFd, "r") : nullptr;
    if (!t->out || !t->in || tcgetattr(outFd, &t->saved) != 0) {
        if (t->out) fclose(t->out); else close(outFd);
        if (t->in) fclose(t->in); else if (inFd >= 0) close(inFd);
        return nullptr;
    }

    // The glyphs are drawn as Unicode in the terminal's own encoding.
    std::setlocale(LC_CTYPE, "");
    t->utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    InstallFatalHandlers();
    // Look at the terminal's description first: an unknown or dumb terminal
    // (no cursor addressing) means headless, and ncurses is not started at
    // all for it (a failed start leaves memory behind).
    const char* term = std::getenv("TERM");
    const std::string description = term != nullptr ? DescriptionToDrawWith(term, outFd, inFd) : std::string();
    if (!description.empty()) t->screen = newterm(description.c_str(), t->out, t->in);
    if (!t->screen) {
        fclose(t->out);
        fclose(t->in);
        if (unusableTerm != nullptr) *unusableTerm = std::string(term != nullptr ? term : "");
        return nullptr;
    }
    set_term(t->screen);
    t->curses = true;
    raw();
    noecho();
    nonl();
    meta(stdscr, TRUE);
    keypad(stdscr, TRUE);
    typeahead(-1);        // draw completely even while keys are waiting
    intrflush(stdscr, FALSE);
    leaveok(stdscr, FALSE);

    t->SendControl(kAltAsEscape);
    PrepareCrashRestore(*t);
    g_crash.armed = 1;
    g_terminal = t.get();
    static bool exitHandler = false;
    if (!exitHandler) {
        exitHandler = true;
        std::atexit(RestoreAtExit);
    }

    if (keyboard) *keyboard = std::make_unique<TerminalKeyboard>(t);
    return std::make_unique<TerminalRenderer>(t);
}

}  // namespace plat
