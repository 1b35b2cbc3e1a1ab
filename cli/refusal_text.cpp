/*
 * Puts the outcome of an admission into English phrases. checkRefusalText has the full wording for
 * --check, built from the helpers above it. listRefusalText has shorter wording for the list and
 * passes whatever it does not word itself to checkRefusalText. checkRefuses decides which outcomes
 * stop a check at all, and the wording for --check counts on that decision.
 */
#include "cli/refusal_text.h"

#include <cerrno>
#include <cstring>

#include "outcome/result_log.h"
#include "undo/journal_problem.h"
#include "undo/recovery.h"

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

// Details that are not known, an empty name or a pid of 0, are mostly left out, so the phrase
// still reads well without them.
std::string driveUseText(const DriveInUse& inUse) {
  switch (inUse.Use) {
    case DriveMounted: {
      // " on " is used only when both parts are known. Otherwise at least one is empty, and
      // joining them gives the other or nothing: "sdb1 on /media/x", "sdb1" or "".
      std::string where = inUse.Node.empty() || inUse.MountPoint.empty()
                              ? inUse.Node + inUse.MountPoint
                              : inUse.Node + " on " + inUse.MountPoint;
      return "in use: mounted" + (where.empty() ? "" : ": " + where);
    }
    case DriveSwap:
      return "in use: swap";
    case DriveHeld:
      return "in use: held" + (inUse.Holder.empty() ? "" : " by " + inUse.Holder);
    case DriveBusy:
      // A known pid comes first, as in "in use by dd (pid 812)". Without one the node is named, if
      // there is one.
      if (inUse.Pid != 0) {
        return "in use by " + (inUse.Program.empty() ? std::string("a program") : inUse.Program) +
               " (pid " + std::to_string(inUse.Pid) + ")";
      }
      return "in use" + (inUse.Node.empty() ? "" : ": " + inUse.Node);
    case DriveLooped:
      return "in use: loop device " + inUse.Holder + " over it";
    case DriveWriter:
      return "in use: opened for writing by " +
             (inUse.Program.empty() ? std::string("a program") : inUse.Program) + " (pid " +
             std::to_string(inUse.Pid) + ")";
    case DriveWritten:
      // Gives "(dd, pid 812)", "(pid 812)" when the program has no name, or no brackets at all
      // when the pid is 0.
      return "written to by another program" +
             (inUse.Pid != 0
                  ? " (" +
                        (inUse.Program.empty() ? std::string("pid ") : inUse.Program + ", pid ") +
                        std::to_string(inUse.Pid) + ")"
                  : std::string());
    case DriveGone:
      return "cannot be opened";
    case DriveDifferent:
      return "another disk now has its name";
    case DriveResized:
      return "its size has changed";
    case DriveAlike:
      return "cannot be told from the stick whose sectors are still out; nothing is written";
    default:
      return "cannot be claimed";
  }
}

// An empty result means there is nothing left to report. The path appears only for the damaged
// journal, the one case where the user is told to move the file.
std::string leftJournalText(int left, const Text& path) {
  switch (left) {
    case SectorsLeftUnknown:
      return "the undo journal " + path +
             " is damaged and may hold sectors of it (look at it, then move it away)";
    case SectorsLeftUnsafe:
      return "an undo journal for it lies in a directory others may write to";
    case SectorsLeftCut:
      return "an undo journal of it was cut short and may not hold all that is out (start "
             "meetvlag without options)";
    case SectorsLeft:
      return "an interrupted run left sectors of it to put back (start meetvlag without options)";
    default:
      return "";
  }
}

std::string openFailureText(bool write, int error) {
  std::string reason = write ? "cannot be opened for writing" : "cannot be opened";
  // An error of 0 means the cause is not known. strerror would then add a misleading word of
  // success.
  if (error != 0) reason += std::string(": ") + std::strerror(error);
  // The advice is given only when the rights are really lacking: root can meet EPERM too, and sudo
  // would not help there.
  if ((error == EACCES || error == EPERM) && !platformHasDiskRights()) {
    reason += "; run meetvlag as root, for example with sudo";
  }
  return reason;
}

// A refusal code alone does not settle it: for sector 0 and sector 1 the status tells a disk that
// cannot be used from one that opens but fails to read or write. The latter is not refused.
bool checkRefuses(const Admission& admission) {
  switch (admission.Reason) {
    case RefusedUnreadable:
      return admission.Status == StatusOpenFailed;
    case RefusedSector1Unreadable:
      return false;
    case RefusedSector1Unwritable:
      return admission.Status == StatusOpenFailed || admission.Status == StatusSystemDisk;
    // Any reason not named above refuses, so a newly added one stops the check unless it gets its
    // own case.
    default:
      return admission.Reason != Admitted;
  }
}

// Expects an admission that checkRefuses turns down. An unreadable drive is worded as one that
// cannot be opened, which is true only for the status tested there. Reasons that do not refuse
// give "".
std::string checkRefusalText(const Admission& admission, int maxGb) {
  switch (admission.Reason) {
    case RefusedNoDrive:
      return "no drive";
    case RefusedDriveZero:
      return "not offered: system disk (drive 0)";
    case RefusedByFacts:
      return std::string("not offered: ") + refusalText(admission.Refusal);
    case RefusedUnreadable:
      return openFailureText(false, admission.OpenError);
    case RefusedSizeUnknown:
      return "its size cannot be read";
    case RefusedTooSmall:
      return "not offered: " + megabyteText(admission.Sectors) + " MB is too small";
    case RefusedOverBound:
      // maxGb only fills in the wording; the comparison has been made by the time this is called.
      return "not offered: " + megabyteText(admission.Sectors) + " MB is not below the bound of " +
             std::to_string(maxGb) + " GB (--max-gb)";
    case RefusedInUse:
      return driveUseText(admission.InUse);
    case RefusedOtherRun:
      return "in use by another meetvlag run" +
             (admission.InUse.Pid != 0 ? " (pid " + std::to_string(admission.InUse.Pid) + ")"
                                       : std::string());
    case RefusedJournalLeft:
      return leftJournalText(admission.Left, admission.Path);
    case RefusedWriteProtected:
      return "write-protected";
    case RefusedSector1Unwritable:
      // Tested before the open failure, since this status has its own wording and no system error
      // to show.
      if (admission.Status == StatusSystemDisk) return "not offered: system disk";
      return openFailureText(true, admission.OpenError);
    case RefusedNoJournal:
      return "no undo journal (" + journalProblemEnglish(admission.Journal) + ")";
    default:
      return "";
  }
}

// The drive list takes an empty text to mean that the drive is offered. A reason that can reach it
// therefore needs words here or in checkRefusalText.
std::string listRefusalText(const Admission& admission, int maxGb) {
  switch (admission.Reason) {
    case RefusedNoDrive:
      return "no drive";
    case RefusedDriveZero:
      return "system disk (drive 0)";
    case RefusedByFacts:
      return refusalText(admission.Refusal);
    case RefusedUnreadable:
      // The list also shows drives that open but cannot be read, so the two cases are told apart
      // here.
      if (admission.Status != StatusOpenFailed) return "unreadable";
      return std::string("cannot be opened: ") +
             (admission.OpenError != 0 ? std::strerror(admission.OpenError) : "cannot be opened");
    case RefusedSizeUnknown:
      return "size unknown";
    case RefusedTooSmall:
      return "too small";
    case RefusedOverBound:
      return "not below the bound of " + std::to_string(maxGb) + " GB";
    // Drives in use and left journals, among others, read the same in the list as in a check.
    default:
      return checkRefusalText(admission, maxGb);
  }
}
