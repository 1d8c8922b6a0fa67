// The caller's character set on the line: what a terminal that shows UTF-8
// gets instead of code page 437, and what its keys become again.
//
// The door speaks code page 437. For a UTF-8 caller every byte of text that
// the PC's screen shows as a character goes out as the UTF-8 form of the
// glyph the PC shows for it (the table the sysop's screen uses): the bytes
// above 7Fh, and the control bytes that are no line or cursor control of
// the screen (a ^C of ANSI art is a heart, a ^V a bar). UTF-8 typed by the
// caller comes back as the code page 437 byte of that glyph. The bell,
// backspace, line feed and carriage return pass as they are, and so do
// escape sequences, which the codec follows as the sysop's screen reads
// them (a control byte inside one is nothing there and is left out here).
// The arguments of AVATAR commands (^V ^A attr, ^V ^H row col, ^Y ch n, ...)
// are bytes for the terminal's command parser, not characters, and pass as
// they are too, so for an AVATAR caller the codec follows the command
// structure; for any other caller ^L, ^V and ^Y are characters of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace plat {

class CharsetCodec {
public:
    explicit CharsetCodec(CallerCharset charset = CallerCharset::Cp437) : charset_(charset) {}

    void SetCharset(CallerCharset charset) { charset_ = charset; }
    CallerCharset Charset() const { return charset_; }
    bool Transcodes() const { return charset_ == CallerCharset::Utf8; }
    // Whether the caller's terminal reads AVATAR commands out of the text.
    void SetAvatarCommands(bool on);

    // The door's bytes as the caller's terminal is to get them, appended to
    // out. A command may be split anywhere between two calls.
    void Encode(const uint8_t* in, size_t size, std::string& out);
    // The most the door's size bytes become on the line, and a little room
    // behind it for words written whole.
    static constexpr size_t EncodedRoom(size_t size) { return 3 * size + 8; }
    // The same written at out, which has room for EncodedRoom(size) bytes
    // that need not be set first: how many it wrote.
    size_t EncodeInto(const uint8_t* in, size_t size, char* out);
    // The caller's bytes as keys of code page 437, appended to out. A
    // character split between two reads comes out whole with the second;
    // one without a code page 437 form, and bytes that are not UTF-8, are
    // dropped.
    void Decode(const uint8_t* in, size_t size, std::string& out);

private:
    enum class Out : uint8_t { Text, Command, PatternLength, Arguments };
    // Where the text stands in an escape sequence: none, after ESC, after
    // ESC and intermediate bytes, in a control sequence (ESC [).
    enum class Escape : uint8_t { None, Started, Intermediate, Control };
    static Escape After(Escape now, uint8_t b);
    static Escape Across(Escape now, const uint8_t* p, const uint8_t* end);

    CallerCharset charset_;
    bool avatar_ = false;
    Out out_ = Out::Text;
    Escape escape_ = Escape::None;
    unsigned argumentsLeft_ = 0;   // raw bytes still to come of the command

    char32_t pendingCode_ = 0;     // the character being put together
    uint8_t pendingLeft_ = 0;      // continuation bytes still to come
    uint8_t pendingLength_ = 0;    // bytes of the whole sequence
};

}  // namespace plat
