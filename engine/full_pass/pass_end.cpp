#include "engine/full_pass/pass_end.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "disk/disk.h"
#include "engine/engine_report.h"
#include "engine/full_pass/pass_progress.h"
#include "engine/transfer_errors.h"
#include "record/failure_text.h"
#include "record/tags.h"
#include "undo/pass_keeping.h"
#include "undo/restorer.h"

namespace {

// Written back around the bad ranges, which the pass never writes again.
int putBackAround(uint64_t at, uint32_t count, const uint8_t* data, bool& keepAsking) {
  return forSoundParts(at, count, [&](uint64_t first, uint32_t n) {
    return putBackSectors(first, n, data + (first - at) * SectorSize, &keepAsking);
  });
}

void putBack(PassRun& p, uint64_t at, uint32_t count, const uint8_t* data, bool& keepAsking,
             SpanBatch& back) {
  int status = putBackAround(at, count, data, keepAsking);
  p.Moved += count;
  if (status == StatusOk) {
    addSpan(back, at, count);
  } else {
    p.NotRestored = true;
    if (p.PutBackStatus == 0) p.PutBackStatus = status;
  }
}

// Reads what is in flight once more: where the losses begin.
void readInFlight(PassRun& p, uint64_t at, uint32_t count) {
  int status = passRead(at, count, passBuffer());
  p.Moved += count;
  // What cannot be read is no loss: it was looked at when found.
  if (status != StatusOk) return;
  p.FirstLookLost = std::min(p.FirstLookLost, firstWithoutTag(passBuffer(), at, count));
}

bool readsBack(PassRun& p, uint64_t at, uint32_t count, uint64_t sum) {
  int status = readSectors(State.DriveNumber, at, count, passBuffer());
  p.Moved += count;
  return status == StatusOk &&
         journalContentSum(at, passBuffer(), uint64_t{count} * SectorSize) == sum;
}

// The untagged blank chunks past where the tags stopped: the ones whose
// flash was taken for new places get their fill back.
void putUntaggedBack(PassRun& p, bool& keepAsking, SpanBatch& back) {
  uint8_t* data = passBuffer();
  for (uint64_t at = p.Next; at < p.End && !p.Failed;) {
    uint64_t c = chunkOf(at);
    auto count = static_cast<uint32_t>(chunkEnd(p, c) - at);
    int kind = chunkKind(p, c);
    if (isBlank(kind)) {
      int status = readSectors(State.DriveNumber, at, count, data);
      p.Moved += count;
      if (status == StatusOk && kindOfContent(data, count) == kind) {
        addSpan(back, at, count);
      } else {
        fillBlank(data, kind, at, count, NoTag);
        putBack(p, at, count, data, keepAsking, back);
      }
    }
    at += count;
    showPassProgress(p);
  }
}

// The boot area and the chunks of data, from their content in the journal: written back,
// then (verify) read back against their checksum, once more written where
// they do not match.
void putDataBack(PassRun& p, bool verify, bool& keepAsking, SpanBatch& back) {
  JournalEntry entry{};
  for (int64_t at = 0; journalNextEntry(&at, &entry);) {
    if (entry.Kind != EntryContent) continue;
    // Never tagged: written only where it does not read back as kept (its
    // flash taken for new places).
    if (!verify && entry.First >= p.Next) continue;
    auto count = static_cast<uint32_t>(entry.Count);
    if (verify && readsBack(p, entry.First, count, entry.ContentSum)) {
      addSpan(back, entry.First, count);
      continue;
    }
    if (!journalRead(entry.Offset, entry.Count * SectorSize, passBuffer())) {
      p.NotRestored = true;
      continue;
    }
    int status = putBackAround(entry.First, count, passBuffer(), keepAsking);
    p.Moved += count;
    bool whole =
        status == StatusOk && (!verify || readsBack(p, entry.First, count, entry.ContentSum));
    if (!whole) {
      p.NotRestored = true;
      if (p.PutBackStatus == 0 && status != StatusOk) p.PutBackStatus = status;
    } else if (verify) {
      addSpan(back, entry.First, count);
    }
    showPassProgress(p);
  }
}

// A transfer the run cannot go on after: false.
bool failTransfer(PassRun& p, int status, const char* message, const char* code) {
  p.Stopped = p.Failed = true;
  p.FailMessage = message;
  p.FailCode = code;
  p.FailStatus = status;
  return false;
}

// What a sector of the area held before the pass, from the journal.
bool keptSector(const PassRun& p, uint64_t sector, uint8_t* data) {
  int kind = chunkKind(p, chunkOf(sector));
  if (isBlank(kind)) {
    fillBlank(data, kind, sector, 1, NoTag);
    return true;
  }
  JournalEntry entry{};
  for (int64_t at = 0; journalNextEntry(&at, &entry);) {
    if (entry.Kind != EntryContent || sector < entry.First || sector >= entry.First + entry.Count)
      continue;
    return journalRead(entry.Offset + static_cast<int64_t>((sector - entry.First) * SectorSize),
                       SectorSize, data);
  }
  return false;
}

// An unwritable sector whose failed writes left it as it was is back.
void settleUnwritable(const PassRun& p, SpanBatch& back) {
  SectorBuffer kept{};
  SectorBuffer now{};
  for (BadRange& bad : State.BadRanges) {
    if (!bad.Write || !bad.Out) continue;
    bool same = true;
    for (uint64_t s = bad.First; s < bad.First + bad.Count && same; ++s) {
      same = keptSector(p, s, kept.Bytes) &&
             readSectors(State.DriveNumber, s, 1, now.Bytes) == StatusOk &&
             std::memcmp(kept.Bytes, now.Bytes, SectorSize) == 0;
    }
    if (!same) continue;
    bad.Out = false;
    if (back.Count == sizeof back.Spans / sizeof back.Spans[0]) flushSpans(back);
    back.Spans[back.Count++] = {bad.First, bad.Count};
  }
}

}  // namespace

void addSpan(SpanBatch& batch, uint64_t first, uint64_t count) {
  if (count == 0) return;
  forSoundParts(first, count, [&](uint64_t at, uint32_t n) {
    if (batch.Count == sizeof batch.Spans / sizeof batch.Spans[0]) flushSpans(batch);
    batch.Spans[batch.Count++] = {at, n};
    return StatusOk;
  });
}

bool passFindBad(PassRun& p, int status, uint64_t at, uint32_t count, uint8_t* data, bool write,
                 bool out, const char* message, const char* code) {
  // Gone, or refusing: no range of it can be told bad.
  if (!isTransferError(status) || !stickAnswers()) return failTransfer(p, status, message, code);
  std::vector<uint64_t> failed;
  uint64_t tried = 0;
  for (uint64_t s = at; s < at + count; ++s) {
    if (isBadSector(s)) continue;
    ++tried;
    uint8_t* sector = data + (s - at) * SectorSize;
    int one = write ? passWrite(s, 1, sector) : readSectors(State.DriveNumber, s, 1, sector);
    p.Moved += 1;
    if (write) p.Written += 1;
    if (one == StatusOk) continue;
    if (!isTransferError(one)) return failTransfer(p, one, message, code);
    failed.push_back(s);
    if (!write) makeTag(sector, s);
  }
  // A chunk of which nothing goes through is no damage but where the
  // flash ends (a fake's limbo that reports errors): the area ends there.
  if (count > 1 && tried == count && failed.size() == tried) {
    State.LastStatus = status;
    lostOrFail(message, code);
    if (write || out) {
      passLost(p, at);
      return true;
    }
    // Before its tags: the area ends there, at the first of the unreadable
    // sectors that lead up to it, and the pass goes on over the rest.
    uint64_t end = at;
    std::vector<BadRange>& bad = State.BadRanges;
    while (!bad.empty() && bad.back().First + bad.back().Count == end && !bad.back().Write &&
           !bad.back().Out) {
      end = bad.back().First;
      bad.pop_back();
    }
    p.End = end;
    return true;
  }
  if (p.FirstBadStatus == 0) p.FirstBadStatus = status;
  for (uint64_t s : failed) noteBadRange(s, 1, write, out);
  return true;
}

void flushSpans(SpanBatch& batch) {
  // A release that is lost only puts back once more what is back already.
  if (batch.Count != 0) (void)journalAppendRelease(batch.Spans, batch.Count);
  batch.Count = 0;
}

void passLost(PassRun& p, uint64_t sector) {
  p.FirstLookLost = std::min(p.FirstLookLost, sector);
  p.Stopped = true;
}

void stopPassOnInterrupt(PassRun& p) {
  if (!interruptPending()) return;
  if (p.Written != 0) sayPassPuttingBack(p);
  finishPass(p, false);
  actOnInterrupt();
}

void finishPass(PassRun& p, bool readBack) {
  // Nothing written yet: the stick holds what the journal does.
  if (p.Written == 0) {
    journalClear();
    return;
  }
  reportStep("putting back");
  bool keepAsking = true;
  SpanBatch back{};
  uint8_t* data = passBuffer();
  uint64_t settled = p.InFlight.empty() ? p.Next : p.InFlight.front().CheckedEnd;
  for (PassWindow& w : p.InFlight) {
    for (uint64_t at = w.CheckedEnd; at < w.TaggedEnd;) {
      uint64_t c = chunkOf(at);
      auto count = static_cast<uint32_t>(chunkEnd(p, c) - at);
      if (readBack) readInFlight(p, at, count);
      int kind = chunkKind(p, c);
      if (isBlank(kind)) {
        fillBlank(data, kind, at, count, NoTag);
        putBack(p, at, count, data, keepAsking, back);
      }
      at += count;
      showPassProgress(p);
    }
    w.CheckedEnd = w.TaggedEnd;
  }
  uint64_t endChunk = (settled + ChunkSectors - 1) / ChunkSectors;
  for (uint64_t c = chunkOf(p.First); c < endChunk; ++c) {
    int kind = chunkKind(p, c);
    if (!isBlank(kind) || !isSentinelChunk(p, c)) continue;
    uint64_t sentinel = sentinelOf(p, c);
    fillBlank(data, kind, sentinel, 1, NoTag);
    putBack(p, sentinel, 1, data, keepAsking, back);
  }
  putUntaggedBack(p, keepAsking, back);
  flushSpans(back);
  // The data last, so that a stick that keeps only its latest writes
  // keeps the data; then every chunk of it read back.
  putDataBack(p, false, keepAsking, back);
  putDataBack(p, true, keepAsking, back);
  settleUnwritable(p, back);
  for (const BadRange& bad : State.BadRanges) p.NotRestored = p.NotRestored || bad.Out;
  if (!p.NotRestored) {
    journalClear();
    return;
  }
  flushSpans(back);
  journalSync();
}

void failPass(PassRun& p) {
  if (p.Failed) {
    finishPass(p, false);
  } else {
    // Put back as far as it goes, but not all: the first bad range out
    // says which transfer it was.
    bool unreadable = false;
    for (const BadRange& bad : State.BadRanges) unreadable = unreadable || (bad.Out && !bad.Write);
    p.FailMessage = unreadable ? ReadFailureText : WriteFailureText;
    p.FailCode = unreadable ? "-364" : "-372";
    p.FailStatus = !unreadable && p.PutBackStatus != 0 ? p.PutBackStatus
                   : p.FirstBadStatus != 0             ? p.FirstBadStatus
                                                       : EIO;
  }
  State.PassNotRestored = p.NotRestored;
  State.LastStatus = p.FailStatus;
  reportFailure(p.FailMessage, p.FailCode);
  if (p.NotRestored) {
    reportLine(journalIsOpen()
                   ? "    Niet alles is teruggezet; de volgende start biedt het herstel aan."
                   : "    Niet alles is teruggezet.");
  }
  State.PassResult = PassFailed;
}
