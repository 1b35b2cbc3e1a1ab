// The simulated drives' claim, lock, facts and refusals.
#include <algorithm>
#include <cerrno>
#include <string>

#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "disk/sim_disk.h"
#include "record/run_state.h"

namespace {
int SimLockedDrive = -1;
}  // namespace
bool SimDiskRights = true;

// Assigning a fresh SimDrive to each slot drops recorded identities, claims and counters along
// with the settings, so nothing from earlier use can affect a later claim. Disk rights go back to
// granted.
void resetSimDrives() {
  for (SimDrive& drive : SimDrives) drive = SimDrive{};
  SimTrace.clear();
  SimLockedDrive = -1;
  SimDiskRights = true;
}

namespace {

// A slot without a device number gets one above 2^40, for example 1099511627779 for drive 3.
// Returning the plain 0 would make all such slots look like the same device as drive 0 in
// simIsSystemDrive.
uint64_t simDeviceOf(int drive) {
  const SimDrive& sim = SimDrives[drive];
  return sim.DeviceNumber != 0 ? sim.DeviceNumber
                               : (uint64_t{1} << 40) + static_cast<uint64_t>(drive);
}

bool validSimDrive(int drive) { return drive >= 0 && drive <= MaxDriveNumber; }

std::string simNodeOf(int drive) {
  const SimDrive& sim = SimDrives[drive];
  return sim.Node.empty() ? "/dev/sim" + std::to_string(drive) : sim.Node;
}

// "/dev/sim1p2": node, "p" and a partition number.
bool isPartitionOf(const std::string& path, const std::string& node) {
  // The two extra characters are the "p" and at least one digit, so "/dev/sim1p" fails. The length
  // test must come first because it also keeps path[node.size()] in range. "/dev/sim12p1" is no
  // partition of "/dev/sim1", since a "2" stands where the "p" must be.
  if (path.size() < node.size() + 2 || path.compare(0, node.size(), node) != 0 ||
      path[node.size()] != 'p') {
    return false;
  }
  return std::all_of(path.begin() + static_cast<std::ptrdiff_t>(node.size() + 1), path.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Drive 0 counts as the system disk even when absent. Another slot counts when flagged, or when it
// shares the device number of a present drive 0.
bool simIsSystemDrive(int drive) {
  return drive == 0 || SimDrives[drive].SystemDisk ||
         (SimDrives[0].Present && simDeviceOf(drive) == simDeviceOf(0));
}

}  // namespace

// The caller must pass a valid drive number, as the slot is indexed unchecked. A drive with no
// recorded identity passes unless it is the system disk.
int simWriteRefusal(int drive) {
  SimDrive& sim = SimDrives[drive];
  if (simIsSystemDrive(drive)) return StatusSystemDisk;
  if (!sim.IdentityRecorded) return StatusOk;
  if (sim.Stale || sim.Identity != sim.ClaimedIdentity ||
      sim.ReportedSectors != sim.ClaimedSectors) {
    // The mismatch is latched: putting the old identity back is not enough, and writes stay
    // refused until a matching claim or platformForgetDrive clears Stale.
    sim.Stale = true;
    return StatusOpenFailed;
  }
  return StatusOk;
}

// For an invalid or absent drive the result is false, yet facts still holds defaults with
// RefusalAbsent. True only means present, so callers must also read Refusal. The first matching
// reason wins: system disk, then partition, then not removable.
bool platformDriveFacts(int drive, DriveFacts* facts) {
  if (facts == nullptr) return false;
  *facts = DriveFacts{};
  facts->LogicalSectorBytes = 512;
  facts->Refusal = RefusalAbsent;
  if (!validSimDrive(drive) || !SimDrives[drive].Present) return false;
  const SimDrive& sim = SimDrives[drive];
  facts->Present = true;
  facts->Node = simNodeOf(drive);
  facts->ById = sim.ById;
  facts->Vendor = sim.Vendor;
  facts->Model = sim.Model;
  facts->Serial = sim.Identity;
  facts->Transport = sim.Transport;
  facts->Sectors = sim.GeometryFails ? 0 : sim.ReportedSectors;
  facts->LogicalSectorBytes = sim.LogicalSectorBytes;
  facts->Removable = sim.Removable;
  if (simIsSystemDrive(drive)) {
    facts->Refusal = RefusalSystemDisk;
  } else if (sim.Partition) {
    facts->Refusal = RefusalPartition;
  } else if (sim.Transport != "usb" && sim.Transport != "mmc" && !sim.Removable) {
    facts->Refusal = RefusalNotRemovable;
  } else {
    facts->Refusal = RefusalNone;
  }
  return true;
}

namespace {

uint64_t simFingerprint(const SimDrive& sim) {
  const auto zero = simPeek(sim, 0);
  const auto one = simPeek(sim, 1);
  return contentFingerprintValue(zero.data(), one.data());
}

// Claimed is cleared before any check, so a failed repeat claim also loses the earlier one. The
// identity is recorded only after the gone, system and in-use checks pass.
int simClaim(int drive, DriveInUse* inUse) {
  if (!validSimDrive(drive)) return DriveGone;
  SimDrive& sim = SimDrives[drive];
  ++sim.ClaimCount;
  sim.Claimed = false;
  if (!sim.Present || (sim.PulledAtTransfer != 0 && sim.TransferCount >= sim.PulledAtTransfer)) {
    return DriveGone;
  }
  if (simIsSystemDrive(drive)) return DriveBusy;
  if (sim.InUse.Use != DriveFree) {
    *inUse = sim.InUse;
    return sim.InUse.Use;
  }
  // Without an identity of its own a stick is told by its content, as
  // the real layer tells disks without a serial.
  const uint64_t fingerprint = sim.Identity.empty() ? simFingerprint(sim) : 0;
  // The first successful claim records what later ones must match. With an identity both
  // fingerprints are 0, so changed content does not matter; without one, changed content gives
  // DriveDifferent. Size is compared last, so DriveResized means the rest matched.
  if (sim.IdentityRecorded) {
    const int verdict = sim.Identity != sim.ClaimedIdentity         ? DriveDifferent
                        : fingerprint != sim.ClaimedFingerprint     ? DriveDifferent
                        : sim.ReportedSectors != sim.ClaimedSectors ? DriveResized
                                                                    : DriveFree;
    if (verdict != DriveFree) {
      sim.Stale = true;
      return verdict;
    }
  } else {
    sim.IdentityRecorded = true;
    sim.ClaimedIdentity = sim.Identity;
    sim.ClaimedFingerprint = fingerprint;
    sim.ClaimedSectors = sim.ReportedSectors;
  }
  sim.Stale = false;
  sim.Claimed = true;
  return DriveFree;
}

}  // namespace

int platformClaimDrive(int drive, DriveInUse* inUse) {
  DriveInUse unused;
  if (inUse == nullptr) inUse = &unused;
  *inUse = DriveInUse{};
  inUse->Use = simClaim(drive, inUse);
  return inUse->Use;
}

void platformReleaseDrive(int drive) {
  if (validSimDrive(drive)) SimDrives[drive].Claimed = false;
}

int platformOthersOnDrive(int drive, DriveInUse* inUse) {
  DriveInUse unused;
  if (inUse == nullptr) inUse = &unused;
  *inUse = DriveInUse{};
  if (!validSimDrive(drive) || !SimDrives[drive].Present) {
    inUse->Use = DriveGone;
    return DriveGone;
  }
  const SimDrive& sim = SimDrives[drive];
  // With OthersFromTransfer at 3, OthersThen is reported once TransferCount reaches 3, and it
  // takes precedence over InUse.
  if (sim.OthersFromTransfer != 0 && sim.TransferCount >= sim.OthersFromTransfer) {
    *inUse = sim.OthersThen;
  } else if (sim.InUse.Use != DriveFree) {
    *inUse = sim.InUse;
  }
  return inUse->Use;
}

// Returns 0 or an errno value, not one of the Status codes.
int platformLockStick(int drive, DriveInUse* holder) {
  if (!validSimDrive(drive) || !SimDrives[drive].Present) return ENODEV;
  // The other run goes unnamed here.
  if (SimDrives[drive].LockedByOtherRun) {
    if (holder != nullptr) *holder = DriveInUse{DriveBusy, "", "", "", "", 0};
    return EBUSY;
  }
  SimLockedDrive = drive;
  return 0;
}

bool platformLockHolderEnding(int /*fd*/) { return false; }

void platformUnlockStick() { SimLockedDrive = -1; }

int platformStickLockHolder(int drive, DriveInUse* holder) {
  DriveInUse unused;
  if (holder == nullptr) holder = &unused;
  *holder = DriveInUse{};
  if (!validSimDrive(drive) || !SimDrives[drive].LockedByOtherRun) return DriveFree;
  holder->Use = DriveBusy;
  return DriveBusy;
}

// The recorded identity is kept, because simWriteRefusal looks at Stale only when one exists.
void platformRefuseWrites(int drive) {
  if (!validSimDrive(drive)) return;
  SimDrives[drive].Claimed = false;
  SimDrives[drive].Stale = true;
}

// With the record gone, the next successful claim accepts whatever identity, content and size it
// finds.
void platformForgetDrive(int drive) {
  if (!validSimDrive(drive)) return;
  SimDrive& sim = SimDrives[drive];
  sim.Claimed = false;
  sim.IdentityRecorded = false;
  sim.ClaimedIdentity.clear();
  sim.ClaimedFingerprint = 0;
  sim.ClaimedSectors = 0;
  sim.Stale = false;
}

bool platformIsPartition(const std::string& path) {
  for (int drive = 0; drive <= MaxDriveNumber; ++drive) {
    if (!SimDrives[drive].Present) continue;
    const std::string node = simNodeOf(drive);
    if (path == node && SimDrives[drive].Partition) return true;
    if (isPartitionOf(path, node)) return true;
  }
  return false;
}

bool platformPathIsOnDrive(const std::string& path, int drive) {
  if (!validSimDrive(drive) || !SimDrives[drive].Present) return false;
  const DriveInUse& mounted = SimDrives[drive].InUse;
  if (mounted.Use != DriveMounted || mounted.MountPoint.empty()) return false;
  // The added slash keeps "/media/stick2/a" from matching a mount at "/media/stick".
  const std::string under = mounted.MountPoint + "/";
  return path == mounted.MountPoint || path.compare(0, under.size(), under) == 0;
}

int platformRereadPartitions(int drive) {
  if (!validSimDrive(drive) || !SimDrives[drive].Present) return StatusOpenFailed;
  if (simIsSystemDrive(drive)) return StatusSystemDisk;
  ++SimDrives[drive].RereadCount;
  return SimDrives[drive].RereadStatus;
}

bool platformHasDiskRights() { return SimDiskRights; }

// A configured OpenError outranks the read-only and pulled checks.
int platformOpenError(int drive, bool write) {
  if (!validSimDrive(drive) || !SimDrives[drive].Present) return ENODEV;
  const SimDrive& sim = SimDrives[drive];
  if (sim.OpenError != 0) return sim.OpenError;
  if (write && sim.ReadOnly) return EROFS;
  // This looks ahead to the coming transfer: with PulledAtTransfer at 3, opening fails once
  // TransferCount is 2, while simClaim reports the drive gone only at 3.
  if (sim.PulledAtTransfer != 0 && sim.TransferCount + 1 >= sim.PulledAtTransfer) return ENOMEDIUM;
  return 0;
}
