// The contract of the device seam (disk/disk_backend.h), one table of rows
// run against each backend. The rows (disk_contract_test.cpp) are compiled
// into one test binary per backend, each linked with that backend and a
// bench of its own that makes drives for the rows: disk_contract_sim.cpp
// on the simulated drives, disk_contract_linux.cpp on loop devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk_backend.h"

using Bytes = std::vector<uint8_t>;

struct BenchStick {
  uint64_t Sectors = 4096;
  uint32_t LogicalSectorBytes = 512;
  // Sector 0 an MBR with two partitions the system sees: 1 from sector
  // 2048, 2 after it.
  bool Partitioned = false;
};

// Empty when the bench can run here; else why not, and the rows skip.
std::string benchUnavailable();
// Before each row: no drives. After it: everything made undone.
void benchSetUp();
void benchTearDown();

// Drive 0 becomes the system disk, or drive 1..15 a stick. Its content is
// a pattern of its own (the MBR aside). False when it cannot be made.
bool benchAddSystemDisk(const BenchStick& disk);
bool benchAddStick(int drive, const BenchStick& stick);
// Drive becomes the system disk under a name of its own.
bool benchAddSystemDiskAgain(int drive);

// What the drive holds, and changing it, seen from outside the backend.
Bytes benchPeek(int drive, uint64_t lba, uint64_t count);
bool benchPoke(int drive, uint64_t lba, const Bytes& data);
// The medium refuses writes from now on, or takes them again.
bool benchSetReadOnly(int drive, bool readOnly);

// Puts the stick in use (DriveMounted: a file system of its partition 1,
// or of the whole disk, mounted; DriveSwap; DriveBusy: another program
// holds it exclusively). *expected is what a claim must say of it.
bool benchPutInUse(int drive, int use, DriveInUse* expected);
void benchTakeOutOfUse(int drive);

// The stick's whole disk and its partition 1 by the names the system
// gives them; a path of the host that is neither.
std::string benchDiskPath(int drive);
std::string benchPartitionPath(int drive);
std::string benchHostPath();
