// The watch over the caller's time and the carrier. It has no timer of its
// own: the key reader's poll runs it, so the door is watched whenever it
// waits or writes.
#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"
#include "kit/util/util.h"
#include "platform/platform.h"

namespace mivo {

namespace {

// Status-line fields that change between redraws, written straight into the
// local screen; the caller never sees them.
void RefreshClockFields(uint32_t now) {
    const uint8_t page = ExitInfo.StatusPage();
    const uint16_t left = ExitInfo.TimeLeft();
    const bool wantsChat = ExitInfo.WantsChat();
    const bool page1 = page == 1 && (left != TimeWatch.MinutesShown || wantsChat != TimeWatch.WantsChatShown);
    const bool page4 = page == 4 && (now < TimeWatch.ClockShownAt || now > TimeWatch.ClockShownAt + kTicksPerMinute);
    if (!page1 && !page4) return;

    const uint8_t kept = CurrentAttr();
    CurrentAttr() = static_cast<uint8_t>(ConfigImage.StatusForeground() + 16 * ConfigImage.StatusBackground());
    if (page1) {
        WriteVideoDirect(22, 24, PadRight(NumberToText(left) + " mins ", 10));
        CurrentAttr() =
            static_cast<uint8_t>((ConfigImage.HighlightForeground() + 16 * ConfigImage.HighlightBackground()) | 0x80);
        if (wantsChat) WriteVideoDirect(56, 24, "[WANTS CHAT]");
        TimeWatch.MinutesShown = left;
        TimeWatch.WantsChatShown = wantsChat;
    } else {
        TimeWatch.ClockShownAt = now;
        WriteVideoDirect(67, 23, "[Time:" + NowText(false, false) + "]");
    }
    CurrentAttr() = kept;
}

}  // namespace

// SIGHUP is the line going away under us, SIGTERM the system asking the door
// to stop: both end the door the way its own watches and the sysop's quit do,
// so EXITINFO.BBS goes back to the BBS. The sysop's terminal going away ends
// a local call (the caller sat at that terminal); a caller on the line goes
// on, with the door headless.
void CheckSignalEvents() {
    switch (plat::PendingSignal()) {
        case plat::SignalEvent::HangUp:
            WriteBbsLog("Carrier lost.");
            EndDoor(0);
        case plat::SignalEvent::Terminate:
            DoorRun.StopAsked = true;
            EndDoor(0);
        case plat::SignalEvent::TerminalLost:
            if (Kit.LocalMode) {
                WriteBbsLog("Carrier lost.");
                EndDoor(0);
            }
            break;
        case plat::SignalEvent::None:
            break;
    }
}

bool WatchBlockedWait() {
    if (DoorRun.ExitHandlerRan) {
        // The door is ending already: a hang-up or the system's stop asks
        // for no second end, only for the wait to be over.
        const plat::SignalEvent e = plat::PendingSignal();
        return e != plat::SignalEvent::HangUp && e != plat::SignalEvent::Terminate;
    }
    if (!DoorDeviceInstalled()) {
        CheckSignalEvents();
        return true;
    }
    PollInput();
    return true;
}

void AccountTicks() {
    const uint32_t now = BiosTicks();
    if (static_cast<int32_t>(now) > static_cast<int32_t>(TimeWatch.LastTick) && static_cast<int32_t>(TimeWatch.LastTick) > 0) {
        const auto d = static_cast<uint16_t>(now - TimeWatch.LastTick);
        Keys.IdleTicks = static_cast<uint16_t>(Keys.IdleTicks + d);
        if (!TimeWatch.ExternalRunning) TimeWatch.MinuteTicks = static_cast<uint16_t>(TimeWatch.MinuteTicks + d);
    }
    TimeWatch.LastTick = now;
}

void CheckTimeAndCarrier() {
    // Once the exit handler runs the door is ending already; a minute or a
    // lost carrier noticed now must not cut the write-back short.
    if (DoorRun.ExitHandlerRan) return;
    AccountTicks();
    CheckSignalEvents();
    // Keys the caller sent before the line dropped are his last word (the
    // Enter of a line, a Q): the door reads them before it notices.
    if (!Kit.LocalMode && !CarrierPresent() && !CallerKeysUnread()) {
        WriteBbsLog("Carrier lost.");
        EndDoor(0);
    }
    while (TimeWatch.MinuteTicks >= kTicksPerMinute) {
        TimeWatch.MinuteTicks = static_cast<uint16_t>(TimeWatch.MinuteTicks - kTicksPerMinute);
        const auto left = static_cast<uint16_t>(ExitInfo.TimeLeft() - 1);
        ExitInfo.SetTimeLeft(left);
        ExitInfo.SetMinutesUsedToday(static_cast<int16_t>(ExitInfo.MinutesUsedToday() + 1));
        if (DoorRun.MinuteHook) DoorRun.MinuteHook(left);
        ShowStatusPage(ExitInfo.StatusPage(), true);
        if (left == 0 || left > 60000) EndDoor(0);
    }
    RefreshClockFields(TimeWatch.LastTick);
}

void AdjustTime(int16_t minutes) {
    int n = minutes;
    while (n != 0) {
        if (n < 0) {
            ExitInfo.SetMinutesUsedToday(static_cast<int16_t>(ExitInfo.MinutesUsedToday() + 1));
            ExitInfo.SetTimeLeft(static_cast<uint16_t>(ExitInfo.TimeLeft() - 1));
            ++n;
        } else {
            ExitInfo.SetMinutesUsedToday(static_cast<int16_t>(ExitInfo.MinutesUsedToday() - 1));
            ExitInfo.SetTimeLeft(static_cast<uint16_t>(ExitInfo.TimeLeft() + 1));
            --n;
        }
        CheckTimeAndCarrier();
    }
}

}  // namespace mivo
