/*
 * Times the pass's transfers and adds sectors and nanoseconds to a table of equal stretches in
 * State.Speeds. startSpeeds has to lay out the table first; until then noteTime drops what it is
 * given. The timed calls return the status of the transfer unchanged, and only successful ones
 * reach the table.
 */
#include "engine/full_pass/pass_speed.h"

#include <algorithm>

#include "engine/full_pass/pass_chunks.h"
#include "record/run_state.h"
#include "record/steady_clock.h"
#include "undo/pass_keeping.h"
#include "undo/restorer.h"

namespace {

// The time of one transfer shared out over the stretches it covers, by
// their part of its sectors.
void noteTime(uint64_t first, uint32_t count, int64_t ns, bool write) {
  PassSpeeds& speeds = State.Speeds;
  if (speeds.StretchSectors == 0 || count == 0 || ns <= 0 || first < speeds.First) return;
  // Sectors past the area are cut off along with their part of the time, since shares are still
  // taken of the full count.
  uint64_t end = std::min<uint64_t>(first + count, speeds.End);
  for (uint64_t at = first; at < end;) {
    uint64_t index = (at - speeds.First) / speeds.StretchSectors;
    if (index >= static_cast<uint64_t>(speeds.Count)) return;
    uint64_t stretchEnd = speeds.First + (index + 1) * speeds.StretchSectors;
    uint64_t part = std::min(end, stretchEnd) - at;
    // A transfer of 100 sectors in 1000000 ns with 25 before a boundary gives 250000 ns to the
    // first stretch and 750000 to the next.
    auto share = static_cast<int64_t>(static_cast<double>(ns) * static_cast<double>(part) /
                                      static_cast<double>(count));
    SpeedStretch& stretch = speeds.Stretches[index];
    if (write) {
      stretch.WrittenSectors += part;
      stretch.WriteNs += share;
    } else {
      stretch.ReadSectors += part;
      stretch.ReadNs += share;
    }
    at += part;
  }
}

}  // namespace

void startSpeeds(uint64_t first, uint64_t end) {
  State.Speeds = PassSpeeds{};
  // An empty area leaves StretchSectors at 0, which turns noteTime off and keeps it from dividing
  // by zero.
  if (end <= first) return;
  uint64_t sectors = end - first;
  uint64_t stretch = (sectors + MostSpeedStretches - 1) / MostSpeedStretches;
  stretch = std::max(stretch, LeastStretchSectors);
  // Whole chunks: a stretch's speed is of the same requests as its neighbours'.
  stretch = (stretch + ChunkSectors - 1) / ChunkSectors * ChunkSectors;
  State.Speeds.First = first;
  State.Speeds.End = end;
  State.Speeds.StretchSectors = stretch;
  // Rounded up, so a remainder gets a shorter stretch of its own. Stretches only grew after the
  // first division, so Count stays within MostSpeedStretches.
  State.Speeds.Count = static_cast<int>((sectors + stretch - 1) / stretch);
}

int timedPassWrite(uint64_t first, uint32_t count, const uint8_t* data) {
  int64_t started = steadyNanoseconds();
  int status = passWrite(first, count, data);
  if (status == StatusOk) noteTime(first, count, steadyNanoseconds() - started, true);
  return status;
}

int timedPassRead(uint64_t first, uint32_t count, uint8_t* data) {
  int64_t started = steadyNanoseconds();
  int status = passRead(first, count, data);
  if (status == StatusOk) noteTime(first, count, steadyNanoseconds() - started, false);
  return status;
}
