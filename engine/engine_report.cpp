/*
 * Passes each report or question of the engine on to a function pointer in one file-local table.
 * setEngineReport copies in a whole table and must run before any of the other calls, since they
 * use their pointer without testing it.
 */
#include "engine/engine_report.h"

#include <cstdlib>

namespace {

// Value-initialised: every pointer is null until a table is set, and a later set replaces all of
// them at once.
EngineReport Hooks{};

}  // namespace

void setEngineReport(const EngineReport& report) { Hooks = report; }

void reportPhase(TestPhase phase) { Hooks.BeginPhase(phase); }
void reportShare(double fraction) { Hooks.PhaseShare(fraction); }
void reportMoved(uint64_t sectors) { Hooks.PhaseMoved(sectors); }
void reportStep(const char* step) { Hooks.PhaseStep(step); }
void reportTitleBack() { Hooks.TitleBack(); }

ProgressBar reportBar(int row, int column, int length, int lightGlyphs, bool alongText) {
  return Hooks.StartBar(row, column, length, lightGlyphs, alongText);
}

void reportBarTo(ProgressBar& bar, int glyphsDue, double fraction) {
  Hooks.AdvanceBar(bar, glyphsDue, fraction);
}

void reportText(const Text& text, bool endLine) { Hooks.Print(text, endLine); }
void reportInteger(int32_t value) { Hooks.PrintInteger(value); }
void reportLine(const Text& text) { Hooks.Line(text); }
void reportBlankLine() { Hooks.BlankLine(); }
void reportFailure(const Text& message, const Text& code) { Hooks.TransferError(message, code); }
int reportCursorRow() { return Hooks.CursorRow(); }
int reportCursorColumn() { return Hooks.CursorColumn(); }
void reportMoveCursor(int row, int column) { Hooks.MoveCursor(row, column); }
bool interruptPending() { return Hooks.Interrupted(); }
void actOnInterrupt() { Hooks.ActOnInterrupt(); }

// Declared [[noreturn]], so callers are compiled as if nothing follows; the abort keeps that
// promise even if the hook comes back.
void engineFailAfterRestore(const char* message, const char* code) {
  Hooks.FailAfterRestore(message, code);
  // The run's end never comes back; should it, nothing goes on.
  std::abort();
}

void engineRestoreOrFail(const char* code) { Hooks.RestoreOrFail(code); }
