// The last-sector probe and the bisection for the end of the good area.
#pragma once

#include <cstdint>

// True when the last sector keeps what is written to it; otherwise the
// verdict "fout" is shown and the good area searched.
bool probeLastSector();
void searchGoodCapacity();

// The bisection below area; with probeRun > 1 each probe is cache-proof.
// visible: draws the bar and its glyphs on a new row.
uint64_t bisectGoodArea(uint64_t area, uint32_t probeRun, bool visible);
// The result line over the bar: label, GoodMbText, line end.
void showGoodArea(uint64_t sectors, const char* label);

// Glyphs in the search's bar for a start step.
int barLength(uint64_t step);
