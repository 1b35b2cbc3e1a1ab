#include "admission/admission.h"

#include <cerrno>

#include "disk/disk.h"
#include "engine/verify_area.h"
#include "undo/recovery.h"
#include "undo/restorer.h"
#include "undo/stick_identity.h"

namespace {

Admission withReason(int reason) {
  Admission admission;
  admission.Reason = reason;
  admission.Sectors = State.SectorCount;
  return admission;
}

Admission letGo(int drive, const Admission& admission) {
  letGoOfStick(drive);
  return admission;
}

}  // namespace

void letGoOfStick(int drive) {
  closeJournal();
  forgetRunStick();
  platformUnlockStick();
  platformForgetDrive(drive);
}

Admission driveOffered(int drive) {
  State.SectorCount = 0;
  DriveFacts facts{};
  if (!platformDriveFacts(drive, &facts)) return withReason(RefusedNoDrive);
  if (drive == 0) return withReason(RefusedDriveZero);
  // Disks of the system, partitions and fixed disks are never offered,
  // under whatever name.
  if (facts.Refusal != RefusalNone) {
    Admission admission = withReason(RefusedByFacts);
    admission.Refusal = facts.Refusal;
    return admission;
  }
  return withReason(Admitted);
}

Admission stickSized(int drive, uint64_t limitSectors) {
  State.SectorCount = 0;
  if (readSector(drive, 0) != StatusOk) {
    Admission admission = withReason(RefusedUnreadable);
    admission.Status = State.LastStatus;
    if (State.LastStatus == StatusOpenFailed) admission.OpenError = platformOpenError(drive, false);
    return admission;
  }
  // A drive that cannot tell its size is never judged by a size left
  // over from another drive.
  if (!queryGeometryChecked(drive)) {
    State.SectorCount = 0;
    return withReason(RefusedSizeUnknown);
  }
  if (State.SectorCount <= MinStickSectors) return withReason(RefusedTooSmall);
  if (limitSectors != 0 && State.SectorCount >= limitSectors) return withReason(RefusedOverBound);
  return withReason(Admitted);
}

Admission offeredDrive(int drive, uint64_t limitSectors) {
  Admission admission = driveOffered(drive);
  return admission.Reason != Admitted ? admission : stickSized(drive, limitSectors);
}

Admission stickInUse(int drive) {
  Admission admission = withReason(Admitted);
  if (platformOthersOnDrive(drive, &admission.InUse) != DriveFree) {
    admission.Reason = RefusedInUse;
  } else if (platformStickLockHolder(drive, &admission.InUse) != DriveFree) {
    admission.Reason = RefusedOtherRun;
  }
  return admission;
}

Admission takeStick(int drive, const SectorBuffer& sector0,
                    const std::vector<LeftJournal>& journals, bool journalRequired) {
  // Nothing is written to a disk that is in use, not even sector 1 as it
  // was, and its content is compared with the journals only while no one
  // else can change it: the stick is taken first.
  Admission admission = withReason(Admitted);
  if (platformClaimDrive(drive, &admission.InUse) != DriveFree) {
    admission.Reason = RefusedInUse;
    return letGo(drive, admission);
  }
  // Another run may have let go of the disk for its re-plug: it is given
  // back at once, so that run can take it again.
  if (platformLockStick(drive, &admission.InUse) == EBUSY) {
    admission.InUse.Use = DriveBusy;
    admission.Reason = RefusedOtherRun;
    platformForgetDrive(drive);
    return admission;
  }
  // Sectors still out in a journal: a test now would keep their tags as
  // the stick's content.
  admission.Left = leftForDrive(journals, drive, &admission.Path);
  if (admission.Left != NothingLeft) {
    admission.Reason = RefusedJournalLeft;
    return letGo(drive, admission);
  }
  // The write test: sector 1 goes back exactly as read. An unreadable
  // sector 1 leaves nothing to write back.
  if (readSector(drive, 1) != StatusOk) {
    admission.Reason = RefusedSector1Unreadable;
    admission.Status = State.LastStatus;
    return letGo(drive, admission);
  }
  State.StickFingerprint = contentFingerprint(sector0.Bytes, State.TransferBuffer.Bytes);
  // The journal before the first write, though that writes back what it
  // read.
  SectorBuffer sector1 = State.TransferBuffer;
  if (!startStickJournal(largestStepBytes(State.SectorCount), &admission.Journal) &&
      journalRequired) {
    admission.Reason = RefusedNoJournal;
    return letGo(drive, admission);
  }
  State.TransferBuffer = sector1;
  if (writeSector(drive, 1) != StatusOk) {
    admission.Status = State.LastStatus;
    if (State.LastStatus == StatusOpenFailed) admission.OpenError = platformOpenError(drive, true);
    if (State.LastStatus != StatusWriteProtected) {
      admission.Reason = RefusedSector1Unwritable;
      admission.Held = true;
      return admission;
    }
    admission.Reason = RefusedWriteProtected;
    return letGo(drive, admission);
  }
  admission.Held = true;
  return admission;
}
