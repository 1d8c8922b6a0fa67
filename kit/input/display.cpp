// The file display: display files chosen by the caller's terminal, searched
// in the language's, the door's, the current and the BBS's display
// directories, shown through the door's output with the more prompt and the
// stop keys.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "kit/input/input.h"
#include "kit/input/input_internal.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"

namespace mivo {

namespace {

// The loop hands the door's output pieces of this size; the file itself is
// read in blocks of kFileBlock, so a piece costs no system call. Where the
// loop looks at nothing between pieces (no paging, no stop keys) it hands
// the output the rest of the block at once, which the output cuts into the
// same 128-byte pieces, each with its poll.
constexpr size_t kBlock = 128;
constexpr size_t kFileBlock = 64 * 1024;
// A screen length that leaves no room for a page is taken as a standard
// screen.
constexpr uint16_t kDefaultScreenLength = 24;

bool TryOpen(plat::File& file, const Text& name) {
    plat::File candidate;
    if (candidate.Open(name, plat::kModeReadDenyWrite) != plat::kOk) return false;
    candidate.SetReadLimit(plat::kDisplayReadLimit);
    file = std::move(candidate);
    return true;
}

// The versions of a display file in one directory, in the order that suits
// the caller's terminal.
bool OpenInDirectory(plat::File& file, const Text& base) {
    if (TryOpen(file, base + ".MVO")) return true;
    if (Screen.AvatarMode && TryOpen(file, base + ".AVT")) return true;
    if (Screen.AnsiMode && TryOpen(file, base + ".ANS")) return true;
    return TryOpen(file, base + ".ASC");
}

bool FindDisplayFile(plat::File& file, const Text& name) {
    if (name.find_first_of("\\/.") != Text::npos) return TryOpen(file, name);

    // The language's own directory comes first. A RIP screen, and for a
    // plain terminal an ASC screen, take the place of the door's own MVO
    // screen there; when no such override exists the MVO screen stays.
    Text base = AddBackslash(LanguageRecord.DisplayDirectory()) + name;
    TryOpen(file, base + ".MVO");
    bool rip = ExitInfo.RipMode() && TryOpen(file, base + ".RIP");
    if (!file.IsOpen() && Screen.AvatarMode) TryOpen(file, base + ".AVT");
    if (!file.IsOpen() && Screen.AnsiMode) TryOpen(file, base + ".ANS");
    bool plain = !Screen.AnsiMode && !Screen.AvatarMode;
    if (!file.IsOpen() || (plain && !rip)) TryOpen(file, base + ".ASC");
    if (file.IsOpen()) return true;

    if (OpenInDirectory(file, Directories.ProgramDirectory + name)) return true;
    if (OpenInDirectory(file, name)) return true;
    if (OpenInDirectory(file, AddBackslash(ConfigImage.DisplayDirectory()) + name)) return true;
    return TryOpen(file, name);
}

struct MorePrompt {
    Text shown;                    // what the caller sees
    uint8_t more = 'Y', stop = 'N', nonStop = '=';
};

MorePrompt LoadMorePrompt() {
    Text text = Cut(LanguagePrompt(68), 80);
    // Without its three answer letters and the hidden fourth character the
    // prompt cannot be answered; the built-in English one stands in.
    if (text.size() < 4) text = DefaultPrompt(68);
    if (text.size() < 4) text = "YN= Continue? [Yes/no/=]";
    MorePrompt p;
    p.more = UpCaseChar(static_cast<uint8_t>(text[0]));
    p.stop = UpCaseChar(static_cast<uint8_t>(text[1]));
    p.nonStop = UpCaseChar(static_cast<uint8_t>(text[2]));
    p.shown = text.substr(4);
    return p;
}

enum class MoreAnswer { More, Stop, NonStop };

MoreAnswer AskMore(const MorePrompt& p) {
    uint8_t kept = CurrentAttr();
    Write("\x60" "A7:" + p.shown);
    // Enter is the answer for another page whatever the first letter is,
    // also where the language's prompt names a letter no key gives (0, which
    // an extended key is not taken for): the prompt can always be answered.
    MoreAnswer answer;
    for (;;) {
        const uint8_t key = UpCaseChar(GetKey());
        if (key == 0) {
            GetKey();
            continue;
        }
        if (key == plat::kEnter || key == p.more) answer = MoreAnswer::More;
        else if (key == p.stop) answer = MoreAnswer::Stop;
        else if (key == p.nonStop) answer = MoreAnswer::NonStop;
        else continue;
        break;
    }
    Write("\x60" "A" + NumberToText(kept) + ":");
    Text erase;
    for (size_t i = 0; i < p.shown.size(); ++i) erase += "\b \b";
    Write(erase);
    return answer;
}

// Art saved by drawing programs ends with a SAUCE record: an end-of-file
// byte (1Ah), an optional comment block ("COMNT" and 64 bytes a line) and
// the 128-byte record that begins "SAUCE00". None of it is part of the
// picture, and its bytes would show as text (and its 01h bytes wait for
// Enter): such a file is shown up to the end-of-file byte before the comment
// block and the record. Gives where the picture ends in a file of `size`
// bytes read from its start, or `size` when the file has no SAUCE record.
constexpr size_t kSauceSize = 128;
constexpr size_t kSauceCommentsAt = 104;   // the number of comment lines
constexpr size_t kCommentLine = 64;

int64_t SauceContentEnd(plat::File& file, int64_t size) {
    if (size < static_cast<int64_t>(kSauceSize)) return size;
    uint8_t record[kSauceSize];
    size_t got = 0;
    if (file.Seek(size - static_cast<int64_t>(kSauceSize)) != plat::kOk ||
        file.Read(record, sizeof record, &got) != plat::kOk || got != sizeof record ||
        std::memcmp(record, "SAUCE00", 7) != 0)
        return size;
    int64_t end = size - static_cast<int64_t>(kSauceSize);
    // The comment block counts only where the record says it is and it
    // begins as a comment block does.
    const int64_t block = 5 + static_cast<int64_t>(record[kSauceCommentsAt]) * static_cast<int64_t>(kCommentLine);
    if (record[kSauceCommentsAt] > 0 && block <= end) {
        char id[5];
        if (file.Seek(end - block) == plat::kOk && file.Read(id, sizeof id, &got) == plat::kOk && got == sizeof id &&
            std::memcmp(id, "COMNT", 5) == 0)
            end -= block;
    }
    uint8_t last = 0;
    if (end > 0 && file.Seek(end - 1) == plat::kOk && file.Read(&last, 1, &got) == plat::kOk && got == 1 &&
        last == 0x1A)
        --end;
    return end;
}

// The open display file, read a block at a time; its size and the position
// of the next piece are kept here rather than asked of the file each time.
class DisplaySource {
public:
    explicit DisplaySource(plat::File& file) : file_(file) {
        // A file that cannot seek (a pipe) has no size to go by: it ends when
        // a read brings nothing.
        const int64_t position = file.Position();
        if (position >= 0) {
            position_ = position;
            size_ = file.Size();
            // Where a file has a SAUCE record, its picture ends before it.
            if (position == 0 && size_ > 0) {
                const int64_t end = SauceContentEnd(file, size_);
                if (file.Seek(0) != plat::kOk) RunError(plat::kDiskReadError);
                picture_ = end < size_;
                size_ = end;
            }
        }
    }

    bool AtEnd() const { return head_ == block_.size() && (ended_ || (size_ >= 0 && position_ >= size_)); }

    // The file is a picture that a drawing program saved (it has a SAUCE
    // record): its control bytes are characters of the picture.
    bool IsPicture() const { return picture_; }

    // The next piece of up to `size` bytes, where it lies in the block read
    // (it stays there until the piece has been taken whole and the next is
    // asked for); empty at the end. A read error ends the door with its
    // run-time error.
    std::string_view Take(size_t size) {
        if (head_ == block_.size() && !AtEnd()) Fill();
        const size_t take = std::min(size, block_.size() - head_);
        std::string_view piece(block_.data() + head_, take);
        head_ += take;
        return piece;
    }

private:
    void Fill() {
        size_t want = kFileBlock;
        if (size_ >= 0) want = static_cast<size_t>(std::min<int64_t>(want, size_ - position_));
        block_.resize(want);
        size_t got = 0;
        const int err = file_.Read(block_.data(), want, &got);
        if (err != plat::kOk) RunError(err);
        block_.resize(got);
        head_ = 0;
        position_ += static_cast<int64_t>(got);
        if (got == 0) ended_ = true;
    }

    plat::File& file_;
    std::vector<char> block_;
    size_t head_ = 0;
    int64_t position_ = 0;
    int64_t size_ = -1;     // -1: not known
    bool ended_ = false;    // a read brought nothing
    bool picture_ = false;
};

// An AVATAR screen holds AVATAR commands; every other display file (an
// ANSI screen, a plain one, the kit's own) was drawn for a PC's ANSI
// terminal, which shows ^L, ^V and ^Y as characters.
bool IsAvatarScreen(const plat::File& file) {
    const std::string& name = file.HostName();
    const size_t dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') return false;
    return UpCaseText(name.substr(dot)) == ".AVT";
}

// Shows a piece of the file in the file's form.
void ShowPiece(std::string_view piece, const TextForm& form) { WriteDisplayBytes(piece.data(), piece.size(), form); }

}  // namespace

void ResetDisplayState() {
    Kit.DisplayInProgress = false;
    Kit.DisplayPaging = false;
}

uint8_t DisplayFile(const Text& name, const Text& stopKeys, bool paging) {
    // Every way out leaves the marks as they were found, so an outer display
    // goes on with its own paging choice after a nested one.
    struct Marks {
        bool inProgress = Kit.DisplayInProgress;
        bool paging = Kit.DisplayPaging;
        ~Marks() {
            Kit.DisplayInProgress = inProgress;
            Kit.DisplayPaging = paging;
        }
    } marks;
    bool outer = !Kit.DisplayInProgress;
    Kit.DisplayInProgress = true;
    Kit.DisplayPaging = paging;

    plat::File file;
    if (!FindDisplayFile(file, name)) return 1;

    MorePrompt prompt = LoadMorePrompt();
    if (outer) SetStopKeys(stopKeys);

    uint16_t screenLength = ExitInfo.ScreenLength();
    if (screenLength < 2) screenLength = kDefaultScreenLength;
    DisplaySource source(file);
    TextForm form;
    form.avatarCommands = IsAvatarScreen(file);
    form.picture = source.IsPicture();
    // The piece being shown, where it lies in the source's block.
    std::string_view buffer;
    uint32_t line = 1;
    uint32_t column = 1;
    bool stopped = false;
    for (;;) {
        if (buffer.empty() && source.AtEnd()) break;
        if (StopKeys.Armed() && StopKeyWaiting()) break;
        if (buffer.empty()) {
            buffer = source.Take(paging || StopKeys.Armed() ? kBlock : kFileBlock);
            if (buffer.empty()) break;
        }
        if (!paging) {
            ShowPiece(buffer, form);
            buffer = {};
            continue;
        }
        size_t walked = 0;
        while (walked < buffer.size() && line < screenLength) {
            uint8_t c = static_cast<uint8_t>(buffer[walked++]);
            if (column == 80) {
                ++line;
                column = 0;
                continue;
            }
            switch (c) {
            case 7: break;
            case 8: if (column > 1) --column; break;
            case 10: ++line; break;
            case 12: line = 0; column = 0; break;
            case 13: column = 1; break;
            default: ++column; break;
            }
        }
        ShowPiece(buffer.substr(0, walked), form);
        buffer.remove_prefix(walked);
        if (line == screenLength) {
            MoreAnswer answer = AskMore(prompt);
            if (answer == MoreAnswer::Stop) {
                stopped = true;
                break;
            }
            line = 1;
            if (answer == MoreAnswer::NonStop) paging = false;
        }
    }
    file.Close();
    EndDisplayText(form);

    uint8_t result = 0;
    if (stopped) {
        result = 2;
    } else if (outer) {
        if (StopKeys.Armed() && StopKeyWaiting()) result = WaitForStopKey();
        // The caller's screen is not finished until the port has sent it all;
        // a stop key ends that wait early.
        while (CarrierPresent() && !(FossilStatus() & plat::kStatusTransmitEmpty)) {
            // The watches run in this wait too (a signal, the time limit),
            // whether or not stop keys are set.
            const bool keyWaits = StopKeyWaiting();
            if (StopKeys.Armed() && keyWaits) break;
            WaitOutputDrainedFor(plat::MsUntilNextTick(ClockNow()));
        }
        if (StopKeyWaiting()) result = WaitForStopKey();
    } else {
        StopKeyWaiting();
    }
    if (outer) {
        SetStopKeys(Text());
        FlushKeys();
    }
    return result;
}

}  // namespace mivo
