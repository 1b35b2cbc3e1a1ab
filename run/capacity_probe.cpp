#include "run/capacity_probe.h"

#include "console/console.h"
#include "console/screen_layout.h"
#include "record/run_state.h"
#include "run/good_area_search.h"
#include "run/sector_probe.h"
#include "run/top_block_scan.h"

namespace {

const SequenceCodes ProbeCodes = {"-246", "-252", "-255", "-257", "-261"};

}  // namespace

bool probeLastSector() {
  uint64_t last = State.SectorCount - 1;
  // The test pattern is built here, once per run, from the last sector.
  runTestSequence(last, 1, last, nullptr, ProbeCodes);
  if (matchesTestSector(State.ReadBackSector.Bytes)) return true;
  printVerdict(ColourRed, "Deze stick is fout.");
  searchGoodCapacity();
  return false;
}

void searchGoodCapacity() {
  uint64_t result = bisectGoodArea(State.SectorCount, 1, true);
  // A search can be fooled by a stick that loses writes inside a
  // wrap-around: the area it found is checked before it is shown.
  result = recheckArea(result, cursorRow());
  showGoodArea(result, "Aantal goede MB aan 't begin: ");
}
