// The whole disks of the system, from libudev or from sysfs (see
// linux_disk/disks.h).
#include "linux_disk/disks.h"

#include <libudev.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "linux_disk/identity.h"
#include "linux_disk/sysfs.h"

namespace {

// --- sysfs ------------------------------------------------------------------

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

// The transport as the device tree above the disk shows it.
std::string transportOf(const std::string& kernelName, const std::string& device) {
  if (!device.empty() && !linuxUsbDeviceAbove(device).empty()) return "usb";
  if (linuxStartsWith(kernelName, "mmcblk") || device.find("/mmc_host/") != std::string::npos) {
    return "mmc";
  }
  if (linuxStartsWith(kernelName, "nvme") || hasNumberedComponent(device, "nvme")) return "nvme";
  if (hasNumberedComponent(device, "ata")) return "sata";
  if (linuxStartsWith(kernelName, "vd") || hasNumberedComponent(device, "virtio")) return "virtio";
  if (!linuxScsiLunOf(device).empty()) return "scsi";
  return {};
}

std::string firstAttribute(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    std::string value = linuxReadAttribute(path);
    if (!value.empty()) return value;
  }
  return {};
}

uint64_t sectorsOf(const std::string& size) {
  if (size.empty() ||
      !std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return std::strtoull(size.c_str(), nullptr, 10);
}

bool describeFromSysfs(const std::string& name, LinuxDisk* disk) {
  const std::string block = linuxSysPath("/block/" + name);
  *disk = LinuxDisk{};
  disk->Dev = linuxReadAttribute(block + "/dev");
  if (disk->Dev.empty()) return false;
  disk->Name = name;
  disk->Sectors = sectorsOf(linuxReadAttribute(block + "/size"));
  const std::string device = linuxCanonicalPath(block + "/device");
  const std::string usb = device.empty() ? std::string() : linuxUsbDeviceAbove(device);
  disk->Transport = transportOf(name, device);
  // A USB device's own names count where the disk has none.
  const auto onUsb = [&usb](const char* attribute) {
    return usb.empty() ? std::string() : usb + attribute;
  };
  disk->Vendor = firstAttribute({block + "/device/vendor", onUsb("/manufacturer")});
  disk->Model =
      firstAttribute({block + "/device/model", block + "/device/name", onUsb("/product")});
  disk->Serial = firstAttribute({onUsb("/serial"), block + "/device/serial", block + "/serial"});
  disk->Removable = linuxReadAttribute(block + "/removable") == "1";
  disk->ById = linuxByIdLinkOf(name);
  return true;
}

std::vector<LinuxDisk> listFromSysfs() {
  std::vector<LinuxDisk> disks;
  for (const std::string& name : linuxDirectoryEntries(linuxSysPath("/block"))) {
    LinuxDisk disk;
    if (describeFromSysfs(name, &disk)) disks.push_back(std::move(disk));
  }
  return disks;
}

// --- udev -------------------------------------------------------------------

struct UdevFree {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
  void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
};
using Udev = std::unique_ptr<udev, UdevFree>;
using UdevDevice = std::unique_ptr<udev_device, UdevFree>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevFree>;

std::string textOf(const char* value) { return value == nullptr ? std::string() : value; }

std::string property(udev_device* device, const char* key) {
  return device == nullptr ? std::string() : textOf(udev_device_get_property_value(device, key));
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// udev's _ENC values write blanks and other bytes as \xNN: the name as the
// device gives it, where ID_VENDOR has underscores for the blanks.
std::string decoded(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
      plain += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// The device the disk is made of, whose USB or PCI ids the hardware
// database names: the USB device it sits on, or the PCI function right
// above its own device (virtio, NVMe). A SATA or SCSI disk has none: the
// PCI device above it is the controller, not the disk.
udev_device* hardwareOf(udev_device* disk) {
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(disk, "usb", "usb_device");
  if (usb != nullptr) return usb;
  udev_device* own = udev_device_get_parent(disk);
  udev_device* above = own == nullptr ? nullptr : udev_device_get_parent(own);
  if (above != nullptr && textOf(udev_device_get_subsystem(above)) == "pci") return above;
  return nullptr;
}

// The hardware database's name first, then the name the disk gives, then
// what sysfs has.
std::string nameOf(udev_device* disk, udev_device* hardware, const std::string& what,
                   const std::string& fromSysfs) {
  const std::string database = "ID_" + what + "_FROM_DATABASE";
  for (udev_device* device : {disk, hardware}) {
    std::string name = trimmed(property(device, database.c_str()));
    if (!name.empty()) return name;
  }
  std::string name = trimmed(decoded(property(disk, ("ID_" + what + "_ENC").c_str())));
  if (name.empty()) name = trimmed(property(disk, ("ID_" + what).c_str()));
  return name.empty() ? fromSysfs : name;
}

// ID_BUS names the command set's bus; a disk on a USB device is on USB
// whatever its bridge speaks (a SATA disk in a USB case can say "ata").
std::string transportFrom(udev_device* disk, const std::string& fromSysfs) {
  if (udev_device_get_parent_with_subsystem_devtype(disk, "usb", "usb_device") != nullptr) {
    return "usb";
  }
  std::string bus = property(disk, "ID_BUS");
  if (bus == "ata") return "sata";
  if (bus == "scsi" || bus == "nvme" || bus == "usb" || bus == "mmc") return bus;
  return fromSysfs;
}

std::vector<std::string> devlinksOf(udev_device* disk) {
  std::vector<std::string> links;
  for (udev_list_entry* entry = udev_device_get_devlinks_list_entry(disk); entry != nullptr;
       entry = udev_list_entry_get_next(entry)) {
    links.push_back(textOf(udev_list_entry_get_name(entry)));
  }
  return links;
}

// A whole disk udev has finished with; what udev lacks comes from sysfs.
bool describeFromUdev(udev_device* device, LinuxDisk* disk) {
  if (device == nullptr || udev_device_get_is_initialized(device) <= 0) return false;
  if (textOf(udev_device_get_subsystem(device)) != "block" ||
      textOf(udev_device_get_devtype(device)) != "disk") {
    return false;
  }
  const std::string name = textOf(udev_device_get_sysname(device));
  LinuxDisk fromSysfs;
  if (name.empty() || !describeFromSysfs(name, &fromSysfs)) return false;
  *disk = LinuxDisk{};
  disk->Name = name;
  const dev_t number = udev_device_get_devnum(device);
  disk->Dev = std::to_string(major(number)) + ":" + std::to_string(minor(number));
  disk->Sectors = sectorsOf(textOf(udev_device_get_sysattr_value(device, "size")));
  disk->Removable = textOf(udev_device_get_sysattr_value(device, "removable")) == "1";
  disk->Transport = transportFrom(device, fromSysfs.Transport);
  disk->ById = linuxPreferredByIdLink(devlinksOf(device), name);
  udev_device* hardware = hardwareOf(device);
  disk->Vendor = nameOf(device, hardware, "VENDOR", fromSysfs.Vendor);
  disk->Model = nameOf(device, hardware, "MODEL", fromSysfs.Model);
  disk->Serial = trimmed(property(device, "ID_SERIAL_SHORT"));
  if (disk->Serial.empty()) disk->Serial = fromSysfs.Serial;
  return true;
}

std::vector<LinuxDisk> listFromUdev() {
  std::vector<LinuxDisk> disks;
  const Udev context(udev_new());
  if (!context) return disks;
  const UdevEnumerate enumerate(udev_enumerate_new(context.get()));
  if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "block") < 0 ||
      udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "disk") < 0 ||
      udev_enumerate_add_match_is_initialized(enumerate.get()) < 0 ||
      udev_enumerate_scan_devices(enumerate.get()) < 0) {
    return disks;
  }
  for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate.get()); entry != nullptr;
       entry = udev_list_entry_get_next(entry)) {
    const UdevDevice device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    LinuxDisk disk;
    if (describeFromUdev(device.get(), &disk)) disks.push_back(std::move(disk));
  }
  std::sort(disks.begin(), disks.end(),
            [](const LinuxDisk& a, const LinuxDisk& b) { return a.Name < b.Name; });
  return disks;
}

// A disk that has only just appeared is udev's for a moment: its rules
// are still running. Up to a second for it, then sysfs answers, and for
// that name at once from then on, so a disk udev never finishes does not
// slow every look at it.
bool describeNamedFromUdev(const std::string& name, bool wait, LinuxDisk* disk) {
  static std::vector<std::string> waitedInVain;
  if (std::find(waitedInVain.begin(), waitedInVain.end(), name) != waitedInVain.end()) {
    wait = false;
  }
  const Udev context(udev_new());
  if (!context) return false;
  for (int tries = 0;; ++tries) {
    const UdevDevice device(
        udev_device_new_from_subsystem_sysname(context.get(), "block", name.c_str()));
    if (!device) return false;
    if (describeFromUdev(device.get(), disk)) return true;
    if (!wait) return false;
    if (tries >= 20) {
      waitedInVain.push_back(name);
      return false;
    }
    usleep(50000);
  }
}

}  // namespace

bool linuxUdevRuns() {
  const char* forced = std::getenv("MEETVLAG_NO_UDEV");
  if (forced != nullptr && *forced != '\0') return false;
  return linuxSystemRootsAreReal() && access("/run/udev/control", F_OK) == 0;
}

std::vector<LinuxDisk> linuxListDisks(LinuxDiskSource source) {
  if (source == LinuxDiskSource::Sysfs) return listFromSysfs();
  if (source == LinuxDiskSource::Udev) return listFromUdev();
  std::vector<LinuxDisk> disks;
  if (linuxUdevRuns()) disks = listFromUdev();
  return disks.empty() ? listFromSysfs() : disks;
}

bool linuxDescribeDisk(const std::string& name, LinuxDiskSource source, LinuxDisk* disk) {
  if (source == LinuxDiskSource::Sysfs) return describeFromSysfs(name, disk);
  if (source == LinuxDiskSource::Udev) return describeNamedFromUdev(name, false, disk);
  if (linuxUdevRuns() && describeNamedFromUdev(name, true, disk)) return true;
  return describeFromSysfs(name, disk);
}
