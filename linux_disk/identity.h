// What names a whole disk in sysfs, so that a drive number can follow its
// disk to a new kernel name and never pass to another disk (see
// linux_disk/linux_disk.h).
#pragma once

#include <string>

// What sysfs says about a whole disk. Empty fields were not there.
struct LinuxDiskIdentity {
  std::string Dev;    // "major:minor"; empty when the name is gone
  std::string Wwid;   // device/wwid, wwid of the disk itself (NVMe), or MMC cid
  std::string Usb;    // idVendor:idProduct:serial and the SCSI LUN
  std::string Model;  // vendor, model and rev; only without Wwid and Usb
};

// A wwid, card id or USB serial: it names this one disk.
bool linuxIsStrong(const LinuxDiskIdentity& identity);

// The identity of the disk now called kernelName. For a strong recorded
// identity only its own parts are read; otherwise (recorded nullptr too)
// all of them, so that a strong identity appearing under a weak one's name
// tells them apart.
LinuxDiskIdentity linuxReadIdentity(const std::string& kernelName,
                                    const LinuxDiskIdentity* recorded);

// The disk read now is the one recorded.
bool linuxCarriesIdentity(const LinuxDiskIdentity& now, const LinuxDiskIdentity& recorded);

// The disk's strong identity as one text; else, with *strong false, its
// vendor, model and rev, or "".
std::string linuxIdentityText(const std::string& kernelName, bool* strong);

// The first USB device going up from a device directory; empty when the
// disk is not on USB.
std::string linuxUsbDeviceAbove(std::string dir);
// The LUN of a SCSI device directory named host:channel:target:lun; empty
// for any other directory.
std::string linuxScsiLunOf(const std::string& deviceDir);
