// The identity of a whole disk from sysfs: wwid, card id, USB serial with
// its LUN, or vendor, model and rev (see linux_disk/linux_disk.h).
#include "linux_disk/identity.h"

#include <algorithm>

#include "linux_disk/sysfs.h"

namespace {

// idVendor:idProduct:serial of the USB device the disk sits on, and its
// LUN. Only the first USB device going up counts: without a serial of its
// own there is none, since the hub above has one of every stick on it.
std::string usbIdentityOf(const std::string& deviceLink) {
  const std::string device = linuxCanonicalPath(deviceLink);
  const std::string lun = linuxScsiLunOf(device);
  const std::string dir = linuxUsbDeviceAbove(device);
  if (dir.empty()) return {};
  const std::string serial = linuxReadAttribute(dir + "/serial");
  if (serial.empty()) return {};
  std::string identity = linuxReadAttribute(dir + "/idVendor");
  identity += ':';
  identity += linuxReadAttribute(dir + "/idProduct");
  identity += ':';
  identity += serial;
  identity += " lun ";
  identity += lun;
  return identity;
}

}  // namespace

std::string linuxScsiLunOf(const std::string& deviceDir) {
  const std::string name = linuxBaseName(deviceDir);
  if (std::count(name.begin(), name.end(), ':') != 3) return {};
  return name.substr(name.rfind(':') + 1);
}

std::string linuxUsbDeviceAbove(std::string dir) {
  const size_t rootLength = linuxSysPath("").size();
  for (int depth = 0; depth < 16 && dir.size() > rootLength; ++depth) {
    if (linuxPathExists(dir + "/idVendor")) return dir;
    dir = linuxParentDir(dir);
  }
  return {};
}

bool linuxIsStrong(const LinuxDiskIdentity& identity) {
  return !identity.Wwid.empty() || !identity.Usb.empty();
}

LinuxDiskIdentity linuxReadIdentity(const std::string& kernelName,
                                    const LinuxDiskIdentity* recorded) {
  LinuxDiskIdentity identity;
  const std::string block = linuxSysPath("/block/" + kernelName);
  identity.Dev = linuxReadAttribute(block + "/dev");
  if (identity.Dev.empty()) return identity;
  const bool all = recorded == nullptr || !linuxIsStrong(*recorded);
  if (all || !recorded->Wwid.empty()) {
    identity.Wwid = linuxReadAttribute(block + "/device/wwid");
    if (identity.Wwid.empty()) identity.Wwid = linuxReadAttribute(block + "/wwid");
    // A card in an MMC/SD slot: its card id names the card itself.
    if (identity.Wwid.empty()) {
      std::string cid = linuxReadAttribute(block + "/device/cid");
      if (!cid.empty()) identity.Wwid = "cid:" + cid;
    }
  }
  if (all || !recorded->Usb.empty()) identity.Usb = usbIdentityOf(block + "/device");
  if (all && !linuxIsStrong(identity)) {
    const std::string vendor = linuxReadAttribute(block + "/device/vendor");
    const std::string model = linuxReadAttribute(block + "/device/model");
    const std::string rev = linuxReadAttribute(block + "/device/rev");
    if (!vendor.empty() || !model.empty() || !rev.empty()) {
      identity.Model = vendor + "\n" + model + "\n" + rev;
    }
  }
  return identity;
}

bool linuxCarriesIdentity(const LinuxDiskIdentity& now, const LinuxDiskIdentity& recorded) {
  if (now.Dev.empty()) return false;
  if (linuxIsStrong(recorded)) return now.Wwid == recorded.Wwid && now.Usb == recorded.Usb;
  if (!now.Wwid.empty() || !now.Usb.empty() || now.Model != recorded.Model) return false;
  return !recorded.Model.empty() || now.Dev == recorded.Dev;
}

std::string linuxIdentityText(const std::string& kernelName, bool* strong) {
  const LinuxDiskIdentity identity = linuxReadIdentity(kernelName, nullptr);
  *strong = linuxIsStrong(identity);
  return *strong ? identity.Wwid + "\n" + identity.Usb : identity.Model;
}
