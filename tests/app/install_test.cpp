// The door installed as a Linux program: cmake --install puts the programs,
// the demo files and a manual page under the prefix; the installed door
// answers --help and --version without touching a file, and the installed
// launcher finds the door and the demo files beside itself.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/support/processes.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every path below a directory.
std::set<std::string> Tree(const fs::path& dir) {
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(dir)) paths.insert(fs::relative(e.path(), dir).string());
    return paths;
}

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/wallinstall.XXXXXX";
        prefix_ = mkdtemp(tmpl);
        const std::string command = std::string("'") + MIVO_CMAKE_COMMAND + "' --install '" + MIVO_BUILD_DIR +
                                    "' --prefix '" + prefix_.string() + "' >'" + prefix_.string() + ".log' 2>&1";
        installed_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        fs::remove_all(prefix_);
        fs::remove(prefix_.string() + ".log");
    }
    void SetUp() override { ASSERT_TRUE(installed_) << ReadAll(prefix_.string() + ".log"); }

    static fs::path prefix_;
    static bool installed_;
};
fs::path Installed::prefix_;
bool Installed::installed_ = false;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs a command in a directory of its own with nothing of a BBS around.
Outcome RunIn(const fs::path& dir, const std::string& command) {
    Outcome r;
    const std::string line = "cd '" + dir.string() + "' && env -u RA -u MIVO_COM1 " + command + " >'" + dir.string() +
                             "/../out' 2>'" + dir.string() + "/../err' </dev/null";
    r.status = std::system(line.c_str());
    r.out = ReadAll(dir / ".." / "out");
    r.err = ReadAll(dir / ".." / "err");
    return r;
}

}  // namespace

TEST_F(Installed, ThePrefixHoldsTheProgramsTheDemoFilesAndTheManual) {
    for (const char* file : {"bin/walltalk", "bin/walltalk-nodes", "bin/mkbbs", "bin/mklang", "bin/mkdropfile",
                             "share/walltalk/Walltalk.ans", "share/walltalk/english.txt",
                             "share/man/man1/walltalk.1"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
    }
    for (const char* program : {"bin/walltalk", "bin/walltalk-nodes", "bin/mkbbs", "bin/mklang"})
        EXPECT_EQ(access((prefix_ / program).c_str(), X_OK), 0) << program;
    EXPECT_EQ(ReadAll(prefix_ / "share/walltalk/Walltalk.ans"), ReadAll(std::string(MIVO_SOURCE_DIR) + "/tools/demo/Walltalk.ans"));
}

TEST_F(Installed, TheManualPageRendersWithEverySection) {
    if (!testsupport::HaveProgram("man")) GTEST_SKIP() << "man is not installed";
    const std::string rendered = testsupport::Shell("MANWIDTH=80 LC_ALL=C.UTF-8 man -l '" +
                                                (prefix_ / "share/man/man1/walltalk.1").string() + "' 2>&1");
    // Words as they read, whatever the line breaks and the justification.
    std::string words;
    for (char ch : rendered) {
        if (ch == '\b') {   // overstrike for bold and underline
            if (!words.empty()) words.pop_back();
            continue;
        }
        const bool blank = ch == ' ' || ch == '\n' || ch == '\t';
        if (!blank) words += ch;
        else if (!words.empty() && words.back() != ' ') words += ' ';
    }
    const std::string& page = words;
    for (const char* text : {"NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS", "SYSOP KEYS",
                             "EXAMPLES", "MIVO_COMn", "fd:N", "MIVO_CALLER_CHARSET", "MIVO_DRIVE_X", "MIVO_HEADLESS",
                             "MIVO_LANGUAGE", "MIVO_SYSOP_SCREEN", "WALLTALK.DAT", "EXITINFO.BBS", "Alt-J",
                             "Press Enter"}) {
        EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << rendered;
    }
    EXPECT_EQ(page.find("warning"), std::string::npos) << rendered;
}

TEST_F(Installed, HelpAndVersionAnswerOnStandardOutputAndTouchNothing) {
    // The door reached through a link in a directory of its own, where a
    // run would create its wall and its log.
    const fs::path top = prefix_ / "try";
    const fs::path door = top / "door";
    fs::create_directories(door);
    fs::create_symlink(prefix_ / "bin" / "walltalk", door / "walltalk");
    const std::set<std::string> before = Tree(prefix_);
    struct Case {
        const char* args;
        const char* says;
    };
    for (const Case& c : {Case{"--version", "walltalk 3.0"}, Case{"-V", "walltalk 3.0"},
                          Case{"--help", "usage: walltalk"}, Case{"-h", "--dropfile FILE"}}) {
        SCOPED_TRACE(c.args);
        const Outcome r = RunIn(door, "./walltalk " + std::string(c.args));
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), 0);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("No BBS"), std::string::npos);
        fs::remove(top / "out");
        fs::remove(top / "err");
        EXPECT_EQ(Tree(prefix_), before) << "nothing is created";
    }
    for (const char* args : {"--colour", "-d", "--dropfile=", "stray"}) {
        SCOPED_TRACE(args);
        const Outcome r = RunIn(door, "./walltalk " + std::string(args));
        EXPECT_EQ(WEXITSTATUS(r.status), 2);
        EXPECT_NE(r.err.find("walltalk: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        fs::remove(top / "out");
        fs::remove(top / "err");
        EXPECT_EQ(Tree(prefix_), before) << "nothing is created";
    }
    // Without arguments it is the door as the BBS starts it: here no BBS.
    const Outcome r = RunIn(door, "MIVO_HEADLESS=1 ./walltalk");
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_NE(r.err.find("No BBS system detected, halting !"), std::string::npos) << r.err;
    fs::remove_all(top);
}

TEST_F(Installed, TheLauncherFindsTheDoorAndTheDemoFilesBesideItself) {
    const fs::path set = prefix_ / "telnet";
    const Outcome r = RunIn(prefix_, "timeout -s INT 4 bin/walltalk-nodes --port 0 --dir '" + set.string() + "'");
    EXPECT_NE(r.out.find("door " + (prefix_ / "bin" / "walltalk").string()), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("stopped"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(ReadAll(set / "door" / "Walltalk.ans"), ReadAll(prefix_ / "share/walltalk/Walltalk.ans"));
    EXPECT_EQ(fs::read_symlink(set / "door" / "walltalk"), prefix_ / "bin" / "walltalk");
    EXPECT_GT(fs::file_size(set / "bbs" / "ENGLISH.RAL"), 1000u) << "the demo language's prompts";
    fs::remove_all(set);
}
