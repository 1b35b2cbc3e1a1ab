// What the Linux device layer knows about a drive, and the claim that
// keeps everything else off it during a test: an O_EXCL open held until
// the release, which the kernel refuses while a file system, swap or a
// device mapper holds the disk, and which keeps them off afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk/disk_backend.h"
#include "disk/linux_disk.h"
#include "record/run_state.h"

namespace {

// One slot per drive number, with -1 meaning no claim. The fill matters because zero is a valid
// descriptor: with zeroed slots the first platformReleaseDrive would close standard input.
std::array<int, MaxDriveNumber + 1> ClaimFds = [] {
  std::array<int, MaxDriveNumber + 1> fds{};
  fds.fill(-1);
  return fds;
}();

// Gives the first line of a small sysfs file, at most 255 characters, without outer spaces. A
// missing file and a blank one both come back empty, so callers can't tell them apart.
std::string attribute(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return {};
  std::array<char, 256> text{};
  std::string value;
  if (std::fgets(text.data(), static_cast<int>(text.size()), file) != nullptr) value = text.data();
  std::fclose(file);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  size_t first = value.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : value.substr(first);
}

std::string realPath(const std::string& path) {
  // With a null buffer realpath allocates the result itself, hence the free below.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result(resolved);
  free(resolved);
  return result;
}

std::string devNumber(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The sysfs directory of a block device number.
std::string sysOf(dev_t device) { return realPath("/sys/dev/block/" + devNumber(device)); }

// The first match wins, so the order counts: an mmcblk disk whose device path runs through /usb is
// "usb", not "mmc". If the device link does not resolve, only the tests on the name can match.
std::string transportOf(const std::string& sys, const std::string& name) {
  std::string device = realPath(sys + "/device");
  if (device.find("/usb") != std::string::npos) return "usb";
  if (name.rfind("mmcblk", 0) == 0) return "mmc";
  if (name.rfind("nvme", 0) == 0) return "nvme";
  if (device.find("/ata") != std::string::npos) return "ata";
  if (name.rfind("loop", 0) == 0) return "loop";
  if (device.find("/virtio") != std::string::npos) return "virtio";
  return {};
}

// The node must already be resolved, since it is compared with resolved link targets. Of several
// links the smallest name wins, whatever order readdir gives: "ata-X" beats "wwn-Y".
std::string byIdOf(const std::string& node) {
  const std::string dir = "/dev/disk/by-id/";
  std::string best;
  if (DIR* handle = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(handle)) {
      std::string link = entry->d_name;
      if (link[0] == '.' || link.find("-part") != std::string::npos) continue;
      if (realPath(dir + link) != node) continue;
      if (best.empty() || link < best) best = link;
    }
    closedir(handle);
  }
  return best.empty() ? best : dir + best;
}

// The mount point of a file system on dev (or "" when none).
std::string mountOf(const std::string& dev) {
  FILE* file = std::fopen("/proc/self/mountinfo", "re");
  if (file == nullptr) return {};
  std::array<char, 4096> line{};
  std::string point;
  while (point.empty() && std::fgets(line.data(), static_cast<int>(line.size()), file)) {
    std::array<char, 64> number{};
    std::array<char, 4096> where{};
    // Takes the third and fifth fields: "36 35 8:1 / /mnt rw" gives 8:1 and /mnt. The widths leave
    // room for the terminating zero.
    if (std::sscanf(line.data(), "%*s %*s %63s %*s %4095s", number.data(), where.data()) == 2 &&
        dev == number.data()) {
      point = where.data();
    }
  }
  std::fclose(file);
  return point;
}

}  // namespace

bool platformDriveFacts(int drive, DriveFacts* facts) {
  *facts = DriveFacts{};
  facts->Refusal = RefusalAbsent;
  const std::string path = linuxDrivePath(drive);
  if (path.empty()) return false;
  struct stat node {};
  if (stat(path.c_str(), &node) != 0) return false;
  facts->Present = true;
  facts->Refusal = RefusalNone;
  facts->LogicalSectorBytes = 512;
  if (S_ISREG(node.st_mode)) {
    facts->Node = realPath(path);
    // Rounds down: a file of 1000 bytes counts as one sector.
    facts->Sectors = static_cast<uint64_t>(node.st_size) / 512;
    facts->Transport = "file";
    return true;
  }
  if (!S_ISBLK(node.st_mode)) {
    facts->Node = path;
    facts->Refusal = RefusalNotBlockDevice;
    return true;
  }
  facts->Node = realPath(path);
  // st_rdev is the device the node stands for; st_dev would be the file system the node lies on.
  const std::string sys = sysOf(node.st_rdev);
  // If sys is empty, rfind gives npos, npos + 1 wraps to 0, and the name is simply empty.
  const std::string name = sys.substr(sys.rfind('/') + 1);
  if (!attribute(sys + "/partition").empty()) facts->Refusal = RefusalPartition;
  facts->ById = byIdOf(facts->Node);
  facts->Vendor = attribute(sys + "/device/vendor");
  if (facts->Vendor.rfind("0x", 0) == 0) facts->Vendor.clear();  // a PCI id, no name
  facts->Model = attribute(sys + "/device/model");
  if (facts->Model.empty()) facts->Model = attribute(sys + "/device/name");
  facts->Serial = attribute(sys + "/device/serial");
  facts->Transport = transportOf(sys, name);
  // sysfs counts size in 512-byte units whatever the logical block size, which matches the file
  // case above. A missing attribute gives 0.
  facts->Sectors = std::strtoull(attribute(sys + "/size").c_str(), nullptr, 10);
  const std::string logical = attribute(sys + "/queue/logical_block_size");
  // The check keeps the default of 512 and spares stoul an empty string, on which it throws.
  if (!logical.empty()) facts->LogicalSectorBytes = static_cast<uint32_t>(std::stoul(logical));
  facts->Removable = attribute(sys + "/removable") == "1";
  // Set last so that it overrides RefusalPartition for drive 0.
  if (drive == 0) facts->Refusal = RefusalSystemDisk;
  return true;
}

int platformClaimDrive(int drive, std::string* detail) {
  detail->clear();
  if (drive < 0 || drive > MaxDriveNumber) return DriveGone;
  // An earlier claim of our own would make the exclusive open below fail with EBUSY.
  platformReleaseDrive(drive);
  const std::string path = linuxDrivePath(drive);
  struct stat node {};
  if (path.empty() || stat(path.c_str(), &node) != 0) return DriveGone;
  if (!S_ISBLK(node.st_mode)) {
    ClaimFds[static_cast<size_t>(drive)] = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return ClaimFds[static_cast<size_t>(drive)] < 0 ? DriveGone : DriveFree;
  }
  // Without O_CREAT, O_EXCL has this meaning for block devices only, so other nodes are opened
  // plainly above. O_CLOEXEC keeps the claim from living on in a program started meanwhile.
  const int fd = open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  if (fd >= 0) {
    ClaimFds[static_cast<size_t>(drive)] = fd;
    return DriveFree;
  }
  // Any other failure, such as missing permission, is also reported as DriveGone.
  if (errno != EBUSY) return DriveGone;
  // Who holds it: a file system on the disk or one of its partitions,
  // swap, or another holder (device mapper, md, another program).
  const std::string sys = sysOf(node.st_rdev);
  std::string point = mountOf(devNumber(node.st_rdev));
  if (DIR* handle = opendir(sys.c_str())) {
    while (point.empty()) {
      const dirent* entry = readdir(handle);
      if (entry == nullptr) break;
      const std::string part = sys + "/" + entry->d_name;
      // Only partition subdirectories have this attribute; entries such as queue are passed over.
      if (attribute(part + "/partition").empty()) continue;
      point = mountOf(attribute(part + "/dev"));
    }
    closedir(handle);
  }
  if (!point.empty()) {
    *detail = point;
    return DriveMounted;
  }
  // No mount was found, so detail stays empty.
  return DriveHeld;
}

void platformReleaseDrive(int drive) {
  if (drive < 0 || drive > MaxDriveNumber) return;
  // A reference, so that the slot itself is reset. A second release then does nothing instead of
  // closing a number that may since belong to another file.
  int& fd = ClaimFds[static_cast<size_t>(drive)];
  if (fd >= 0) close(fd);
  fd = -1;
}

void platformForgetDrive(int drive) { platformReleaseDrive(drive); }

int platformRereadPartitions(int drive) {
  (void)drive;
  return 0;
}
