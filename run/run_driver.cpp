#include "run/run_driver.h"

#include "console/console.h"
#include "console/interrupt.h"
#include "console/progress_bar.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "engine/full_pass/full_pass.h"
#include "engine/verify_area.h"
#include "mbr/safe_repair.h"
#include "outcome/result_log.h"
#include "outcome/run_end.h"
#include "outcome/verdict.h"
#include "run/capacity_probe.h"
#include "run/drive_selection.h"
#include "run/engine_screen.h"
#include "run/mirror_detection.h"
#include "run/partition_hiding.h"
#include "run/speed_rows.h"
#include "run/verdict_rows.h"
#include "undo/journal.h"
#include "undo/journal_problem.h"
#include "undo/recovery.h"
#include "undo/restorer.h"
#include "undo/stick_in_use.h"

namespace {

constexpr char TitleText[] =
    " Meetvlag 6.00 - Test USB-sticks op 'vals' geheugen.                            ";
constexpr char StatusLineText[] =
    " Een kleine harddisk kan ook als stick gezien worden. Let dus op de grootte.    ";

// Both bars fill the whole row.
static_assert(sizeof TitleText == 81 && sizeof StatusLineText == 81);

// On the way out after an interrupt. Every test step has put its sectors
// back by the time an interrupt is acted on; sector 0 may still be hidden.
// What cannot be put back stays in the journal.
void putBackAfterInterrupt() {
  if (State.HidingInEffect) putPartitionBack();
  writeResultLog();
  closeJournal();
  platformUnlockStick();
}

// Without a journal what the test keeps is in memory alone, lost with a
// kill: said before the first write, and the run goes on only after a
// "j". The rows printed.
bool WithoutJournalAccepted = false;

int askWithoutJournal(const Text& reason) {
  printMessageLine(leftText("  - Geen herstelbestand: " + reason + ".", 79));
  // A pass over every sector is never made without one.
  if (State.FullPass) endRun("    Zonder herstelbestand wordt de volledige test niet gedaan.");
  printMessageLine("    Wat de test opslaat, staat dan alleen in het geheugen.");
  printText("  Toch doorgaan? (j/n) ", false);
  discardTypedKeys();
  Text answer = lowerCase(waitForAnswer());
  printLineEnd();
  scrollMessageArea();
  if (answer != "j") endRun();
  WithoutJournalAccepted = true;
  return 3;
}

void askAtStartWithoutJournal() {
  uint64_t bytes = 0;
  JournalProblem problem{};
  if (journalRoom(&bytes, &problem)) return;
  askWithoutJournal(journalProblemDutch(problem));
  printBlankLine();
}

// The journal for the chosen stick, with room for the largest step; the
// rows printed when there can be none.
int startJournal() {
  // Started already when the stick was taken.
  if (journalIsOpen()) return 0;
  JournalProblem problem{};
  if (startStickJournal(largestStepBytes(State.SectorCount), &problem)) return 0;
  if (WithoutJournalAccepted) return 0;
  printBlankLine();
  return 1 + askWithoutJournal(journalProblemDutch(problem));
}

// Another program that took the stick during the test may have written
// over what the test reads back: its verdict does not stand.
void withdrawVerdictIfNotAlone() {
  DriveInUse inUse;
  int use = platformOthersOnDrive(State.DriveNumber, &inUse);
  if (use == DriveFree || use == DriveGone) return;
  State.Verdict.Kind = VerdictNone;
  printBlankLine();
  Text found = stickInUseText(inUse).Found;
  if (!found.empty()) printMessageLine(leftText(found, 79));
  endRun("    Tijdens de test was de stick niet alleen van meetvlag: dit oordeel geldt niet.");
}

// --full needs room on the host for its journal: asked before anything is
// written.
void refuseFullPassWithoutRoom() {
  JournalProblem problem{};
  if (!State.FullPass || fullPassHasRoom(&problem)) return;
  printMessageLine(leftText("  - Geen herstelbestand: " + journalProblemDutch(problem) + ".", 79));
  endRun("    Zonder herstelbestand wordt de volledige test niet gedaan.");
}

}  // namespace

void setUpScreen() {
  setScreenSize(80, 25);
  setColours(ColourBlack, ColourLightGrey);
  clearScreen();
  setCursorVisible(false);
  setColours(ColourLightGrey, ColourRed);
  printText(TitleText, true);
  moveCursor(25, 1);
  printText(StatusLineText, false);
  moveCursor(4, 1);
  setColours(ColourBlack, ColourLightGrey);
}

void checkRights() {
  readSector(0, 0);
  // A system disk that refuses even root (some virtual machines' disks),
  // or none at all (a container), is no lack of rights: the run goes on,
  // and drive 0 is never written either way.
  if (State.LastStatus == StatusOpenFailed && !platformHasDiskRights()) {
    endRun("  Niet voldoende rechten. Start als root, bijvoorbeeld met sudo.");
  }
}

void runProgram() {
  resetRunState();
  forgetSaved();
  noteRunStart();
  setInterruptCleanup(putBackAfterInterrupt);
  useScreenReport();
  State.FullPass = FullPassAsked;
  setUpScreen();
  checkRights();
  refuseFullPassWithoutRoom();
  offerRecovery();
  WithoutJournalAccepted = false;
  askAtStartWithoutJournal();
  State.SizeLimitGb = DefaultMaxGb;
  chooseSizeLimit();
  findStick();
  noteDrive(State.DriveNumber);
  replugDialog(startJournal());
  if (probeLastSector()) runVerdictTree();
  withdrawVerdictIfNotAlone();
  showPassNotes();
  showSpeedRows();
  endPhases();
  decideVerdict();
  // A stick good nowhere leaves no room for a partition: nothing to offer.
  // Nor one with bad ranges: a partition that ends lower keeps them.
  if (State.Verdict.Kind == VerdictSound || !State.Verdict.BadRanges.empty() || !repairFits())
    endRun();
  Text message = offerRepair();
  if (message.empty()) endRun();
  endRun(message);
}
