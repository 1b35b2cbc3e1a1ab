// What the host gives beside the disks: random bits, the name of an
// errno. The program links the Linux source (linux_disk/linux_platform.cpp);
// the tests and the demo link a portable one (disk/sim_platform.cpp) that
// falls back where the host has no such call.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills data with bytes from the system's random source without waiting
// for it; false when it has none to give now.
bool platformRandomBytes(void* data, size_t bytes);

// The symbolic name of an errno value ("EIO"), or nullptr when it has none.
const char* platformErrorName(int error);
