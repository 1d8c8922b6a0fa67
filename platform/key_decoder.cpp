// The key decoder: what a terminal sends for keys, read as the keys of the
// PC keyboard, for the caller's line and for the sysop's terminal alike.
#include <algorithm>
#include <cstring>

#include "platform/internal.h"

namespace plat {

namespace {

constexpr uint8_t kBel = 0x07;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1A;

bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
// Parameter (30h-3Fh) and intermediate (20h-2Fh) bytes of a sequence.
bool IsMiddle(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
bool IsUtf8Lead(uint8_t b) { return b >= 0xC2 && b <= 0xF4; }

// At most two key bytes: a character, or 0 and a scan code.
struct Key {
    uint8_t bytes[2] = {0, 0};
    uint8_t length = 0;
};
Key Extended(uint8_t scanCode) { return Key{{0, scanCode}, 2}; }
Key Plain(uint8_t c) { return Key{{c, 0}, 1}; }

void Put(std::string& keys, const Key& k) { keys.append(reinterpret_cast<const char*>(k.bytes), k.length); }

// Function key n (1 to 12) with the modifier parameter of a VT-style
// terminal (1 + Shift 1, Alt 2, Ctrl 4, Meta 8; a value beyond what
// terminals send is none): the PC keyboard's codes for F1-F10 and their
// Shift, Ctrl and Alt forms, and for F11 and F12. Meta is Alt.
uint8_t FunctionScan(int n, int modifier) {
    const int m = modifier >= 2 && modifier <= 16 ? modifier - 1 : 0;
    const bool shift = (m & 1) != 0, alt = (m & (2 | 8)) != 0, ctrl = (m & 4) != 0;
    if (n <= 10) return static_cast<uint8_t>((alt ? scan::kAltF1 : ctrl ? scan::kCtrlF1 : shift ? scan::kShiftF1 : scan::kF1) + n - 1);
    return static_cast<uint8_t>((alt ? scan::kAltF11 : ctrl ? scan::kCtrlF11 : shift ? scan::kShiftF11 : scan::kF11) + n - 11);
}

// The Alt form of an extended key, where the PC keyboard has one (the
// function keys): ESC before a whole sequence from the sysop's terminal.
Key WithAlt(Key k) {
    if (k.length != 2) return k;
    const uint8_t s = k.bytes[1];
    if (s >= scan::kF1 && s < scan::kF1 + 10) return Extended(static_cast<uint8_t>(s - scan::kF1 + scan::kAltF1));
    if (s >= scan::kShiftF1 && s < scan::kAltF1) return Extended(static_cast<uint8_t>((s - scan::kShiftF1) % 10 + scan::kAltF1));
    if (s >= scan::kF11 && s < scan::kAltF11) return Extended(static_cast<uint8_t>((s - scan::kF11) % 2 + scan::kAltF11));
    return k;
}

// The first two numbers of a sequence's parameter bytes and how many there
// are; false when it has a private marker or an intermediate byte (terminal
// reports, never keys).
bool Parameters(const uint8_t* p, size_t n, int* first, int* second, int* count) {
    int values[2] = {0, 0};
    int at = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c >= '0' && c <= '9') {
            if (at < 2 && values[at] < 10000) values[at] = values[at] * 10 + (c - '0');
        } else if (c == ';') {
            ++at;
        } else {
            return false;
        }
    }
    *first = values[0];
    *second = values[1];
    *count = at + 1;
    return true;
}

// The key a complete sequence ESC intro <parameters> final stands for; none
// when it is no key (a report, a paste marker, a focus change), and it is
// then dropped whole.
Key SequenceKey(bool caller, uint8_t intro, const uint8_t* params, size_t n, uint8_t final) {
    int p = 0, modifier = 0, count = 0;
    if (!Parameters(params, n, &p, &modifier, &count)) return {};
    if (intro == 'O' && count == 1 && p > 1) modifier = p;   // ESC O 2 P: an older Shift-F1
    switch (final) {
    case 'A': return Extended(scan::kUp);
    case 'B': return Extended(scan::kDown);
    case 'C': return Extended(scan::kRight);
    case 'D': return Extended(scan::kLeft);
    case 'H': return Extended(scan::kHome);
    case 'F': return Extended(scan::kEnd);
    case 'K': return intro == '[' ? Extended(scan::kEnd) : Key{};   // End of ANSI-BBS terminals
    case 'Z': return intro == '[' ? Extended(scan::kShiftTab) : Key{};
    case 'P': case 'Q': case 'R': case 'S':
        if (intro == 'O' || p == 1) return Extended(FunctionScan(final - 'P' + 1, modifier));
        return {};
    case '~':
        if (intro != '[') return {};
        switch (p) {
        case 1: case 7: return Extended(scan::kHome);
        case 2: return Extended(scan::kIns);
        case 3: return Extended(scan::kDel);
        case 4: case 8: return Extended(scan::kEnd);
        case 5: return Extended(scan::kPgUp);
        case 6: return Extended(scan::kPgDn);
        case 11: case 12: case 13: case 14: case 15: return Extended(FunctionScan(p - 10, modifier));
        case 17: case 18: case 19: case 20: case 21: return Extended(FunctionScan(p - 11, modifier));
        case 23: case 24: return Extended(FunctionScan(p - 12, modifier));
        default: return {};
        }
    default: break;
    }
    if (intro != 'O') return {};
    if (caller) {
        // F5-F10 of terminals that send the VT100 keypad's codes for them:
        // the door never turns the caller's application keypad on.
        static constexpr char kFunctions[] = "tuvlwx";
        if (const char* at = std::strchr(kFunctions, final); at != nullptr)
            return Extended(FunctionScan(5 + static_cast<int>(at - kFunctions), modifier));
    }
    // The keypad in application mode: Enter, the digits and the signs.
    if (final == 'M') return Plain(kEnter);
    if (final >= 'p' && final <= 'y') return Plain(static_cast<uint8_t>('0' + final - 'p'));
    if (final >= 'j' && final <= 'o') return Plain(static_cast<uint8_t>("*+,-./"[final - 'j']));
    if (final == 'X') return Plain('=');
    return {};
}

}  // namespace

void KeyDecoder::AddSequence(const std::string& bytes, const std::string& keys) {
    // Only escape sequences need matching; single bytes decode on their own.
    if (bytes.size() < 2 || bytes.size() > kHeldMax || static_cast<uint8_t>(bytes[0]) != kEsc) return;
    for (const auto& known : learned_)
        if (known.first == bytes) return;
    learned_.emplace_back(bytes, keys);
}

void KeyDecoder::Decode(const uint8_t* in, size_t size, int64_t nowMs, std::string& keys) {
    for (size_t i = 0; i < size; ++i) Decode(in[i], nowMs, keys);
}

void KeyDecoder::DecodeHeld(uint8_t b, int64_t nowMs, std::string& keys) {
    now_ = nowMs;
    if (learning_ || state_ != State::Ground) {
        // A byte after the held ones' time is up is not part of them.
        Settle(nowMs, keys);
        if (learning_) {
            Learn(b, keys);
            return;
        }
    }
    if (b == kEsc && state_ == State::Ground && !learned_.empty()) {
        learning_ = true;
        learnHeld_[0] = b;
        learnLength_ = 1;
        learnLast_ = nowMs;
        return;
    }
    Step(b, keys);
}

void KeyDecoder::Settle(int64_t nowMs, std::string& keys) {
    now_ = nowMs;
    if (learning_ && nowMs >= learnLast_ + kEscWindowMs) EndLearning(keys);
    while (state_ != State::Ground && nowMs >= DueAt()) Expire(keys);
}

int KeyDecoder::MsUntilDecided(int64_t nowMs) const {
    int64_t due;
    if (learning_) due = learnLast_ + kEscWindowMs;
    else if (state_ != State::Ground) due = DueAt();
    else return -1;
    return due > nowMs ? static_cast<int>(std::min<int64_t>(due - nowMs, kSequenceLimitMs)) : 0;
}

int64_t KeyDecoder::DueAt() const {
    switch (state_) {
    case State::Pair: return since_ + kPairWaitMs + 1;
    case State::Esc: case State::Csi: case State::Ss3: case State::LinuxKey:
        // While it can still be a key, a sequence is decided soon, however
        // its bytes trickle in; one too long for a key, like a string, is
        // taken to its end as long as its bytes keep coming.
        if (!overflow_) return std::min(last_ + kEscWindowMs, since_ + kSequenceLimitMs);
        return last_ + kEscWindowMs;
    default: return last_ + kEscWindowMs;
    }
}

void KeyDecoder::Hold(State state, uint8_t b) {
    state_ = state;
    held_[0] = b;
    heldLength_ = 1;
    overflow_ = false;
    since_ = last_ = now_;
}

void KeyDecoder::Append(uint8_t b) {
    if (heldLength_ < kHeldMax) held_[heldLength_++] = b;
    else overflow_ = true;
    last_ = now_;
}

void KeyDecoder::Step(uint8_t b, std::string& keys) {
    switch (state_) {
    case State::Ground: Ground(b, keys); return;
    case State::Pair:
        // The second byte of a pair, whatever it is.
        state_ = State::Ground;
        keys.push_back('\0');
        keys.push_back(static_cast<char>(b));
        return;
    case State::Esc: EscByte(b, keys); return;
    case State::Csi:
        if (heldLength_ == 2 && b == '[') {
            // The Linux console's F1-F5: ESC [ [ A..E.
            Append(b);
            state_ = State::LinuxKey;
            return;
        }
        [[fallthrough]];
    case State::Ss3:
        if (IsMiddle(b)) {
            Append(b);
            return;
        }
        if (IsFinal(b)) {
            Complete(b, keys);
            return;
        }
        Cut(b, keys);
        return;
    case State::LinuxKey:
        if (IsFinal(b)) Complete(b, keys);
        else Cut(b, keys);
        return;
    case State::String:
        // Up to BEL or ST (ESC \); CAN and SUB cancel it.
        if (b == kBel || b == kCan || b == kSub) state_ = State::Ground;
        else if (b == kEsc) state_ = State::StringEsc;
        last_ = now_;
        return;
    case State::StringEsc:
        if (b == '\\') {
            state_ = State::Ground;
            return;
        }
        // An ESC that is no ST cuts the string off and begins anew.
        Hold(State::Esc, kEsc);
        EscByte(b, keys);
        return;
    case State::Utf8: Utf8Byte(b, keys); return;
    }
}

void KeyDecoder::Ground(uint8_t b, std::string& keys) {
    if (b == kEsc) {
        Hold(State::Esc, b);
        alt_ = false;
        return;
    }
    if (Caller()) {
        switch (b) {
        case 0: Hold(State::Pair, b); return;
        case 1: Put(keys, Extended(scan::kCtrlLeft)); return;
        case 3: Put(keys, Extended(scan::kPgDn)); return;
        case 6: Put(keys, Extended(scan::kCtrlRight)); return;
        case 7: Put(keys, Extended(scan::kDel)); return;
        case 18: Put(keys, Extended(scan::kPgUp)); return;
        case 22: Put(keys, Extended(scan::kIns)); return;
        // What most terminals send for their Backspace key: it erases as 8 does.
        case 127: keys.push_back(static_cast<char>(kBackspace)); return;
        default:
            if (b >= 0x80 && utf8_ && IsUtf8Lead(b)) break;
            keys.push_back(static_cast<char>(b));
            return;
        }
    } else {
        if (b == 0) {
            Put(keys, Extended(scan::kCtrlAt));
            return;
        }
        if (b == 0x7F || b == kBackspace) {
            keys.push_back(static_cast<char>(kBackspace));
            return;
        }
        if (b < 0x80) {
            keys.push_back(static_cast<char>(b));
            return;
        }
        if (!utf8_) {
            // An 8-bit terminal: the meta bit on a letter or digit is Alt,
            // anything else a Latin-1 character.
            if (scan::Alt(b & 0x7F) != 0) {
                Meta(b, keys);
            } else if (const int ch = UnicodeToCp437(b); ch >= 0) {
                keys.push_back(static_cast<char>(ch));
            }
            return;
        }
        if (!IsUtf8Lead(b)) {
            Meta(b, keys);
            return;
        }
    }
    // The lead byte of a UTF-8 character.
    Hold(State::Utf8, b);
    utf8Left_ = b <= 0xDF ? 1 : b <= 0xEF ? 2 : 3;
    code_ = b & (b <= 0xDF ? 0x1F : b <= 0xEF ? 0x0F : 0x07);
}

void KeyDecoder::EscByte(uint8_t b, std::string& keys) {
    if (b == '[' || b == 'O') {
        Append(b);
        state_ = b == '[' ? State::Csi : State::Ss3;
        return;
    }
    if (Caller()) {
        if (b == ']' || b == 'P' || b == '_' || b == '^') {
            // OSC, DCS, APC, PM: a string the terminal sends, never a key.
            state_ = State::String;
            last_ = now_;
            return;
        }
        // Esc, and the byte a key of its own.
        state_ = State::Ground;
        keys.push_back(static_cast<char>(kEsc));
        Ground(b, keys);
        return;
    }
    if (b == kEsc) {
        // ESC ESC: Alt with the key the second one begins. A third one
        // leaves the first as Esc.
        if (alt_) keys.push_back(static_cast<char>(kEsc));
        alt_ = true;
        last_ = now_;
        return;
    }
    if (alt_) keys.push_back(static_cast<char>(kEsc));
    alt_ = false;
    state_ = State::Ground;
    if (const uint8_t altScan = scan::Alt(b); altScan != 0) {
        Put(keys, Extended(altScan));
        return;
    }
    keys.push_back(static_cast<char>(kEsc));
    Ground(b, keys);
}

void KeyDecoder::Utf8Byte(uint8_t b, std::string& keys) {
    if ((b & 0xC0) != 0x80) {
        // Cut short: what came is no character, and this byte starts anew.
        Expire(keys);
        Step(b, keys);
        return;
    }
    Append(b);
    code_ = (code_ << 6) | (b & 0x3F);
    if (--utf8Left_ > 0) return;
    state_ = State::Ground;
    // Overlong forms and surrogates are not characters; code page 437's
    // lower half never comes from here, its glyphs there are control keys.
    const char32_t cp = code_;
    const bool shortest = (heldLength_ == 2 && cp >= 0x80) || (heldLength_ == 3 && cp >= 0x800) ||
                          (heldLength_ == 4 && cp >= 0x10000);
    const int ch = shortest && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF ? UnicodeToCp437(cp) : -1;
    if (ch >= 0x80) keys.push_back(static_cast<char>(ch));
    else if (Caller()) keys.append(reinterpret_cast<const char*>(held_), heldLength_);
}

void KeyDecoder::Complete(uint8_t final, std::string& keys) {
    Key k;
    if (!overflow_) {
        if (state_ == State::LinuxKey) {
            if (final >= 'A' && final <= 'E') k = Extended(FunctionScan(final - 'A' + 1, 0));
        } else {
            k = SequenceKey(Caller(), held_[1], held_ + 2, heldLength_ - 2u, final);
        }
    }
    const bool alt = alt_;
    state_ = State::Ground;
    alt_ = false;
    Put(keys, alt ? WithAlt(k) : k);
}

void KeyDecoder::Cut(uint8_t b, std::string& keys) {
    // A byte that cannot be part of the sequence ends it unfinished, and is
    // a key of its own.
    if (Caller()) state_ = State::Ground;
    else Fallback(keys);
    Step(b, keys);
}

void KeyDecoder::Expire(std::string& keys) {
    switch (state_) {
    case State::Ground: return;
    case State::Pair: break;   // a lone 0 stands for no key
    case State::Esc: case State::Csi: case State::Ss3: case State::LinuxKey:
        if (!Caller()) {
            Fallback(keys);
            return;
        }
        // From the caller a lone ESC is Esc; an unfinished sequence is noise.
        if (state_ == State::Esc) keys.push_back(static_cast<char>(kEsc));
        break;
    case State::String: case State::StringEsc: break;
    case State::Utf8:
        if (Caller()) {
            keys.append(reinterpret_cast<const char*>(held_), heldLength_);
        } else {
            for (size_t i = 0; i < heldLength_; ++i) Meta(held_[i], keys);
        }
        break;
    }
    state_ = State::Ground;
    alt_ = false;
}

void KeyDecoder::Fallback(std::string& keys) {
    // The sysop's terminal: an ESC that began no whole sequence is Alt with
    // the key behind it, or Esc; the bytes after that are keys again.
    uint8_t copy[kHeldMax];
    const size_t n = heldLength_;
    std::memcpy(copy, held_, n);
    const bool outer = alt_, over = overflow_;
    state_ = State::Ground;
    alt_ = false;
    overflow_ = false;
    if (outer) keys.push_back(static_cast<char>(kEsc));
    if (over) return;   // far too long for keys: dropped
    size_t from = 1;
    if (const uint8_t altScan = n >= 2 ? scan::Alt(copy[1]) : 0; altScan != 0) {
        Put(keys, Extended(altScan));
        from = 2;
    } else {
        keys.push_back(static_cast<char>(kEsc));
    }
    for (size_t i = from; i < n; ++i) Step(copy[i], keys);
}

void KeyDecoder::Meta(uint8_t b, std::string& keys) const {
    if (const uint8_t altScan = scan::Alt(b & 0x7F); altScan != 0) Put(keys, Extended(altScan));
}

void KeyDecoder::Learn(uint8_t b, std::string& keys) {
    learnHeld_[learnLength_++] = b;
    learnLast_ = now_;
    for (const auto& known : learned_) {
        const std::string& seq = known.first;
        if (seq.size() > learnLength_ && std::memcmp(seq.data(), learnHeld_, learnLength_) == 0) return;
    }
    EndLearning(keys);
}

void KeyDecoder::EndLearning(std::string& keys) {
    learning_ = false;
    // The terminal's own sequence, when the bytes are one; otherwise the
    // built-in reading takes them as they came.
    for (const auto& known : learned_) {
        const std::string& seq = known.first;
        if (seq.size() == learnLength_ && std::memcmp(seq.data(), learnHeld_, learnLength_) == 0) {
            keys += known.second;
            return;
        }
    }
    const int64_t now = now_;
    now_ = learnLast_;
    for (size_t i = 0; i < learnLength_; ++i) Step(learnHeld_[i], keys);
    now_ = now;
}

}  // namespace plat
