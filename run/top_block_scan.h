// The top-block scan: a check that the area [0, area) really holds what
// it claims, against wrap-around of any period, large repeating blocks
// and write caches in front of lost writes.
#pragma once

#include <cstdint>

enum ScanOutcome { ScanKept = 0, ScanAliased = 1, ScanLost = 2 };

struct ScanResult {
  ScanOutcome Outcome;
  uint64_t Period;        // with ScanAliased: the gcd of the alias distances
  uint64_t LowestAlias;   // with ScanAliased: lowest sector that showed a top tag
  uint32_t CacheSectors;  // with ScanLost: sectors that may have come from a cache
};

// Sectors in the top block for an area of this size.
uint64_t topBlockSectors(uint64_t area);

// Scans [0, area) (area >= 2 * topBlockSectors(area)), drawing a progress
// bar at column 5 of barRow. Every sector written gets its content back;
// a failed transfer ends the run with its failure line.
ScanResult scanTopBlock(uint64_t area, int barRow);

// What a scan result leaves as the area that is certain.
uint64_t certainArea(uint64_t area, const ScanResult& result);

// Checks a searched area again and again (bounded) until it passes;
// returns the area that passed (0 when none could be trusted).
uint64_t recheckArea(uint64_t area, int barRow);
