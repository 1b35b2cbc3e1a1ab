// The last-sector probe and, when it fails, the search for the good area.
#pragma once

#include <cstdint>

// True when the last sector keeps what is written to it; otherwise the
// verdict "fout" is shown and the good area searched.
bool probeLastSector();
// The search, below the verdict shown at verdictRow; a full pass that finds
// the loss to be bad ranges alone puts the damaged verdict there instead.
void searchGoodCapacity(int verdictRow);
