// The door text device: what the program's standard output and input go
// through while the door runs, so that ordinary writes reach the caller and
// the sysop at once and ordinary line reads take keys from both sides.
//
// Before the device is installed (and after the standard files are put
// back) the standard output is the sysop's console alone.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <iostream>
#include <streambuf>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kit/radata/radata.h"
#include "kit/term/interpreters_internal.h"
#include "kit/term/screen_internal.h"
#include "kit/term/term.h"
#include "platform/testing/kit_seams.h"

namespace mivo {

OutputInterpreters Interpreters;

namespace {

constexpr size_t kDeviceBuffer = 128;
constexpr size_t kLineLimit = 126;
// A piece whose codes expand to a great deal of text sends it on from
// here instead of holding it all to the piece's end.
constexpr size_t kRemoteHoldLimit = 4096;
// The most a long write gathers for the caller over its pieces before it
// sends: a screen goes to the port in sends of this size (as far as the
// port takes them without waiting for the line).
constexpr size_t kStreamSend = 128 * 1024;

struct DeviceState {
    Text remote;               // gathered for the caller, not yet sent
    // A run of ordinary text gathered for the caller where it lies in its
    // piece, while nothing was gathered before it; it becomes part of
    // `remote` (a copy) as soon as more is gathered behind it, or when its
    // piece ends without sending it.
    const char* runData = nullptr;
    size_t runSize = 0;
    int depth = 0;             // DeviceWrite pieces in progress (nested writes)
    // Inside WriteBytes the console may lag behind the caller: ordinary text
    // that lies in the written block, one range without a gap, is shown in
    // one go instead of piece by piece. It is shown before anything else
    // reaches the console, before anyone looks at it (LocalConsole) or draws
    // it, and when the write returns.
    const char* blockBegin = nullptr;   // the block of the WriteBytes under way
    const char* blockEnd = nullptr;
    const char* unshownData = nullptr;
    size_t unshownSize = 0;
    // The block of the display file being written and its form; every other
    // text is the door's own, of the AVATAR form.
    const char* displayBegin = nullptr;
    const char* displayEnd = nullptr;
    TextForm displayForm;
    // Inside WriteBytes the watches are looked at between two pieces only
    // when a tick has begun since the last look (watchedTick), and what
    // the pieces gather for the caller is held over to be sent together,
    // up to sendLimit bytes; the last piece is followed by its look as any
    // write is.
    bool streaming = false;
    uint32_t watchedTick = 0;   // the tick at the device's last look
    size_t sendLimit = kRemoteHoldLimit;
    bool avatarCollecting = false;
    bool afterInfoLead = false;
    bool installed = false;
    bool byteAtATime = false;  // every byte through the three interpreters, for tests
};
DeviceState& Device() {
    static DeviceState state;
    return state;
}

// How much the caller's text may gather before it is sent.
// Inside a piece as much as in any write; a long write's pieces hold it
// over up to its send limit.
size_t HoldLimit(const DeviceState& dev) { return dev.streaming ? std::max(dev.sendLimit, kRemoteHoldLimit) : kRemoteHoldLimit; }

// What was gathered for the caller, with the run that lies in its piece
// copied behind it first.
Text& Gathered(DeviceState& dev) {
    if (dev.runSize > 0) {
        dev.remote.append(dev.runData, dev.runSize);
        dev.runSize = 0;
    }
    return dev.remote;
}

void SettleConsoleSlot();

// Shows on the console what it lags behind, if anything: the block's text
// held back, and the rows of its end that the interpreter still keeps.
void SettleUnshown(DeviceState& dev) {
    if (dev.unshownSize == 0 && !Interpreters.Ansi.Lags()) return;
    plat::consoleSettle = nullptr;
    // Taken out first: nothing the console does can find it twice.
    const char* p = dev.unshownData;
    const size_t n = dev.unshownSize;
    dev.unshownSize = 0;
    Interpreters.Ansi.Show(LocalConsoleAsIs(), p, n);
}

// The same, but the interpreter may keep the rows of the text's end for
// what follows in the block, where another stretch may scroll them away:
// whatever looks at the console or acts on it meanwhile (LocalConsole, a
// drawing) brings it up to date first.
void HandOnUnshown(DeviceState& dev) {
    plat::consoleSettle = nullptr;
    if (dev.unshownSize > 0) {
        const char* p = dev.unshownData;
        const size_t n = dev.unshownSize;
        dev.unshownSize = 0;
        Interpreters.Ansi.ShowLagging(LocalConsoleAsIs(), p, n);
    }
    if (Interpreters.Ansi.Lags()) plat::consoleSettle = &SettleConsoleSlot;
}

void SettleConsoleSlot() { SettleUnshown(Device()); }

// Ordinary text for the console, in the order it reached the caller's text:
// held back while it lies in the block being written, right behind what is
// held already.
void ShowPlain(DeviceState& dev, const char* p, size_t n) {
    if (p >= dev.blockBegin && p < dev.blockEnd && n <= static_cast<size_t>(dev.blockEnd - p)) {
        if (dev.unshownSize > 0 && dev.unshownData + dev.unshownSize == p) {
            dev.unshownSize += n;
            return;
        }
        HandOnUnshown(dev);
        dev.unshownData = p;
        dev.unshownSize = n;
        plat::consoleSettle = &SettleConsoleSlot;
        return;
    }
    SettleUnshown(dev);
    Interpreters.Ansi.Show(LocalConsoleAsIs(), p, n);
}

// FlushRemoteText for the state at hand.
void SendGathered(DeviceState& dev) {
    if (dev.runSize > 0 && dev.remote.empty()) {
        // Taken out before sending, so a send that writes again cannot see
        // it twice.
        const size_t size = dev.runSize;
        dev.runSize = 0;
        SendRemote(dev.runData, size);
        return;
    }
    if (dev.remote.empty() && dev.runSize == 0) return;
    Gathered(dev);
    // Taken out before sending, so a send that writes again cannot see it
    // twice; its room is kept for the next piece.
    Text out;
    out.swap(dev.remote);
    SendRemote(out);
    if (dev.remote.empty()) {
        out.clear();
        dev.remote.swap(out);
    }
}

// ---------------------------------------------------------------------------
// The device's streams
// ---------------------------------------------------------------------------

void DeviceTransfer(const char* piece, size_t size);
void DeviceTransfer(DeviceState& dev, const char* piece, size_t size);

// Standard output. The 128-byte buffer is kept here rather than as the
// stream's put area, so that every piece is handed on from inside the write
// call itself (where the stream passes an EndDoor raised by a poll on to
// the program) and never from the stream's sentry destructor, where it
// would end the program on the spot.
class DoorOutBuf : public std::streambuf {
public:
    void Empty() { used_ = 0; }
    bool IsEmpty() const { return used_ == 0; }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            Append(static_cast<char>(c));
            Transfer();
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n;) {
            if (used_ == kDeviceBuffer) Transfer();
            const size_t take = std::min(kDeviceBuffer - used_, static_cast<size_t>(n - i));
            // A whole buffer at once (a long write) is a copy of known size,
            // done in place rather than by a call.
            if (take == kDeviceBuffer) std::memcpy(buffer_, s + i, kDeviceBuffer);
            else std::memcpy(buffer_ + used_, s + i, take);
            used_ += take;
            i += static_cast<std::streamsize>(take);
        }
        Transfer();
        return n;
    }
    int sync() override {
        if (used_ > 0) Transfer();
        return 0;
    }

private:
    void Append(char c) {
        if (used_ == kDeviceBuffer) Transfer();
        buffer_[used_++] = c;
    }
    void Transfer() {
        // The piece is taken out first: writes made while it is processed
        // (codes, AVATAR patterns, node messages) find an empty buffer.
        char piece[kDeviceBuffer];
        const size_t size = used_;
        if (size == kDeviceBuffer) std::memcpy(piece, buffer_, kDeviceBuffer);
        else std::memcpy(piece, buffer_, size);
        used_ = 0;
        DeviceTransfer(piece, size);
    }
    char buffer_[kDeviceBuffer];
    size_t used_ = 0;
};

// Standard input: one typed line at a time. The line ends in '\n', the line
// end of the program's own reads.
class DoorInBuf : public std::streambuf {
public:
    void Empty() { setg(buffer_, buffer_, buffer_); }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        Text line = DeviceReadLine();
        Heartbeat.PollInput();
        // DeviceReadLine ends the line with CR LF; the stream keeps LF only.
        if (line.size() >= 2) line.resize(line.size() - 2);
        line += '\n';
        line.copy(buffer_, line.size());
        setg(buffer_, buffer_, buffer_ + line.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    char buffer_[kDeviceBuffer + 2];
};

struct SavedStreams {
    std::streambuf* out = nullptr;
    std::streambuf* in = nullptr;
    std::ios::fmtflags outFlags{};
    std::ios::iostate outExceptions{};
    std::ios::iostate inExceptions{};
};

DoorOutBuf& DoorOutput() {
    static DoorOutBuf* buf = new DoorOutBuf;
    return *buf;
}
DoorInBuf& DoorInput() {
    static DoorInBuf* buf = new DoorInBuf;
    return *buf;
}
SavedStreams& Saved() {
    static SavedStreams saved;
    return saved;
}

// ---------------------------------------------------------------------------
// The byte path
// ---------------------------------------------------------------------------

// A piece in progress; the outermost one sends what it gathered for the
// caller when it ends, also when the door is ending through it.
struct PieceScope {
    explicit PieceScope(DeviceState& dev) : dev_(dev) { ++dev_.depth; }
    ~PieceScope() {
        // Between the pieces of a long write the text is held over (the
        // write sends it) where it lasts, unless the door is ending through
        // this piece.
        if (--dev_.depth == 0 && (!HeldOver() || std::uncaught_exceptions() > 0)) {
            try {
                SendGathered(dev_);
            } catch (...) {
            }
        } else if (dev_.depth > 0) {
            // The outer piece sends it; the bytes of this one do not last.
            Gathered(dev_);
        }
    }
    PieceScope(const PieceScope&) = delete;
    PieceScope& operator=(const PieceScope&) = delete;

private:
    // The piece belongs to a long write and what it gathered lasts until
    // the write sends it: a copy, or a run that lies in the write's block.
    bool HeldOver() const {
        if (!dev_.streaming) return false;
        return dev_.runSize == 0 || (dev_.runData >= dev_.blockBegin && dev_.runData < dev_.blockEnd);
    }
    DeviceState& dev_;
};

bool IsCentreCode(const char* piece, size_t size) {
    return size >= 3 && piece[0] == '`' && (piece[1] == 'C' || piece[1] == 'c') && piece[2] == ':';
}

// What the caller will see of a piece, up to its first line end: the piece
// taken through a measuring copy of the live code expander, which leaves out
// every code as it will be left out and gives the information codes' text
// and prompts as they will be shown, and carries out nothing.
Text VisibleText(const Text& piece) {
    CodeExpander measure = Interpreters.Codes.Measuring();
    Text shown;
    for (char c : piece) shown += measure.Expand(static_cast<uint8_t>(c));
    size_t lf = shown.find('\n');
    if (lf != Text::npos) shown.resize(lf);
    size_t cr = shown.find('\r');
    if (cr != Text::npos) shown.resize(cr);
    return shown;
}

void CentrePiece(const Text& piece) {
    size_t length = VisibleText(piece).size();
    uint8_t column = length <= 80 ? static_cast<uint8_t>(41 - length / 2) : 1;
    // The move is the device's own text, not the piece's (a plain terminal
    // moves by spaces): it passes an expander of its own, so a file name or
    // command line that the piece's codes collect across writes does not
    // take it in.
    struct OwnExpander {
        CodeExpander piece = Interpreters.Codes;
        OwnExpander() { Interpreters.Codes = piece.Between(); }
        ~OwnExpander() { Interpreters.Codes = std::move(piece); }
    } own;
    MoveCursor(column, CursorRow());
}

// True when handing c to ExpandCode may send to the caller directly or poll
// (the bell, the waits of ^A and ^W, the '|' that runs a command or shows a
// file, the character after ^F or ^K that may hang up), so that what was
// gathered before must leave first. Everything else ExpandCode does reaches
// the caller through the screen writer or a nested write, in order anyway.
bool CodeMaySendItself(uint8_t c, bool afterInfoLead) {
    return afterInfoLead || c == 0x01 || c == 0x07 || c == 0x17 || c == '|';
}

// The stop-key check of a piece, made once before any of it is shown (not
// before every byte): false when the piece is to be dropped. The heartbeat
// hands a key typed meanwhile to the stop keys: a stop key waits for the
// program (and triggers the set here), any other is dropped. Once the set
// is triggered, by this look or a nested write's, nothing more is shown.
bool StopKeysAllowPiece() {
    if (!StopKeys.Armed()) return true;
    if (StopKeys.Triggered()) return false;
    FlushRemoteText();
    if (Heartbeat.StopKeyWaiting()) StopKeys.Trigger();
    return !StopKeys.Triggered();
}

// Text for a caller in AVATAR mode that is not of the AVATAR form: a ^L, ^V
// or ^Y in it is a character, which his terminal would take for the start
// of a command. As a repeat of that character (^Y c n) it is drawn there,
// as the console draws it; a run of the same one is one repeat.
void AppendDrawn(Text& remote, const Text& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (!term_internal::IsAvatarLead(c)) {
            remote += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t n = 1;
        while (i + n < text.size() && n < 255 && static_cast<uint8_t>(text[i + n]) == c) ++n;
        remote += '\x19';
        remote += static_cast<char>(c);
        remote += static_cast<char>(n);
        i += n;
    }
}

// Text for the caller and the console, as PassByte hands on what the codes
// give; `drawn`: it is not of the AVATAR form and the caller is in AVATAR
// mode (AppendDrawn).
void ShowJoined(DeviceState& dev, const Text& joined, bool drawn) {
    Text& remote = Gathered(dev);
    if (drawn) AppendDrawn(remote, joined);
    else remote += joined;
    if (dev.remote.size() >= HoldLimit(dev)) FlushRemoteText();
    for (char j : joined) AnsiLocal(static_cast<uint8_t>(j));
}

// An AVATAR command passed on whole that the text it began in left
// unfinished: shown as far as it came, as that text is shown (not at all
// once a stop key has stopped the output).
void ShowUnfinished(DeviceState& dev) {
    const bool drawn = Screen.AvatarMode && !Interpreters.Avatar.Unfinished()->avatarCommands;
    const Text bytes = Interpreters.Avatar.TakeUnfinished();
    dev.avatarCollecting = false;
    if (StopKeys.Triggered()) return;
    HandOnUnshown(dev);
    ShowJoined(dev, bytes, drawn);
}

// One byte through AvatarFilter, ExpandCode, the caller's text and AnsiLocal.
void PassByte(uint8_t b) {
    if (StopKeys.Triggered()) return;
    DeviceState& dev = Device();
    // Whatever the byte does to the console looks at it first, and brings
    // it up to date then.
    HandOnUnshown(dev);

    // AvatarFilter sends a command it completes straight to the caller.
    if (dev.avatarCollecting || term_internal::IsAvatarLead(b)) FlushRemoteText();
    const Text passed = AvatarFilter(b);
    dev.avatarCollecting = passed.empty();

    Text joined;
    if (Interpreters.Avatar.Verbatim()) {
        // The bytes of an AVATAR command that is not carried out: text as
        // they are, none of them a code.
        joined = passed;
    } else {
        for (char p : passed) {
            const uint8_t c = static_cast<uint8_t>(p);
            if (CodeMaySendItself(c, dev.afterInfoLead)) FlushRemoteText();
            dev.afterInfoLead = c == 0x06 || c == 0x0B;
            if (passed.size() == 1) {
                joined = ExpandCode(c);
            } else {
                joined += ExpandCode(c);
            }
        }
    }
    if (joined.empty()) return;
    ShowJoined(dev, joined, Screen.AvatarMode && !Interpreters.Avatar.Form().avatarCommands);
}

// The bytes that end a run of ordinary text: those AvatarFilter or
// ExpandCode act on even while they collect nothing, and '|', before which
// the byte path sends what it gathered.
constexpr std::array<bool, 256> kEndsPlainRun = [] {
    std::array<bool, 256> ends{};
    for (int b = 0; b < 256; ++b) {
        const auto u = static_cast<uint8_t>(b);
        ends[u] = term_internal::IsAvatarLead(u) || term_internal::IsCodeByte(u) || u == '|';
    }
    return ends;
}();

// Every byte that ends a run is below ESC, a backtick or a bar, which a
// whole word of eight bytes can be tested for at once; a line end never
// ends one.
constexpr bool MayEndRun(uint8_t b) { return b < 0x1B || b == '`' || b == '|'; }
constexpr bool RunEndsAreCovered() {
    for (int b = 0; b < 256; ++b)
        if (kEndsPlainRun[static_cast<uint8_t>(b)] && !MayEndRun(static_cast<uint8_t>(b))) return false;
    return !kEndsPlainRun['\r'] && !kEndsPlainRun['\n'];
}
static_assert(RunEndsAreCovered());

bool WordMayEndRun(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    auto hasZero = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    const bool below = ((w - kOnes * 0x1B) & ~w & kHigh) != 0;
    return below || hasZero(w ^ (kOnes * '`')) || hasZero(w ^ (kOnes * '|'));
}

size_t PlainRunLength(const char* p, size_t n) {
    size_t i = 0;
    for (;;) {
#if defined(__SSE2__)
        // Sixteen bytes at a time up to the first that may end the run; the
        // line ends, which every screen has many of and which never end a
        // run, are passed over here already.
        const __m128i lastBelow = _mm_set1_epi8(0x1A);
        const __m128i backtick = _mm_set1_epi8('`');
        const __m128i bar = _mm_set1_epi8('|');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        auto hits = [&](size_t at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            const __m128i lineEnd = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
            const __m128i below = _mm_andnot_si128(lineEnd, _mm_cmpeq_epi8(_mm_min_epu8(v, lastBelow), v));
            return _mm_or_si128(below, _mm_or_si128(_mm_cmpeq_epi8(v, backtick), _mm_cmpeq_epi8(v, bar)));
        };
        // Sixty-four bytes are passed over with one test; where one of them
        // may end the run, the sixteen-byte steps below find which.
        for (; i + 64 <= n; i += 64) {
            const __m128i any = _mm_or_si128(_mm_or_si128(hits(i), hits(i + 16)), _mm_or_si128(hits(i + 32), hits(i + 48)));
            if (_mm_movemask_epi8(any) != 0) break;
        }
        for (; i + 16 <= n; i += 16) {
            const int mask = _mm_movemask_epi8(hits(i));
            if (mask != 0) {
                i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
                break;
            }
        }
#endif
        for (uint64_t w; i + 8 <= n; i += 8) {
            std::memcpy(&w, p + i, 8);
            if (WordMayEndRun(w)) break;
        }
        while (i < n && !MayEndRun(static_cast<uint8_t>(p[i]))) ++i;
        // The table decides about the byte that may end the run; a line end
        // does not, and the look goes on sixteen bytes at a time after it.
        if (i == n || kEndsPlainRun[static_cast<uint8_t>(p[i])]) return i;
        ++i;
    }
}

// A run of ordinary text while neither AvatarFilter nor ExpandCode collects
// anything: both would hand every byte on unchanged, so the run joins the
// caller's text and reaches the console as a whole. The gathered text leaves
// at the same bytes as on the byte path. A run with nothing gathered before
// it stays where it lies until it is sent.
void PassPlainRun(DeviceState& dev, const char* p, size_t n) {
    if (dev.avatarCollecting || dev.afterInfoLead) SendGathered(dev);
    dev.avatarCollecting = false;
    dev.afterInfoLead = false;
    const size_t limit = HoldLimit(dev);
    // The run stays where it lies, also joined to the one held right before
    // it (the next piece of a long write); it leaves when it reaches the
    // limit, as the byte path's text does.
    while (n > 0 && dev.remote.empty() && (dev.runSize == 0 || dev.runData + dev.runSize == p)) {
        if (dev.runSize >= limit) {
            SendGathered(dev);
            continue;
        }
        if (dev.runSize == 0) dev.runData = p;
        const size_t take = std::min(n, limit - dev.runSize);
        dev.runSize += take;
        ShowPlain(dev, p, take);
        p += take;
        n -= take;
        if (dev.runSize >= limit) SendGathered(dev);
    }
    if (n == 0) return;
    Text& remote = Gathered(dev);
    while (n > 0) {
        const size_t room = remote.size() < limit ? limit - remote.size() : 1;
        const size_t take = std::min(n, room);
        remote.append(p, take);
        if (remote.size() >= limit) SendGathered(dev);
        ShowPlain(dev, p, take);
        p += take;
        n -= take;
    }
}

// A display file's form where the piece is part of the display's block,
// else the door's own; a picture wherever the code expander is told that the
// text is one (SetPicture).
TextForm PieceForm(const DeviceState& dev, const char* data) {
    TextForm form = data >= dev.displayBegin && data < dev.displayEnd ? dev.displayForm : TextForm{};
    if (Interpreters.Codes.PictureSet()) form.picture = true;
    return form;
}

// The byte path for a piece that is already private to this call (nothing
// written meanwhile can change it).
void WritePiece(DeviceState& dev, const char* data, size_t size) {
    if (size == 0) return;
    PieceScope scope(dev);
    // The piece's form: a display file's where it is part of the display's
    // block, else the door's own; the piece this one is nested in gets its
    // own back afterwards.
    struct FormScope {
        TextForm avatar = Interpreters.Avatar.Form();
        bool picture = Interpreters.Codes.PieceIsPicture();
        explicit FormScope(const TextForm& form) {
            Interpreters.Avatar.SetForm(form);
            Interpreters.Codes.SetPieceIsPicture(form.picture);
        }
        ~FormScope() {
            Interpreters.Avatar.SetForm(avatar);
            Interpreters.Codes.SetPieceIsPicture(picture);
        }
        FormScope(const FormScope&) = delete;
        FormScope& operator=(const FormScope&) = delete;
    } form(PieceForm(dev, data));
    if (const TextForm* begun = Interpreters.Avatar.Unfinished(); begun != nullptr && !(*begun == Interpreters.Avatar.Form()))
        ShowUnfinished(dev);

    if (!StopKeysAllowPiece()) return;
    if (IsCentreCode(data, size)) CentrePiece(Text(data, size));

    for (size_t i = 0; i < size;) {
        if (StopKeys.Triggered()) return;   // by a write nested in this piece
        // The run ahead is measured only where some of it can be taken:
        // while a command is collected every byte goes the byte path, and
        // measuring the rest of the piece for each would cost its length
        // for every byte.
        if (!dev.byteAtATime && Interpreters.Codes.Idle() && Interpreters.Avatar.TakesPlain()) {
            const size_t run = Interpreters.Avatar.TakePlain(PlainRunLength(data + i, size - i));
            if (run > 0) {
                PassPlainRun(dev, data + i, run);
                i += run;
                continue;
            }
        }
        PassByte(static_cast<uint8_t>(data[i++]));
    }
}

void DeviceTransfer(DeviceState& dev, const char* piece, size_t size) {
    WritePiece(dev, piece, size);
    // What a nested piece gathered is sent by the outer one; only a transfer
    // made inside a piece finds anything here.
    if (dev.runSize > 0 || !dev.remote.empty()) SendGathered(dev);
    dev.watchedTick = BiosTicks();
    Heartbeat.PollInput();
}

void DeviceTransfer(const char* piece, size_t size) { DeviceTransfer(Device(), piece, size); }

// How much a long write gathers before it sends: as much as the port takes
// without waiting for the line, up to kStreamSend; with a line that takes
// nothing now, every piece is sent by itself as any write's is.
size_t StreamSendLimit() { return std::min(kStreamSend, FossilSendRoom()); }

// A piece of a long write. After it the watches are looked at when a tick
// has begun since they were last (so a key, a hang-up, a signal and the
// time limit are seen within a tick), while stop keys are set, and after
// the last piece; what the pieces gathered is sent before they are, and
// whenever it reaches the send limit.
void StreamTransfer(DeviceState& dev, const char* piece, size_t size, bool last) {
    WritePiece(dev, piece, size);
    const uint32_t now = BiosTicks();
    if (!last && now == dev.watchedTick && !StopKeys.Armed()) {
        if (dev.runSize + dev.remote.size() >= dev.sendLimit) {
            SendGathered(dev);
            dev.sendLimit = StreamSendLimit();
        }
        return;
    }
    SendGathered(dev);
    dev.watchedTick = now;
    Heartbeat.PollInput();
    dev.sendLimit = StreamSendLimit();
}

}  // namespace

namespace term_detail {

void RemoteOut(const Text& bytes) {
    DeviceState& dev = Device();
    if (dev.depth > 0) {
        Gathered(dev) += bytes;
        if (dev.remote.size() >= kRemoteHoldLimit) FlushRemoteText();
        return;
    }
    FlushRemoteText();
    SendRemote(bytes);
}

void ResetDeviceState() {
    RestoreStandardFiles();
    DoorOutput().Empty();
    DoorInput().Empty();
    DeviceState& dev = Device();
    dev.remote.clear();
    dev.runSize = 0;
    dev.unshownSize = 0;
    dev.blockBegin = dev.blockEnd = nullptr;
    dev.displayBegin = dev.displayEnd = nullptr;
    dev.displayForm = TextForm{};
    plat::consoleSettle = nullptr;
    dev.depth = 0;
    dev.streaming = false;
    dev.watchedTick = 0;
    dev.sendLimit = kRemoteHoldLimit;
    dev.avatarCollecting = false;
    dev.afterInfoLead = false;
    dev.byteAtATime = false;
}

}  // namespace term_detail

void testing::SetByteAtATime(bool on) { Device().byteAtATime = on; }

void FlushRemoteText() { SendGathered(Device()); }

void InstallDoorDevice() {
    DeviceState& dev = Device();
    if (dev.installed) return;
    SavedStreams& saved = Saved();
    DoorOutput().Empty();
    DoorInput().Empty();
    saved.outFlags = std::cout.flags();
    saved.outExceptions = std::cout.exceptions();
    saved.inExceptions = std::cin.exceptions();
    saved.out = std::cout.rdbuf(&DoorOutput());
    saved.in = std::cin.rdbuf(&DoorInput());
    std::cout.setf(std::ios::unitbuf);
    // An EndDoor raised by a poll inside a write or a read is passed on to
    // the program instead of being taken as a failure of the stream.
    std::cout.exceptions(std::ios::badbit);
    std::cin.exceptions(std::ios::badbit);
    dev.installed = true;
}

void RestoreStandardFiles() {
    DeviceState& dev = Device();
    if (!dev.installed) return;
    dev.installed = false;
    SavedStreams& saved = Saved();
    std::cout.rdbuf(saved.out);
    std::cin.rdbuf(saved.in);
    std::cout.flags(saved.outFlags);
    std::cout.exceptions(saved.outExceptions);
    std::cin.exceptions(saved.inExceptions);
}

bool DoorDeviceInstalled() { return Device().installed; }

void Write(const Text& text) {
    std::streambuf* out = std::cout.rdbuf();
    if (out == nullptr) return;
    if (text.empty()) {
        // An empty write still hands the (empty) buffer on and polls once.
        if (out == &DoorOutput()) DeviceTransfer(nullptr, 0);
        return;
    }
    out->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    out->pubsync();
}

void WriteBytes(const char* data, size_t size) {
    std::streambuf* out = std::cout.rdbuf();
    if (out == nullptr) return;
    if (out != &DoorOutput() || !DoorOutput().IsEmpty() || size == 0) {
        Write(Text(data, size));
        return;
    }
    // As the buffer would hand them on: full pieces of 128 bytes, then the
    // rest, each followed by its poll. Writes made while a piece is shown
    // go into the (empty) buffer, never into these bytes.
    DeviceState& dev = Device();
    // The console is brought up to date when the write returns, also when
    // the door ends inside it; a write nested in this one (from a poll) has
    // a block of its own and gives this one's back.
    // What its pieces gathered for the caller is sent by the time it
    // returns, also when the door ends inside it.
    struct BlockScope {
        DeviceState& dev;
        const char* begin;
        const char* end;
        bool streaming;
        size_t sendLimit;
        BlockScope(DeviceState& d, const char* data, size_t size)
            : dev(d), begin(d.blockBegin), end(d.blockEnd), streaming(d.streaming), sendLimit(d.sendLimit) {
            SettleUnshown(dev);
            dev.blockBegin = data;
            dev.blockEnd = data + size;
            dev.streaming = true;
            dev.sendLimit = StreamSendLimit();
        }
        ~BlockScope() {
            try {
                if (dev.depth == 0) SendGathered(dev);
            } catch (...) {
            }
            dev.streaming = streaming;
            dev.sendLimit = sendLimit;
            try {
                SettleUnshown(dev);
            } catch (...) {
            }
            dev.blockBegin = begin;
            dev.blockEnd = end;
        }
        BlockScope(const BlockScope&) = delete;
        BlockScope& operator=(const BlockScope&) = delete;
    } block(dev, data, size);
    for (size_t i = 0; i < size; i += kDeviceBuffer) {
        const size_t n = std::min(kDeviceBuffer, size - i);
        StreamTransfer(dev, data + i, n, i + n == size);
    }
}

void WriteDisplayBytes(const char* data, size_t size, TextForm form) {
    DeviceState& dev = Device();
    // A display shown from inside this one (a code's file) has a block of
    // its own and gives this one's back.
    struct DisplayScope {
        DeviceState& dev;
        const char* begin;
        const char* end;
        TextForm form;
        DisplayScope(DeviceState& d, const char* data, size_t size, const TextForm& f)
            : dev(d), begin(d.displayBegin), end(d.displayEnd), form(d.displayForm) {
            dev.displayBegin = data;
            dev.displayEnd = data + size;
            dev.displayForm = f;
        }
        ~DisplayScope() {
            dev.displayBegin = begin;
            dev.displayEnd = end;
            dev.displayForm = form;
        }
        DisplayScope(const DisplayScope&) = delete;
        DisplayScope& operator=(const DisplayScope&) = delete;
    } display(dev, data, size, form);
    WriteBytes(data, size);
}

void EndDisplayText(TextForm form) {
    const TextForm* begun = Interpreters.Avatar.Unfinished();
    if (begun == nullptr || !(*begun == form)) return;
    DeviceState& dev = Device();
    PieceScope scope(dev);
    ShowUnfinished(dev);
}

void WriteLn(const Text& text) { Write(text + "\r\n"); }

void FlushOutput() { Write(Text()); }

Text ReadLn() {
    std::streambuf* in = std::cin.rdbuf();
    Text line;
    if (in == nullptr) return line;
    for (;;) {
        auto c = in->sbumpc();
        if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) break;
        char ch = std::streambuf::traits_type::to_char_type(c);
        if (ch == '\n') break;
        if (line.size() < kMaxText) line += ch;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void DeviceWrite(const Text& piece) {
    const Text copy = piece;
    WritePiece(Device(), copy.data(), copy.size());
}

Text DeviceReadLine() {
    Text line;
    for (;;) {
        const uint8_t key = Heartbeat.GetKey();
        if (key == 0) {
            Heartbeat.GetKey();
            continue;
        }
        if (key == plat::kBackspace) {
            if (!line.empty()) {
                line.pop_back();
                Write(Text("\x08 \x08"));
            }
            continue;
        }
        if (key == plat::kEnter) {
            Write(Text("\r\n"));
            break;
        }
        if (key < 32) continue;
        // The line is full: further keys are refused without an echo, as
        // a control key is.
        if (line.size() >= kLineLimit) continue;
        const char ch = static_cast<char>(key);
        Write(ch == '`' ? Text("``") : Text(1, ch));
        line += ch;
    }
    return line + "\r\n";
}

}  // namespace mivo
