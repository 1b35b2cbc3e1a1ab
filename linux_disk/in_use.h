// What keeps a disk from being taken for the run, from /proc and sysfs.
#pragma once

#include <string>

#include "disk/disk_backend.h"
#include "linux_disk/sysfs.h"

// What holds the disk (key, reached at path): inUse->Use is DriveFree when
// nothing does. An image counts as the loop devices over it.
void linuxUseOf(const LinuxDeviceKey& key, const std::string& path, DriveInUse* inUse);
