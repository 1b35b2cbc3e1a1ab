#include "cli/check_mode.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "admission/admission.h"
#include "cli/refusal_text.h"
#include "console/console.h"
#include "console/interrupt.h"
#include "console/progress_bar.h"
#include "console/progress_stream.h"
#include "console/terminal_backend.h"
#include "disk/disk_backend.h"
#include "engine/full_pass/full_pass.h"
#include "outcome/exit_codes.h"
#include "outcome/headless_end.h"
#include "outcome/json_text.h"
#include "outcome/result_line.h"
#include "outcome/result_log.h"
#include "outcome/verdict.h"
#include "record/failure_text.h"
#include "run/capacity_probe.h"
#include "run/engine_screen.h"
#include "run/mirror_detection.h"
#include "run/run_driver.h"
#include "undo/journal.h"
#include "undo/journal_problem.h"
#include "undo/recovery.h"
#include "undo/restorer.h"

namespace {

// The same disk or image file, whichever name it goes by.
bool samePlace(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat first {};
  struct stat second {};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return a == b;
  if (S_ISBLK(first.st_mode) && S_ISBLK(second.st_mode)) return first.st_rdev == second.st_rdev;
  return S_ISREG(first.st_mode) && S_ISREG(second.st_mode) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The drive number behind the path: only a disk the interactive run
// would look at can be checked, with the identity the device layer keeps.
int findDrive(const std::string& path) {
  for (int drive = 0; drive <= MaxDriveNumber; ++drive) {
    DriveFacts facts{};
    if (!platformDriveFacts(drive, &facts) || !facts.Present) continue;
    if (samePlace(path, facts.Node) || samePlace(path, facts.ById)) return drive;
  }
  return -1;
}

void interrupted() {
  releaseCheckedDrive();
  if (State.Verdict.Kind == VerdictNone || State.Verdict.Kind == VerdictError)
    State.Verdict.Kind = VerdictNone;
  writeResultLog();
  closeJournal();
  platformUnlockStick();
}

// An interrupted run left sectors of this disk in a journal: they are put
// back by the interactive run, which asks first; a check would test over
// them. A journal of a newer format may be this disk's too: refused here.
// One in a directory others may write to is named, and its stick left
// alone; which of the others hold the stick is for takeStick to say.
std::vector<LeftJournal> journalsLeft() {
  std::vector<LeftJournal> left = findLeftJournals();
  for (const LeftJournal& journal : left) {
    if (journal.Condition == JournalNewer) {
      refuseCheck("a newer meetvlag left " + journal.Path +
                  ", which may hold sectors of it to put back (use that version)");
    }
    if (journal.Condition == JournalUnsafe) {
      std::fprintf(stderr, "meetvlag: not used, in a directory others may write to: %s\n",
                   escapedName(journal.Path).c_str());
    }
  }
  return left;
}

// A refusal says why; a failed transfer ends the check as one (exit 4).
void refuseUnless(const Admission& admission, int maxGb) {
  if (admission.Reason == Admitted) return;
  if (checkRefuses(admission)) refuseCheck(checkRefusalText(admission, maxGb));
  bool write = admission.Reason == RefusedSector1Unwritable;
  const char* sector = admission.Reason == RefusedUnreadable ? "sector 0" : "sector 1";
  noteFailure(write ? WriteFailureText : ReadFailureText, sector);
  finishCheck(ExitIoFailure, failureText(write, admission.Status, sector));
}

}  // namespace

void runCheck(const CommandLine& line) {
  resetRunState();
  forgetSaved();
  noteRunStart();
  State.CheckDevice = line.CheckDevice;
  State.CheckVerbose = line.Verbose;
  State.CheckJson = line.Json;
  State.FullPass = line.Full;
  State.Headless = true;
  terminalSetHeadless(line.Verbose ? (escapedName(line.CheckDevice) + ": ").c_str() : nullptr);
  setInterruptCleanup(interrupted);
  useScreenReport();
  // The phases draw on the screen model as in a run at the terminal.
  setUpScreen();

  int drive = findDrive(line.CheckDevice);
  if (drive < 0) {
    struct stat node {};
    if (stat(line.CheckDevice.c_str(), &node) != 0) refuseCheck(std::strerror(errno));
    if (platformIsPartition(line.CheckDevice))
      refuseCheck("not offered: partition, not a whole disk");
    refuseCheck(
        "not one of the drives meetvlag looks at (see meetvlag --list); a loop device or an "
        "image is tested when MEETVLAG_DRIVES names it");
  }
  State.DriveNumber = drive;
  noteDrive(drive);
  const int maxGb = line.MaxGbGiven ? line.MaxGb : 0;
  refuseUnless(driveOffered(drive), maxGb);
  // The station's child: what an interrupted test left of this very
  // stick goes back first, then it is tested from the start.
  if (line.RestoreFirst) {
    int restored = putBackLeftOfDrive(drive);
    State.DriveNumber = drive;
    if (restored < 0) refuseCheck("an undo journal of it could not be put back");
    if (restored > 0) streamEvent("written_back");
  }
  // The log is opened only now, and never on the disk under test.
  if (!line.LogPath.empty()) {
    if (platformPathIsOnDrive(line.LogPath, drive)) refuseCheck("the log file is on this disk");
    std::string problem;
    if (openResultLog(line.LogPath.c_str(), &problem) != 0) {
      std::fprintf(stderr, "meetvlag: cannot log to %s: %s\n", escapedName(line.LogPath).c_str(),
                   problem.c_str());
      releaseCheckedDrive();
      endProcess(ExitUsage);
    }
  }

  // The user named the disk: a bound protects nothing unless asked for.
  State.SizeLimitGb = maxGb;
  State.SizeLimitSectors = static_cast<uint64_t>(State.SizeLimitGb) * SectorsPerGb;
  refuseUnless(stickSized(drive, State.SizeLimitSectors), maxGb);
  SectorBuffer sector0 = State.TransferBuffer;
  std::vector<LeftJournal> journals = journalsLeft();
  JournalProblem noRoom{};
  if (State.FullPass && !fullPassHasRoom(&noRoom)) {
    refuseCheck("no undo journal for --full (" + journalProblemEnglish(noRoom) + ")");
  }
  // The host keeps what the test changes, as in the interactive run; a
  // check never runs without.
  Admission taken = takeStick(drive, sector0, journals, true);
  State.CheckClaimed = taken.Held;
  refuseUnless(taken, maxGb);
  handlePendingInterrupt();

  if (probeLastSector()) runVerdictTree();
  endPhases();
  DriveInUse others;
  int use = platformOthersOnDrive(drive, &others);
  if (use != DriveFree && use != DriveGone) {
    // Another program on the stick may have written over the read-backs.
    State.Verdict.Kind = VerdictNone;
    finishCheck(ExitUnavailable,
                "error: verdict withdrawn, " + driveUseText(others) + " during the test");
  }
  if (State.PassResult == PassNoRoom) {
    refuseCheck("no room for the undo journal of --full: it needs " +
                std::to_string(passRoomNeededMb()) + " MiB (" +
                std::to_string(State.PassRoomNeeded) + " bytes) in " + journalDirectory());
  }
  // The pass ends the run itself when it could not put everything back;
  // should it ever come here so, sectors out are no verdict of any kind.
  if (State.PassNotRestored) {
    State.Verdict.Kind = VerdictNone;
    finishCheck(ExitIoFailure,
                "not every sector could be put back: the undo journal keeps them (start "
                "meetvlag without options to put them back)");
  }
  decideVerdict();
  int exitCode = State.Verdict.Kind == VerdictSound     ? ExitSound
                 : State.Verdict.Kind == VerdictDamaged ? ExitDamaged
                                                        : ExitFake;
  finishCheck(exitCode, resultLine());
}
