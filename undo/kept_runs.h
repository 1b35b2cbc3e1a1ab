// A range the restorer keeps for writing back, and the sectors of such
// ranges by which the stick is told again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "undo/journal_format.h"
#include "undo/stick_identity.h"

// A range kept for writing back: in the journal when there is one (only
// its place is kept here), otherwise in memory.
struct SavedRun {
  uint64_t First;
  uint64_t Count;
  int64_t JournalOffset;  // -1: in Data, or every byte Fill
  std::vector<uint8_t> Data;
  int Fill = -1;
};

// Up to MaxOutSectors sectors of runs, from sector done of run first on,
// each with what it held before: the marks the comparison with the stick
// looks for: from memory, the fill, this run's journal or the journal
// left.
std::vector<OutSector> outSectorsOf(const std::vector<SavedRun>& runs, size_t first, uint64_t done,
                                    const LeftJournal* left);
