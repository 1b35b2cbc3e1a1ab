// Writes to a claimed stick that this process did not make. A writer that
// opens the stick for a moment at a time is gone before any look into /proc
// finds it; what it wrote still shows: in the disk's own count of written
// sectors (/sys/block/X/stat) against the run's, in the counts of the other
// loop devices over the stick's file, and as fanotify's FAN_MODIFY events on
// that file (or on the image). Device nodes give no fanotify events on the
// kernels this was written on, so the count is what sees a write through a
// node.
#pragma once

#include <cstdint>
#include <string>

#include "linux_disk/sysfs.h"

// Counts from now on for drive, whose disk or image (key) was reached at
// path: at each claim. What was counted while the claim before was held
// (held) is looked at first, and kept; writes while the stick was let go
// (the re-plug) are not counted: the test writes only while it holds it,
// and a disk attached anew counts from 0.
void linuxWatchWrites(int drive, const LinuxDeviceKey& key, const std::string& path, bool held);
// Looks at the counts now, keeping what they show: before the claim lets go.
void linuxWatchCheckpoint(int drive);
// This process handed bytes to the drive in a write.
void linuxNoteOwnWrite(int drive, uint64_t bytes);
// Someone else wrote to the stick since the first claim: true, with the
// writer's PID in *pid where an event named it (else 0).
bool linuxOthersWrote(int drive, int* pid);
// Stops watching (the drive is forgotten).
void linuxForgetWatch(int drive);
