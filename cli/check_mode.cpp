#include "cli/check_mode.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/refusal_text.h"
#include "console/console.h"
#include "console/interrupt.h"
#include "console/progress_bar.h"
#include "console/progress_stream.h"
#include "console/terminal_backend.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "engine/full_pass/full_pass.h"
#include "engine/verify_area.h"
#include "outcome/exit_codes.h"
#include "outcome/headless_end.h"
#include "outcome/json_text.h"
#include "outcome/result_line.h"
#include "outcome/result_log.h"
#include "outcome/verdict.h"
#include "record/failure_text.h"
#include "run/capacity_probe.h"
#include "run/drive_selection.h"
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

// Why the disk cannot be opened, in the system's words, with what to do
// when it is a matter of rights.
std::string openFailure(int drive, bool write) {
  std::string reason = write ? "cannot be opened for writing" : "cannot be opened";
  int error = platformOpenError(drive, write);
  if (error != 0) reason += std::string(": ") + std::strerror(error);
  if ((error == EACCES || error == EPERM) && !platformHasDiskRights()) {
    reason += "; run meetvlag as root, for example with sudo";
  }
  return reason;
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
// them. A journal of a newer format may be this disk's too, and so may a
// damaged one that cannot tell; one in a directory others may write to is
// named, and its stick left alone. One that lost its tail or is damaged in
// part is left to the interactive run, which says so.
void refuseOverLeftJournals(int drive) {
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
  Text path;
  std::string reason = leftJournalText(leftForDrive(left, drive, &path), path);
  if (!reason.empty()) refuseCheck(reason);
}

// The host keeps what the test changes, as in the interactive run; a
// check never runs without.
void startJournal() {
  JournalProblem problem{};
  if (!startStickJournal(largestStepBytes(State.SectorCount), &problem)) {
    refuseCheck("no undo journal (" + journalProblemEnglish(problem) + ")");
  }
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
  DriveFacts facts{};
  platformDriveFacts(drive, &facts);
  if (drive == 0) refuseCheck("not offered: system disk (drive 0)");
  if (facts.Refusal != RefusalNone)
    refuseCheck(std::string("not offered: ") + refusalText(facts.Refusal));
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
  State.SizeLimitGb = line.MaxGbGiven ? line.MaxGb : 0;
  State.SizeLimitSectors = static_cast<uint64_t>(State.SizeLimitGb) * SectorsPerGb;
  if (readSector(drive, 0) != StatusOk) {
    if (State.LastStatus == StatusOpenFailed) refuseCheck(openFailure(drive, false));
    noteFailure(ReadFailureText, "sector 0");
    finishCheck(ExitIoFailure, failureText(false, State.LastStatus, "sector 0"));
  }
  SectorBuffer sector0 = State.TransferBuffer;
  State.SectorCount = 0;
  if (!queryGeometryChecked(drive)) refuseCheck("its size cannot be read");
  if (State.SectorCount <= MinStickSectors) {
    refuseCheck("not offered: " + megabyteText(State.SectorCount) + " MB is too small");
  }
  if (State.SizeLimitSectors != 0 && State.SectorCount >= State.SizeLimitSectors) {
    refuseCheck("not offered: " + megabyteText(State.SectorCount) +
                " MB is not below the bound of " + std::to_string(line.MaxGb) + " GB (--max-gb)");
  }
  refuseOverLeftJournals(drive);
  JournalProblem noRoom{};
  if (State.FullPass && !fullPassHasRoom(&noRoom)) {
    refuseCheck("no undo journal for --full (" + journalProblemEnglish(noRoom) + ")");
  }
  DriveInUse inUse;
  if (platformClaimDrive(drive, &inUse) != DriveFree) refuseCheck(driveUseText(inUse));
  State.CheckClaimed = true;
  DriveInUse holder;
  if (platformLockStick(drive, &holder) == EBUSY) {
    refuseCheck("in use by another meetvlag run" +
                (holder.Pid != 0 ? " (pid " + std::to_string(holder.Pid) + ")" : std::string()));
  }
  // The write test of the interactive run: sector 1 back exactly as read.
  if (readSector(drive, 1) != StatusOk) {
    noteFailure(ReadFailureText, "sector 1");
    finishCheck(ExitIoFailure, failureText(false, State.LastStatus, "sector 1"));
  }
  State.StickFingerprint = contentFingerprint(sector0.Bytes, State.TransferBuffer.Bytes);
  // Before the first write, though it writes back what it read.
  startJournal();
  if (writeSector(drive, 1) != StatusOk) {
    if (State.LastStatus == StatusWriteProtected) refuseCheck("write-protected");
    if (State.LastStatus == StatusOpenFailed) refuseCheck(openFailure(drive, true));
    if (State.LastStatus == StatusSystemDisk) refuseCheck("not offered: system disk");
    noteFailure(WriteFailureText, "sector 1");
    finishCheck(ExitIoFailure, failureText(true, State.LastStatus, "sector 1"));
  }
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
