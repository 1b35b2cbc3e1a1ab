// The simulated drives behind the claim and drive-facts seam, as the run's
// tests use them: a busy or mounted stick, another stick after a re-plug,
// drive 0 under a second number.
#include <gtest/gtest.h>

#include <string>

#include "disk/disk_backend.h"
#include "disk/sim_disk.h"
#include "record/run_state.h"

namespace {

SimDrive stick(const char* identity) {
  SimDrive drive;
  drive.Present = true;
  drive.ReportedSectors = 4000000;
  drive.Identity = identity;
  return drive;
}

int writeOne(int drive, uint64_t lba) {
  uint8_t sector[512] = {1, 2, 3};
  return platformTransfer(drive, lba, 1, sector, true);
}

TEST(SimClaim, InUseSticksAreNotClaimed) {
  const DriveInUse cases[] = {{DriveMounted, "/dev/sdb1", "/media/stick", "", "", 0},
                              {DriveSwap, "/dev/sdb2", "", "", "", 0},
                              {DriveHeld, "", "", "dm-0", "", 0},
                              {DriveBusy, "", "", "", "", 0}};
  for (const DriveInUse& c : cases) {
    resetSimDrives();
    SimDrives[1] = stick("A");
    SimDrives[1].InUse = c;
    DriveInUse inUse{DriveFree, "stale", "stale", "stale", "", 0};
    EXPECT_EQ(platformClaimDrive(1, &inUse), c.Use);
    EXPECT_EQ(inUse.Use, c.Use);
    EXPECT_EQ(inUse.Node, c.Node);
    EXPECT_EQ(inUse.MountPoint, c.MountPoint);
    EXPECT_EQ(inUse.Holder, c.Holder);
    EXPECT_FALSE(SimDrives[1].Claimed);
    SimDrives[1].InUse = DriveInUse{};
    EXPECT_EQ(platformClaimDrive(1, &inUse), DriveFree);
    EXPECT_EQ(inUse.Use, DriveFree);
    EXPECT_EQ(inUse.Node + inUse.MountPoint + inUse.Holder, "");
    EXPECT_TRUE(SimDrives[1].Claimed);
  }
}

// After a re-plug with another stick, writes give 6 (and nothing is
// written) until a claim; that claim answers DriveDifferent, and the writes
// stay refused even when the first stick comes back, until it is claimed.
TEST(SimClaim, AnotherStickAfterReplugIsNotWritten) {
  resetSimDrives();
  SimDrives[0] = stick("system");
  SimDrives[1] = stick("A");
  EXPECT_EQ(writeOne(1, 5), StatusOk);  // before any claim: as always
  ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);
  EXPECT_EQ(writeOne(1, 5), StatusOk);
  platformReleaseDrive(1);
  EXPECT_EQ(writeOne(1, 6), StatusOk);  // released, still the same stick

  SimDrives[1].Identity = "B";
  const size_t changed = simChangedSectors(SimDrives[1]).size();
  EXPECT_EQ(writeOne(1, 7), StatusOpenFailed);
  EXPECT_EQ(platformClaimDrive(1, nullptr), DriveDifferent);
  EXPECT_EQ(writeOne(1, 7), StatusOpenFailed);
  SimDrives[1].Identity = "A";
  EXPECT_EQ(writeOne(1, 7), StatusOpenFailed);
  EXPECT_EQ(simChangedSectors(SimDrives[1]).size(), changed);
  EXPECT_EQ(platformClaimDrive(1, nullptr), DriveFree);
  EXPECT_EQ(writeOne(1, 7), StatusOk);

  SimDrives[1].ReportedSectors *= 2;
  EXPECT_EQ(writeOne(1, 8), StatusOpenFailed);
  EXPECT_EQ(platformClaimDrive(1, nullptr), DriveResized);
  platformForgetDrive(1);  // a new run takes the stick as it is now
  EXPECT_EQ(platformClaimDrive(1, nullptr), DriveFree);
  EXPECT_EQ(writeOne(1, 8), StatusOk);
}

TEST(SimClaim, DriveFactsAndTheSystemDisk) {
  resetSimDrives();
  SimDrives[0] = stick("system");
  SimDrives[0].DeviceNumber = 0x800;
  SimDrives[1] = stick("system");
  SimDrives[1].DeviceNumber = 0x800;  // drive 0 under a second number
  SimDrives[2] = stick("raid member");
  SimDrives[2].SystemDisk = true;
  SimDrives[3] = stick("internal");
  SimDrives[3].Transport = "sata";
  SimDrives[3].Removable = false;
  SimDrives[4] = stick("card");
  SimDrives[4].Transport = "mmc";
  SimDrives[4].Removable = false;
  SimDrives[4].LogicalSectorBytes = 4096;
  SimDrives[5] = stick("part");
  SimDrives[5].Partition = true;
  struct Case {
    int Drive;
    bool Present;
    int Refusal;
    int Write;
  };
  const Case cases[] = {
      {0, true, RefusalSystemDisk, StatusSystemDisk},
      {1, true, RefusalSystemDisk, StatusSystemDisk},
      {2, true, RefusalSystemDisk, StatusSystemDisk},
      {3, true, RefusalNotRemovable, StatusOk},
      {4, true, RefusalNone, StatusOk},
      {5, true, RefusalPartition, StatusOk},
      {6, false, RefusalAbsent, StatusOpenFailed},
      {16, false, RefusalAbsent, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Drive);
    DriveFacts facts{};
    EXPECT_EQ(platformDriveFacts(c.Drive, &facts), c.Present);
    EXPECT_EQ(facts.Refusal, c.Refusal);
    if (c.Write >= 0) {
      EXPECT_EQ(writeOne(c.Drive, 1), c.Write);
    }
    if (c.Refusal == RefusalSystemDisk) {
      EXPECT_EQ(platformClaimDrive(c.Drive, nullptr), DriveBusy);
      EXPECT_EQ(platformRereadPartitions(c.Drive), StatusSystemDisk);
      EXPECT_TRUE(simChangedSectors(SimDrives[c.Drive]).empty());
    }
  }
  DriveFacts facts{};
  EXPECT_TRUE(platformDriveFacts(4, &facts));
  EXPECT_EQ(facts.LogicalSectorBytes, 4096U);
  EXPECT_EQ(facts.Transport, "mmc");
  EXPECT_EQ(facts.Sectors, 4000000U);
  SimDrives[4].RereadStatus = 16;
  EXPECT_EQ(platformRereadPartitions(4), 16);
  EXPECT_EQ(SimDrives[4].RereadCount, 1U);
}

}  // namespace
