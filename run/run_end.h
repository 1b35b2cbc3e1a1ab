// The one closing sequence through which every run ends.
#pragma once

#include "record/run_state.h"

// The key prompt, the cursor to row 24, exit code 0.
[[noreturn]] void endRun();
// The message as a line of the message area first.
[[noreturn]] void endRun(const Text& message);
// The failure line of the transfer just made (its status is in
// State.LastStatus), then the end of the run.
[[noreturn]] void failRun(const char* message, const char* code);
