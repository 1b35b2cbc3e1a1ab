// --check: one named whole disk tested without questions, on the screen
// model with nothing drawn, ending in one result line on standard output.
#pragma once

#include <string>

#include "cli/command_line.h"
#include "disk/disk_backend.h"

// Never returns: the process ends with the exit code of the result.
[[noreturn]] void runCheck(const CommandLine& line);

// The reason a drive that a claim could not take cannot be tested, with
// what holds it (a mount, a holder).
std::string driveUseText(const DriveInUse& inUse);
// The reason a drive is refused, for a DriveRefusalReason.
const char* refusalText(int refusal);
