// What the host gives beside the disks: a file's space given back, random
// bits, the name of an errno. The program links the Linux source
// (linux_disk/linux_platform.cpp); the tests and the demo link a portable
// one (disk/sim_platform.cpp) that falls back where the host has no such
// call.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes from offset read as zeros from now on and, where the file
// system can, their space on the host is given back; the file's size
// stays. False when neither could be done.
bool platformPunchHole(int fd, int64_t offset, uint64_t bytes);

// Fills data with bytes from the system's random source without waiting
// for it; false when it has none to give now.
bool platformRandomBytes(void* data, size_t bytes);

// The symbolic name of an errno value ("EIO"), or nullptr when it has none.
const char* platformErrorName(int error);
