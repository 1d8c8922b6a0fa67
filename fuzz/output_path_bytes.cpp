// The output path over the cell buffer (see output_path.h) for an ANSI
// caller's text before start-up, byte by byte through AvatarFilter, ExpandCode
// and AnsiLocal on the console alone.
#include "fuzz/output_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    outputpath::RunInput(data, size, false);
    return 0;
}
