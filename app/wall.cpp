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

// Reads record 0 of an open wall file; a file too short for the whole record
// is a read error.
void ReadRecord(plat::File& file, WallRecord& record) {
    size_t got = 0;
    int err = file.Seek(0);
    if (err == 0) err = file.Read(record.data(), record.size(), &got);
    if (err == 0 && got != record.size()) err = plat::kDiskReadError;
    if (err != 0) mivo::RunError(err);
}

}  // namespace

void LoadWall() {
    const Text name = WallFileName();
    Wall.Record.Clear();
    Wall.file.Close();
    int err = Wall.file.Open(name, plat::kModeDefault);
    if (err == plat::kFileNotFound) {
        // Only a wall that is really missing is created, whole and at once:
        // a wall another node made a moment ago is kept as it is.
        WallRecord empty;
        err = plat::CreateNew(name, empty.data(), empty.size());
        if (err != plat::kOk && err != plat::kFileExists) mivo::RunError(err);
        err = Wall.file.Open(name, plat::kModeDefault);
    }
    // An existing wall that cannot be opened (held, read-only, damaged
    // directory) is never created anew over it: the door stops instead.
    if (err != 0) mivo::RunError(err);
    // A save of another node is never read half done.
    err = Wall.file.LockSharedWait();
    if (err != 0) mivo::RunError(err);
    ReadRecord(Wall.file, Wall.Record);
    Wall.file.Unlock();
}

void PushDownWall() { Wall.Record.PushDown(); }

void SetNewestEntry(const Text& name, const Text& line) {
    Wall.Record.SetName(0, name);
    Wall.Record.SetLine(0, line);
}

void SaveWall() {
    Wall.file.Close();   // the handle LoadWall left open
    plat::File file;
    int err = file.Open(WallFileName(), plat::kModeDefault);
    if (err != 0) mivo::RunError(err);
    // Nodes that save take turns on the wall file itself; every node that
    // may write the wall may take this lock, whichever user it runs as.
    err = file.LockExclusiveWait();
    if (err != 0) mivo::RunError(err);
    WallRecord onDisk;
    ReadRecord(file, onDisk);
    // The wall as it is now, with lines other nodes saved since we read it,
    // gets our line on top. Without such saves this is byte for byte the
    // record we hold in memory.
    onDisk.PushDown();
    onDisk.SetName(0, Wall.Record.Name(0));
    onDisk.SetLine(0, Wall.Record.Line(0));
    // Record 0 in place, in one write: the file keeps its owner, group and
    // mode and whatever lies behind the record, and a kill leaves the old
    // wall or the new one.
    err = file.WriteAt(0, onDisk.data(), onDisk.size());
    const int closeErr = file.Close();
    if (err == 0) err = closeErr;
    if (err != 0) mivo::RunError(err);
}

}  // namespace walltalk
