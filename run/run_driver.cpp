#include "run/run_driver.h"

#include "console/console.h"
#include "console/screen_layout.h"
#include "disk/disk.h"
#include "mbr/safe_repair.h"
#include "run/partition_hiding.h"
#include "run/phases.h"
#include "run/run_state.h"

namespace {

constexpr char TitleText[] =
    " Meetvlag 6.00 - Test USB-sticks op 'vals' geheugen.                            ";
constexpr char StatusLineText[] =
    " Een kleine harddisk kan ook als stick gezien worden. Let dus op de grootte.    ";

// Both bars fill the whole row.
static_assert(sizeof TitleText == 81 && sizeof StatusLineText == 81);

[[noreturn]] void closeRun() {
  printBlankLine();
  printMessageLine("  Druk op een willekeurige toets");
  waitForKey();
  moveCursor(24, 1);
  setCursorVisible(true);
  endProcess(0);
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

void endRun() { closeRun(); }

void endRun(const std::string& message) {
  printMessageLine(message);
  closeRun();
}

void runProgram() {
  resetRunState();
  setUpScreen();
  checkRights();
  State.SizeLimitGb = 32;
  chooseSizeLimit();
  findStick();
  replugDialog();
  if (probeLastSector()) detectMirroring();
  if (State.StickOkFlag) endRun();
  offerRepair();
}
