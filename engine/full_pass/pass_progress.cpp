#include "engine/full_pass/pass_progress.h"

#include "console/console.h"
#include "console/progress_bar.h"
#include "console/terminal_backend.h"
#include "console/text.h"

namespace {

constexpr int BarGlyphs = 64;

// Lines printed meanwhile (a stick to put back) may stand on the bar's
// row: the bar then stays as it is.
bool barInPlace(const PassRun& p) { return cursorRow() == p.CursorRow; }

}  // namespace

void startPassProgress(PassRun& p, int barRow) {
  p.CursorRow = cursorRow();
  beginPhase(PhaseFullPass);
  p.Bar = startProgressBar(barRow, 5, BarGlyphs, BarGlyphs, false);
  showPassProgress(p);
}

void showPassProgress(PassRun& p) {
  uint64_t planned = p.Planned == 0 ? 1 : p.Planned;
  // Only the end of the pass fills the bar.
  uint64_t moved = p.Moved < planned ? p.Moved : planned - 1;
  double fraction = static_cast<double>(p.Moved) / static_cast<double>(planned);
  notePhaseMoved(p.Moved);
  if (barInPlace(p)) {
    advanceProgressBar(p.Bar, static_cast<int>(moved * BarGlyphs / planned), fraction);
  } else {
    reportPhaseShare(fraction);
  }
}

void endPassProgress(PassRun& p) {
  terminalRestoreTitle();
  if (!barInPlace(p)) return;
  int column = cursorColumn();
  moveCursor(p.Bar.Row, p.Bar.Column);
  printText(repeatChar(BarGlyphs, " "), false);
  moveCursor(p.CursorRow, column);
}

void sayPassPuttingBack(const PassRun& p) {
  if (!barInPlace(p)) return;
  int column = cursorColumn();
  moveCursor(p.Bar.Row + 1, 1);
  printText("    Onderbroken: de sectoren worden teruggezet. Haal de stick er niet uit.", false);
  moveCursor(p.CursorRow, column);
}
