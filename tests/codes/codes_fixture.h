// The output path in a test process: the platform's twins installed, the
// kit's state at program start, the caller on the port twin.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "platform/testing/testing.h"

namespace codes_test {

class OutputFixture : public ::testing::Test {
protected:
    void SetUp() override {
        mivo::ResetKit();
        mivo::ResetCodeState();
        mivo::Screen = mivo::ScreenState();
        mivo::ExitInfo.Clear();
        mivo::ExitInfo.SetStatusPage(10);
        mivo::ConfigImage.Clear();
        mivo::SetFossilPort(0);
        mivo::FossilInit();
    }

    void TearDown() override { mivo::ResetKit(); }

    // The door running for a caller of the given kind, the door text device
    // behind the standard output.
    void StartDoor(bool ansi, bool avatar) {
        mivo::Kit.DoorStarted = true;
        mivo::ExitInfo.SetTimeLeft(60);
        mivo::ExitInfo.SetUserName("Test Caller");
        mivo::Screen.AnsiMode = ansi;
        mivo::Screen.AvatarMode = avatar;
        mivo::InstallDoorDevice();
        Remote();
    }

    // The interpreters as the door text device runs them, without the codes:
    // the filter's text is sent to the caller and shown on the console.
    void Show(const std::string& bytes) {
        for (char ch : bytes) {
            const mivo::Text out = mivo::AvatarFilter(static_cast<uint8_t>(ch));
            mivo::SendRemote(out);
            for (char o : out) mivo::AnsiLocal(static_cast<uint8_t>(o));
        }
    }

    // The whole byte path of one write: filter, codes, caller, console.
    void Pass(const std::string& bytes) {
        for (char ch : bytes) {
            const mivo::Text out = mivo::AvatarFilter(static_cast<uint8_t>(ch));
            mivo::Text joined;
            // The bytes of a command passed on whole are no codes.
            if (mivo::Interpreters.Avatar.Verbatim()) joined = out;
            else
                for (char o : out) joined += mivo::ExpandCode(static_cast<uint8_t>(o));
            mivo::SendRemote(joined);
            for (char j : joined) mivo::AnsiLocal(static_cast<uint8_t>(j));
        }
    }

    // What the caller received since the last look.
    std::string Remote() { return td.caller.TakeOutput(); }

    // Screen positions from 1, as the kit counts them.
    plat::Cell At(int col, int row) const { return td.console.GetCell(col - 1, row - 1); }
    std::string RowText(int row) const { return td.RowText(row - 1); }
    std::pair<int, int> Cursor() const {
        return {mivo::ConsoleScreenColumn(), mivo::ConsoleScreenRow()};
    }
    void Goto(int col, int row) { td.console.GotoXY(col, row); }
    std::vector<int> Window() const {
        return {td.console.WindowLeft(), td.console.WindowTop(), td.console.WindowRight(), td.console.WindowBottom()};
    }

    // Every row filled with its own letter ('a' for row 1, 'b' for row 2, ...)
    // in attribute 0x07, so moved and untouched cells can be told apart.
    void FillRows() {
        for (int r = 0; r < plat::kRows; ++r)
            for (int c = 0; c < plat::kColumns; ++c)
                td.console.PutCell(c, r, plat::Cell{static_cast<uint8_t>('a' + r), 0x07});
    }
    void PutText(int col, int row, const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i)
            td.console.PutCell(col - 1 + static_cast<int>(i), row - 1, plat::Cell{static_cast<uint8_t>(text[i]), 0x07});
    }

    plat::testing::TestDevices td;
};

}  // namespace codes_test
