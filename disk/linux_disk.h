// Linux device layer: drives 0..15 are whole block devices (or image files),
// reached with pread/pwrite on a descriptor that lives for one call only.
//
// Porting guide (what this layer does for Linux, and what a port must keep).
// The drive list and the disks' identity live in disk/linux_drives.cpp,
// opening and moving sectors in disk/linux_transfer.cpp.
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
//   (below); it is the only thing this layer keeps between calls.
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
//   open is O_RDWR | O_DIRECT | O_CLOEXEC, also for reads, so that the
//   page cache never answers for the stick. A medium that refuses O_RDWR
//   with EROFS is opened O_RDONLY | O_DIRECT: it reads, and every write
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
//   other the errno value of the failed transfer (EIO 5, ENOSPC 28 for a
//         write past the end, EINVAL 22 for an offset past 2^63, ...)
//
// Size
//   The size in bytes (BLKGETSIZE64, or st_size of an image) divided by 512
//   is the exact sector count.
//
#pragma once

#include <cstdint>
#include <string>

// --- Shared by the two files of the layer -----------------------------------

constexpr uint64_t LinuxSectorBytes = 512;

// The path to open for this call, and in *dev the major:minor the opened
// block device must have ("" for no check). Empty when there is no drive.
std::string linuxPathForCall(int drive, std::string* dev);

// The node opened is the disk whose identity was checked. An image file
// standing in for the node (the tests) cannot be checked.
bool linuxIsExpectedNode(int fd, const std::string& dev);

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
