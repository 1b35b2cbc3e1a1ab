// The repair offer and the safe MBR it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "console/console.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "harness.h"
#include "mbr/mbr_template.h"
#include "mbr/safe_repair.h"
#include "record/le_bytes.h"
#include "record/mbr_layout.h"
#include "record/run_state.h"

namespace {

// Fixture for the tests that play a whole session through scripted keys: drive 0 is sound, drive 1
// is the stick under test, and checks of what was written look at drive 1. A test that needs
// another kind of stick replaces SimDrives[1] before it runs the session.
class Repair : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = limboStick(4000000, 1000000);
  }
};

// Gets the expected sector from the program's own loader, which leaves it in State.TransferBuffer.
// The run state is reset on the way, so whatever a test still wants from State, such as
// GoodMbText, has to be checked before this call. The simulated drives are not reset here.
std::array<uint8_t, 512> templateSector() {
  resetRunState();
  loadMbrTemplate();
  std::array<uint8_t, 512> sector{};
  std::memcpy(sector.data(), State.TransferBuffer.Bytes, 512);
  return sector;
}

// Reads the size as little-endian, so the bytes A1 07 00 00 give 0x7A1, which is 1953 sectors.
uint32_t sizeField(const std::array<uint8_t, 512>& sector) {
  return getLe32(sector.data() + MbrPartitionSizeOffset);
}

uint32_t signatureOf(const std::array<uint8_t, 512>& sector) {
  return getLe32(sector.data() + MbrDiskSignatureOffset);
}

}  // namespace

// The partition size worked out another way: from the whole megabytes of
// the text on screen. The size from sectors must agree with it.
uint64_t sizeFromText(const std::string& goodMbText, uint64_t certainSectors) {
  // Only whole megabytes count, at 2048 sectors of 512 bytes each: "1234,567" gives 1234 * 2048 =
  // 2527232.
  uint64_t good = static_cast<uint64_t>(numberValue(goodMbText)) * 2048;
  // Zero means that no certain limit is known. A smaller limit is taken as it is, without rounding
  // to megabytes.
  if (certainSectors != 0 && certainSectors < good) good = certainSectors;
  // The partition starts at sector 63, so a smaller area has no room for it; without this check
  // the unsigned subtraction below would wrap around.
  if (good < 63) return 0;
  // Rounds down to a multiple of 63. For 2527232 sectors, 2527169 remain after the start and 50
  // are dropped, giving 2527119, or 8F 8F 26 00 in the table.
  return (good - 63) - (good - 63) % 63;
}

TEST(SafeSize, partitionEndsInsideTheGoodArea) {
  struct Case {
    uint64_t GoodSectors;
    const char* GoodMb;
    uint8_t Bytes[4];
  } cases[] = {
      {1234 * 2048 + 1162, "1234,567", {0x8F, 0x8F, 0x26, 0x00}},
      {4096 * 2048, "4096", {0xA1, 0xFF, 0x7F, 0x00}},
      {63 * 2048, "63", {0xC1, 0xF7, 0x01, 0x00}},
      {1049, "0,512", {0x00, 0x00, 0x00, 0x00}},
      {2048 + 5, "1,002", {0xA1, 0x07, 0x00, 0x00}},
  };
  // Each case checks the text, the computed size and the bytes that reach the drive. State is
  // filled by hand with what writeSafeMbr needs here, and only after resetRunState, which would
  // otherwise clear it.
  for (const Case& c : cases) {
    EXPECT_EQ(formatMegabytes(c.GoodSectors), c.GoodMb);
    EXPECT_EQ(safePartitionSectors(c.GoodSectors), sizeFromText(c.GoodMb, 0)) << c.GoodMb;
    resetSimDrives();
    SimDrives[1] = soundStick(4000000);
    resetRunState();
    State.DriveNumber = 1;
    State.Verdict.GoodSectors = c.GoodSectors;
    State.GoodMbText = c.GoodMb;
    EXPECT_EQ(writeSafeMbr(), 0);
    std::array<uint8_t, 512> written = simPeek(SimDrives[1], 0);
    EXPECT_EQ(0, std::memcmp(written.data() + MbrPartitionSizeOffset, c.Bytes, 4)) << c.GoodMb;
    std::array<uint8_t, 512> expected = templateSector();
    std::memcpy(expected.data() + MbrPartitionSizeOffset, c.Bytes, 4);
    // Byte for byte the template, but for the stick's own signature.
    EXPECT_NE(signatureOf(written), 0u) << c.GoodMb;
    putLe32(expected.data() + MbrDiskSignatureOffset, signatureOf(written));
    EXPECT_EQ(written, expected) << c.GoodMb;
  }
}

// Two repaired sticks plugged in together must not share a disk
// identifier: each repair draws its own, never 0.
TEST(SafeSize, everyRepairWritesADiskSignatureOfItsOwn) {
  std::set<uint32_t> signatures;
  // Drives and run state start afresh in each round, so the signatures have to differ although the
  // stick and its good area are the same every time.
  for (int repair = 0; repair < 200; ++repair) {
    resetSimDrives();
    SimDrives[1] = soundStick(4000000);
    resetRunState();
    State.DriveNumber = 1;
    State.Verdict.GoodSectors = 1000000;
    ASSERT_EQ(writeSafeMbr(), 0);
    uint32_t signature = signatureOf(simPeek(SimDrives[1], 0));
    EXPECT_NE(signature, 0u);
    signatures.insert(signature);
  }
  // The set drops duplicates, so a single repeated signature makes the count fall below 200.
  EXPECT_EQ(signatures.size(), 200u);
}

TEST(SafeSize, fromSectorsAgreesWithTheTextOnScreen) {
  // Growing by a quarter covers sizes up to 2^32 sectors in few steps, and the added 977 gets the
  // loop away from 0 and off round numbers.
  for (uint64_t good = 0; good < (uint64_t{1} << 32); good = good * 5 / 4 + 977) {
    // The limits stand for none known, one far below the good area, one just below it, and one
    // beyond it that must change nothing.
    for (uint64_t certain : {uint64_t{0}, good / 2, good - good / 7, good + 1}) {
      EXPECT_EQ(safePartitionSectors(good, certain), sizeFromText(formatMegabytes(good), certain))
          << good << " " << certain;
    }
  }
}

TEST(SafeSize, theTableCountsInTheDisksOwnSectorsAndHoldsThirtyTwoBits) {
  struct Case {
    uint64_t Good, Certain;
    uint32_t Logical;
    uint64_t Size;
  } cases[] = {
      // 512 MiB good on a 4 KiB-sector stick: 131072 sectors of its own.
      {1048576, 0, 4096, (131072 - 63) / 63 * 63},
      {1048576, 524288, 4096, (65536 - 63) / 63 * 63},
      {2048, 0, 4096, (256 - 63) / 63 * 63},
      {2047, 0, 4096, 0},
      // 4 TB good: the partition ends below 2^32 sectors.
      {uint64_t{1} << 33, 0, 512, (0xFFFFFFFFULL - 63) / 63 * 63},
      // 16 TB good: capped in 512-byte sectors; in 4 KiB ones it fits.
      {uint64_t{31250000000}, 0, 512, (0xFFFFFFFFULL - 63) / 63 * 63},
      {uint64_t{34359738368} - 4096, 0, 4096,
       ((uint64_t{34359738368} - 4096) / 2048 * 2048 / 8 - 63) / 63 * 63},
  };
  for (const Case& c : cases) {
    uint64_t size = safePartitionSectors(c.Good, c.Certain, c.Logical);
    EXPECT_EQ(size, c.Size) << c.Good << " " << c.Logical;
    // The size is in the disk's own sectors, so it is scaled back to units of 512 bytes (times 8
    // for 4096) before it is compared with the limit that applies.
    EXPECT_LE((63 + size) * (c.Logical / 512), c.Certain != 0 ? c.Certain : c.Good);
  }
}

TEST(SafeSize, neverPastTheGoodAreaAndAWholeNumberOfTracks) {
  for (uint64_t good = 0; good < (uint64_t{1} << 30); good = good * 3 / 2 + 977) {
    uint64_t size = safePartitionSectors(good);
    EXPECT_EQ(size % 63, 0u) << good;
    if (size > 0) {
      EXPECT_LE(63 + size, good) << good;
    }
    // Rounding to tracks loses at most 62 sectors of the whole megabytes; the margin also lets a
    // good area under one megabyte give size 0.
    EXPECT_LT(good / 2048 * 2048, 63 + size + 63 + 63) << good;  // and not much smaller
  }
}

TEST_F(Repair, twoYesAnswersWriteTheSafeMbr) {
  RunOutcome outcome = runSession(testFirstStick("j", "J"));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(State.GoodMbText, "488,277");
  // findRow gives 0 when the text is not on screen. The later rows are checked by their distance
  // from this one.
  int question = findRow("    Herstellen door een nieuw MBR te schrijven? (j/n)");
  ASSERT_NE(question, 0);
  EXPECT_EQ(screenRow(question), padded("    Herstellen door een nieuw MBR te schrijven? (j/n)"));
  EXPECT_EQ(screenForeground(question, 5), ColourRed);
  EXPECT_EQ(screenRow(question + 2),
            padded("    Er zal nu een nieuw MBR geschreven worden met veilige grootte."));
  EXPECT_EQ(screenRow(question + 3),
            padded("    Alle gegevens op de stick zullen verloren gaan. Zeker weten? (j/n)"));
  EXPECT_EQ(screenForeground(question + 3, 5), ColourRed);
  EXPECT_EQ(screenRow(question + 5),
            padded("    Gedaan. Verwijder nu de stick veilig, plaats hem weer en formatteer hem."));
  EXPECT_EQ(screenForeground(question + 5, 5), ColourBlack);
  EXPECT_EQ(screenRow(question + 7), padded("  Druk op een willekeurige toets"));
  std::array<uint8_t, 512> expected = templateSector();
  // Only the 488 whole megabytes of "488,277" count: 999424 - 63 = 999361, rounded down to 999306.
  uint32_t size = 488 * 2048 - 63;
  size -= size % 63;
  putLe32(expected.data() + MbrPartitionSizeOffset, size);
  // The signature differs per repair and cannot be predicted, so it is read back from the stick
  // and put into the expected sector before the full comparison.
  uint32_t signature = signatureOf(simPeek(SimDrives[1], 0));
  EXPECT_NE(signature, 0u);
  putLe32(expected.data() + MbrDiskSignatureOffset, signature);
  EXPECT_EQ(simPeek(SimDrives[1], 0), expected);
  EXPECT_EQ(sizeField(expected), size);
  // Sector 0 is exempt because the repair writes it; no other sector may differ.
  EXPECT_EQ(firstChangedSector(SimDrives[1], {0}), None);
}

TEST_F(Repair, anyOtherKeyDeclines) {
  struct Case {
    std::string First, Second;
    const char* Answer;  // what follows the question on its row
    bool EjectAdvice;
  } cases[] = {
      {"n", "", "Niets geschreven.", true},
      {"N", "", "Niets geschreven.", true},
      {keys::Enter, "", "Niets geschreven.", true},
      {keys::Escape, "", "Niets geschreven.", true},
      {"j", "n", "Nee.", false},
      {"J", keys::Down, "Nee.", false},
  };
  for (const Case& c : cases) {
    // All cases run within one test, so the fixture is set up again by hand to give each a fresh
    // stick.
    SetUp();
    std::vector<ScriptStep> steps = keysOf({keys::Enter, "j", keys::Space, c.First});
    if (!c.Second.empty()) steps.push_back({c.Second, nullptr});
    steps.push_back({"x", nullptr});
    RunOutcome outcome = runSession(steps);
    ASSERT_TRUE(outcome.Ended);
    int row = findRow(c.Answer);
    ASSERT_NE(row, 0) << c.Answer << "\n" << screenText();
    // The answer follows its question after two blanks: the first question ends in column 53, the
    // second in column 70.
    int column = c.EjectAdvice ? 56 : 73;
    EXPECT_EQ(screenRow(row).substr(static_cast<size_t>(column - 1), strlen(c.Answer)), c.Answer);
    EXPECT_EQ(screenForeground(row, column), ColourBlack);
    EXPECT_EQ(findRow("    (bijv. eject of umount).") != 0, c.EjectAdvice);
    // No sector is exempt here: after a refusal even sector 0 must be as it was.
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    EXPECT_EQ(findRow("Gedaan."), 0);
  }
}

TEST_F(Repair, failedWriteShowsItsLineAndNoDoneLine) {
  std::vector<ScriptStep> steps = testFirstStick("j", "j");
  // The stick turns read-only as the fifth step, after four scripted steps have run on a writable
  // one, so it is the repair's own write that fails.
  steps.insert(steps.begin() + 4, {"", [] { SimDrives[1].ReadOnly = true; }});
  RunOutcome outcome = runSession(steps);
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(findRow("Gedaan."), 0);
  int sure = findRow("Zeker weten? (j/n)");
  ASSERT_NE(sure, 0);
  EXPECT_EQ(screenRow(sure + 4), padded("  Schrijffout 19-334"));
  EXPECT_EQ(SimDrives[1].RereadCount, 0);
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
}

TEST_F(Repair, partitionOfAMirroredStickEndsBeforeTheRepeatedArea) {
  // Blocks of 4 MB repeat from 950000 on: the copy is found only at
  // distance 8192, the walk cannot go down, and the area shown runs past
  // the real flash; the partition must not.
  SimDrives[1] = soundStick(1000000);
  SimDrives[1].RepeatStart = 950000;
  SimDrives[1].RepeatPeriod = 8192;
  RunOutcome outcome = runSession(testFirstStick("j", "j"));
  ASSERT_TRUE(outcome.Ended);
  // The text covers practically all of the 1000000 claimed sectors. Its 488 whole megabytes are
  // 999424 sectors, so a size taken from the text alone would run past the real flash.
  EXPECT_EQ(State.GoodMbText, "488,280");
  uint32_t size = sizeField(simPeek(SimDrives[1], 0));
  EXPECT_GT(size, 0u);
  EXPECT_EQ(size % 63, 0u);
  // Real flash ends one repeat period after the repeat starts, at sector 958192.
  EXPECT_LE(63 + size, 950000u + 8192u);
  EXPECT_EQ(firstChangedSector(SimDrives[1], {0}), None);
}
