/*
 * Guards the pass's writes with one window of sectors, Keeping, and the list State.BadRanges.
 * Ranges are kept one after another from the start, passKeepDurable then moves the durable end up,
 * and only below that end does passWrite let data through, leaving out bad ranges.
 */
#include "undo/pass_keeping.h"

#include <vector>

#include "disk/disk.h"
#include "undo/journal.h"

namespace {

struct PassKeeping {
  uint64_t First;
  uint64_t KeptEnd;     // kept up to here
  uint64_t DurableEnd;  // and durable up to here
};

PassKeeping Keeping{0, 0, 0};

bool follows(uint64_t first) { return first == Keeping.KeptEnd; }

}  // namespace

void startPassKeeping(uint64_t first) { Keeping = PassKeeping{first, first, first}; }

int64_t passKeepContent(uint64_t first, uint32_t count, const uint8_t* data) {
  if (!follows(first)) return -1;
  // On failure KeptEnd stays, so ranges further on are refused and no unsaved gap slips in below
  // it.
  int64_t offset = journalAppend(first, count, data);
  if (offset >= 0) Keeping.KeptEnd = first + count;
  return offset;
}

bool passKeepFill(uint64_t first, uint64_t count, uint8_t fill) {
  if (!follows(first) || journalAppendFill(first, count, fill) < 0) return false;
  Keeping.KeptEnd = first + count;
  return true;
}

bool passKeepDurable() {
  if (!journalSync()) return false;
  Keeping.DurableEnd = Keeping.KeptEnd;
  return true;
}

void passSkipUnreadable(uint64_t first, uint64_t count) {
  if (!follows(first)) return;
  // One sector not noted as bad stops the skip, as passWrite would otherwise write over it
  // unsaved.
  for (uint64_t s = first; s < first + count; ++s) {
    if (!isBadSector(s)) return;
  }
  Keeping.KeptEnd = first + count;
}

void noteBadRange(uint64_t first, uint64_t count, bool write, bool out) {
  std::vector<BadRange>& bad = State.BadRanges;
  if (!bad.empty()) {
    BadRange& last = bad.back();
    // Only a direct neighbour with equal flags is merged: 100 to 107, then 4 from 108, becomes 12
    // from 100.
    if (last.First + last.Count == first && last.Write == write && last.Out == out) {
      last.Count += count;
      return;
    }
  }
  // Kept in order of the sector: the pass finds them from the start up,
  // but a read-back may find one below a range found ahead of it.
  auto at = bad.begin();
  while (at != bad.end() && at->First < first) ++at;
  // forSoundParts walks the list upwards once; out of order, a lower bad range would be written.
  bad.insert(at, BadRange{first, count, write, out});
}

bool isBadSector(uint64_t sector) {
  for (const BadRange& bad : State.BadRanges) {
    if (sector >= bad.First && sector < bad.First + bad.Count) return true;
  }
  return false;
}

int passWrite(uint64_t first, uint32_t count, const uint8_t* data) {
  if (first < Keeping.First || first + count > Keeping.DurableEnd) {
    State.LastStatus = StatusNotKept;
    return StatusNotKept;
  }
  // With sector 110 bad, 20 sectors from 100 go out as 10 from 100 and 9 from 111, the latter from
  // 11 sectors into data.
  return forSoundParts(first, count, [&](uint64_t at, uint32_t n) {
    return writeSectors(State.DriveNumber, at, n, data + (at - first) * SectorSize);
  });
}
