// Linux device layer: drives 0..15 are whole block devices (or image files),
// reached with pread/pwrite on a descriptor that lives for one call only.
//
// Porting guide (what this layer does for Linux, and what a port must keep).
// Its files, each calling only those below it:
//   linux_disk.cpp  platformTransfer: a drive number to its moved sectors
//   claim.cpp       the claim, the checks before a write, the re-read of
//                   the partition table, the stick's lock by what it is
//   write_watch.cpp writes to the claimed stick that this process did not
//                   make
//   rights.cpp      whether the process may open disks at all, and why
//                   one drive cannot be opened
//   in_use.cpp      what holds a disk: mounts, swap, holders, writers
//   other_users.cpp writers in /proc, stacked loop devices, the stick lock,
//                   flock holders and whether they are ending
//   facts.cpp       what is known of a drive: names, size, refusals; of a
//                   path: a partition, a file on a drive
//   drives.cpp      the drive list: numbers to disks, the system disks
//   disks.cpp       the whole disks and their names, from udev or sysfs
//   identity.cpp    what names a disk in sysfs
//   mounts.cpp      the mounts and swap areas, read with libmount
//   sysfs.cpp       reading sysfs and /dev; devices compared
//   transfer.cpp    opening with O_DIRECT, moving sectors through an open
//                   descriptor, measuring it, errno to a status
//
// Drive numbers
//   MEETVLAG_DRIVES, when set, is a comma-separated list of device or image
//   paths for drives 0, 1, 2, ...; an empty entry, or a number past the end
//   of the list, is "no drive". These paths are used exactly as given.
//   Without it, drive 0 is the whole disk that holds the root file system
//   (none when that cannot be found, e.g. an overlay or network root) and
//   drives 1..15 are the other whole disks sorted by kernel name, leaving
//   out loop, ram, zram, dm-, md, sr, nbd and the eMMC boot/rpmb areas.
//   The disks are those udev has finished with (libudev, the block
//   subsystem's disks), or, where udev does not run (no /run/udev/control,
//   as in containers) or lists none, those of /sys/block.
//   MEETVLAG_NO_UDEV, set and not empty, makes the layer read sysfs
//   alone. A disk whose size is 0 (a card reader without a card) is
//   listed. The list is resolved once, at first use, and kept for the
//   process, with each disk's identity and the kernel name it was last
//   found under (below); it and the claims (further below) are all that
//   this layer keeps between calls.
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
// Names (platformDriveFacts)
//   From udev's database where udev runs: the by-id link (its devlinks),
//   the serial (ID_SERIAL_SHORT), the transport (on a USB device: usb;
//   else ID_BUS, ata as sata), and vendor and model as the hardware
//   database names the USB device the disk sits on, or the PCI function
//   right under it (virtio, NVMe): ID_VENDOR_FROM_DATABASE and
//   ID_MODEL_FROM_DATABASE, else the disk's own ID_VENDOR and ID_MODEL
//   with their blanks. Whatever udev lacks, and every name of a disk udev
//   has not finished with after a second, comes from sysfs: device/vendor
//   and device/model (the USB device's manufacturer and product), the
//   serial of the USB device, the transport from the device tree, the
//   by-id link found in /dev/disk/by-id. The size is /sys/block/X/size.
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
//   zeroed, so no stale bytes look like sector content. A write that
//   reaches past the end gives ENOSPC (28) and writes nothing, not even
//   its part inside the device.
//
// Status numbers of platformTransfer
//   0     every byte moved
//   6     the drive could not be opened, whatever the reason (no drive with
//         that number, no such path, its disk not found by its identity,
//         no permission, no medium, ...)
//   19    a write refused because the medium is read-only: EROFS at open,
//         or EROFS / EPERM from the write (a device set read-only, BLKROSET)
//   1000  StatusShortTransfer (e.g. at or past the end of the device)
//   1006  StatusTransferNxio: ENXIO (6), kept apart from "open failed"
//   1019  StatusTransferNodev: ENODEV (19), kept apart from "read-only"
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
// Paths (platformIsPartition, platformPathIsOnDrive)
//   A partition is a block device with /sys/class/block/X/partition. A
//   file (or, while it does not exist, its folder) is on a drive when the
//   whole disk of its file system's device is the drive's: the device's
//   partitions count as the disk, an image drive holds no files.
//
// Claiming (platformClaimDrive)
//   In order: the disk or one of its partitions mounted (by device number
//   in /proc/self/mountinfo, read with libmount, or by the source's device
//   for file systems without one, btrfs) is DriveMounted, with the source
//   and the mount point; in /proc/swaps (libmount too) DriveSwap, with
//   the swap's name; with a holder in /sys/class/block/X/holders or in a
//   partition's, or an image that backs a loop device, DriveHeld, with the
//   holder's kernel name; an O_RDONLY | O_EXCL open refused with EBUSY, or
//   flock(LOCK_EX | LOCK_NB) refused, DriveBusy (the system disk too, with
//   its path; else with the program and PID that holds it where /proc/locks
//   or /proc/*/fd show one; a holder that is ending, killed a moment ago,
//   is waited for up to five seconds). A loop device's family includes the
//   other loop devices over its file and the file itself. The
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
// Writes by others (platformOthersOnDrive)
//   While a claim is held, the disk's sectors written (/sys/block/X/stat,
//   after a flush of its page cache) may grow only by the bytes this
//   process handed to it; the other loop devices over the stick's file not
//   at all; and a FAN_MODIFY watch on that file (or on an image) may report
//   no other process. Any of these gives DriveWritten, seen once, kept for
//   the run. Counts are taken afresh at each claim (a disk attached anew
//   counts from 0) and looked at before each release, so writes while the
//   stick is let go (the re-plug) do not count. Device nodes give no
//   fanotify events, so nothing is refused, only seen.
//
// The stick's lock (platformLockStick)
//   /run/lock/meetvlag-<hash>.lock, the hash of what the stick is: "id"
//   and the strong identity of its whole disk, else "dev" and the whole
//   disk's major:minor; a loop device is what its backing file is (loops
//   over loops followed down), an image "file" and its st_dev:st_ino.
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

// For the tests only. Forget the resolved drive list and every claim, so
// that the next call reads MEETVLAG_DRIVES and /sys/block again: the
// program keeps one list for the whole process.
void resetLinuxDriveList();

// Look for sysfs under sysRoot instead of /sys, and for device nodes (and
// disk/by-id) under devRoot instead of /dev; nullptr restores the real one.
// Also forgets the drive list. For the tests only.
void setLinuxSysRootsForTest(const char* sysRoot, const char* devRoot);
