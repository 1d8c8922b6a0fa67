// Reading the drop files that BBS programs other than RemoteAccess leave for
// a door: DOOR32.SYS, DOOR.SYS and DORINFOn.DEF. Each is a short text file of
// lines in a fixed order. A file is outside input: every number is checked
// for its digits and its range, every line is bounded, and a file that ends
// early names the line that is missing, so the sysop sees what to mend.
#include <cstdint>

#include "kit/core/core.h"

namespace mivo {

namespace {

constexpr size_t kLineLimit = kMaxText;

// Blanks around a value are the writer's layout, not part of it.
bool IsLayoutBlank(char c) { return c == ' ' || c == '\t'; }

Text TrimBlanks(const Text& text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && IsLayoutBlank(text[start])) ++start;
    while (end > start && IsLayoutBlank(text[end - 1])) --end;
    return text.substr(start, end - start);
}

// A name or a place as the door shows and stores it: no control characters,
// which would act on the screens of everyone who reads the wall.
Text CleanText(const Text& text) {
    Text clean;
    for (char c : TrimBlanks(text)) {
        const auto b = static_cast<uint8_t>(c);
        if (b >= 32 && b != 127) clean += c;
    }
    return TrimBlanks(clean);
}

// One file being taken apart: its lines and the first problem found.
class Reader {
public:
    Reader(const std::string& content, size_t maxLines) : lines_(DropFileLines(content, maxLines)) {}

    bool Has(int line) const { return line >= 1 && static_cast<size_t>(line) <= lines_.size(); }

    // The text of a line the door needs; a missing line is the problem.
    bool Line(int line, const char* field, Text* text) {
        if (!Has(line)) return Fail(DropFileError::MissingLine, line, field);
        *text = lines_[static_cast<size_t>(line - 1)];
        return true;
    }

    // A decimal number without sign; blanks around it are allowed.
    bool Number(int line, const char* field, uint32_t max, uint32_t* value) {
        Text text;
        if (!Line(line, field, &text)) return false;
        return NumberIn(TrimBlanks(text), line, field, max, value);
    }

    // The digits at the start of a line ("38400 BAUD,N,8,1").
    bool LeadingNumber(int line, const char* field, uint32_t max, uint32_t* value) {
        Text text;
        if (!Line(line, field, &text)) return false;
        text = TrimBlanks(text);
        size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        return NumberIn(text.substr(0, digits), line, field, max, value);
    }

    // "COMn", with or without the colon DOOR.SYS puts behind it.
    bool ComPort(int line, const char* field, uint8_t* port) {
        Text text;
        if (!Line(line, field, &text)) return false;
        text = UpCaseText(TrimBlanks(text));
        if (!text.empty() && text.back() == ':') text.pop_back();
        if (text.size() < 4 || text.compare(0, 3, "COM") != 0) return Fail(DropFileError::BadComPort, line, field);
        uint32_t n = 0;
        const Text digits = text.substr(3);
        for (char c : digits) {
            if (c < '0' || c > '9') return Fail(DropFileError::BadComPort, line, field);
        }
        if (!NumberIn(digits, line, field, 255, &n)) return false;
        *port = static_cast<uint8_t>(n);
        return true;
    }

    // DOOR32.SYS's comm handle: a descriptor number, or -1 for none.
    bool Handle(int line, const char* field, int32_t* handle) {
        Text text;
        if (!Line(line, field, &text)) return false;
        text = TrimBlanks(text);
        uint32_t n = 0;
        if (!text.empty() && text[0] == '-') {
            if (!NumberIn(text.substr(1), line, field, INT32_MAX, &n)) return false;
            if (n != 1) return Fail(DropFileError::BadHandle, line, field);
            *handle = -1;
            return true;
        }
        if (!NumberIn(text, line, field, INT32_MAX, &n)) return false;
        *handle = static_cast<int32_t>(n);
        return true;
    }

    bool Fail(DropFileError error, int line, const char* field) {
        if (problem_.error == DropFileError::None) problem_ = DropFileProblem{error, line, field};
        return false;
    }

    const DropFileProblem& Problem() const { return problem_; }

private:
    bool NumberIn(const Text& text, int line, const char* field, uint32_t max, uint32_t* value) {
        if (text.empty()) return Fail(DropFileError::NotANumber, line, field);
        uint64_t n = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return Fail(DropFileError::NotANumber, line, field);
            n = n * 10 + static_cast<uint64_t>(c - '0');
            if (n > max) return Fail(DropFileError::OutOfRange, line, field);
        }
        *value = static_cast<uint32_t>(n);
        return true;
    }

    std::vector<Text> lines_;
    DropFileProblem problem_;
};

uint16_t Minutes(uint32_t minutes) {
    return static_cast<uint16_t>(minutes > kDropMinutesLimit ? kDropMinutesLimit : minutes);
}

// A call needs someone to write under: the real name, else the handle.
bool Named(Reader& r, DropFileCall& call, int nameLine, const char* field) {
    if (call.userName.empty()) call.userName = call.userHandle;
    if (call.userName.empty()) return r.Fail(DropFileError::NoName, nameLine, field);
    return true;
}

DropFileParse Result(const Reader& r, const DropFileCall& call) {
    DropFileParse parse;
    parse.problem = r.Problem();
    parse.call = call;
    return parse;
}

CallerLineKind ComPortLine(uint8_t comPort) { return comPort == 0 ? CallerLineKind::Local : CallerLineKind::ComPort; }

}  // namespace

bool DropFileKindOf(const Text& fileName, DropFileKind* kind, uint8_t* dorInfoNode) {
    const size_t slash = fileName.find_last_of("/\\");
    const Text name = UpCaseText(slash == Text::npos ? fileName : fileName.substr(slash + 1));
    if (name == "DOOR32.SYS") {
        *kind = DropFileKind::Door32Sys;
        return true;
    }
    if (name == "DOOR.SYS") {
        *kind = DropFileKind::DoorSys;
        return true;
    }
    // DORINFO.DEF, DORINFO1.DEF to DORINFO9.DEF, and the letters some
    // systems use past node 9 (DORINFOA.DEF is node 10).
    if (name.size() >= 11 && name.compare(0, 7, "DORINFO") == 0 && name.compare(name.size() - 4, 4, ".DEF") == 0) {
        const Text middle = name.substr(7, name.size() - 11);
        uint8_t node = 0;
        if (middle.empty()) node = 1;
        else if (middle.size() == 1 && middle[0] >= '0' && middle[0] <= '9') node = static_cast<uint8_t>(middle[0] - '0');
        else if (middle.size() == 1 && middle[0] >= 'A' && middle[0] <= 'Z') node = static_cast<uint8_t>(middle[0] - 'A' + 10);
        else return false;
        *kind = DropFileKind::DorInfo;
        if (dorInfoNode != nullptr) *dorInfoNode = node;
        return true;
    }
    return false;
}

std::vector<Text> DropFileLines(const std::string& content, size_t maxLines) {
    std::vector<Text> lines;
    Text line;
    bool open = false;
    for (char c : content) {
        if (lines.size() >= maxLines) return lines;
        if (c == '\x1A') break;   // the end-of-file mark of DOS writers
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
        } else if (c != '\r') {
            // The rest of an overlong line is passed over, not kept.
            if (line.size() < kLineLimit) line += c;
            open = true;
        }
    }
    if (open && lines.size() < maxLines) lines.push_back(line);
    return lines;
}

DropFileParse ParseDoor32Sys(const std::string& content) {
    Reader r(content, 11);
    DropFileCall call;
    call.kind = DropFileKind::Door32Sys;
    uint32_t type = 0, speed = 0, security = 0, minutes = 0, emulation = 0, node = 0;
    Text text;
    bool fine = r.Number(1, "comm type", 2, &type);
    if (fine) {
        // A local call has no handle, whatever the line holds.
        if (type == 0) fine = r.Line(2, "comm handle", &text);
        else fine = r.Handle(2, "comm handle", &call.handle);
    }
    if (fine) {
        call.line = type == 0 ? CallerLineKind::Local : type == 1 ? CallerLineKind::Terminal : CallerLineKind::Socket;
        // No handle (a BBS that cannot hand its connection down writes -1):
        // the caller is on the door's standard input and output.
        if (type != 0 && call.handle == -1) call.line = CallerLineKind::Stdio;
    }
    fine = fine && r.Number(3, "baud rate", UINT32_MAX, &speed);
    fine = fine && r.Line(4, "BBS software", &text);
    if (fine) call.software = CleanText(text);
    fine = fine && r.Line(5, "user record", &text);
    fine = fine && r.Line(6, "real name", &text);
    if (fine) call.userName = CleanText(text);
    fine = fine && r.Line(7, "handle", &text);
    if (fine) call.userHandle = CleanText(text);
    fine = fine && r.Number(8, "security level", UINT16_MAX, &security);
    fine = fine && r.Number(9, "minutes left", UINT16_MAX, &minutes);
    fine = fine && r.Number(10, "emulation", UINT16_MAX, &emulation);
    fine = fine && r.Number(11, "node number", 255, &node);
    fine = fine && Named(r, call, 6, "real name");
    if (fine) {
        call.speed = speed;
        call.security = static_cast<uint16_t>(security);
        call.minutesLeft = Minutes(minutes);
        // 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 MaxGraphics (an ANSI superset);
        // an emulation the door does not know gets plain text, which every
        // terminal shows.
        switch (emulation) {
            case 1: case 4: call.terminal = DropTerminal::Ansi; break;
            case 2: call.terminal = DropTerminal::Avatar; break;
            case 3: call.terminal = DropTerminal::Rip; break;
            default: call.terminal = DropTerminal::Plain; break;
        }
        call.node = static_cast<uint8_t>(node);
    }
    return Result(r, call);
}

DropFileParse ParseDoorSys(const std::string& content) {
    Reader r(content, 52);
    DropFileCall call;
    call.kind = DropFileKind::DoorSys;
    uint32_t speed = 0, node = 0, security = 0, minutes = 0, pageLength = 0;
    Text text;
    bool fine = r.ComPort(1, "COM port", &call.comPort);
    if (fine) call.line = ComPortLine(call.comPort);
    fine = fine && r.Number(2, "baud rate", UINT32_MAX, &speed);
    fine = fine && r.Number(4, "node number", 255, &node);
    if (fine) call.node = static_cast<uint8_t>(node);
    fine = fine && r.Line(10, "full name", &text);
    if (fine) call.userName = CleanText(text);
    fine = fine && r.Line(11, "location", &text);
    if (fine) call.userLocation = CleanText(text);
    fine = fine && r.Number(15, "security level", UINT16_MAX, &security);
    // Line 18 holds the same time in seconds; the kit counts whole minutes.
    fine = fine && r.Number(19, "minutes left", UINT16_MAX, &minutes);
    fine = fine && r.Line(20, "graphics mode", &text);
    if (fine) {
        const Text mode = UpCaseText(TrimBlanks(text));
        // GR: ANSI graphics; NG and 7E (seven bits, even parity): plain text.
        call.terminal = mode == "GR" ? DropTerminal::Ansi : mode == "RIP" ? DropTerminal::Rip : DropTerminal::Plain;
    }
    fine = fine && r.Number(21, "page length", UINT16_MAX, &pageLength);
    // The short form of the file ends at line 31; only the long one has the
    // alias on line 36.
    if (fine && r.Has(36) && r.Line(36, "alias", &text)) call.userHandle = CleanText(text);
    fine = fine && Named(r, call, 10, "full name");
    if (fine) {
        call.speed = speed;
        call.security = static_cast<uint16_t>(security);
        call.minutesLeft = Minutes(minutes);
        call.screenLength = static_cast<uint16_t>(pageLength);
    }
    return Result(r, call);
}

DropFileParse ParseDorInfo(const std::string& content, uint8_t node) {
    Reader r(content, 13);
    DropFileCall call;
    call.kind = DropFileKind::DorInfo;
    uint32_t speed = 0, graphics = 0, security = 0, minutes = 0;
    Text text, first, last;
    call.node = node;
    bool fine = r.Line(1, "BBS name", &text);
    if (fine) call.software = CleanText(text);
    fine = fine && r.ComPort(4, "COM port", &call.comPort);
    if (fine) call.line = ComPortLine(call.comPort);
    fine = fine && r.LeadingNumber(5, "baud rate", UINT32_MAX, &speed);
    fine = fine && r.Line(7, "first name", &first);
    fine = fine && r.Line(8, "last name", &last);
    fine = fine && r.Line(9, "location", &text);
    if (fine) call.userLocation = CleanText(text);
    fine = fine && r.Number(10, "graphics", UINT16_MAX, &graphics);
    fine = fine && r.Number(11, "security level", UINT16_MAX, &security);
    fine = fine && r.Number(12, "minutes left", UINT16_MAX, &minutes);
    if (fine) {
        first = CleanText(first);
        last = CleanText(last);
        // A BBS that keeps one user name writes it as first and last name
        // both: the caller is that name, not the name twice.
        if (first == last) last.clear();
        call.userName = last.empty() ? first : first.empty() ? last : TrimBlanks(Cut(first + " " + last));
    }
    fine = fine && Named(r, call, 7, "first name");
    if (fine) {
        call.speed = speed;
        // 0 plain, 1 and 2 ANSI (2 is ANSI colour, as RBBS wrote it and the
        // BBS programs after it still write it); some systems write 3 for
        // RIP. AVATAR sent to an ANSI terminal scrambles its screen, ANSI
        // sent to an AVATAR terminal does not: 2 is never taken for AVATAR.
        switch (graphics) {
            case 1: case 2: call.terminal = DropTerminal::Ansi; break;
            case 3: call.terminal = DropTerminal::Rip; break;
            default: call.terminal = DropTerminal::Plain; break;
        }
        call.security = static_cast<uint16_t>(security);
        call.minutesLeft = Minutes(minutes);
    }
    return Result(r, call);
}

DropFileParse ParseDropFile(DropFileKind kind, const std::string& content, uint8_t dorInfoNode) {
    switch (kind) {
        case DropFileKind::Door32Sys: return ParseDoor32Sys(content);
        case DropFileKind::DoorSys: return ParseDoorSys(content);
        case DropFileKind::DorInfo: return ParseDorInfo(content, dorInfoNode);
    }
    return ParseDoor32Sys(content);
}

Text DropFileMessage(const Text& fileName, const DropFileProblem& problem) {
    const size_t slash = fileName.find_last_of("/\\");
    const Text name = Cut(slash == Text::npos ? fileName : fileName.substr(slash + 1), 80);
    const Text line = "line " + NumberToText(problem.line) + " (" + problem.field + ")";
    switch (problem.error) {
        case DropFileError::None: break;
        case DropFileError::UnknownName:
            return Cut("\xFE Unknown drop file " + name + " (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)");
        case DropFileError::CannotOpen: return Cut("\xFE Error opening " + name + "! (READ)");
        case DropFileError::MissingLine: return Cut("\xFE " + name + " ends before " + line);
        case DropFileError::NotANumber: return Cut("\xFE " + name + " " + line + " is not a number");
        case DropFileError::OutOfRange: return Cut("\xFE " + name + " " + line + " is out of range");
        case DropFileError::BadComPort: return Cut("\xFE " + name + " " + line + " names no COM port");
        case DropFileError::BadHandle:
            return Cut("\xFE " + name + " " + line + " is below -1: no descriptor has such a number");
        case DropFileError::NoName: return Cut("\xFE " + name + " names no caller");
    }
    return Text();
}

}  // namespace mivo
