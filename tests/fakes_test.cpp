// Fakes that writing one sector and reading it straight back cannot see:
// wrap-around of any period, large repeating blocks, write caches. None
// may be called sound, and the good area reported must be real flash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "harness.h"
#include "record/run_state.h"
#include "run/top_block_scan.h"
#include "run/verify_area.h"

namespace {

constexpr uint64_t Gb = 2097152;

enum Verdict { Sound, Faulty, Repeating };

struct Fake {
  const char* Name;
  uint64_t Reported;
  uint64_t Real = 0, Wrap = 0, RepeatStart = 0, RepeatPeriod = 0;
  uint32_t Cache = 0;
  Verdict Expected = Faulty;
  uint64_t Flash = 0;      // how much of it is real, from the start
  uint64_t Tolerance = 0;  // how far below the real flash the report may be
  // Physical stretches that lose writes; transfers failing past a sector.
  std::vector<std::pair<uint64_t, uint64_t>> Lost = {};
  uint64_t ReadErrorsFrom = 0, WriteErrorsFrom = 0;
  int Downs = 4;  // presses of the down arrow at the size bound
};

// Within 1 % below the real flash.
constexpr uint64_t onePercentOf(uint64_t sectors) { return sectors / 100; }

void PrintTo(const Fake& fake, std::ostream* out) { *out << fake.Name; }

uint64_t goodSectors() {
  const std::string& text = State.GoodMbText;
  return static_cast<uint64_t>(std::strtoull(text.c_str(), nullptr, 10)) * 2048 +
         (text.find(',') == std::string::npos
              ? 0
              : std::strtoull(text.c_str() + text.find(',') + 1, nullptr, 10) * 2048 / 1000);
}

class Fakes : public ::testing::TestWithParam<Fake> {};

}  // namespace

TEST_P(Fakes, areNeverCalledSound) {
  const Fake& f = GetParam();
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = soundStick(f.Reported);
  SimDrive& stick = SimDrives[1];
  stick.RealSectors = f.Real;
  stick.WrapSectors = f.Wrap;
  stick.RepeatStart = f.RepeatStart;
  stick.RepeatPeriod = f.RepeatPeriod;
  stick.WriteCacheSectors = f.Cache;
  stick.LostRanges = f.Lost;
  stick.ReadErrorsFrom = f.ReadErrorsFrom;
  stick.WriteErrorsFrom = f.WriteErrorsFrom;
  // Raise the bound (to 512 GB by default) so that the size is a candidate.
  std::vector<ScriptStep> steps;
  for (int i = 0; i < f.Downs; ++i) steps.push_back({keys::Down, nullptr});
  for (const ScriptStep& step : testFirstStick("n")) steps.push_back(step);
  RunOutcome outcome = runSession(steps);
  ASSERT_TRUE(outcome.Ended) << screenText();
  EXPECT_EQ(outcome.ExitCode, 0);
  const int question = 8;
  switch (f.Expected) {
    case Sound:
      EXPECT_EQ(screenRow(question).substr(48, 22), "Deze stick is in orde.");
      EXPECT_EQ(State.StickOkFlag, 1);
      break;
    case Faulty:
      EXPECT_EQ(screenRow(question).substr(48, 19), "Deze stick is fout.") << screenText();
      break;
    case Repeating:
      EXPECT_EQ(screenRow(question).substr(48, 16), "Deze stick fout.") << screenText();
      EXPECT_NE(findRow("    De rest is multi-gedimensioneerd in blokken van"), 0);
      break;
  }
  if (f.Expected != Sound) {
    EXPECT_EQ(State.StickOkFlag, 0);
    uint64_t good = goodSectors();
    EXPECT_LE(good, f.Flash) << State.GoodMbText;
    EXPECT_GE(good + f.Tolerance + 2048, f.Flash) << State.GoodMbText;
    EXPECT_NE(findRow("Herstellen door een nieuw MBR"), 0);
  }
  // A transfer that failed is shown with its code.
  bool failing = f.ReadErrorsFrom != 0 || f.WriteErrorsFrom != 0;
  EXPECT_EQ(findRow("  Leesfout 5-") != 0 || findRow("  Schrijffout 5-") != 0, failing)
      << screenText();
  EXPECT_EQ(firstChangedSector(stick), None);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Fakes,
    ::testing::Values(
        Fake{"sound32G", 62521344, 0, 0, 0, 0, 0, Sound},
        Fake{"sound500G", 976773168, 0, 0, 0, 0, 0, Sound},
        Fake{"wrap2e18", 1 << 20, 0, 1 << 18, 0, 0, 0, Repeating, 1 << 18},
        Fake{"wrap2e20", 4 * Gb, 0, 1 << 20, 0, 0, 0, Repeating, 1 << 20},
        Fake{"wrap2e23_31G", 65011712, 0, 1 << 23, 0, 0, 0, Repeating, 1 << 23},
        Fake{"wrap2e23_8G", 8 * Gb - 4096, 0, 1 << 23, 0, 0, 0, Repeating, 1 << 23},
        Fake{"wrap2e25", 120000000, 0, 1 << 25, 0, 0, 0, Repeating, 1 << 25},
        Fake{"wrap2e27", 500000000, 0, 1 << 27, 0, 0, 0, Repeating, 1 << 27},
        Fake{"wrap2e29", 1000000000, 0, 1 << 29, 0, 0, 0, Repeating, 1 << 29},
        Fake{"wrap3G", 65011712, 0, 3 * Gb, 0, 0, 0, Repeating, 3 * Gb},
        Fake{"wrap6G", 62521344, 0, 6 * Gb, 0, 0, 0, Repeating, 6 * Gb},
        Fake{"wrap3G_16G", 16 * Gb - 1, 0, 3 * Gb, 0, 0, 0, Repeating, 3 * Gb},
        Fake{"repeat256M_after1G", 62521344, 0, 0, Gb, Gb / 4, 0, Repeating, Gb + Gb / 4, Gb / 4},
        Fake{"limboCache1", 65011712, 4 * Gb, 0, 0, 0, 1, Faulty, 4 * Gb, 2},
        Fake{"limboCache2048", 65011712, 4 * Gb, 0, 0, 0, 2048, Faulty, 4 * Gb, 4096},
        Fake{"limboCache8192", 62521344, 4 * Gb, 0, 0, 0, 8192, Faulty, 4 * Gb, 16384},
        Fake{"limboInsideWrap", 62521344, Gb, 4 * Gb, 0, 0, 0, Faulty, Gb},
        Fake{"limboInsideWrapCached", 62521344, Gb, 4 * Gb, 0, 0, 2048, Faulty, Gb, 4096},
        Fake{"plainLimbo", 62521344, 4 * Gb, 0, 0, 0, 0, Faulty, 4 * Gb},
        // Write caches that reads do not evict, in front of lost writes.
        Fake{"limboCache32M", 62521344, 8 * Gb, 0, 0, 0, 65536, Faulty, 8 * Gb,
             onePercentOf(8 * Gb)},
        Fake{"limboCache128M", 62521344, 8 * Gb, 0, 0, 0, 262144, Faulty, 8 * Gb,
             onePercentOf(8 * Gb)},
        Fake{"limboCache256M", 62521344, 8 * Gb, 0, 0, 0, 524288, Faulty, 8 * Gb,
             onePercentOf(8 * Gb)},
        Fake{"limboCache128M_16G", 32 * Gb - 1, 16 * Gb, 0, 0, 0, 262144, Faulty, 16 * Gb,
             onePercentOf(16 * Gb)},
        // The start and the end kept, the middle lost.
        Fake{.Name = "lostMiddle8G_to29G",
             .Reported = 62521344,
             .Flash = 8 * Gb,
             .Tolerance = onePercentOf(8 * Gb),
             .Lost = {{8 * Gb, 29 * Gb}}},
        Fake{.Name = "lostMiddleAllButLast32M",
             .Reported = 62521344,
             .Flash = 4 * Gb,
             .Tolerance = onePercentOf(4 * Gb),
             .Lost = {{4 * Gb, 62521344 - 65536}}},
        Fake{.Name = "lostMiddle1G_at20G",
             .Reported = 62521344,
             .Flash = 20 * Gb,
             .Tolerance = onePercentOf(20 * Gb),
             .Lost = {{20 * Gb, 21 * Gb}}},
        Fake{.Name = "lostMiddle2G_at1G_of8G",
             .Reported = 8 * Gb - 4096,
             .Flash = Gb,
             .Tolerance = onePercentOf(Gb),
             .Lost = {{Gb, 3 * Gb}}},
        // I/O errors past the real size.
        Fake{.Name = "readErrorsPast4G",
             .Reported = 62521344,
             .Real = 4 * Gb,
             .Flash = 4 * Gb,
             .Tolerance = onePercentOf(4 * Gb),
             .ReadErrorsFrom = 4 * Gb},
        Fake{.Name = "readWriteErrorsPast4G",
             .Reported = 62521344,
             .Real = 4 * Gb,
             .Flash = 4 * Gb,
             .Tolerance = onePercentOf(4 * Gb),
             .ReadErrorsFrom = 4 * Gb,
             .WriteErrorsFrom = 4 * Gb},
        Fake{.Name = "readWriteErrorsPast1000001",
             .Reported = 62521344,
             .Real = 1000001,
             .Flash = 1000001,
             .Tolerance = onePercentOf(1000001),
             .ReadErrorsFrom = 1000001,
             .WriteErrorsFrom = 1000001},
        Fake{.Name = "writeErrorsPast8G",
             .Reported = 62521344,
             .Real = 8 * Gb,
             .Flash = 8 * Gb,
             .Tolerance = onePercentOf(8 * Gb),
             .WriteErrorsFrom = 8 * Gb},
        // Repetition that starts late, with long periods.
        Fake{"repeat2G_after20G", 62521344, 0, 0, 20 * Gb, 2 * Gb, 0, Repeating, 22 * Gb},
        Fake{"repeat1G_after7G", 64 * Gb - 1, 0, 0, 7 * Gb, Gb, 0, Repeating, 8 * Gb},
        Fake{"repeat3G_after100M", 62521344, 0, 0, 204800, 3 * Gb, 0, Repeating, 204800 + 3 * Gb},
        Fake{"wrap24G", 62521344, 0, 24 * Gb, 0, 0, 0, Repeating, 24 * Gb},
        // Claims of 1, 2 and 4 TB.
        Fake{.Name = "limbo1T",
             .Reported = 1953125000,
             .Real = 32 * Gb,
             .Flash = 32 * Gb,
             .Tolerance = onePercentOf(32 * Gb),
             .Downs = 6},
        Fake{.Name = "wrap2T",
             .Reported = 3906250000,
             .Wrap = 32 * Gb,
             .Expected = Repeating,
             .Flash = 32 * Gb,
             .Downs = 7},
        Fake{.Name = "limbo4TCache128M",
             .Reported = 7812500000,
             .Real = 64 * Gb,
             .Cache = 262144,
             .Flash = 64 * Gb,
             .Tolerance = onePercentOf(64 * Gb),
             .Downs = 7},
        Fake{.Name = "sound4T", .Reported = 7812500000, .Expected = Sound, .Downs = 7}),
    [](const ::testing::TestParamInfo<Fake>& param) { return std::string(param.param.Name); });

TEST(TopBlock, sizeGrowsWithTheSquareRootOfTheArea) {
  struct Case {
    uint64_t Area, Block;
  } cases[] = {{240001, 8192},
               {uint64_t{1} << 23, 8192},
               {uint64_t{1} << 26, 32768},
               {uint64_t{1} << 27, 32768},
               {(uint64_t{1} << 30) - 1, 131072},
               {7812500000, 262144}};
  for (const Case& c : cases) EXPECT_EQ(topBlockSectors(c.Area), c.Block) << c.Area;
}

// The probes spread over the area and the cache passes are what catch
// these: without them each is called sound or given flash it does not
// have.
TEST(Fakes, withoutTheNewPassesTheseGetAWrongVerdict) {
  struct Case {
    const char* Name;
    uint64_t Real;
    uint32_t Cache;
    std::vector<std::pair<uint64_t, uint64_t>> Lost;
    uint64_t Flash;
  } cases[] = {
      {"limboCache32M", 8 * Gb, 65536, {}, 8 * Gb},
      {"limboCache256M", 8 * Gb, 524288, {}, 8 * Gb},
      {"lostMiddle8G_to29G", 0, 0, {{8 * Gb, 29 * Gb}}, 8 * Gb},
  };
  for (const Case& c : cases) {
    for (bool passesOff : {true, false}) {
      resetSimDrives();
      SimDrives[0] = soundStick(500000000);
      SimDrives[1] = soundStick(62521344);
      SimDrives[1].RealSectors = c.Real;
      SimDrives[1].WriteCacheSectors = c.Cache;
      SimDrives[1].LostRanges = c.Lost;
      TopBlockOnly = passesOff;
      std::vector<ScriptStep> steps = keysOf({keys::Down});
      for (const ScriptStep& step : testFirstStick("n")) steps.push_back(step);
      RunOutcome outcome = runSession(steps);
      TopBlockOnly = false;
      ASSERT_TRUE(outcome.Ended) << c.Name;
      bool right = findRow("in orde") == 0 && goodSectors() <= c.Flash;
      EXPECT_EQ(right, !passesOff)
          << c.Name << (passesOff ? " without" : " with") << " the passes\n"
          << screenText();
      EXPECT_EQ(firstChangedSector(SimDrives[1]), None) << c.Name;
    }
  }
}

// The cache pass costs 256 MiB of rewrites: a stick whose losses show
// without it is spared it.
TEST(Fakes, theCachePassRunsOnlyWhereItIsNeeded) {
  struct Case {
    const char* Name;
    uint64_t Real;
    uint32_t Cache;
    uint64_t AtLeast, AtMost;  // sectors written
  } cases[] = {
      {"sound", 0, 0, 524288, 524288 + 4 * 32768},
      {"plainLimbo", 4 * Gb, 0, 0, 3 * 32768},
      {"limboCache2048", 4 * Gb, 2048, 0, 6 * 32768},
  };
  for (const Case& c : cases) {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = soundStick(62521344);
    SimDrives[1].RealSectors = c.Real;
    SimDrives[1].WriteCacheSectors = c.Cache;
    std::vector<ScriptStep> steps = keysOf({keys::Down});
    for (const ScriptStep& step : testFirstStick("n")) steps.push_back(step);
    ASSERT_TRUE(runSession(steps).Ended) << c.Name;
    uint64_t written = 0;
    for (const SimTransfer& t : SimTrace) written += t.Drive == 1 && t.Write ? t.Count : 0;
    EXPECT_GE(written, c.AtLeast) << c.Name;
    EXPECT_LE(written, c.AtMost) << c.Name;
  }
}

// A stick that fails everywhere past its first sectors: the verdict, the
// failure line, and no repair, which would have no room for a partition.
TEST(Fakes, failingEverywhereIsFaultyWithoutARepair) {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = soundStick(62521344);
  SimDrives[1].ReadErrorsFrom = 2;
  SimDrives[1].WriteErrorsFrom = 2;
  RunOutcome outcome = runSession(testFirstStick("j", "j"));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(screenRow(8).substr(48, 19), "Deze stick is fout.") << screenText();
  EXPECT_LT(State.GoodSectors, 63u);
  EXPECT_EQ(screenRow(12), padded("  Leesfout 5-246")) << screenText();
  EXPECT_EQ(findRow("Herstellen"), 0);
  EXPECT_EQ(screenRow(14), padded("  Druk op een willekeurige toets"));
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
}
