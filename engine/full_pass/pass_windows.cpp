#include "engine/full_pass/pass_windows.h"

#include <algorithm>

#include "disk/disk.h"
#include "engine/engine_report.h"
#include "engine/full_pass/pass_end.h"
#include "engine/full_pass/pass_progress.h"
#include "engine/full_pass/pass_samples.h"
#include "engine/full_pass/pass_speed.h"
#include "record/failure_text.h"
#include "record/tags.h"
#include "undo/pass_keeping.h"

namespace {

uint64_t windowEnd(const PassRun& p, uint64_t first) {
  return std::min(p.End, (first / p.Window + 1) * p.Window);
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

// Keeps the chunk just read: blank ones by their fill, run together; data
// by its content, unless the host's room is used up, when only its size
// is counted.
bool keepChunk(PassRun& p, FillRun& run, uint64_t at, uint32_t n, int kind) {
  if (isBlank(kind)) {
    if (run.Count != 0 && (run.Kind != kind || run.First + run.Count != at) && !flushFill(run)) {
      return false;
    }
    if (run.Count == 0) run = FillRun{at, 0, kind};
    run.Count += n;
    return true;
  }
  if (!flushFill(run)) return false;
  uint64_t bytes = uint64_t{n} * SectorSize;
  p.HeldData += bytes;
  if (p.RoomNeeded != 0) return true;
  uint64_t chunksLeft = chunkOf(p.End - 1) - chunkOf(at);
  if (p.HeldData + chunksLeft * PassChunkOverhead + PassSpareRoom > p.RoomAtStart) {
    p.RoomNeeded = 1;
    return true;
  }
  return passKeepContent(at, n, passBuffer()) >= 0;
}

bool settleChunk(PassRun& p, uint64_t c, SpanBatch& back) {
  int kind = chunkKind(p, c);
  // Data keeps its tags to the end.
  if (!isBlank(kind)) return true;
  uint64_t at = chunkFirst(p, c);
  auto n = static_cast<uint32_t>(chunkEnd(p, c) - at);
  uint64_t keep = isSentinelChunk(p, c) ? sentinelOf(p, c) : NoTag;
  fillBlank(passBuffer(), kind, at, n, keep);
  int status = passWrite(at, n, passBuffer());
  p.Moved += n;
  p.Written += n;
  if (status != StatusOk &&
      !passFindBad(p, status, at, n, passBuffer(), true, true, WriteFailureText, "-366")) {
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

// A chunk with sectors that cannot be read: what can be read is kept as
// data, and the keeping goes on past the rest, which is never written.
bool keepAround(PassRun& p, FillRun& run, uint64_t at, uint32_t n) {
  if (!flushFill(run)) return false;
  const uint8_t* data = passBuffer();
  uint64_t kept = at;
  int status = forSoundParts(at, n, [&](uint64_t first, uint32_t count) {
    passSkipUnreadable(kept, first - kept);
    kept = first + count;
    p.HeldData += uint64_t{count} * SectorSize;
    if (p.RoomNeeded != 0) return StatusOk;
    return passKeepContent(first, count, data + (first - at) * SectorSize) >= 0 ? StatusOk
                                                                                : StatusNotKept;
  });
  passSkipUnreadable(kept, at + n - kept);
  return status == StatusOk;
}

}  // namespace

void keepArea(PassRun& p) {
  reportStep("keeping");
  uint8_t* data = passBuffer();
  FillRun run{0, 0, 0};
  for (uint64_t at = p.First; at < p.End && !p.Stopped;) {
    stopPassOnInterrupt(p);
    auto n = static_cast<uint32_t>(chunkEnd(p, chunkOf(at)) - at);
    int status = readSectors(State.DriveNumber, at, n, data);
    p.Moved += n;
    int kind = ChunkData;
    if (status == StatusOk) {
      kind = kindOfContent(data, n);
      if (!keepChunk(p, run, at, n, kind)) p.Cut = p.Stopped = true;
    } else if (!passFindBad(p, status, at, n, data, false, false, ReadFailureText, "-360") ||
               at >= p.End) {
      break;
    } else if (!keepAround(p, run, at, n)) {
      p.Cut = p.Stopped = true;
    }
    setChunkKind(p, chunkOf(at), kind);
    at += n;
    showPassProgress(p);
  }
  if (p.RoomNeeded != 0) {
    p.RoomNeeded = p.HeldData + (chunkOf(p.End - 1) - chunkOf(p.First) + 1) * PassChunkOverhead +
                   PassSpareRoom;
    p.Stopped = true;
    return;
  }
  // Durable before the first overwrite.
  if (!p.Stopped && !(flushFill(run) && passKeepDurable())) p.Cut = p.Stopped = true;
}

void tagWindow(PassRun& p) {
  uint8_t* data = passBuffer();
  PassWindow w{p.Next, windowEnd(p, p.Next), p.Next, p.Next, 0, 0};
  w.SettledAtTag = p.InFlight.empty() ? p.Next : p.InFlight.front().CheckedEnd;
  p.InFlight.push_back(w);
  PassWindow& tagged = p.InFlight.back();
  while (tagged.TaggedEnd < tagged.End) {
    stopPassOnInterrupt(p);
    uint64_t at = tagged.TaggedEnd;
    auto n = static_cast<uint32_t>(chunkEnd(p, chunkOf(at)) - at);
    fillTags(data, at, n);
    int status = timedPassWrite(at, n, data);
    p.Moved += n;
    p.Written += n;
    // Part of a failed write may have gone through: it goes back too.
    tagged.TaggedEnd = at + n;
    if (status != StatusOk &&
        !passFindBad(p, status, at, n, data, true, true, WriteFailureText, "-362")) {
      break;
    }
    readOldestAgain(p, tagged.TaggedEnd);
    if (p.Stopped) break;
    showPassProgress(p);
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
    int status = timedPassRead(at, n, data);
    p.Moved += n;
    // A tagged sector that cannot be read keeps the journal's content:
    // out, for the next start.
    if (status != StatusOk &&
        !passFindBad(p, status, at, n, data, false, true, ReadFailureText, "-364")) {
      break;
    }
    uint64_t lost = firstWithoutTag(data, at, n);
    if (lost != NoTag) {
      passLost(p, lost);
      break;
    }
    if (!settleChunk(p, c, back)) break;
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
    if (status != StatusOk)
      passFindBad(p, status, at, n, data, true, true, WriteFailureText, "-370");
    needed = n >= needed ? 0 : needed - n;
    wrote = true;
    showPassProgress(p);
  }
  return wrote;
}
