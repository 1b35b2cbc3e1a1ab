#include "run/capacity_probe.h"

#include "console/console.h"
#include "console/screen_layout.h"
#include "record/run_state.h"
#include "run/good_area_search.h"
#include "run/sector_probe.h"
#include "run/verify_area.h"

namespace {

const SequenceCodes ProbeCodes = {"-246", "-252", "-255", "-257", "-261"};

}  // namespace

bool probeLastSector() {
  resetAreaChecks();
  uint64_t last = State.SectorCount - 1;
  // The test pattern is built here, once per run, from the last sector.
  if (sectorKeeps(last, ProbeCodes, true)) return true;
  printVerdict(ColourRed, "Deze stick is fout.");
  searchGoodCapacity();
  return false;
}

void searchGoodCapacity() {
  uint64_t result = bisectGoodArea(State.SectorCount, true);
  // A search can be fooled by a stick that loses writes inside a
  // wrap-around or in its middle: the area it found is checked before it
  // is shown. The last sector read back lost at once: no cache in front.
  result = confirmGoodArea(result, 0, 0, cursorRow());
  showGoodArea(result, "Aantal goede MB aan 't begin: ");
  showTransferErrors();
}
