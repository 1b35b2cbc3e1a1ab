/*
 * Reads single sectors again that should still hold their own number as a tag, to find where
 * losses begin. Both entry points pick sectors and pass them to readSample, which stops the pass
 * at a wrong tag and lowers one of two bounds. How far the tags reached at earlier looks is kept
 * in PassRun from call to call, so a loss can be placed between two looks.
 */
#include "engine/full_pass/pass_samples.h"

#include <algorithm>

#include "disk/disk.h"
#include "engine/full_pass/pass_end.h"
#include "engine/full_pass/pass_progress.h"
#include "record/failure_text.h"
#include "record/tags.h"
#include "undo/pass_keeping.h"
#include "undo/restorer.h"

namespace {

// Held sectors read again each round, of the oldest and of the rest.
constexpr uint64_t SampleBudget = 16;

// One held sector read again: firstLook when it was never read since its
// tag was written; else seenAt is where the tags ended when it was last
// seen whole.
void readSample(PassRun& p, uint64_t sector, bool firstLook, uint64_t seenAt) {
  int status = readSectors(State.DriveNumber, sector, 1, passBuffer());
  p.Moved += 1;
  // Unreadable now: a bad range whose content stays in the journal.
  if (status != StatusOk) {
    passFindBad(p, status, sector, 1, passBuffer(), false, true, ReadFailureText, "-368");
    return;
  }
  if (tagOf(passBuffer()) == sector) return;
  // A first look blames the sector itself; a tag seen whole before only gives the end of the tags
  // at that time.
  if (firstLook) {
    p.FirstLookLost = std::min(p.FirstLookLost, sector);
  } else {
    p.LaterLostBound = std::min(p.LaterLostBound, seenAt);
  }
  p.Stopped = true;
}

}  // namespace

void readOldestAgain(PassRun& p, uint64_t taggedEnd) {
  uint64_t end = chunkOf(taggedEnd);
  for (uint64_t c = chunkOf(p.First); c < end && c < chunkOf(p.First) + 4; ++c) {
    uint64_t sample = heldSample(p, c);
    if (sample == NoTag || sample >= taggedEnd) continue;
    bool firstLook = p.OldestSeenTop == NoTag;
    readSample(p, sample, firstLook, p.OldestSeenTop);
    // If the tags ended at 4096 at this look and the next one fails at 8192, the bound is 4096.
    if (!p.Stopped) p.OldestSeenTop = taggedEnd;
    return;
  }
}

void readHeldAgain(PassRun& p, bool last) {
  p.LastRoundTop = p.RoundTop;
  p.RoundTop = p.Next;
  if (!last && p.InFlight.size() >= 2) {
    const PassWindow& w = p.InFlight[p.InFlight.size() - 2];
    for (uint64_t at = w.CheckedEnd; at < w.TaggedEnd && !p.Stopped;) {
      uint64_t c = chunkOf(at);
      if (isSentinelChunk(p, c) && !isBadSector(sentinelOf(p, c))) {
        readSample(p, sentinelOf(p, c), true, 0);
      }
      at = chunkEnd(p, c);
    }
  }
  uint64_t settled = p.InFlight.empty() ? p.Next : p.InFlight.front().CheckedEnd;
  uint64_t endChunk = (settled + ChunkSectors - 1) / ChunkSectors;
  uint64_t lastOldest = p.OldestEnd;
  uint64_t c = chunkOf(p.First);
  for (uint64_t looked = 0; c < endChunk && (last || looked < SampleBudget); ++c) {
    // The last round goes on after a loss, so that the bounds sink to the lowest one found.
    if (p.Failed || (p.Stopped && !last)) return;
    uint64_t sample = heldSample(p, c);
    if (sample == NoTag) continue;
    // Chunks below the previous OldestEnd were read last round; the others get the older bound of
    // the cycle.
    readSample(p, sample, false, c < lastOldest ? p.LastRoundTop : p.LastCycleTop);
    ++looked;
    showPassProgress(p);
  }
  p.OldestEnd = c;
  if (last) return;
  p.Cursor = std::max(p.Cursor, p.OldestEnd);
  bool wrapped = false;
  for (uint64_t looked = 0; looked < SampleBudget && !p.Stopped;) {
    if (p.Cursor >= endChunk) {
      // A second wrap in one call ends the loop, which would never finish if no chunk here had a
      // sample.
      if (wrapped) break;
      wrapped = true;
      // After wraps at tag ends 1000, 2000 and 3000 this holds 2000, when the previous cycle
      // began.
      p.LastCycleTop = p.CycleTop;
      p.CycleTop = p.RoundTop;
      p.Cursor = p.OldestEnd;
      continue;
    }
    uint64_t sample = heldSample(p, p.Cursor++);
    if (sample == NoTag) continue;
    readSample(p, sample, false, p.LastCycleTop);
    ++looked;
  }
}
