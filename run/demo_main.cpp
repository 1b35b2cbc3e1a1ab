// The program on simulated drives, for anyone without a fake stick at
// hand: no root and no device needed.
#include "disk/sim_disk.h"
#include "run/run_driver.h"

int main() {
  resetSimDrives();
  SimDrive& system = SimDrives[0];
  system.Present = true;
  system.ReportedSectors = 500118192;  // a 256 GB system disk
  system.Sector0 = simMbr(2048, 500116144);

  SimDrive& disk = SimDrives[1];  // a hard disk above the default bound
  disk = system;
  disk.ReportedSectors = 1953525168;
  disk.Seed = 2;

  SimDrive& fake = SimDrives[2];  // "32 GB" that holds only 4 GB
  fake.Present = true;
  fake.ReportedSectors = 62521344;
  fake.RealSectors = 8388608;
  fake.Sector0 = simMbr(2048, 62519296);
  fake.Seed = 3;

  SimDrive& sound = SimDrives[3];  // a sound 8 GB stick
  sound.Present = true;
  sound.ReportedSectors = 15728640;
  sound.Sector0 = simMbr(63, 15728577);
  sound.Seed = 4;

  runProgram();
}
