// The held sectors of the full pass read again: after every window the
// sentinels of the window before it once, the oldest held sectors, and a
// few of the rest, round and round; at the end all of them.
#pragma once

#include "engine/full_pass/pass_chunks.h"

// After each chunk tagged in a new place: the held sector of the lowest
// chunk, whose flash a stick that gives new places its oldest flash takes
// first of ours, often right after what it held before the run.
void readOldestAgain(PassRun& p, uint64_t taggedEnd);
// last: every held sector, at the end of the pass.
void readHeldAgain(PassRun& p, bool last);
