// The last-sector probe and, when it fails, the search for the good area.
#pragma once

#include <cstdint>

// True when the last sector keeps what is written to it; otherwise the
// verdict "fout" is shown and the good area searched.
bool probeLastSector();
void searchGoodCapacity();
