// The caller's screen in tests: a real terminal emulator (libvterm) fed the
// bytes the door sent, read back as 80 x 25 cells in PC attributes, so it can
// be held against the door's local cell buffer.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace testsupport {

class RemoteScreen {
public:
    RemoteScreen() : vt_(vterm_new(plat::kRows, plat::kColumns)) {
        vterm_set_utf8(vt_, 0);   // the door sends code page 437 bytes
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~RemoteScreen() { vterm_free(vt_); }
    RemoteScreen(const RemoteScreen&) = delete;
    RemoteScreen& operator=(const RemoteScreen&) = delete;

    void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

    // The cell at 0-based (column, row), as code page 437 byte and PC attribute.
    plat::Cell At(int col0, int row0) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row0, col0}, &c);
        plat::Cell cell;
        const uint32_t ch = c.chars[0];
        cell.ch = (ch == 0) ? ' ' : static_cast<uint8_t>(ch & 0xFF);
        static const uint8_t kFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        uint8_t fg = 7, bg = 0;
        if (VTERM_COLOR_IS_INDEXED(&c.fg)) fg = kFromAnsi[c.fg.indexed.idx & 7] | ((c.fg.indexed.idx & 8) ? 8 : 0);
        if (VTERM_COLOR_IS_INDEXED(&c.bg)) bg = kFromAnsi[c.bg.indexed.idx & 7];
        if (c.attrs.bold) fg |= 8;
        cell.attr = static_cast<uint8_t>(fg | (bg << 4) | (c.attrs.blink ? 0x80 : 0));
        return cell;
    }

    std::string RowText(int row0) const {
        std::string s;
        for (int c = 0; c < plat::kColumns; ++c) s += static_cast<char>(At(c, row0).ch);
        return s;
    }

    // Empty when rows [0, rows) show the same characters and attributes as
    // the console; otherwise where they first differ. Blank cells compare by
    // their background only (the foreground of a space cannot be seen).
    std::string Compare(const plat::Console& console, int rows = plat::kRows) const {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < plat::kColumns; ++c) {
                const plat::Cell local = console.GetCell(c, r);
                const plat::Cell remote = At(c, r);
                const bool blank = local.ch == ' ' && remote.ch == ' ';
                const bool same = local.ch == remote.ch &&
                                  (blank ? (local.attr & 0x70) == (remote.attr & 0x70) : local.attr == remote.attr);
                if (!same) {
                    std::ostringstream o;
                    o << "column " << c + 1 << ", row " << r + 1 << ": local '" << static_cast<int>(local.ch)
                      << "'/" << std::hex << static_cast<int>(local.attr) << std::dec << " remote '"
                      << static_cast<int>(remote.ch) << "'/" << std::hex << static_cast<int>(remote.attr);
                    return o.str();
                }
            }
        }
        return {};
    }

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

}  // namespace testsupport
