/*
 * Pushes sectors through the stick by reading them and writing the same bytes back, leaving out
 * the probes. passRegion chooses up to two stretches, runPass turns a running count of sectors
 * done into a position in them, and rewriteRange does the transfers. A failed transfer shows up as
 * a count short of the target. Drive number and size come from the global State.
 */
#include "engine/cache_pass.h"

#include <algorithm>
#include <vector>

#include "disk/disk.h"
#include "engine/transfer_errors.h"
#include "record/failure_text.h"
#include "record/run_state.h"
#include "undo/restorer.h"

namespace {

// Rewrites [from, to) with exactly what it holds, the probes aside,
// until budget sectors went through; gives the sectors rewritten. A
// stick interrupted here has lost nothing.
uint64_t rewriteRange(uint64_t from, uint64_t to, uint64_t budget, const TaggedSet& set,
                      Findings& found, WorkBar& bar) {
  const std::vector<uint64_t>& probes = set.Probes;
  std::vector<uint8_t> chunk(size_t{ChunkSectors} * SectorSize);
  uint64_t written = 0;
  for (uint64_t at = from; at < to && written < budget;) {
    uint32_t n = chunkLength(std::min(to - at, budget - written), 0);
    if (readSectors(State.DriveNumber, at, n, chunk.data()) != StatusOk) {
      lostOrFail(ReadFailureText, "-336");
      noteLost(found, at);
      return written;
    }
    // The pieces between the probes that fall inside this chunk.
    uint64_t piece = at;
    // For a chunk 100..107 with a probe at 103, this writes 100..102 and 104..107. Writing the
    // probe back too would replace what the pass must leave alone; adjacent probes give an empty
    // piece, which is skipped.
    auto probe = std::lower_bound(probes.begin(), probes.end(), at);
    while (piece < at + n) {
      uint64_t end = (probe != probes.end() && *probe < at + n) ? *probe : at + n;
      if (end > piece && rewriteSectors(piece, static_cast<uint32_t>(end - piece),
                                        &chunk[(piece - at) * SectorSize]) != StatusOk) {
        lostOrFail(WriteFailureText, "-338");
        noteLost(found, piece);
        return written;
      }
      piece = end + 1;
      if (probe != probes.end() && *probe < at + n) ++probe;
    }
    // Probes count as done although they were skipped, so the count stays a position in the range.
    // A chunk that failed is not included.
    written += n;
    at += n;
    advance(bar, 2 * n);
    stopOnInterrupt(set);
  }
  return written;
}

}  // namespace

PassRegion passRegion(uint64_t floor, uint64_t below, uint64_t lostFrom, uint64_t sectors) {
  uint64_t count = State.SectorCount;
  PassRegion region{0, 0, 0, 0};
  // With 1000 sectors on the drive, lostFrom 900 and 300 wanted, the upper stretch is 900..999 and
  // the missing 200 come from 700..899.
  if (lostFrom != 0) {
    region.UpperFrom = lostFrom;
    region.UpperTo = std::min(count, lostFrom + sectors);
    below = lostFrom;
  }
  uint64_t missing = sectors - (region.UpperTo - region.UpperFrom);
  region.LowerTo = below;
  // Too little room above floor gives a shorter stretch instead of an underflow; a floor above the
  // end gives an empty one.
  region.LowerFrom = below > floor + missing ? below - missing : floor;
  if (region.LowerFrom > region.LowerTo) region.LowerFrom = region.LowerTo;
  return region;
}

uint64_t runPass(const PassRegion& region, uint64_t done, uint64_t target, const TaggedSet& set,
                 Findings& found, WorkBar& bar) {
  uint64_t upper = region.UpperTo - region.UpperFrom;
  if (done < upper) {
    done += rewriteRange(region.UpperFrom + done, region.UpperTo, target - done, set, found, bar);
    // Falling short here means a transfer failed, so the lower stretch is not started.
    if (done < std::min(target, upper)) return done;
  }
  if (done < target) {
    uint64_t lowerDone = done - upper;
    done +=
        rewriteRange(region.LowerFrom + lowerDone, region.LowerTo, target - done, set, found, bar);
  }
  return done;
}
