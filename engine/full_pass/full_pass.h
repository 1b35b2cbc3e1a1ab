// The full pass (--full): after the quick test, every sector of the area
// it found good, from the boot area up, is saved to the journal (all of it
// before the first tag), tagged,
// read back only once so much else was written that no write cache of the
// run's bound can answer for it, and put back. Sentinels and the chunks
// that held data keep their tags until the end and are read again after
// every window, so that a stick that maps flash on the first write shows
// where it runs out.
#pragma once

#include <cstdint>

#include "undo/journal.h"

// Asked for on the command line; a run keeps it in State.FullPass.
extern bool FullPassAsked;

// A write cache of up to this many sectors cannot answer for a read-back
// (1 GiB, or an eighth of the area where that is less).
constexpr uint64_t PassCacheBound = 2097152;

// Whether the host can keep the journal of a pass at all; the reason when
// it cannot. Asked before anything is written.
bool fullPassHasRoom(JournalProblem* problem);

// The area after the pass over [LowestProbe, area), bounded by
// State.CertainGoodSectors: area when every sector kept its tag, the good
// area otherwise. Without State.FullPass: area. The bar at column 5 of
// barRow. State.PassResult PassFailed: the failure line is drawn, and the
// caller ends the run (endOnFailedPass).
uint64_t fullPassArea(uint64_t area, int barRow);

// The same after a quick test that lost its area to transfer errors:
// they may be bad ranges of sound flash rather than where it ends, so the
// pass goes over the whole disk. The area it proved.
uint64_t fullPassOverErrors(uint64_t area, int barRow);
// The pass proved the whole disk but for its bad ranges.
bool passFoundDamageOnly(uint64_t area);

// PassNoRoom: what the journal needed, in MiB rounded up.
uint64_t passRoomNeededMb();
