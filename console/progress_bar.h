// The one progress bar: light-shade glyphs for the work ahead, filled
// with dark-shade glyphs as it is done. A bar that runs along with the
// text leaves the cursor after its last dark glyph; one drawn beside it
// leaves the cursor where it was.
//
// The bars belong to the phases of a test. Each phase is named when it
// begins; its bars' filling, the time it has taken and the time it will
// still take go into the window title of the interactive run (in Dutch)
// and onto the lines of a headless run's -v (in English).
#pragma once

#include <cstdint>

#include "record/progress_bar_state.h"
#include "record/test_phase.h"
#include "record/text_type.h"

// Draws lightGlyphs light-shade glyphs from row, column.
ProgressBar startProgressBar(int row, int column, int length, int lightGlyphs, bool alongText);

// Dark glyphs up to glyphsDue, never past Length and never into the last
// column, where the screen would wrap. fraction: how much of the work is
// done, finer than the glyphs (negative: the glyphs tell).
void advanceProgressBar(ProgressBar& bar, int glyphsDue, double fraction = -1);

// A phase begins: its clock starts, and a headless run names it.
void beginPhase(TestPhase phase);
// The phase's share done, for the title and -v, where its bar does not
// show it (lines printed over the bar's row).
void reportPhaseShare(double fraction);
// The sectors the phase has moved so far, for a long phase's rate.
void notePhaseMoved(uint64_t sectors);
// With -v: what the phase does now, after its name ("full pass: putting
// back").
void reportPhaseStep(const char* step);
// A phase's Dutch name for its English one (as on -v lines and the
// progress stream); an unknown one as it is.
Text dutchPhaseName(const Text& english);
// What the window title names beside the phase: the drive under test.
void setPhaseTitle(const Text& drive);
// The window title for what the test does now ("bovenste blok 45%"),
// with the drive.
Text phaseTitle(const Text& doing);
// The test is over: the window title is the terminal's own again.
void endPhases();
// "1:05", "1:02:03": a time in whole seconds; withHours: "0:01:05" too.
Text minutesText(int64_t seconds, bool withHours = false);
