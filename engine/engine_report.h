// What the engine shows and asks while it works goes through this one
// seam: the phases and their bars, the message lines, whether an
// interrupt is pending, and the end of a run it cannot go on with. The
// run fills it once, before the first test, with the console's drawing
// and its own ends; the engine itself draws nothing and ends nothing.
#pragma once

#include <cstdint>

#include "record/progress_bar_state.h"
#include "record/test_phase.h"
#include "record/text_type.h"

struct EngineReport {
  void (*BeginPhase)(TestPhase phase);
  void (*PhaseShare)(double fraction);
  void (*PhaseMoved)(uint64_t sectors);
  void (*PhaseStep)(const char* step);
  void (*TitleBack)();
  ProgressBar (*StartBar)(int row, int column, int length, int lightGlyphs, bool alongText);
  void (*AdvanceBar)(ProgressBar& bar, int glyphsDue, double fraction);
  void (*Print)(const Text& text, bool endLine);
  void (*PrintInteger)(int32_t value);
  void (*Line)(const Text& text);
  void (*BlankLine)();
  void (*TransferError)(const Text& message, const Text& code);
  int (*CursorRow)();
  int (*CursorColumn)();
  void (*MoveCursor)(int row, int column);
  bool (*Interrupted)();
  // At a safe point: a pending interrupt puts back and ends the process.
  void (*ActOnInterrupt)();
  // Never returns.
  void (*FailAfterRestore)(const char* message, const char* code);
  // Returns only when everything kept went back.
  void (*RestoreOrFail)(const char* code);
};

void setEngineReport(const EngineReport& report);

// The seam's calls, as the engine makes them.
void reportPhase(TestPhase phase);
void reportShare(double fraction);
void reportMoved(uint64_t sectors);
void reportStep(const char* step);
void reportTitleBack();
ProgressBar reportBar(int row, int column, int length, int lightGlyphs, bool alongText);
void reportBarTo(ProgressBar& bar, int glyphsDue, double fraction = -1);
void reportText(const Text& text, bool endLine);
void reportInteger(int32_t value);
void reportLine(const Text& text);
void reportBlankLine();
void reportFailure(const Text& message, const Text& code);
int reportCursorRow();
int reportCursorColumn();
void reportMoveCursor(int row, int column);
bool interruptPending();
void actOnInterrupt();
[[noreturn]] void engineFailAfterRestore(const char* message, const char* code);
void engineRestoreOrFail(const char* code);
