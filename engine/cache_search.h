// The search below a lost sector behind a write cache. A cache answers
// reads of what it still holds, so a probe is judged only after a pass
// has rewritten more sectors than the cache can hold.
#pragma once

#include <cstdint>

// The search below lostAt behind a write cache of at most cacheSectors:
// many probes per round, one cache pass each. Gives the candidate area;
// the bar is drawn at column 5 of barRow.
uint64_t searchBehindCache(uint64_t lostAt, uint64_t cacheSectors, int barRow);
