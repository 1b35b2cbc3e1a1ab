// The contract's bench on the simulated drives: a stick is a SimDrive, its
// content is read and changed with simPeek and simPoke, and what holds it
// is what its claim is set to answer.
#include <string>

#include "disk/sim_disk.h"
#include "disk_contract.h"
#include "record/le_bytes.h"
#include "record/mbr_layout.h"
#include "record/run_state.h"

namespace {

// A drive without a name of its own gets one from its number, such as /dev/sim1 for drive 1.
std::string nodeOf(int drive) {
  const SimDrive& sim = SimDrives[drive];
  return sim.Node.empty() ? "/dev/sim" + std::to_string(drive) : sim.Node;
}

// Builds the same layout as the loop devices get: 8192 sectors from 2048, then from 10240 to the
// end, so 16384 sectors leave 6144 for the second. A partitioned stick must be larger than 10240
// sectors.
SimDrive simStick(const BenchStick& stick, uint64_t seed) {
  SimDrive sim;
  sim.Present = true;
  sim.ReportedSectors = stick.Sectors;
  sim.LogicalSectorBytes = stick.LogicalSectorBytes;
  sim.Seed = seed;
  if (stick.Partitioned) {
    sim.Sector0 = simMbr(2048, 8192);
    uint8_t* second = &sim.Sector0[MbrTableOffset + MbrEntryBytes];
    second[MbrEntryTypeOffset] = 0x82;
    putLe32(second + MbrEntryStartOffset, 10240);
    putLe32(second + MbrEntrySizeOffset, static_cast<uint32_t>(stick.Sectors - 10240));
  }
  return sim;
}

}  // namespace

// An empty answer means available, so the rows are never skipped here.
std::string benchUnavailable() { return ""; }

void benchSetUp() { resetSimDrives(); }

void benchTearDown() { resetSimDrives(); }

bool benchAddSystemDisk(const BenchStick& disk) {
  SimDrives[0] = simStick(disk, 1000);
  SimDrives[0].Transport = "sata";
  SimDrives[0].Removable = false;
  SimDrives[0].DeviceNumber = 0x800;
  return true;
}

// The seed follows the drive number, 1002 for drive 2, so no two sticks share one with each other
// or with the system disk's 1000.
bool benchAddStick(int drive, const BenchStick& stick) {
  SimDrives[drive] = simStick(stick, 1000 + static_cast<uint64_t>(drive));
  return true;
}

// Copies drive 0 as it is now, so benchAddSystemDisk must come first. DeviceNumber stays equal and
// only the node differs.
bool benchAddSystemDiskAgain(int drive) {
  SimDrives[drive] = SimDrives[0];
  SimDrives[drive].Node = "/dev/disk/by-id/ata-System_Disk";
  return true;
}

Bytes benchPeek(int drive, uint64_t lba, uint64_t count) {
  Bytes data;
  for (uint64_t i = 0; i < count; ++i) {
    const auto sector = simPeek(SimDrives[drive], lba + i);
    data.insert(data.end(), sector.begin(), sector.end());
  }
  return data;
}

// Goes by whole sectors: bytes after the last full one are not written.
bool benchPoke(int drive, uint64_t lba, const Bytes& data) {
  for (uint64_t i = 0; i < data.size() / SectorSize; ++i) {
    simPoke(SimDrives[drive], lba + i, &data[i * SectorSize]);
  }
  return true;
}

bool benchSetReadOnly(int drive, bool readOnly) {
  SimDrives[drive].ReadOnly = readOnly;
  return true;
}

// Nothing is really mounted: the record set here is what the claim answers, and expected gets the
// same one. DriveBusy sets the use alone and names nothing.
bool benchPutInUse(int drive, int use, DriveInUse* expected) {
  DriveInUse inUse;
  inUse.Use = use;
  if (use == DriveMounted) {
    inUse.Node = nodeOf(drive) + "p1";
    inUse.MountPoint = "/media/stick" + std::to_string(drive);
  } else if (use == DriveSwap) {
    inUse.Node = nodeOf(drive) + "p2";
  }
  SimDrives[drive].InUse = inUse;
  *expected = inUse;
  return true;
}

void benchTakeOutOfUse(int drive) { SimDrives[drive].InUse = DriveInUse{}; }

std::string benchDiskPath(int drive) { return nodeOf(drive); }

std::string benchPartitionPath(int drive) { return nodeOf(drive) + "p1"; }

std::string benchHostPath() { return "/tmp"; }
