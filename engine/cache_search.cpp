#include "engine/cache_search.h"

#include <algorithm>

#include "engine/cache_pass.h"
#include "engine/engine_report.h"
#include "engine/tag_round.h"
#include "record/tags.h"
#include "undo/restorer.h"

namespace {

constexpr uint64_t SearchProbes = 64;

}  // namespace

uint64_t searchBehindCache(uint64_t lostAt, uint64_t cacheSectors, int barRow) {
  uint64_t low = 0;  // the highest sector seen to keep its tag (0: none)
  uint64_t high = lostAt;
  uint64_t passSectors = cacheSectors + ChunkSectors;
  reportPhase(PhaseCacheSearch);
  // About three rounds: probes, the pass, the reads.
  WorkBar bar = startWorkBar(barRow, 3 * (2 * passSectors + 4 * SearchProbes));
  // As many probes per round as the pass has transfers: behind a small
  // cache a round is cheap, and more rounds of fewer probes cost less.
  uint64_t passTransfers = 2 * ((passSectors + ChunkSectors - 1) / ChunkSectors);
  uint64_t probes = std::min(SearchProbes, passTransfers);
  // Cheap rounds go on to the sector; dear ones stop within 0.2 %.
  bool toTheSector = passTransfers <= 8;
  while (high - low > 1 && (toTheSector || (high - low) * 512 > high)) {
    uint64_t gaps = std::min(probes + 1, high - low);
    TaggedSet set;
    set.PutBackCode = "-348";
    for (uint64_t i = 1; i < gaps; ++i) {
      uint64_t probe = low + (high - low) / gaps * i;
      if (probe > low && probe < high && probe >= LowestProbe) set.Probes.push_back(probe);
    }
    if (set.Probes.empty()) break;
    Findings found;
    keepSet(set, found, "-340");
    writeTags(set, found, "-342", bar);
    advance(bar, 4 * SearchProbes);
    if (!set.WriteFailed) {
      PassRegion region = passRegion(low + 1, high, high, passSectors);
      uint64_t done = runPass(region, 0, passSectors, set, found, bar);
      advance(bar, 2 * (passSectors - done));
      readProbes(set, found, "-346");
    }
    engineRestoreOrFail(set.PutBackCode);
    // The lowest probe lost bounds the search from above; the highest
    // probe kept below it from below. After a failed write nothing was
    // read back: only the bound from above moves.
    uint64_t newHigh = std::min(high, found.LowestLost);
    if (!set.WriteFailed) {
      for (uint64_t probe : set.Probes) {
        if (probe < newHigh) low = probe;
      }
    }
    high = newHigh;
  }
  fillWorkBar(bar);
  return low == 0 ? 0 : low + 1;
}
