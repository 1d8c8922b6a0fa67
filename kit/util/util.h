// Utilities of the door kit: the text and number helpers, byte images with
// typed fields, multitasker support, direct video writes and the door's
// delay, and the kit's handle on the local console service.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace mivo {

// A text: 0 to 255 characters of code page 437, one byte a character.
using Text = std::string;
constexpr size_t kMaxText = 255;

// Cuts a text to at most n characters (255 by default).
inline Text Cut(const Text& t, size_t n = kMaxText) { return t.size() > n ? t.substr(0, n) : t; }

// ---------------------------------------------------------------------------
// Text and number helpers
// ---------------------------------------------------------------------------

Text NumberToText(int32_t number);
Text RepeatChar(uint8_t ch, uint8_t count);
Text PadLeft(const Text& text, uint8_t width, uint8_t fill = ' ');
Text PadRight(const Text& text, uint8_t width, uint8_t fill = ' ');
Text TodayText();
Text NowText(bool withSeconds = false, bool withHundredths = false);
uint8_t LastChar(const Text& text);
bool IsBlankChar(uint8_t ch);
Text TrimLeft(const Text& text);
Text TrimRight(const Text& text);
Text Trim(const Text& text);
Text AddBackslash(const Text& directory);
uint8_t UpCaseChar(uint8_t ch);
Text UpCaseText(const Text& text);
int32_t TextToNumber(const Text& text);
// The number conversion of TextToNumber without the trim; false when the
// text spells no number (leading spaces are skipped, nothing may follow).
bool ParseNumber(const Text& text, int32_t* value);
Text HexByteText(int32_t number);
uint8_t HexTextToByte(const Text& text);
extern const char kHexDigits[17];

// ---------------------------------------------------------------------------
// Byte images: records on disk kept as bytes, read and written by field
// offset. Lengths read from a text field are clamped to the field.
// ---------------------------------------------------------------------------

template <size_t N>
class ByteImage {
public:
    static constexpr size_t kSize = N;

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    constexpr size_t size() const { return N; }
    void Clear() { bytes_.fill(0); }

    uint8_t Byte(size_t off) const { return off < N ? bytes_[off] : 0; }
    void SetByte(size_t off, uint8_t v) { if (off < N) bytes_[off] = v; }
    uint16_t Word(size_t off) const { return static_cast<uint16_t>(Byte(off) | (Byte(off + 1) << 8)); }
    void SetWord(size_t off, uint16_t v) { SetByte(off, v & 0xFF); SetByte(off + 1, v >> 8); }
    int16_t Integer(size_t off) const { return static_cast<int16_t>(Word(off)); }
    void SetInteger(size_t off, int16_t v) { SetWord(off, static_cast<uint16_t>(v)); }
    int32_t Long(size_t off) const {
        return static_cast<int32_t>(static_cast<uint32_t>(Word(off)) | (static_cast<uint32_t>(Word(off + 2)) << 16));
    }
    void SetLong(size_t off, int32_t v) {
        SetWord(off, static_cast<uint32_t>(v) & 0xFFFF);
        SetWord(off + 2, static_cast<uint32_t>(v) >> 16);
    }
    // A text field of maxLen characters: length byte at off, characters behind.
    Text GetText(size_t off, size_t maxLen) const {
        if (off >= N) return Text();
        size_t len = bytes_[off];
        if (len > maxLen) len = maxLen;
        if (off + 1 + len > N) len = N - off - 1;
        return Text(reinterpret_cast<const char*>(&bytes_[off + 1]), len);
    }
    // Stores a text cut to maxLen; the bytes behind the new length keep what
    // they held.
    void SetText(size_t off, size_t maxLen, const Text& t) {
        size_t len = t.size() < maxLen ? t.size() : maxLen;
        if (off >= N) return;
        if (off + 1 + len > N) len = N - off - 1;
        bytes_[off] = static_cast<uint8_t>(len);
        std::memcpy(&bytes_[off + 1], t.data(), len);
    }
    bool Flag(size_t off) const { return Byte(off) != 0; }
    void SetFlag(size_t off, bool v) { SetByte(off, v ? 1 : 0); }
    bool Bit(size_t off, int bit) const { return (Byte(off) >> bit) & 1; }

private:
    std::array<uint8_t, N> bytes_{};
};

// ---------------------------------------------------------------------------
// The local console service, as the kit sees it.
// ---------------------------------------------------------------------------

// The console in use (the platform's cell buffer).
plat::Console& LocalConsole();
// Write one character at the console cursor in CurrentAttr.
void ConsoleOut(uint8_t ch);
void ConsoleOut(const Text& text);
bool LocalKeyWaiting();     // BIOS key-waiting test
uint8_t LocalReadKey();     // BIOS read key: waits, extended keys as 0 + scan code
// False once there is no local keyboard (headless, or the sysop's terminal
// went away).
bool LocalKeyboardPresent();
// Waits up to ms for a local key (or a signal, or the loss of the
// terminal) without spinning.
void WaitForLocalKey(int ms);
void PlainDelay(uint32_t ms);  // polls nothing
uint32_t BiosTicks();       // 32-bit tick count since midnight

// ---------------------------------------------------------------------------
// Multitasker support and delays
// ---------------------------------------------------------------------------

struct MultitaskerState {
    bool DesqviewPresent = false;
    uint16_t VideoSegment = 0xB800;
    bool DirectVideo = false;
    bool SnowCheck = false;
};
extern MultitaskerState Multitasker;

void DetectMultitasker();
// Gives the rest of the time slice away: blocks in poll() on the keyboard and
// the port until input comes or the next tick is due.
void ReleaseTimeSlice();
// The same wait when the caller has nothing to do at the next tick: it lasts
// up to waitMs (at least until the next tick), ending early when input comes.
void ReleaseTimeSliceFor(int waitMs);
// Writes the text into the cell buffer from (column, row), both from 0, in
// CurrentAttr; row above 24 is run-time error 255.
void WriteVideoDirect(uint8_t column, uint8_t row, const Text& text);
void DoorDelay(uint16_t ms);

void ResetUtilState();

}  // namespace mivo
