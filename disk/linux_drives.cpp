// The drive list of the Linux device layer: which disk each drive number
// means, found in MEETVLAG_DRIVES or sysfs, and kept on its disk by the
// disk's identity (see disk/linux_disk.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "disk/disk_backend.h"
#include "disk/linux_disk.h"
#include "record/run_state.h"

namespace {

constexpr int DriveCount = MaxDriveNumber + 1;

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
  bool FromEnvironment = false;  // MEETVLAG_DRIVES, not the system's disks
  std::array<Drive, DriveCount> Drives;
  // Without MEETVLAG_DRIVES: "major:minor" of every whole disk under the
  // root file system.
  std::vector<std::string> SystemDisks;
};

DriveList& driveList() {
  static DriveList list;
  return list;
}

// --- Resolving the drive list ---------------------------------------------

std::string readAttribute(const std::string& path);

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

// Kernel name of the block device the root file system is on.
std::string rootDeviceName() {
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
  return kernelNameOf(device);
}

std::string rootDiskName() {
  const std::string name = rootDeviceName();
  return name.empty() ? name : wholeDiskOf(name);
}

// Every whole disk a block device rests on: through partitions to their
// disk, and through the slaves of dm and md devices to all of theirs.
void collectMemberDisks(const std::string& name, int depth, std::vector<std::string>* disks) {
  if (name.empty() || depth > 8) return;
  const std::string sys = sysPath("/class/block/" + name);
  if (pathExists(sys + "/partition")) {
    collectMemberDisks(baseName(parentDir(canonicalPath(sys))), depth + 1, disks);
    return;
  }
  const std::vector<std::string> slaves = directoryEntries(sys + "/slaves");
  if (slaves.empty()) {
    if (std::find(disks->begin(), disks->end(), name) == disks->end()) disks->push_back(name);
    return;
  }
  for (const std::string& slave : slaves) collectMemberDisks(slave, depth + 1, disks);
}

// The whole disks of the root file system, as "major:minor". A btrfs root
// spans every device of its file system, of which mountinfo names one.
std::vector<std::string> rootMemberDisks() {
  const std::string device = rootDeviceName();
  std::vector<std::string> disks;
  collectMemberDisks(device, 0, &disks);
  if (!device.empty()) {
    for (const std::string& fs : directoryEntries(sysPath("/fs/btrfs"))) {
      const std::vector<std::string> members =
          directoryEntries(sysPath("/fs/btrfs/" + fs + "/devices"));
      if (std::find(members.begin(), members.end(), device) == members.end()) continue;
      for (const std::string& member : members) collectMemberDisks(member, 0, &disks);
    }
  }
  std::vector<std::string> numbers;
  for (const std::string& disk : disks) {
    const std::string dev = readAttribute(sysPath("/class/block/" + disk + "/dev"));
    if (!dev.empty()) numbers.push_back(dev);
  }
  return numbers;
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

// The first USB device going up from a device directory; empty when the
// disk is not on USB.
std::string usbDeviceAbove(std::string dir) {
  const size_t rootLength = systemRoots().Sys.size();
  for (int depth = 0; depth < 16 && dir.size() > rootLength; ++depth) {
    if (pathExists(dir + "/idVendor")) return dir;
    dir = parentDir(dir);
  }
  return {};
}

// idVendor:idProduct:serial of the USB device the disk sits on, and its
// LUN. Only the first USB device going up counts: without a serial of its
// own there is none, since the hub above has one of every stick on it.
std::string usbIdentityOf(const std::string& deviceLink) {
  const std::string device = canonicalPath(deviceLink);
  const std::string lun = scsiLunOf(device);
  const std::string dir = usbDeviceAbove(device);
  if (dir.empty()) return {};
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
      drives.FromEnvironment = true;
      resolveFromEnvironment(list, drives);
    } else {
      resolveFromSystem(drives);
      drives.SystemDisks = rootMemberDisks();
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

// --- What is known of a disk ------------------------------------------------

std::string deviceText(uint64_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// "major:minor" of the whole disk a block device is, or is a partition of.
std::string wholeDiskDev(uint64_t device) {
  const std::string name = kernelNameOf(static_cast<dev_t>(device));
  if (!name.empty()) {
    const std::string sys = sysPath("/class/block/" + name);
    if (pathExists(sys + "/partition")) {
      std::string parent = readAttribute(parentDir(canonicalPath(sys)) + "/dev");
      if (!parent.empty()) return parent;
    }
  }
  return deviceText(device);
}

bool isPartitionDevice(uint64_t device) {
  const std::string name = kernelNameOf(static_cast<dev_t>(device));
  return !name.empty() && pathExists(sysPath("/class/block/" + name + "/partition"));
}

// A path component that starts with prefix and goes on with a digit
// ("/ata1/", "/nvme0/").
bool hasNumberedComponent(const std::string& path, const std::string& prefix) {
  const std::string marker = "/" + prefix;
  for (size_t at = path.find(marker); at != std::string::npos; at = path.find(marker, at + 1)) {
    const size_t next = at + marker.size();
    if (next < path.size() && path[next] >= '0' && path[next] <= '9') return true;
  }
  return false;
}

std::string transportOf(const std::string& kernelName, const std::string& device) {
  if (!device.empty() && !usbDeviceAbove(device).empty()) return "usb";
  if (startsWith(kernelName, "mmcblk") || device.find("/mmc_host/") != std::string::npos) {
    return "mmc";
  }
  if (startsWith(kernelName, "nvme") || hasNumberedComponent(device, "nvme")) return "nvme";
  if (hasNumberedComponent(device, "ata")) return "sata";
  if (startsWith(kernelName, "vd") || hasNumberedComponent(device, "virtio")) return "virtio";
  if (!scsiLunOf(device).empty()) return "scsi";
  return {};
}

std::string firstAttribute(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    std::string value = readAttribute(path);
    if (!value.empty()) return value;
  }
  return {};
}

// Names and transport of a whole disk from sysfs.
void describeDisk(const std::string& kernelName, DriveFacts* facts) {
  const std::string block = sysPath("/block/" + kernelName);
  const std::string device = canonicalPath(block + "/device");
  const std::string usb = device.empty() ? std::string() : usbDeviceAbove(device);
  facts->Transport = transportOf(kernelName, device);
  // A USB device's own names count where the disk has none.
  const auto onUsb = [&usb](const char* attribute) {
    return usb.empty() ? std::string() : usb + attribute;
  };
  facts->Vendor = firstAttribute({block + "/device/vendor", onUsb("/manufacturer")});
  facts->Model =
      firstAttribute({block + "/device/model", block + "/device/name", onUsb("/product")});
  facts->Serial = firstAttribute({onUsb("/serial"), block + "/device/serial", block + "/serial"});
  facts->Removable = readAttribute(block + "/removable") == "1";
  facts->ById = byIdLinkOf(kernelName);
}

}  // namespace

std::string linuxPathForCall(int drive, std::string* dev) {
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

bool linuxIsExpectedNode(int fd, const std::string& dev) {
  if (dev.empty()) return true;
  struct stat node {};
  if (fstat(fd, &node) != 0) return false;
  if (S_ISREG(node.st_mode)) return true;
  return S_ISBLK(node.st_mode) &&
         dev == std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
}

bool linuxKeyOf(const struct stat& node, LinuxDeviceKey* key) {
  *key = LinuxDeviceKey{};
  if (S_ISBLK(node.st_mode)) {
    key->Block = true;
    key->Device = node.st_rdev;
    return true;
  }
  if (!S_ISREG(node.st_mode)) return false;
  key->Device = node.st_dev;
  key->Inode = node.st_ino;
  return true;
}

bool linuxSameKey(const LinuxDeviceKey& a, const LinuxDeviceKey& b) {
  return a.Block == b.Block && a.Device == b.Device && a.Inode == b.Inode;
}

bool linuxIsSystemDevice(const LinuxDeviceKey& key) {
  const Drive* zero = driveEntry(0);
  struct stat node {};
  LinuxDeviceKey zeroKey;
  if (!zero->Path.empty() && stat(zero->Path.c_str(), &node) == 0 && linuxKeyOf(node, &zeroKey)) {
    if (linuxSameKey(zeroKey, key)) return true;
    if (zeroKey.Block && key.Block && wholeDiskDev(zeroKey.Device) == wholeDiskDev(key.Device)) {
      return true;
    }
  }
  const std::vector<std::string>& system = driveList().SystemDisks;
  return key.Block && !system.empty() &&
         std::find(system.begin(), system.end(), wholeDiskDev(key.Device)) != system.end();
}

std::string linuxKernelNameOf(uint64_t device) { return kernelNameOf(static_cast<dev_t>(device)); }

std::string linuxBlockAttribute(const std::string& kernelName, const std::string& what) {
  return readAttribute(sysPath("/class/block/" + kernelName + "/" + what));
}

std::vector<std::string> linuxBlockEntries(const std::string& kernelName, const std::string& dir) {
  return directoryEntries(sysPath("/class/block/" + kernelName + "/" + dir));
}

std::vector<std::string> linuxPartitionsOf(const std::string& kernelName) {
  std::vector<std::string> partitions;
  const std::string sys = sysPath("/class/block/" + kernelName);
  for (const std::string& entry : directoryEntries(sys)) {
    std::string marker = sys;
    marker += '/';
    marker += entry;
    marker += "/partition";
    if (pathExists(marker)) partitions.push_back(entry);
  }
  return partitions;
}

std::vector<std::string> linuxLoopsBackedBy(const std::string& file) {
  std::vector<std::string> loops;
  const std::string target = canonicalPath(file);
  if (target.empty()) return loops;
  for (const std::string& name : directoryEntries(sysPath("/block"))) {
    if (!startsWith(name, "loop")) continue;
    if (readAttribute(sysPath("/block/" + name + "/loop/backing_file")) == target) {
      loops.push_back(name);
    }
  }
  return loops;
}

std::string linuxIdentityText(const std::string& kernelName, bool* strong) {
  const DiskIdentity identity = readIdentity(kernelName, nullptr);
  *strong = isStrong(identity);
  return *strong ? identity.Wwid + "\n" + identity.Usb : identity.Model;
}

bool platformDriveFacts(int drive, DriveFacts* facts) {
  if (facts == nullptr) return false;
  *facts = DriveFacts{};
  facts->LogicalSectorBytes = static_cast<uint32_t>(LinuxSectorBytes);
  facts->Refusal = RefusalAbsent;
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  struct stat node {};
  if (path.empty() || stat(path.c_str(), &node) != 0) return false;
  facts->Present = true;
  facts->Node = path;
  LinuxDeviceKey key;
  if (!linuxKeyOf(node, &key)) {
    facts->Refusal = RefusalNotBlockDevice;
    return true;
  }
  if (key.Block) {
    const Drive* entry = driveEntry(drive);
    const std::string name = entry->Name.empty() ? kernelNameOf(node.st_rdev) : entry->Name;
    if (!name.empty()) {
      describeDisk(name, facts);
      if (entry->Name.empty()) facts->Node = deviceNodeOf(name);
    }
    if (startsWith(path, (systemRoots().Dev + "/disk/by-id/").c_str())) facts->ById = path;
  } else {
    facts->Transport = "file";
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    uint64_t bytes = 0;
    uint32_t logical = facts->LogicalSectorBytes;
    if (linuxIsExpectedNode(fd, dev) && linuxMeasureOpened(fd, &bytes, &logical)) {
      facts->Sectors = bytes / LinuxSectorBytes;
      facts->LogicalSectorBytes = logical;
    }
    close(fd);
  }
  if (drive == 0 || linuxIsSystemDevice(key)) {
    facts->Refusal = RefusalSystemDisk;
  } else if (key.Block && isPartitionDevice(key.Device)) {
    facts->Refusal = RefusalPartition;
  } else if (!driveList().FromEnvironment && facts->Transport != "usb" &&
             facts->Transport != "mmc" && !facts->Removable) {
    facts->Refusal = RefusalNotRemovable;
  } else {
    facts->Refusal = RefusalNone;
  }
  return true;
}

std::string linuxDrivePath(int drive) {
  const Drive* entry = driveEntry(drive);
  return entry == nullptr ? std::string() : entry->Path;
}

void resetLinuxDriveList() {
  driveList() = DriveList{};
  linuxForgetAllClaims();
}

void setLinuxSysRootsForTest(const char* sysRoot, const char* devRoot) {
  systemRoots() = SystemRoots{};
  if (sysRoot != nullptr) systemRoots().Sys = sysRoot;
  if (devRoot != nullptr) systemRoots().Dev = devRoot;
  resetLinuxDriveList();
}
