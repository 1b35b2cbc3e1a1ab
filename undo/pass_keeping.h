// What the full pass keeps before it writes. It keeps far more than a
// step does, in the journal alone and its whole area before the first tag,
// blank ranges by their fill byte, so it keeps them here rather than
// through the restorer's list; and it writes only where it has kept and
// made durable, never into a range found failing.
#pragma once

#include <cstdint>

#include "record/run_state.h"

// The pass keeps from first up; nothing of its area is kept yet.
void startPassKeeping(uint64_t first);
// Content just read from [first, first + count), the next sectors after
// what is kept: its offset in the journal, or -1.
int64_t passKeepContent(uint64_t first, uint32_t count, const uint8_t* data);
// The same for a range whose every byte is fill.
bool passKeepFill(uint64_t first, uint64_t count, uint8_t fill);
// Everything kept is durable now, and may be written over.
bool passKeepDurable();
// Sectors [first, first + count), a bad range already noted, cannot be
// read: they are not kept, and the keeping goes on after them.
void passSkipUnreadable(uint64_t first, uint64_t count);
// A failing range found by the pass (State.BadRanges, merged with the one
// before it): never written by it from now on.
void noteBadRange(uint64_t first, uint64_t count, bool write, bool out);
bool isBadSector(uint64_t sector);
// The parts of [first, first + count) outside every bad range, in order,
// each through part(first, count), stopping at the first that does not
// give StatusOk: its status.
template <typename Part>
int forSoundParts(uint64_t first, uint64_t count, Part part) {
  uint64_t at = first;
  for (const BadRange& bad : State.BadRanges) {
    uint64_t badEnd = bad.First + bad.Count;
    if (badEnd <= at || bad.First >= first + count) continue;
    if (bad.First > at) {
      int status = part(at, static_cast<uint32_t>(bad.First - at));
      if (status != StatusOk) return status;
    }
    at = badEnd;
  }
  if (at >= first + count) return StatusOk;
  return part(at, static_cast<uint32_t>(first + count - at));
}
// The one write of the pass's tags (and of what it writes again): only
// into what is kept and durable, StatusNotKept elsewhere; never into a
// bad range.
int passWrite(uint64_t first, uint32_t count, const uint8_t* data);
