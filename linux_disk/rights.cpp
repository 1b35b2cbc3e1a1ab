// Whether the process may open disks at all, and why one drive cannot be
// opened: what tells missing rights from a system disk that refuses to be
// opened, as some virtual machines' disks do even for root.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "disk/disk_backend.h"
#include "linux_disk/drives.h"
#include "linux_disk/transfer.h"
#include "record/run_state.h"

namespace {

bool hasSysAdminCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective & CAP_TO_MASK(CAP_SYS_ADMIN)) != 0;
}

bool inGroup(gid_t group) {
  if (getegid() == group) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == group) return true;
  }
  return false;
}

// A member of the group that owns the disks (Debian's "disk").
bool inDiskGroup() {
  const group* disk = getgrnam("disk");
  return disk != nullptr && inGroup(disk->gr_gid);
}

// One of the drives is a block device this process may read and write.
bool mayWriteABlockDevice() {
  for (int drive = 0; drive <= MaxDriveNumber; ++drive) {
    const std::string path = linuxDrivePath(drive);
    struct stat node {};
    if (path.empty() || stat(path.c_str(), &node) != 0 || !S_ISBLK(node.st_mode)) continue;
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return true;
  }
  return false;
}

}  // namespace

bool platformHasDiskRights() {
  return geteuid() == 0 || hasSysAdminCapability() || inDiskGroup() || mayWriteABlockDevice();
}

int platformOpenError(int drive, bool write) {
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  // No drive with this number, or its disk is not found by its identity.
  if (path.empty()) return ENODEV;
  // Drive 0 is only ever opened for reading.
  LinuxOpened opened;
  if (!linuxOpenForTransfer(path.c_str(), write && drive != 0, &opened)) return errno;
  const bool expected = linuxIsExpectedNode(opened.Fd, dev);
  close(opened.Fd);
  return expected ? 0 : ENODEV;
}
