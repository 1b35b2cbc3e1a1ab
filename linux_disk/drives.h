// The drive list of the Linux device layer: which disk each drive number
// means, from MEETVLAG_DRIVES or the system's disks, kept on its disk by
// the disk's identity, and which disks are the system's (see
// linux_disk/linux_disk.h).
#pragma once

#include <string>

#include "linux_disk/sysfs.h"

// The path to open for this call, and in *dev the major:minor the opened
// block device must have ("" for no check). Empty when there is no drive.
std::string linuxPathForCall(int drive, std::string* dev);

// The node opened is the disk whose identity was checked. An image file
// standing in for the node (the tests) cannot be checked.
bool linuxIsExpectedNode(int fd, const std::string& dev);

// Drive 0 (its disk, for a partition), or without MEETVLAG_DRIVES a disk of
// the root file system.
bool linuxIsSystemDevice(const LinuxDeviceKey& key);

// The kernel name of a disk the list follows by its identity; empty for a
// path that is used as given.
std::string linuxTrackedName(int drive);

// The list came from MEETVLAG_DRIVES, not from the system's disks.
bool linuxDrivesFromEnvironment();

// The device or image path behind a drive number, as resolved at first use
// (for a disk since found under a new kernel name, that name); empty when
// there is no drive with that number. Nothing is checked or opened.
std::string linuxDrivePath(int drive);

// Forgets the resolved list, so that the next call reads MEETVLAG_DRIVES
// and the system's disks again.
void linuxForgetDriveList();
