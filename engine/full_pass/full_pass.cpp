// The full pass, window after window: a window's old content goes to the
// journal (durable before its first overwrite), then its tags; it is read
// back once enough distinct other sectors were written after it that no
// write cache of the bound can still hold it, and its blank chunks go
// back. After every window the sentinels of the one before it and the
// oldest held sectors are read again. The first sector found without its
// tag stops all writing to new places.
#include "engine/full_pass/full_pass.h"

#include <algorithm>
#include <vector>

#include "disk/disk.h"
#include "engine/full_pass/pass_chunks.h"
#include "engine/full_pass/pass_end.h"
#include "engine/full_pass/pass_progress.h"
#include "engine/full_pass/pass_samples.h"
#include "engine/full_pass/pass_speed.h"
#include "engine/full_pass/pass_windows.h"
#include "record/tags.h"
#include "undo/journal.h"
#include "undo/pass_keeping.h"
#include "undo/restorer.h"

bool FullPassAsked = false;

namespace {

// Less than this and a pass cannot even keep a few windows.
constexpr uint64_t LeastPassRoom = 64 * 1024 * 1024;
constexpr uint64_t LargestWindow = 65536;
constexpr uint64_t MostSentinels = 16384;
constexpr uint64_t SentinelSpacing = 4;  // chunks

bool planPass(PassRun& p, uint64_t area) {
  p.First = LowestProbe;
  p.End = area;
  uint64_t sectors = area - p.First;
  // The salt the sentinels are drawn with.
  uint8_t scratch[SectorSize];
  makeTag(scratch, 0);
  uint64_t delay = std::min(PassCacheBound, sectors / 8);
  p.Window =
      std::clamp<uint64_t>(delay / 4 / ChunkSectors * ChunkSectors, ChunkSectors, LargestWindow);
  JournalProblem problem{};
  if (!journalIsOpen() || !journalRoom(&p.RoomAtStart, &problem)) return false;
  // The data is all kept before the first tag: the journal holds no
  // content in flight, and the delay costs no room.
  p.Delay = delay;
  p.CacheWanted = delay;
  uint64_t chunks = chunkOf(area - 1) + 1;
  p.SentinelEvery = SentinelSpacing;
  while (chunks / p.SentinelEvery > MostSentinels) p.SentinelEvery *= 2;
  p.Kinds.assign(chunks / 2 + 1, 0);
  p.Next = p.FillerCursor = p.First;
  p.FirstLookLost = p.LaterLostBound = NoTag;
  p.ShortestDelay = p.OldestSeenTop = NoTag;
  p.RoundTop = p.LastRoundTop = p.CycleTop = p.LastCycleTop = p.First;
  p.OldestEnd = p.LastOldestEnd = p.Cursor = chunkOf(p.First);
  p.Planned = 4 * sectors + p.Delay / 2 + 4 * (chunks / p.SentinelEvery) + chunks;
  return true;
}

void runWindows(PassRun& p) {
  while (!p.Stopped) {
    bool force = false;
    if (p.Next < p.End) {
      tagWindow(p);
      if (!p.Stopped) readHeldAgain(p, false);
    } else if (p.InFlight.empty()) {
      break;
    } else if (!windowRipe(p, p.InFlight.front())) {
      // Nothing left to write: the read-back has what other writes there were.
      force = !writeFiller(p);
    }
    while (!p.Stopped && !p.InFlight.empty() && (force || windowCheckable(p, p.InFlight.front()))) {
      checkOldestWindow(p);
      force = false;
    }
  }
  if (!p.Stopped) readHeldAgain(p, true);
}

uint64_t runPass(uint64_t area, int barRow) {
  PassRun p{};
  // Too small to hold a chunk: nothing to test.
  if (area <= LowestProbe + ChunkSectors) {
    State.PassResult = PassKept;
    return area;
  }
  if (!planPass(p, area)) {
    State.PassResult = PassCut;
    return area;
  }
  // The quick test left nothing outstanding.
  journalClear();
  // The boot area is never tagged, but a stick that takes over its oldest
  // flash for new places may take it: it goes back with the data.
  if (readSectors(State.DriveNumber, 0, LowestProbe, passBuffer()) != StatusOk ||
      journalAppend(0, LowestProbe, passBuffer()) < 0 || !journalSync()) {
    State.PassResult = PassCut;
    journalClear();
    return area;
  }
  startPassKeeping(p.First);
  startSpeeds(p.First, p.End);
  startPassProgress(p, barRow);
  keepArea(p);
  if (p.RoomNeeded != 0) {
    endPassProgress(p);
    journalClear();
    State.PassResult = PassNoRoom;
    State.PassRoomNeeded = p.RoomNeeded;
    return area;
  }
  runWindows(p);
  if (p.Failed) {
    failPass(p);
    return area;
  }
  finishPass(p, p.Stopped);
  endPassProgress(p);
  // Sectors out are no verdict of any kind.
  if (p.NotRestored) {
    failPass(p);
    return area;
  }
  uint64_t good = std::min({p.End, p.FirstLookLost, p.LaterLostBound});
  if (p.Stopped) good = std::min(good, p.Next);
  bool lost = p.FirstLookLost != NoTag || p.LaterLostBound != NoTag;
  State.PassResult = lost ? PassLost : p.Cut ? PassCut : PassKept;
  State.PassLostAfter = lost ? good - p.First : 0;
  State.PassCacheSectors = std::min(p.Delay, p.ShortestDelay);
  State.PassCacheWanted = p.CacheWanted;
  State.PassNotRestored = p.NotRestored;
  // Unreadable past where the area ends now: what is before it was proved.
  return lost ? good : p.End;
}

}  // namespace

bool fullPassHasRoom(JournalProblem* problem) {
  uint64_t room = 0;
  if (!journalRoom(&room, problem)) return false;
  if (room >= LeastPassRoom) return true;
  *problem = JournalProblem{JournalNoRoom, journalDirectory(), 0};
  return false;
}

uint64_t passRoomNeededMb() { return (State.PassRoomNeeded + (1 << 20) - 1) >> 20; }

uint64_t fullPassOverErrors(uint64_t area, int barRow) {
  if (!State.FullPass || (!State.Unreadable && !State.Unwritable))
    return fullPassArea(area, barRow);
  uint64_t proven = runPass(State.SectorCount, barRow);
  State.CertainGoodSectors = 0;
  return proven;
}

bool passFoundDamageOnly(uint64_t area) {
  return State.FullPass && State.PassResult == PassKept && area >= State.SectorCount &&
         !State.BadRanges.empty();
}

uint64_t fullPassArea(uint64_t area, int barRow) {
  if (!State.FullPass) return area;
  uint64_t bounded =
      State.CertainGoodSectors != 0 ? std::min(area, State.CertainGoodSectors) : area;
  uint64_t proven = runPass(bounded, barRow);
  if (proven >= bounded) return area;
  State.CertainGoodSectors = 0;
  return proven;
}
