#include "outcome/verdict.h"

#include <ctime>

#include "console/screen_layout.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "record/run_state.h"
#include "record/steady_clock.h"

const char* verdictName(int verdict) {
  switch (verdict) {
    case VerdictSound:
      return "sound";
    case VerdictFake:
      return "fake";
    case VerdictRepeating:
      return "repeating";
    case VerdictError:
      return "error";
    default:
      return "none";
  }
}

void noteRunStart() {
  State.Logged = false;
  State.StartedAt = static_cast<int64_t>(std::time(nullptr));
  State.StartedSteadyNs = steadyNanoseconds();
}

void noteDrive(int drive) {
  DriveFacts facts{};
  State.DriveName.clear();
  if (platformDriveFacts(drive, &facts)) {
    State.DriveName = facts.ById.empty() ? facts.Node : facts.ById;
  }
  State.DriveModel = driveModelText(drive);
}

void noteVerdict() {
  if (State.StickOkFlag) {
    State.Verdict = VerdictSound;
  } else {
    State.Verdict = State.RepeatSectors != 0 ? VerdictRepeating : VerdictFake;
  }
}

void noteFailure(const Text& message, const Text& code) {
  State.Failed = true;
  State.FailedWrite = message == WriteFailureText;
  State.FailedStatus = State.LastStatus;
  State.FailedCode = code;
  State.Verdict = VerdictError;
}
