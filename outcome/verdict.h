// What a run came to, noted in the run's record: the start, the drive, a
// failure where they happen, and the verdict, decided once from what the
// phases found. Every output of a verdict reads it from State.Verdict.
#pragma once

#include "record/text_type.h"

enum RunVerdict {
  VerdictNone = 0,
  VerdictSound = 1,
  VerdictFake = 2,
  VerdictRepeating = 3,
  VerdictError = 4,
  // Every sector the full pass proved keeps what it is given but for the
  // bad ranges it found (State.BadRanges).
  VerdictDamaged = 5
};

const char* verdictName(int verdict);
// The bad ranges in English: "64 unreadable sectors in 1 range from sector
// 2000000", the unwritable ones after; "" without any.
Text damageText();
// The same, one field of the log: "2000000+64:read,…", "-" without any.
Text badRangesField();

// The clock of the run starts.
void noteRunStart();
// The drive of the run, as the log names it.
void noteDrive(int drive);
// After the test phases: the one place that turns their findings into the
// verdict record (State.Verdict). A new kind of fake starts here.
void decideVerdict();
// A failed transfer is ending the run (message is the failure text).
void noteFailure(const Text& message, const Text& code);
