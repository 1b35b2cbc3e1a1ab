// Reading sysfs and /dev for the Linux device layer (see
// linux_disk/linux_disk.h): attributes, kernel names, partitions, loop
// devices, by-id links.
#include "linux_disk/sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

namespace {

// Where sysfs and /dev are; other places only in the tests.
struct SystemRoots {
  std::string Sys = "/sys";
  std::string Dev = "/dev";
};

SystemRoots& systemRoots() {
  // One instance for the whole process, built on the first call. The path helpers read it anew at
  // each lookup, so changed roots count from the next call on.
  static SystemRoots roots;
  return roots;
}

// The closing slash is needed twice: linuxByIdLinkOf appends bare entry names to it, and
// linuxIsByIdPath must not match a sibling folder whose name merely begins with by-id.
std::string byIdDir() { return systemRoots().Dev + "/disk/by-id/"; }

// True only when digits alone follow the last "-part": "usb-X-part1" is a partition, while
// "usb-X-part" and "usb-X-partner" are not.
bool isPartitionLink(const std::string& link) {
  const size_t at = link.rfind("-part");
  if (at == std::string::npos || at + 5 == link.size()) return false;
  return std::all_of(link.begin() + static_cast<std::ptrdiff_t>(at + 5), link.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Lower is better: "usb-" gives 0, "scsi-" gives 4, and a link with none of these prefixes gives
// 5, so it is still usable when nothing better exists.
int linkRank(const std::string& link) {
  static const char* const Preferred[] = {"usb-", "ata-", "nvme-", "mmc-", "scsi-"};
  int rank = 0;
  for (const char* prefix : Preferred) {
    if (linuxStartsWith(link, prefix)) return rank;
    ++rank;
  }
  return rank;
}

std::string deviceText(uint64_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

}  // namespace

void linuxSetSystemRoots(const char* sysRoot, const char* devRoot) {
  // Both roots go back to their defaults first, so nullptr undoes an earlier override instead of
  // keeping it.
  systemRoots() = SystemRoots{};
  if (sysRoot != nullptr) systemRoots().Sys = sysRoot;
  if (devRoot != nullptr) systemRoots().Dev = devRoot;
}

std::string linuxSysPath(const std::string& rest) { return systemRoots().Sys + rest; }

std::string linuxDeviceNodeOf(const std::string& kernelName) {
  std::string devName = kernelName;
  std::replace(devName.begin(), devName.end(), '!', '/');
  return systemRoots().Dev + "/" + devName;
}

bool linuxIsByIdPath(const std::string& path) { return linuxStartsWith(path, byIdDir().c_str()); }

std::string linuxPreferredByIdLink(const std::vector<std::string>& links,
                                   const std::string& kernelName) {
  const std::string node = linuxCanonicalPath(linuxDeviceNodeOf(kernelName));
  // Without this return, a dangling link, whose canonical path is empty too, would count as
  // leading to the disk.
  if (node.empty()) return {};
  std::string best;
  for (const std::string& link : links) {
    if (!linuxIsByIdPath(link)) continue;
    const std::string name = linuxBaseName(link);
    if (isPartitionLink(name) || linuxCanonicalPath(link) != node) continue;
    // Strictly lower, so the first of equally ranked links stays; linuxByIdLinkOf passes them
    // sorted, which makes its choice repeatable.
    if (best.empty() || linkRank(name) < linkRank(linuxBaseName(best))) best = link;
  }
  return best;
}

std::string linuxByIdLinkOf(const std::string& kernelName) {
  std::vector<std::string> links;
  const std::string byId = byIdDir();
  for (const std::string& link : linuxDirectoryEntries(byId)) links.push_back(byId + link);
  return linuxPreferredByIdLink(links, kernelName);
}

bool linuxSystemRootsAreReal() {
  return systemRoots().Sys == "/sys" && systemRoots().Dev == "/dev";
}

std::string linuxReadAttribute(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // One read of at most 512 bytes is taken; anything longer is cut off there.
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

std::vector<std::string> linuxDirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (const dirent* entry = readdir(handle)) {
    // Drops every name that starts with a dot, not just "." and "..".
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(handle);
  std::sort(names.begin(), names.end());
  return names;
}

// Follows links, so a dangling link counts as absent.
bool linuxPathExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string linuxCanonicalPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result(resolved);
  // realpath allocates its result when given no buffer, and the caller has to free it.
  free(resolved);
  return result;
}

std::string linuxBaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path that ends in a slash gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string linuxParentDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool linuxStartsWith(const std::string& text, const char* prefix) {
  // Starting rfind at 0 lets it match only at the very beginning, without searching the rest of
  // the text.
  return text.rfind(prefix, 0) == 0;
}

// For example, 8:17 may resolve to a directory ending in sdb/sdb1, giving "sdb1". An unknown
// number resolves to an empty path and so to an empty name.
std::string linuxKernelNameOf(uint64_t device) {
  // /sys/dev/block/MAJ:MIN links to the device's directory.
  return linuxBaseName(linuxCanonicalPath(linuxSysPath("/dev/block/" + deviceText(device))));
}

std::string linuxWholeDiskDev(uint64_t device) {
  const std::string name = linuxKernelNameOf(device);
  if (!name.empty()) {
    const std::string sys = linuxSysPath("/class/block/" + name);
    if (linuxPathExists(sys + "/partition")) {
      // A partition's directory lies inside its disk's, so the parent's dev holds the disk's
      // number: 8:16 for sdb1 at 8:17. The link must be resolved first, as its unresolved parent
      // is just /sys/class/block.
      std::string parent = linuxReadAttribute(linuxParentDir(linuxCanonicalPath(sys)) + "/dev");
      if (!parent.empty()) return parent;
    }
  }
  // Reached for a whole disk, but also when sysfs does not know the device or the parent's number
  // cannot be read.
  return deviceText(device);
}

bool linuxIsPartitionDevice(uint64_t device) {
  const std::string name = linuxKernelNameOf(device);
  return !name.empty() && linuxPathExists(linuxSysPath("/class/block/" + name + "/partition"));
}

std::string linuxBlockAttribute(const std::string& kernelName, const std::string& what) {
  return linuxReadAttribute(linuxSysPath("/class/block/" + kernelName + "/" + what));
}

std::vector<std::string> linuxBlockEntries(const std::string& kernelName, const std::string& dir) {
  return linuxDirectoryEntries(linuxSysPath("/class/block/" + kernelName + "/" + dir));
}

std::vector<std::string> linuxPartitionsOf(const std::string& kernelName) {
  std::vector<std::string> partitions;
  const std::string sys = linuxSysPath("/class/block/" + kernelName);
  // The order is that of text, so sdb10 comes before sdb2.
  for (const std::string& entry : linuxDirectoryEntries(sys)) {
    std::string marker = sys;
    marker += '/';
    marker += entry;
    marker += "/partition";
    if (linuxPathExists(marker)) partitions.push_back(entry);
  }
  return partitions;
}

bool linuxLoopBacking(const std::string& kernelName, LinuxDeviceKey* file) {
  if (!linuxStartsWith(kernelName, "loop")) return false;
  const std::string backing = linuxBlockAttribute(kernelName, "loop/backing_file");
  struct stat node {};
  // The backing path is looked up as it stands now; if nothing is found there, the result is false
  // and the caller's key stays untouched.
  return !backing.empty() && stat(backing.c_str(), &node) == 0 && linuxKeyOf(node, file);
}

std::vector<std::string> linuxLoopsBackedBy(const LinuxDeviceKey& file) {
  std::vector<std::string> loops;
  for (const std::string& name : linuxDirectoryEntries(linuxSysPath("/block"))) {
    LinuxDeviceKey backing;
    if (linuxLoopBacking(name, &backing) && linuxSameKey(backing, file)) loops.push_back(name);
  }
  return loops;
}

std::vector<std::string> linuxLoopsBackedBy(const std::string& file) {
  struct stat node {};
  LinuxDeviceKey key;
  if (stat(file.c_str(), &node) != 0 || !linuxKeyOf(node, &key)) return {};
  return linuxLoopsBackedBy(key);
}

bool linuxKeyOf(const struct stat& node, LinuxDeviceKey* key) {
  *key = LinuxDeviceKey{};
  if (S_ISBLK(node.st_mode)) {
    key->Block = true;
    // st_rdev is the device the node stands for; st_dev would be the file system holding the node.
    // Inode stays 0, so two nodes of one device give equal keys.
    key->Device = node.st_rdev;
    return true;
  }
  if (!S_ISREG(node.st_mode)) return false;
  key->Device = node.st_dev;
  key->Inode = node.st_ino;
  return true;
}

bool linuxSameKey(const LinuxDeviceKey& a, const LinuxDeviceKey& b) {
  // Block takes part because an image's st_dev can equal the number of the block device its file
  // system lies on.
  return a.Block == b.Block && a.Device == b.Device && a.Inode == b.Inode;
}
