// Dates as RemoteAccess stores them (MM-DD-YY) in the caller's own format,
// and the caller's user flag sets as rows of marks.
#include "kit/radata/radata.h"

namespace mivo {

namespace {
// Characters first..last of the text, counted from 1; missing ones are left
// out, as a short text simply has none there.
Text Chars(const Text& text, size_t first, size_t last) {
    if (first > text.size()) return Text();
    return text.substr(first - 1, last - first + 1);
}
uint8_t Field(const Text& text, size_t first) {
    return static_cast<uint8_t>(TextToNumber(Chars(text, first, first + 1)) & 0xFF);
}
}  // namespace

Text FormatDate(const Text& date, uint8_t format) {
    const Text d = Cut(date, 8);
    const uint8_t month = Field(d, 1);
    const uint8_t day = Field(d, 4);
    const uint8_t year = Field(d, 7);
    if (month < 1 || month > 12 || day < 1 || day > 31 || year > 99) return "Invalid  ";

    if (format == 0) format = ExitInfo.DateFormat();
    if (format < 1 || format > 4) format = 4;

    switch (format) {
        case 1: return Chars(d, 4, 5) + "-" + Chars(d, 1, 2) + "-" + Chars(d, 7, 8) + " ";
        case 2: return Chars(d, 1, 2) + "-" + Chars(d, 4, 5) + "-" + Chars(d, 7, 8) + " ";
        case 3: return Chars(d, 7, 8) + "-" + Chars(d, 1, 2) + "-" + Chars(d, 4, 5) + " ";
        default:
            // The stored second separator stands on both sides of the month.
            return Cut(Chars(d, 4, 6) + LanguagePrompt(static_cast<uint16_t>(383 + month)) + Chars(d, 6, 8));
    }
}

Text FlagsText(uint8_t flags) {
    Text marks;
    while (flags != 0) {
        marks.push_back((flags & 1) ? 'X' : '-');
        flags = static_cast<uint8_t>(flags >> 1);
    }
    return PadRight(marks, 8, '-');
}

}  // namespace mivo
