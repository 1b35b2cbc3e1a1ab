// --check: one named whole disk tested without questions, on the screen
// model with nothing drawn, ending in one result line on standard output.
#pragma once

#include "run/command_line.h"

// Never returns: the process ends with the exit code of the result.
[[noreturn]] void runCheck(const CommandLine& line);

// The reason a drive in use cannot be tested, for a DriveUse and its
// detail (a mount point, a holder).
std::string driveUseText(int use, const std::string& detail);
// The reason a drive is refused, for a DriveRefusalReason.
const char* refusalText(int refusal);
