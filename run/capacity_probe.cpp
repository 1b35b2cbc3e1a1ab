#include "run/capacity_probe.h"

#include "console/console.h"
#include "console/progress_bar.h"
#include "console/screen_layout.h"
#include "engine/full_pass/full_pass.h"
#include "engine/good_area_search.h"
#include "engine/sector_probe.h"
#include "engine/transfer_errors.h"
#include "record/run_state.h"
#include "run/verdict_rows.h"

namespace {

const SequenceCodes ProbeCodes = {"-246", "-252", "-255", "-257", "-261"};

}  // namespace

bool probeLastSector() {
  resetTransferErrors();
  uint64_t last = State.SectorCount - 1;
  beginPhase(PhaseLastSector);
  // The test pattern is built here, once per run, from the last sector.
  if (sectorKeeps(last, ProbeCodes, true)) return true;
  int verdictRow = cursorRow();
  printVerdict(ColourRed, "Deze stick is fout.");
  searchGoodCapacity(verdictRow);
  return false;
}

void searchGoodCapacity(int verdictRow) {
  uint64_t result = bisectGoodArea(State.SectorCount, true);
  // A search can be fooled by a stick that loses writes inside a
  // wrap-around or in its middle: the area it found is checked before it
  // is shown. The last sector read back lost at once: no cache in front.
  result = confirmGoodArea(result, 0, 0, cursorRow());
  result = fullPassOverErrors(result, cursorRow());
  endOnFailedPass();
  if (passFoundDamageOnly(result)) {
    State.StickOkFlag = true;
    moveCursor(verdictRow, 1);
    showDamagedVerdict();
    return;
  }
  noteGoodArea(result);
  showGoodArea("Aantal goede MB aan 't begin: ");
  showTransferErrors();
}
