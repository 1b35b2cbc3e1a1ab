// Who else has a hand on a disk: processes that hold it or one of its
// partitions open for writing, and loop devices stacked on it. Neither
// shows in mountinfo or the holders directory, and either would change
// the stick under a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DiskWriter {
  int Pid;
  std::string Program;  // the process's comm
  std::string Node;     // what it has open, as its descriptor names it
};

// Processes other than this one with one of these block devices (device
// numbers) open for writing.
std::vector<DiskWriter> linuxWritersOf(const std::vector<uint64_t>& devices);

// Loop devices (kernel names) whose backing file is one of these block
// devices, mounted or not.
std::vector<std::string> linuxLoopsOver(const std::vector<uint64_t>& devices);

// One lock per stick for every run on this host, whatever its state
// directory: a file under /run/lock named after key, held with flock from
// the first claim to the end of the run, across the re-plug. 0, EBUSY
// when another run holds it, or the errno of what failed.
int linuxLockStick(const std::string& key);
// The lock goes, and its file with it.
void linuxUnlockStick();
// Where the lock of key lives.
std::string linuxStickLockPath(const std::string& key);
