// The search for the end of the good area, and the check of what it found.
#pragma once

#include <cstdint>

// Glyphs in the bisection's bar for a start step.
int barLength(uint64_t step);

// The bisection below area, whose last sector is lost; every probe is the
// five transfers, an I/O error a lost sector. visible: draws the bar and
// its glyphs on a new row.
uint64_t bisectGoodArea(uint64_t area, bool visible);

// The search below a sector seen lost: the bisection when there is no
// write cache in front, else the search behind it. visible: its bar on a
// new row; else at barRow.
uint64_t searchGoodArea(uint64_t lostAt, uint64_t cacheSectors, bool visible, int barRow);

// The area below lostFrom that a check passed (0 when none could be
// trusted), starting from a searched candidate.
uint64_t confirmGoodArea(uint64_t area, uint64_t cacheSectors, uint64_t lostFrom, int barRow);
