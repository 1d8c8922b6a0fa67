// The drop files of other BBS programs, taken apart in the process: what
// each line gives the call, and the problem named for a file that is short,
// holds a bad number or never ends.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kit/core/core.h"
#include "tools/fixtures/dropfiles.h"

namespace {

using mivo::CallerLineKind;
using mivo::DropFileError;
using mivo::DropFileKind;
using mivo::DropFileParse;
using mivo::DropTerminal;

// Cuts at CR LF only, so a text with bare LF comes back as one piece. Empty lines in the middle
// are kept, and a closing CR LF adds no empty last element: "a\r\nb\r\n" gives {"a", "b"}. That
// keeps the element at index n - 1 the same as line n of the drop file.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        // A last line without its CR LF runs to the end of the text. The step of 2 below then puts
        // start past text.size(), which ends the loop.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Writes the first count lines, or all of them when count is larger, and closes each with CR LF,
// the last one too. A file cut by this helper therefore ends on a whole line, never in the middle
// of one.
std::string JoinLines(const std::vector<std::string>& lines, size_t count) {
    std::string text;
    for (size_t i = 0; i < count && i < lines.size(); ++i) text += lines[i] + "\r\n";
    return text;
}

// The file with line n (1-based) replaced.
std::string WithLine(const std::string& text, int n, const std::string& value) {
    std::vector<std::string> lines = SplitLines(text);
    // The at() call throws when the text has fewer than n lines, so a fixture that lost a line
    // fails its test instead of writing outside the vector. The value goes in as it stands: a line
    // end inside it would shift the numbers of the lines behind it.
    lines.at(static_cast<size_t>(n - 1)) = value;
    return JoinLines(lines, lines.size());
}

// The 1 is the node handed in from outside. DORINFO takes its node from there, as the file has no
// line for it; the helpers that call this look at the problem and not at the node, so one fixed
// value is enough.
DropFileParse Parse(DropFileKind kind, const std::string& text) { return mivo::ParseDropFile(kind, text, 1); }

TEST(DropFileNames, TheNameTellsTheKindInAnyLetterCase) {
    struct Case {
        const char* name;
        bool known;
        // For a name that is not known, kind and node are only fillers: the loop compares them
        // when known is true and not otherwise.
        DropFileKind kind;
        uint8_t node;
    };
    // The one character behind DORINFO is the node: a digit stands for itself, letters go on from
    // A as 10, so C is 12, and no character at all gives node 1. Two characters or a sign make the
    // name unknown. Directories with either kind of slash are passed over, which is why
    // "DOOR32.SYS/" is unknown: nothing follows its last slash.
    const Case cases[] = {
        {"DOOR32.SYS", true, DropFileKind::Door32Sys, 0},
        {"door32.sys", true, DropFileKind::Door32Sys, 0},
        {"/srv/bbs/node3/Door32.Sys", true, DropFileKind::Door32Sys, 0},
        {"DOOR.SYS", true, DropFileKind::DoorSys, 0},
        {"C:\\BBS\\NODE1\\door.sys", true, DropFileKind::DoorSys, 0},
        {"DORINFO1.DEF", true, DropFileKind::DorInfo, 1},
        {"dorinfo7.def", true, DropFileKind::DorInfo, 7},
        {"DORINFO.DEF", true, DropFileKind::DorInfo, 1},
        {"DORINFOA.DEF", true, DropFileKind::DorInfo, 10},
        {"dorinfoc.def", true, DropFileKind::DorInfo, 12},
        {"DORINFO12.DEF", false, DropFileKind::DorInfo, 0},
        {"DORINFO!.DEF", false, DropFileKind::DorInfo, 0},
        {"DOOR32.SYS.BAK", false, DropFileKind::DorInfo, 0},
        {"EXITINFO.BBS", false, DropFileKind::DorInfo, 0},
        {"DOOR32.SYS/", false, DropFileKind::DorInfo, 0},
        {"", false, DropFileKind::DorInfo, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropFileKind kind{};
        // Starting from 0 matters for DOOR32.SYS and DOOR.SYS, whose names carry no node: the
        // expected 0 holds whether the call writes it or leaves the variable alone.
        uint8_t node = 0;
        EXPECT_EQ(mivo::DropFileKindOf(c.name, &kind, &node), c.known);
        if (c.known) {
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(node, c.node);
        }
    }
}

TEST(DropFileLines, LineEndsMarksAndBounds) {
    struct Case {
        const char* name;
        std::string content;
        size_t maxLines;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"CR LF", "a\r\nb\r\n", 9, {"a", "b"}},
        {"LF alone", "a\nb\n", 9, {"a", "b"}},
        {"no line end at the end", "a\r\nb", 9, {"a", "b"}},
        {"empty lines count", "\r\n\r\nc\r\n", 9, {"", "", "c"}},
        {"a stray CR is dropped", "a\rb\r\n", 9, {"ab"}},
        {"^Z ends the file", "a\r\nb\r\n\x1A" "c\r\n", 9, {"a", "b"}},
        {"^Z inside a line", "a\r\nb\x1A" "c\r\n", 9, {"a", "b"}},
        {"no more lines than asked for", "1\n2\n3\n4\n", 2, {"1", "2"}},
        {"empty file", "", 9, {}},
        {"an overlong line is cut at 255", std::string(300, 'x') + "\r\ny\r\n", 9, {std::string(255, 'x'), "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mivo::DropFileLines(c.content, c.maxLines), c.lines);
    }
}

TEST(DropFileLines, AnEndlessFileStopsAtTheLinesAsked) {
    // A megabyte of lines, and a megabyte without any line end.
    std::string many;
    // That is 200000 lines of 7 bytes, about 1.4 million bytes, of which only the first 52 lines
    // may come back.
    for (int i = 0; i < 200000; ++i) many += "12345\r\n";
    EXPECT_EQ(mivo::DropFileLines(many, 52).size(), 52u);
    // Here the limit on lines never takes hold, since the 1048576 bytes are one single line. The
    // bound of 255 characters has to keep the result small.
    const std::vector<std::string> one = mivo::DropFileLines(std::string(1 << 20, 'A'), 52);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].size(), 255u);
}

TEST(Door32Sys, EveryLineReachesTheCall) {
    // The numbers and names differ from one another wherever they can, so a parser that reads a
    // value from the wrong line gives a mismatch and not a lucky pass.
    fixtures::DropCaller c;
    c.commType = 2;
    c.handleFd = 7;
    c.speed = 115200;
    c.software = "Mystic BBS 1.12";
    c.name = "John Smith";
    c.handle = "Johnny";
    c.security = 255;
    c.minutesLeft = 42;
    c.terminal = 1;
    c.node = 3;
    // The same caller is written with both line ends and must give the same call, because BBS
    // programs on different systems write either.
    for (const char* end : {"\r\n", "\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
        c.lineEnd = end;
        const DropFileParse p = mivo::ParseDoor32Sys(fixtures::Door32SysText(c));
        // The fields of the call are compared only after a clean parse, so ASSERT leaves the test
        // here. The message behind it is built only on failure and then names the line that
        // stopped the parser.
        ASSERT_TRUE(p.ok()) << mivo::DropFileMessage("DOOR32.SYS", p.problem);
        EXPECT_EQ(p.call.kind, DropFileKind::Door32Sys);
        EXPECT_EQ(p.call.line, CallerLineKind::Socket);
        EXPECT_EQ(p.call.handle, 7);
        EXPECT_EQ(p.call.speed, 115200u);
        EXPECT_EQ(p.call.software, "Mystic BBS 1.12");
        EXPECT_EQ(p.call.userName, "John Smith");
        EXPECT_EQ(p.call.userHandle, "Johnny");
        // DOOR32.SYS has no line for the location, so the field stays empty. The screen length
        // further down has no line either and comes out as 24.
        EXPECT_EQ(p.call.userLocation, "");
        EXPECT_EQ(p.call.security, 255);
        EXPECT_EQ(p.call.minutesLeft, 42);
        EXPECT_EQ(p.call.terminal, DropTerminal::Ansi);
        EXPECT_EQ(p.call.node, 3);
        EXPECT_EQ(p.call.screenLength, 24);
    }
}

TEST(Door32Sys, CommTypesEmulationsNamesAndMinutes) {
    // A case changes one line of a good file and looks at what that does to the call. The check is
    // a function because the field of interest, and sometimes the number of fields, differs from
    // case to case.
    struct Case {
        const char* name;
        int line;
        std::string value;
        std::function<void(const mivo::DropFileCall&)> check;
    };
    // Builds a check for one terminal. The inner lambda copies t, since it runs in the loop below,
    // long after the parameter of the outer one is gone.
    auto terminal = [](DropTerminal t) { return [t](const mivo::DropFileCall& c) { EXPECT_EQ(c.terminal, t); }; };
    const Case cases[] = {
        {"type 0 is local, its handle line unread", 1, "0",
         [](const mivo::DropFileCall& c) {
             EXPECT_EQ(c.line, CallerLineKind::Local);
             EXPECT_EQ(c.handle, -1);
         }},
        {"type 1 is an inherited terminal", 1, "1",
         [](const mivo::DropFileCall& c) {
             EXPECT_EQ(c.line, CallerLineKind::Terminal);
             EXPECT_EQ(c.handle, 3);
         }},
        {"blanks around a number", 2, "  9 \t",
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.handle, 9); }},
        {"handle 0: the socket on standard input", 2, "0",
         [](const mivo::DropFileCall& c) {
             EXPECT_EQ(c.handle, 0);
             EXPECT_EQ(c.line, CallerLineKind::Socket);
         }},
        {"handle -1: no handle, the caller on standard input and output", 2, " -1 ",
         [](const mivo::DropFileCall& c) {
             EXPECT_EQ(c.handle, -1);
             EXPECT_EQ(c.line, CallerLineKind::Stdio);
         }},
        {"emulation 0 ASCII", 10, "0", terminal(DropTerminal::Plain)},
        {"emulation 2 AVATAR", 10, "2", terminal(DropTerminal::Avatar)},
        {"emulation 3 RIP", 10, "3", terminal(DropTerminal::Rip)},
        {"emulation 4 MaxGraphics is ANSI", 10, "4", terminal(DropTerminal::Ansi)},
        {"an unknown emulation gets plain text", 10, "9", terminal(DropTerminal::Plain)},
        {"no real name: the handle is the name", 6, "",
         [](const mivo::DropFileCall& c) {
             EXPECT_EQ(c.userName, "Johnny");
             EXPECT_EQ(c.userHandle, "Johnny");
         }},
        {"control characters leave a name", 6, "Jo\x1B[2Jhn\x07",
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.userName, "Jo[2Jhn"); }},
        {"code page 437 letters stay", 6, "J\x94rg M\x81ller",
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.userName, "J\x94rg M\x81ller"); }},
        {"an empty handle stays empty", 7, "",
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.userHandle, ""); }},
        {"0 minutes", 9, "0", [](const mivo::DropFileCall& c) { EXPECT_EQ(c.minutesLeft, 0); }},
        {"minutes past 60000 are 60000", 9, "65535",
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.minutesLeft, 60000); }},
        {"node 255", 11, "255", [](const mivo::DropFileCall& c) { EXPECT_EQ(c.node, 255); }},
        {"baud rate 0", 3, "0", [](const mivo::DropFileCall& c) { EXPECT_EQ(c.speed, 0u); }},
    };
    const std::string base = fixtures::Door32SysText(fixtures::DropCaller{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the untouched base, so no change carries over to the next
        // one.
        const DropFileParse p = mivo::ParseDoor32Sys(WithLine(base, c.line, c.value));
        ASSERT_TRUE(p.ok()) << mivo::DropFileMessage("DOOR32.SYS", p.problem);
        c.check(p.call);
    }
    // A serial call without a handle is on standard input and output too; a
    // local one is local whatever its handle line says.
    for (const char* type : {"1", "0"}) {
        SCOPED_TRACE(std::string("comm type ") + type);
        const DropFileParse p = mivo::ParseDoor32Sys(WithLine(WithLine(base, 1, type), 2, "-1"));
        ASSERT_TRUE(p.ok()) << mivo::DropFileMessage("DOOR32.SYS", p.problem);
        EXPECT_EQ(p.call.line, type[0] == '1' ? CallerLineKind::Stdio : CallerLineKind::Local);
    }
}

// One bad value for one line. The line number does two jobs: it says where the value is put and
// which line the problem must name.
struct BadLine {
    const char* name;
    int line;
    std::string value;
    DropFileError error;
};

// Puts one bad value at a time into a file that is good otherwise. The base has to parse without a
// problem, or an earlier line would be named in place of the one under test.
void ExpectProblems(DropFileKind kind, const std::string& base, const std::vector<BadLine>& cases) {
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.name);
        const DropFileParse p = Parse(kind, WithLine(base, c.line, c.value));
        EXPECT_EQ(p.problem.error, c.error);
        EXPECT_EQ(p.problem.line, c.line);
    }
}

// A file cut after n lines names the first line the door reads that is no
// longer there; needed lists the lines it reads.
void ExpectShortFilesNamed(DropFileKind kind, const std::string& base, const std::vector<int>& needed) {
    const std::vector<std::string> lines = SplitLines(base);
    for (size_t n = 0; n < lines.size(); ++n) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " lines");
        const DropFileParse p = Parse(kind, JoinLines(lines, n));
        int missing = 0;
        for (int l : needed) {
            if (l > static_cast<int>(n)) {
                missing = l;
                break;
            }
        }
        if (missing == 0) {
            EXPECT_TRUE(p.ok()) << mivo::DropFileMessage("FILE", p.problem);
        } else {
            EXPECT_EQ(p.problem.error, DropFileError::MissingLine);
            EXPECT_EQ(p.problem.line, missing);
        }
    }
}

TEST(Door32Sys, BadNumbersAreNamedWithTheirLine) {
    // Three errors share the handle line. A value that is not digits behind an optional minus is
    // NotANumber, -2 and -0 are BadHandle, and a number too large for an int in either direction
    // is OutOfRange. The limits are tried one step past the edge: 2147483648 for an int,
    // 4294967296 for 32 bits, 65536 for a word and 256 for the node.
    const std::string base = fixtures::Door32SysText(fixtures::DropCaller{});
    ExpectProblems(DropFileKind::Door32Sys, base,
                   {
                       {"comm type 3", 1, "3", DropFileError::OutOfRange},
                       {"comm type telnet", 1, "telnet", DropFileError::NotANumber},
                       {"empty comm type", 1, "", DropFileError::NotANumber},
                       {"handle -2", 2, "-2", DropFileError::BadHandle},
                       {"handle -0", 2, "-0", DropFileError::BadHandle},
                       {"a minus alone", 2, "-", DropFileError::NotANumber},
                       {"handle -1 with a tail", 2, "-1x", DropFileError::NotANumber},
                       {"handle far below -1", 2, "-99999999999", DropFileError::OutOfRange},
                       {"handle past int", 2, "2147483648", DropFileError::OutOfRange},
                       {"handle with a tail", 2, "5x", DropFileError::NotANumber},
                       {"baud rate past 32 bits", 3, "4294967296", DropFileError::OutOfRange},
                       {"baud rate with text", 3, "38400 BAUD", DropFileError::NotANumber},
                       {"security past a word", 8, "65536", DropFileError::OutOfRange},
                       {"security in hex", 8, "$FF", DropFileError::NotANumber},
                       {"minutes negative", 9, "-5", DropFileError::NotANumber},
                       {"minutes past a word", 9, "99999999999999999999", DropFileError::OutOfRange},
                       {"minutes with a decimal point", 9, "1.5", DropFileError::NotANumber},
                       {"emulation word", 10, "ANSI", DropFileError::NotANumber},
                       {"node 256", 11, "256", DropFileError::OutOfRange},
                       {"node empty", 11, "", DropFileError::NotANumber},
                   });
    // A local call's handle line is not read, so text there is no problem.
    EXPECT_TRUE(mivo::ParseDoor32Sys(WithLine(WithLine(base, 1, "0"), 2, "none")).ok());
    // Neither name nor handle: nobody to write under.
    const DropFileParse nameless = mivo::ParseDoor32Sys(WithLine(WithLine(base, 6, " "), 7, ""));
    EXPECT_EQ(nameless.problem.error, DropFileError::NoName);
    EXPECT_EQ(nameless.problem.line, 6);
}

TEST(Door32Sys, AShortFileNamesTheFirstMissingLine) {
    // DOOR32.SYS has no optional lines: each of the 11 is needed, even the location of the handle
    // in a local call, so every cut must be reported.
    ExpectShortFilesNamed(DropFileKind::Door32Sys, fixtures::Door32SysText(fixtures::DropCaller{}),
                          {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
}

TEST(DoorSys, TheLinesTheDoorReads) {
    // The port, node, security, minutes and page length are all set away from each other, which
    // shows that each is taken from its own line. DOOR.SYS has many lines in between that the door
    // passes over.
    fixtures::DropCaller c;
    c.comPort = 2;
    c.speed = 57600;
    c.node = 4;
    c.name = "Mary Major";
    c.location = "Shelbyville, IL";
    c.security = 100;
    c.minutesLeft = 87;
    c.terminal = 1;
    c.pageLength = 50;
    c.handle = "MM";
    for (const char* end : {"\r\n", "\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
        c.lineEnd = end;
        const DropFileParse p = mivo::ParseDoorSys(fixtures::DoorSysText(c));
        ASSERT_TRUE(p.ok()) << mivo::DropFileMessage("DOOR.SYS", p.problem);
        EXPECT_EQ(p.call.kind, DropFileKind::DoorSys);
        EXPECT_EQ(p.call.line, CallerLineKind::ComPort);
        EXPECT_EQ(p.call.comPort, 2);
        // DOOR.SYS names a COM port and no descriptor, so the handle stays at -1, the value for
        // none. Code that uses the call has to look at the line kind before it picks the port or
        // the handle.
        EXPECT_EQ(p.call.handle, -1);
        EXPECT_EQ(p.call.speed, 57600u);
        EXPECT_EQ(p.call.node, 4);
        EXPECT_EQ(p.call.userName, "Mary Major");
        EXPECT_EQ(p.call.userLocation, "Shelbyville, IL");
        EXPECT_EQ(p.call.security, 100);
        EXPECT_EQ(p.call.minutesLeft, 87);
        EXPECT_EQ(p.call.terminal, DropTerminal::Ansi);
        EXPECT_EQ(p.call.screenLength, 50);
        EXPECT_EQ(p.call.userHandle, "MM");
    }
}

TEST(DoorSys, PortsGraphicsAndTheShortForm) {
    struct Case {
        const char* name;
        int line;
        std::string value;
        std::function<void(const mivo::DropFileCall&)> check;
    };
    auto terminal = [](DropTerminal t) { return [t](const mivo::DropFileCall& c) { EXPECT_EQ(c.terminal, t); }; };
    // Checks the number and the line kind together, as COM0 changes both: port 0 is no port but
    // the mark of a local call. Both values are copied into the returned lambda, which outlives
    // this call.
    auto port = [](uint8_t n, CallerLineKind line) {
        return [n, line](const mivo::DropFileCall& c) {
            EXPECT_EQ(c.comPort, n);
            EXPECT_EQ(c.line, line);
        };
    };
    // Port and graphics words are taken without regard to letter case or blanks around them, and
    // the colon may be missing. 255 is the highest port that fits the 8-bit field; 256 is refused
    // in the test of bad lines. A graphics word nobody knows is no problem and falls back to plain
    // text.
    const Case cases[] = {
        {"COM0: is a local call", 1, "COM0:", port(0, CallerLineKind::Local)},
        {"COM1 without the colon", 1, "COM1", port(1, CallerLineKind::ComPort)},
        {"com3: in lower case", 1, "com3:", port(3, CallerLineKind::ComPort)},
        {"COM255:", 1, " COM255: ", port(255, CallerLineKind::ComPort)},
        {"GR is ANSI", 20, "GR", terminal(DropTerminal::Ansi)},
        {"NG is plain", 20, "NG", terminal(DropTerminal::Plain)},
        {"7E is plain", 20, "7E", terminal(DropTerminal::Plain)},
        {"gr in lower case", 20, " gr ", terminal(DropTerminal::Ansi)},
        {"RIP", 20, "RIP", terminal(DropTerminal::Rip)},
        {"an unknown mode gets plain text", 20, "XX", terminal(DropTerminal::Plain)},
        {"no full name: the alias is the name", 10, "",
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.userName, "Johnny"); }},
        {"minutes past 60000", 19, "60001", [](const mivo::DropFileCall& c) { EXPECT_EQ(c.minutesLeft, 60000); }},
    };
    const std::string base = fixtures::DoorSysText(fixtures::DropCaller{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DropFileParse p = mivo::ParseDoorSys(WithLine(base, c.line, c.value));
        ASSERT_TRUE(p.ok()) << mivo::DropFileMessage("DOOR.SYS", p.problem);
        c.check(p.call);
    }
    // The 31-line form has no alias: the caller has no handle.
    const DropFileParse shortForm = mivo::ParseDoorSys(fixtures::DoorSysText(fixtures::DropCaller{}, true));
    ASSERT_TRUE(shortForm.ok());
    EXPECT_EQ(shortForm.call.userName, "John Smith");
    EXPECT_EQ(shortForm.call.userHandle, "");
}

TEST(DoorSys, BadLinesAndShortFiles) {
    // BadComPort is for text that is not COM and a number, including a tail behind the colon;
    // COM256: has the right shape and is only too large, so it is OutOfRange. Minutes of 70000 are
    // refused, while 60001 in the test above is accepted and lowered to 60000.
    const std::string base = fixtures::DoorSysText(fixtures::DropCaller{});
    ExpectProblems(DropFileKind::DoorSys, base,
                   {
                       {"LPT1:", 1, "LPT1:", DropFileError::BadComPort},
                       {"COM alone", 1, "COM:", DropFileError::BadComPort},
                       {"COMX:", 1, "COMX:", DropFileError::BadComPort},
                       {"COM1:2", 1, "COM1:2", DropFileError::BadComPort},
                       {"COM256:", 1, "COM256:", DropFileError::OutOfRange},
                       {"baud text", 2, "fast", DropFileError::NotANumber},
                       {"node 300", 4, "300", DropFileError::OutOfRange},
                       {"security negative", 15, "-10", DropFileError::NotANumber},
                       {"minutes empty", 19, "", DropFileError::NotANumber},
                       {"minutes past a word", 19, "70000", DropFileError::OutOfRange},
                       {"page length text", 21, "twenty", DropFileError::NotANumber},
                   });
    const DropFileParse nameless = mivo::ParseDoorSys(WithLine(WithLine(base, 10, ""), 36, ""));
    EXPECT_EQ(nameless.problem.error, DropFileError::NoName);
    EXPECT_EQ(nameless.problem.line, 10);
    // Lines 22 and on are optional: the short form ends at 31, and the door
    // reads nothing past line 21 but the alias.
    ExpectShortFilesNamed(DropFileKind::DoorSys, base, {1, 2, 4, 10, 11, 15, 19, 20, 21});
}

TEST(DorInfo, TheLinesTheDoorReads) {
    // The handle expected below is empty even though the fixture's caller has one, as DORINFO has
    // no line for it.
    fixtures::DropCaller c;
    c.software = "The Other BBS";
    c.comPort = 1;
    c.speed = 38400;
    c.name = "John Smith";
    c.location = "Springfield";
    c.terminal = 1;
    c.security = 30;
    c.minutesLeft = 25;
    for (const char* end : {"\r\n", "\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
        c.lineEnd = end;
        // The 3 stands for what the file name would have given. It is passed by hand here because
        // the parser sees the text alone.
        const DropFileParse p = mivo::ParseDorInfo(fixtures::DorInfoText(c), 3);
        ASSERT_TRUE(p.ok()) << mivo::DropFileMessage("DORINFO3.DEF", p.problem);
        EXPECT_EQ(p.call.kind, DropFileKind::DorInfo);
        EXPECT_EQ(p.call.software, "The Other BBS");
        EXPECT_EQ(p.call.line, CallerLineKind::ComPort);
        EXPECT_EQ(p.call.comPort, 1);
        EXPECT_EQ(p.call.speed, 38400u);
        EXPECT_EQ(p.call.userName, "John Smith");
        EXPECT_EQ(p.call.userHandle, "");
        EXPECT_EQ(p.call.userLocation, "Springfield");
        EXPECT_EQ(p.call.terminal, DropTerminal::Ansi);
        EXPECT_EQ(p.call.security, 30);
        EXPECT_EQ(p.call.minutesLeft, 25);
        EXPECT_EQ(p.call.node, 3) << "the node comes from the file's name";
    }
}

TEST(DorInfo, NamesPortsGraphicsAndBadLines) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> lines;
        std::function<void(const mivo::DropFileCall&)> check;
    };
    auto terminal = [](DropTerminal t) { return [t](const mivo::DropFileCall& c) { EXPECT_EQ(c.terminal, t); }; };
    // The two name lines are trimmed, joined with one blank, and taken once if they are equal
    // after trimming, letter case included. In the long case 254 letters, a blank and Smith make
    // 260 characters; the cut at 255 leaves the blank at the end, and it goes too, so 254 remain.
    // The baud line is read up to its first non-digit, unlike the one in DOOR32.SYS, where a tail
    // is a problem.
    const Case cases[] = {
        {"first and last name", {{7, "JOHN"}, {8, "SMITH"}},
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.userName, "JOHN SMITH"); }},
        {"blanks around the names", {{7, "  John "}, {8, " Smith  "}},
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.userName, "John Smith"); }},
        {"first name alone", {{7, "Sysop"}, {8, ""}},
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.userName, "Sysop"); }},
        {"last name alone", {{7, ""}, {8, "Smith"}},
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.userName, "Smith"); }},
        {"one user name written as first and last name", {{7, "Zorro42"}, {8, "Zorro42"}},
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.userName, "Zorro42"); }},
        {"a whole name written twice", {{7, "Carla Walltest "}, {8, " Carla Walltest"}},
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.userName, "Carla Walltest"); }},
        {"names that differ in case are two", {{7, "Lee"}, {8, "LEE"}},
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.userName, "Lee LEE"); }},
        {"first and last name cut together at 255, no blank left at the end",
         {{7, std::string(254, 'a')}, {8, "Smith"}},
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.userName, std::string(254, 'a')); }},
        {"COM0 is local", {{4, "COM0"}},
         [](const mivo::DropFileCall& c) { EXPECT_EQ(c.line, CallerLineKind::Local); }},
        {"0 BAUD", {{5, "0 BAUD,N,8,1"}}, [](const mivo::DropFileCall& c) { EXPECT_EQ(c.speed, 0u); }},
        {"a bare baud rate", {{5, "2400"}}, [](const mivo::DropFileCall& c) { EXPECT_EQ(c.speed, 2400u); }},
        {"graphics 0", {{10, "0"}}, terminal(DropTerminal::Plain)},
        {"graphics 1", {{10, "1"}}, terminal(DropTerminal::Ansi)},
        {"graphics 2 is ANSI colour, never AVATAR", {{10, "2"}}, terminal(DropTerminal::Ansi)},
        {"graphics 3", {{10, "3"}}, terminal(DropTerminal::Rip)},
        {"graphics 7", {{10, "7"}}, terminal(DropTerminal::Plain)},
    };
    const std::string base = fixtures::DorInfoText(fixtures::DropCaller{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = base;
        // Replacing a line does not move the others, so the pairs can be applied one after another
        // by their numbers in the base.
        for (const auto& [line, value] : c.lines) text = WithLine(text, line, value);
        const DropFileParse p = mivo::ParseDorInfo(text, 1);
        ASSERT_TRUE(p.ok()) << mivo::DropFileMessage("DORINFO1.DEF", p.problem);
        c.check(p.call);
    }
    // The port has to be written as COM and a number here, so a bare 1 is refused. The baud line
    // may have text behind its digits but not in place of them.
    ExpectProblems(DropFileKind::DorInfo, base,
                   {
                       {"COM port as a number", 4, "1", DropFileError::BadComPort},
                       {"no baud digits", 5, "BAUD,N,8,1", DropFileError::NotANumber},
                       {"graphics text", 10, "ANSI", DropFileError::NotANumber},
                       {"security with a tail", 11, "10x", DropFileError::NotANumber},
                       {"minutes negative", 12, "-1", DropFileError::NotANumber},
                   });
    const DropFileParse nameless = mivo::ParseDorInfo(WithLine(WithLine(base, 7, ""), 8, ""), 1);
    EXPECT_EQ(nameless.problem.error, DropFileError::NoName);
    EXPECT_EQ(nameless.problem.line, 7);
    // Line 13 (the FOSSIL flag) is not needed.
    ExpectShortFilesNamed(DropFileKind::DorInfo, base, {1, 4, 5, 7, 8, 9, 10, 11, 12});
}

// A file with a problem still tells what its lines before the problem
// gave: where the caller is, and the node, so that the caller can be told
// and the log line names the right node.
TEST(DropFileProblems, TheCallersLineAndNodeReadBeforeTheProblemAreKept) {
    struct Case {
        const char* name;
        DropFileKind kind;
        std::string text;
        CallerLineKind line;
        uint8_t node;
    };
    fixtures::DropCaller c;
    // Node 4 in the file, 6 handed to the parser and 1 as the default are three different numbers,
    // so the node in a result tells where it came from.
    c.node = 4;
    c.comPort = 2;
    const Case cases[] = {
        {"DOOR.SYS, a bad line after the port and the node", DropFileKind::DoorSys,
         WithLine(fixtures::DoorSysText(c), 19, "lots"), CallerLineKind::ComPort, 4},
        {"DOOR.SYS, a bad port line", DropFileKind::DoorSys, WithLine(fixtures::DoorSysText(c), 1, "LPT1:"),
         CallerLineKind::Local, 1},
        {"DOOR32.SYS, no handle and a bad name line", DropFileKind::Door32Sys,
         WithLine(WithLine(WithLine(fixtures::Door32SysText(c), 2, "-1"), 6, ""), 7, ""), CallerLineKind::Stdio, 1},
        {"DOOR32.SYS, a bad comm type", DropFileKind::Door32Sys, WithLine(fixtures::Door32SysText(c), 1, "x"),
         CallerLineKind::Local, 1},
        {"DORINFO, a bad graphics line", DropFileKind::DorInfo, WithLine(fixtures::DorInfoText(c), 10, "ANSI"),
         CallerLineKind::ComPort, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const DropFileParse p = mivo::ParseDropFile(k.kind, k.text, 6);
        // EXPECT and not ASSERT: the fields below are meant to be read although the parse failed.
        EXPECT_FALSE(p.ok());
        EXPECT_EQ(p.call.line, k.line);
        EXPECT_EQ(p.call.node, k.node);
    }
}

// The three files ENiGMA½ wrote for one caller, byte for byte: one user
// name ("Zorro42") and a real name, COM1 for the pty it runs the door on,
// DOOR32.SYS with no handle, and DORINFO's graphics 2 for ANSI.
TEST(DropFilesOfALinuxBbs, EnigmasFilesAreReadAsItMeansThem) {
    struct Case {
        const char* file;
        CallerLineKind line;
        const char* name;
        const char* handle;
        const char* location;
        uint32_t speed;
        uint16_t security;
        uint16_t minutes;
    };
    // The expected values differ by file because the formats do: DOOR32.SYS has no location,
    // DORINFO no handle, and its name is the user name written on both name lines and taken once.
    // Speed and minutes are compared with what each file itself says.
    const Case cases[] = {
        {"DOOR.SYS", CallerLineKind::ComPort, "Carla Walltest", "Zorro42", "Testville", 57600, 100, 256},
        {"door32.sys", CallerLineKind::Stdio, "Carla Walltest", "Zorro42", "", 115200, 100, 546},
        {"DORINFO1.DEF", CallerLineKind::ComPort, "Zorro42", "", "Testville", 57600, 100, 546},
    };
    // MIVO_SOURCE_DIR has to be a string literal set by the build, so that the files are found
    // from whatever directory the test runs in.
    const std::string dir = std::string(MIVO_SOURCE_DIR) + "/tests/fixtures/enigma/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Binary mode keeps the CR LF on systems where a text stream would turn it into LF. A file
        // that cannot be opened gives an empty text, and the check for CR LF below stops on that
        // as well.
        std::ifstream in(dir + c.file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_NE(text.find("\r\n"), std::string::npos) << "the file as the BBS wrote it, CR LF";
        DropFileKind kind = DropFileKind::Door32Sys;
        uint8_t node = 0;
        // The kind and node come from the name as they would for a real call, so this test covers
        // the path from file name to call and not the parser alone.
        ASSERT_TRUE(mivo::DropFileKindOf(c.file, &kind, &node));
        const DropFileParse p = mivo::ParseDropFile(kind, text, node);
        ASSERT_TRUE(p.ok()) << mivo::DropFileMessage(c.file, p.problem);
        EXPECT_EQ(p.call.line, c.line);
        // The port is compared only for the files that give one; DOOR32.SYS has no COM port line.
        if (c.line == CallerLineKind::ComPort) {
            EXPECT_EQ(p.call.comPort, 1);
        }
        EXPECT_EQ(p.call.userName, c.name);
        EXPECT_EQ(p.call.userHandle, c.handle);
        EXPECT_EQ(p.call.userLocation, c.location);
        EXPECT_EQ(p.call.speed, c.speed);
        EXPECT_EQ(p.call.security, c.security);
        EXPECT_EQ(p.call.minutesLeft, c.minutes);
        EXPECT_EQ(p.call.terminal, DropTerminal::Ansi);
        // Node 1 has two sources here: the digit in DORINFO1.DEF, and a line inside the other two
        // files, for which the name gave 0.
        EXPECT_EQ(p.call.node, 1);
    }
}

TEST(DropFileMessages, TheSysopReadsWhatIsWrongAndWhere) {
    using mivo::DropFileProblem;
    // The problem is built by hand from error, line and the name of the line, so the wording is
    // tested apart from the parsers.
    struct Case {
        DropFileProblem problem;
        const char* message;
    };
    const Case cases[] = {
        {{DropFileError::UnknownName, 0, ""},
         "\xFE Unknown drop file CALLER.TXT (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)"},
        {{DropFileError::CannotOpen, 0, ""}, "\xFE Error opening CALLER.TXT! (READ)"},
        {{DropFileError::MissingLine, 9, "minutes left"}, "\xFE CALLER.TXT ends before line 9 (minutes left)"},
        {{DropFileError::NotANumber, 2, "comm handle"}, "\xFE CALLER.TXT line 2 (comm handle) is not a number"},
        {{DropFileError::OutOfRange, 11, "node number"}, "\xFE CALLER.TXT line 11 (node number) is out of range"},
        {{DropFileError::BadComPort, 1, "COM port"}, "\xFE CALLER.TXT line 1 (COM port) names no COM port"},
        {{DropFileError::BadHandle, 2, "comm handle"},
         "\xFE CALLER.TXT line 2 (comm handle) is below -1: no descriptor has such a number"},
        {{DropFileError::NoName, 6, "real name"}, "\xFE CALLER.TXT names no caller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The full path goes in, and the message must show the file name alone, without its
        // directory.
        EXPECT_EQ(mivo::DropFileMessage("/srv/bbs/node1/CALLER.TXT", c.problem), c.message);
    }
}

}  // namespace
