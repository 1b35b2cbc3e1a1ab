// Linux device layer: drives 0..15 are whole block devices (or image files),
// reached with pread/pwrite on a descriptor that lives for one call only.
//
// Porting guide (what this layer does for Linux, and what a port must keep).
// The drive list, the disks' identity and what is known of them live in
// disk/linux_drives.cpp, opening and moving sectors in
// disk/linux_transfer.cpp, the claim, the checks before a write and the
// re-read of the partition table in disk/linux_claim.cpp.
//
// Drive numbers
//   MEETVLAG_DRIVES, when set, is a comma-separated list of device or image
//   paths for drives 0, 1, 2, ...; an empty entry, or a number past the end
//   of the list, is "no drive". These paths are used exactly as given.
//   Without it, drive 0 is the whole disk that holds the root file system
//   (none when that cannot be found, e.g. an overlay or network root) and
//   drives 1..15 are the other whole disks of /sys/block sorted by name,
//   leaving out loop, ram, zram, dm-, md, sr, nbd and the eMMC boot/rpmb
//   areas. A disk whose size is 0 (a card reader without a card) is listed.
//   The list is resolved once, at first use, and kept for the process,
//   with each disk's identity and the kernel name it was last found under
//   (below); it and the claims (further below) are all that this layer
//   keeps between calls.
//
// Keeping a number on its disk
//   A drive number must keep meaning the same stick across a pull and
//   re-plug, and must never pass to another disk that takes the freed
//   kernel name. A disk with a udev /dev/disk/by-id link is named by that
//   link, which does both. Without udev (no /dev/disk, as in containers and
//   minimal systems) the disk is named /dev/<kernel name>, and its identity
//   is recorded from sysfs when the list is resolved:
//     strong  /sys/block/X/device/wwid (or /sys/block/X/wwid, NVMe, or the
//             card id device/cid of an MMC/SD card) and/or
//             the USB idVendor:idProduct:serial of the first USB device
//             above /sys/block/X/device, with the SCSI LUN (the slots of
//             one card reader share a serial). A USB device without a
//             serial gives none: its hub's serial must not stand in.
//     weak    device/vendor + model + rev, when there is no strong one.
//             Two sticks of one make look alike: this only tells another
//             model apart.
//     none    none of these: only the major:minor
//             of /sys/block/X/dev, which goes with the name.
//   Every open (transfers and geometry) first reads the same attributes of
//   the disk now behind the name. When they still match, the name is used.
//   Otherwise, only for a strong identity, /sys/block is searched (the same
//   virtual disks left out) for the one whole disk that carries it, and
//   that name is used and kept from then on. Nothing found, several found,
//   or a weak identity that does not match under its own name: the drive
//   is absent, status 6 and no geometry. A weak identity never moves to
//   another name; it matches under its own name only while no strong one
//   has appeared there and vendor, model and rev are unchanged. After the
//   open, a block device must carry the major:minor that sysfs gives for
//   the name, so the node opened is the disk that was checked. The cost is
//   a few small sysfs reads per open.
//
// Transfers
//   Every call opens the path, moves the sectors and closes it again. The
//   open is O_DIRECT | O_CLOEXEC, so that the page cache never answers for
//   the stick; O_RDONLY for reads (closing a descriptor opened for writing
//   has udev probe the whole disk again), O_RDWR for writes. A medium that
//   refuses O_RDWR with EROFS is opened O_RDONLY | O_DIRECT: every write
//   gives 19. Image files on a file system without O_DIRECT are opened
//   (or, when only their alignment is refused, used) without it.
//   Sectors are always 512 bytes at byte offset lba * 512 (64-bit). On a
//   device whose logical block is larger (4096), a read reads the containing
//   blocks and a write is a read-modify-write of them. Data moves through
//   an aligned buffer of at most 1 MiB per pread/pwrite, so the caller's
//   pointer needs no alignment. After a failed read the caller's buffer is
//   zeroed, so no stale bytes look like sector content.
//
// Status numbers of platformTransfer
//   0     every byte moved
//   6     the drive could not be opened, whatever the reason (no drive with
//         that number, no such path, its disk not found by its identity,
//         no permission, no medium, ...)
//   19    a write refused because the medium is read-only: EROFS at open,
//         or EROFS / EPERM from the write (a device set read-only, BLKROSET)
//   1000  a short transfer (e.g. at or past the end of the device)
//   1006  the transfer failed with ENXIO (6), kept apart from "open failed"
//   1019  the transfer failed with ENODEV (19), kept apart from "read-only"
//   1100  StatusSystemDisk: a write to the system disk, refused
//   other the errno value of the failed transfer (EIO 5, ENOSPC 28 for a
//         write past the end, EINVAL 22 for an offset past 2^63, ...)
//
// Size
//   The size in bytes (BLKGETSIZE64, or st_size of an image) divided by 512
//   is the exact sector count.
//
// The system disk
//   Drive 0 is never written, under whatever name it is reached: devices are
//   compared by device number (st_rdev; st_dev and st_ino for an image), not
//   by path, and a partition counts as its whole disk. Without
//   MEETVLAG_DRIVES every whole disk under the root file system counts as
//   well: through the slaves of dm and md devices (LVM, RAID, crypt) down to
//   every disk, and every device of a btrfs root (/sys/fs/btrfs/*/devices).
//   A write to any of them gives 1100 before the drive is opened for
//   writing.
//
// Offering (platformDriveFacts)
//   Refused: drive 0 and the system disks above; a partition node
//   (/sys/class/block/X/partition); a path that is neither a block device
//   nor a regular file. Without MEETVLAG_DRIVES also every disk that is not
//   on USB or MMC/SD and not flagged removable (/sys/block/X/removable); a
//   path named in MEETVLAG_DRIVES is offered whatever its transport, which
//   is how loop devices and images serve in the tests. The size comes from
//   BLKGETSIZE64 and the logical block from BLKSSZGET (512 for an image),
//   both on an O_RDONLY open; no medium gives size 0.
//
// Claiming (platformClaimDrive)
//   In order: the disk or one of its partitions mounted (by device number
//   in /proc/self/mountinfo, or by the source's device for file systems
//   without one, btrfs) is DriveMounted; in /proc/swaps DriveSwap; with a
//   holder in /sys/class/block/X/holders or in a partition's, or an image
//   that backs a loop device, DriveHeld; an O_RDONLY | O_EXCL open refused
//   with EBUSY, or flock(LOCK_EX | LOCK_NB) refused, DriveBusy. The
//   descriptor and its lock are kept until release: one run per stick, and
//   udev does not probe a disk that is locked so. Release the claim before
//   the stick is to be pulled: the descriptor would keep the pulled disk
//   open in the kernel.
//   The first successful claim records the disk's identity: its device
//   key, its size, /sys/block/X/diskseq where the kernel has it (each newly
//   attached disk gets a new one), the strong sysfs identity above (weak
//   or none: a fingerprint of sector 0 without its partition table, which
//   the run changes, and of sector 1, which it only writes back unchanged).
//   A later claim must find the same strong identity, or else the same
//   fingerprint: DriveDifferent otherwise, DriveResized when only the size
//   changed. A new MBR changes the boot code the fingerprint covers: after
//   the repair a disk without a strong identity is another disk to a claim.
//   Identical sticks without serials and with the same first two sectors
//   cannot be told apart; nothing here can.
//
// Identity before every write
//   Once a drive has been claimed, every write first compares the device
//   key (on the path, before it is opened for writing, and on the opened
//   descriptor), the size and the diskseq with the recorded ones. Any
//   difference gives 6, writes nothing, and keeps every further write at
//   6 until a claim has found the disk again. Writes to a drive never
//   claimed are not checked (the write test of a candidate comes before the
//   claim). On a kernel without diskseq, a disk of the same size that comes
//   back under the same device number passes the cheap check.
//
// Re-reading the partition table (platformRereadPartitions)
//   BLKRRPART, on the claim's descriptor while the drive is claimed (the
//   kernel refuses a re-read asked on another descriptor while the disk is
//   held exclusively), retried for a moment while udev still holds a
//   partition open; when it stays busy the partitions are removed one by one with
//   BLKPG and it is tried once more. A disk whose partitions the kernel
//   does not scan (a loop device without -P) and an image have nothing to
//   re-read: 0. The status is 0, 6 when the drive cannot be opened, 1100
//   for the system disk, else the errno mapped as for transfers.
//
// Nothing is printed and nothing throws.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

// --- Shared by the files of the layer ----------------------------------------

constexpr uint64_t LinuxSectorBytes = 512;

// The path to open for this call, and in *dev the major:minor the opened
// block device must have ("" for no check). Empty when there is no drive.
std::string linuxPathForCall(int drive, std::string* dev);

// The node opened is the disk whose identity was checked. An image file
// standing in for the node (the tests) cannot be checked.
bool linuxIsExpectedNode(int fd, const std::string& dev);

// A device as the layer compares them: a block device by its device
// number, an image file by its file system and inode.
struct LinuxDeviceKey {
  bool Block = false;
  uint64_t Device = 0;  // st_rdev of a block device, st_dev of a file
  uint64_t Inode = 0;   // 0 for a block device
};
// False when the node is neither a block device nor a regular file.
bool linuxKeyOf(const struct stat& node, LinuxDeviceKey* key);
bool linuxSameKey(const LinuxDeviceKey& a, const LinuxDeviceKey& b);

// Drive 0 (its disk, for a partition), or without MEETVLAG_DRIVES a disk of
// the root file system.
bool linuxIsSystemDevice(const LinuxDeviceKey& key);

// Kernel name of a block device number; empty when sysfs does not know it.
std::string linuxKernelNameOf(uint64_t device);
// One sysfs attribute of a block device (/sys/class/block/<name>/<what>),
// trimmed; empty when missing.
std::string linuxBlockAttribute(const std::string& kernelName, const std::string& what);
// Entries of a directory of a block device in sysfs (holders, slaves).
std::vector<std::string> linuxBlockEntries(const std::string& kernelName, const std::string& dir);
// The partitions of a whole disk, by kernel name.
std::vector<std::string> linuxPartitionsOf(const std::string& kernelName);
// The loop devices whose backing file is this file.
std::vector<std::string> linuxLoopsBackedBy(const std::string& file);
// The disk's strong sysfs identity (wwid, card id, USB serial); else, with
// *strong false, its vendor, model and rev, or "".
std::string linuxIdentityText(const std::string& kernelName, bool* strong);

// Opens a drive's path as the transfers do: with O_DIRECT where the file
// allows it (*direct tells). -1 with errno on failure.
int linuxOpenDirect(const char* path, int mode, bool* direct);
// Reads sectors through an open descriptor; a transfer status.
int linuxReadOpened(int fd, bool direct, uint64_t lba, uint32_t count, uint8_t* data);
// Size in bytes and logical block of an open drive; false when unknown.
bool linuxMeasureOpened(int fd, uint64_t* bytes, uint32_t* logicalBytes);
// The errno of a failed call as a transfer status (never 6 or 19).
int linuxErrnoStatus(int error);

// Before a write to a drive: 0 when it may go ahead, else the status to
// give (StatusSystemDisk, or 6 when the disk is not the one claimed). fd
// is -1 for the check on the path before it is opened.
int linuxWriteRefusal(int drive, const struct stat& node, int fd);

// Drops every claim and recorded identity (the drive list was forgotten).
void linuxForgetAllClaims();

// --- Extras beyond what disk_backend.h asks of every platform ---------------

// The device or image path behind a drive number, as resolved at first use
// (for a disk since found under a new kernel name, that name); empty when
// there is no drive with that number. Nothing is checked or opened.
std::string linuxDrivePath(int drive);

// Forget the resolved drive list, so that the next call reads
// MEETVLAG_DRIVES and /sys/block again. For the tests only: the program
// keeps one list for the whole process.
void resetLinuxDriveList();

// Look for sysfs under sysRoot instead of /sys, and for device nodes (and
// disk/by-id) under devRoot instead of /dev; nullptr restores the real one.
// Also forgets the drive list. For the tests only.
void setLinuxSysRootsForTest(const char* sysRoot, const char* devRoot);
