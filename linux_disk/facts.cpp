// What the Linux device layer knows of a drive before any claim: its
// names, transport and size, and whether it may be offered as a stick; and
// of the paths a user names: a partition, a file on a drive (see
// linux_disk/linux_disk.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "disk/disk_backend.h"
#include "linux_disk/disks.h"
#include "linux_disk/drives.h"
#include "linux_disk/sysfs.h"
#include "linux_disk/transfer.h"

namespace {

// Names and transport of a whole disk.
void describeDisk(const std::string& kernelName, DriveFacts* facts) {
  LinuxDisk disk;
  // A disk the source does not know leaves the facts as the caller set them.
  if (!linuxDescribeDisk(kernelName, LinuxDiskSource::Auto, &disk)) return;
  facts->Transport = disk.Transport;
  facts->Vendor = disk.Vendor;
  facts->Model = disk.Model;
  facts->Serial = disk.Serial;
  facts->Removable = disk.Removable;
  facts->ById = disk.ById;
}

// Size in bytes and logical block of a drive's path, opened O_RDONLY; the
// node opened must be dev (see linuxPathForCall).
bool measurePath(const std::string& path, const std::string& dev, uint64_t* bytes,
                 uint32_t* logicalBytes) {
  if (path.empty()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The node is checked before it is measured, so the size of another disk that took over the name
  // is never reported. Both outcomes reach the close below.
  const bool known = linuxIsExpectedNode(fd, dev) && linuxMeasureOpened(fd, bytes, logicalBytes);
  close(fd);
  return known;
}

}  // namespace

bool platformSectorCount(int drive, uint64_t* sectors) {
  if (sectors == nullptr) return false;
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  uint64_t bytes = 0;
  uint32_t logical = 0;
  if (!measurePath(path, dev, &bytes, &logical)) return false;
  *sectors = bytes / LinuxSectorBytes;
  return true;
}

// stat follows links, so a by-id link to a partition counts as one; a path that cannot be read
// does not.
bool platformIsPartition(const std::string& path) {
  struct stat node {};
  return stat(path.c_str(), &node) == 0 && S_ISBLK(node.st_mode) &&
         linuxIsPartitionDevice(node.st_rdev);
}

// The file is placed by the device its file system is on (st_dev), the drive by the device its
// node stands for (st_rdev). Both are reduced to the whole disk: a file on sdb1 (8:17) matches
// drive node sdb (8:16). A drive that is an image file holds no paths.
bool platformPathIsOnDrive(const std::string& path, int drive) {
  std::string dev;
  const std::string node = linuxPathForCall(drive, &dev);
  struct stat disk {};
  if (node.empty() || stat(node.c_str(), &disk) != 0 || !S_ISBLK(disk.st_mode)) return false;
  struct stat file {};
  // A file still to be created is judged by its directory: "out/a.img" by "out", "/a.img" by "/",
  // "a.img" by ".".
  if (stat(path.c_str(), &file) != 0) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    if (stat(dir.c_str(), &file) != 0) return false;
  }
  return linuxWholeDiskDev(file.st_dev) == linuxWholeDiskDev(disk.st_rdev);
}

// False means no facts to use: a null pointer or an absent drive. A drive that is there gives true
// even when it may not be offered, with the reason in Refusal.
bool platformDriveFacts(int drive, DriveFacts* facts) {
  if (facts == nullptr) return false;
  *facts = DriveFacts{};
  facts->LogicalSectorBytes = static_cast<uint32_t>(LinuxSectorBytes);
  // Set before the first early return, so that an absent drive carries its reason.
  facts->Refusal = RefusalAbsent;
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  struct stat node {};
  if (path.empty() || stat(path.c_str(), &node) != 0) return false;
  facts->Present = true;
  facts->Node = path;
  LinuxDeviceKey key;
  if (!linuxKeyOf(node, &key)) {
    facts->Refusal = RefusalNotBlockDevice;
    return true;
  }
  if (key.Block) {
    // Asked after linuxPathForCall, which may have moved the drive to a new kernel name. Untracked
    // paths, such as by-id links, get their name from the device number.
    const std::string tracked = linuxTrackedName(drive);
    const std::string name = tracked.empty() ? linuxKernelNameOf(node.st_rdev) : tracked;
    if (!name.empty()) {
      describeDisk(name, facts);
      if (tracked.empty()) facts->Node = linuxDeviceNodeOf(name);
    }
    // The link the drive is opened by replaces the one describeDisk chose.
    if (linuxIsByIdPath(path)) facts->ById = path;
  } else {
    facts->Transport = "file";
  }
  // If measuring fails, the drive stays present with Sectors at its default.
  uint64_t bytes = 0;
  uint32_t logical = facts->LogicalSectorBytes;
  if (measurePath(path, dev, &bytes, &logical)) {
    facts->Sectors = bytes / LinuxSectorBytes;
    facts->LogicalSectorBytes = logical;
  }
  // The order decides which reason is shown: a partition of the system disk is reported as system
  // disk, not as partition.
  if (drive == 0 || linuxIsSystemDevice(key)) {
    facts->Refusal = RefusalSystemDisk;
  } else if (key.Block && linuxIsPartitionDevice(key.Device)) {
    facts->Refusal = RefusalPartition;
  } else if (!linuxDrivesFromEnvironment() && facts->Transport != "usb" &&
             facts->Transport != "mmc" && !facts->Removable) {
    // Reached only for drives found among the system's disks; one named in MEETVLAG_DRIVES needs
    // no removable sign, which lets image files through. A USB disk passes by its transport even
    // with the removable flag at 0.
    facts->Refusal = RefusalNotRemovable;
  } else {
    facts->Refusal = RefusalNone;
  }
  return true;
}
