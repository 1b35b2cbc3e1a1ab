// The end of a check: its result on standard output (the result line, or
// the JSON object), an error line on standard error when there is no
// verdict, the log, the exit code. The run's closing sequence comes here
// when the run is headless.
#pragma once

#include <string>

// Lets go of State.DriveNumber when the check claimed it.
void releaseCheckedDrive();
// The result, the log line, and the end of the process. result: the
// result line after the device, or why there is no verdict.
[[noreturn]] void finishCheck(int exitCode, const std::string& result);
// A drive that cannot be tested: exit 3.
[[noreturn]] void refuseCheck(const std::string& reason);
// A status of the device layer as people know it.
std::string statusName(int status);
std::string failureText(bool write, int status, const std::string& code);

// The end of a check that a failed transfer cut short: the error line,
// exit 4.
[[noreturn]] void endCheckRun();
