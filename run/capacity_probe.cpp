// The last-sector probe and the bisection for the end of the good area.
#include "run/capacity_probe.h"

#include "console/console.h"
#include "console/progress_bar.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "record/run_state.h"
#include "run/sector_probe.h"
#include "run/top_block_scan.h"

namespace {

const SequenceCodes ProbeCodes = {"-246", "-252", "-255", "-257", "-261"};
const SequenceCodes SearchCodes = {"-278", "-280", "-282", "-284", "-286"};

// Halving to the nearest integer, a tie going to the even neighbour.
uint64_t halveToEven(uint64_t v) {
  uint64_t half = v / 2;
  if (v % 2 == 1 && half % 2 == 1) ++half;
  return half;
}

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

bool probeLastSector() {
  uint64_t last = State.SectorCount - 1;
  // The test pattern is built here, once per run, from the last sector.
  runTestSequence(last, 1, last, nullptr, ProbeCodes);
  if (matchesTestSector(State.ReadBackSector.Bytes)) return true;
  printVerdict(ColourRed, "Deze stick is fout.");
  searchGoodCapacity();
  return false;
}

uint64_t bisectGoodArea(uint64_t area, uint32_t probeRun, bool visible) {
  uint64_t step = area / 2;
  uint64_t position = step;
  ProgressBar bar{};
  if (visible) {
    printBlankLine();
    printText("    ", false);
    bar = startProgressBar(cursorRow(), 5, 0, barLength(step));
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

void searchGoodCapacity() {
  uint64_t result = bisectGoodArea(State.SectorCount, 1, true);
  // A search can be fooled by a stick that loses writes inside a
  // wrap-around: the area it found is checked before it is shown.
  result = recheckArea(result, cursorRow());
  showGoodArea(result, "Aantal goede MB aan 't begin: ");
}
