// The simulated first-write controllers: a unit of flash is handed out on
// the first write to a unit of sectors until the flash is used up; then new
// units are dropped, or take over the unit handed out longest ago.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "disk/disk_backend.h"
#include "disk/sim_disk.h"
#include "record/run_state.h"

namespace {

using Sector = std::array<uint8_t, 512>;

// One write request: Count sectors from Lba, each with its own content
// (the step and the sector in it), or, with PutBack, what they held
// before the first step.
struct Step {
  uint64_t Lba;
  // The defaults keep the cases short: {43} writes one sector, {3, 2, true} puts back sectors 3
  // and 4.
  uint32_t Count = 1;
  bool PutBack = false;
};

enum Holds { Written, Fill, Before };

// What a sector reads after all the steps: the content step Step wrote,
// the fill byte, or what it held before the first step.
struct Expect {
  uint64_t Lba;
  Holds What;
  // Counts from 0 and is used only with Written.
  int Step = 0;
};

struct Case {
  const char* Name;
  // Flash and used units are counted in units, the write cache in sectors. The last three fields
  // may be left out, which gives an empty stick without a cache and with fill 0x00.
  uint64_t FlashUnits;
  bool TakesOldest;
  std::vector<Step> Steps;
  std::vector<Expect> Expected;
  // Units from sector 0 on that hold flash before the first step: 2 covers sectors 0 to 15.
  uint64_t UsedUnits = 0;
  uint32_t Cache = 0;
  int Fill = 0x00;
};

constexpr uint64_t Unit = 8;  // sectors

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Failures then show the name and not a dump of the object.
void PrintTo(const Case& c, std::ostream* out) { *out << c.Name; }

// Byte 0 is the step, bytes 1 to 8 the sector number with the low byte first, the rest 0xA5. A
// sector from another step or place thus compares unequal, and so does either fill.
Sector written(int step, uint64_t lba) {
  Sector sector;
  sector.fill(0xA5);
  sector[0] = static_cast<uint8_t>(step);
  for (size_t i = 0; i < 8; ++i) sector[1 + i] = static_cast<uint8_t>(lba >> (8 * i));
  return sector;
}

class FirstWrite : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(FirstWrite, keepsWhatItHasFlashFor) {
  const Case& c = GetParam();
  resetSimDrives();
  SimDrive& stick = SimDrives[1];
  stick.Present = true;
  stick.ReportedSectors = 64 * Unit;
  stick.FirstWriteFlashSectors = c.FlashUnits * Unit;
  stick.FirstWriteUnitSectors = Unit;
  stick.FirstWriteTakesOldest = c.TakesOldest;
  stick.FirstWriteUsedUnits = c.UsedUnits;
  stick.WriteCacheSectors = c.Cache;
  stick.LimboFill = c.Fill;
  std::vector<Sector> before;
  // Must come before the first step, as PutBack and Before both rely on it. It is indexed by
  // sector number, so cases have to stay below 64 * 8 = 512.
  for (uint64_t lba = 0; lba < stick.ReportedSectors; ++lba) before.push_back(simPeek(stick, lba));

  for (size_t n = 0; n < c.Steps.size(); ++n) {
    const Step& step = c.Steps[n];
    std::vector<uint8_t> data;
    for (uint64_t lba = step.Lba; lba < step.Lba + step.Count; ++lba) {
      const Sector sector = step.PutBack ? before[lba] : written(static_cast<int>(n), lba);
      data.insert(data.end(), sector.begin(), sector.end());
    }
    // Each step goes out as one request, which matters where it crosses the end of the flash. A
    // dropped write must report StatusOk too: the loss shows only on reading back.
    ASSERT_EQ(platformTransfer(1, step.Lba, step.Count, data.data(), true), StatusOk) << n;
  }

  Sector fill;
  fill.fill(static_cast<uint8_t>(c.Fill));
  for (const Expect& e : c.Expected) {
    Sector got;
    ASSERT_EQ(platformTransfer(1, e.Lba, 1, got.data(), false), StatusOk);
    const Sector want = e.What == Written ? written(e.Step, e.Lba)
                        : e.What == Fill  ? fill
                                          : before[e.Lba];
    EXPECT_EQ(got, want) << "sector " << e.Lba;
  }
}

// Units are 8 sectors. {6, 4} touches units 0 and 1; with flash for one, sectors 8 and 9 are
// dropped. {8, 3} with a cache of 2 keeps only the last two, 9 and 10. Writing units 0 to 5 into
// four units of flash takes over 0 and 1, so 16 to 47 remain. Steps 0, 8, 16, 0 with two units:
// the third takes unit 0's flash, the fourth unit 1's, so 8 reads as fill and 16 survives. The
// names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Models, FirstWrite,
    ::testing::Values(
        Case{"aFirstWriteGetsFlashTheRestOfItsUnitReadsErased",
             4,
             false,
             {{43}},
             {{43, Written, 0}, {40, Fill}, {47, Fill}, {0, Fill}, {48, Fill}},
             0,
             0,
             0xFF},
        Case{"onceFullNewUnitsAreDroppedMappedOnesStillWritable",
             2,
             false,
             {{0}, {16}, {32}, {1}, {33}},
             {{0, Written, 0}, {16, Written, 1}, {32, Fill}, {1, Written, 3}, {33, Fill}}},
        Case{"aRequestAcrossTheEdgeOfTheFlash",
             1,
             false,
             {{6, 4}},
             {{6, Written, 0}, {7, Written, 0}, {8, Fill}, {9, Fill}}},
        Case{"droppedWritesGoToTheWriteCache",
             1,
             false,
             {{0}, {8, 3}},
             {{0, Written, 0}, {8, Fill}, {9, Written, 1}, {10, Written, 1}, {11, Fill}},
             0,
             2},
        Case{"whenFullTheOldestUnitIsTakenOverAndErased",
             2,
             true,
             {{0, 8}, {8}, {16}},
             {{16, Written, 2}, {17, Fill}, {0, Fill}, {1, Fill}, {8, Written, 1}}},
        Case{"aUnitWrittenAgainTakesTheNextOldest",
             2,
             true,
             {{0}, {8}, {16}, {0}},
             {{0, Written, 3}, {8, Fill}, {16, Written, 2}}},
        Case{"aWriteLargerThanTheFlashKeepsItsNewestUnits",
             4,
             true,
             {{0, 6 * Unit}},
             {{0, Fill}, {15, Fill}, {16, Written, 0}, {47, Written, 0}, {48, Fill}},
             0,
             0,
             0xFF},
        Case{
            "whatWasOnTheStickHasItsFlashFromTheStart",
            4,
            false,
            {{16}, {24}, {32}},
            {{0, Before}, {15, Before}, {16, Written, 0}, {17, Fill}, {24, Written, 1}, {32, Fill}},
            2},
        Case{"whatWasOnTheStickIsTakenOverFirst",
             2,
             true,
             {{16}},
             {{0, Fill}, {7, Fill}, {8, Before}, {16, Written, 0}},
             2},
        Case{"puttingBackLeavesEverySectorAsItWas",
             2,
             true,
             {{3, 2}, {3, 2, true}, {20, 2}, {20, 2, true}},
             {{3, Before}, {4, Before}, {20, Before}, {21, Before}, {0, Before}, {8, Fill}},
             1}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.Name); });
