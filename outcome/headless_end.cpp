#include "outcome/headless_end.h"

#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/progress_stream.h"
#include "disk/disk_backend.h"
#include "outcome/check_json.h"
#include "outcome/exit_codes.h"
#include "outcome/json_text.h"
#include "outcome/result_log.h"
#include "outcome/speed_map.h"
#include "outcome/standard_output.h"
#include "outcome/verdict.h"
#include "record/platform.h"
#include "undo/journal.h"

// Clearing the flag makes a second call harmless: the drive is released once per claim.
void releaseCheckedDrive() {
  if (State.CheckClaimed) platformReleaseDrive(State.DriveNumber);
  State.CheckClaimed = false;
}

void finishCheck(int exitCode, const std::string& result) {
  releaseCheckedDrive();
  writeResultLog();
  // A picture that cannot be written fails a sound check, as a result
  // that cannot be written does; a fake or a damaged stick keeps its own
  // exit code, which says more.
  std::string mapProblem;
  bool mapFailed = writeRunSpeedMap(State.CheckDevice, &mapProblem) != 0;
  if (mapFailed) {
    std::fprintf(stderr, "meetvlag: cannot write the speed map to %s: %s\n",
                 escapedName(SpeedMapPath).c_str(), mapProblem.c_str());
  }
  // Removed when nothing is outstanding; kept for the next start otherwise.
  closeJournal();
  platformUnlockStick();
  // A verdict is the result; anything else is an error, said as one.
  bool verdict = exitCode == ExitSound || exitCode == ExitFake || exitCode == ExitDamaged;
  // The reason may name a mount point or a program: escaped as the device.
  std::string device = escapedName(State.CheckDevice);
  if (!verdict)
    std::fprintf(stderr, "meetvlag: %s: %s\n", device.c_str(), escapedName(result).c_str());
  std::string json = checkJson(exitCode, result);
  streamResult(json);
  if (State.CheckJson) {
    writeOut(json + "\n");
  } else if (verdict) {
    writeOut(device + ": " + result + "\n");
  }
  if (!outputWritten() || (mapFailed && exitCode == ExitSound)) exitCode = ExitOutputFailed;
  endProcess(exitCode);
}

void refuseCheck(const std::string& reason) {
  State.Verdict.Kind = VerdictError;
  finishCheck(ExitUnavailable, reason);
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
    case StatusShortTransfer:
      return "short transfer";
    case StatusTransferNxio:
      return "ENXIO";
    case StatusTransferNodev:
      return "ENODEV";
    case StatusNotKept:
      return "the undo journal could not take it, nothing written";
    default:
      break;
  }
  const char* name =
      status > 0 && status < StatusShortTransfer ? platformErrorName(status) : nullptr;
  return name != nullptr ? name : "status " + std::to_string(status);
}

// A code that starts with a minus is a code, another one a place: a write with status 5 and code
// -334 gives "write failed (EIO, status 5, code -334)". An empty code is left out.
std::string failureText(bool write, int status, const std::string& code) {
  return std::string(write ? "write" : "read") + " failed (" + statusName(status) + ", status " +
         std::to_string(status) +
         (code.empty() ? "" : (code[0] == '-' ? ", code " : ", at ") + code) + ")";
}

void endCheckRun() {
  if (!State.Failed) {
    State.Verdict.Kind = VerdictError;
    finishCheck(ExitIoFailure, "the test ended without a verdict");
  }
  std::string failed = failureText(State.FailedWrite, State.FailedStatus, State.FailedCode);
  if (State.PassNotRestored) {
    failed +=
        "; not every sector could be put back: the undo journal keeps them (start meetvlag "
        "without options to put them back)";
  }
  finishCheck(ExitIoFailure, failed);
}
