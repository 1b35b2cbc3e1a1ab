// The verdict rows of the quick test and the notes of the full pass.
#include "run/verdict_rows.h"

#include "console/console.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "engine/full_pass/full_pass.h"
#include "outcome/result_log.h"
#include "outcome/run_end.h"
#include "record/run_state.h"
#include "undo/journal.h"

void noteGoodArea(uint64_t sectors) {
  State.GoodSectors = sectors;
  State.GoodMbText = formatMegabytes(sectors);
}

void showGoodArea(const char* label) {
  setTextColour(ColourBlack);
  moveCursor(0, 5);
  printText(label, false);
  // The row has room for the cache that held the lost writes a while.
  if (State.CacheSectorsFound == 0) {
    printMessageLine(State.GoodMbText);
  } else {
    printMessageLine(State.GoodMbText + "  (cache ca. " + roughSizeText(State.CacheSectorsFound) +
                     ")");
  }
}

namespace {

Text damageOfKind(bool write) {
  int64_t sectors = 0;
  int64_t ranges = 0;
  uint64_t from = 0;
  for (const BadRange& bad : State.BadRanges) {
    if (bad.Write != write) continue;
    if (ranges == 0) from = bad.First;
    sectors += static_cast<int64_t>(bad.Count);
    ++ranges;
  }
  if (ranges == 0) return "";
  return leftText(Text(write ? "    Onbeschrijfbaar: " : "    Onleesbaar: ") +
                      integerText(sectors) + (sectors == 1 ? " sector in " : " sectoren in ") +
                      integerText(ranges) + (ranges == 1 ? " bereik" : " bereiken") +
                      " vanaf sector " + integerText(static_cast<int64_t>(from)) + ".",
                  79);
}

// The bad ranges, a line for each kind.
void showDamage() {
  for (bool write : {false, true}) {
    Text line = damageOfKind(write);
    if (!line.empty()) printMessageLine(line);
  }
}

}  // namespace

void showDamagedVerdict() {
  // Nothing to repair: its flash is where it says, but for the ranges named.
  printVerdict(ColourRed, "Deze stick is beschadigd.");
  printBlankLine();
  showDamage();
}

void endOnFailedPass() {
  if (State.PassResult == PassFailed) endRun();
}

void showPassNotes() {
  if (State.PassResult == PassNoRoom) {
    // Asked for, and refused: the quick test's verdict is no proof of
    // every sector, and no repair is offered on it.
    printBlankLine();
    printMessageLine(leftText("  - Het herstelbestand vraagt " +
                                  integerText(static_cast<int64_t>(passRoomNeededMb())) +
                                  " MB in " + journalDirectory() + ".",
                              79));
    endRun("    Zonder herstelbestand wordt de volledige test niet gedaan.");
  }
  // A fake with bad ranges besides: they are named below its verdict.
  if (!State.StickOkFlag && !State.BadRanges.empty()) {
    printBlankLine();
    showDamage();
  }
  if (State.PassResult == PassCut) {
    printBlankLine();
    printMessageLine("    De volledige test is niet gedaan: geen ruimte voor het herstelbestand.");
  }
  if (State.PassNotRestored) {
    printBlankLine();
    printMessageLine("    Niet alles is teruggezet; de volgende start biedt het herstel aan.");
  }
}
