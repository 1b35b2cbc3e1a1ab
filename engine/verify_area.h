// The check of a trusted area [0, area). A fake stick may lose writes
// anywhere, show one sector's content at another, hide its losses behind a
// write cache, or refuse transfers past its real size; none of these may
// pass as good flash.
#pragma once

#include <cstdint>
#include <vector>

enum AreaOutcome { AreaKept = 0, AreaAliased = 1, AreaLost = 2 };

struct AreaCheck {
  AreaOutcome Outcome;
  uint64_t Period;         // aliased: the gcd of the alias distances
  uint64_t LowestAlias;    // aliased: the lowest sector that showed another's tag
  uint64_t FirstLost;      // lost: the lowest sector seen not to keep its tag
  uint64_t CacheSectors;   // at most this many of the newest lost writes may read back
  uint64_t CacheSeen = 0;  // a write cache held lost writes: about this big (0: none seen)
};

// Write caches in front of lost writes up to LargestCacheSectors are
// overwhelmed before a sector is judged kept (an eighth of the area when
// that is less). 512 MiB unless the command line asks for more or less.
constexpr uint64_t DefaultCacheSectors = 1048576;
extern uint64_t LargestCacheSectors;
constexpr uint64_t UnknownCache = ~uint64_t{0};

// A test switch: only the top block and its samples, no probes spread
// over the area and no passes against a write cache.
extern bool TopBlockOnly;

// Checks [0, area). cacheSectors: what is known of a write cache (0 none,
// UnknownCache); lostFrom: a sector known lost above the area, where the
// cache pass may rewrite (0: just below the top block). The bar is drawn
// at column 5 of barRow. Every sector written gets its content back.
AreaCheck verifyArea(uint64_t area, uint64_t cacheSectors, uint64_t lostFrom, int barRow);

// One sector in each of 256 strata of [0, area), below blockFirst, at
// places drawn from seed: every run looks at other places, and a stick
// cannot know them.
std::vector<uint64_t> spreadProbes(uint64_t area, uint64_t blockFirst, uint64_t seed);

// The top block of an area, tagged whole by its check so that wrap-around
// of any period and large repeating blocks show up: its size in sectors.
uint64_t topBlockSectors(uint64_t area);

// Bytes the host must hold for the largest step the test keeps at once:
// the top block, with room to spare for the journal's own records.
uint64_t largestStepBytes(uint64_t sectorCount);
