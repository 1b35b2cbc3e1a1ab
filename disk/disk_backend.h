// What a platform's device layer provides. The program links exactly one
// backend: the Linux layer (linux_disk/linux_disk.h, which tells how it keeps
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
//   transfer included. No other failure may come out as 6 or 19. A
//   transfer that reaches past the drive's end fails, and a write there
//   changes nothing, not even the part inside.
// - platformSectorCount gives the drive's exact size in 512-byte sectors;
//   false when the drive cannot be queried.
// - Drive 0 is the system disk: it is read, never written and never
//   offered. A write to it, or to any drive that is the same device under
//   another name, is refused with StatusSystemDisk and nothing is written.
// - platformDriveFacts tells what is known of a drive and whether it may
//   be offered as a stick at all (Refusal).
// - platformClaimDrive takes the stick for the run: it fails while the
//   disk is in use (mounted, swap, held by another block device, a loop
//   device over it, opened for writing or exclusively by another program), says what holds it as
//   data (the words are the surfaces' own), and holds a lock until release. The first claim records
//   the disk's identity; from then on every write first checks cheaply that the disk behind the
//   drive is still that one and otherwise gives 6 without writing, until a re-claim has found the
//   same disk again. A port without such means may answer DriveFree and
//   check nothing, but must never write another disk than the one claimed.
// - platformRereadPartitions makes the system see a new partition table.
// - platformIsPartition and platformPathIsOnDrive answer for paths the
//   user names: a partition instead of a whole disk, a log file on the
//   drive it would be written into.
// - platformHasDiskRights and platformOpenError tell why a drive gave 6:
//   the process lacks the rights raw disk access needs, or the system has
//   a reason of its own for that drive.
#pragma once

#include <cstdint>
#include <string>

int platformTransfer(int drive, uint64_t lba, uint32_t count, uint8_t* data, bool write);
bool platformSectorCount(int drive, uint64_t* sectors);
// Reads one 512-byte sector at each of lbas[0..count) into data, in one
// call: the sample by which a stick is told apart. statuses gets each
// sector's status; the answer is 6 when the drive could not be opened (no
// sector read then), else 0. It is no transfer of the test: the simulated
// drives neither count nor trace it.
int platformReadSample(int drive, const uint64_t* lbas, uint32_t count, uint8_t* data,
                       int* statuses);

// The layer's own failure numbers, from 1000 on: below them a failure is
// the platform's error number (errno on Linux).
//
// A transfer that moved fewer bytes than asked, at or past the end.
constexpr int StatusShortTransfer = 1000;
// The transfer itself failed with ENXIO or ENODEV, whose errno values are
// 6 and 19: numbers that mean "cannot be opened" and "write-protected" here.
constexpr int StatusTransferNxio = 1006;
constexpr int StatusTransferNodev = 1019;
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
  DriveBusy = 4,  // another exclusive holder or lock (Program and Pid where known); the system disk
  DriveGone = 5,
  DriveDifferent = 6,  // another disk than the one claimed first
  DriveResized = 7,    // the disk claimed first, with another size
  DriveLooped = 8,     // a loop device is backed by it or one of its partitions
  DriveWriter = 9,     // another program holds it or a partition open for writing
  // alike to the one claimed first in all that can be read, with sectors
  // of that one out: not to be written (undo/stick_identity.h)
  DriveAlike = 10,
  // since the claim someone else wrote to it, perhaps in a moment's open
  // (platformOthersOnDrive only); Program and Pid where known
  DriveWritten = 11,
};

// What holds a drive that a claim could not take. Empty names were not
// known.
struct DriveInUse {
  int Use = DriveFree;  // a DriveUse
  // DriveMounted: the mounted partition or disk ("/dev/sdb1"); DriveSwap:
  // the swap partition, disk or file; DriveBusy: the system disk.
  std::string Node;
  std::string MountPoint;  // DriveMounted: where ("/media/stick")
  std::string Holder;      // DriveHeld: the holding device ("dm-0"); DriveLooped: "loop3"
  // DriveWriter: the program (its comm) and its PID; Node is what it has
  // open ("/dev/sdb1").
  std::string Program;
  int Pid = 0;
};

// Takes the drive for the run and returns a DriveUse; *inUse (may be
// nullptr) gets it too, with what is in the way.
int platformClaimDrive(int drive, DriveInUse* inUse);
// What else is on the claimed drive now, as the claim would find it (a
// mount, swap, holder, loop device or another writer), or else whether
// anyone else wrote to the stick since the first claim (DriveWritten): a
// DriveUse, with *inUse (may be nullptr); DriveFree when nothing is. The
// run asks it before a verdict stands.
int platformOthersOnDrive(int drive, DriveInUse* inUse);
// Drops the lock; the recorded identity is kept and still checked.
void platformReleaseDrive(int drive);
// The disk that a claim took is not the stick after all (its content
// tells it apart): the lock goes, and every write gives 6 until a claim.
void platformRefuseWrites(int drive);
// Drops the lock and the recorded identity (a new run, the tests).
void platformForgetDrive(int drive);
// One lock per stick for every run on this host, whatever its state
// directory, keyed by what names the disk (its serial, else the device):
// taken before the first write, held across the re-plug while the claim
// lets go, and dropped at the end of the run, its file removed without a
// gap. 0; EBUSY while another run holds it, named in *holder (may be
// nullptr) as DriveBusy with its program and PID where known; another errno
// when there can be no lock (the run goes on without). The key is what the
// stick is, not the node: two nodes of one stick (two loop devices over one
// file, a loop device and that file as an image, a partition and its disk)
// share it. A holder that is ending (a run just killed) is waited for a few
// seconds, here and in the claim.
int platformLockStick(int drive, DriveInUse* holder = nullptr);
void platformUnlockStick();
// Who holds the stick's lock now, without taking it (--list): DriveBusy
// with the other run's program and PID where known, or DriveFree; also
// in *holder (may be nullptr).
int platformStickLockHolder(int drive, DriveInUse* holder);
// Whether the flock that another process holds on the file open at fd is
// held by one that is ending (killed, its descriptors still closing), or
// by one the system does not name: a start waits for it a few seconds
// rather than pass the file over.
bool platformLockHolderEnding(int fd);
// Whether path names a partition of a disk rather than a whole disk; also
// for a path that is none of the drives.
bool platformIsPartition(const std::string& path);
// Whether the file at path (or, while it does not exist, its folder) lies
// on a file system of the drive's disk or of one of its partitions.
bool platformPathIsOnDrive(const std::string& path, int drive);

// Has the system read the drive's partition table again; a status number
// as for transfers (0, 6 when the drive cannot be opened, other failures).
int platformRereadPartitions(int drive);

// The process has the rights raw access to disks needs (Linux: root,
// CAP_SYS_ADMIN, or write access to block devices, as the disk group
// gives).
bool platformHasDiskRights();
// Why the drive cannot be opened now, for reading or for writing: the
// system's error number (errno on Linux), 0 when it opens. Nothing is
// transferred.
int platformOpenError(int drive, bool write);
