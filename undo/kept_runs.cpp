#include "undo/kept_runs.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "undo/journal.h"

namespace {

// What one sector of a kept run held before the run: from memory, the
// fill, this run's journal or the journal left. Into a buffer of its own:
// the chunk buffer holds the chunk being written back.
bool keptSector(const SavedRun& run, uint64_t at, const LeftJournal* left, uint8_t* sector) {
  if (run.Fill >= 0) {
    std::memset(sector, run.Fill, SectorSize);
    return true;
  }
  if (run.JournalOffset < 0) {
    std::memcpy(sector, &run.Data[at * SectorSize], SectorSize);
    return true;
  }
  int64_t offset = run.JournalOffset + static_cast<int64_t>(at * SectorSize);
  return left == nullptr ? journalRead(offset, SectorSize, sector)
                         : leftJournalRead(*left, offset, SectorSize, sector);
}

}  // namespace

// Up to MaxOutSectors sectors of runs, from sector done of run first on,
// each with what it held before: the marks the comparison with the stick
// looks for. Half are the first sectors of runs spread over them (a step
// writes a run from its start), the rest spread over their sectors.
std::vector<OutSector> outSectorsOf(const std::vector<SavedRun>& runs, size_t first, uint64_t done,
                                    const LeftJournal* left) {
  std::vector<std::pair<size_t, uint64_t>> places;  // run, sector in it
  size_t count = first < runs.size() ? runs.size() - first : 0;
  size_t starts = std::min(count, MaxOutSectors / 2);
  for (size_t k = 0; k < starts; ++k) {
    size_t r = first + (2 * k + 1) * count / (2 * starts);
    places.emplace_back(r, r == first ? done : 0);
  }
  uint64_t total = 0;
  for (size_t r = first; r < runs.size(); ++r) total += runs[r].Count - (r == first ? done : 0);
  uint64_t spread = std::min<uint64_t>(total, MaxOutSectors - starts);
  size_t r = first;
  uint64_t passed = 0;  // sectors of the runs before r, from done on
  for (uint64_t k = 0; k < spread; ++k) {
    uint64_t at = (2 * k + 1) * total / (2 * spread);
    while (at >= passed + runs[r].Count - (r == first ? done : 0)) {
      passed += runs[r].Count - (r == first ? done : 0);
      ++r;
    }
    places.emplace_back(r, at - passed + (r == first ? done : 0));
  }
  std::vector<OutSector> out;
  for (const auto& [run, in] : places) {
    OutSector sector{runs[run].First + in, {}, false};
    if (keptSector(runs[run], in, left, sector.Before.data())) out.push_back(sector);
  }
  return out;
}
