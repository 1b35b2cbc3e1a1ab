// One round of tagged sectors, as the check of an area and the search
// behind a cache make them: the sectors are kept, tagged, read back and
// judged, and a bar counts the work. Every write goes through the guarded
// write; an interrupt puts everything back where it is noticed.
#pragma once

#include <cstdint>
#include <vector>

#include "record/progress_bar_state.h"
#include "record/tags.h"

// A bar of 16 glyphs at column 5 that counts sectors moved.
struct WorkBar {
  ProgressBar Bar;
  uint64_t Total;
  uint64_t Done;
};

WorkBar startWorkBar(int row, uint64_t total);
void advance(WorkBar& bar, uint64_t work);
void fillWorkBar(WorkBar& bar);

// What the reads of a round found.
struct Findings {
  uint64_t Period = 0;
  uint64_t LowestAlias = NoTag;
  uint64_t LowestLost = NoTag;
  uint64_t HighestLostInBlock = NoTag;
  uint64_t FirstDistance = 0;
  bool TwoDistances = false;  // alias hits at two distances fix the period
};

void noteLost(Findings& found, uint64_t sector);
// Sector showed tag: its own, another sector's (an alias), or none. Every
// alias's distance is a multiple of the period; only hits on the block's
// tags, seen upwards from the bottom of the stick, come at neighbouring
// multiples first, so that two distances of them fix it (blockTag). Two
// of a probe's, placed anywhere, may both be multiples of a multiple.
void judge(Findings& found, uint64_t sector, uint64_t tag, bool blockTag);

// The tagged sectors of one round.
struct TaggedSet {
  std::vector<uint64_t> Probes;  // single sectors, ascending
  uint64_t BlockFirst = 0;
  uint64_t BlockCount = 0;  // kept and tagged from BlockFirst
  bool WriteFailed = false;
  // The code of the round's put-back: at its end, and wherever an
  // interrupt stops it.
  const char* PutBackCode = nullptr;
};

// At a point of the round where an interrupt is acted on: everything kept
// goes back, then the run ends.
void stopOnInterrupt(const TaggedSet& set);
// The tag names a sector of the set's block.
bool isBlockTag(const TaggedSet& set, uint64_t tag);

// Keeps every sector of the set before anything is written. A probe that
// cannot be read is dropped, the block ends before a chunk that cannot;
// both are lost sectors.
void keepSet(TaggedSet& set, Findings& found, const char* code);
// The probes first, then the block from its bottom up; the first write
// that fails ends it with set.WriteFailed.
void writeTags(TaggedSet& set, Findings& found, const char* code, WorkBar& bar);
// Reads the block back: its own tags, aliases, lost sectors.
void readBlock(const TaggedSet& set, Findings& found, const char* code, WorkBar& bar);
void readProbes(const TaggedSet& set, Findings& found, const char* code);
