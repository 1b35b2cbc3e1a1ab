// The cache pass: sectors beside the tagged ones are rewritten with what
// they hold, so that a write cache in front of lost flash has given up the
// tags it held before they are read back.
#pragma once

#include <cstdint>

#include "engine/tag_round.h"

// Where a pass writes: above the area from lostFrom, or just below the
// tagged block when nothing lost is known yet.
struct PassRegion {
  uint64_t UpperFrom, UpperTo;  // first
  uint64_t LowerFrom, LowerTo;  // then, when the first is too short
};

// A region of sectors that lies above floor and ends at below (or starts
// at lostFrom, when not 0).
PassRegion passRegion(uint64_t floor, uint64_t below, uint64_t lostFrom, uint64_t sectors);

// Goes on with a pass over region that has rewritten done sectors, up to
// target, the set's probes aside; gives the sectors rewritten by then. A
// transfer that fails stops it, its sectors taken as lost.
uint64_t runPass(const PassRegion& region, uint64_t done, uint64_t target, const TaggedSet& set,
                 Findings& found, WorkBar& bar);
