// The bisection for the end of the good area, with single-sector probes
// or, in front of a write cache, with cache-proof probe runs.
#include "run/good_area_search.h"

#include <vector>

#include "console/console.h"
#include "console/progress_bar.h"
#include "console/screen_layout.h"
#include "record/run_state.h"
#include "run/sector_probe.h"
#include "run/tags.h"

namespace {

const SequenceCodes SearchCodes = {"-278", "-280", "-282", "-284", "-286"};
const SequenceCodes CacheProofCodes = {"-320", "-322", "-324", "-326", "-328"};

// Halving to the nearest integer, a tie going to the even neighbour.
uint64_t halveToEven(uint64_t v) {
  // 5 becomes 2 and 7 becomes 4: only an odd half of an odd value is rounded up.
  uint64_t half = v / 2;
  if (v % 2 == 1 && half % 2 == 1) ++half;
  return half;
}

}  // namespace

// Counts the halvings after the first until v is below 2: a step of 10 goes 5, 2, 1 and gives 2.
int barLength(uint64_t step) {
  uint64_t v = step;
  int length = -1;
  do {
    v = halveToEven(v);
    ++length;
  } while (v >= 2);
  return length;
}

uint32_t cacheProofRun(uint32_t cacheSectors) { return cacheSectors == 0 ? 1 : 2 * cacheSectors; }

// A run that would reach past area is moved down: position 95 with run 16 in area 100 covers
// sectors 84 to 99, which still include the position. Each tag is made from its own sector number,
// so another sector's tag read back counts as lost.
bool probeRunKeeps(uint64_t position, uint32_t run, uint64_t area) {
  uint64_t first = position;
  uint64_t count = run;
  if (count > area) count = area;
  if (first + count > area) first = area - count;
  std::vector<uint8_t> tags(count * SectorSize);
  for (uint64_t i = 0; i < count; ++i) makeTag(&tags[i * SectorSize], first + i);
  runTestSequence(first, count, position, tags.data(), CacheProofCodes);
  return tagOf(State.ReadBackSector.Bytes) == position;
}

// The step is halved before position moves, up after a kept probe and down after a lost one. With
// area 16 and every probe kept, position goes 8, 12, 14, 15; the 15 is returned without a probe of
// its own.
uint64_t bisectGoodArea(uint64_t area, uint32_t probeRun, bool visible) {
  uint64_t step = area / 2;
  uint64_t position = step;
  ProgressBar bar{};
  if (visible) {
    printBlankLine();
    printText("    ", false);
    bar = startProgressBar(cursorRow(), 5, 0, barLength(step), true);
  }
  int steps = 0;
  do {
    bool kept;
    if (probeRun <= 1) {
      probeSector(position, SearchCodes);
      kept = matchesTestSector(State.ReadBackSector.Bytes);
    } else {
      kept = probeRunKeeps(position, probeRun, area);
    }
    step /= 2;
    if (visible) advanceProgressBar(bar, ++steps);
    position = kept ? position + step : position - step;
  } while (step >= 2);
  return position;
}

void showGoodArea(uint64_t sectors, const char* label) {
  setTextColour(ColourBlack);
  moveCursor(0, 5);
  printText(label, false);
  State.GoodSectors = sectors;
  State.GoodMbText = formatMegabytes(sectors);
  printMessageLine(State.GoodMbText);
}
