// The output path over the cell buffer (see output_path.h) for an AVATAR
// caller's text through the kit's own write, the door running with its text
// device behind the standard output.
#include "fuzz/output_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    outputpath::RunInput(data, size, true);
    return 0;
}
