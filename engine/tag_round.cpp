#include "engine/tag_round.h"

#include <algorithm>
#include <numeric>

#include "disk/disk.h"
#include "engine/engine_report.h"
#include "engine/transfer_errors.h"
#include "record/failure_text.h"
#include "record/run_state.h"
#include "record/tags.h"
#include "undo/restorer.h"

namespace {

constexpr int BarGlyphs = 16;

// The lowest sector of [first, first + count) that cannot be read, taking
// the failures to run from some sector to the end of the run.
uint64_t firstUnreadable(uint64_t first, uint64_t count) {
  int status = State.LastStatus;
  uint64_t readable = first;  // the highest sector seen to read
  uint64_t failing = first + count - 1;
  if (readSector(State.DriveNumber, first) != StatusOk) {
    State.LastStatus = status;
    return first;
  }
  while (failing - readable > 1) {
    uint64_t middle = readable + (failing - readable) / 2;
    if (readSector(State.DriveNumber, middle) == StatusOk) {
      readable = middle;
    } else {
      failing = middle;
    }
  }
  State.LastStatus = status;
  return failing;
}

// The top block moves in pieces: chunks, then its top sector alone. The
// host may cut a request into parts that reach the stick in any order;
// only a write of its own is sure to be the newest. Kept in the same
// pieces, the block goes back in them, so that a piece whose tags went
// through can be put back where a neighbour's failed.
uint32_t blockPieceLength(uint64_t count, uint64_t done) {
  return done + 1 >= count ? 1 : chunkLength(count - 1, done);
}

}  // namespace

WorkBar startWorkBar(int row, uint64_t total) {
  return {reportBar(row, 5, BarGlyphs, BarGlyphs, false), total == 0 ? 1 : total, 0};
}

void advance(WorkBar& bar, uint64_t work) {
  bar.Done = std::min(bar.Total, bar.Done + work);
  reportBarTo(bar.Bar, static_cast<int>(bar.Done * BarGlyphs / bar.Total),
              static_cast<double>(bar.Done) / static_cast<double>(bar.Total));
}

void fillWorkBar(WorkBar& bar) { reportBarTo(bar.Bar, BarGlyphs); }

void noteLost(Findings& found, uint64_t sector) {
  found.LowestLost = std::min(found.LowestLost, sector);
}

void judge(Findings& found, uint64_t sector, uint64_t tag, bool blockTag) {
  if (tag == sector) return;
  if (tag == NoTag) {
    noteLost(found, sector);
    return;
  }
  uint64_t distance = tag > sector ? tag - sector : sector - tag;
  if (blockTag) {
    if (found.FirstDistance == 0) found.FirstDistance = distance;
    found.TwoDistances = found.TwoDistances || distance != found.FirstDistance;
  }
  found.Period = std::gcd(found.Period, distance);
  found.LowestAlias = std::min({found.LowestAlias, sector, tag});
}

bool isBlockTag(const TaggedSet& set, uint64_t tag) {
  return tag >= set.BlockFirst && tag - set.BlockFirst < set.BlockCount;
}

void stopOnInterrupt(const TaggedSet& set) {
  if (interruptPending()) engineRestoreOrFail(set.PutBackCode);
}

void keepSet(TaggedSet& set, Findings& found, const char* code) {
  // Hundreds of ranges, one sync of the journal before the first tag.
  beginKeepBatch();
  std::vector<uint64_t> kept;
  for (uint64_t probe : set.Probes) {
    // Nothing is written yet: there is nothing to put back.
    stopOnInterrupt(set);
    if (keepSectors(probe, 1) == StatusOk) {
      kept.push_back(probe);
    } else {
      lostOrFail(ReadFailureText, code);
      noteLost(found, probe);
    }
  }
  set.Probes = kept;
  uint64_t count = set.BlockCount;
  set.BlockCount = 0;
  uint32_t n = 0;
  for (uint64_t done = 0; done < count; done += n) {
    n = blockPieceLength(count, done);
    if (keepSectors(set.BlockFirst + done, n) != StatusOk) {
      lostOrFail(ReadFailureText, code);
      noteLost(found, firstUnreadable(set.BlockFirst + done, n));
      break;
    }
    set.BlockCount += n;
  }
  if (endKeepBatch() != StatusOk) engineFailAfterRestore(ReadFailureText, code);
}

void writeTags(TaggedSet& set, Findings& found, const char* code, WorkBar& bar) {
  std::vector<uint8_t> chunk(size_t{ChunkSectors} * SectorSize);
  // The probes first: a cache that has dropped any block sector has
  // dropped every probe too.
  for (uint64_t probe : set.Probes) {
    makeTag(chunk.data(), probe);
    if (guardedWrite(probe, 1, chunk.data()) != StatusOk) {
      lostOrFail(WriteFailureText, code);
      noteLost(found, probe);
      set.WriteFailed = true;
      return;
    }
    stopOnInterrupt(set);
  }
  // From the bottom of the block up, so that its top is written last.
  uint32_t n = 0;
  for (uint64_t done = 0; done < set.BlockCount; done += n) {
    n = blockPieceLength(set.BlockCount, done);
    for (uint32_t i = 0; i < n; ++i) makeTag(&chunk[i * SectorSize], set.BlockFirst + done + i);
    if (guardedWrite(set.BlockFirst + done, n, chunk.data()) != StatusOk) {
      lostOrFail(WriteFailureText, code);
      noteLost(found, set.BlockFirst + done);
      set.WriteFailed = true;
      return;
    }
    advance(bar, n);
    stopOnInterrupt(set);
  }
}

void readBlock(const TaggedSet& set, Findings& found, const char* code, WorkBar& bar) {
  std::vector<uint8_t> chunk(size_t{ChunkSectors} * SectorSize);
  found.HighestLostInBlock = NoTag;
  for (uint64_t done = 0; done < set.BlockCount; done += ChunkSectors) {
    uint32_t n = chunkLength(set.BlockCount, done);
    uint64_t first = set.BlockFirst + done;
    if (readSectors(State.DriveNumber, first, n, chunk.data()) != StatusOk) {
      lostOrFail(ReadFailureText, code);
      noteLost(found, first);
      found.HighestLostInBlock = first + n - 1;
      continue;
    }
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t tag = tagOf(&chunk[i * SectorSize]);
      if (tag == NoTag) found.HighestLostInBlock = first + i;
      judge(found, first + i, tag, true);
    }
    advance(bar, n);
    stopOnInterrupt(set);
  }
}

void readProbes(const TaggedSet& set, Findings& found, const char* code) {
  for (uint64_t probe : set.Probes) {
    if (readSector(State.DriveNumber, probe) != StatusOk) {
      lostOrFail(ReadFailureText, code);
      noteLost(found, probe);
      continue;
    }
    uint64_t tag = tagOf(State.TransferBuffer.Bytes);
    judge(found, probe, tag, isBlockTag(set, tag));
    stopOnInterrupt(set);
  }
}
