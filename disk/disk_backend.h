// What a platform's device layer provides. The program links exactly one
// backend: the Linux layer (disk/linux_disk.h, which tells how it keeps
// these promises) on Linux, disk/sim_disk.cpp in the tests and the demo.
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
// - platformSectorCount gives the drive's exact size in 512-byte sectors;
//   false when the drive cannot be queried.
// - Drive 0 is the system disk: it is read, never written and never
//   offered. A write to it, or to any drive that is the same device under
//   another name, is refused with StatusSystemDisk and nothing is written.
// - platformDriveFacts tells what is known of a drive and whether it may
//   be offered as a stick at all (Refusal).
// - platformClaimDrive takes the stick for the run: it fails while the
//   disk is in use (mounted, swap, held by another block device, or opened
//   exclusively by another program) and holds a lock until release. The
//   first claim records the disk's identity; from then on every write
//   first checks cheaply that the disk behind the drive is still that one
//   and otherwise gives 6 without writing, until a re-claim has found the
//   same disk again. A port without such means may answer DriveFree and
//   check nothing, but must never write another disk than the one claimed.
// - platformRereadPartitions makes the system see a new partition table.
#pragma once

#include <cstdint>
#include <string>

int platformTransfer(int drive, uint64_t lba, uint32_t count, uint8_t* data, bool write);
bool platformSectorCount(int drive, uint64_t* sectors);

// A write to the system disk (drive 0 under any name, or in system mode a
// disk of the root file system): refused, nothing written.
constexpr int StatusSystemDisk = 1100;

// What is known of a drive, for offering it and for listing drives.
struct DriveFacts {
  bool Present;      // a drive with this number exists (may still have no medium)
  std::string Node;  // "/dev/sdb", or the image path
  std::string ById;  // "/dev/disk/by-id/usb-..." or ""
  std::string Vendor, Model, Serial;
  std::string Transport;  // "usb", "mmc", "sata", "nvme", "virtio", "scsi", "file", "" (unknown)
  uint64_t Sectors;       // size in 512-byte sectors (0: no medium)
  uint32_t LogicalSectorBytes;  // 512, 4096, ...
  bool Removable;               // the system's removable flag
  int Refusal;                  // 0: may be offered; else a DriveRefusalReason
};

enum DriveRefusalReason {
  RefusalNone = 0,
  // drive 0, the same device as drive 0, or a member disk of the root file
  // system
  RefusalSystemDisk = 1,
  // not USB or MMC/SD and not flagged removable, when the drive list is the
  // system's own
  RefusalNotRemovable = 2,
  RefusalPartition = 3,  // a partition, not a whole disk
  RefusalAbsent = 4,
  RefusalNotBlockDevice = 5,  // neither a block device nor an image file
};

// Fills *facts (Present false and Refusal RefusalAbsent when there is no
// such drive); returns facts->Present.
bool platformDriveFacts(int drive, DriveFacts* facts);

enum DriveUse {
  DriveFree = 0,  // claimed
  DriveMounted = 1,
  DriveSwap = 2,
  DriveHeld = 3,  // holders: dm, md, LVM, a loop device over an image
  DriveBusy = 4,  // another exclusive holder or lock; also the system disk
  DriveGone = 5,
  DriveDifferent = 6,  // another disk than the one claimed first
  DriveResized = 7,    // the disk claimed first, with another size
};

// Takes the drive for the run and returns a DriveUse. *detail (may be
// nullptr) gets what is in the way: "/dev/sdb1 op /media/stick" for
// DriveMounted, "/dev/sdb2" for DriveSwap, "dm-0" for DriveHeld.
int platformClaimDrive(int drive, std::string* detail);
// Drops the lock; the recorded identity is kept and still checked.
void platformReleaseDrive(int drive);
// Drops the lock and the recorded identity (a new run, the tests).
void platformForgetDrive(int drive);
// Has the system read the drive's partition table again; a status number
// as for transfers (0, 6 when the drive cannot be opened, other failures).
int platformRereadPartitions(int drive);
