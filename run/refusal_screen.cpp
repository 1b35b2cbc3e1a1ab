#include "run/refusal_screen.h"

#include "console/screen_layout.h"
#include "console/text.h"
#include "outcome/run_end.h"
#include "undo/journal_problem.h"
#include "undo/recovery.h"
#include "undo/stick_in_use.h"

namespace {

// What is in the way of a stick that another program or the system uses.
[[noreturn]] void refuseStickInUse(const DriveInUse& inUse) {
  StickInUseText text = stickInUseText(inUse);
  if (!text.Found.empty()) printMessageLine(leftText(text.Found, 79));
  endRun(text.Advice);
}

// Sectors of the stick are still out in a journal: a test now would keep
// its tags as the stick's content.
[[noreturn]] void refuseStickWithJournal(int left, const Text& path) {
  if (left == SectorsLeftUnknown) {
    printMessageLine("  - Een beschadigd herstelbestand kan sectoren van deze stick bevatten:");
    printMessageLine("    " + path);
    endRun("    Kijk het na, zet het opzij en start opnieuw.");
  }
  if (left == SectorsLeftUnsafe) {
    printMessageLine("  - Het herstelbestand van deze stick staat in een map die niet veilig is.");
    endRun("    Maak die map alleen voor root schrijfbaar en start opnieuw.");
  }
  printMessageLine("  - Sectoren van deze stick staan nog in een herstelbestand.");
  endRun("    Start opnieuw en zet ze eerst terug.");
}

}  // namespace

void refuseOnScreen(const Admission& admission) {
  printBlankLine();
  switch (admission.Reason) {
    case RefusedInUse:
    case RefusedOtherRun:
      refuseStickInUse(admission.InUse);
    case RefusedJournalLeft:
      refuseStickWithJournal(admission.Left, admission.Path);
    case RefusedWriteProtected:
      endRun("  - De stick is beveiligd tegen schrijven, haal die eraf er start opnieuw.");
    case RefusedNoJournal:
      printMessageLine(
          leftText("  - Geen herstelbestand: " + journalProblemDutch(admission.Journal) + ".", 79));
      endRun("    Zonder herstelbestand wordt de stick niet getest.");
    default:
      endRun("  - Deze stick wordt niet getest.");
  }
}
