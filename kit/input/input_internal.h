// What the files of the input room share among themselves (not for other rooms).
#pragma once

namespace mivo {

// Puts the file display's marks back to program-start values.
void ResetDisplayState();

}  // namespace mivo
