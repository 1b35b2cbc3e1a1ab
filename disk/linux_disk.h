// Extras of the Linux device layer (disk/linux_disk.cpp) beyond what
// disk_backend.h asks of every platform.
#pragma once

#include <string>

// The device or image path behind a drive number, as resolved at first use;
// empty when there is no drive with that number.
std::string linuxDrivePath(int drive);

// Forget the resolved drive list, so that the next call reads
// MEETVLAG_DRIVES and /sys/block again. For the tests only: the program
// keeps one list for the whole process.
void resetLinuxDriveList();
