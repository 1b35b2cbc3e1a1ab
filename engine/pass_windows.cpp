#include "engine/pass_windows.h"

#include <algorithm>
#include <vector>

#include "console/screen_layout.h"
#include "disk/disk.h"
#include "engine/pass_end.h"
#include "engine/pass_progress.h"
#include "engine/pass_samples.h"
#include "engine/transfer_errors.h"
#include "engine/verify_area.h"
#include "record/tags.h"
#include "undo/journal.h"
#include "undo/pass_keeping.h"

namespace {

uint64_t windowEnd(const PassRun& p, uint64_t first) {
  return std::min(p.End, (first / p.Window + 1) * p.Window);
}

// What the journal must have room for besides the data held to the end.
uint64_t roomInFlight(const PassRun& p) {
  return (p.Delay + 2 * p.Window) * SectorSize + PassSpareRoom;
}

// The blank chunks saved in a row: one fill entry for all of them.
struct FillRun {
  uint64_t First;
  uint64_t Count;
  int Kind;
};

bool flushFill(FillRun& run) {
  if (run.Count == 0) return true;
  bool kept = passKeepFill(run.First, run.Count, run.Kind == ChunkOnes ? 0xFF : 0x00);
  run.Count = 0;
  return kept;
}

bool keepChunk(PassWindow& w, FillRun& run, uint64_t at, uint32_t n, int kind) {
  const uint8_t* data = passBuffer();
  w.Content.push_back(-1);
  w.ContentSum.push_back(0);
  if (isBlank(kind)) {
    if (run.Count != 0 && (run.Kind != kind || run.First + run.Count != at) && !flushFill(run)) {
      return false;
    }
    if (run.Count == 0) run = FillRun{at, 0, kind};
    run.Count += n;
    return true;
  }
  if (!flushFill(run)) return false;
  int64_t offset = passKeepContent(at, n, data);
  w.Content.back() = offset;
  w.ContentSum.back() = journalContentSum(at, data, uint64_t{n} * SectorSize);
  return offset >= 0;
}

// A checked chunk of data stays tagged to the end while the host has room
// for its content; otherwise it goes back now and is read back.
bool settleData(PassRun& p, const PassWindow& w, uint64_t c) {
  uint64_t at = chunkFirst(p, c);
  auto n = static_cast<uint32_t>(chunkEnd(p, c) - at);
  uint64_t bytes = uint64_t{n} * SectorSize;
  if (p.HeldData + bytes + roomInFlight(p) <= p.RoomAtStart) {
    p.HeldData += bytes;
    return true;
  }
  size_t index = chunkOf(at) - chunkOf(w.First);
  if (!putChunkBackNow(p, at, n, w.Content[index], w.ContentSum[index])) return false;
  setChunkKind(p, c, ChunkDataBack);
  return true;
}

bool settleChunk(PassRun& p, const PassWindow& w, uint64_t c, SpanBatch& back) {
  int kind = chunkKind(p, c);
  if (!isBlank(kind)) return settleData(p, w, c);
  uint64_t at = chunkFirst(p, c);
  auto n = static_cast<uint32_t>(chunkEnd(p, c) - at);
  uint64_t keep = isSentinelChunk(p, c) ? sentinelOf(p, c) : NoTag;
  fillBlank(passBuffer(), kind, at, n, keep);
  int status = passWrite(at, n, passBuffer());
  p.Moved += n;
  p.Written += n;
  if (status != StatusOk) {
    passTransferFailed(p, status, at, WriteFailureText, "-366");
    return false;
  }
  if (keep == NoTag) {
    addSpan(back, at, n);
  } else {
    addSpan(back, at, keep - at);
    addSpan(back, keep + 1, at + n - keep - 1);
  }
  return true;
}

// A sector that cannot be read is a lost one, and what lies past it cannot
// be good: the area ends there, and the pass goes on over what is before
// it, read again into the buffer.
int endAreaAtUnreadable(PassRun& p, PassWindow& w, uint64_t at, uint32_t* count) {
  int failed = State.LastStatus;
  uint64_t bad = at;
  while (bad < at + *count) {
    int status = readSectors(State.DriveNumber, bad, 1, passBuffer());
    p.Moved += 1;
    if (status != StatusOk && !isTransferError(status)) return status;
    if (status != StatusOk) break;
    ++bad;
  }
  // Each sector on its own reads: the chunk is lost as a whole.
  if (bad == at + *count) bad = at;
  State.LastStatus = failed;
  lostOrFail(ReadFailureText, "-360");
  p.FirstLookLost = std::min(p.FirstLookLost, bad);
  p.End = w.End = bad;
  *count = static_cast<uint32_t>(bad - at);
  if (*count == 0) return StatusOk;
  int status = readSectors(State.DriveNumber, at, *count, passBuffer());
  p.Moved += *count;
  return status;
}

}  // namespace

void saveAndTagWindow(PassRun& p) {
  int drive = State.DriveNumber;
  uint8_t* data = passBuffer();
  PassWindow w{p.Next, windowEnd(p, p.Next), p.Next, p.Next, 0, 0, {}, {}};
  w.SettledAtTag = p.InFlight.empty() ? p.Next : p.InFlight.front().CheckedEnd;
  FillRun run{0, 0, 0};
  std::vector<uint8_t> kinds;
  for (uint64_t at = w.First; at < w.End && !p.Stopped;) {
    stopPassOnInterrupt(p);
    auto n = static_cast<uint32_t>(chunkEnd(p, chunkOf(at)) - at);
    int status = readSectors(drive, at, n, data);
    p.Moved += n;
    if (isTransferError(status)) status = endAreaAtUnreadable(p, w, at, &n);
    if (status != StatusOk) {
      passTransferFailed(p, status, at, ReadFailureText, "-360");
      break;
    }
    if (n == 0) break;
    int kind = kindOfContent(data, n);
    if (!keepChunk(w, run, at, n, kind)) p.Cut = p.Stopped = true;
    kinds.push_back(static_cast<uint8_t>(kind));
    at += n;
    showPassProgress(p);
  }
  // Durable before the first overwrite.
  if (!p.Stopped && !(flushFill(run) && passKeepDurable())) p.Cut = p.Stopped = true;
  // Nothing of this window was written: what the journal holds of it
  // only puts back what is there.
  if (p.Stopped) return;
  for (size_t i = 0; i < kinds.size(); ++i) setChunkKind(p, chunkOf(w.First) + i, kinds[i]);
  p.InFlight.push_back(w);
  PassWindow& tagged = p.InFlight.back();
  while (tagged.TaggedEnd < tagged.End) {
    stopPassOnInterrupt(p);
    uint64_t at = tagged.TaggedEnd;
    auto n = static_cast<uint32_t>(chunkEnd(p, chunkOf(at)) - at);
    fillTags(data, at, n);
    int status = passWrite(at, n, data);
    p.Moved += n;
    p.Written += n;
    // Part of a failed write may have gone through: it goes back too.
    tagged.TaggedEnd = at + n;
    if (status != StatusOk) {
      passTransferFailed(p, status, at, WriteFailureText, "-362");
      break;
    }
    readOldestAgain(p, tagged.TaggedEnd);
    if (p.Stopped) break;
    showPassProgress(p);
  }
  for (uint64_t at = tagged.TaggedEnd; at < tagged.End; at = chunkEnd(p, chunkOf(at))) {
    setChunkKind(p, chunkOf(at), ChunkUnsaved);
  }
  tagged.TaggedAt = p.Written;
  p.Next = tagged.TaggedEnd;
}

// Only tags in new places count while there are any: a cache that keeps
// just what it could not store sees no put-backs to sound flash. At the
// end of the area every other write counts.
bool windowRipe(const PassRun& p, const PassWindow& w) {
  if (p.Next < p.End) return p.Next - w.TaggedEnd >= p.Delay;
  return p.Written - w.TaggedAt >= p.Delay;
}

// The windows of the last stretch wait for the end of the tags: then the
// oldest of them has the delay in tags after it, and each one put back
// counts for those after it, so that no filler is needed.
bool windowCheckable(const PassRun& p, const PassWindow& w) {
  return windowRipe(p, w) && (p.Next >= p.End || w.End + p.Delay + p.Window <= p.End);
}

void checkOldestWindow(PassRun& p) {
  PassWindow& w = p.InFlight.front();
  p.ShortestDelay = std::min(p.ShortestDelay, p.Written - w.TaggedAt);
  uint8_t* data = passBuffer();
  SpanBatch back{};
  while (w.CheckedEnd < w.TaggedEnd && !p.Stopped) {
    stopPassOnInterrupt(p);
    uint64_t at = w.CheckedEnd;
    uint64_t c = chunkOf(at);
    auto n = static_cast<uint32_t>(chunkEnd(p, c) - at);
    int status = readSectors(State.DriveNumber, at, n, data);
    p.Moved += n;
    if (status != StatusOk) {
      passTransferFailed(p, status, at, ReadFailureText, "-364");
      break;
    }
    uint64_t lost = firstWithoutTag(data, at, n);
    if (lost != NoTag) {
      passLost(p, lost);
      break;
    }
    if (!settleChunk(p, w, c, back)) break;
    w.CheckedEnd = at + n;
    showPassProgress(p);
  }
  flushSpans(back);
  if (!p.Stopped) p.InFlight.pop_front();
}

bool writeFiller(PassRun& p) {
  const PassWindow& w = p.InFlight.front();
  uint64_t needed = p.Delay - (p.Written - w.TaggedAt);
  uint8_t* data = passBuffer();
  bool wrote = false;
  while (needed > 0 && p.FillerCursor < w.SettledAtTag && !p.Stopped) {
    stopPassOnInterrupt(p);
    uint64_t at = p.FillerCursor;
    uint64_t c = chunkOf(at);
    auto n = static_cast<uint32_t>(chunkEnd(p, c) - at);
    p.FillerCursor = at + n;
    int kind = chunkKind(p, c);
    if (isBlank(kind)) {
      fillBlank(data, kind, at, n, isSentinelChunk(p, c) ? sentinelOf(p, c) : NoTag);
    } else if (kind == ChunkData) {
      fillTags(data, at, n);
    } else {
      continue;
    }
    int status = passWrite(at, n, data);
    p.Moved += n;
    p.Written += n;
    if (status != StatusOk) passTransferFailed(p, status, at, WriteFailureText, "-370");
    needed = n >= needed ? 0 : needed - n;
    wrote = true;
    showPassProgress(p);
  }
  return wrote;
}
