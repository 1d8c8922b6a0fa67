// Messages other nodes leave for this one, shown after each clear.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kit/radata/radata.h"
#include "tests/term/term_fixture.h"

namespace {

using namespace mivo;
using termtest::Terminal;
using termtest::TermTest;
using termtest::Visible;

// A colon rubbed out by backspace, space, backspace, then colour 0;36, clear and home. A shown
// message is framed by two of these, one before its text and one after it.
const std::string kAnsiClear = ":\x08 \x08\x1B[0;36m\x1B[2J\x1B[H";

// Gives each test its own message directory and an ANSI caller on node 2, so a file left as
// NODE2.RA is the one a clear looks for.
class NodeMessageTest : public TermTest {
protected:
    void SetUp() override {
        TermTest::SetUp();
        // A writable array, because mkdtemp puts the final name over the X's in place.
        char pattern[] = "/tmp/nodemsgXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ConfigImage.SetByte(1538, 1);   // multi-line system
        ConfigImage.SetText(3027, 60, dir_);
        Line.NodeNumber = 2;
        ConnectCaller(Terminal::Ansi);
        Start();
    }
    void TearDown() override {
        // A test may have taken the write permission away, and without it the files inside could
        // not be removed.
        chmod(dir_.c_str(), 0700);
        std::filesystem::remove_all(dir_);
        TermTest::TearDown();
    }
    void Leave(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before the next clear reads it.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    }
    bool Exists(const std::string& name) { return std::filesystem::exists(dir_ + "/" + name); }

    std::string dir_;
};

TEST_F(NodeMessageTest, MessageIsShownAfterTheClearAndDeleted) {
    Leave("NODE2.RA", "Hello from node 1\r\nPress\x01 Enter\r\nlast");
    // Queued beforehand, since the wait for Enter happens inside ClearScreen.
    dev.keyboard.Type("\r");
    ClearScreen();
    EXPECT_EQ(Visible(Sent()), Visible(kAnsiClear + "Hello from node 1\r\nPress Enter\r\nlast\r\n" + kAnsiClear));
    EXPECT_FALSE(Exists("NODE2.RA"));
    EXPECT_EQ(dev.keyboard.Pending(), 0u) << "^A waited for the Enter key";
    EXPECT_EQ(dev.RowText(0), std::string(80, ' ')) << "the screen is clear again afterwards";
}

TEST_F(NodeMessageTest, LinesAreReadAsADosTextFile) {
    // A lone LF, a lone CR and CR LF each end a line. Of the 300 x's, the 45 past the limit are
    // dropped, not carried to the next line.
    Leave("NODE2.RA", "one\ntwo\rthree\r\n" + std::string(300, 'x') + "\r\nafter\x1Anot shown\r\n");
    ClearScreen();
    EXPECT_EQ(Visible(Sent()), Visible(kAnsiClear + "one\r\ntwo\r\nthree\r\n" + std::string(255, 'x') + "\r\nafter\r\n" +
                                       kAnsiClear))
        << "a line keeps 255 characters; ^Z ends the file";
}

TEST_F(NodeMessageTest, OnlyThisNodesFileOnAMultiLineSystem) {
    Leave("NODE3.RA", "for another node\r\n");
    ClearScreen();
    EXPECT_EQ(Visible(Sent()), Visible(kAnsiClear));
    EXPECT_TRUE(Exists("NODE3.RA"));

    Leave("NODE2.RA", "single line system\r\n");
    ConfigImage.SetByte(1538, 0);
    ClearScreen();
    EXPECT_EQ(Visible(Sent()), Visible(kAnsiClear));
    EXPECT_TRUE(Exists("NODE2.RA"));
}

TEST_F(NodeMessageTest, CodesInAMessageCannotActForTheirWriter) {
    Leave("NODE2.RA", "`F14:yellow\x0BX hang-up\x0B!/etc/passwd|\r\n");
    ClearScreen();
    std::string sent = Sent();
    EXPECT_NE(sent.find("\x1B[1;33myellow"), std::string::npos) << "colour codes still work";
    EXPECT_EQ(dev.caller.dtrDrops, 0) << "^KX in another caller's text does not hang up";
    EXPECT_EQ(sent.find("root"), std::string::npos) << "^K! in another caller's text shows no file";
    // The door's own text is trusted again afterwards (and the hang-up
    // then ends the door at the next poll).
    EXPECT_THROW(Write("\x0BX"), DoorEndUnwind);
    EXPECT_EQ(dev.caller.dtrDrops, 1);
}

// A message that clears the screen (`S:) looks for node messages again; it
// must not find itself: each message is shown once.
TEST_F(NodeMessageTest, MessageThatClearsTheScreenIsShownOnce) {
    // \x60 is the backtick. Three clears are expected: the outer one, the one inside the message
    // and the closing one.
    Leave("NODE2.RA", "before\x60S:after\r\n");
    ClearScreen();
    const std::string sent = Visible(Sent());
    EXPECT_EQ(sent, Visible(kAnsiClear + "before:\x08 \x08\x1B[0;36m\x1B[2J\x1B[Hafter\r\n" + kAnsiClear));
    EXPECT_FALSE(Exists("NODE2.RA"));
    EXPECT_EQ(dev.RowText(0), std::string(80, ' '));
}

TEST_F(NodeMessageTest, MessageThatCannotBeDeletedIsShownOnce) {
    Leave("NODE2.RA", "stuck\r\n");
    // Deleting a file needs write permission on its directory, so the message stays readable but
    // cannot be removed.
    chmod(dir_.c_str(), 0555);
    // Root deletes any file: the door then runs as another user meanwhile.
    struct AsNobody {
        // Only the effective user changes; the real one stays root, which lets the destructor
        // switch back, also when the test is skipped, before TearDown needs those rights.
        bool switched = geteuid() == 0 && seteuid(65534) == 0;
        ~AsNobody() {
            if (switched) [[maybe_unused]] int rc = seteuid(0);
        }
    } user;
    // AT_EACCESS tests the effective user; the default would test the real one, still root.
    if (faccessat(AT_FDCWD, dir_.c_str(), W_OK, AT_EACCESS) == 0) {
        GTEST_SKIP() << "running with rights that delete any file";
    }
    ClearScreen();
    EXPECT_EQ(Visible(Sent()), Visible(kAnsiClear + "stuck\r\n" + kAnsiClear));
    ClearScreen();
    EXPECT_EQ(Visible(Sent()), Visible(kAnsiClear)) << "not shown again in this run";
}

}  // namespace
