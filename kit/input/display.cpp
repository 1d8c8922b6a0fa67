// The file display: display files chosen by the caller's terminal, searched
// in the language's, the door's, the current and the BBS's display
// directories, shown through the door's output with the more prompt and the
// stop keys.
#include "kit/core/core.h"
#include "kit/input/input.h"
#include "kit/input/input_internal.h"
#include "kit/radata/radata.h"
#include "kit/term/term.h"

namespace mivo {

namespace {

struct DisplayState {
    bool inProgress = false;   // an outer display is running
    bool paging = false;       // the paging choice of the display running
};
DisplayState Display;

}  // namespace

bool DisplayInProgress() { return Display.inProgress; }
bool DisplayPaging() { return Display.paging; }
void ResetDisplayState() { Display = DisplayState{}; }

}  // namespace mivo
