// Placeholders until this part of the room is built; each is replaced by the real routine.
#include "kit/util/util.h"
#include <cstdlib>

namespace mivo {

// Satisfies the linker for the text helpers declared in util.h with fixed answers: an empty Text,
// 0 or false, whatever the arguments. text.cpp defines the same names, so only one of the two can
// be linked into a program.
Text NumberToText([[maybe_unused]] int32_t number) { return {}; }
Text RepeatChar([[maybe_unused]] uint8_t ch, [[maybe_unused]] uint8_t count) { return {}; }
Text PadLeft([[maybe_unused]] const Text& text, [[maybe_unused]] uint8_t width, [[maybe_unused]] uint8_t fill) { return {}; }
Text PadRight([[maybe_unused]] const Text& text, [[maybe_unused]] uint8_t width, [[maybe_unused]] uint8_t fill) { return {}; }
Text TodayText() { return {}; }
Text NowText([[maybe_unused]] bool withSeconds, [[maybe_unused]] bool withHundredths) { return {}; }
uint8_t LastChar([[maybe_unused]] const Text& text) { return {}; }
bool IsBlankChar([[maybe_unused]] uint8_t ch) { return false; }
Text TrimLeft([[maybe_unused]] const Text& text) { return {}; }
Text TrimRight([[maybe_unused]] const Text& text) { return {}; }
Text Trim([[maybe_unused]] const Text& text) { return {}; }
Text AddBackslash([[maybe_unused]] const Text& directory) { return {}; }
uint8_t UpCaseChar([[maybe_unused]] uint8_t ch) { return {}; }
Text UpCaseText([[maybe_unused]] const Text& text) { return {}; }
int32_t TextToNumber([[maybe_unused]] const Text& text) { return {}; }
// Gives false and leaves *value untouched, so a caller must not read it without having set it
// first.
bool ParseNumber([[maybe_unused]] const Text& text, [[maybe_unused]] int32_t* value) { return false; }
Text HexByteText([[maybe_unused]] int32_t number) { return {}; }
uint8_t HexTextToByte([[maybe_unused]] const Text& text) { return {}; }

// Sixteen digits and the closing NUL make 17; the extern declaration in util.h gives this const
// array external linkage.
const char kHexDigits[17] = "0123456789ABCDEF";

}  // namespace mivo
