// The phases of a test, in the order a run goes through them. Their
// names, Dutch on the screen and English on -v and the progress stream,
// are the console's.
#pragma once

enum TestPhase {
  PhaseLastSector = 0,  // the probe of the last sector
  PhaseGoodArea,        // the bisection for the end of the good area
  PhaseCopies,          // copies of the last sector just below it
  PhaseRepeatWalk,      // where the repeating blocks begin
  PhaseAreaCheck,       // the top block and the samples of the whole area
  PhaseCacheSearch,     // the search behind a write cache
  PhaseConfirm,         // the check of the area a search found
  PhaseFullPass,        // every sector of the good area, a long phase
};
