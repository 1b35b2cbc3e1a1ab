// Who else has a hand on a disk: processes that hold it or one of its
// partitions open for writing, and loop devices stacked on it. Neither
// shows in mountinfo or the holders directory, and either would change
// the stick under a test.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "linux_disk/sysfs.h"

struct DiskWriter {
  int Pid;
  std::string Program;  // the process's comm
  std::string Node;     // what it has open, as its descriptor names it
};

// Processes other than this one with one of these block devices (device
// numbers) or files open for writing.
std::vector<DiskWriter> linuxWritersOf(const std::vector<uint64_t>& devices,
                                       const std::vector<LinuxDeviceKey>& files = {});

// Processes other than this one with one of these block devices open at
// all, for naming what holds a disk.
std::vector<DiskWriter> linuxOpenersOf(const std::vector<uint64_t>& devices);

// The process that holds a flock on this file (its node), from
// /proc/locks; 0 when none is seen.
int linuxFlockHolder(const struct stat& node);
// The process is ending (killed, exiting, a zombie) or gone: what it holds
// goes within moments.
bool linuxProcessIsEnding(int pid);
// How long a start waits for what an ending process holds.
constexpr int EndingWaitSeconds = 5;
// Starts the wait's clock; then each linuxWaitForEnding pauses 100 ms and
// is true until the time is up: a second for a holder not seen at all (a
// lock of a run killed a moment ago may show no owner), else the seconds
// above.
void linuxStartWaitingForEnding();
bool linuxWaitForEnding(bool seen);
// Its comm, or empty.
std::string linuxProgramOf(int pid);

// Loop devices (kernel names) whose backing file is one of these block
// devices, mounted or not.
std::vector<std::string> linuxLoopsOver(const std::vector<uint64_t>& devices);

// One lock per stick for every run on this host, whatever its state
// directory: a file under /run/lock named after key, held with flock from
// the first claim to the end of the run, across the re-plug. 0, EBUSY
// when another run holds it (its PID in *holder, 0 when not seen), or the
// errno of what failed. A holder that is ending is waited for a few
// seconds.
int linuxLockStick(const std::string& key, int* holder = nullptr);
// The lock goes, and its file with it.
void linuxUnlockStick();
// Where the lock of key lives.
std::string linuxStickLockPath(const std::string& key);
