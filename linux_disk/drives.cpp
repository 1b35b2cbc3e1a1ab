// The drive list of the Linux device layer: which disk each drive number
// means, found in MEETVLAG_DRIVES or among the system's disks, and kept on
// its disk by the disk's identity (see linux_disk/linux_disk.h).
#include "linux_disk/drives.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "linux_disk/disks.h"
#include "linux_disk/identity.h"
#include "linux_disk/mounts.h"
#include "linux_disk/sysfs.h"
#include "record/run_state.h"

namespace {

constexpr int DriveCount = MaxDriveNumber + 1;

struct Drive {
  std::string Path;  // what is opened; for a tracked disk, /dev/<Name>
  std::string Name;  // kernel name of a tracked disk; empty: Path as it is
  LinuxDiskIdentity Identity;
};

struct DriveList {
  bool Resolved = false;
  bool FromEnvironment = false;  // MEETVLAG_DRIVES, not the system's disks
  std::array<Drive, DriveCount> Drives;
  // Without MEETVLAG_DRIVES: "major:minor" of every whole disk under the
  // root file system.
  std::vector<std::string> SystemDisks;
};

DriveList& driveList() {
  static DriveList list;
  return list;
}

// The whole disk under a partition, or under a dm/md device (through its
// first slave).
std::string wholeDiskOf(std::string name) {
  for (int depth = 0; depth < 8 && !name.empty(); ++depth) {
    const std::string sys = linuxSysPath("/class/block/" + name);
    if (linuxPathExists(sys + "/partition")) {
      name = linuxBaseName(linuxParentDir(linuxCanonicalPath(sys)));
      continue;
    }
    const std::vector<std::string> slaves = linuxDirectoryEntries(sys + "/slaves");
    if (slaves.empty()) return name;
    name = slaves.front();
  }
  return {};
}

// The device a mount point's file system was mounted from, for file
// systems whose st_dev is not a block device (btrfs and the like).
std::string mountSource(const std::string& mountPoint) {
  std::string source;
  for (const LinuxMount& mount : linuxMounts()) {
    // The last mount on a point is the one in effect.
    if (mount.Target == mountPoint) source = mount.Source;
  }
  return source;
}

// Kernel name of the block device the root file system is on.
std::string rootDeviceName() {
  struct stat root {};
  if (stat("/", &root) != 0) return {};
  dev_t device = root.st_dev;
  if (major(device) == 0) {
    const std::string source = mountSource("/");
    struct stat node {};
    if (!linuxStartsWith(source, "/dev/") || stat(source.c_str(), &node) != 0 ||
        !S_ISBLK(node.st_mode)) {
      return {};
    }
    device = node.st_rdev;
  }
  return linuxKernelNameOf(device);
}

std::string rootDiskName() {
  const std::string name = rootDeviceName();
  return name.empty() ? name : wholeDiskOf(name);
}

// Every whole disk a block device rests on: through partitions to their
// disk, and through the slaves of dm and md devices to all of theirs.
void collectMemberDisks(const std::string& name, int depth, std::vector<std::string>* disks) {
  if (name.empty() || depth > 8) return;
  const std::string sys = linuxSysPath("/class/block/" + name);
  if (linuxPathExists(sys + "/partition")) {
    collectMemberDisks(linuxBaseName(linuxParentDir(linuxCanonicalPath(sys))), depth + 1, disks);
    return;
  }
  const std::vector<std::string> slaves = linuxDirectoryEntries(sys + "/slaves");
  if (slaves.empty()) {
    if (std::find(disks->begin(), disks->end(), name) == disks->end()) disks->push_back(name);
    return;
  }
  for (const std::string& slave : slaves) collectMemberDisks(slave, depth + 1, disks);
}

// The whole disks of the root file system, as "major:minor". A btrfs root
// spans every device of its file system, of which mountinfo names one.
std::vector<std::string> rootMemberDisks() {
  const std::string device = rootDeviceName();
  std::vector<std::string> disks;
  collectMemberDisks(device, 0, &disks);
  if (!device.empty()) {
    for (const std::string& fs : linuxDirectoryEntries(linuxSysPath("/fs/btrfs"))) {
      const std::vector<std::string> members =
          linuxDirectoryEntries(linuxSysPath("/fs/btrfs/" + fs + "/devices"));
      if (std::find(members.begin(), members.end(), device) == members.end()) continue;
      for (const std::string& member : members) collectMemberDisks(member, 0, &disks);
    }
  }
  std::vector<std::string> numbers;
  for (const std::string& disk : disks) {
    const std::string dev = linuxReadAttribute(linuxSysPath("/class/block/" + disk + "/dev"));
    if (!dev.empty()) numbers.push_back(dev);
  }
  return numbers;
}

bool isSkippedDisk(const std::string& name) {
  static const char* const Skipped[] = {"loop", "ram", "zram", "dm-", "md", "sr", "nbd"};
  for (const char* prefix : Skipped) {
    if (linuxStartsWith(name, prefix)) return true;
  }
  // eMMC boot and RPMB areas are no sticks.
  return linuxStartsWith(name, "mmcblk") &&
         (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos);
}

// A disk is named by its udev by-id link when there is one; otherwise by
// its kernel name, with its identity kept to check each open against.
Drive driveOf(const LinuxDisk& disk) {
  Drive drive;
  drive.Path = disk.ById;
  if (!drive.Path.empty()) return drive;
  drive.Path = linuxDeviceNodeOf(disk.Name);
  drive.Name = disk.Name;
  drive.Identity = linuxReadIdentity(disk.Name, nullptr);
  return drive;
}

void resolveFromEnvironment(const char* list, DriveList& drives) {
  const std::string text(list);
  size_t begin = 0;
  for (int drive = 0; drive < DriveCount; ++drive) {
    const size_t comma = text.find(',', begin);
    const size_t end = comma == std::string::npos ? text.size() : comma;
    drives.Drives[static_cast<size_t>(drive)].Path = text.substr(begin, end - begin);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
}

void resolveFromSystem(DriveList& drives) {
  const std::string root = rootDiskName();
  LinuxDisk rootDisk;
  if (!root.empty() && linuxDescribeDisk(root, LinuxDiskSource::Auto, &rootDisk)) {
    drives.Drives[0] = driveOf(rootDisk);
  }
  size_t next = 1;
  for (const LinuxDisk& disk : linuxListDisks(LinuxDiskSource::Auto)) {
    if (next >= drives.Drives.size()) break;
    if (disk.Name == root || isSkippedDisk(disk.Name)) continue;
    drives.Drives[next++] = driveOf(disk);
  }
}

// The drive's entry, or nullptr when the number is out of range.
Drive* driveEntry(int drive) {
  DriveList& drives = driveList();
  if (!drives.Resolved) {
    drives.Resolved = true;
    const char* list = std::getenv("MEETVLAG_DRIVES");
    if (list != nullptr) {
      drives.FromEnvironment = true;
      resolveFromEnvironment(list, drives);
    } else {
      resolveFromSystem(drives);
      drives.SystemDisks = rootMemberDisks();
    }
  }
  if (drive < 0 || drive >= DriveCount) return nullptr;
  return &drives.Drives[static_cast<size_t>(drive)];
}

// Where the disk of a tracked drive is now: its own name while that still
// carries its identity, else (strong identities only) the one other whole
// disk that does. Empty when it is absent.
std::string findTrackedDisk(const Drive& drive, LinuxDiskIdentity* found) {
  *found = linuxReadIdentity(drive.Name, &drive.Identity);
  if (linuxCarriesIdentity(*found, drive.Identity)) return drive.Name;
  if (!linuxIsStrong(drive.Identity)) return {};
  std::string match;
  for (const std::string& name : linuxDirectoryEntries(linuxSysPath("/block"))) {
    if (name == drive.Name || isSkippedDisk(name)) continue;
    LinuxDiskIdentity candidate = linuxReadIdentity(name, &drive.Identity);
    if (!linuxCarriesIdentity(candidate, drive.Identity)) continue;
    if (!match.empty()) return {};  // two disks claim it: neither is trusted
    match = name;
    *found = std::move(candidate);
  }
  return match;
}

// What a loop device stands for: its backing file, or the disk it is
// backed by; any other key stands for itself. Two loop devices over one
// file are one disk.
LinuxDeviceKey underlyingKey(LinuxDeviceKey key) {
  for (int depth = 0; depth < 4 && key.Block; ++depth) {
    const std::string name = linuxKernelNameOf(key.Device);
    if (!linuxStartsWith(name, "loop")) break;
    const std::string backing =
        linuxReadAttribute(linuxSysPath("/block/" + name + "/loop/backing_file"));
    struct stat node {};
    LinuxDeviceKey next;
    if (backing.empty() || stat(backing.c_str(), &node) != 0 || !linuxKeyOf(node, &next)) break;
    key = next;
  }
  return key;
}

}  // namespace

std::string linuxPathForCall(int drive, std::string* dev) {
  dev->clear();
  Drive* entry = driveEntry(drive);
  if (entry == nullptr) return {};
  if (entry->Name.empty()) return entry->Path;
  LinuxDiskIdentity now;
  const std::string name = findTrackedDisk(*entry, &now);
  if (name.empty()) return {};
  if (name != entry->Name) {
    entry->Name = name;
    entry->Path = linuxDeviceNodeOf(name);
  }
  *dev = now.Dev;
  return entry->Path;
}

bool linuxIsExpectedNode(int fd, const std::string& dev) {
  if (dev.empty()) return true;
  struct stat node {};
  if (fstat(fd, &node) != 0) return false;
  if (S_ISREG(node.st_mode)) return true;
  return S_ISBLK(node.st_mode) &&
         dev == std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
}

bool linuxIsSystemDevice(const LinuxDeviceKey& key) {
  const Drive* zero = driveEntry(0);
  struct stat node {};
  LinuxDeviceKey zeroKey;
  if (!zero->Path.empty() && stat(zero->Path.c_str(), &node) == 0 && linuxKeyOf(node, &zeroKey)) {
    if (linuxSameKey(zeroKey, key)) return true;
    if (zeroKey.Block && key.Block &&
        linuxWholeDiskDev(zeroKey.Device) == linuxWholeDiskDev(key.Device)) {
      return true;
    }
    const LinuxDeviceKey zeroUnder = underlyingKey(zeroKey);
    const LinuxDeviceKey under = underlyingKey(key);
    if (linuxSameKey(zeroUnder, under)) return true;
    if (zeroUnder.Block && under.Block &&
        linuxWholeDiskDev(zeroUnder.Device) == linuxWholeDiskDev(under.Device)) {
      return true;
    }
  }
  const std::vector<std::string>& system = driveList().SystemDisks;
  return key.Block && !system.empty() &&
         std::find(system.begin(), system.end(), linuxWholeDiskDev(key.Device)) != system.end();
}

std::string linuxTrackedName(int drive) {
  const Drive* entry = driveEntry(drive);
  return entry == nullptr ? std::string() : entry->Name;
}

bool linuxDrivesFromEnvironment() {
  (void)driveEntry(0);
  return driveList().FromEnvironment;
}

std::string linuxDrivePath(int drive) {
  const Drive* entry = driveEntry(drive);
  return entry == nullptr ? std::string() : entry->Path;
}

void linuxForgetDriveList() { driveList() = DriveList{}; }
