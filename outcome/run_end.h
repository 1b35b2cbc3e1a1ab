// The one closing sequence through which every run ends.
#pragma once

#include "record/text_type.h"

// The key prompt, the cursor to row 24, exit code 0.
[[noreturn]] void endRun();
// The message as a line of the message area first.
[[noreturn]] void endRun(const Text& message);
// The failure line of the transfer just made (its status is in
// State.LastStatus), then the end of the run.
[[noreturn]] void failRun(const char* message, const char* code);

// After a failed transfer (its status in State.LastStatus): everything
// kept goes back, then the failure line and the end of the run.
[[noreturn]] void failAfterRestore(const char* message, const char* code);

// Puts everything kept back; a write that does not go through ends the
// run with the write failure line and code. Then a pending interrupt
// ends the run here, where nothing is left changed.
void restoreOrFail(const char* code);
