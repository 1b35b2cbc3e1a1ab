// What a run came to, noted in the run's record where it happens: the
// start, the drive, the verdict, a failure. The result line and the log
// read them from there.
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
// After the test phases: the verdict, from the state they left.
void noteVerdict();
// A failed transfer is ending the run (message is the failure text).
void noteFailure(const Text& message, const Text& code);
