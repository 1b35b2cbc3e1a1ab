// What sysfs and /dev tell of block devices, read as the Linux layer reads
// them, and devices compared as it compares them. Knows no drive numbers.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

// sysfs under sysRoot instead of /sys, device nodes (and disk/by-id) under
// devRoot instead of /dev; nullptr for the real one.
void linuxSetSystemRoots(const char* sysRoot, const char* devRoot);
// sysfs's root followed by rest ("/block/sdb").
std::string linuxSysPath(const std::string& rest);
// /dev/<kernel name>; cciss!c0d0 lives at /dev/cciss/c0d0.
std::string linuxDeviceNodeOf(const std::string& kernelName);
// True when path lies under the by-id folder of /dev/disk.
bool linuxIsByIdPath(const std::string& path);
// The disk's udev by-id link, or empty when there is none.
std::string linuxByIdLinkOf(const std::string& kernelName);
// Of these links, the by-id one that leads to the disk now, preferring
// usb-, ata-, nvme-, mmc- and scsi- in that order; partitions' links left
// out. Empty when none does.
std::string linuxPreferredByIdLink(const std::vector<std::string>& links,
                                   const std::string& kernelName);
// sysfs and /dev are the system's, not a test's stand-ins.
bool linuxSystemRootsAreReal();

// One sysfs attribute, without its trailing newline and padding; empty
// when it is missing or cannot be read (a wwid without VPD data).
std::string linuxReadAttribute(const std::string& path);
// A directory's entries, sorted, without the dot entries.
std::vector<std::string> linuxDirectoryEntries(const std::string& dir);
bool linuxPathExists(const std::string& path);
// The path with its links resolved; empty when it does not exist.
std::string linuxCanonicalPath(const std::string& path);
std::string linuxBaseName(const std::string& path);
std::string linuxParentDir(const std::string& path);
bool linuxStartsWith(const std::string& text, const char* prefix);

// Kernel name of a block device number; empty when sysfs does not know it.
std::string linuxKernelNameOf(uint64_t device);
// "major:minor" of the whole disk a block device is, or is a partition of.
std::string linuxWholeDiskDev(uint64_t device);
bool linuxIsPartitionDevice(uint64_t device);
// One sysfs attribute of a block device (/sys/class/block/<name>/<what>),
// trimmed; empty when missing.
std::string linuxBlockAttribute(const std::string& kernelName, const std::string& what);
// Entries of a directory of a block device in sysfs (holders, slaves).
std::vector<std::string> linuxBlockEntries(const std::string& kernelName, const std::string& dir);
// The partitions of a whole disk, by kernel name.
std::vector<std::string> linuxPartitionsOf(const std::string& kernelName);

// A device as the layer compares them: a block device by its device
// number, an image file by its file system and inode.
struct LinuxDeviceKey {
  bool Block = false;
  uint64_t Device = 0;  // st_rdev of a block device, st_dev of a file
  uint64_t Inode = 0;   // 0 for a block device
};
// False when the node is neither a block device nor a regular file.
bool linuxKeyOf(const struct stat& node, LinuxDeviceKey* key);
bool linuxSameKey(const LinuxDeviceKey& a, const LinuxDeviceKey& b);

// The file (or block device) behind a loop device, by what it is rather
// than by its path; false for no loop device or one without a backing.
bool linuxLoopBacking(const std::string& kernelName, LinuxDeviceKey* file);
// The loop devices whose backing file is this file (by file system and
// inode, so that another path to it counts too).
std::vector<std::string> linuxLoopsBackedBy(const LinuxDeviceKey& file);
std::vector<std::string> linuxLoopsBackedBy(const std::string& file);
