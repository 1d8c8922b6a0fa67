// The kit's text and number helpers. Their edge behaviour (empty texts,
// zero, negative numbers, missing digits) shows through in every screen
// line, file name and log line the kit builds, so each is kept exact.
#include <limits>

#include "kit/util/util.h"

namespace mivo {

const char kHexDigits[17] = "0123456789ABCDEF";

Text NumberToText(int32_t number) {
    // Negative numbers come out as "0": the kit never shows a sign.
    char digits[12];
    size_t n = 0;
    while (number > 0) {
        digits[n++] = static_cast<char>('0' + number % 10);
        number /= 10;
    }
    if (n == 0) return "0";
    Text result;
    while (n > 0) result.push_back(digits[--n]);
    return result;
}

Text RepeatChar(uint8_t ch, uint8_t count) { return Text(count, static_cast<char>(ch)); }

Text PadLeft(const Text& text, uint8_t width, uint8_t fill) {
    if (text.size() >= width) return text;
    return Text(width - text.size(), static_cast<char>(fill)) + text;
}

Text PadRight(const Text& text, uint8_t width, uint8_t fill) {
    if (text.size() >= width) return text;
    return text + Text(width - text.size(), static_cast<char>(fill));
}

namespace {
Text TwoDigits(int value) { return PadLeft(NumberToText(value), 2, '0'); }
}  // namespace

Text TodayText() {
    const plat::DateTime now = ClockNow();
    return TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" + TwoDigits(now.year % 100);
}

Text NowText(bool withSeconds, bool withHundredths) {
    const plat::DateTime now = ClockNow();
    Text result = TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
    if (withSeconds) result += ":" + TwoDigits(now.second);
    if (withHundredths) result += "." + TwoDigits(now.hundredths);
    return result;
}

uint8_t LastChar(const Text& text) { return text.empty() ? 0 : static_cast<uint8_t>(text.back()); }

bool IsBlankChar(uint8_t ch) { return ch == 0 || ch == 9 || ch == 32 || ch == 255; }

Text TrimLeft(const Text& text) {
    size_t start = 0;
    while (start < text.size() && IsBlankChar(static_cast<uint8_t>(text[start]))) ++start;
    return text.substr(start);
}

Text TrimRight(const Text& text) {
    size_t end = text.size();
    while (end > 0 && IsBlankChar(static_cast<uint8_t>(text[end - 1]))) --end;
    return text.substr(0, end);
}

Text Trim(const Text& text) { return TrimLeft(TrimRight(text)); }

Text AddBackslash(const Text& directory) {
    Text result = Trim(directory);
    const uint8_t last = LastChar(result);
    // A bare drive ("C:") means that drive's current directory and stays so.
    if (!result.empty() && last != ':' && last != '\\') result.push_back('\\');
    return Cut(result);
}

namespace {
struct UpCasePair {
    uint8_t lower;
    uint8_t upper;
};
// The accented letters of code page 437 that have an upper-case form there.
constexpr UpCasePair kUpCaseTable[] = {
    {129, 154},  // u umlaut
    {130, 144},  // e acute
    {132, 142},  // a umlaut
    {134, 143},  // a ring
    {135, 128},  // c cedilla
    {145, 146},  // ae
    {148, 153},  // o umlaut
    {164, 165},  // n tilde
};
}  // namespace

uint8_t UpCaseChar(uint8_t ch) {
    if (ch >= 'a' && ch <= 'z') return static_cast<uint8_t>(ch - 'a' + 'A');
    for (const UpCasePair& p : kUpCaseTable) {
        if (p.lower == ch) return p.upper;
    }
    return ch;
}

Text UpCaseText(const Text& text) {
    Text result = text;
    for (char& c : result) c = static_cast<char>(UpCaseChar(static_cast<uint8_t>(c)));
    return result;
}

namespace {
int HexValue(uint8_t ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}
}  // namespace

bool ParseNumber(const Text& text, int32_t* value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    }
    if (i >= text.size()) return false;
    // Accumulated as a magnitude in 64 bits; anything past the signed 32-bit
    // range on either side spells no number.
    const int64_t limit = negative ? int64_t{1} << 31 : std::numeric_limits<int32_t>::max();
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const uint8_t ch = static_cast<uint8_t>(text[i]);
        int digit = -1;
        if (hex) {
            digit = HexValue(ch);
        } else if (ch >= '0' && ch <= '9') {
            digit = ch - '0';
        }
        if (digit < 0) return false;
        magnitude = magnitude * (hex ? 16 : 10) + digit;
        if (magnitude > limit) return false;
    }
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

int32_t TextToNumber(const Text& text) {
    int32_t value = 0;
    return ParseNumber(Trim(text), &value) ? value : 0;
}

Text HexByteText(int32_t number) {
    const uint8_t b = static_cast<uint8_t>(static_cast<uint32_t>(number) & 0xFF);
    return Text{kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
}

Text GroupedNumber(int64_t number) {
    const bool negative = number < 0;
    uint64_t n = negative ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    Text digits;
    int inGroup = 0;
    do {
        if (inGroup == 3) {
            digits.push_back(',');
            inGroup = 0;
        }
        digits.push_back(static_cast<char>('0' + n % 10));
        n /= 10;
        ++inGroup;
    } while (n != 0);
    if (negative) digits.push_back('-');
    return Text(digits.rbegin(), digits.rend());
}

uint8_t HexTextToByte(const Text& text) {
    uint8_t value = 0;
    for (char c : UpCaseText(text)) {
        const uint8_t ch = static_cast<uint8_t>(c);
        const char* place = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') ? std::strchr(kHexDigits, ch) : nullptr;
        if (place == nullptr) continue;
        value = static_cast<uint8_t>(value * 16 + (place - kHexDigits));
    }
    return value;
}

}  // namespace mivo
