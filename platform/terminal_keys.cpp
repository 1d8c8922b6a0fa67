// Key decoding for the sysop's terminal: escape sequences, Alt prefixes and
// UTF-8 turned back into the codes the BIOS keyboard gives the kit.
#include <string>
#include <vector>

#include "platform/internal.h"

namespace plat {

namespace {

// Turns terminal input that arrives in arbitrary pieces into a queue of key bytes, where an
// extended key is a zero followed by its scan code. Feed appends bytes to pending_ and Decode runs
// Step over the front until it reports zero, meaning that more input is needed. Step tries
// MatchSequence for input that begins with ESC, then the Alt, single-byte and UTF-8 readings. An
// unfinished front stays in pending_ with its start time in pendingSince_. Settle has to be called
// once the escape window has run out, because only then is a lone ESC or a broken-off sequence
// resolved.
constexpr uint8_t kEsc = 0x1B;

std::string Extended(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

// PC scan codes of the letter keys, 'a' to 'z'.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

bool IsAltKey(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Alt with a letter or a digit: the letter's scan code, Alt-1..Alt-0 120..129.
std::string AltKey(uint8_t c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return Extended(kLetterScan[c - 'a']);
    // The digits run 1 to 9 and then 0, so '1' gives 120, '9' gives 128 and '0' gives 129.
    // Anything IsAltKey refuses must not get this far, as it would land here too.
    return Extended(c == '0' ? 129 : 120 + (c - '1'));
}

// Function key n (1-12) with the xterm modifier parameter (1 + shift 1,
// alt 2, ctrl 4, meta 8).
std::string FunctionKey(int n, int modifier) {
    // Modifier 0 or 1 means no modifier. With 5, m is 4, which is Ctrl, so F5 becomes 94 + 5 - 1 =
    // 98. When several are held, Alt wins over Ctrl and Ctrl over Shift.
    const int m = modifier > 1 ? modifier - 1 : 0;
    const bool shift = m & 1, alt = m & 10, ctrl = m & 4;
    if (n <= 10) {
        const int base = alt ? 104 : ctrl ? 94 : shift ? 84 : 59;
        return Extended(base + n - 1);
    }
    const int base = alt ? 139 : ctrl ? 137 : shift ? 135 : 133;
    return Extended(base + n - 11);
}

// The Alt form of an extended key, where the BIOS has one (the function keys).
std::string WithAlt(const std::string& keys) {
    if (keys.size() != 2 || keys[0] != '\0') return keys;
    const int scan = static_cast<uint8_t>(keys[1]);
    if (scan >= 59 && scan <= 68) return Extended(scan - 59 + 104);
    // Shift and Ctrl forms lie in two blocks of ten, so the remainder recovers the key: 98 gives
    // 14 % 10 = 4, then 108, which is Alt-F5.
    if (scan >= 84 && scan <= 103) return Extended((scan - 84) % 10 + 104);
    if (scan == 133 || scan == 134) return Extended(scan - 133 + 139);
    if (scan >= 135 && scan <= 138) return Extended((scan - 135) % 2 + 139);
    return keys;
}

std::vector<int> Parameters(const std::string& text) {
    // The list starts with one zero, so p[0] exists even for empty text; "1;5" gives 1 and 5.
    std::vector<int> params{0};
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // Digits are ignored once a value reaches 10000, which keeps noise from overflowing
            // the int.
            if (params.back() < 10000) params.back() = params.back() * 10 + (c - '0');
        } else if (c == ';') {
            params.push_back(0);
        }
    }
    return params;
}

// A complete control sequence ESC [ params final; empty when it is no key we
// know (focus reports, paste markers), which is then swallowed.
std::string CsiKey(const std::string& paramText, uint8_t final) {
    const std::vector<int> p = Parameters(paramText);
    const int modifier = p.size() >= 2 ? p[1] : 1;
    switch (final) {
        case 'A': return Extended(72);
        case 'B': return Extended(80);
        case 'C': return Extended(77);
        case 'D': return Extended(75);
        case 'H': return Extended(71);
        case 'F': return Extended(79);
        case 'Z': return Extended(15);  // Shift-Tab
        case 'P': case 'Q': case 'R': case 'S': return FunctionKey(final - 'P' + 1, modifier);
        case '~':
            switch (p[0]) {
                case 1: case 7: return Extended(71);
                case 2: return Extended(82);
                case 3: return Extended(83);
                case 4: case 8: return Extended(79);
                case 5: return Extended(73);
                case 6: return Extended(81);
                // The numbers skip 16 and 22, hence the three different offsets: 15 is F5, 17 is
                // F6, 21 is F10 and 23 is F11.
                case 11: case 12: case 13: case 14: case 15: return FunctionKey(p[0] - 10, modifier);
                case 17: case 18: case 19: case 20: case 21: return FunctionKey(p[0] - 11, modifier);
                case 23: case 24: return FunctionKey(p[0] - 12, modifier);
                default: return {};
            }
        default: return {};
    }
}

// ESC O final: cursor and function keys in application mode, and the keypad.
std::string Ss3Key(const std::string& paramText, uint8_t final) {
    const std::vector<int> p = Parameters(paramText);
    // The modifier may come second or stand alone, so ESC O 5 P and ESC O 1 ; 5 P both give
    // Ctrl-F1.
    const int modifier = p.size() >= 2 ? p[1] : p[0] > 1 ? p[0] : 1;
    switch (final) {
        case 'A': case 'B': case 'C': case 'D': case 'H': case 'F': return CsiKey({}, final);
        case 'P': case 'Q': case 'R': case 'S': return FunctionKey(final - 'P' + 1, modifier);
        case 'M': return "\r";
        case 'j': return "*";
        case 'k': return "+";
        case 'l': return ",";
        case 'm': return "-";
        case 'n': return ".";
        case 'o': return "/";
        case 'X': return "=";
        default:
            if (final >= 'p' && final <= 'y') return std::string(1, static_cast<char>('0' + final - 'p'));
            return {};
    }
}

}  // namespace

void TerminalKeyDecoder::AddSequence(const std::string& bytes, const std::string& keys) {
    // Only escape sequences need matching; single bytes decode on their own.
    if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != kEsc) return;
    for (auto& [seq, k] : sequences_)
        if (seq == bytes) return;  // the first description of a sequence stays
    sequences_.emplace_back(bytes, keys);
}

// Zero is returned for an empty queue but is also the first byte of an extended key, so the value
// alone does not tell the two apart.
uint8_t TerminalKeyDecoder::TakeKey() {
    if (keys_.empty()) return 0;
    const uint8_t k = keys_.front();
    keys_.pop_front();
    return k;
}

void TerminalKeyDecoder::Emit(const std::string& keys, bool alt) {
    for (char c : alt ? WithAlt(keys) : keys) keys_.push_back(static_cast<uint8_t>(c));
}

// Reads a high byte as Alt with its low seven bits: 0xE1 becomes 'a' and so 0, 30. If those bits
// are no letter or digit, nothing is queued.
void TerminalKeyDecoder::Meta(uint8_t b) {
    const auto c = static_cast<uint8_t>(b & 0x7F);
    if (IsAltKey(c)) Emit(AltKey(c), false);
}

TerminalKeyDecoder::Match TerminalKeyDecoder::MatchSequence(const std::string& s, size_t* length,
                                                             std::string* keys) const {
    // The terminal's own description first: the longest complete match wins,
    // and a prefix of a longer one waits for the rest.
    size_t best = 0;
    bool longer = false;
    for (const auto& [seq, k] : sequences_) {
        if (s.size() >= seq.size()) {
            if (seq.size() > best && s.compare(0, seq.size(), seq) == 0) {
                best = seq.size();
                *keys = k;
            }
        } else if (seq.compare(0, s.size(), s) == 0) {
            longer = true;
        }
    }
    // A described sequence returns before the general parsing below, so the terminal's own entry
    // overrides the built-in meaning.
    if (best > 0) {
        *length = best;
        return Match::Complete;
    }
    if (s.size() < 2) return Match::Partial;
    const auto intro = static_cast<uint8_t>(s[1]);
    if (intro != '[' && intro != 'O') return longer ? Match::Partial : Match::None;
    if (s.size() == 2) return Match::Partial;

    size_t i = 2;
    // This must come before the general scan, which would take the second '[' as the final byte
    // and leave the letter behind as a typed key.
    if (intro == '[' && s[2] == '[') {
        // The Linux console's F1-F5: ESC [ [ A..E.
        if (s.size() == 3) return Match::Partial;
        const auto f = static_cast<uint8_t>(s[3]);
        *keys = f >= 'A' && f <= 'E' ? FunctionKey(f - 'A' + 1, 1) : std::string{};
        *length = 4;
        return Match::Complete;
    }
    while (i < s.size() && static_cast<uint8_t>(s[i]) >= 0x30 && static_cast<uint8_t>(s[i]) <= 0x3F) ++i;
    while (i < s.size() && static_cast<uint8_t>(s[i]) >= 0x20 && static_cast<uint8_t>(s[i]) <= 0x2F) ++i;
    // At 41 bytes without a final byte the match is given up, and Step falls back to reading the
    // front as Alt or a plain ESC.
    if (i >= s.size()) return i > 40 ? Match::None : Match::Partial;
    const auto final = static_cast<uint8_t>(s[i]);
    if (final < 0x40 || final > 0x7E) return Match::None;
    // For ESC [ 1 ; 5 P, i stops at 5, the parameters are "1;5", the length is 6 and the key is
    // Ctrl-F1, scan code 94.
    const std::string params = s.substr(2, i - 2);
    *keys = intro == '[' ? CsiKey(params, final) : Ss3Key(params, final);
    *length = i + 1;
    return Match::Complete;
}

// Returns how many bytes of s were used, or 0 to wait. s must not be empty. Once windowPassed is
// set the result is at least 1, so Decode then empties pending_.
size_t TerminalKeyDecoder::Step(const std::string& s, bool windowPassed) {
    const auto b = static_cast<uint8_t>(s[0]);
    if (b == kEsc) {
        if (s.size() == 1) {
            if (!windowPassed) return 0;
            Emit("\x1B", false);
            return 1;
        }
        size_t len = 0;
        std::string keys;
        if (static_cast<uint8_t>(s[1]) == kEsc) {
            // ESC before a whole sequence: the key with Alt held.
            const Match m = MatchSequence(s.substr(1), &len, &keys);
            if (m == Match::Complete) {
                Emit(keys, true);
                return 1 + len;
            }
            if (m == Match::Partial && !windowPassed) return 0;
            // Only the first ESC is used up; the second begins the next step.
            Emit("\x1B", false);
            return 1;
        }
        const Match m = MatchSequence(s, &len, &keys);
        if (m == Match::Complete) {
            Emit(keys, false);
            return len;
        }
        if (m == Match::Partial && !windowPassed) return 0;
        // Reached when no sequence matched or the window closed on a partial one. ESC O with
        // nothing after it thus ends as Alt-O, scan code 24.
        const auto c = static_cast<uint8_t>(s[1]);
        if (IsAltKey(c)) {
            Emit(AltKey(c), false);
            return 2;
        }
        Emit("\x1B", false);
        return 1;
    }
    if (b == 0) {
        Emit(Extended(3), false);  // Ctrl-@, as the BIOS gives it
        return 1;
    }
    if (b == 0x7F || b == 0x08) {
        Emit("\b", false);
        return 1;
    }
    if (b < 0x80) {
        Emit(std::string(1, static_cast<char>(b)), false);
        return 1;
    }
    if (!utf8_) {
        if (IsAltKey(b & 0x7F)) {
            Meta(b);
        } else {
            const int cp = UnicodeToCp437(b);  // the byte as Latin-1
            if (cp >= 0) Emit(std::string(1, static_cast<char>(cp)), false);
        }
        return 1;
    }
    size_t need = 0;
    char32_t cp = 0;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong forms. For 0xC3
    // 0xA9, cp starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
    if (b >= 0xC2 && b <= 0xDF) need = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) need = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) need = 4, cp = b & 0x07;
    if (need == 0) {
        Meta(b);
        return 1;
    }
    if (s.size() < need) {
        if (!windowPassed) return 0;
        Meta(b);
        return 1;
    }
    for (size_t i = 1; i < need; ++i) {
        const auto c = static_cast<uint8_t>(s[i]);
        if ((c & 0xC0) != 0x80) {
            // Only the lead byte is used, so the byte that broke the character is decoded afresh.
            Meta(b);
            return 1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    const bool overlong = (need == 3 && cp < 0x800) || (need == 4 && cp < 0x10000);
    if (!overlong && cp <= 0x10FFFF) {
        const int byte = UnicodeToCp437(cp);
        // A character with no code from 0x80 up is dropped, yet its bytes still count as used.
        if (byte >= 0x80) Emit(std::string(1, static_cast<char>(byte)), false);
    }
    return need;
}

void TerminalKeyDecoder::Decode(bool windowPassed, int64_t nowMs) {
    bool consumed = false;
    while (!pending_.empty()) {
        const size_t used = Step(pending_, windowPassed);
        if (used == 0) break;
        pending_.erase(0, used);
        consumed = true;
    }
    // What is left after a decoded key gets a full window of its own. If nothing was used the old
    // start time stands, so trickling bytes cannot postpone the decision.
    if (consumed && !pending_.empty()) pendingSince_ = nowMs;
}

void TerminalKeyDecoder::Feed(const uint8_t* data, size_t size, int64_t nowMs) {
    if (size == 0) return;
    if (pending_.empty()) pendingSince_ = nowMs;
    pending_.append(reinterpret_cast<const char*>(data), size);
    Decode(false, nowMs);
}

void TerminalKeyDecoder::Settle(int64_t nowMs) {
    if (!pending_.empty() && nowMs - pendingSince_ >= kEscapeWindowMs) Decode(true, nowMs);
}

// Gives -1 when nothing is pending and 0 from the very moment Settle would act. nowMs must come
// from the clock that Feed was given.
int TerminalKeyDecoder::MsUntilSettled(int64_t nowMs) const {
    if (pending_.empty()) return -1;
    const int64_t left = pendingSince_ + kEscapeWindowMs - nowMs;
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace plat
