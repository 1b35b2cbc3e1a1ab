#include "outcome/result_line.h"

#include <cstdint>
#include <string>

#include "outcome/result_log.h"
#include "outcome/verdict.h"
#include "record/run_state.h"

namespace {

// What kind of fault lost the area: sectors that cannot be read or
// written are no lost writes; a write cache held them for a while.
std::string faultWords(const VerdictRecord& verdict) {
  if (State.Unreadable) return "unreadable from sector " + std::to_string(State.UnreadableFrom);
  if (State.Unwritable) return "unwritable from sector " + std::to_string(State.UnwritableFrom);
  if (verdict.CacheSectors == 0) return "limbo";
  return "limbo, cache about " + roughSizeText(verdict.CacheSectors);
}

// An amount written as people say it: GB with a tenth from 1 GB on.
std::string writtenText(uint64_t sectors) {
  if (sectors < SectorsPerGb)
    return std::to_string((sectors + SectorsPerMb / 2) / SectorsPerMb) + " MB";
  uint64_t tenths = (sectors * 10 + SectorsPerGb / 2) / SectorsPerGb;
  std::string text = std::to_string(tenths / 10);
  // Appended apart: GCC 12 at -O3 sees a false overlap in "." + text.
  if (tenths % 10 != 0) {
    text += '.';
    text += std::to_string(tenths % 10);
  }
  return text + " GB";
}

// What the full pass adds to the result: what it proved, or why not.
std::string passNote() {
  switch (State.PassResult) {
    case PassKept:
      if (State.PassCacheSectors < State.PassCacheWanted) {
        return "full pass, cache-proof to " + megabyteText(State.PassCacheSectors) + " MB";
      }
      return "full pass";
    case PassCut:
      return "no full pass: no room for the undo journal";
    default:
      return "";
  }
}

// What the quick test proved of a sound stick, and what it left to --full.
std::string quickNote() {
  return "quick: caches to " + std::to_string(State.ProvedCacheSectors / SectorsPerMb) +
         " MiB, first-write flash to " + std::to_string(State.ProvedNewSectors / SectorsPerMb) +
         " MiB, a sector in each 256th; --full proves every sector";
}

}  // namespace

std::string resultLine() {
  const VerdictRecord& verdict = State.Verdict;
  std::string reported = megabyteText(State.SectorCount) + " MB";
  std::string pass = passNote();
  std::string damage = damageText();
  if (verdict.Kind == VerdictDamaged) {
    return "damaged: " + damage + " (every other sector sound, " + pass + ")";
  }
  // A fake that also has bad ranges is called both.
  if (!damage.empty()) damage = "; damaged: " + damage;
  if (verdict.Kind == VerdictSound) {
    if (State.PassResult == PassKept) return "sound: " + reported + " (every sector, " + pass + ")";
    if (!pass.empty()) return "sound: " + reported + " (" + pass + ")";
    return "sound: " + reported + " (" + quickNote() + ")";
  }
  std::string good = megabyteText(verdict.GoodSectors) + " MB good of " + reported;
  if (State.PassResult == PassLost) {
    return "fake: " + good + " (lost after " + writtenText(State.PassLostAfter) + " were written" +
           damage + ")";
  }
  std::string why = faultWords(verdict);
  if (verdict.Kind == VerdictRepeating) {
    std::string block = std::to_string(verdict.RepeatSectors / 2);
    if (verdict.RepeatSectors % 2 != 0) block += ".5";
    why = "repeating blocks of " + block + " kB";
  }
  return "fake: " + good + " (" + why + (pass.empty() ? "" : "; " + pass) + damage + ")";
}
