// The door installed as a Linux program: cmake --install puts the programs,
// the demo files and a manual page under the prefix; the installed door
// answers --help and --version without touching a file, and the installed
// launcher finds the door and the demo files beside itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/support/processes.h"
#include "tests/support/telnet_caller.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error, and binary mode leaves every
// byte as it is.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The command that installs the build into a prefix as `cmake --install
// BUILD --prefix PREFIX` does, except that the list of the files it put in
// place is written beside the prefix (PREFIX.install_manifest.txt): cmake
// --install writes it into the build directory, where the tests leave
// nothing, and several test programs install from the same build at once.
// Empty when the build's install script has no such list to move.
std::string InstallCommand(const fs::path& prefix) {
    std::string script = ReadAll(fs::path(MIVO_BUILD_DIR) / "cmake_install.cmake");
    const std::string inBuild = std::string("\"") + MIVO_BUILD_DIR + "/${CMAKE_INSTALL_MANIFEST}\"";
    const size_t at = script.find(inBuild);
    if (at == std::string::npos) return {};
    script.replace(at, inBuild.size(), "\"" + prefix.string() + ".${CMAKE_INSTALL_MANIFEST}\"");
    const fs::path file = prefix.string() + ".install.cmake";
    std::ofstream(file) << script;
    return std::string("'") + MIVO_CMAKE_COMMAND + "' -DCMAKE_INSTALL_PREFIX='" + prefix.string() + "' -P '" +
           file.string() + "'";
}

// Every path below a directory.
std::set<std::string> Tree(const fs::path& dir) {
    std::set<std::string> paths;
    // The paths are relative, so two snapshots compare by layout alone. fs::relative resolves
    // symbolic links, so a link is entered under its target's path, and the set keeps one entry
    // for both.
    for (const auto& e : fs::recursive_directory_iterator(dir)) paths.insert(fs::relative(e.path(), dir).string());
    return paths;
}

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/wallinstall.XXXXXX";
        prefix_ = mkdtemp(tmpl);
        const std::string install = InstallCommand(prefix_);
        installed_ = !install.empty() &&
                     std::system((install + " >'" + prefix_.string() + ".log' 2>&1").c_str()) == 0;
        if (install.empty()) std::ofstream(prefix_.string() + ".log") << "the build's cmake_install.cmake names no manifest\n";
    }
    static void TearDownTestSuite() {
        fs::remove_all(prefix_);
        for (const char* beside : {".log", ".install.cmake", ".install_manifest.txt"}) fs::remove(prefix_.string() + beside);
    }
    void SetUp() override { ASSERT_TRUE(installed_) << ReadAll(prefix_.string() + ".log"); }

    static fs::path prefix_;
    static bool installed_;
};
fs::path Installed::prefix_;
bool Installed::installed_ = false;

// The status is the raw value from std::system, to be read with WIFEXITED and WEXITSTATUS; an exit
// code of 2 is not the number 2 in here.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs a command in dir with nothing of a BBS around. What it writes goes
// to files in a directory of its own, never beside dir, where another run
// of the tests (another build on the same machine) may write at the same
// time.
Outcome RunIn(const fs::path& dir, const std::string& command) {
    Outcome r;
    char tmpl[] = "/tmp/wallrun.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return r;
    const fs::path outputs = tmpl;
    const std::string line = "cd '" + dir.string() + "' && env -u RA -u MIVO_COM1 " + command + " >'" +
                             (outputs / "out").string() + "' 2>'" + (outputs / "err").string() + "' </dev/null";
    r.status = std::system(line.c_str());
    r.out = ReadAll(outputs / "out");
    r.err = ReadAll(outputs / "err");
    fs::remove_all(outputs);
    return r;
}

}  // namespace

TEST_F(Installed, ThePrefixHoldsTheProgramsTheDemoFilesAndTheManual) {
    for (const char* file : {"bin/walltalk", "bin/walltalk-nodes", "bin/walltalk-watch", "bin/walltalk-wall",
                             "bin/mkbbs", "bin/mklang", "bin/mkdropfile", "share/walltalk/Walltalk.ans",
                             "share/walltalk/english.txt", "share/walltalk/walltalk.socket",
                             "share/walltalk/walltalk@.service", "share/man/man1/walltalk.1"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
    }
    for (const char* program :
         {"bin/walltalk", "bin/walltalk-nodes", "bin/walltalk-watch", "bin/walltalk-wall", "bin/mkbbs", "bin/mklang"})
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
                             "MIVO_LANGUAGE", "MIVO_SYSOP_SCREEN", "MIVO_CONSOLE_SOCKET", "WALLTALK.DAT",
                             "EXITINFO.BBS", "Alt-J", "Press Enter", "walltalk-watch(1)"}) {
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
        EXPECT_EQ(Tree(prefix_), before) << "nothing is created";
    }
    for (const char* args : {"--colour", "-d", "--dropfile=", "stray"}) {
        SCOPED_TRACE(args);
        const Outcome r = RunIn(door, "./walltalk " + std::string(args));
        EXPECT_EQ(WEXITSTATUS(r.status), 2);
        EXPECT_NE(r.err.find("walltalk: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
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
    // No door, title or prompts are named, so the launcher has to find them from its own place,
    // although it is started by a relative path. After four seconds timeout sends SIGINT, the
    // signal a Ctrl-C gives, and the launcher can still report that it stopped.
    const Outcome r = RunIn(prefix_, "timeout -s INT 4 bin/walltalk-nodes --port 0 --dir '" + set.string() + "'");
    EXPECT_NE(r.out.find("door " + (prefix_ / "bin" / "walltalk").string()), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("stopped"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(ReadAll(set / "door" / "Walltalk.ans"), ReadAll(prefix_ / "share/walltalk/Walltalk.ans"));
    // The door's directory holds a link to the installed program, not a copy of it.
    EXPECT_EQ(fs::read_symlink(set / "door" / "walltalk"), prefix_ / "bin" / "walltalk");
    EXPECT_GT(fs::file_size(set / "bbs" / "ENGLISH.RAL"), 1000u) << "the demo language's prompts";
    fs::remove_all(set);
}

namespace {

// A manual page as it reads: the words, whatever the line breaks, the
// justification and the overstrike for bold and underline.
std::string Rendered(const fs::path& page, std::string* raw = nullptr) {
    const std::string rendered =
        testsupport::Shell("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l '" + page.string() + "' 2>&1");
    if (raw) *raw = rendered;
    std::string words;
    for (char ch : rendered) {
        if (ch == '\b') {
            if (!words.empty()) words.pop_back();
            continue;
        }
        const bool blank = ch == ' ' || ch == '\n' || ch == '\t';
        if (!blank) words += ch;
        else if (!words.empty() && words.back() != ' ') words += ' ';
    }
    return words;
}

}  // namespace

// Every program that is installed has its manual page, which renders
// without a warning, names the program and says how it ends.
TEST_F(Installed, EveryProgramHasAManualPage) {
    if (!testsupport::HaveProgram("man")) GTEST_SKIP() << "man is not installed";
    size_t programs = 0;
    for (const auto& e : fs::directory_iterator(prefix_ / "bin")) {
        const std::string program = e.path().filename().string();
        SCOPED_TRACE(program);
        ++programs;
        const fs::path page = prefix_ / "share/man/man1" / (program + ".1");
        ASSERT_TRUE(fs::is_regular_file(page)) << "no manual page for " << program;
        std::string raw;
        const std::string words = Rendered(page, &raw);
        EXPECT_NE(words.find("NAME " + program + " - "), std::string::npos) << raw;
        for (const char* section : {"SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "SEE ALSO"})
            EXPECT_NE(words.find(section), std::string::npos) << section << "\n" << raw;
        EXPECT_EQ(words.find("warning"), std::string::npos) << raw;
    }
    EXPECT_GE(programs, 1u);
}

// The watcher's page says how to watch a node, who may, and how to leave.
TEST_F(Installed, TheWatchersManualPageSaysHowToWatchANode) {
    if (!testsupport::HaveProgram("man")) GTEST_SKIP() << "man is not installed";
    std::string raw;
    const std::string words = Rendered(prefix_ / "share/man/man1/walltalk-watch.1", &raw);
    for (const char* text : {"OPTIONS", "ACCESS", "EXAMPLES", "MIVO_CONSOLE_SOCKET", "DIR/nodes/n/console.sock",
                             "Ctrl-] leaves", "--watch-only", "Alt-C", "0660"})
        EXPECT_NE(words.find(text), std::string::npos) << text << "\n" << raw;
}

// cmake --build build --target uninstall runs cmake/Uninstall.cmake on the
// build's install manifest; here it runs on a manifest of this install's own
// (other tests install from the same build meanwhile): nothing installed is
// left, and the program's own data directory goes with its files.
TEST_F(Installed, UninstallRemovesWhatWasInstalled) {
    const std::string log = ReadAll(prefix_.string() + ".log");
    std::string manifest;
    size_t files = 0;
    for (size_t at = 0; (at = log.find("-- Installing: ", at)) != std::string::npos;) {
        const size_t end = log.find('\n', at);
        manifest += log.substr(at + 15, end - at - 15) + "\n";
        ++files;
        at = end;
    }
    ASSERT_GE(files, 10u) << log;
    const fs::path list = prefix_.string() + ".manifest";
    std::ofstream(list) << manifest;
    const std::string out = testsupport::Shell(std::string("'") + MIVO_CMAKE_COMMAND + "' -DMANIFEST='" + list.string() +
                                               "' -P '" + MIVO_SOURCE_DIR + "/cmake/Uninstall.cmake' 2>&1; echo rc=$?");
    fs::remove(list);
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    for (const std::string& path : Tree(prefix_)) {
        EXPECT_FALSE(fs::is_regular_file(prefix_ / path)) << path << " is left";
    }
    EXPECT_FALSE(fs::exists(prefix_ / "share" / "walltalk"));
    EXPECT_TRUE(fs::exists(prefix_ / "bin")) << "the prefix's own directories stay";
    const std::string missing = testsupport::Shell(std::string("'") + MIVO_CMAKE_COMMAND +
                                                   "' -DMANIFEST=/nonexistent/install_manifest.txt -P '" + MIVO_SOURCE_DIR +
                                                   "/cmake/Uninstall.cmake' 2>&1; echo rc=$?");
    EXPECT_NE(missing.find("No install manifest"), std::string::npos) << missing;
    EXPECT_EQ(missing.find("rc=0"), std::string::npos) << missing;
}

// An upgrade while a caller is in the door: cmake --install puts a new file
// in place of the program (never writes into the running one), the caller's
// door goes on to its normal end, and the next caller gets the new one.
TEST_F(Installed, AnUpgradeWhileACallerIsInTheDoorLeavesHisDoorRunning) {
    const fs::path set = prefix_ / "upgrade";
    const fs::path out = prefix_.string() + ".launcher";
    const pid_t launcher = fork();
    if (launcher == 0) {
        const std::string line = "exec '" + (prefix_ / "bin/walltalk-nodes").string() + "' --port 0 --dir '" +
                                 set.string() + "' --log '" + out.string() + "'";
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int port = 0;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadAll(out).find("127.0.0.1:") != std::string::npos; }, 10));
    const std::string said = ReadAll(out);
    port = std::atoi(said.c_str() + said.find("127.0.0.1:") + 10);
    {
        testsupport::Caller caller;
        ASSERT_TRUE(caller.Connect(port));
        ASSERT_TRUE(caller.LogIn(testsupport::Caller::Terminal::Utf8, "Early Caller"));
        ASSERT_TRUE(caller.WaitFor("BRINDLE")) << caller.Got();

        struct stat before {};
        ASSERT_EQ(stat((prefix_ / "bin/walltalk").c_str(), &before), 0);
        // An older file in its place, as an earlier version left it.
        const timespec old[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (prefix_ / "bin/walltalk").c_str(), old, 0), 0);
        const std::string again = testsupport::Shell(InstallCommand(prefix_) + " 2>&1; echo rc=$?");
        EXPECT_NE(again.find("Installing: " + (prefix_ / "bin/walltalk").string()), std::string::npos) << again;
        EXPECT_NE(again.find("rc=0"), std::string::npos) << again;
        struct stat after {};
        ASSERT_EQ(stat((prefix_ / "bin/walltalk").c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "a new file, not the running one written over";

        caller.Send("q");
        EXPECT_TRUE(caller.WaitClosed());
        EXPECT_NE(caller.Got().find("\x1B[25;1H\r\n"), std::string::npos) << "the door ended as it does";
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadAll(out).find("node 1: caller left\n") != std::string::npos; }, 10))
        << ReadAll(out);
    kill(launcher, SIGTERM);
    waitpid(launcher, nullptr, 0);
    fs::remove(out);
    fs::remove_all(set);
}
