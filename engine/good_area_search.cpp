// The bisection for the end of the good area, the search behind a write
// cache, and the check of the area they found.
#include "engine/good_area_search.h"

#include <algorithm>

#include "engine/cache_search.h"
#include "engine/engine_report.h"
#include "engine/repeat_start.h"
#include "engine/sector_probe.h"
#include "engine/verify_area.h"
#include "record/run_state.h"
#include "record/tags.h"

namespace {

const SequenceCodes SearchCodes = {"-278", "-280", "-282", "-284", "-286"};

// Halving to the nearest integer, a tie going to the even neighbour.
uint64_t halveToEven(uint64_t v) {
  uint64_t half = v / 2;
  if (v % 2 == 1 && half % 2 == 1) ++half;
  return half;
}

constexpr int MaxCheckRounds = 6;

}  // namespace

int barLength(uint64_t step) {
  uint64_t v = step;
  int length = -1;
  do {
    v = halveToEven(v);
    ++length;
  } while (v >= 2);
  return length;
}

uint64_t bisectGoodArea(uint64_t area, bool visible) {
  reportPhase(PhaseGoodArea);
  uint64_t step = area / 2;
  uint64_t position = step;
  ProgressBar bar{};
  if (visible) {
    reportBlankLine();
    reportText("    ", false);
    bar = reportBar(reportCursorRow(), 5, 0, barLength(step), true);
  }
  int steps = 0;
  do {
    bool kept = sectorKeeps(position, SearchCodes);
    step /= 2;
    if (visible) reportBarTo(bar, ++steps);
    position = kept ? position + step : position - step;
  } while (step >= 2);
  return position;
}

uint64_t searchGoodArea(uint64_t lostAt, uint64_t cacheSectors, bool visible, int barRow) {
  // Below the boot area there is nothing to search.
  if (lostAt < LowestProbe) return 0;
  if (cacheSectors == 0) return bisectGoodArea(lostAt + 1, visible);
  if (visible) {
    reportBlankLine();
    barRow = reportCursorRow();
  }
  return std::min(lostAt, searchBehindCache(lostAt, cacheSectors, barRow));
}

uint64_t confirmGoodArea(uint64_t area, uint64_t cacheSectors, uint64_t lostFrom, int barRow) {
  for (int round = 0; round < MaxCheckRounds; ++round) {
    reportPhase(PhaseConfirm);
    AreaCheck check = verifyArea(area, cacheSectors, lostFrom, barRow);
    if (check.Outcome == AreaKept) return area;
    if (check.CacheSectors != UnknownCache) cacheSectors = check.CacheSectors;
    if (check.Outcome == AreaAliased) {
      // A check that fails must shrink the area.
      area = std::min(distinctArea(check), area - 1);
    } else {
      lostFrom = check.FirstLost;
      area = searchGoodArea(check.FirstLost, cacheSectors, false, barRow);
    }
  }
  // No round passed: nothing of the area can be vouched for.
  return 0;
}
