#include "outcome/run_end.h"

#include "console/console.h"
#include "console/interrupt.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk_backend.h"
#include "outcome/headless_end.h"
#include "outcome/result_log.h"
#include "outcome/speed_map.h"
#include "record/failure_text.h"
#include "undo/journal.h"
#include "undo/restorer.h"

void endRun() {
  // A run for a script has no one to press the key: its result line ends it.
  if (State.Headless) endCheckRun();
  writeResultLog();
  std::string mapProblem;
  if (writeRunSpeedMap(State.DriveName, &mapProblem) != 0) {
    printBlankLine();
    printMessageLine(leftText("    Snelheidskaart niet geschreven: " + mapProblem + ".", 79));
  }
  // Removed when nothing is outstanding; kept for the next start otherwise.
  closeJournal();
  platformUnlockStick();
  printBlankLine();
  printMessageLine("  Druk op een willekeurige toets");
  waitForKey();
  moveCursor(24, 1);
  setCursorVisible(true);
  endProcess(0);
}

void endRun(const Text& message) {
  printMessageLine(message);
  endRun();
}

void failRun(const char* message, const char* code) {
  reportTransferError(message, code);
  endRun();
}

namespace {

// Said after the failure line when a restore did not go through.
[[noreturn]] void failNotRestored(const char* message, const char* code) {
  reportTransferError(message, code);
  printMessageLine(journalIsOpen()
                       ? "    Niet alles is teruggezet; de volgende start biedt het herstel aan."
                       : "    Niet alles is teruggezet.");
  endRun();
}

}  // namespace

void failAfterRestore(const char* message, const char* code) {
  if (State.LastStatus == StatusNotKept) {
    // Nothing of the step went out; what earlier ones changed goes back.
    bool back = restoreSaved() == StatusOk;
    reportTransferError(WriteFailureText, code);
    printMessageLine("    Het herstelbestand kan niets meer opnemen; de test stopt hier.");
    printMessageLine(
        back ? "    Wat de test veranderd had, is teruggezet."
             : "    Niet alles is teruggezet; de volgende start biedt het herstel aan.");
    endRun();
  }
  if (restoreSaved() != StatusOk) failNotRestored(message, code);
  failRun(message, code);
}

void restoreOrFail(const char* code) {
  int status = restoreSaved();
  if (status != StatusOk) {
    State.LastStatus = status;
    failNotRestored(WriteFailureText, code);
  }
  handlePendingInterrupt();
}
