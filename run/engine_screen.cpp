/*
 * Connects the engine to the console by filling one table of callbacks and installing it whole at
 * the end.
 */
#include "run/engine_screen.h"

#include "console/console.h"
#include "console/interrupt.h"
#include "console/progress_bar.h"
#include "console/screen_layout.h"
#include "console/terminal_backend.h"
#include "engine/engine_report.h"
#include "outcome/run_end.h"

void useScreenReport() {
  EngineReport report{};
  report.BeginPhase = beginPhase;
  report.PhaseShare = reportPhaseShare;
  report.PhaseMoved = notePhaseMoved;
  report.PhaseStep = reportPhaseStep;
  report.TitleBack = terminalRestoreTitle;
  report.StartBar = startProgressBar;
  report.AdvanceBar = advanceProgressBar;
  report.Print = printText;
  report.PrintInteger = printInteger;
  report.Line = printMessageLine;
  report.BlankLine = printBlankLine;
  report.TransferError = reportTransferError;
  report.CursorRow = cursorRow;
  report.CursorColumn = cursorColumn;
  report.MoveCursor = moveCursor;
  // Looks at the signal on each call; a value copied here would miss a later interrupt.
  report.Interrupted = [] { return InterruptSignal != 0; };
  report.ActOnInterrupt = handlePendingInterrupt;
  // Both write saved sectors back first; this one then ends the run, restoreOrFail only on failure
  // or a pending interrupt.
  report.FailAfterRestore = failAfterRestore;
  report.RestoreOrFail = restoreOrFail;
  setEngineReport(report);
}
