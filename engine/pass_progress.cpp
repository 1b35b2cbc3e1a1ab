/*
 * Shows how far the full pass is: a bar, a window title and a progress line, all worked out from
 * p.Moved, p.Planned and the time since p.Started. startPassProgress sets the state the others
 * read, so it comes first. showPassProgress can then run after every transfer, as title and line
 * are renewed only when the percent changes. endPassProgress blanks the bar and restores the
 * title.
 */
#include "engine/pass_progress.h"

#include <cinttypes>
#include <cstdio>

#include "console/console.h"
#include "console/progress_bar.h"
#include "console/terminal_backend.h"
#include "console/text.h"

namespace {

constexpr int BarGlyphs = 64;

double secondsSince(const PassRun& p) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - p.Started).count();
}

int percentDone(const PassRun& p) {
  uint64_t planned = p.Planned == 0 ? 1 : p.Planned;
  // Only the end of the pass is all of it.
  return p.Moved >= planned ? 99 : static_cast<int>(p.Moved * 100 / planned);
}

// h:mm:ss, or "" while there is too little to go by.
Text timeLeft(const PassRun& p) {
  double elapsed = secondsSince(p);
  // Also keeps the unsigned subtraction below from wrapping once more has moved than was planned.
  if (p.Moved == 0 || elapsed < 2.0 || p.Moved >= p.Planned) return "";
  // Assumes the average rate so far holds: a quarter done in 120 seconds leaves 360, shown as
  // 0:06:00.
  auto left = static_cast<uint64_t>(elapsed * static_cast<double>(p.Planned - p.Moved) /
                                    static_cast<double>(p.Moved));
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, left / 3600,
                left / 60 % 60, left % 60);
  return text;
}

// Lines printed meanwhile (a stick to put back) may stand on the bar's
// row: the bar then stays as it is.
bool barInPlace(const PassRun& p) { return cursorRow() == p.CursorRow; }

}  // namespace

void startPassProgress(PassRun& p, int barRow) {
  p.Started = std::chrono::steady_clock::now();
  // No percent equals -1, so the first call below shows title and line even at 0%.
  p.ShownPercent = -1;
  p.CursorRow = cursorRow();
  beginPhase(PhaseFullPass);
  p.Bar = startProgressBar(barRow, 5, BarGlyphs, BarGlyphs, false);
  showPassProgress(p);
}

void showPassProgress(PassRun& p) {
  uint64_t planned = p.Planned == 0 ? 1 : p.Planned;
  // Held one below planned, the bar stops at 63 of 64 glyphs: with 1000 planned, 999 * 64 / 1000
  // gives 63.
  uint64_t moved = p.Moved < planned ? p.Moved : planned - 1;
  if (barInPlace(p)) advanceProgressBar(p.Bar, static_cast<int>(moved * BarGlyphs / planned));
  int percent = percentDone(p);
  if (percent == p.ShownPercent) return;
  p.ShownPercent = percent;
  Text left = timeLeft(p);
  Text doing = "volledige test " + std::to_string(percent) + "%";
  if (!left.empty()) doing += ", nog " + left;
  terminalShowTitle(phaseTitle(doing));
  double elapsed = secondsSince(p);
  // An average since the start, with 2048 sectors to the MB: 204800 sectors in 10 seconds show as
  // 10.0 MB/s.
  double rate = elapsed > 0 ? static_cast<double>(p.Moved) / 2048.0 / elapsed : 0.0;
  char line[128];
  std::snprintf(line, sizeof line, "full pass: %d%%, %.1f MB/s, %s elapsed%s%s", percent, rate,
                minutesText(static_cast<int64_t>(elapsed)).c_str(), left.empty() ? "" : ", ",
                left.empty() ? "" : (left + " left").c_str());
  reportPassPhase(line);
}

void endPassProgress(PassRun& p) {
  terminalRestoreTitle();
  // The title goes back in any case, but blanking is skipped when other lines may stand on the
  // bar's row.
  if (!barInPlace(p)) return;
  int column = cursorColumn();
  moveCursor(p.Bar.Row, p.Bar.Column);
  printText(repeatChar(BarGlyphs, " "), false);
  moveCursor(p.CursorRow, column);
}

void reportPassPhase(const char* phase) { terminalReportProgress(phase); }
