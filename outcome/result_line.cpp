#include "outcome/result_line.h"

#include <cstdint>
#include <string>

#include "outcome/result_log.h"
#include "outcome/speed_report.h"
#include "outcome/verdict.h"
#include "record/run_state.h"

namespace {

// What kind of fault lost the area: sectors that cannot be read or
// written are no lost writes; a write cache held them for a while.
std::string faultWords(const VerdictRecord& verdict) {
  if (verdict.Unreadable) return "unreadable from sector " + std::to_string(verdict.UnreadableFrom);
  if (verdict.Unwritable) return "unwritable from sector " + std::to_string(verdict.UnwritableFrom);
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
std::string passNote(const VerdictRecord& verdict) {
  switch (verdict.PassResult) {
    case PassKept:
      if (verdict.PassCacheSectors < verdict.PassCacheWanted) {
        return "full pass, cache-proof to " + megabyteText(verdict.PassCacheSectors) + " MB";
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
  std::string pass = passNote(verdict);
  std::string damage = damageText();
  // What the pass measured, last inside the brackets.
  std::string speed = speedWords();
  if (!speed.empty()) speed = "; " + speed;
  if (verdict.Kind == VerdictDamaged) {
    return "damaged: " + damage + " (every other sector sound, " + pass + speed + ")";
  }
  // A fake that also has bad ranges is called both.
  if (!damage.empty()) damage = "; damaged: " + damage;
  if (verdict.Kind == VerdictSound) {
    if (verdict.PassResult == PassKept) {
      return "sound: " + reported + " (every sector, " + pass + speed + ")";
    }
    if (!pass.empty()) return "sound: " + reported + " (" + pass + speed + ")";
    return "sound: " + reported + " (" + quickNote() + ")";
  }
  std::string good = megabyteText(verdict.GoodSectors) + " MB good of " + reported;
  if (verdict.PassResult == PassLost) {
    return "fake: " + good + " (lost after " + writtenText(verdict.PassLostAfter) +
           " were written" + damage + speed + ")";
  }
  std::string why = faultWords(verdict);
  if (verdict.Kind == VerdictRepeating) {
    std::string block = std::to_string(verdict.RepeatSectors / 2);
    if (verdict.RepeatSectors % 2 != 0) block += ".5";
    why = "repeating blocks of " + block + " kB";
  }
  return "fake: " + good + " (" + why + (pass.empty() ? "" : "; " + pass) + damage + speed + ")";
}
