// WALLTALK.DAT: the wall every node of the BBS shares.
#include <cstring>

#include "app/walltalk.h"
#include "kit/core/core.h"

namespace walltalk {

WallState Wall;

Text WallFileName() { return mivo::Directories.ProgramDirectory + "WALLTALK.DAT"; }

void WallRecord::PushDown() {
    // From the bottom up, so nothing is overwritten before it has moved. Each
    // copy takes the length and that many characters; the rest of the
    // destination field keeps its old bytes.
    for (int k = kWallEntries - 2; k >= 0; --k) {
        SetName(k + 1, Name(k));
        SetLine(k + 1, Line(k));
    }
    SetByte(0, 0);   // entry 0: name and text lengths 0, characters kept
    SetByte(36, 0);
}

namespace {

// The wall's name on the host, for the sysop's messages.
Text WallHostName() { return mivo::HostNameOf(WallFileName()); }

// Reads record 0 of an open wall file; a file too short for the whole record
// is a read error, and the sysop reads how long it is.
void ReadRecord(plat::File& file, WallRecord& record) {
    size_t got = 0;
    int err = file.Seek(0);
    if (err == 0) err = file.Read(record.data(), record.size(), &got);
    if (err != 0) mivo::RunError(err, mivo::FileFailure(file, "read failed"));
    if (got != record.size()) {
        mivo::RunError(plat::kDiskReadError, file.HostName() + " is " + mivo::GroupedNumber(file.Size()) +
                                                 " bytes; a wall is " + mivo::GroupedNumber(kWallSize));
    }
}

// Opens the wall for a save; a wall that cannot be opened stops the door.
void OpenForSave(plat::File& file) {
    const int err = file.Open(WallFileName(), plat::kModeDefault);
    if (err != 0) mivo::RunError(err, WallHostName() + " could not be opened: " + plat::LastFileErrorText());
}

// The save itself, with the exclusive lock had: the wall as it is now, with
// lines other nodes saved since we read it, gets our line on top. Without
// such saves this is byte for byte the record we hold in memory.
void SaveUnderLock(plat::File& file) {
    WallRecord onDisk;
    ReadRecord(file, onDisk);
    WallRecord saved = onDisk;
    saved.PushDown();
    saved.SetName(0, Wall.Record.Name(0));
    saved.SetLine(0, Wall.Record.Line(0));
    // Record 0 in place, in one write: the file keeps its owner, group and
    // mode and whatever lies behind the record, and a kill or a write cut
    // short leaves the old wall or the new one. It is on the disk before
    // the caller is told it is saved.
    const Text host = file.HostName();
    int err = file.WriteAt(0, saved.data(), saved.size(), onDisk.data());
    // On a file system of this host's own the next node reads the record
    // from the same cached pages, so it may take the lock while this one
    // waits for the disk, and nodes that save at once share the disk's
    // flushes. A network file system gets the record to the server before
    // the lock goes.
    if (err == 0 && file.OnThisHostOnly()) file.Unlock();
    if (err == 0) err = file.Sync();
    Text reason = err != 0 ? host + " not saved: " + plat::LastFileErrorText() : Text();
    // A close that fails (a network file system that lost the data or gave
    // the descriptor up) is a save that failed.
    const int closeErr = file.Close();
    if (err == 0 && closeErr != 0) {
        err = closeErr;
        reason = host + " not saved: " + plat::LastFileErrorText();
    }
    if (err != 0) mivo::RunError(err, reason);
    Wall.linePending = false;
}

// What the log adds to the reason a line did not reach the wall, so that
// nothing a caller typed is lost silently.
Text LineNotSaved() { return "; this line was not saved: " + Wall.Record.Name(0) + ": " + Wall.Record.Line(0); }

// A save that fails ends the door with a run-time error (the file system
// invalidated the descriptor or lost the data, the disk is full, the wall
// is damaged): its reason in the log carries the caller's line, as the log
// line of a line kept for a lock that never came does. An end of the door
// during the wait for the lock (a hang-up, a signal) is no failed save:
// the line stays kept for the end of the run.
template <typename Save>
bool LineLoggedIfSaveFails(Save save) {
    try {
        return save();
    } catch (mivo::DoorEndUnwind& failed) {
        if (failed.end.runtimeError) {
            Wall.linePending = false;
            if (failed.end.reason.empty()) failed.end.reason = WallHostName() + " not saved";
            failed.end.reason += LineNotSaved();
        }
        throw;
    }
}

}  // namespace

void LoadWall() {
    const Text name = WallFileName();
    Wall.Record.Clear();
    Wall.file.Close();
    Wall.linePending = false;
    int err = Wall.file.Open(name, plat::kModeDefault);
    if (err == plat::kFileNotFound) {
        // Only a wall that is really missing is created, whole and at once:
        // a wall another node made a moment ago is kept as it is.
        WallRecord empty;
        err = plat::CreateNew(name, empty.data(), empty.size());
        if (err != plat::kOk && err != plat::kFileExists)
            mivo::RunError(err, WallHostName() + " could not be created: " + plat::LastFileErrorText());
        err = Wall.file.Open(name, plat::kModeDefault);
    }
    // An existing wall that cannot be opened (held, read-only, damaged
    // directory) is never created anew over it: the door stops instead.
    if (err != 0) mivo::RunError(err, WallHostName() + " could not be opened: " + plat::LastFileErrorText());
    // A save of another node is never read half done. A program that keeps
    // the wall locked far longer than a save takes is stuck: the wall is
    // then read as it stands, which is only what the caller is shown (a
    // save reads the wall again under its own lock).
    err = Wall.file.LockSharedWait();
    if (err == plat::kLockViolation) {
        mivo::ReportToSysop(Wall.file.HostName() + " is locked by another program; the wall is read without the lock");
    } else if (err != 0) {
        mivo::RunError(err, mivo::FileFailure(Wall.file, "lock failed"));
    }
    ReadRecord(Wall.file, Wall.Record);
    Wall.file.Unlock();
}

void PushDownWall() { Wall.Record.PushDown(); }

void SetNewestEntry(const Text& name, const Text& line) {
    Wall.Record.SetName(0, name);
    Wall.Record.SetLine(0, line);
}

namespace {

// The saves themselves; SaveWall and SavePendingLine put the line into the
// reason when one fails.
bool SaveWallNow(const std::function<void()>& beforeWaiting) {
    Wall.file.Close();   // the handle LoadWall left open
    plat::File file;
    OpenForSave(file);
    // Nodes that save take turns on the wall file itself; every node that
    // may write the wall may take this lock, whichever user it runs as.
    int err = file.TryLockExclusive();
    if (err == plat::kLockViolation) {
        // The line waits with the door from here on: an end that comes
        // during the wait (a hang-up, a signal) still saves or logs it.
        Wall.linePending = true;
        if (beforeWaiting) beforeWaiting();
        err = file.LockExclusiveWait();
    }
    if (err == plat::kLockViolation) {
        // Kept in memory: the line goes to the wall as soon as the lock can
        // be had, or into the log if the caller leaves first.
        mivo::ReportToSysop(file.HostName() + " is locked by another program; the line is kept until the lock comes");
        return false;
    }
    if (err != 0) mivo::RunError(err, mivo::FileFailure(file, "lock failed"));
    SaveUnderLock(file);
    return true;
}

bool SavePendingLineNow() {
    if (!Wall.linePending) return true;
    plat::File file;
    OpenForSave(file);
    const int err = file.TryLockExclusive();
    if (err == plat::kLockViolation) return false;
    if (err != 0) mivo::RunError(err, mivo::FileFailure(file, "lock failed"));
    const Text host = file.HostName();
    SaveUnderLock(file);
    mivo::WriteBbsLog(host + ": the kept line is saved");
    return true;
}

}  // namespace

bool SaveWall(const std::function<void()>& beforeWaiting) {
    return LineLoggedIfSaveFails([&] { return SaveWallNow(beforeWaiting); });
}

bool SavePendingLine() {
    return LineLoggedIfSaveFails([] { return SavePendingLineNow(); });
}

void SaveOrLogPendingLine() {
    if (!Wall.linePending) return;
    Text why = WallHostName() + " stayed locked by another program" + LineNotSaved();
    try {
        if (SavePendingLine()) return;
    } catch (const mivo::DoorEndUnwind& failed) {
        // The door is ending already; the save's own failure is told here,
        // with the line (LineLoggedIfSaveFails).
        why = failed.end.runtimeError ? failed.end.reason : WallHostName() + " not saved" + LineNotSaved();
    }
    Wall.linePending = false;
    mivo::ReportToSysop(why);
}

}  // namespace walltalk
