// External programs run without a shell, and run-time error addresses that
// addr2line can take back to a source line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/platform.h"
#include "platform/testing/testing.h"

namespace plat {
namespace {

TEST(SplitArguments, SpacesSeparateAndEmptyPiecesGo) {
    struct Case {
        const char* params;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"2 25", {"2", "25"}},
        {"  John   Smith ", {"John", "Smith"}},
        {"/C\tDIR", {"/C\tDIR"}},  // only the space separates
        {"a;rm -rf", {"a;rm", "-rf"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitArguments(c.params), c.args) << '"' << c.params << '"';
}

class CountingRenderer : public Renderer {
public:
    void Draw(const Console&) override {}
    void Suspend() override { ++suspends; }
    void Resume() override { ++resumes; }
    void Close() override {}
    int suspends = 0, resumes = 0;
};

TEST(RunProgram, ExitStatusArgumentsAndProgramsThatCannotStart) {
    testing::TestDevices dev;
    CountingRenderer renderer;
    Dev().renderer = &renderer;

    EXPECT_EQ(RunProgram("/bin/sh", {"-c", "exit 3"}), 3);
    EXPECT_EQ(renderer.suspends, 1);
    EXPECT_EQ(renderer.resumes, 1) << "the sysop's screen comes back after the program";

    // The arguments reach the program as they are: no shell reads a name
    // that a star code put into the command.
    EXPECT_EQ(RunProgram("/bin/sh", {"-c", "[ \"$1\" = 'Joe;exit' ] && [ $# = 1 ] && exit 7", "sh", "Joe;exit"}), 7);

    EXPECT_EQ(RunProgram("/no/such/program", {}), -1);
    EXPECT_EQ(RunProgram("/etc/hostname", {}), -1) << "a file that is not a program";
    EXPECT_EQ(RunProgram("/bin/sh", {"-c", "kill -9 $$"}), 128 + 9);

    setenv("MIVO_DRIVE_X", "/", 1);
    EXPECT_EQ(RunProgram("X:\\BIN\\SH", {"-c", "exit 4"}), 4) << "DOS names reach programs too";
    unsetenv("MIVO_DRIVE_X");
    EXPECT_EQ(RunProgram("X:\\BIN\\SH", {"-c", "exit 4"}), -1);
    EXPECT_EQ(renderer.suspends, renderer.resumes);
}

int callLine = 0;

__attribute__((noinline)) uint32_t AddressOfMyCaller() {
    return RelativeCodeAddress(__builtin_return_address(0));
}

// A program gets the standard three descriptors and the caller's line, not
// the door's own (its wake-up pipe, the sysop's terminal, files) nor what
// the BBS left open without meaning it for the program.
TEST(RunProgram, ProgramsGetOnlyTheStandardThreeAndTheCallersLine) {
    testing::TestDevices dev;
    int stray[2];
    ASSERT_EQ(pipe(stray), 0);   // inherited by exec, as a careless parent leaves them
    int line[2];
    ASSERT_EQ(pipe(line), 0);
    NoteCallerLine(line[1]);
    char out[] = "/tmp/mivo-fds-XXXXXX";
    const int outFd = mkstemp(out);
    ASSERT_GE(outFd, 0);
    close(outFd);
    ASSERT_EQ(RunProgram("/bin/sh", {"-c", "ls /proc/$$/fd > \"$1\"", "sh", out}), 0);
    FILE* f = std::fopen(out, "r");
    ASSERT_NE(f, nullptr);
    std::vector<int> fds;
    int fd;
    while (std::fscanf(f, "%d", &fd) == 1) fds.push_back(fd);
    std::fclose(f);
    std::remove(out);
    // The shell's own descriptor for the redirection is 1; ls opens the
    // directory it lists as one more.
    std::vector<int> expected = {0, 1, 2, line[1]};
    std::vector<int> unexpected;
    for (int n : fds) {
        if (std::find(expected.begin(), expected.end(), n) == expected.end()) unexpected.push_back(n);
    }
    EXPECT_LE(unexpected.size(), 1u) << "only the descriptor ls lists with is extra";
    for (int n : {stray[0], stray[1], line[0]}) {
        EXPECT_EQ(std::find(fds.begin(), fds.end(), n), fds.end()) << "descriptor " << n << " was handed on";
    }
    EXPECT_NE(std::find(fds.begin(), fds.end(), line[1]), fds.end()) << "the caller's line is handed on";
    for (int n : {stray[0], stray[1], line[0], line[1]}) close(n);
}

TEST(RelativeCodeAddress, Addr2lineFindsTheCallingLine) {
    if (std::system("addr2line --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no addr2line here";
    callLine = __LINE__ + 1;
    const uint32_t address = AddressOfMyCaller();
    char command[256];
    std::snprintf(command, sizeof command, "addr2line -e /proc/%d/exe 0x%x 2>/dev/null", static_cast<int>(getpid()),
                  address);
    FILE* out = popen(command, "r");
    ASSERT_NE(out, nullptr);
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, out) != nullptr;
    pclose(out);
    ASSERT_TRUE(got);
    EXPECT_NE(std::string(line).find("process_test.cpp:" + std::to_string(callLine)), std::string::npos) << line;
}

}  // namespace
}  // namespace plat

namespace plat {
namespace {

TEST(ProgramPath, NamesThisProgramInAFormTheFileLayerReads) {
    const std::string self = ProgramPath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.front(), '\\') << "a full name: " << self;
    const size_t cut = self.find_last_of('\\');
    EXPECT_EQ(self.substr(cut + 1), "test_platform");
    // The program's directory, cut back to its last backslash as the kit
    // does, leads the file layer to the program.
    EXPECT_TRUE(FileExists(self.substr(0, cut + 1) + "TEST_PLATFORM"));
}

}  // namespace
}  // namespace plat
