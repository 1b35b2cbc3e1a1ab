// The bisection for the end of the good area.
#pragma once

#include <cstdint>

// The bisection below area; with probeRun > 1 each probe is cache-proof.
// visible: draws the bar and its glyphs on a new row.
uint64_t bisectGoodArea(uint64_t area, uint32_t probeRun, bool visible);
// The result line over the bar: label, GoodMbText, line end.
void showGoodArea(uint64_t sectors, const char* label);

// Glyphs in the search's bar for a start step.
int barLength(uint64_t step);

// The cache-proof probe: a tagged run of sectors from position, the
// judged sector written first; true when it kept its tag.
bool probeRunKeeps(uint64_t position, uint32_t run, uint64_t area);

// The probe run that defeats a cache of this many sectors.
uint32_t cacheProofRun(uint32_t cacheSectors);
