// The Linux layer's sector transfers, from a drive number to the sectors
// moved: the drive list names the disk, the claim vets a write, the
// transfer moves the sectors (see linux_disk/linux_disk.h).
#include "linux_disk/linux_disk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "disk/disk_backend.h"
#include "linux_disk/claim.h"
#include "linux_disk/drives.h"
#include "linux_disk/sysfs.h"
#include "linux_disk/transfer.h"
#include "linux_disk/write_watch.h"
#include "record/run_state.h"

namespace {

// Opens the drive for one transfer: StatusOk with opened->Fd set, 6, or
// the refusal of a write (the system disk, another disk than the one
// claimed), which is checked before the drive is opened for writing and
// again on what was opened.
int openDrive(int drive, bool write, LinuxOpened* opened) {
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  if (path.empty()) return StatusOpenFailed;
  struct stat node {};
  if (write && stat(path.c_str(), &node) == 0) {
    const int refusal = linuxWriteRefusal(drive, node, -1);
    if (refusal != StatusOk) return refusal;
  }
  if (!linuxOpenForTransfer(path.c_str(), write, opened)) return StatusOpenFailed;
  int status = linuxIsExpectedNode(opened->Fd, dev) ? StatusOk : StatusOpenFailed;
  if (status == StatusOk && write) {
    status = fstat(opened->Fd, &node) == 0 ? linuxWriteRefusal(drive, node, opened->Fd)
                                           : StatusOpenFailed;
  }
  if (status != StatusOk) {
    close(opened->Fd);
    opened->Fd = -1;
  }
  return status;
}

}  // namespace

int platformTransfer(int drive, uint64_t lba, uint32_t count, uint8_t* data, bool write) {
  LinuxOpened opened;
  int status = openDrive(drive, write, &opened);
  if (status == StatusOk) {
    status = linuxTransferOpened(&opened, lba, count, data, write);
    close(opened.Fd);
    if (write) linuxNoteOwnWrite(drive, opened.WrittenBytes);
  } else if (!write && data != nullptr) {
    std::memset(data, 0, uint64_t{count} * LinuxSectorBytes);
  }
  return status;
}

int platformReadSample(int drive, const uint64_t* lbas, uint32_t count, uint8_t* data,
                       int* statuses) {
  LinuxOpened opened;
  if (openDrive(drive, false, &opened) != StatusOk) return StatusOpenFailed;
  for (uint32_t i = 0; i < count; ++i) {
    statuses[i] =
        linuxTransferOpened(&opened, lbas[i], 1, data + size_t{i} * LinuxSectorBytes, false);
  }
  close(opened.Fd);
  return StatusOk;
}

void resetLinuxDriveList() {
  linuxForgetDriveList();
  linuxForgetAllClaims();
}

void setLinuxSysRootsForTest(const char* sysRoot, const char* devRoot) {
  linuxSetSystemRoots(sysRoot, devRoot);
  resetLinuxDriveList();
}
