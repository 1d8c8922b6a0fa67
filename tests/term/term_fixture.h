// A door run inside the test: the platform's twins, the kit reset, the door
// started as far as the screen writer and the door text device care.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/term/term.h"
#include "platform/testing/testing.h"

namespace termtest {

enum class Terminal { Tty, Ansi, Avatar };

inline const char* TerminalName(Terminal t) {
    switch (t) {
        case Terminal::Tty: return "TTY";
        case Terminal::Ansi: return "ANSI";
        case Terminal::Avatar: return "AVATAR";
    }
    return "?";
}

class TermTest : public ::testing::Test {
protected:
    void SetUp() override {
        mivo::ResetKit();
        mivo::ExitInfo.SetStatusPage(10);   // no status line
        mivo::Kit.DoorStarted = true;
        mivo::Kit.LocalMode = true;
    }
    void TearDown() override { mivo::ResetKit(); }

    // A caller on COM1 with carrier, through the port twin.
    void ConnectCaller(Terminal t) {
        mivo::Kit.LocalMode = false;
        mivo::ExitInfo.SetConnectSpeed(9600);
        mivo::ExitInfo.SetUserName("Test Caller");
        mivo::Line.ComPort = 1;
        mivo::StartFossil();
        SetTerminal(t);
        dev.caller.TakeOutput();
    }
    void SetTerminal(Terminal t) {
        mivo::Screen.AnsiMode = t == Terminal::Ansi;
        mivo::Screen.AvatarMode = t == Terminal::Avatar;
    }
    void Start() {
        mivo::InstallDoorDevice();
    }
    std::string Sent() { return dev.caller.TakeOutput(); }

    plat::testing::TestDevices dev;
};

// Bytes written readably in failure messages.
inline std::string Visible(const std::string& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1B) out += "ESC";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else {
            out += "{";
            out += hex[c >> 4];
            out += hex[c & 15];
            out += "}";
        }
        out += ' ';
    }
    return out;
}

}  // namespace termtest
