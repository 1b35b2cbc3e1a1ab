// What holds a disk that the run wants for itself: a mount of it or of one
// of its partitions, swap, a holder such as dm, md or a loop device (see
// linux_disk/linux_disk.h).
#include "linux_disk/in_use.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "disk/disk_backend.h"
#include "linux_disk/mounts.h"
#include "linux_disk/other_users.h"
#include "linux_disk/sysfs.h"

namespace {

// A stick's nodes: a disk with its partitions, the other loop devices over
// the same file, and that file (kernel names, device numbers, files).
struct Family {
  std::vector<std::string> Names;
  std::vector<uint64_t> Devices;
  std::vector<LinuxDeviceKey> Files;
};

bool parseDev(const std::string& text, uint64_t* device) {
  unsigned int high = 0;
  unsigned int low = 0;
  if (std::sscanf(text.c_str(), "%u:%u", &high, &low) != 2) return false;
  *device = makedev(high, low);
  return true;
}

void addToFamily(const std::string& name, uint64_t device, Family* family) {
  family->Devices.push_back(device);
  if (name.empty()) return;
  family->Names.push_back(name);
  for (const std::string& partition : linuxPartitionsOf(name)) {
    uint64_t number = 0;
    if (parseDev(linuxBlockAttribute(partition, "dev"), &number)) family->Devices.push_back(number);
    family->Names.push_back(partition);
  }
}

bool inFamily(const Family& family, uint64_t device) {
  return std::find(family.Devices.begin(), family.Devices.end(), device) != family.Devices.end();
}

bool blockDeviceIn(const std::string& path, const Family& family) {
  struct stat node {};
  return stat(path.c_str(), &node) == 0 && S_ISBLK(node.st_mode) && inFamily(family, node.st_rdev);
}

bool findMount(const Family& family, DriveInUse* inUse) {
  for (const LinuxMount& mount : linuxMounts()) {
    bool ours = inFamily(family, mount.Device);
    // btrfs and the like have no device number of their own.
    if (!ours && major(mount.Device) == 0 && mount.Source.rfind("/dev/", 0) == 0) {
      ours = blockDeviceIn(mount.Source, family);
    }
    if (ours) {
      inUse->Node = mount.Source;
      inUse->MountPoint = mount.Target;
      return true;
    }
  }
  return false;
}

bool findSwap(const Family& family, const LinuxDeviceKey& key, DriveInUse* inUse) {
  for (const std::string& name : linuxSwapNames()) {
    struct stat node {};
    LinuxDeviceKey swapKey;
    if (stat(name.c_str(), &node) != 0 || !linuxKeyOf(node, &swapKey)) continue;
    if (swapKey.Block ? inFamily(family, swapKey.Device) : linuxSameKey(swapKey, key)) {
      inUse->Node = name;
      return true;
    }
  }
  return false;
}

bool findHolder(const Family& family, DriveInUse* inUse) {
  for (const std::string& name : family.Names) {
    const std::vector<std::string> holders = linuxBlockEntries(name, "holders");
    if (!holders.empty()) {
      inUse->Holder = holders.front();
      return true;
    }
  }
  return false;
}

bool findLoop(const Family& family, DriveInUse* inUse) {
  const std::vector<std::string> loops = linuxLoopsOver(family.Devices);
  if (!loops.empty()) inUse->Holder = loops.front();
  return !loops.empty();
}

// Tools such as losetup and blkid open a disk for a moment: a writer
// counts when it still holds the disk after a few looks 100 ms apart.
bool findWriter(const Family& family, DriveInUse* inUse) {
  std::vector<DiskWriter> writers = linuxWritersOf(family.Devices, family.Files);
  for (int look = 0; look < 3 && !writers.empty(); ++look) {
    const timespec pause{0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    std::vector<DiskWriter> still;
    for (const DiskWriter& now : linuxWritersOf(family.Devices, family.Files)) {
      for (const DiskWriter& before : writers) {
        if (now.Pid == before.Pid) still.push_back(now);
      }
    }
    writers = still;
  }
  if (writers.empty()) return false;
  inUse->Program = writers.front().Program;
  inUse->Pid = writers.front().Pid;
  inUse->Node = writers.front().Node;
  return true;
}

void addLoopsOver(const LinuxDeviceKey& file, const std::string& except, Family* family) {
  family->Files.push_back(file);
  for (const std::string& loop : linuxLoopsBackedBy(file)) {
    uint64_t device = 0;
    if (loop != except && parseDev(linuxBlockAttribute(loop, "dev"), &device)) {
      addToFamily(loop, device, family);
    }
  }
}

}  // namespace

void linuxUseOf(const LinuxDeviceKey& key, DriveInUse* inUse) {
  Family family;
  std::vector<std::string> loops;
  if (key.Block) {
    const std::string name = linuxKernelNameOf(key.Device);
    addToFamily(name, key.Device, &family);
    // Another loop device over the same file is the same stick.
    LinuxDeviceKey backing;
    if (linuxLoopBacking(name, &backing) && !backing.Block) addLoopsOver(backing, name, &family);
  } else {
    loops = linuxLoopsBackedBy(key);
    addLoopsOver(key, "", &family);
  }
  *inUse = DriveInUse{};
  if (findMount(family, inUse)) {
    inUse->Use = DriveMounted;
  } else if (findSwap(family, key, inUse)) {
    inUse->Use = DriveSwap;
  } else if (findHolder(family, inUse)) {
    inUse->Use = DriveHeld;
  } else if (!loops.empty()) {
    inUse->Use = DriveHeld;
    inUse->Holder = loops.front();
  } else if (key.Block && findLoop(family, inUse)) {
    inUse->Use = DriveLooped;
  } else if (findWriter(family, inUse)) {
    inUse->Use = DriveWriter;
  }
}
