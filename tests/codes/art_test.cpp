// Real ANSI art written to an ANSI caller: the local console must show what
// the caller's terminal shows. (cl-al02.ans is left out: its rows fill all 80
// columns before their CR LF, where the PC console has already wrapped and a
// VT-style terminal has not, so the two part by design, not by a fault.)
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/term/vterm_screen.h"
#include "codes_fixture.h"

namespace {

class Art : public codes_test::OutputFixture {};

TEST_F(Art, ConsoleMatchesTheCallersTerminal) {
    for (const char* name : {"bs-ansilove.ans", "n-silove.ans"}) {
        std::ifstream in(std::string(MIVO_SOURCE_DIR) + "/fuzz/corpus/output_path/" + name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        std::string art((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        art.resize(art.find('\x1A') == std::string::npos ? art.size() : art.find('\x1A'));   // the SAUCE record
        mivo::ResetKit();
        mivo::ExitInfo.SetStatusPage(10);
        mivo::SetFossilPort(0);
        mivo::FossilInit();
        mivo::Kit.DoorStarted = true;
        mivo::ExitInfo.SetTimeLeft(60);
        mivo::Screen.AnsiMode = true;
        td.console.ClearWindow();
        mivo::InstallDoorDevice();
        Remote();
        for (size_t i = 0; i < art.size(); i += 200) mivo::Write(art.substr(i, 200));
        termtest::AnsiTerminal terminal;
        terminal.Feed(Remote());
        EXPECT_EQ(termtest::ScreenDifferences(termtest::FromConsole(td.console), terminal.Screen()), "") << name;
        mivo::ResetKit();
    }
}

}  // namespace
