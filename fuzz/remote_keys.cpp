// The caller's bytes through the key reader: random streams, floods larger
// than the queues, with and without the door reading while they come.
//
// Input: one control byte, then the bytes the caller sends.
//   bit 0      0: everything arrives at once; 1: one byte every gap ms
//   bits 1-3   gap - 1 (1 to 8 ms)
//   bits 4-7   passes the door polls without reading, times 32, before it
//              starts reading (fills the queues to their limit)
// The keys the door reads must be exactly what the decoding rules make of
// the stream: nothing lost beyond what they drop (lone 0s, sequences that
// are no key however long, terminal strings), nothing invented, and the
// queues never beyond their limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/term/term.h"
#include "platform/testing/testing.h"

namespace {

using namespace mivo;

constexpr size_t kMaxStream = 4096;
// A decoded unit is at most five characters (the bytes of a UTF-8 character
// cut short, and the key that cut it) and is only appended below the limit.
constexpr size_t kQueueBound = kQueueLimit + 5;

// The keys of the local keyboard for what VT-style and PC-style terminals
// send, written out as the terminals' manuals list them: the sequence with
// its parameter text left out, and the local key.
struct KnownKey {
    const char* form;   // introducer, first parameter (if any), final byte
    int scan;           // 0: the character `ch` instead
    char ch;
};
constexpr KnownKey kKnown[] = {
    {"[A", 72, 0}, {"[B", 80, 0}, {"[C", 77, 0}, {"[D", 75, 0}, {"[H", 71, 0}, {"[F", 79, 0},
    {"[K", 79, 0}, {"[Z", 15, 0}, {"OA", 72, 0}, {"OB", 80, 0}, {"OC", 77, 0}, {"OD", 75, 0},
    {"OH", 71, 0}, {"OF", 79, 0}, {"[1~", 71, 0}, {"[7~", 71, 0}, {"[2~", 82, 0}, {"[3~", 83, 0},
    {"[4~", 79, 0}, {"[8~", 79, 0}, {"[5~", 73, 0}, {"[6~", 81, 0}, {"OM", 0, '\r'}, {"OX", 0, '='},
};
// F1..F12 as "[n~" (VT220) and as SS3 / "[1;m P..S" for F1..F4.
constexpr int kFunctionTilde[12] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};

// The BIOS code of function key n (1-12) with an xterm modifier m (Meta,
// 8, is the PC's Alt).
int FunctionCode(int n, int m) {
    int bits = (m >= 2 && m <= 16) ? m - 1 : 0;   // xterm's modifiers go up to 16
    const bool alt = (bits & 2) || (bits & 8);
    if (n >= 11) return (alt ? 139 : bits & 4 ? 137 : bits & 1 ? 135 : 133) + n - 11;
    return (alt ? 104 : bits & 4 ? 94 : bits & 1 ? 84 : 59) + n - 1;
}

// What a complete sequence (ESC, introducer, middle, final) stands for.
std::string KeysOf(char intro, std::string_view middle, char final) {
    std::string out;
    auto ext = [&](int scan) {
        out.push_back('\0');
        out.push_back(static_cast<char>(scan));
    };
    // Only digits and ';' make a key; anything else is a report or private.
    // A key takes its first two numbers; how many there are counts too.
    int nums[2] = {0, 0};
    size_t count = 1;
    for (char c : middle) {
        if (c == ';') ++count;
        else if (c >= '0' && c <= '9') {
            if (count <= 2) nums[count - 1] = std::min(nums[count - 1] * 10 + (c - '0'), 99999);
        } else return out;
    }
    int first = nums[0];
    int mod = count > 1 ? nums[1] : 0;
    if (intro == 'O' && count == 1 && first > 1) mod = first;
    if (final == '~' && intro == '[') {
        for (const KnownKey& k : kKnown) {
            const std::string_view f = k.form;
            if (f.size() == 3 && f[2] == '~' && f[1] - '0' == first) ext(k.scan);
        }
        for (int n = 1; n <= 12; ++n) {
            if (kFunctionTilde[n - 1] == first) ext(FunctionCode(n, mod));
        }
        return out;
    }
    if (final >= 'P' && final <= 'S' && (intro == 'O' || first == 1)) {
        ext(FunctionCode(final - 'P' + 1, mod));
        return out;
    }
    for (const KnownKey& k : kKnown) {
        const std::string_view f = k.form;
        if (f.size() == 2 && f[0] == intro && f[1] == final) {
            if (k.scan) ext(k.scan);
            else out.push_back(k.ch);
            return out;
        }
    }
    if (intro == 'O') {
        // F5-F10 as BBS terminals send them; the rest of the keypad.
        constexpr std::string_view functions = "tuvlwx";
        constexpr std::string_view pad = "*+,-./0123456789";
        if (const size_t at = functions.find(final); at != std::string_view::npos) ext(FunctionCode(5 + static_cast<int>(at), mod));
        else if (final >= 'j' && final <= 'y') out.push_back(pad[final - 'j']);
    }
    return out;
}

// The code page 437 byte of the upper half that shows a Unicode character,
// or -1: a UTF-8 character the caller types is that key.
int UpperCp437(char32_t cp) {
    for (int b = 0x80; b < 0x100; ++b)
        if (plat::Cp437ToUnicode(static_cast<uint8_t>(b)) == cp) return b;
    return -1;
}

// What the rules make of the stream. In a flood the second byte of a 0 pair
// is always there at once, and with a gap of 1 ms it comes within the pair's
// wait; with a longer gap it never does, so each 0 is dropped and the byte
// after it stands alone. Every gap is well inside the Esc window, and a
// sequence that may still be a key (at most 30 parameter bytes, 8 ms apart)
// well inside the second it may take; a longer one, and a string, is read
// to its end: only the end of the stream decides by time. There a lone Esc
// is the Esc key, an unfinished sequence or string nothing, and the bytes of
// an unfinished UTF-8 character stay the bytes they are.
std::string Expected(const std::string& s, bool pairs) {
    std::string out;
    auto ext = [&](int scan) {
        out.push_back('\0');
        out.push_back(static_cast<char>(scan));
    };
    auto fin = [](uint8_t b) { return b >= 0x40 && b <= 0x7E; };
    auto mid = [](uint8_t b) { return b >= 0x20 && b <= 0x3F; };
    auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    constexpr size_t kLongestKey = 30;   // parameter bytes a key may have
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const uint8_t c = at(i);
        if (c == 0) {
            if (pairs && i + 1 < n) {
                out.push_back('\0');
                out.push_back(s[i + 1]);
                i += 2;
            } else {
                i += 1;
            }
            continue;
        }
        if (c >= 0xC2 && c <= 0xF4) {
            // A UTF-8 character: whole and of code page 437, that key;
            // otherwise its bytes as they came, up to the one that cut it.
            const size_t need = c <= 0xDF ? 1 : c <= 0xEF ? 2 : 3;
            char32_t cp = c & (c <= 0xDF ? 0x1F : c <= 0xEF ? 0x0F : 0x07);
            size_t k = i + 1;
            while (k < n && k <= i + need && (at(k) & 0xC0) == 0x80) cp = (cp << 6) | (at(k++) & 0x3F);
            int key = -1;
            if (k == i + need + 1) {
                const bool shortest = (need == 1 && cp >= 0x80) || (need == 2 && cp >= 0x800) || (need == 3 && cp >= 0x10000);
                if (shortest && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF) key = UpperCp437(cp);
            }
            if (key >= 0) out.push_back(static_cast<char>(key));
            else out.append(s, i, k - i);
            i = k;
            continue;
        }
        if (c != 27) {
            switch (c) {
            case 1: ext(115); break;
            case 3: ext(81); break;
            case 6: ext(116); break;
            case 7: ext(83); break;
            case 18: ext(73); break;
            case 22: ext(82); break;
            case 127: out.push_back('\b'); break;
            default: out.push_back(static_cast<char>(c)); break;
            }
            ++i;
            continue;
        }
        // An Esc.
        if (i + 1 == n) {
            out.push_back('\x1b');
            break;
        }
        const uint8_t d = at(i + 1);
        if (d == ']' || d == 'P' || d == '_' || d == '^') {
            // A string, up to BEL or ST; CAN and SUB cancel it, and an ESC
            // that is no ST begins anew.
            size_t k = i + 2;
            bool ended = false;
            while (k < n && !ended) {
                const uint8_t b = at(k);
                if (b == 7 || b == 0x18 || b == 0x1A) {
                    i = k + 1;
                    ended = true;
                } else if (b == 27 && k + 1 < n) {
                    i = at(k + 1) == '\\' ? k + 2 : k;
                    ended = true;
                } else {
                    ++k;
                }
            }
            if (!ended) break;   // unfinished at the end: given up
            continue;
        }
        if (d != '[' && d != 'O') {
            // The Esc key, and the byte behind it a key of its own.
            out.push_back('\x1b');
            i += 1;
            continue;
        }
        size_t k = i + 2;
        if (d == '[' && k < n && s[k] == '[') {
            // ESC [ [ and one byte: the Linux console's F1-F5.
            if (k + 1 >= n) break;
            const uint8_t f = at(k + 1);
            if (fin(f)) {
                if (f >= 'A' && f <= 'E') ext(59 + f - 'A');
                i = k + 2;
            } else {
                i = k + 1;
            }
            continue;
        }
        bool decided = false;
        while (k < n) {
            const uint8_t b = at(k);
            if (fin(b)) {
                const size_t middle = k - i - 2;
                if (middle <= kLongestKey) out += KeysOf(static_cast<char>(d), std::string_view(s).substr(i + 2, middle), static_cast<char>(b));
                i = k + 1;
                decided = true;
                break;
            }
            if (!mid(b)) {
                i = k;   // cut short: dropped, the byte is read on its own
                decided = true;
                break;
            }
            ++k;
        }
        if (!decided) break;   // unfinished at the end: given up
    }
    return out;
}

// The queues, with `taken` keys already read from the caller's since the
// last poll.
void CheckQueuedBound(size_t taken) {
    if (Keys.RemoteKeyQueue.size() + taken > kQueueBound || Keys.LocalKeyQueue.size() > kQueueBound) std::abort();
}

void CheckBounds() { CheckQueuedBound(0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const bool flood = (control & 1) == 0;
    const int gap = ((control >> 1) & 7) + 1;
    const int holdPasses = (control >> 4) * 32;
    std::string stream(reinterpret_cast<const char*>(data + 1), std::min(size - 1, kMaxStream));

    plat::testing::TestDevices dev;
    ResetKit();
    ExitInfo.SetStatusPage(10);
    // Time enough for the slowest stream; the watch ends nothing here.
    ExitInfo.SetTimeLeft(2);
    ExitInfo.SetConnectSpeed(2400);
    Kit.DoorStarted = true;
    Kit.LocalMode = false;
    SetFossilPort(0);
    FossilInit();
    CheckTimeAndCarrier();

    if (flood) dev.caller.Send(stream);
    else dev.caller.SendPaced(stream, dev.clock.NowMs(), gap);

    // What the rules make of the stream is worked out first: the door reads
    // that many keys as a door does, each with GetKey, which polls once for
    // a key already decoded and otherwise waits for the caller's next byte
    // (or for a sequence's time to run out) the way every key wait does.
    const std::string want = Expected(stream, flood || gap == 1);
    std::string got;
    got.reserve(want.size());
    bool ended = false;
    try {
        // A pass that takes nothing from the port and lets no time pass
        // leaves everything as it was, and so does every pass after it (a
        // full queue, or no byte due yet): the holding ends there.
        for (int i = 0; i < holdPasses; ++i) {
            const size_t queued = Keys.RemoteKeyQueue.size();
            const bool sequence = Keys.RemoteDecoder.Holding();
            const size_t pending = dev.caller.Pending();
            const int64_t now = dev.clock.NowMs();
            PollInput();
            CheckBounds();
            if (Keys.RemoteKeyQueue.size() == queued && Keys.RemoteDecoder.Holding() == sequence &&
                dev.caller.Pending() == pending && dev.clock.NowMs() == now)
                break;
        }
        while (got.size() < want.size()) {
            got.push_back(static_cast<char>(GetKey()));
            // GetKey took one key from the queue after its poll: the queue
            // held one more then.
            CheckQueuedBound(1);
        }
        // Nothing more may come of what is left of the stream (lone 0s,
        // sequences dropped or unfinished).
        for (;;) {
            while (PollInput()) {
                CheckBounds();
                got.push_back(static_cast<char>(GetKey()));
            }
            // A sequence still unfinished is decided by time.
            if (dev.caller.NextDue() < 0 && !Keys.RemoteDecoder.Holding()) break;
            ReleaseTimeSlice();
        }
    } catch (const DoorEndUnwind&) {
        // Nothing the caller sends ends the door; a key wait for a key the
        // stream does not make ends it once the caller's time is up.
        ended = true;
    }

    if (ended || got != want) {
        size_t at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
        std::fprintf(stderr, "keys differ at %zu of %zu read, %zu expected%s\n", at, got.size(), want.size(),
                     ended ? " (the door ended)" : "");
        if (std::getenv("MIVO_FUZZ_SHOW")) {
            for (size_t k = at > 8 ? at - 8 : 0; k < at + 12; ++k)
                std::fprintf(stderr, "%02x/%02x ", k < got.size() ? static_cast<uint8_t>(got[k]) : 0, k < want.size() ? static_cast<uint8_t>(want[k]) : 0);
            std::fprintf(stderr, "(read/expected)\n");
        }
        std::abort();
    }
    ResetKit();
    return 0;
}
