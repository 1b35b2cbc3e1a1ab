/*
 * Bisects for the lowest sector whose tag also shows up a period higher, and adds the period to
 * get the distinct area. Each step tags one sector, reads a period up and restores before the next
 * step. The bisection relies on every sector above the start repeating too.
 */
#include "engine/repeat_start.h"

#include <algorithm>

#include "disk/disk.h"
#include "engine/engine_report.h"
#include "engine/transfer_errors.h"
#include "record/failure_text.h"
#include "record/run_state.h"
#include "record/tags.h"
#include "undo/restorer.h"

namespace {

// Sector x's tag shows up period sectors higher.
bool repeatsAt(uint64_t x, uint64_t period) {
  if (x + period >= State.SectorCount) return false;
  if (keepSectors(x, 1) != StatusOk) {
    lostOrFail(ReadFailureText, "-350");
    return false;
  }
  uint8_t tag[SectorSize];
  makeTag(tag, x);
  bool shows = false;
  if (guardedWrite(x, 1, tag) != StatusOk) {
    lostOrFail(WriteFailureText, "-352");
  } else if (readSector(State.DriveNumber, 0) != StatusOk) {
    engineFailAfterRestore(ReadFailureText, "-354");
  } else if (readSector(State.DriveNumber, x + period) != StatusOk) {
    lostOrFail(ReadFailureText, "-356");
  } else {
    shows = tagOf(State.TransferBuffer.Bytes) == x;
  }
  // Also reached after a failed write or read, so no tag outlives its step.
  engineRestoreOrFail("-358");
  return shows;
}

}  // namespace

uint64_t findRepeatStart(uint64_t lowestCopy, uint64_t period) {
  uint64_t repeating = lowestCopy;
  if (repeating < LowestProbe || !repeatsAt(repeating, period)) return NoTag;
  if (repeatsAt(LowestProbe, period)) return 0;
  uint64_t distinct = LowestProbe;
  // Here repeating has shown its copy and distinct has not; from 100 and 104 the middle is 102.
  while (repeating - distinct > 1) {
    uint64_t middle = distinct + (repeating - distinct) / 2;
    if (repeatsAt(middle, period)) {
      repeating = middle;
    } else {
      distinct = middle;
    }
  }
  return repeating;
}

uint64_t distinctArea(const AreaCheck& check) {
  uint64_t start = findRepeatStart(check.LowestAlias, check.Period);
  if (start == NoTag) return std::max(check.LowestAlias + 1, check.Period);
  // Start 1000 and period 4000 give 5000, the first sector that shows 1000's tag.
  return start + check.Period;
}
