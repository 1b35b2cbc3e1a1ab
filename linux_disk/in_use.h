// What keeps a disk from being taken for the run, from /proc and sysfs.
#pragma once

#include "disk/disk_backend.h"
#include "linux_disk/sysfs.h"

// What holds the disk or image (key): inUse->Use is DriveFree when nothing
// does. An image counts as the loop devices over it; a loop device has the
// other loop devices over its file and that file beside it.
void linuxUseOf(const LinuxDeviceKey& key, DriveInUse* inUse);
