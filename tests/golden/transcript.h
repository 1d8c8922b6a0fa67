// The written form of a golden transcript, and the differences between two
// of them told so that a reader sees what changed.
//
// A transcript is plain text, one fact a line, so that `git diff` shows a
// change where it is:
//
//   - header lines: "# " comments, then "key: value" facts (exit code, the
//     log lines the run added, what EXITINFO.BBS came back with);
//   - "== caller": every byte the door sent, in lines that only split it for
//     reading (after each line feed and each clear of the screen, before
//     each sequence that places the cursor, and at most kWrapAt characters
//     long);
//     each line stands between two '|', and joined they are the bytes.
//     ESC is \e, CR \r, LF \n, backspace \b, bell \a, tab \t, form feed \f,
//     a backslash \\, every other byte below 32, 127 and 255 \xNN; bytes
//     128 to 254 are the code page 437 characters they draw, written in
//     UTF-8;
//   - "== console", "== foreground", "== background": the sysop's 80 x 25
//     screen at the end, row by row: the characters as the PC draws them
//     (byte 0 as \u2400, 255 as \u237D), then each cell's foreground colour
//     and its background colour (plus 8 for blink) as one hexadecimal digit;
//   - "== console at N s" and its two colour sections: the same, at a
//     moment of the run that the scenario chose.
//
// Times of day (HH:MM, HH:MM:SS) are masked as hh:mm and hh:mm:ss wherever
// they appear, so a transcript holds nothing of the moment it was made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace golden {

constexpr size_t kWrapAt = 100;   // characters of a caller line, escapes counted as written

// A byte of code page 437 as the glyph the PC draws for it, in UTF-8.
// Carriage return, line feed and tab have their pictures too.
inline std::string Glyph(uint8_t b) {
    switch (b) {
        case '\t': return "\u25CB";
        case '\n': return "\u25D9";
        case '\r': return "\u266A";
        default: return plat::Cp437ToUtf8(std::string(1, static_cast<char>(b)));
    }
}

// Replaces the digits of every time of day with h, m and s. A time is two
// digits, a colon and two more, optionally a colon and two more, with no
// digit right before or after it; the hours are 00 to 23, the minutes and
// seconds 00 to 59.
inline std::string MaskTimes(std::string text) {
    auto digit = [&text](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    auto pair = [&](size_t i, char highest) { return digit(i) && digit(i + 1) && text[i] <= highest; };
    for (size_t i = 0; i + 5 <= text.size(); ++i) {
        if (i > 0 && digit(i - 1)) continue;
        if (!pair(i, '2') || (text[i] == '2' && text[i + 1] > '3') || text[i + 2] != ':' || !pair(i + 3, '5')) continue;
        const bool seconds = i + 8 <= text.size() && text[i + 5] == ':' && pair(i + 6, '5');
        const size_t end = seconds ? i + 8 : i + 5;
        if (digit(end)) continue;
        text.replace(i, 5, "hh:mm");
        if (seconds) text.replace(i + 5, 3, ":ss");
        i = end - 1;
    }
    return text;
}

// One byte as it is written in the caller's lines.
inline std::string EscapeByte(uint8_t b) {
    switch (b) {
        case 0x1B: return "\\e";
        case '\r': return "\\r";
        case '\n': return "\\n";
        case '\b': return "\\b";
        case '\a': return "\\a";
        case '\t': return "\\t";
        case '\f': return "\\f";
        case '\\': return "\\\\";
        default: break;
    }
    if (b < 0x20 || b == 0x7F || b == 0xFF) {
        static const char* const kHex = "0123456789ABCDEF";
        return std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
    }
    return Glyph(b);
}

// Whether a sequence that places the cursor (ESC [ ... H or f, AVATAR's
// goto ^V ^H) begins at byte i, or one that clears the screen (ESC [ ... J,
// AVATAR's ^L) ends just before it: a new line starts there.
inline bool StartsALine(const std::string& bytes, size_t i) {
    const auto at = [&bytes](size_t k) { return k < bytes.size() ? static_cast<uint8_t>(bytes[k]) : 0; };
    if (i > 0 && at(i - 1) == 0x0C) return true;
    if (i > 0 && at(i - 1) == 'J') {
        size_t k = i - 1;
        while (k > 0 && ((at(k - 1) >= '0' && at(k - 1) <= '9') || at(k - 1) == ';')) --k;
        if (k >= 2 && at(k - 1) == '[' && at(k - 2) == 0x1B) return true;
    }
    if (at(i) == 0x16 && at(i + 1) == 0x08) return true;
    if (at(i) != 0x1B || at(i + 1) != '[') return false;
    size_t k = i + 2;
    while ((at(k) >= '0' && at(k) <= '9') || at(k) == ';') ++k;
    return at(k) == 'H' || at(k) == 'f';
}

// Whether byte i is most likely an argument of an AVATAR command (the
// colour of ^V ^A, the character or count of ^Y), so that a line feed
// there is no end of a line.
inline bool AvatarArgument(const std::string& bytes, size_t i) {
    const auto at = [&bytes](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    return (i >= 1 && at(i - 1) == 0x19) || (i >= 2 && at(i - 2) == 0x19) ||
           (i >= 2 && at(i - 2) == 0x16 && at(i - 1) == 0x01);
}

// The bytes sent to the caller as the lines of the "== caller" section,
// each without its two bars.
inline std::vector<std::string> CallerLines(const std::string& bytes) {
    std::vector<std::string> lines;
    // The line being written, as the written forms of its bytes, each with
    // the width it counts for (a glyph one, an escape its length).
    std::vector<std::pair<std::string, size_t>> line;
    size_t width = 0;
    auto end = [&](size_t keep) {
        std::string text;
        for (size_t k = 0; k < keep; ++k) text += line[k].first;
        if (!text.empty()) lines.push_back(text);
        line.erase(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(keep));
        width = 0;
        for (const auto& piece : line) width += piece.second;
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (i > 0 && StartsALine(bytes, i)) end(line.size());
        std::string written = EscapeByte(b);
        const size_t counts = (b >= 0x80 && b != 0xFF) ? 1 : written.size();
        if (width + counts > kWrapAt) {
            // A long line is cut before its last escape sequence when that
            // begins in its second half, so a sequence stays whole.
            size_t cut = line.size(), at = width;
            for (size_t k = line.size(); k-- > 0;) {
                at -= line[k].second;
                if (at < kWrapAt / 2) break;
                if (line[k].first == "\\e") {
                    cut = k;
                    break;
                }
            }
            end(cut);
        }
        line.push_back({std::move(written), counts});
        width += counts;
        if (b == '\n' && !AvatarArgument(bytes, i)) end(line.size());
    }
    end(line.size());
    return lines;
}

// The bytes that caller lines stand for: the inverse of CallerLines, for
// lines as they are written in a file (bars taken off). Returns false for a
// line that holds something no caller line can hold.
inline bool BytesOfLines(const std::vector<std::string>& lines, std::string* bytes) {
    // Code page 437's UTF-8 forms back to their bytes.
    std::vector<std::pair<std::string, uint8_t>> glyphs;
    for (int b = 0x20; b < 0xFF; ++b) {
        if (b == 0x7F || b == '\\') continue;
        glyphs.push_back({EscapeByte(static_cast<uint8_t>(b)), static_cast<uint8_t>(b)});
    }
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    bytes->clear();
    for (const std::string& line : lines) {
        for (size_t i = 0; i < line.size();) {
            if (line[i] == '\\') {
                if (i + 1 >= line.size()) return false;
                const char e = line[i + 1];
                const char* const kShort = "e\x1B" "r\r" "n\n" "b\b" "a\a" "t\t" "f\f" "\\\\";
                bool found = false;
                for (const char* p = kShort; *p != '\0'; p += 2) {
                    if (*p == e) {
                        *bytes += p[1];
                        found = true;
                        break;
                    }
                }
                if (found) {
                    i += 2;
                    continue;
                }
                if (e != 'x' || i + 3 >= line.size() || hex(line[i + 2]) < 0 || hex(line[i + 3]) < 0) return false;
                *bytes += static_cast<char>(hex(line[i + 2]) * 16 + hex(line[i + 3]));
                i += 4;
                continue;
            }
            bool found = false;
            for (const auto& [form, b] : glyphs) {
                if (line.compare(i, form.size(), form) == 0) {
                    *bytes += static_cast<char>(b);
                    i += form.size();
                    found = true;
                    break;
                }
            }
            if (!found) return false;
        }
    }
    return true;
}

// One console character as the screen sections write it.
inline std::string ScreenGlyph(uint8_t ch) {
    if (ch == 0x00) return "\u2400";
    if (ch == 0xFF) return "\u237D";
    return Glyph(ch);
}

// The three screen sections of a console; when is "" for the screen at the
// end, else " at ..." for one taken during the run.
inline std::string ScreenSections(const plat::Console& console, const std::string& when = "") {
    static const char* const kHex = "0123456789ABCDEF";
    std::string text = "== console" + when + "\n", fg = "== foreground" + when + "\n", bg = "== background" + when + "\n";
    for (int r = 0; r < plat::kRows; ++r) {
        const plat::Cell* row = console.Row(r);
        char number[8];
        std::snprintf(number, sizeof number, "%02d|", r + 1);
        std::string chars, fore, back;
        for (int c = 0; c < plat::kColumns; ++c) {
            chars += ScreenGlyph(row[c].ch);
            fore += kHex[row[c].attr & 0x0F];
            back += kHex[(row[c].attr >> 4) & 0x0F];
        }
        text += number + MaskTimes(chars) + "|\n";
        fg += number + fore + "|\n";
        bg += number + back + "|\n";
    }
    return text + fg + bg;
}

// ---------------------------------------------------------------------------
// Differences
// ---------------------------------------------------------------------------

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of one section ("== name" up to the next "== "), or of the
// header before the first section when name is empty.
inline std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& name) {
    std::vector<std::string> out;
    bool in = name.empty();
    for (const std::string& line : lines) {
        if (line.rfind("== ", 0) == 0) {
            in = line == "== " + name;
            continue;
        }
        if (in) out.push_back(line);
    }
    return out;
}

// The inside of a "|...|" line (with any row number before the first bar).
inline std::string Inside(const std::string& line) {
    const size_t open = line.find('|');
    if (open == std::string::npos || line.size() < open + 2 || line.back() != '|') return line;
    return line.substr(open + 1, line.size() - open - 2);
}

// Where two caller sections first differ: the line, the column in that
// line, and the offset of the first differing byte in all that was sent,
// with lines of context around it.
inline std::string CallerDifference(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    size_t line = 0;
    while (line < want.size() && line < got.size() && want[line] == got[line]) ++line;
    if (line == want.size() && line == got.size()) return {};
    std::vector<std::string> before;
    for (size_t i = 0; i < line; ++i) before.push_back(Inside(want[i]));
    std::string sentBefore;
    BytesOfLines(before, &sentBefore);
    const std::string w = line < want.size() ? want[line] : "(nothing more)";
    const std::string g = line < got.size() ? got[line] : "(nothing more)";
    size_t column = 0;
    while (column < w.size() && column < g.size() && w[column] == g[column]) ++column;
    // The bytes before the differing character: the written line up to
    // there, without an escape or glyph that it may end inside.
    const std::string inside = Inside(w);
    const size_t at = column > 0 ? std::min(column - 1, inside.size()) : 0;
    std::string lineBytes;
    bool exact = false;
    for (size_t back = 0; back <= 4 && back <= at && !exact; ++back) exact = BytesOfLines({inside.substr(0, at - back)}, &lineBytes);
    std::ostringstream out;
    size_t characters = 0;   // before the differing one, inside the bars
    for (size_t i = 0; i < at; ++i) characters += (static_cast<uint8_t>(inside[i]) & 0xC0) != 0x80;
    out << "The bytes sent to the caller differ at line " << line + 1 << " of the caller section, character "
        << characters + 1;
    if (exact) out << " (byte " << sentBefore.size() + lineBytes.size() + 1 << " of all sent)";
    out << ":\n";
    const size_t from = line >= 3 ? line - 3 : 0;
    for (size_t i = from; i < line; ++i) out << "   " << want[i] << "\n";
    // The caret stands under the differing character: a glyph's UTF-8
    // bytes after its first take no column.
    size_t shown = 0;
    for (size_t i = 0; i < column; ++i) shown += (static_cast<uint8_t>(w[i]) & 0xC0) != 0x80;
    out << "-  " << w << "\n+  " << g << "\n   " << std::string(shown, ' ') << "^\n";
    for (size_t i = line + 1; i < line + 3; ++i) {
        if (i < want.size()) out << "-  " << want[i] << "\n";
        if (i < got.size()) out << "+  " << got[i] << "\n";
    }
    out << "(" << want.size() << " lines expected, " << got.size() << " made)\n";
    return out.str();
}

// The rows of a screen section that differ, expected and made side by side.
inline std::string RowDifferences(const std::string& name, const std::vector<std::string>& want,
                                  const std::vector<std::string>& got) {
    std::ostringstream out;
    const size_t rows = std::max(want.size(), got.size());
    bool any = false;
    for (size_t r = 0; r < rows; ++r) {
        const std::string w = r < want.size() ? want[r] : "";
        const std::string g = r < got.size() ? got[r] : "";
        if (w == g) continue;
        if (!any) out << "The " << name << " rows differ (expected | made):\n";
        any = true;
        out << w << "  " << g << "\n";
    }
    return out.str();
}

// Everything that differs between an expected transcript and a made one,
// told section by section; empty when they are the same.
inline std::string Differences(const std::string& expected, const std::string& made) {
    if (expected == made) return {};
    const std::vector<std::string> want = SplitLines(expected), got = SplitLines(made);
    std::ostringstream out;
    const std::vector<std::string> wantHead = Section(want, ""), gotHead = Section(got, "");
    for (const std::string& line : wantHead)
        if (std::find(gotHead.begin(), gotHead.end(), line) == gotHead.end()) out << "-  " << line << "\n";
    for (const std::string& line : gotHead)
        if (std::find(wantHead.begin(), wantHead.end(), line) == wantHead.end()) out << "+  " << line << "\n";
    // Every section of either, in the order they come.
    std::vector<std::string> names;
    for (const auto* lines : {&want, &got}) {
        for (const std::string& line : *lines) {
            if (line.rfind("== ", 0) != 0) continue;
            const std::string name = line.substr(3);
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        if (name == "caller") out << CallerDifference(Section(want, name), Section(got, name));
        else out << RowDifferences(name, Section(want, name), Section(got, name));
    }
    const std::string told = out.str();
    return told.empty() ? "The transcripts differ in their layout.\n" : told;
}

}  // namespace golden
