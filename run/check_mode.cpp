/*
 * Takes one named disk through the capacity test without asking anything. It finds the drive
 * number behind the path, turns away what may not be tested, claims the drive, proves it writable,
 * runs the test phases and words the verdict from State. The order matters: the checks that only
 * read come before the claim, and the first write comes after it. Refusals and failures of the
 * disk leave through refuseCheck or finishCheck, which do not return, so each step may rely on
 * those above it.
 */
#include "run/check_mode.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/interrupt.h"
#include "console/screen_layout.h"
#include "console/terminal_backend.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "run/capacity_probe.h"
#include "run/check_end.h"
#include "run/drive_selection.h"
#include "run/journal.h"
#include "run/mirror_detection.h"
#include "run/restorer.h"
#include "run/result_log.h"
#include "run/run_driver.h"

namespace {

// The same disk or image file, whichever name it goes by.
bool samePlace(const std::string& a, const std::string& b) {
  // A drive without a by-id name has an empty one, which must not match.
  if (a.empty() || b.empty()) return false;
  struct stat first {};
  struct stat second {};
  // When either path cannot be looked up, only the spelling is left to compare.
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return a == b;
  // Block devices compare by device number, so a symbolic link or a second node still finds the
  // disk. Image files compare by file system and inode; a device never equals a file.
  if (S_ISBLK(first.st_mode) && S_ISBLK(second.st_mode)) return first.st_rdev == second.st_rdev;
  return S_ISREG(first.st_mode) && S_ISREG(second.st_mode) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool isPartitionNode(const std::string& path) {
  struct stat node {};
  if (stat(path.c_str(), &node) != 0 || !S_ISBLK(node.st_mode)) return false;
  // sysfs gives a partition a file named "partition" and a whole disk none: 8:1 has one, 8:0 does
  // not.
  std::string sys = "/sys/dev/block/" + std::to_string(major(node.st_rdev)) + ":" +
                    std::to_string(minor(node.st_rdev)) + "/partition";
  return stat(sys.c_str(), &node) == 0;
}

// The drive number behind the path: only a disk the interactive run
// would look at can be checked, with the identity the device layer keeps.
int findDrive(const std::string& path) {
  // Drive 0 is searched too, so that runCheck can refuse it as the system disk instead of calling
  // it unknown.
  for (int drive = 0; drive <= MaxDriveNumber; ++drive) {
    DriveFacts facts{};
    if (!platformDriveFacts(drive, &facts) || !facts.Present) continue;
    if (samePlace(path, facts.Node) || samePlace(path, facts.ById)) return drive;
  }
  return -1;
}

// Follows the order of finishCheck, but prints no result line and does not end the process itself.
void interrupted() {
  releaseCheckedDrive();
  // A sound, fake or repeating verdict already reached stays for the log; an error goes back to
  // none.
  if (State.Verdict == VerdictNone || State.Verdict == VerdictError) State.Verdict = VerdictNone;
  writeResultLog();
  closeJournal();
}

// An interrupted run left sectors of this disk in a journal: they are put
// back by the interactive run, which asks first; a check would test over
// them.
bool hasLeftJournal(int drive) {
  // The identity must be a prefix, and the bar closes it: "X1|" does not match a journal of
  // "X12|". State.SectorCount has to be known before this is called.
  for (const LeftJournal& left : findLeftJournals()) {
    // By name and size alone: a check leaves such a stick alone rather
    // than miss that it is the one.
    if (!left.Damaged && left.Identity.rfind(driveIdentity(drive) + "|", 0) == 0 &&
        left.SectorCount == State.SectorCount) {
      return true;
    }
  }
  return false;
}

// The host keeps what the test changes, as in the interactive run.
void startJournal() {
  Text reason;
  if (startStickJournal(&reason)) return;
  // A missing journal does not stop the check. The message goes to standard error, since standard
  // output carries the result line.
  std::fprintf(stderr, "%s: no undo journal (%s); what is saved stays in memory\n",
               Check.Device.c_str(), reason.c_str());
}

std::string resultOf() {
  std::string reported = megabyteText(State.SectorCount) + " MB";
  if (State.Verdict == VerdictSound) return "sound: " + reported;
  std::string good = megabyteText(State.GoodSectors) + " MB good of " + reported;
  if (State.Verdict == VerdictRepeating) {
    // Two sectors make a kB, so an odd count ends in a half: 17 sectors read as 8.5 kB.
    std::string block = std::to_string(State.RepeatSectors / 2);
    if (State.RepeatSectors % 2 != 0) block += ".5";
    return "fake: " + good + " (repeating blocks of " + block + " kB)";
  }
  return "fake: " + good + " (limbo)";
}

}  // namespace

const char* refusalText(int refusal) {
  switch (refusal) {
    case RefusalSystemDisk:
      return "system disk";
    case RefusalNotRemovable:
      return "not removable";
    case RefusalPartition:
      return "partition, not a whole disk";
    case RefusalAbsent:
      return "no drive";
    case RefusalNotBlockDevice:
      return "not a block device";
    default:
      return "refused";
  }
}

std::string driveUseText(int use, const std::string& detail) {
  std::string with = detail.empty() ? "" : " " + detail;
  switch (use) {
    case DriveMounted: {
      // The device layer names the partition and where it is mounted.
      std::string where = detail;
      // The detail comes with the Dutch "op"; "sdb1 op /mnt" is shown as "in use: mounted: sdb1 on
      // /mnt". Only the first one found is replaced.
      size_t on = where.find(" op ");
      if (on != std::string::npos) where.replace(on, 4, " on ");
      return "in use: mounted" + (where.empty() ? "" : ": " + where);
    }
    case DriveSwap:
      return "in use: swap";
    case DriveHeld:
      return "in use: held" + (detail.empty() ? "" : " by " + detail);
    case DriveBusy:
      return "in use" + (detail.empty() ? "" : ": " + detail);
    case DriveGone:
      return "cannot be opened";
    case DriveDifferent:
      return "another disk now has its name";
    case DriveResized:
      return "its size has changed";
    default:
      return "cannot be claimed" + with;
  }
}

void runCheck(const CommandLine& line) {
  // Comes before the note functions, whose entries in State it would otherwise wipe.
  resetRunState();
  forgetSaved();
  noteRunStart();
  // Filled before the next steps: the terminal gets a pointer into ProgressPrefix, and the
  // interrupt cleanup reads Check. With Claimed false, an early refusal releases nothing.
  Check = CheckRun{line.CheckDevice, line.CheckDevice + ": ", line.Verbose, -1, false};
  State.Headless = true;
  terminalSetHeadless(line.Verbose ? Check.ProgressPrefix.c_str() : nullptr);
  setInterruptCleanup(interrupted);
  // The phases draw on the screen model as in a run at the terminal.
  setUpScreen();

  int drive = findDrive(line.CheckDevice);
  if (drive < 0) {
    struct stat node {};
    // The most exact reason comes first: a path that cannot be looked up, then a partition, then a
    // disk outside the drive numbers searched.
    if (stat(line.CheckDevice.c_str(), &node) != 0) refuseCheck(std::strerror(errno));
    if (isPartitionNode(line.CheckDevice)) refuseCheck("not offered: partition, not a whole disk");
    refuseCheck("not one of the drives meetvlag looks at (see meetvlag --list)");
  }
  Check.Drive = drive;
  State.DriveNumber = drive;
  noteDrive(drive);
  DriveFacts facts{};
  platformDriveFacts(drive, &facts);
  if (drive == 0) refuseCheck("not offered: system disk (drive 0)");
  if (facts.Refusal != RefusalNone)
    refuseCheck(std::string("not offered: ") + refusalText(facts.Refusal));
  // The log is opened only now, and never on the disk under test.
  if (!line.LogPath.empty()) {
    if (pathIsOnDisk(line.LogPath, facts.Node)) refuseCheck("the log file is on this disk");
    std::string problem;
    if (openResultLog(line.LogPath.c_str(), &problem) != 0) {
      std::fprintf(stderr, "meetvlag: cannot log to %s: %s\n", line.LogPath.c_str(),
                   problem.c_str());
      // A log that cannot be opened counts as a usage error: exit 2, with no result line.
      releaseCheckedDrive();
      endProcess(ExitUsage);
    }
  }

  State.SizeLimitGb = line.MaxGb;
  // The bound itself is already too large: with 32 GB it is 67108864 sectors, and a disk of
  // exactly that size is refused below.
  State.SizeLimitSectors = static_cast<uint64_t>(line.MaxGb) * SectorsPerGb;
  if (readSector(drive, 0) != StatusOk) {
    if (State.LastStatus == StatusOpenFailed) refuseCheck("cannot be opened");
    noteFailure(ReadFailureText, "");
    finishCheck(ExitIoFailure, failureText(false, State.LastStatus, "sector 0"));
  }
  // Copied because reading sector 1 reuses TransferBuffer, and the fingerprint needs both sectors.
  SectorBuffer sector0 = State.TransferBuffer;
  State.SectorCount = 0;
  if (!queryGeometryChecked(drive)) refuseCheck("its size cannot be read");
  // A disk of exactly MinStickSectors is refused as well.
  if (State.SectorCount <= MinStickSectors) {
    refuseCheck("not offered: " + megabyteText(State.SectorCount) + " MB is too small");
  }
  if (State.SectorCount >= State.SizeLimitSectors) {
    refuseCheck("not offered: " + megabyteText(State.SectorCount) +
                " MB is not below the bound of " + std::to_string(line.MaxGb) + " GB (--max-gb)");
  }
  if (hasLeftJournal(drive)) {
    refuseCheck(
        "an interrupted run left sectors of it to put back (start meetvlag without options)");
  }
  std::string detail;
  // Claimed before the first write, so that a disk in use is refused untouched.
  int use = platformClaimDrive(drive, &detail);
  if (use != DriveFree) refuseCheck(driveUseText(use, detail));
  // Set at once: from here each ending through finishCheck, and an interrupt, gives the drive
  // back.
  Check.Claimed = true;
  // The write test of the interactive run: sector 1 back exactly as read.
  if (readSector(drive, 1) != StatusOk) {
    noteFailure(ReadFailureText, "");
    finishCheck(ExitIoFailure, failureText(false, State.LastStatus, "sector 1"));
  }
  // Taken while TransferBuffer still holds sector 1, and before startJournal, because the
  // fingerprint is part of the journal's identity of the stick.
  State.StickFingerprint = contentFingerprint(sector0.Bytes, State.TransferBuffer.Bytes);
  if (writeSector(drive, 1) != StatusOk) {
    // These three statuses mean the drive cannot be used and exit with 3; other write errors are
    // I/O failures and exit with 4.
    if (State.LastStatus == StatusWriteProtected) refuseCheck("write-protected");
    if (State.LastStatus == StatusOpenFailed) refuseCheck("cannot be opened for writing");
    if (State.LastStatus == StatusSystemDisk) refuseCheck("not offered: system disk");
    noteFailure(WriteFailureText, "");
    finishCheck(ExitIoFailure, failureText(true, State.LastStatus, "sector 1"));
  }
  handlePendingInterrupt();
  startJournal();

  reportCheckPhase("last-sector probe");
  // On false the probe has already searched the good area, so only a stick whose last sector holds
  // goes on to mirror detection.
  if (probeLastSector()) {
    reportCheckPhase("mirror detection and top-block check");
    detectMirroring();
  }
  // Must come before the next line, which takes both the exit code and the text from
  // State.Verdict.
  noteVerdict();
  finishCheck(State.Verdict == VerdictSound ? ExitSound : ExitFake, resultOf());
}
