// console_demo: shows a fixed picture on the sysop's terminal through the
// console renderer and writes the key codes it reads to a file, so that the
// renderer can be checked end to end inside a terminal multiplexer.
//
//   console_demo KEYLOG [close|exit|abort]
//
// The picture: row 1 the code page 437 glyphs F9 FE DF DE B0 B1 B2 C4 01 7F 81
// in yellow on blue; row 2 the sixteen foreground colours on black (an 'X' in
// columns 1-16); row 3 the eight backgrounds under bright white ('Y' in
// columns 1-8); row 4 a blinking light red '*'; row 5 "READY". The codes read
// appear on row 7. The key 'x' ends the program the chosen way: close the
// renderer (close), leave it to the exit handler (exit), or crash (abort).
// The key 's' hands the terminal back as for an external program: the
// program prints "SUSPENDED", reads one line in the terminal's normal mode,
// shows it in brackets among the codes and takes the screen again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: console_demo KEYLOG [close|exit|abort]\n");
        return 2;
    }
    const std::string mode = argc > 2 ? argv[2] : "close";

    plat::Console con;
    con.attr = 0x1E;
    con.Write("\xF9\xFE\xDF\xDE\xB0\xB1\xB2\xC4\x01\x7F\x81");
    for (int fg = 0; fg < 16; ++fg) con.PutCell(fg, 1, plat::Cell{'X', static_cast<uint8_t>(fg)});
    for (int bg = 0; bg < 8; ++bg) con.PutCell(bg, 2, plat::Cell{'Y', static_cast<uint8_t>(bg * 16 + 15)});
    con.PutCell(0, 3, plat::Cell{'*', 0x8C});
    con.attr = 0x07;
    con.GotoXY(1, 5);
    con.Write("READY");
    con.GotoXY(1, 7);

    std::unique_ptr<plat::Keyboard> keys;
    std::unique_ptr<plat::Renderer> screen = plat::OpenTerminalRenderer(&keys);
    if (!screen || !keys) {
        std::fprintf(stderr, "console_demo: no terminal\n");
        return 3;
    }
    screen->Draw(con);

    std::string log;
    bool extended = false;
    for (;;) {
        const uint8_t k = keys->ReadKey();
        log += std::to_string(k) + " ";
        con.Write(std::to_string(k) + " ");
        screen->Draw(con);
        if (!extended && k == 's') {
            screen->Suspend();
            std::string line;
            if (FILE* tty = std::fopen("/dev/tty", "r+")) {
                std::fputs("SUSPENDED\n", tty);
                std::fflush(tty);
                char buf[200];
                if (std::fgets(buf, sizeof buf, tty)) line = buf;
                std::fclose(tty);
            }
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            screen->Resume();
            log += "[" + line + "] ";
            con.Write("[" + line + "] ");
            screen->Draw(con);
        }
        const bool end = !extended && k == 'x';
        extended = !extended && k == 0;
        if (end) break;
    }

    FILE* f = std::fopen(argv[1], "w");
    if (f) {
        std::fputs(log.c_str(), f);
        std::fclose(f);
    }
    if (mode == "abort") std::abort();
    if (mode == "exit") std::exit(0);
    screen->Close();
    return 0;
}
