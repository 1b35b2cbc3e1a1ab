// The mounts and swap areas of the system, read with libmount, which
// undoes the escapes of /proc/self/mountinfo and /proc/swaps. Knows no
// drives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LinuxMount {
  uint64_t Device = 0;  // the file system's st_dev; major 0 for btrfs and the like
  std::string Source;   // "/dev/sdb1", or what the file system names
  std::string Target;   // the mount point
};

// Every mount of this process's namespace, in mountinfo's order; empty
// when it cannot be read.
std::vector<LinuxMount> linuxMounts();

// The file or device names of the active swap areas.
std::vector<std::string> linuxSwapNames();
