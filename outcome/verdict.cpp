/*
 * Notes in State what a run came to and words its damage for output. decideVerdict copies the
 * phases' findings into State.Verdict, and damageText reads that copy, so it has words to give
 * only after that call. badRangesField reads the findings themselves, so the ranges can be named
 * even when no verdict was decided.
 */
#include "outcome/verdict.h"

#include <ctime>
#include <string>

#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "record/failure_text.h"
#include "record/run_state.h"
#include "record/steady_clock.h"

const char* verdictName(int verdict) {
  switch (verdict) {
    case VerdictSound:
      return "sound";
    case VerdictFake:
      return "fake";
    case VerdictRepeating:
      return "repeating";
    case VerdictError:
      return "error";
    case VerdictDamaged:
      return "damaged";
    default:
      return "none";
  }
}

void noteRunStart() {
  State.Logged = false;
  State.StartedAt = static_cast<int64_t>(std::time(nullptr));
  State.StartedSteadyNs = steadyNanoseconds();
}

void noteDrive(int drive) {
  DriveFacts facts{};
  State.DriveName.clear();
  if (platformDriveFacts(drive, &facts)) {
    // The node name stands in when ById is empty; a failed lookup leaves the name empty.
    State.DriveName = facts.ById.empty() ? facts.Node : facts.ById;
  }
  State.DriveModel = driveModelText(drive);
}

namespace {

// Unreadable ranges 100+8 and 300+1 give "9 unreadable sectors in 2 ranges from sector 100"; the
// start is that of the first matching range in the list.
Text damageOfKind(bool write) {
  uint64_t sectors = 0;
  uint64_t ranges = 0;
  uint64_t from = 0;
  for (const BadRange& bad : State.Verdict.BadRanges) {
    if (bad.Write != write) continue;
    if (ranges == 0) from = bad.First;
    sectors += bad.Count;
    ++ranges;
  }
  if (ranges == 0) return "";
  return std::to_string(sectors) + (write ? " unwritable sector" : " unreadable sector") +
         (sectors == 1 ? "" : "s") + " in " + std::to_string(ranges) +
         (ranges == 1 ? " range" : " ranges") + " from sector " + std::to_string(from);
}

}  // namespace

Text damageText() {
  Text read = damageOfKind(false);
  Text write = damageOfKind(true);
  // With one side empty, joining needs no comma.
  if (read.empty() || write.empty()) return read + write;
  return read + ", " + write;
}

Text badRangesField() {
  Text field;
  for (const BadRange& bad : State.BadRanges) {
    if (!field.empty()) field += ',';
    field += std::to_string(bad.First) + '+' + std::to_string(bad.Count) +
             (bad.Write ? ":write" : ":read");
  }
  return field.empty() ? "-" : field;
}

void decideVerdict() {
  VerdictRecord& verdict = State.Verdict;
  verdict.BadRanges = State.BadRanges;
  // Cleared first, so that only the repeating branch below leaves a block size.
  verdict.RepeatSectors = 0;
  verdict.CacheSectors = State.CacheSectorsFound;
  verdict.Unreadable = State.Unreadable;
  verdict.UnreadableFrom = State.UnreadableFrom;
  verdict.Unwritable = State.Unwritable;
  verdict.UnwritableFrom = State.UnwritableFrom;
  verdict.PassResult = State.PassResult;
  verdict.PassCacheSectors = State.PassCacheSectors;
  verdict.PassCacheWanted = State.PassCacheWanted;
  verdict.PassLostAfter = State.PassLostAfter;
  // This flag goes before any repeat finding. Bad ranges alone turn sound into damaged, and either
  // way the whole disk counts as good.
  if (State.StickOkFlag) {
    verdict.Kind = State.BadRanges.empty() ? VerdictSound : VerdictDamaged;
    verdict.GoodSectors = State.SectorCount;
    return;
  }
  verdict.GoodSectors = State.GoodSectors;
  if (State.RepeatSectors != 0) {
    verdict.Kind = VerdictRepeating;
    verdict.RepeatSectors = State.RepeatSectors;
  } else {
    verdict.Kind = VerdictFake;
  }
}

void noteFailure(const Text& message, const Text& code) {
  State.Failed = true;
  State.FailedWrite = message == WriteFailureText;
  // Copied here because LastStatus follows the last transfer, not the one that failed.
  State.FailedStatus = State.LastStatus;
  State.FailedCode = code;
  // Replaces only the kind; the other fields of the record stay as they were.
  State.Verdict.Kind = VerdictError;
}
