// Linux device layer: drives 0..15 are whole block devices (or image files),
// reached with pread/pwrite on a descriptor that lives for one call only.
//
// Porting guide (what this file does for Linux, and what a port must keep):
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
//   (below); it is the only thing this file keeps between calls.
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
// Geometry
//   The size in bytes (BLKGETSIZE64, or st_size of an image) divided by 512
//   is returned as Cylinders, with TracksPerCylinder = SectorsPerTrack = 1
//   and BytesPerSector = 512, so the product is the exact sector count.
//
// Nothing is printed and nothing throws.
#include "disk/linux_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "disk/disk.h"
#include "disk/disk_backend.h"

namespace {

constexpr int DriveCount = MaxDriveNumber + 1;
constexpr uint64_t SectorBytes = 512;
constexpr int StatusShort = 1000;
constexpr int StatusTransferNxio = 1006;
constexpr int StatusTransferNodev = 1019;
constexpr uint64_t ChunkBytes = 1024 * 1024;
constexpr uint64_t MaxBlockBytes = ChunkBytes;
constexpr size_t BufferAlignment = 4096;

// Where sysfs and /dev are; other places only in the tests.
struct SystemRoots {
  std::string Sys = "/sys";
  std::string Dev = "/dev";
};

SystemRoots& systemRoots() {
  static SystemRoots roots;
  return roots;
}

// What sysfs says about a whole disk. Empty fields were not there.
struct DiskIdentity {
  std::string Dev;    // "major:minor"; empty when the name is gone
  std::string Wwid;   // device/wwid, wwid of the disk itself (NVMe), or MMC cid
  std::string Usb;    // idVendor:idProduct:serial and the SCSI LUN
  std::string Model;  // vendor, model and rev; only without Wwid and Usb
};

struct Drive {
  std::string Path;  // what is opened; for a tracked disk, /dev/<Name>
  std::string Name;  // kernel name of a tracked disk; empty: Path as it is
  DiskIdentity Identity;
};

struct DriveList {
  bool Resolved = false;
  std::array<Drive, DriveCount> Drives;
};

DriveList& driveList() {
  static DriveList list;
  return list;
}

// --- Resolving the drive list ---------------------------------------------

std::vector<std::string> directoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (const dirent* entry = readdir(handle)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(handle);
  std::sort(names.begin(), names.end());
  return names;
}

bool pathExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string canonicalPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result(resolved);
  free(resolved);
  return result;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string sysPath(const std::string& rest) { return systemRoots().Sys + rest; }

// Kernel name of a block device number, via /sys/dev/block/MAJ:MIN.
std::string kernelNameOf(dev_t device) {
  const std::string link =
      sysPath("/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  return baseName(canonicalPath(link));
}

// The whole disk under a partition, or under a dm/md device (through its
// first slave).
std::string wholeDiskOf(std::string name) {
  for (int depth = 0; depth < 8 && !name.empty(); ++depth) {
    const std::string sys = sysPath("/class/block/" + name);
    if (pathExists(sys + "/partition")) {
      name = baseName(parentDir(canonicalPath(sys)));
      continue;
    }
    const std::vector<std::string> slaves = directoryEntries(sys + "/slaves");
    if (slaves.empty()) return name;
    name = slaves.front();
  }
  return {};
}

// The device a mount point's file system was mounted from, for file
// systems whose st_dev is not a block device (btrfs and the like).
std::string mountSource(const char* mountPoint) {
  FILE* file = std::fopen("/proc/self/mountinfo", "re");
  if (file == nullptr) return {};
  std::string source;
  std::array<char, 4096> line{};
  while (std::fgets(line.data(), static_cast<int>(line.size()), file) != nullptr) {
    // id parent maj:min root mountpoint options ... - fstype source superoptions
    std::array<char, 4096> point{};
    if (std::sscanf(line.data(), "%*s %*s %*s %*s %4095s", point.data()) != 1) continue;
    if (std::strcmp(point.data(), mountPoint) != 0) continue;
    const char* dash = std::strstr(line.data(), " - ");
    if (dash == nullptr) continue;
    std::array<char, 4096> device{};
    if (std::sscanf(dash, " - %*s %4095s", device.data()) == 1) {
      source = device.data();  // the last mount on "/" is the one in effect
    }
  }
  std::fclose(file);
  return source;
}

std::string rootDiskName() {
  struct stat root {};
  if (stat("/", &root) != 0) return {};
  dev_t device = root.st_dev;
  if (major(device) == 0) {
    const std::string source = mountSource("/");
    struct stat node {};
    if (!startsWith(source, "/dev/") || stat(source.c_str(), &node) != 0 ||
        !S_ISBLK(node.st_mode)) {
      return {};
    }
    device = node.st_rdev;
  }
  const std::string name = kernelNameOf(device);
  return name.empty() ? name : wholeDiskOf(name);
}

bool isSkippedDisk(const std::string& name) {
  static const char* const Skipped[] = {"loop", "ram", "zram", "dm-", "md", "sr", "nbd"};
  for (const char* prefix : Skipped) {
    if (startsWith(name, prefix)) return true;
  }
  // eMMC boot and RPMB areas are no sticks.
  return startsWith(name, "mmcblk") &&
         (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos);
}

bool isPartitionLink(const std::string& link) {
  const size_t at = link.rfind("-part");
  if (at == std::string::npos || at + 5 == link.size()) return false;
  return std::all_of(link.begin() + static_cast<std::ptrdiff_t>(at + 5), link.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

int linkRank(const std::string& link) {
  static const char* const Preferred[] = {"usb-", "ata-", "nvme-", "mmc-", "scsi-"};
  int rank = 0;
  for (const char* prefix : Preferred) {
    if (startsWith(link, prefix)) return rank;
    ++rank;
  }
  return rank;
}

// /dev/<kernel name>; cciss!c0d0 lives at /dev/cciss/c0d0.
std::string deviceNodeOf(const std::string& kernelName) {
  std::string devName = kernelName;
  std::replace(devName.begin(), devName.end(), '!', '/');
  return systemRoots().Dev + "/" + devName;
}

// The disk's udev by-id link, or empty when there is none.
std::string byIdLinkOf(const std::string& kernelName) {
  const std::string node = canonicalPath(deviceNodeOf(kernelName));
  if (node.empty()) return {};
  const std::string byId = systemRoots().Dev + "/disk/by-id/";
  std::string best;
  for (const std::string& link : directoryEntries(byId)) {
    if (isPartitionLink(link)) continue;
    if (canonicalPath(byId + link) != node) continue;
    if (best.empty() || linkRank(link) < linkRank(best)) best = link;
  }
  return best.empty() ? best : byId + best;
}

// One sysfs attribute, without its trailing newline and padding; empty
// when it is missing or cannot be read (a wwid without VPD data).
std::string readAttribute(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::array<char, 512> text{};
  ssize_t got = -1;
  do {
    got = read(fd, text.data(), text.size());
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got <= 0) return {};
  std::string value(text.data(), static_cast<size_t>(got));
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\0')) {
    value.pop_back();
  }
  return value;
}

// The LUN of a SCSI device directory named host:channel:target:lun.
std::string scsiLunOf(const std::string& deviceDir) {
  const std::string name = baseName(deviceDir);
  if (std::count(name.begin(), name.end(), ':') != 3) return {};
  return name.substr(name.rfind(':') + 1);
}

// idVendor:idProduct:serial of the USB device the disk sits on, and its
// LUN. Only the first USB device going up counts: without a serial of its
// own there is none, since the hub above has one of every stick on it.
std::string usbIdentityOf(const std::string& deviceLink) {
  std::string dir = canonicalPath(deviceLink);
  const std::string lun = scsiLunOf(dir);
  const size_t rootLength = systemRoots().Sys.size();
  for (int depth = 0; depth < 16 && dir.size() > rootLength; ++depth) {
    if (pathExists(dir + "/idVendor")) {
      const std::string serial = readAttribute(dir + "/serial");
      if (serial.empty()) return {};
      std::string identity = readAttribute(dir + "/idVendor");
      identity += ':';
      identity += readAttribute(dir + "/idProduct");
      identity += ':';
      identity += serial;
      identity += " lun ";
      identity += lun;
      return identity;
    }
    dir = parentDir(dir);
  }
  return {};
}

bool isStrong(const DiskIdentity& identity) {
  return !identity.Wwid.empty() || !identity.Usb.empty();
}

// The identity of the disk now called kernelName. For a strong recorded
// identity only its own parts are read; otherwise all of them, so that a
// strong identity appearing under a weak one's name tells them apart.
DiskIdentity readIdentity(const std::string& kernelName, const DiskIdentity* recorded) {
  DiskIdentity identity;
  const std::string block = sysPath("/block/" + kernelName);
  identity.Dev = readAttribute(block + "/dev");
  if (identity.Dev.empty()) return identity;
  const bool all = recorded == nullptr || !isStrong(*recorded);
  if (all || !recorded->Wwid.empty()) {
    identity.Wwid = readAttribute(block + "/device/wwid");
    if (identity.Wwid.empty()) identity.Wwid = readAttribute(block + "/wwid");
    // A card in an MMC/SD slot: its card id names the card itself.
    if (identity.Wwid.empty()) {
      std::string cid = readAttribute(block + "/device/cid");
      if (!cid.empty()) identity.Wwid = "cid:" + cid;
    }
  }
  if (all || !recorded->Usb.empty()) identity.Usb = usbIdentityOf(block + "/device");
  if (all && !isStrong(identity)) {
    const std::string vendor = readAttribute(block + "/device/vendor");
    const std::string model = readAttribute(block + "/device/model");
    const std::string rev = readAttribute(block + "/device/rev");
    if (!vendor.empty() || !model.empty() || !rev.empty()) {
      identity.Model = vendor + "\n" + model + "\n" + rev;
    }
  }
  return identity;
}

bool carriesIdentity(const DiskIdentity& now, const DiskIdentity& recorded) {
  if (now.Dev.empty()) return false;
  if (isStrong(recorded)) return now.Wwid == recorded.Wwid && now.Usb == recorded.Usb;
  if (!now.Wwid.empty() || !now.Usb.empty() || now.Model != recorded.Model) return false;
  return !recorded.Model.empty() || now.Dev == recorded.Dev;
}

// A disk is named by its udev by-id link when there is one; otherwise by
// its kernel name, with its identity kept to check each open against.
Drive driveOf(const std::string& kernelName) {
  Drive drive;
  drive.Path = byIdLinkOf(kernelName);
  if (!drive.Path.empty()) return drive;
  drive.Path = deviceNodeOf(kernelName);
  drive.Name = kernelName;
  drive.Identity = readIdentity(kernelName, nullptr);
  return drive;
}

void resolveFromEnvironment(const char* list, DriveList& drives) {
  const std::string text(list);
  size_t begin = 0;
  for (int drive = 0; drive < DriveCount; ++drive) {
    const size_t comma = text.find(',', begin);
    const size_t end = comma == std::string::npos ? text.size() : comma;
    drives.Drives[static_cast<size_t>(drive)].Path = text.substr(begin, end - begin);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
}

void resolveFromSystem(DriveList& drives) {
  const std::string root = rootDiskName();
  if (!root.empty()) drives.Drives[0] = driveOf(root);
  size_t next = 1;
  for (const std::string& name : directoryEntries(sysPath("/block"))) {
    if (next >= drives.Drives.size()) break;
    if (name == root || isSkippedDisk(name)) continue;
    drives.Drives[next++] = driveOf(name);
  }
}

// The drive's entry, or nullptr when the number is out of range.
Drive* driveEntry(int drive) {
  DriveList& drives = driveList();
  if (!drives.Resolved) {
    drives.Resolved = true;
    const char* list = std::getenv("MEETVLAG_DRIVES");
    if (list != nullptr) {
      resolveFromEnvironment(list, drives);
    } else {
      resolveFromSystem(drives);
    }
  }
  if (drive < 0 || drive >= DriveCount) return nullptr;
  return &drives.Drives[static_cast<size_t>(drive)];
}

// Where the disk of a tracked drive is now: its own name while that still
// carries its identity, else (strong identities only) the one other whole
// disk that does. Empty when it is absent.
std::string findTrackedDisk(const Drive& drive, DiskIdentity* found) {
  *found = readIdentity(drive.Name, &drive.Identity);
  if (carriesIdentity(*found, drive.Identity)) return drive.Name;
  if (!isStrong(drive.Identity)) return {};
  std::string match;
  for (const std::string& name : directoryEntries(sysPath("/block"))) {
    if (name == drive.Name || isSkippedDisk(name)) continue;
    DiskIdentity candidate = readIdentity(name, &drive.Identity);
    if (!carriesIdentity(candidate, drive.Identity)) continue;
    if (!match.empty()) return {};  // two disks claim it: neither is trusted
    match = name;
    *found = std::move(candidate);
  }
  return match;
}

// The path to open for this call, and in *dev the major:minor the opened
// block device must have ("" for no check). Empty when there is no drive.
std::string pathForCall(int drive, std::string* dev) {
  dev->clear();
  Drive* entry = driveEntry(drive);
  if (entry == nullptr) return {};
  if (entry->Name.empty()) return entry->Path;
  DiskIdentity now;
  const std::string name = findTrackedDisk(*entry, &now);
  if (name.empty()) return {};
  if (name != entry->Name) {
    entry->Name = name;
    entry->Path = deviceNodeOf(name);
  }
  *dev = now.Dev;
  return entry->Path;
}

// The node opened is the disk whose identity was checked. An image file
// standing in for the node (the tests) cannot be checked.
bool isExpectedNode(int fd, const std::string& dev) {
  if (dev.empty()) return true;
  struct stat node {};
  if (fstat(fd, &node) != 0) return false;
  if (S_ISREG(node.st_mode)) return true;
  return S_ISBLK(node.st_mode) &&
         dev == std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
}

// --- Transfers ------------------------------------------------------------

struct OpenDrive {
  int Fd = -1;
  bool ReadOnly = false;
  bool Regular = false;
  bool Direct = false;
};

int openWithFallback(const char* path, int mode, OpenDrive* opened) {
  const int fd = open(path, mode | O_DIRECT | O_CLOEXEC);
  if (fd >= 0) {
    opened->Direct = true;
    return fd;
  }
  if (errno != EINVAL) return -1;
  struct stat node {};
  if (stat(path, &node) != 0 || !S_ISREG(node.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  return open(path, mode | O_CLOEXEC);
}

bool openDrive(int drive, OpenDrive* opened) {
  std::string dev;
  const std::string path = pathForCall(drive, &dev);
  if (path.empty()) return false;
  opened->Fd = openWithFallback(path.c_str(), O_RDWR, opened);
  if (opened->Fd < 0 && errno == EROFS) {
    opened->ReadOnly = true;
    opened->Fd = openWithFallback(path.c_str(), O_RDONLY, opened);
  }
  if (opened->Fd >= 0 && !isExpectedNode(opened->Fd, dev)) {
    close(opened->Fd);
    opened->Fd = -1;
  }
  return opened->Fd >= 0;
}

int errnoStatus(int error) {
  if (error == ENXIO) return StatusTransferNxio;
  if (error == ENODEV) return StatusTransferNodev;
  return error == 0 ? StatusShort : error;
}

// An image on a file system that accepted O_DIRECT at open may still
// refuse its alignment (a 4096-byte file system block): go on buffered.
bool dropDirect(OpenDrive* opened) {
  if (!opened->Regular || !opened->Direct) return false;
  const int flags = fcntl(opened->Fd, F_GETFL);
  if (flags < 0 || fcntl(opened->Fd, F_SETFL, flags & ~O_DIRECT) != 0) return false;
  opened->Direct = false;
  return true;
}

int readFull(OpenDrive* opened, uint8_t* buffer, uint64_t bytes, uint64_t offset) {
  uint64_t done = 0;
  while (done < bytes) {
    const ssize_t moved =
        pread(opened->Fd, buffer + done, bytes - done, static_cast<off_t>(offset + done));
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && dropDirect(opened)) continue;
      return errnoStatus(errno);
    }
    if (moved == 0) return StatusShort;
    done += static_cast<uint64_t>(moved);
  }
  return StatusOk;
}

int writeFull(OpenDrive* opened, const uint8_t* buffer, uint64_t bytes, uint64_t offset) {
  uint64_t done = 0;
  while (done < bytes) {
    const ssize_t moved =
        pwrite(opened->Fd, buffer + done, bytes - done, static_cast<off_t>(offset + done));
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && dropDirect(opened)) continue;
      if (errno == EROFS || errno == EPERM) return StatusWriteProtected;
      return errnoStatus(errno);
    }
    if (moved == 0) return StatusShort;
    done += static_cast<uint64_t>(moved);
  }
  return StatusOk;
}

// The device's logical block: the unit O_DIRECT transfers must be
// aligned to. 0 when it cannot be used.
uint64_t logicalBlockBytes(const OpenDrive& opened, const struct stat& node) {
  if (!S_ISBLK(node.st_mode)) return SectorBytes;
  int blockBytes = 0;
  if (ioctl(opened.Fd, BLKSSZGET, &blockBytes) != 0 || blockBytes <= 0) return SectorBytes;
  const auto block = static_cast<uint64_t>(blockBytes);
  if (block <= SectorBytes) return SectorBytes;
  if (block > MaxBlockBytes || (block & (block - 1)) != 0) return 0;
  return block;
}

// Moves [start, end) of the drive, in chunks of whole logical blocks
// through the aligned buffer.
int moveBytes(OpenDrive* opened, uint64_t block, uint64_t start, uint64_t end, uint8_t* data,
              bool write, uint8_t* buffer) {
  const uint64_t alignedStart = start / block * block;
  const uint64_t alignedEnd = (end + block - 1) / block * block;
  for (uint64_t pos = alignedStart; pos < alignedEnd;) {
    const uint64_t length = std::min(ChunkBytes, alignedEnd - pos);
    const uint64_t low = std::max(pos, start);
    const uint64_t high = std::min(pos + length, end);
    int status = StatusOk;
    if (!write) {
      status = readFull(opened, buffer, length, pos);
      if (status != StatusOk) return status;
      std::memcpy(data + (low - start), buffer + (low - pos), high - low);
    } else {
      // Blocks only partly covered keep the rest of their content.
      const bool partialHead = low > pos;
      const bool partialTail = high < pos + length;
      if (partialHead) status = readFull(opened, buffer, block, pos);
      if (status == StatusOk && partialTail && !(partialHead && length == block)) {
        status = readFull(opened, buffer + length - block, block, pos + length - block);
      }
      if (status != StatusOk) return status;
      std::memcpy(buffer + (low - pos), data + (low - start), high - low);
      status = writeFull(opened, buffer, length, pos);
      if (status != StatusOk) return status;
    }
    pos += length;
  }
  return StatusOk;
}

int transferOpened(OpenDrive* opened, uint64_t lba, uint32_t count, uint8_t* data, bool write) {
  if (write && opened->ReadOnly) return StatusWriteProtected;
  if (count == 0) return StatusOk;
  if (data == nullptr) return EINVAL;
  struct stat node {};
  if (fstat(opened->Fd, &node) != 0) return errnoStatus(errno);
  opened->Regular = S_ISREG(node.st_mode);
  const uint64_t block = logicalBlockBytes(*opened, node);
  if (block == 0) return EINVAL;
  const uint64_t bytes = uint64_t{count} * SectorBytes;
  constexpr auto MaxOffset = static_cast<uint64_t>(INT64_MAX);
  if (lba > (MaxOffset - bytes - MaxBlockBytes) / SectorBytes) return EINVAL;
  const uint64_t start = lba * SectorBytes;
  const uint64_t end = start + bytes;
  // An image must not grow: past its end it fails as a device would.
  if (write && opened->Regular && end > static_cast<uint64_t>(node.st_size)) return ENOSPC;

  const uint64_t span = (end + block - 1) / block * block - start / block * block;
  const uint64_t bufferBytes = std::min(span, ChunkBytes);
  void* buffer = nullptr;
  if (posix_memalign(&buffer, std::max<size_t>(BufferAlignment, block), bufferBytes) != 0) {
    return ENOMEM;
  }
  const int status =
      moveBytes(opened, block, start, end, data, write, static_cast<uint8_t*>(buffer));
  free(buffer);
  return status;
}

}  // namespace

std::string linuxDrivePath(int drive) {
  const Drive* entry = driveEntry(drive);
  return entry == nullptr ? std::string() : entry->Path;
}

void resetLinuxDriveList() { driveList() = DriveList{}; }

void setLinuxSysRootsForTest(const char* sysRoot, const char* devRoot) {
  systemRoots() = SystemRoots{};
  if (sysRoot != nullptr) systemRoots().Sys = sysRoot;
  if (devRoot != nullptr) systemRoots().Dev = devRoot;
  resetLinuxDriveList();
}

int platformTransfer(int drive, uint64_t lba, uint32_t count, uint8_t* data, bool write) {
  OpenDrive opened;
  int status = StatusOpenFailed;
  if (openDrive(drive, &opened)) {
    status = transferOpened(&opened, lba, count, data, write);
    close(opened.Fd);
  }
  if (status != StatusOk && !write && data != nullptr) {
    std::memset(data, 0, uint64_t{count} * SectorBytes);
  }
  return status;
}

bool platformGeometry(int drive, DiskGeometry* geometry) {
  if (geometry == nullptr) return false;
  std::string dev;
  const std::string path = pathForCall(drive, &dev);
  if (path.empty()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat node {};
  uint64_t bytes = 0;
  bool known = false;
  if (isExpectedNode(fd, dev) && fstat(fd, &node) == 0) {
    if (S_ISBLK(node.st_mode)) {
      known = ioctl(fd, BLKGETSIZE64, &bytes) == 0;
    } else if (S_ISREG(node.st_mode)) {
      bytes = static_cast<uint64_t>(node.st_size);
      known = true;
    }
  }
  close(fd);
  if (!known) return false;
  geometry->Cylinders = static_cast<int64_t>(bytes / SectorBytes);
  geometry->MediaType = 0;  // not used by the program
  geometry->TracksPerCylinder = 1;
  geometry->SectorsPerTrack = 1;
  geometry->BytesPerSector = SectorBytes;
  return true;
}
