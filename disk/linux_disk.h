// Extras of the Linux device layer (disk/linux_disk.cpp) beyond what
// disk_backend.h asks of every platform.
#pragma once

#include <string>

// The device or image path behind a drive number, as resolved at first use
// (for a disk since found under a new kernel name, that name); empty when
// there is no drive with that number. Nothing is checked or opened.
std::string linuxDrivePath(int drive);

// Forget the resolved drive list, so that the next call reads
// MEETVLAG_DRIVES and /sys/block again. For the tests only: the program
// keeps one list for the whole process.
void resetLinuxDriveList();

// Look for sysfs under sysRoot instead of /sys, and for device nodes (and
// disk/by-id) under devRoot instead of /dev; nullptr restores the real one.
// Also forgets the drive list. For the tests only.
void setLinuxSysRootsForTest(const char* sysRoot, const char* devRoot);
