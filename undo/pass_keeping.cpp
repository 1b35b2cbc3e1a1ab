#include "undo/pass_keeping.h"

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

int passWrite(uint64_t first, uint32_t count, const uint8_t* data) {
  if (first < Keeping.First || first + count > Keeping.DurableEnd) {
    State.LastStatus = StatusNotKept;
    return StatusNotKept;
  }
  return writeSectors(State.DriveNumber, first, count, data);
}
