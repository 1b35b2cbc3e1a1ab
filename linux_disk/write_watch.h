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
// path: at the first claim, and again at each later one (a disk attached
// anew counts from 0), keeping what was seen before.
void linuxWatchWrites(int drive, const LinuxDeviceKey& key, const std::string& path);
// This process handed bytes to the drive in a write.
void linuxNoteOwnWrite(int drive, uint64_t bytes);
// Someone else wrote to the stick since the first claim: true, with the
// writer's PID in *pid where an event named it (else 0).
bool linuxOthersWrote(int drive, int* pid);
// Stops watching (the drive is forgotten).
void linuxForgetWatch(int drive);
