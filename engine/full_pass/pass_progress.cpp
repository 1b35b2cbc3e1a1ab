#include "engine/full_pass/pass_progress.h"

#include "engine/engine_report.h"

namespace {

constexpr int BarGlyphs = 64;

// Lines printed meanwhile (a stick to put back) may stand on the bar's
// row: the bar then stays as it is.
bool barInPlace(const PassRun& p) { return reportCursorRow() == p.CursorRow; }

}  // namespace

void startPassProgress(PassRun& p, int barRow) {
  p.CursorRow = reportCursorRow();
  reportPhase(PhaseFullPass);
  p.Bar = reportBar(barRow, 5, BarGlyphs, BarGlyphs, false);
  showPassProgress(p);
}

void showPassProgress(PassRun& p) {
  uint64_t planned = p.Planned == 0 ? 1 : p.Planned;
  // Only the end of the pass fills the bar.
  uint64_t moved = p.Moved < planned ? p.Moved : planned - 1;
  double fraction = static_cast<double>(p.Moved) / static_cast<double>(planned);
  reportMoved(p.Moved);
  if (barInPlace(p)) {
    reportBarTo(p.Bar, static_cast<int>(moved * BarGlyphs / planned), fraction);
  } else {
    reportShare(fraction);
  }
}

void endPassProgress(PassRun& p) {
  reportTitleBack();
  if (!barInPlace(p)) return;
  int column = reportCursorColumn();
  reportMoveCursor(p.Bar.Row, p.Bar.Column);
  reportText(Text(BarGlyphs, ' '), false);
  reportMoveCursor(p.CursorRow, column);
}

void sayPassPuttingBack(const PassRun& p) {
  if (!barInPlace(p)) return;
  int column = reportCursorColumn();
  reportMoveCursor(p.Bar.Row + 1, 1);
  reportText("    Onderbroken: de sectoren worden teruggezet. Haal de stick er niet uit.", false);
  reportMoveCursor(p.CursorRow, column);
}
