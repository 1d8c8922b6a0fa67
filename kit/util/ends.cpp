// The ends of the door: EndDoor and run-time errors unwind to the run of the
// door (kit/core), which hands them to the exit handler; and the file reads
// and closes that end the door with a run-time error when they fail.
#include "kit/util/util.h"

namespace mivo {

void EndDoor(uint8_t exitCode) { throw DoorEndUnwind{DoorEnd{exitCode, false, 0}}; }

void RunErrorAt(int code, uint32_t faultAddress, const Text& reason) {
    throw DoorEndUnwind{DoorEnd{code, true, faultAddress, reason}};
}

// Not inlined, so that the return address is the failing call's own.
__attribute__((noinline)) void RunError(int code) {
    RunErrorAt(code, plat::RelativeCodeAddress(__builtin_return_address(0)));
}

__attribute__((noinline)) void RunError(int code, const Text& reason) {
    RunErrorAt(code, plat::RelativeCodeAddress(__builtin_return_address(0)), reason);
}

Text FileFailure(const plat::File& file, const Text& what) {
    const Text name = file.HostName().empty() ? Text("a file") : file.HostName();
    return name + ": " + what + ": " + plat::LastFileErrorText();
}

__attribute__((noinline)) size_t ReadOrFail(plat::File& file, void* buffer, size_t size) {
    size_t total = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (total < size) {
        size_t got = 0;
        const int rc = file.Read(bytes + total, size - total, &got);
        if (rc != plat::kOk)
            RunErrorAt(rc, plat::RelativeCodeAddress(__builtin_return_address(0)), FileFailure(file, "read failed"));
        if (got == 0) break;
        total += got;
    }
    return total;
}

__attribute__((noinline)) void CloseOrFail(plat::File& file) {
    // The name goes with the descriptor: it is taken before the close.
    const Text name = file.HostName();
    const int rc = file.Close();
    if (rc != plat::kOk) {
        RunErrorAt(rc, plat::RelativeCodeAddress(__builtin_return_address(0)),
                   (name.empty() ? Text("a file") : name) + ": close failed: " + plat::LastFileErrorText());
    }
}

}  // namespace mivo
