// What every backend of the device seam promises, row by row. The same
// rows run against the simulated drives and against the Linux layer on
// loop devices (see disk_contract.h): where the simulation parts from the
// real layer, one of the two binaries fails.
#include "disk_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk_backend.h"
#include "record/mbr_layout.h"
#include "record/run_state.h"
#include "shell_and_pattern.h"

namespace {

using testkit::pattern;

constexpr uint64_t Sector = 512;

int transfer(int drive, uint64_t lba, Bytes& data, bool write) {
  return platformTransfer(drive, lba, static_cast<uint32_t>(data.size() / Sector), data.data(),
                          write);
}

// A failure of its own: not success, and not one of the two numbers that
// callers take to mean "no such drive" and "write-protected".
bool failedOtherwise(int status) {
  return status != StatusOk && status != StatusOpenFailed && status != StatusWriteProtected;
}

std::string namesOf(const DriveInUse& inUse) {
  return inUse.Node + "|" + inUse.MountPoint + "|" + inUse.Holder;
}

class DiskContract : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unavailable = benchUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    benchSetUp();
    Ready = true;
  }

  void TearDown() override {
    if (Ready) benchTearDown();
  }

  bool Ready = false;
};

TEST_F(DiskContract, sectorsAndRunsLandWhereTheyAreAddressed) {
  const uint64_t sectors = 8192;
  ASSERT_TRUE(benchAddStick(1, {sectors, 512, false}));
  ASSERT_TRUE(benchAddStick(2, {sectors, 4096, false}));
  const uint64_t last = sectors - 1;
  struct Case {
    uint64_t Lba;
    uint64_t Count;
  };
  // Single sectors, short runs inside and across 4096-byte blocks, and
  // runs longer than a 1 MiB transfer, up to the last sector.
  const Case cases[] = {{0, 1},  {1, 1},  {4095, 1},    {last, 1}, {7, 2},
                        {13, 6}, {96, 8}, {1000, 2051}, {0, 4096}, {last - 2050, 2051}};
  for (const int drive : {1, 2}) {
    uint8_t pass = 1;
    for (const Case& c : cases) {
      SCOPED_TRACE("drive " + std::to_string(drive) + " lba " + std::to_string(c.Lba) + " count " +
                   std::to_string(c.Count));
      Bytes expected = benchPeek(drive, 0, sectors);
      Bytes data = pattern(c.Lba, c.Count, pass++);
      std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(c.Lba * Sector));
      ASSERT_EQ(transfer(drive, c.Lba, data, true), StatusOk);
      // The run, and nothing around it.
      EXPECT_EQ(benchPeek(drive, 0, sectors), expected);
      Bytes back(data.size(), 0xAA);
      ASSERT_EQ(transfer(drive, c.Lba, back, false), StatusOk);
      EXPECT_EQ(back, data);
    }
  }
}

// The sample read gives each sector where it lies, a failure for one past
// the end, and 6 for a drive that is not there.
TEST_F(DiskContract, theSampleReadGivesEachSectorWhereItLies) {
  const uint64_t sectors = 4096;
  ASSERT_TRUE(benchAddStick(1, {sectors, 512, false}));
  const uint64_t lbas[] = {0, 1, 777, sectors - 1, sectors};
  const uint32_t count = 5;
  Bytes data(count * Sector, 0xAA);
  int statuses[count] = {};
  ASSERT_EQ(platformReadSample(1, lbas, count, data.data(), statuses), StatusOk);
  for (uint32_t i = 0; i + 1 < count; ++i) {
    SCOPED_TRACE(lbas[i]);
    EXPECT_EQ(statuses[i], StatusOk);
    Bytes expected = benchPeek(1, lbas[i], 1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data.begin() + i * Sector));
  }
  EXPECT_NE(statuses[count - 1], StatusOk);
  EXPECT_EQ(platformReadSample(5, lbas, 1, data.data(), statuses), StatusOpenFailed);
}

// A claimed stick that the run finds is not its own after all gets no
// write until a claim takes it again.
TEST_F(DiskContract, aStickRefusedAfterItsClaimGetsNoWriteUntilTheNext) {
  ASSERT_TRUE(benchAddStick(1, {4096, 512, false}));
  ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);
  Bytes before = benchPeek(1, 100, 1);
  platformRefuseWrites(1);
  Bytes data = pattern(100, 1, 7);
  EXPECT_EQ(transfer(1, 100, data, true), StatusOpenFailed);
  EXPECT_EQ(benchPeek(1, 100, 1), before);
  ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);
  EXPECT_EQ(transfer(1, 100, data, true), StatusOk);
  EXPECT_EQ(benchPeek(1, 100, 1), data);
  platformForgetDrive(1);
}

// At and past the end a transfer fails with a number of its own, and a
// write there changes nothing, not even the part inside the stick.
TEST_F(DiskContract, pastTheEndNothingMoves) {
  const uint64_t sectors = 2048;
  ASSERT_TRUE(benchAddStick(1, {sectors, 512, false}));
  ASSERT_TRUE(benchAddStick(2, {sectors, 4096, false}));
  struct Case {
    uint64_t Lba;
    uint64_t Count;
  };
  const Case cases[] = {{sectors, 1},       {sectors - 1, 2},       {sectors - 3, 16},
                        {sectors + 100, 1}, {uint64_t{1} << 40, 1}, {UINT64_MAX / Sector, 1}};
  for (const int drive : {1, 2}) {
    const Bytes end = benchPeek(drive, sectors - 8, 8);
    Bytes last(Sector, 0);
    EXPECT_EQ(transfer(drive, sectors - 1, last, false), StatusOk);
    EXPECT_EQ(last, benchPeek(drive, sectors - 1, 1));
    for (const Case& c : cases) {
      SCOPED_TRACE("drive " + std::to_string(drive) + " lba " + std::to_string(c.Lba) + " count " +
                   std::to_string(c.Count));
      Bytes read(c.Count * Sector, 0xAA);
      EXPECT_TRUE(failedOtherwise(transfer(drive, c.Lba, read, false)));
      Bytes write = pattern(c.Lba, c.Count, 9);
      EXPECT_TRUE(failedOtherwise(transfer(drive, c.Lba, write, true)));
      EXPECT_EQ(benchPeek(drive, sectors - 8, 8), end);
    }
  }
}

// No drive behind a number: 6 for every transfer, no size, no facts, no
// claim.
TEST_F(DiskContract, anAbsentDriveGivesSixAndNoSize) {
  ASSERT_TRUE(benchAddStick(1, {}));
  for (const int drive : {0, 2, 15}) {
    SCOPED_TRACE("drive " + std::to_string(drive));
    for (const bool write : {false, true}) {
      Bytes data(2 * Sector, 0xAA);
      EXPECT_EQ(transfer(drive, 0, data, write), StatusOpenFailed);
    }
    uint64_t size = 77;
    EXPECT_FALSE(platformSectorCount(drive, &size));
    EXPECT_EQ(size, 77U);
    DriveFacts facts{};
    EXPECT_FALSE(platformDriveFacts(drive, &facts));
    EXPECT_FALSE(facts.Present);
    EXPECT_EQ(facts.Refusal, RefusalAbsent);
    EXPECT_EQ(platformClaimDrive(drive, nullptr), DriveGone);
    EXPECT_EQ(platformRereadPartitions(drive), StatusOpenFailed);
  }
  Bytes data(Sector, 0);
  EXPECT_EQ(transfer(1, 0, data, false), StatusOk);  // the one there is, for contrast
}

// A write-protected medium still opens, reads and can be claimed; every
// write gives 19 and changes nothing, until the protection is off.
TEST_F(DiskContract, aWriteProtectedStickReadsAndGivesNineteen) {
  ASSERT_TRUE(benchAddStick(1, {}));
  const Bytes before = benchPeek(1, 0, 8);
  ASSERT_TRUE(benchSetReadOnly(1, true));
  Bytes data(8 * Sector, 0);
  EXPECT_EQ(transfer(1, 0, data, false), StatusOk);
  EXPECT_EQ(data, before);
  for (const uint64_t count : {uint64_t{1}, uint64_t{8}}) {
    Bytes other = pattern(0, count, 3);
    EXPECT_EQ(transfer(1, 0, other, true), StatusWriteProtected) << count;
  }
  EXPECT_EQ(benchPeek(1, 0, 8), before);
  EXPECT_EQ(platformClaimDrive(1, nullptr), DriveFree);
  Bytes other = pattern(0, 1, 4);
  EXPECT_EQ(transfer(1, 0, other, true), StatusWriteProtected);
  platformForgetDrive(1);
  ASSERT_TRUE(benchSetReadOnly(1, false));
  EXPECT_EQ(transfer(1, 0, other, true), StatusOk);
  EXPECT_EQ(benchPeek(1, 0, 1), other);
}

// A stick without a serial is told by its boot code and sector 1, which a
// run never changes, and not by its partition table, which the hiding
// changes while the stick is out: a later claim takes the stick back
// after a change of the table and refuses it, and every write, after a
// change of the rest, until the stick is as it was.
TEST_F(DiskContract, theFingerprintTellsAStickWithoutSerialByItsContent) {
  ASSERT_TRUE(benchAddStick(1, {}));
  struct Case {
    const char* Name;
    uint64_t Lba;
    int Byte;
    int Claim;
  };
  const Case cases[] = {
      {"a partition's start", 0, MbrPartitionStartOffset + 1, DriveFree},
      {"the signature", 0, MbrSignatureOffset, DriveFree},
      {"the boot code", 0, 100, DriveDifferent},
      {"the boot code's last byte", 0, MbrTableOffset - 1, DriveDifferent},
      {"sector 1", 1, 0, DriveDifferent},
      {"sector 1's last byte", 1, SectorSize - 1, DriveDifferent},
      {"sector 2", 2, 0, DriveFree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);
    platformReleaseDrive(1);
    Bytes sector = benchPeek(1, c.Lba, 1);
    sector[static_cast<size_t>(c.Byte)] ^= 0x5A;
    ASSERT_TRUE(benchPoke(1, c.Lba, sector));
    EXPECT_EQ(platformClaimDrive(1, nullptr), c.Claim);
    const Bytes held = benchPeek(1, 8, 1);
    Bytes write = pattern(8, 1, 5);
    EXPECT_EQ(transfer(1, 8, write, true), c.Claim == DriveFree ? StatusOk : StatusOpenFailed);
    if (c.Claim != DriveFree) {
      EXPECT_EQ(benchPeek(1, 8, 1), held);
      sector[static_cast<size_t>(c.Byte)] ^= 0x5A;
      ASSERT_TRUE(benchPoke(1, c.Lba, sector));
      EXPECT_EQ(platformClaimDrive(1, nullptr), DriveFree);
      EXPECT_EQ(transfer(1, 8, write, true), StatusOk);
    }
    platformForgetDrive(1);
  }
}

TEST_F(DiskContract, factsGiveTheSizeAndTheSectorSize) {
  ASSERT_TRUE(benchAddStick(1, {3000, 512, false}));
  ASSERT_TRUE(benchAddStick(2, {8000, 4096, false}));
  struct Case {
    int Drive;
    uint64_t Sectors;
    uint32_t LogicalSectorBytes;
  };
  for (const Case& c : {Case{1, 3000, 512}, Case{2, 8000, 4096}}) {
    SCOPED_TRACE("drive " + std::to_string(c.Drive));
    DriveFacts facts{};
    ASSERT_TRUE(platformDriveFacts(c.Drive, &facts));
    EXPECT_TRUE(facts.Present);
    EXPECT_EQ(facts.Sectors, c.Sectors);
    EXPECT_EQ(facts.LogicalSectorBytes, c.LogicalSectorBytes);
    EXPECT_EQ(facts.Refusal, RefusalNone);
    EXPECT_FALSE(facts.Node.empty());
    uint64_t size = 0;
    EXPECT_TRUE(platformSectorCount(c.Drive, &size));
    EXPECT_EQ(size, c.Sectors);
  }
}

// Drive 0 is read and never written, neither under its own number nor
// under another that reaches the same disk.
TEST_F(DiskContract, driveZeroIsNeverWrittenUnderAnyName) {
  const uint64_t sectors = 4096;
  ASSERT_TRUE(benchAddSystemDisk({sectors, 512, false}));
  ASSERT_TRUE(benchAddSystemDiskAgain(1));
  ASSERT_TRUE(benchAddStick(2, {}));
  const Bytes system = benchPeek(0, 0, sectors);
  for (const int drive : {0, 1}) {
    SCOPED_TRACE("drive " + std::to_string(drive));
    DriveFacts facts{};
    EXPECT_TRUE(platformDriveFacts(drive, &facts));
    EXPECT_EQ(facts.Refusal, RefusalSystemDisk);
    for (const uint64_t lba : {uint64_t{0}, uint64_t{1}, sectors / 2, sectors - 1}) {
      Bytes data = pattern(lba, 1, 6);
      EXPECT_EQ(transfer(drive, lba, data, true), StatusSystemDisk) << lba;
    }
    Bytes run = pattern(8, 16, 7);
    EXPECT_EQ(transfer(drive, 8, run, true), StatusSystemDisk);
    EXPECT_NE(platformClaimDrive(drive, nullptr), DriveFree);
    EXPECT_EQ(platformRereadPartitions(drive), StatusSystemDisk);
    Bytes read(Sector, 0);
    EXPECT_EQ(transfer(drive, 0, read, false), StatusOk);
    EXPECT_EQ(read, Bytes(system.begin(), system.begin() + Sector));
  }
  EXPECT_EQ(benchPeek(0, 0, sectors), system);
  DriveFacts facts{};
  EXPECT_TRUE(platformDriveFacts(2, &facts));
  EXPECT_EQ(facts.Refusal, RefusalNone);
  Bytes data = pattern(0, 1, 8);
  EXPECT_EQ(transfer(2, 0, data, true), StatusOk);
}

TEST_F(DiskContract, aPartitionIsToldFromItsWholeDisk) {
  ASSERT_TRUE(benchAddStick(1, {16384, 512, true}));
  const std::string partition = benchPartitionPath(1);
  ASSERT_FALSE(partition.empty());
  struct Case {
    std::string Path;
    bool Partition;
  };
  const Case cases[] = {
      {partition, true},
      {benchDiskPath(1), false},
      {benchHostPath(), false},
      {benchHostPath() + "/no-such-disk", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platformIsPartition(c.Path), c.Partition) << c.Path;
}

// A log must not go onto the stick under test: a file is on a drive while
// a file system of the drive holds it, or its folder when it does not
// exist yet.
TEST_F(DiskContract, aFileIsOnTheDriveWhoseFileSystemHoldsIt) {
  ASSERT_TRUE(benchAddStick(1, {16384, 512, true}));
  ASSERT_TRUE(benchAddStick(2, {}));
  const std::string host = benchHostPath() + "/runs.log";
  EXPECT_FALSE(platformPathIsOnDrive(host, 1));
  DriveInUse mounted;
  ASSERT_TRUE(benchPutInUse(1, DriveMounted, &mounted));
  const std::string point = mounted.MountPoint;
  ASSERT_FALSE(point.empty());
  struct Case {
    std::string Path;
    int Drive;
    bool On;
  };
  const Case cases[] = {
      {point, 1, true}, {point + "/runs.log", 1, true},  {point + "/runs.log", 2, false},
      {host, 1, false}, {point + "/runs.log", 3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platformPathIsOnDrive(c.Path, c.Drive), c.On) << c.Path << " drive " << c.Drive;
  }
  benchTakeOutOfUse(1);
  EXPECT_FALSE(platformPathIsOnDrive(point + "/runs.log", 1));
}

// What holds a stick comes up as a record of names, not as words; once it
// lets go, a claim takes the stick and names nothing.
TEST_F(DiskContract, whatHoldsAStickComesUpAsARecord) {
  ASSERT_TRUE(benchAddStick(1, {16384, 512, true}));
  for (const int use : {DriveMounted, DriveSwap, DriveBusy}) {
    SCOPED_TRACE("use " + std::to_string(use));
    DriveInUse expected;
    ASSERT_TRUE(benchPutInUse(1, use, &expected));
    DriveInUse inUse{DriveFree, "stale", "stale", "stale", "", 0};
    EXPECT_EQ(platformClaimDrive(1, &inUse), use);
    EXPECT_EQ(inUse.Use, use);
    EXPECT_EQ(namesOf(inUse), namesOf(expected));
    benchTakeOutOfUse(1);
    EXPECT_EQ(platformClaimDrive(1, &inUse), DriveFree);
    EXPECT_EQ(inUse.Use, DriveFree);
    EXPECT_EQ(namesOf(inUse), "||");
    platformForgetDrive(1);
  }
}

}  // namespace
