// What a platform's device layer provides. The program links exactly one
// backend: disk/linux_disk.cpp on Linux, disk/sim_disk.cpp in the tests
// and the demo.
//
// Porting guide:
// - Drives are whole disks addressed by the numbers 0..15.
// - platformTransfer moves count 512-byte sectors starting at lba. It
//   opens the drive, transfers and closes it in the one call, and answers
//   with the status contract of disk.h: 0 when every byte moved; 6 when the
//   drive could not be opened, for whatever reason; 19 when a write was
//   refused because the medium is read-only (such a medium still opens and
//   reads); any other non-zero number for every other failure, a short
//   transfer included. No other failure may come out as 6 or 19.
// - platformGeometry gives the three factors whose product is the exact
//   size in 512-byte sectors; false when the drive cannot be queried.
#pragma once

#include <cstdint>
#include <string>

struct DiskGeometry {
  int64_t Cylinders;
  uint32_t MediaType;
  uint32_t TracksPerCylinder;
  uint32_t SectorsPerTrack;
  uint32_t BytesPerSector;
};

int platformTransfer(int drive, uint64_t lba, uint32_t count, uint8_t* data, bool write);
bool platformGeometry(int drive, DiskGeometry* geometry);

// What a drive is, for --list, the title and the log; Refusal says why
// it may never be tested (a DriveRefusalReason).
struct DriveFacts {
  bool Present;
  std::string Node, ById, Vendor, Model, Serial, Transport;
  uint64_t Sectors;
  uint32_t LogicalSectorBytes;
  bool Removable;
  int Refusal;
};
enum DriveRefusalReason {
  RefusalNone = 0,
  RefusalSystemDisk = 1,
  RefusalNotRemovable = 2,
  RefusalPartition = 3,
  RefusalAbsent = 4,
  RefusalNotBlockDevice = 5
};
bool platformDriveFacts(int drive, DriveFacts* facts);

// Taking a drive for the test: nothing else may use it meanwhile.
enum DriveUse {
  DriveFree = 0,
  DriveMounted = 1,
  DriveSwap = 2,
  DriveHeld = 3,
  DriveBusy = 4,
  DriveGone = 5,
  DriveDifferent = 6,
  DriveResized = 7
};
int platformClaimDrive(int drive, std::string* detail);
void platformReleaseDrive(int drive);
void platformForgetDrive(int drive);
int platformRereadPartitions(int drive);
