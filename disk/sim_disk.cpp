// Simulated drives behind the same backend seam as the real device layer.
#include "disk/sim_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <numeric>

#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "record/le_bytes.h"
#include "record/mbr_layout.h"
#include "record/mix.h"
#include "record/run_state.h"

SimDrive SimDrives[16];

namespace {
int SimLockedDrive = -1;
}  // namespace
bool SimDiskRights = true;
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

Sector fillSector(const SimDrive& drive) {
  Sector fill;
  fill.fill(static_cast<uint8_t>(drive.LimboFill));
  return fill;
}

Sector readLost(const SimDrive& drive, uint64_t lba) {
  auto cached = drive.Cache.find(lba);
  return cached != drive.Cache.end() ? cached->second : fillSector(drive);
}

void writeLost(SimDrive& drive, uint64_t lba, const Sector& sector) {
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
}

// The first-write controller. Units handed out at the start are implicit:
// FlashUnitOf and UnitOwner hold only what changed since.
constexpr uint64_t NoUnit = UINT64_MAX;

uint64_t flashUnits(const SimDrive& drive) {
  return drive.FirstWriteFlashSectors / drive.FirstWriteUnitSectors;
}

uint64_t unitsAtStart(const SimDrive& drive) {
  return std::min(drive.FirstWriteUsedUnits, flashUnits(drive));
}

uint64_t flashUnitOf(const SimDrive& drive, uint64_t unit) {
  auto found = drive.FlashUnitOf.find(unit);
  if (found != drive.FlashUnitOf.end()) return found->second;
  return unit < unitsAtStart(drive) ? unit : NoUnit;
}

uint64_t ownerOf(const SimDrive& drive, uint64_t flash) {
  auto found = drive.UnitOwner.find(flash);
  if (found != drive.UnitOwner.end()) return found->second;
  return flash < unitsAtStart(drive) ? flash : NoUnit;
}

// The flash a write to this unit lands on: its own, else a unit handed out
// now (erased), else NoUnit: the flash is used up and the write is lost.
uint64_t handOutUnit(SimDrive& drive, uint64_t unit) {
  uint64_t flash = flashUnitOf(drive, unit);
  if (flash != NoUnit) return flash;
  const uint64_t units = flashUnits(drive);
  const uint64_t handedOut = unitsAtStart(drive) + drive.UnitsHandedOut;
  if (units == 0 || (handedOut >= units && !drive.FirstWriteTakesOldest)) return NoUnit;
  // In order, so the next in that order is the one handed out longest ago.
  flash = handedOut % units;
  const uint64_t owner = ownerOf(drive, flash);
  if (owner != NoUnit) drive.FlashUnitOf[owner] = NoUnit;
  drive.FlashUnitOf[unit] = flash;
  drive.UnitOwner[flash] = unit;
  ++drive.UnitsHandedOut;
  for (uint64_t i = 0; i < drive.FirstWriteUnitSectors; ++i) {
    drive.Flash.erase(flash * drive.FirstWriteUnitSectors + i);
  }
  drive.ErasedUnits.insert(flash);
  return flash;
}

Sector unwrittenFlash(const SimDrive& drive, uint64_t physical) {
  return drive.ErasedUnits.count(physical / drive.FirstWriteUnitSectors) != 0
             ? fillSector(drive)
             : simBaseSector(drive, physical);
}

Sector readFirstWrite(const SimDrive& drive, uint64_t lba) {
  const uint64_t flash = flashUnitOf(drive, lba / drive.FirstWriteUnitSectors);
  if (flash == NoUnit) return readLost(drive, lba);
  const uint64_t physical = flash * drive.FirstWriteUnitSectors + lba % drive.FirstWriteUnitSectors;
  auto found = drive.Flash.find(physical);
  return found != drive.Flash.end() ? found->second : unwrittenFlash(drive, physical);
}

void writeFirstWrite(SimDrive& drive, uint64_t lba, const Sector& sector) {
  const uint64_t flash = handOutUnit(drive, lba / drive.FirstWriteUnitSectors);
  if (flash == NoUnit) {
    writeLost(drive, lba, sector);
    return;
  }
  const uint64_t physical = flash * drive.FirstWriteUnitSectors + lba % drive.FirstWriteUnitSectors;
  if (sector == unwrittenFlash(drive, physical)) {
    drive.Flash.erase(physical);
  } else {
    drive.Flash[physical] = sector;
  }
}

Sector readLogical(const SimDrive& drive, uint64_t lba) {
  if (drive.FirstWriteFlashSectors != 0) return readFirstWrite(drive, lba);
  uint64_t physical = physicalOf(drive, lba);
  if (inLimbo(drive, physical)) return readLost(drive, lba);
  return readPhysical(drive, physical);
}

void writeLogical(SimDrive& drive, uint64_t lba, const uint8_t* data) {
  Sector sector;
  std::memcpy(sector.data(), data, 512);
  if (drive.FirstWriteFlashSectors != 0) {
    writeFirstWrite(drive, lba, sector);
    return;
  }
  uint64_t physical = physicalOf(drive, lba);
  if (inLimbo(drive, physical)) {
    writeLost(drive, lba, sector);
    return;
  }
  if (sector == simBaseSector(drive, physical)) {
    drive.Flash.erase(physical);
  } else {
    drive.Flash[physical] = sector;
  }
}

// The order in which the sectors of a write reach the flash.
std::vector<uint32_t> landingOrder(const SimDrive& drive, uint32_t count) {
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  if (drive.PieceOrderSeed == 0 || count < 2) return order;
  uint64_t draw = mixBits(drive.PieceOrderSeed ^ mixBits(drive.TransferCount));
  std::vector<uint32_t> cuts = {0, count};
  for (int i = 0; i < 3; ++i) {
    draw = mixBits(draw);
    cuts.push_back(1 + static_cast<uint32_t>(draw % (count - 1)));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<std::pair<uint32_t, uint32_t>> pieces;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) pieces.emplace_back(cuts[i], cuts[i + 1]);
  for (size_t i = pieces.size(); i > 1; --i) {
    draw = mixBits(draw);
    std::swap(pieces[i - 1], pieces[draw % i]);
  }
  order.clear();
  for (const auto& piece : pieces) {
    for (uint32_t i = piece.first; i < piece.second; ++i) order.push_back(i);
  }
  return order;
}

int transferStatus(SimDrive& drive, uint64_t lba, uint32_t count, bool write) {
  ++drive.TransferCount;
  if (!drive.Present || drive.OpenError != 0) return StatusOpenFailed;
  if (drive.PulledAtTransfer != 0 && drive.TransferCount >= drive.PulledAtTransfer) {
    return StatusOpenFailed;
  }
  if (drive.FailAtTransfer != 0 && drive.TransferCount == drive.FailAtTransfer) {
    return drive.FailStatus;
  }
  if (lba >= drive.ReportedSectors || count > drive.ReportedSectors - lba) return StatusIo;
  for (uint64_t s = lba; s < lba + count; ++s) {
    if (drive.FailingSectors.count(s) != 0) return StatusIo;
    if (write ? drive.UnwritableSectors.count(s) != 0 : drive.Broken.count(s) != 0) return StatusIo;
  }
  if (failsFrom(write ? drive.WriteErrorsFrom : drive.ReadErrorsFrom, lba, count)) return StatusIo;
  if (write && drive.ReadOnly) return StatusWriteProtected;
  return StatusOk;
}

// As long as the stick would take for it; nothing for an instant stick.
void takeTime(const SimDrive& drive, uint32_t count, bool write) {
  uint64_t us = write ? drive.WriteRequestUs : drive.ReadRequestUs;
  us += uint64_t{count} * (write ? drive.WriteUsPerMib : drive.ReadUsPerMib) / 2048;
  if (us == 0) return;
  timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
  // A signal cuts the wait short; it is noted, and the run ends soon.
  nanosleep(&left, nullptr);
}

}  // namespace

void resetSimDrives() {
  for (SimDrive& drive : SimDrives) drive = SimDrive{};
  SimTrace.clear();
  SimLockedDrive = -1;
  SimDiskRights = true;
}

Sector simBaseSector(const SimDrive& drive, uint64_t physical) {
  Sector sector;
  if (physical == 0 && !drive.Sector0.empty()) {
    std::copy_n(drive.Sector0.begin(), std::min<size_t>(512, drive.Sector0.size()), sector.begin());
    return sector;
  }
  if (drive.BaseFill >= 0) {
    sector.fill(static_cast<uint8_t>(drive.BaseFill));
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

void simPoke(SimDrive& drive, uint64_t lba, const uint8_t* data) { writeLogical(drive, lba, data); }

std::vector<uint64_t> simChangedSectors(const SimDrive& drive) {
  std::vector<uint64_t> changed;
  for (const auto& entry : drive.Flash) changed.push_back(entry.first);
  return changed;
}

std::vector<uint8_t> simMbr(uint32_t start, uint32_t sectors) {
  std::vector<uint8_t> mbr(512, 0);
  for (int i = 0; i < 440; ++i) mbr[static_cast<size_t>(i)] = static_cast<uint8_t>(0x33 + i);
  mbr[MbrTableOffset + MbrEntryBootFlagOffset] = 0x80;
  mbr[MbrTableOffset + MbrEntryTypeOffset] = 0x0C;
  putLe32(&mbr[MbrPartitionStartOffset], start);
  putLe32(&mbr[MbrPartitionSizeOffset], sectors);
  mbr[MbrSignatureOffset] = MbrSignature[0];
  mbr[MbrSignatureOffset + 1] = MbrSignature[1];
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
  if (status == StatusOk) takeTime(sim, count, write);
  if (status != StatusOk) {
    if (sim.OnTransfer) sim.OnTransfer(SimTrace.back());
    return status;
  }
  if (write) {
    for (auto s = sim.BreakOnWrite.lower_bound(lba);
         s != sim.BreakOnWrite.end() && *s < lba + count; ++s) {
      sim.Broken.insert(*s);
    }
    if (!sim.WritesSilentlyLost) {
      for (uint32_t i : landingOrder(sim, count))
        writeLogical(sim, lba + i, data + size_t{i} * 512);
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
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

int platformReadSample(int drive, const uint64_t* lbas, uint32_t count, uint8_t* data,
                       int* statuses) {
  SimDrive& sim = SimDrives[drive];
  if (!sim.Present || (sim.PulledAtTransfer != 0 && sim.TransferCount >= sim.PulledAtTransfer)) {
    return StatusOpenFailed;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t lba = lbas[i];
    bool fails = lba >= sim.ReportedSectors || sim.FailingSectors.count(lba) != 0 ||
                 sim.Broken.count(lba) != 0 || failsFrom(sim.ReadErrorsFrom, lba, 1);
    statuses[i] = fails ? StatusIo : StatusOk;
    if (fails) continue;
    if (sim.ReadEvictsCache && sim.Cache.count(lba) == 0) {
      sim.Cache.clear();
      sim.CacheAge.clear();
      sim.CacheAgeOf.clear();
    }
    Sector sector = readLogical(sim, lba);
    std::memcpy(data + size_t{i} * 512, sector.data(), 512);
  }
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

std::string simNodeOf(int drive) {
  const SimDrive& sim = SimDrives[drive];
  return sim.Node.empty() ? "/dev/sim" + std::to_string(drive) : sim.Node;
}

// "/dev/sim1p2": node, "p" and a partition number.
bool isPartitionOf(const std::string& path, const std::string& node) {
  if (path.size() < node.size() + 2 || path.compare(0, node.size(), node) != 0 ||
      path[node.size()] != 'p') {
    return false;
  }
  return std::all_of(path.begin() + static_cast<std::ptrdiff_t>(node.size() + 1), path.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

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
  const Sector zero = readLogical(sim, 0);
  const Sector one = readLogical(sim, 1);
  return contentFingerprintValue(zero.data(), one.data());
}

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
  if (sim.OthersFromTransfer != 0 && sim.TransferCount >= sim.OthersFromTransfer) {
    *inUse = sim.OthersThen;
  } else if (sim.InUse.Use != DriveFree) {
    *inUse = sim.InUse;
  }
  return inUse->Use;
}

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

void platformRefuseWrites(int drive) {
  if (!validSimDrive(drive)) return;
  SimDrives[drive].Claimed = false;
  SimDrives[drive].Stale = true;
}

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

int platformOpenError(int drive, bool write) {
  if (!validSimDrive(drive) || !SimDrives[drive].Present) return ENODEV;
  const SimDrive& sim = SimDrives[drive];
  if (sim.OpenError != 0) return sim.OpenError;
  if (write && sim.ReadOnly) return EROFS;
  if (sim.PulledAtTransfer != 0 && sim.TransferCount + 1 >= sim.PulledAtTransfer) return ENOMEDIUM;
  return 0;
}
