/*
 * Ends a headless check and words its outcome. The endings meet in finishCheck, which releases the
 * drive, writes the log, closes the journal, prints the result line and ends the process, in that
 * order. Check keeps the device name and the claim those steps need.
 */
#include "run/check_end.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "disk/disk_backend.h"
#include "run/command_line.h"
#include "run/journal.h"
#include "run/result_log.h"

CheckRun Check;

void releaseCheckedDrive() {
  if (Check.Claimed) platformReleaseDrive(Check.Drive);
  // Cleared so that a second call releases nothing.
  Check.Claimed = false;
}

void finishCheck(int exitCode, const std::string& result) {
  releaseCheckedDrive();
  writeResultLog();
  // Removed when nothing is outstanding; kept for the next start otherwise.
  closeJournal();
  std::printf("%s: %s\n", Check.Device.c_str(), result.c_str());
  std::fflush(stdout);
  endProcess(exitCode);
}

void refuseCheck(const std::string& reason) {
  // Set before finishCheck, which writes the log from State.
  State.Verdict = VerdictError;
  finishCheck(ExitUnavailable, "error: " + reason);
}

void reportCheckPhase(const char* name) {
  if (Check.Verbose) std::fprintf(stderr, "%s: %s\n", Check.Device.c_str(), name);
}

// A status of the device layer as people know it.
std::string statusName(int status) {
  switch (status) {
    case StatusOpenFailed:
      return "drive could not be opened";
    case StatusWriteProtected:
      return "write-protected";
    case StatusSystemDisk:
      return "system disk, not written";
    case 1000:
      return "short transfer";
    case 1006:
      return "ENXIO";
    case 1019:
      return "ENODEV";
    default:
      break;
  }
  // Codes from 1 to 999 are looked up as errno values; an unknown one gives null and falls back to
  // its number.
  const char* name = status > 0 && status < 1000 ? strerrorname_np(status) : nullptr;
  return name != nullptr ? name : "status " + std::to_string(status);
}

std::string failureText(bool write, int status, const std::string& code) {
  // A code starting with a minus is a sequence code, other text a place: read, 5 and "sector 0"
  // give "error: read failed (EIO, status 5, at sector 0)".
  return std::string("error: ") + (write ? "write" : "read") + " failed (" + statusName(status) +
         ", status " + std::to_string(status) +
         (code.empty() ? "" : (code[0] == '-' ? ", code " : ", at ") + code) + ")";
}

void endCheckRun() {
  if (!State.Failed) {
    State.Verdict = VerdictError;
    finishCheck(ExitIoFailure, "error: the test ended without a verdict");
  }
  finishCheck(ExitIoFailure, failureText(State.FailedWrite, State.FailedStatus, State.FailedCode));
}
