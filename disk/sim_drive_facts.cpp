// The drive facts and claims of the simulated drives. None of it is a
// transfer: the trace of a run stays as it was.
#include <string>

#include "disk/disk_backend.h"
#include "disk/sim_disk.h"

namespace {

bool validDrive(int drive) { return drive >= 0 && drive < 16; }

}  // namespace

// The output is reset and marked absent before the drive number is checked, so a caller that
// ignores false finds no facts left from an earlier drive.
bool platformDriveFacts(int drive, DriveFacts* facts) {
  *facts = DriveFacts{};
  facts->Refusal = RefusalAbsent;
  if (!validDrive(drive) || !SimDrives[drive].Present) return false;
  const SimDrive& sim = SimDrives[drive];
  facts->Present = true;
  facts->Node = sim.Node.empty() ? "/dev/sim" + std::to_string(drive) : sim.Node;
  facts->ById = sim.ById;
  facts->Vendor = sim.Vendor;
  facts->Model = sim.Model;
  facts->Serial = sim.Serial;
  facts->Transport = sim.Transport;
  facts->Sectors = sim.ReportedSectors;
  facts->LogicalSectorBytes = 512;
  facts->Removable = sim.Removable;
  facts->Refusal = sim.Refusal;
  return true;
}

int platformClaimDrive(int drive, std::string* detail) {
  detail->clear();
  // Presence is tested before Use, so an absent drive answers DriveGone whatever Use holds.
  if (!validDrive(drive) || !SimDrives[drive].Present) return DriveGone;
  SimDrive& sim = SimDrives[drive];
  if (sim.Use != DriveFree) {
    *detail = sim.UseDetail;
    return sim.Use;
  }
  // Reached only with Use at DriveFree; a refused claim leaves Claimed as it was.
  sim.Claimed = true;
  return DriveFree;
}

// Numbers outside 0..15 are ignored, and a second release changes nothing.
void platformReleaseDrive(int drive) {
  if (validDrive(drive)) SimDrives[drive].Claimed = false;
}

void platformForgetDrive(int drive) { platformReleaseDrive(drive); }

int platformRereadPartitions(int drive) {
  (void)drive;
  return 0;
}
