#include "run/run_end.h"

#include "console/console.h"
#include "console/screen_layout.h"
#include "run/check_end.h"
#include "run/journal.h"
#include "run/result_log.h"

void endRun() {
  // A run for a script has no one to press the key: its result line ends it.
  if (State.Headless) endCheckRun();
  writeResultLog();
  // Removed when nothing is outstanding; kept for the next start otherwise.
  closeJournal();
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
