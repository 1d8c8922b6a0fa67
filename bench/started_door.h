// A started door for the benches that run the output path in-process: an
// ANSI caller on COM1 at 9600 bps with time enough, the status line off
// (page 10), the door text device in place. The caller's line is the test
// devices' (their twins must be installed first).
#pragma once

#include "kit/core/core.h"
#include "kit/term/term.h"

namespace benchdoor {

inline void StartDoor() {
    mivo::ResetKit();
    mivo::ExitInfo.SetStatusPage(10);
    mivo::ExitInfo.SetConnectSpeed(9600);
    mivo::ExitInfo.SetUserName("Bench Caller");
    mivo::ExitInfo.SetTimeLeft(30000);
    mivo::Line.ComPort = 1;
    mivo::Kit.DoorStarted = true;
    mivo::StartFossil();
    mivo::Screen.AnsiMode = true;
    mivo::InstallDoorDevice();
}

}  // namespace benchdoor
