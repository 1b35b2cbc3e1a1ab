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
  // When not 0: a write of several sectors reaches the flash in up to
  // four pieces, cut and ordered by a draw from this seed and the
  // transfer's number, as when the host splits a request and the stick
  // takes its parts as they arrive.
  uint64_t PieceOrderSeed = 0;
  bool ReadOnly = false;
  bool GeometryFails = false;
  std::set<uint64_t> FailingSectors;  // reads and writes give StatusIo
  // Writes touching these give StatusIo and change nothing; reads work.
  std::set<uint64_t> UnwritableSectors;
  // These read until a write reaches them, and give StatusIo to every
  // read after it: flash that breaks under the test.
  std::set<uint64_t> BreakOnWrite;
  std::set<uint64_t> Broken;  // those of them written
  // Fault injection over the whole run's transfers of this drive
  // (counted from 1): the FailAtTransfer-th fails with FailStatus.
  uint64_t FailAtTransfer = 0;
  int FailStatus = 5;
  // From this transfer on (counted from 1) the drive is gone: open fails.
  uint64_t PulledAtTransfer = 0;
  // The system refuses to open the drive with this errno: every transfer
  // gives 6 (a node without permission, a disk that refuses even root).
  int OpenError = 0;
  bool WritesSilentlyLost = false;
  // The pace of a real stick, for the demo: each transfer that reaches
  // the stick takes this long per request and per MiB (0: instant).
  uint32_t ReadRequestUs = 0;
  uint32_t WriteRequestUs = 0;
  uint32_t ReadUsPerMib = 0;
  uint32_t WriteUsPerMib = 0;
  // Stretches of logical sectors that go at a pace of their own (per MiB;
  // the request's own time stays): slow flash in the middle of a stick.
  struct Pace {
    uint64_t First;
    uint64_t Count;
    uint32_t WriteUsPerMib;
    uint32_t ReadUsPerMib;
  };
  std::vector<Pace> PaceRanges;
  // A fast write cache (when not 0): once this many sectors were written,
  // writes go at WriteUsPerMibFull instead.
  uint64_t FastWriteSectors = 0;
  uint32_t WriteUsPerMibFull = 0;
  uint64_t PacedWrites = 0;  // sectors written so far, for the above
  // Base content of unwritten sectors: a pattern (or, from 0 to 255, every
  // byte this value, as on a stick fresh from the factory), or this MBR for
  // sector 0.
  int BaseFill = -1;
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

  // How the drive list and the claim see the drive. The claim answers
  // InUse (Use DriveFree: nothing in the way); mounted, the files under
  // its mount point lie on the drive.
  DriveInUse InUse;
  uint64_t DeviceNumber = 0;  // 0: one of its own; drives with equal numbers are one device
  std::string Transport = "usb";
  // What the drive facts name it by; the node is /dev/simN when empty, and
  // the node with "p1", "p2" ... names its partitions.
  std::string Node, ById, Vendor, Model;
  bool Removable = true;
  uint32_t LogicalSectorBytes = 512;
  std::string Identity;     // changed: another stick is behind the drive now
  bool SystemDisk = false;  // a disk of the root file system
  bool Partition = false;   // a partition node, not a whole disk
  int RereadStatus = 0;     // what platformRereadPartitions answers
  // Another run holds the host-wide lock of this stick.
  bool LockedByOtherRun = false;
  // What platformOthersOnDrive finds from this transfer on (counted from
  // 1, 0: never): another program that opened the stick meanwhile.
  uint64_t OthersFromTransfer = 0;
  DriveInUse OthersThen;
  // Claim state.
  bool Claimed = false;  // the lock is held
  bool IdentityRecorded = false;
  std::string ClaimedIdentity;
  uint64_t ClaimedFingerprint = 0;  // of sectors 0 and 1, for a stick without Identity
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

  // A controller that hands out a unit of its flash to a unit of sectors on
  // the first write there (when FirstWriteFlashSectors is not 0), in order,
  // until the flash is used up. After that a write to a unit without flash
  // is lost as in limbo (the write cache above included), or, with
  // FirstWriteTakesOldest, the unit handed out longest ago is erased and
  // given to it: the sectors that had it read as never written again.
  // Sectors without flash read LimboFill, and so do the sectors of a unit
  // just handed out until written. The first FirstWriteUsedUnits units have
  // their flash from the start, in order, with the usual pattern on it: what
  // was on the stick. RealSectors, WrapSectors, Repeat* and LostRanges do not
  // apply to it; simChangedSectors does not see its erasing (compare simPeek).
  uint64_t FirstWriteFlashSectors = 0;
  uint64_t FirstWriteUnitSectors = 2048;  // not 0
  bool FirstWriteTakesOldest = false;
  uint64_t FirstWriteUsedUnits = 0;
  // Its state: what changed since the start.
  std::unordered_map<uint64_t, uint64_t> FlashUnitOf;  // logical unit -> flash unit
  std::unordered_map<uint64_t, uint64_t> UnitOwner;    // flash unit -> logical unit
  std::set<uint64_t> ErasedUnits;                      // flash units handed out anew
  uint64_t UnitsHandedOut = 0;                         // after the start
};

constexpr int StatusIo = 5;

extern SimDrive SimDrives[16];
// What platformHasDiskRights answers: the process may open disks.
extern bool SimDiskRights;
extern std::vector<SimTransfer> SimTrace;

void resetSimDrives();

// The content a physical sector had before the run (never written).
std::array<uint8_t, 512> simBaseSector(const SimDrive& drive, uint64_t physical);
// What the stick holds now at a logical sector, as a read would see it,
// without counting as a transfer.
std::array<uint8_t, 512> simPeek(const SimDrive& drive, uint64_t lba);
// Changes a logical sector as a write would, without a transfer: another
// program, or another stick's content.
void simPoke(SimDrive& drive, uint64_t lba, const uint8_t* data);
// Physical sectors whose content differs from what they held before.
std::vector<uint64_t> simChangedSectors(const SimDrive& drive);
// An MBR with one partition of the given start and size.
std::vector<uint8_t> simMbr(uint32_t start, uint32_t sectors);

// Before a write: StatusSystemDisk for drive 0 and any drive that is the
// same device or a system disk, 6 for another stick than the one claimed
// (and every write after it until a claim), else StatusOk.
int simWriteRefusal(int drive);
