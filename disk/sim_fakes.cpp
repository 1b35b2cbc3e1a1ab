// The simulated flash behind the logical sectors: limbo, wrap-around,
// mirrored blocks, the write cache and the first-write controller.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "disk/sim_disk.h"
#include "record/mix.h"

namespace {

using Sector = std::array<uint8_t, 512>;

// Takes a physical sector, after wrapping and repeating, since LostRanges and RealSectors are both
// physical. The end of a range is not part of it.
bool inLimbo(const SimDrive& drive, uint64_t lba) {
  for (const auto& range : drive.LostRanges) {
    if (lba >= range.first && lba < range.second) return true;
  }
  return drive.RealSectors != 0 && lba >= drive.RealSectors;
}

// Wrapping comes first and repeating works on its result. With RepeatStart 100 and RepeatPeriod
// 50, sector 230 maps to 100 + 130 % 50 = 130.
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

// The cache is keyed by logical sector, so two logical sectors that map to the same lost place
// keep separate contents.
Sector readLost(const SimDrive& drive, uint64_t lba) {
  auto cached = drive.Cache.find(lba);
  return cached != drive.Cache.end() ? cached->second : fillSector(drive);
}

void writeLost(SimDrive& drive, uint64_t lba, const Sector& sector) {
  if (drive.WriteCacheSectors == 0) return;
  // The newest lost writes stay readable; rewriting one makes it newest.
  auto old = drive.CacheAgeOf.find(lba);
  // The old age must go, or the sector would have two ages and could be evicted by the stale one.
  if (old != drive.CacheAgeOf.end()) drive.CacheAge.erase(old->second);
  drive.Cache[lba] = sector;
  drive.CacheAge[++drive.CacheClock] = lba;
  drive.CacheAgeOf[lba] = drive.CacheClock;
  // A call adds at most one entry, so one eviction restores the limit. The smallest age is the
  // oldest write: with room for two, writes to sectors 1, 2, 1, 3 evict 2 and keep 1 and 3.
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

// A stored entry wins over the implicit one, even when it is NoUnit: that is how a unit that had
// flash at the start is known to have lost it.
uint64_t flashUnitOf(const SimDrive& drive, uint64_t unit) {
  auto found = drive.FlashUnitOf.find(unit);
  if (found != drive.FlashUnitOf.end()) return found->second;
  return unit < unitsAtStart(drive) ? unit : NoUnit;
}

// The reverse of flashUnitOf, with the same implicit start. The two maps must change together, as
// handOutUnit does.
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
  // Set to NoUnit instead of erased: without an entry, a unit from the start would fall back to
  // its implicit flash and share it with the new owner.
  if (owner != NoUnit) drive.FlashUnitOf[owner] = NoUnit;
  drive.FlashUnitOf[unit] = flash;
  drive.UnitOwner[flash] = unit;
  ++drive.UnitsHandedOut;
  // Both this and the ErasedUnits entry are needed: stored sectors would still show the old
  // owner's data, and without the entry the base pattern would come back.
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
  // This must follow handOutUnit, which may have just erased the unit and so changed what its
  // unwritten sectors read as. Content equal to that is not stored.
  if (sector == unwrittenFlash(drive, physical)) {
    drive.Flash.erase(physical);
  } else {
    drive.Flash[physical] = sector;
  }
}

Sector readLogical(const SimDrive& drive, uint64_t lba) {
  // The first-write controller replaces the whole mapping below, so wrapping, repeating and limbo
  // are not consulted.
  if (drive.FirstWriteFlashSectors != 0) return readFirstWrite(drive, lba);
  uint64_t physical = physicalOf(drive, lba);
  // Limbo is decided by the physical sector, but the cache is asked by the logical one.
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
  // Restoring the original content removes the entry, so a stick put back completely shows no
  // changed sectors.
  if (sector == simBaseSector(drive, physical)) {
    drive.Flash.erase(physical);
  } else {
    drive.Flash[physical] = sector;
  }
}

}  // namespace

Sector simBaseSector(const SimDrive& drive, uint64_t physical) {
  Sector sector;
  // Sector0 takes precedence over BaseFill, but for physical sector 0 only.
  if (physical == 0 && !drive.Sector0.empty()) {
    std::copy_n(drive.Sector0.begin(), std::min<size_t>(512, drive.Sector0.size()), sector.begin());
    return sector;
  }
  if (drive.BaseFill >= 0) {
    sector.fill(static_cast<uint8_t>(drive.BaseFill));
    return sector;
  }
  // The content depends only on seed and sector number, so it can be computed again at any time
  // instead of being stored. Each eight bytes come from mixing the previous state once more.
  uint64_t state = mixBits(drive.Seed * 0x100000001B3ULL ^ physical);
  for (size_t i = 0; i < 512; i += 8) {
    state = mixBits(state);
    std::memcpy(sector.data() + i, &state, 8);
  }
  return sector;
}

Sector simPeek(const SimDrive& drive, uint64_t lba) { return readLogical(drive, lba); }

void simPoke(SimDrive& drive, uint64_t lba, const uint8_t* data) { writeLogical(drive, lba, data); }
