// The rows a verdict is drawn in, and what the full pass adds below it.
#pragma once

#include <cstdint>

// Finding: the good area in sectors, and as GoodMbText shows it.
void noteGoodArea(uint64_t sectors);
// The result line over the bar: label, GoodMbText, line end.
void showGoodArea(const char* label);

// The verdict rows of a stick the pass found sound but for its bad
// ranges, which are named below them; no repair is offered. The caller
// notes the finding (State.StickOkFlag).
void showDamagedVerdict();

// A full pass that failed (State.PassResult PassFailed) ends the run
// here, its failure line already drawn.
void endOnFailedPass();

// After the verdict: a pass that could not be made, or that left sectors
// for the next start to put back, is said below it; one refused for want
// of room on the host ends the run there.
void showPassNotes();
