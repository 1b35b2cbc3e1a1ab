// The whole disks the system knows and what it tells of each: from udev
// where it runs, else from sysfs (containers, minimal systems). Knows no
// drive numbers (see linux_disk/linux_disk.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LinuxDisk {
  std::string Name;       // kernel name, "sdb"
  std::string Dev;        // "major:minor"
  uint64_t Sectors = 0;   // /sys/block/X/size, always in 512-byte units
  std::string Transport;  // "usb", "mmc", "sata", "nvme", "virtio", "scsi" or ""
  std::string ById;       // the preferred /dev/disk/by-id link, or ""
  std::string Vendor;
  std::string Model;
  std::string Serial;
  bool Removable = false;  // the kernel's removable flag
};

enum class LinuxDiskSource {
  Auto,   // udev where it runs, sysfs for what it does not know
  Udev,   // only what udev's database has
  Sysfs,  // only sysfs and /dev
};

// udev runs here: its control socket is there, sysfs and /dev are the
// real ones, and MEETVLAG_NO_UDEV is unset or empty. The variable forces
// the sysfs path, as in a container.
bool linuxUdevRuns();

// Every whole disk, by kernel name, sorted. Auto takes udev's list and,
// when udev lists nothing, sysfs's.
std::vector<LinuxDisk> linuxListDisks(LinuxDiskSource source);

// One whole disk. Auto asks udev, which gets a moment to finish with a
// disk it has only just seen, and then sysfs. False when the source does
// not know the disk.
bool linuxDescribeDisk(const std::string& name, LinuxDiskSource source, LinuxDisk* disk);
