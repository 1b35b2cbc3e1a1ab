// --check: one named whole disk tested without questions, on the screen
// model with nothing drawn, ending in one result line on standard output.
#pragma once

#include "cli/command_line.h"

// Never returns: the process ends with the exit code of the result.
[[noreturn]] void runCheck(const CommandLine& line);
