#include "cli/refusal_text.h"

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

std::string driveUseText(const DriveInUse& inUse) {
  switch (inUse.Use) {
    case DriveMounted: {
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
