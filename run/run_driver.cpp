#include "run/run_driver.h"

#include "console/console.h"
#include "console/interrupt.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "mbr/safe_repair.h"
#include "run/capacity_probe.h"
#include "run/drive_selection.h"
#include "run/journal.h"
#include "run/mirror_detection.h"
#include "run/partition_hiding.h"
#include "run/recovery.h"
#include "run/restorer.h"
#include "run/result_log.h"
#include "run/run_end.h"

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
}

// The journal for the chosen stick, with room for the largest step; the
// rows printed when there can be none.
int startJournal() {
  Text reason;
  if (startStickJournal(&reason)) return 0;
  printBlankLine();
  printMessageLine(leftText("  - Geen herstelbestand: " + reason + ".", 79));
  printMessageLine("    De test gaat door; wat hij opslaat, staat dan alleen in het geheugen.");
  return 3;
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
  if (State.LastStatus == StatusOpenFailed) {
    endRun("  Niet voldoende rechten. Rechtsklik om te starten met Administratorrechten.");
  }
}

void runProgram() {
  resetRunState();
  forgetSaved();
  noteRunStart();
  setInterruptCleanup(putBackAfterInterrupt);
  setUpScreen();
  checkRights();
  offerRecovery();
  State.SizeLimitGb = 32;
  chooseSizeLimit();
  findStick();
  noteDrive(State.DriveNumber);
  replugDialog(startJournal());
  if (probeLastSector()) detectMirroring();
  noteVerdict();
  // A stick good nowhere leaves no room for a partition: nothing to offer.
  if (State.StickOkFlag || !repairFits()) endRun();
  Text message = offerRepair();
  if (message.empty()) endRun();
  endRun(message);
}
