// The end of a check: its one result line, the log, the exit code. The
// run's closing sequence comes here when the run is headless.
#pragma once

#include <string>

struct CheckRun {
  std::string Device;  // as it was given
  std::string ProgressPrefix;
  bool Verbose;
  int Drive;
  bool Claimed;
};

extern CheckRun Check;

void releaseCheckedDrive();
// The result line, the log line, and the end of the process.
[[noreturn]] void finishCheck(int exitCode, const std::string& result);
// A drive that cannot be tested: exit 3.
[[noreturn]] void refuseCheck(const std::string& reason);
// With -v, what the check does now, on standard error.
void reportCheckPhase(const char* name);
// A status of the device layer as people know it.
std::string statusName(int status);
std::string failureText(bool write, int status, const std::string& code);

// The end of a check that a failed transfer cut short: the error line,
// exit 4.
[[noreturn]] void endCheckRun();
