// Simulated drives for the tests and the demo: each of drives 0..15 is
// absent or a stick described by a few numbers, with every transfer
// recorded. Sectors never written hold a fixed pattern derived from the
// drive and sector number, so a whole stick can be compared cheaply.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "disk/disk_backend.h"

struct SimTransfer {
  int Drive;
  uint64_t Lba;
  uint32_t Count;
  bool Write;
  int Status;
};

struct SimDrive {
  bool Present = false;
  uint64_t ReportedSectors = 0;  // the size the controller claims
  // Where the flash really is. Physical address of a logical sector:
  //  - at or past RealSectors (when not 0): limbo, writes lost, reads give
  //    LimboFill bytes (or the cached sector, see below);
  //  - with WrapSectors (when not 0): lba % WrapSectors;
  //  - with RepeatStart/RepeatPeriod (when not 0): lba at or past
  //    RepeatStart maps to RepeatStart + (lba - RepeatStart) % RepeatPeriod.
  uint64_t RealSectors = 0;
  uint64_t WrapSectors = 0;
  uint64_t RepeatStart = 0;
  uint64_t RepeatPeriod = 0;
  int LimboFill = 0x00;
  // Lost writes are held in a cache of this many sectors (newest kept);
  // reads are answered from it and do not evict.
  uint32_t WriteCacheSectors = 0;
  // A cache that a read of any other sector empties.
  bool ReadEvictsCache = false;
  bool ReadOnly = false;
  bool GeometryFails = false;
  std::set<uint64_t> FailingSectors;  // reads and writes give StatusIo
  // Fault injection over the whole run's transfers of this drive
  // (counted from 1): the FailAtTransfer-th fails with FailStatus.
  uint64_t FailAtTransfer = 0;
  int FailStatus = 5;
  // From this transfer on (counted from 1) the drive is gone: open fails.
  uint64_t PulledAtTransfer = 0;
  bool WritesSilentlyLost = false;
  // Base content of unwritten sectors: a pattern, or this MBR for sector 0.
  std::vector<uint8_t> Sector0;
  uint64_t Seed = 1;

  // Called after every transfer of this drive (tests look at the screen).
  std::function<void(const SimTransfer&)> OnTransfer;

  // Internal state.
  std::unordered_map<uint64_t, std::array<uint8_t, 512>> Flash;  // physical sectors written
  std::map<uint64_t, std::array<uint8_t, 512>> Cache;            // by logical sector
  std::map<uint64_t, uint64_t> CacheAge;                         // age -> logical sector
  std::map<uint64_t, uint64_t> CacheAgeOf;                       // logical sector -> age
  uint64_t CacheClock = 0;
  uint64_t TransferCount = 0;

  // How the drive list and the claim see the drive.
  int Use = DriveFree;  // what a claim answers (DriveFree: nothing in the way)
  std::string UseDetail;
  uint64_t DeviceNumber = 0;  // 0: one of its own; drives with equal numbers are one device
  std::string Transport = "usb";
  // What the drive facts name it by; the node is /dev/simN when empty.
  std::string Node, ById, Vendor, Model;
  bool Removable = true;
  uint32_t LogicalSectorBytes = 512;
  std::string Identity;     // changed: another stick is behind the drive now
  bool SystemDisk = false;  // a disk of the root file system
  bool Partition = false;   // a partition node, not a whole disk
  int RereadStatus = 0;     // what platformRereadPartitions answers
  // Claim state.
  bool Claimed = false;  // the lock is held
  bool IdentityRecorded = false;
  std::string ClaimedIdentity;
  uint64_t ClaimedSectors = 0;
  bool Stale = false;  // a write met another stick: none until a claim
  uint32_t ClaimCount = 0;
  uint32_t RereadCount = 0;

  // Stretches of physical sectors [first, end) that lose writes as limbo
  // does, wherever they lie (a stick that keeps its start and its end).
  std::vector<std::pair<uint64_t, uint64_t>> LostRanges;
  // Transfers touching a sector at or past these (when not 0) fail with
  // StatusIo: reads, writes.
  uint64_t ReadErrorsFrom = 0;
  uint64_t WriteErrorsFrom = 0;
};

constexpr int StatusIo = 5;

extern SimDrive SimDrives[16];
extern std::vector<SimTransfer> SimTrace;

void resetSimDrives();

// The content a physical sector had before the run (never written).
std::array<uint8_t, 512> simBaseSector(const SimDrive& drive, uint64_t physical);
// What the stick holds now at a logical sector, as a read would see it,
// without counting as a transfer.
std::array<uint8_t, 512> simPeek(const SimDrive& drive, uint64_t lba);
// Physical sectors whose content differs from what they held before.
std::vector<uint64_t> simChangedSectors(const SimDrive& drive);
// An MBR with one partition of the given start and size.
std::vector<uint8_t> simMbr(uint32_t start, uint32_t sectors);

// Before a write: StatusSystemDisk for drive 0 and any drive that is the
// same device or a system disk, 6 for another stick than the one claimed
// (and every write after it until a claim), else StatusOk.
int simWriteRefusal(int drive);
