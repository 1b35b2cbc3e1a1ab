// Simulated drives behind the same backend seam as the real device layer.
#include "disk/sim_disk.h"

#include <algorithm>
#include <cstring>

#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "record/mix.h"

SimDrive SimDrives[16];
std::vector<SimTransfer> SimTrace;

namespace {

using Sector = std::array<uint8_t, 512>;

bool inLimbo(const SimDrive& drive, uint64_t lba) {
  for (const auto& range : drive.LostRanges) {
    if (lba >= range.first && lba < range.second) return true;
  }
  return drive.RealSectors != 0 && lba >= drive.RealSectors;
}

bool failsFrom(uint64_t from, uint64_t lba, uint32_t count) {
  return from != 0 && lba + count > from;
}

uint64_t physicalOf(const SimDrive& drive, uint64_t lba) {
  uint64_t physical = lba;
  if (drive.WrapSectors != 0) physical %= drive.WrapSectors;
  if (drive.RepeatPeriod != 0 && physical >= drive.RepeatStart) {
    physical = drive.RepeatStart + (physical - drive.RepeatStart) % drive.RepeatPeriod;
  }
  return physical;
}

Sector readPhysical(const SimDrive& drive, uint64_t physical) {
  auto found = drive.Flash.find(physical);
  return found != drive.Flash.end() ? found->second : simBaseSector(drive, physical);
}

Sector readLogical(const SimDrive& drive, uint64_t lba) {
  uint64_t physical = physicalOf(drive, lba);
  if (inLimbo(drive, physical)) {
    auto cached = drive.Cache.find(lba);
    if (cached != drive.Cache.end()) return cached->second;
    Sector fill;
    fill.fill(static_cast<uint8_t>(drive.LimboFill));
    return fill;
  }
  return readPhysical(drive, physical);
}

void writeLogical(SimDrive& drive, uint64_t lba, const uint8_t* data) {
  Sector sector;
  std::memcpy(sector.data(), data, 512);
  uint64_t physical = physicalOf(drive, lba);
  if (inLimbo(drive, physical)) {
    if (drive.WriteCacheSectors == 0) return;
    // The newest lost writes stay readable; rewriting one makes it newest.
    auto old = drive.CacheAgeOf.find(lba);
    if (old != drive.CacheAgeOf.end()) drive.CacheAge.erase(old->second);
    drive.Cache[lba] = sector;
    drive.CacheAge[++drive.CacheClock] = lba;
    drive.CacheAgeOf[lba] = drive.CacheClock;
    if (drive.CacheAge.size() > drive.WriteCacheSectors) {
      uint64_t evicted = drive.CacheAge.begin()->second;
      drive.Cache.erase(evicted);
      drive.CacheAgeOf.erase(evicted);
      drive.CacheAge.erase(drive.CacheAge.begin());
    }
    return;
  }
  if (sector == simBaseSector(drive, physical)) {
    drive.Flash.erase(physical);
  } else {
    drive.Flash[physical] = sector;
  }
}

int transferStatus(SimDrive& drive, uint64_t lba, uint32_t count, bool write) {
  ++drive.TransferCount;
  if (!drive.Present) return StatusOpenFailed;
  if (drive.PulledAtTransfer != 0 && drive.TransferCount >= drive.PulledAtTransfer) {
    return StatusOpenFailed;
  }
  if (drive.FailAtTransfer != 0 && drive.TransferCount == drive.FailAtTransfer) {
    return drive.FailStatus;
  }
  if (lba >= drive.ReportedSectors || count > drive.ReportedSectors - lba) return StatusIo;
  for (uint64_t s = lba; s < lba + count; ++s) {
    if (drive.FailingSectors.count(s) != 0) return StatusIo;
  }
  if (failsFrom(write ? drive.WriteErrorsFrom : drive.ReadErrorsFrom, lba, count)) return StatusIo;
  if (write && drive.ReadOnly) return StatusWriteProtected;
  return StatusOk;
}

}  // namespace

void resetSimDrives() {
  for (SimDrive& drive : SimDrives) drive = SimDrive{};
  SimTrace.clear();
}

Sector simBaseSector(const SimDrive& drive, uint64_t physical) {
  Sector sector;
  if (physical == 0 && !drive.Sector0.empty()) {
    std::copy_n(drive.Sector0.begin(), std::min<size_t>(512, drive.Sector0.size()), sector.begin());
    return sector;
  }
  uint64_t state = mixBits(drive.Seed * 0x100000001B3ULL ^ physical);
  for (size_t i = 0; i < 512; i += 8) {
    state = mixBits(state);
    std::memcpy(sector.data() + i, &state, 8);
  }
  return sector;
}

Sector simPeek(const SimDrive& drive, uint64_t lba) { return readLogical(drive, lba); }

std::vector<uint64_t> simChangedSectors(const SimDrive& drive) {
  std::vector<uint64_t> changed;
  for (const auto& entry : drive.Flash) changed.push_back(entry.first);
  return changed;
}

std::vector<uint8_t> simMbr(uint32_t start, uint32_t sectors) {
  std::vector<uint8_t> mbr(512, 0);
  for (int i = 0; i < 440; ++i) mbr[static_cast<size_t>(i)] = static_cast<uint8_t>(0x33 + i);
  mbr[446] = 0x80;
  mbr[450] = 0x0C;
  for (size_t i = 0; i < 4; ++i) {
    mbr[454 + i] = static_cast<uint8_t>(start >> (8 * i));
    mbr[458 + i] = static_cast<uint8_t>(sectors >> (8 * i));
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

int platformTransfer(int drive, uint64_t lba, uint32_t count, uint8_t* data, bool write) {
  SimDrive& sim = SimDrives[drive];
  int status = transferStatus(sim, lba, count, write);
  if (write && status != StatusOpenFailed) {
    const int refusal = simWriteRefusal(drive);
    if (refusal != StatusOk) status = refusal;
  }
  SimTrace.push_back({drive, lba, count, write, status});
  if (status != StatusOk) {
    if (sim.OnTransfer) sim.OnTransfer(SimTrace.back());
    return status;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (write) {
      if (!sim.WritesSilentlyLost) writeLogical(sim, lba + i, data + size_t{i} * 512);
    } else {
      if (sim.ReadEvictsCache && sim.Cache.count(lba + i) == 0) {
        sim.Cache.clear();
        sim.CacheAge.clear();
        sim.CacheAgeOf.clear();
      }
      Sector sector = readLogical(sim, lba + i);
      std::memcpy(data + size_t{i} * 512, sector.data(), 512);
    }
  }
  if (sim.OnTransfer) sim.OnTransfer(SimTrace.back());
  return StatusOk;
}

bool platformSectorCount(int drive, uint64_t* sectors) {
  const SimDrive& sim = SimDrives[drive];
  if (!sim.Present || sim.GeometryFails) return false;
  *sectors = sim.ReportedSectors;
  return true;
}

namespace {

uint64_t simDeviceOf(int drive) {
  const SimDrive& sim = SimDrives[drive];
  return sim.DeviceNumber != 0 ? sim.DeviceNumber
                               : (uint64_t{1} << 40) + static_cast<uint64_t>(drive);
}

bool validSimDrive(int drive) { return drive >= 0 && drive <= MaxDriveNumber; }

bool simIsSystemDrive(int drive) {
  return drive == 0 || SimDrives[drive].SystemDisk ||
         (SimDrives[0].Present && simDeviceOf(drive) == simDeviceOf(0));
}

}  // namespace

int simWriteRefusal(int drive) {
  SimDrive& sim = SimDrives[drive];
  if (simIsSystemDrive(drive)) return StatusSystemDisk;
  if (!sim.IdentityRecorded) return StatusOk;
  if (sim.Stale || sim.Identity != sim.ClaimedIdentity ||
      sim.ReportedSectors != sim.ClaimedSectors) {
    sim.Stale = true;
    return StatusOpenFailed;
  }
  return StatusOk;
}

bool platformDriveFacts(int drive, DriveFacts* facts) {
  if (facts == nullptr) return false;
  *facts = DriveFacts{};
  facts->LogicalSectorBytes = 512;
  facts->Refusal = RefusalAbsent;
  if (!validSimDrive(drive) || !SimDrives[drive].Present) return false;
  const SimDrive& sim = SimDrives[drive];
  facts->Present = true;
  facts->Node = sim.Node.empty() ? "/dev/sim" + std::to_string(drive) : sim.Node;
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

int platformClaimDrive(int drive, std::string* detail) {
  if (detail != nullptr) detail->clear();
  if (!validSimDrive(drive)) return DriveGone;
  SimDrive& sim = SimDrives[drive];
  ++sim.ClaimCount;
  sim.Claimed = false;
  if (!sim.Present || (sim.PulledAtTransfer != 0 && sim.TransferCount >= sim.PulledAtTransfer)) {
    return DriveGone;
  }
  if (simIsSystemDrive(drive)) return DriveBusy;
  if (sim.Use != DriveFree) {
    if (detail != nullptr) *detail = sim.UseDetail;
    return sim.Use;
  }
  if (sim.IdentityRecorded) {
    const int verdict = sim.Identity != sim.ClaimedIdentity         ? DriveDifferent
                        : sim.ReportedSectors != sim.ClaimedSectors ? DriveResized
                                                                    : DriveFree;
    if (verdict != DriveFree) {
      sim.Stale = true;
      return verdict;
    }
  } else {
    sim.IdentityRecorded = true;
    sim.ClaimedIdentity = sim.Identity;
    sim.ClaimedSectors = sim.ReportedSectors;
  }
  sim.Stale = false;
  sim.Claimed = true;
  return DriveFree;
}

void platformReleaseDrive(int drive) {
  if (validSimDrive(drive)) SimDrives[drive].Claimed = false;
}

void platformForgetDrive(int drive) {
  if (!validSimDrive(drive)) return;
  SimDrive& sim = SimDrives[drive];
  sim.Claimed = false;
  sim.IdentityRecorded = false;
  sim.ClaimedIdentity.clear();
  sim.ClaimedSectors = 0;
  sim.Stale = false;
}

int platformRereadPartitions(int drive) {
  if (!validSimDrive(drive) || !SimDrives[drive].Present) return StatusOpenFailed;
  if (simIsSystemDrive(drive)) return StatusSystemDisk;
  ++SimDrives[drive].RereadCount;
  return SimDrives[drive].RereadStatus;
}
