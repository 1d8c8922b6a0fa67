// The kit's test seams: switches that only tests and fuzz targets turn, kept
// out of the rooms' headers. They are declared here, beside the platform's
// test twins, with plain types only (nothing above the platform is
// included); the room each belongs to defines it.
#pragma once

namespace mivo::testing {

// kit/term: with on, the door text device takes every byte through
// AvatarFilter, ExpandCode and AnsiLocal one at a time, as it does for the
// bytes those act on, instead of passing runs of ordinary text whole. Only
// tests that hold the two against each other set it; ResetKit clears it.
void SetByteAtATime(bool on);

// kit/term: with off, every ANSI interpreter made from then on (the kit's
// own at every ResetKit too) lays every row of a long text into cells, the
// console's full model, instead of skipping the rows it scrolls away; on
// (as the program starts) skips them. For tests that run the whole door
// both ways; ResetKit leaves it as it is.
void SkipScrolledRows(bool on);

// kit/term: with off, the ANSI console looks through a long text for the
// sequences that move rows sixteen bytes at a time, as on a processor
// without AVX2, also where this one has it; with on, it takes thirty-two
// at a time where the processor can (as when the program starts). Gives
// whether it can. ResetKit leaves it as it is: tests that hold both ways
// against the full model turn it back on themselves.
bool LookWithAvx2(bool on);

// kit/radata: with on, ResetKit leaves the loaded language (its record and
// the open .RAL file with its prompts) as it is, so that a fuzz target that
// runs one input twice loads it once. Only such targets set it, and only
// around the reset between their runs.
void KeepLanguageOnReset(bool on);

}  // namespace mivo::testing
