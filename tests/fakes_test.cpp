// Fakes that writing one sector and reading it straight back cannot see:
// wrap-around of any period, large repeating blocks, write caches. None
// may be called sound, and the good area reported must be real flash.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console/console.h"
#include "engine/verify_area.h"
#include "harness.h"
#include "record/mix.h"
#include "record/run_state.h"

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
  // A controller that hands out this much flash on the first write to a
  // unit of 1 MiB, after the units of data at its start: the good area is
  // flash at the end of the run, every unit of it.
  uint64_t FirstWriteFlash = 0, FirstWriteUsed = 0;
  // That controller, its flash used up, erases the unit it handed out
  // longest ago for a new one: any write past its flash loses old data.
  bool Recycles = false;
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

// Where the probes and the reach fall is drawn from the run's seed: each
// fake is run under a few.
#if defined(__SANITIZE_ADDRESS__)
constexpr int TableSeeds = 1;
#else
constexpr int TableSeeds = 3;
#endif

void checkFake(const Fake& f);

}  // namespace

TEST_P(Fakes, areNeverCalledSound) {
  for (int i = 0; i < TableSeeds; ++i) {
    uint64_t seed =
        i == 0 ? DefaultProbeSeed : mixBits(uint64_t{0xFA4E} + static_cast<uint64_t>(i));
    SCOPED_TRACE("probe seed " + std::to_string(seed));
    SessionProbeSeed = seed;
    checkFake(GetParam());
    SessionProbeSeed = DefaultProbeSeed;
  }
}

namespace {

void checkFake(const Fake& f) {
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
  stick.FirstWriteFlashSectors = f.FirstWriteFlash;
  stick.FirstWriteUsedUnits = f.FirstWriteUsed;
  stick.FirstWriteTakesOldest = f.Recycles;
  // As it was: what each sector held before the run.
  const SimDrive before = stick;
  // What a sector held when the run kept it (its last read before its
  // first write), and whether the run's last write gave that back.
  std::unordered_map<uint64_t, std::array<uint8_t, 512>> found;
  std::unordered_map<uint64_t, bool> putBack;
  if (f.Recycles) {
    stick.OnTransfer = [&](const SimTransfer& t) {
      if (t.Status != StatusOk) return;
      for (uint64_t s = t.Lba; s < t.Lba + t.Count; ++s) {
        if (!t.Write) {
          if (putBack.count(s) == 0) found[s] = simPeek(stick, s);
          continue;
        }
        auto kept = found.find(s);
        putBack[s] = kept != found.end() && simPeek(stick, s) == kept->second;
      }
    };
  }
  // Raise the bound (to 512 GB by default) so that the size is a candidate.
  std::vector<ScriptStep> steps;
  steps.reserve(static_cast<size_t>(f.Downs));
  for (int i = 0; i < f.Downs; ++i) steps.push_back({keys::Down, nullptr});
  for (const ScriptStep& step : testFirstStick("n")) steps.push_back(step);
  RunOutcome outcome = runSession(steps);
  stick.OnTransfer = nullptr;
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
    if (!f.Recycles) {
      EXPECT_NE(findRow("Herstellen door een nieuw MBR"), 0);
    }
  }
  if (f.Recycles) {
    // Every sector the run wrote it wrote back as it found it. What the
    // controller erased for the run's writes is counted, not excused: the
    // owner's sectors, before the run kept them or never touched by it,
    // and sectors the run had put back.
    uint64_t notPutBack = 0, erasedPutBack = 0, erasedOwner = 0;
    for (const auto& [sector, back] : putBack) {
      if (!back) {
        ++notPutBack;
      } else if (simPeek(stick, sector) != found[sector]) {
        ++erasedPutBack;
      }
    }
    const uint64_t owners = f.FirstWriteUsed * stick.FirstWriteUnitSectors;
    for (uint64_t s = 0; s < owners; ++s) {
      if (simPeek(stick, s) != simPeek(before, s)) ++erasedOwner;
    }
    EXPECT_EQ(notPutBack, 0u) << screenText();
    std::cout << "[ recycled ] " << f.Name << ": " << putBack.size()
              << " sectors written, all put back as found; erased by the controller: "
              << erasedOwner << " of the owner's " << owners << " sectors, " << erasedPutBack
              << " put back\n";
    // The reach stops within a batch or two of the first erasing.
    EXPECT_LT(erasedOwner, owners / 2);
  } else if (f.FirstWriteFlash != 0) {
    const uint64_t unit = stick.FirstWriteUnitSectors;
    uint64_t noFlash = None;
    for (uint64_t u = 0; u * unit < State.GoodSectors && noFlash == None; ++u) {
      auto given = stick.FlashUnitOf.find(u);
      bool flash = given != stick.FlashUnitOf.end() ? given->second != ~uint64_t{0}
                                                    : u < stick.FirstWriteUsedUnits;
      if (!flash) noFlash = u * unit;
    }
    EXPECT_EQ(noFlash, None) << "good " << State.GoodSectors;
  }
  // A write cache in front of lost flash is named with about its size in
  // the result row; none where there is none.
  if (f.Expected == Faulty && f.Wrap == 0 && f.Lost.empty() && f.ReadErrorsFrom == 0 &&
      f.WriteErrorsFrom == 0) {
    int row = findRow("Aantal goede MB aan 't begin: ");
    bool named = row != 0 && screenRow(row).find("  (cache ca. ") != std::string::npos;
    EXPECT_EQ(named, f.Cache != 0) << screenText();
    if (f.Cache != 0) {
      EXPECT_GE(State.CacheSectorsFound, f.Cache) << State.CacheSectorsFound;
      EXPECT_LE(State.CacheSectorsFound, 2 * uint64_t{f.Cache} + 2048) << State.CacheSectorsFound;
    }
  }
  // A transfer that failed is shown with its code.
  bool failing = f.ReadErrorsFrom != 0 || f.WriteErrorsFrom != 0;
  EXPECT_EQ(findRow("  Leesfout 5-") != 0 || findRow("  Schrijffout 5-") != 0, failing)
      << screenText();
  // And known as what it is, from a sector that does fail.
  if (failing) {
    if (f.ReadErrorsFrom != 0) {
      EXPECT_TRUE(State.Unreadable);
      EXPECT_GE(State.UnreadableFrom, f.ReadErrorsFrom);
    }
    if (f.ReadErrorsFrom == 0) {
      EXPECT_TRUE(State.Unwritable);
      EXPECT_GE(State.UnwritableFrom, f.WriteErrorsFrom);
    }
  }
  // (The recycling controller's erasing is counted above.)
  if (!f.Recycles) {
    EXPECT_EQ(firstChangedSector(stick), None);
  }
}

}  // namespace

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
        // Flash handed out on a unit's first write, less than the test
        // writes: its own writes over the stick take some of it, the rest
        // is a stretch from the start.
        Fake{.Name = "firstWrite1G_of4G",
             .Reported = 4 * Gb,
             .Flash = Gb,
             .Tolerance = Gb,
             .FirstWriteFlash = Gb,
             .FirstWriteUsed = 32},
        Fake{.Name = "firstWrite1G_of4G_blank",
             .Reported = 4 * Gb,
             .Flash = Gb,
             .Tolerance = Gb,
             .FirstWriteFlash = Gb},
        // Its flash used up, it takes the oldest for a new place: the
        // owner's data first.
        Fake{.Name = "firstWrite1G_of4G_recycling",
             .Reported = 4 * Gb,
             .Flash = Gb,
             .Tolerance = Gb,
             .FirstWriteFlash = Gb,
             .FirstWriteUsed = 128,
             .Recycles = true},
        // Write caches that reads do not evict, in front of lost writes.
        Fake{"limboCache32M", 62521344, 8 * Gb, 0, 0, 0, 65536, Faulty, 8 * Gb,
             onePercentOf(8 * Gb)},
        Fake{"limboCache128M", 62521344, 8 * Gb, 0, 0, 0, 262144, Faulty, 8 * Gb,
             onePercentOf(8 * Gb)},
        Fake{"limboCache256M", 62521344, 8 * Gb, 0, 0, 0, 524288, Faulty, 8 * Gb,
             onePercentOf(8 * Gb)},
        Fake{"limboCache128M_16G", 32 * Gb - 1, 16 * Gb, 0, 0, 0, 262144, Faulty, 16 * Gb,
             onePercentOf(16 * Gb)},
        Fake{"limboCache512M_31G", 65011712, 4 * Gb, 0, 0, 0, 1048576, Faulty, 4 * Gb,
             onePercentOf(4 * Gb)},
        Fake{"limbo1G_of8G_cache512M", 8 * Gb, Gb, 0, 0, 0, 1048576, Faulty, Gb, onePercentOf(Gb)},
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
        // A region of 1/200 of the area, between probes of the old spacing.
        Fake{.Name = "lostRegion1of200_at10G",
             .Reported = 62521344,
             .Flash = 10 * Gb,
             .Tolerance = onePercentOf(10 * Gb),
             .Lost = {{10 * Gb, 10 * Gb + 62521344 / 200}}},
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
        Fake{.Name = "sound4T", .Reported = 7812500000, .Expected = Sound, .Downs = 7},
        // Claims of 16 TB, just below the largest bound.
        Fake{.Name = "limbo16T",
             .Reported = 31250000000,
             .Real = 64 * Gb,
             .Flash = 64 * Gb,
             .Tolerance = onePercentOf(64 * Gb),
             .Downs = 9},
        Fake{.Name = "wrap16T",
             .Reported = 31250000000,
             .Wrap = 32 * Gb,
             .Expected = Repeating,
             .Flash = 32 * Gb,
             .Downs = 9},
        Fake{.Name = "sound16T", .Reported = 31250000000, .Expected = Sound, .Downs = 9}),
    [](const ::testing::TestParamInfo<Fake>& param) { return std::string(param.param.Name); });

TEST(TopBlock, sizeGrowsWithTheSquareRootOfTheArea) {
  struct Case {
    uint64_t Area, Block;
  } cases[] = {{240001, 8192},
               {uint64_t{1} << 23, 8192},
               {uint64_t{1} << 26, 32768},
               {uint64_t{1} << 27, 32768},
               {(uint64_t{1} << 30) - 1, 131072},
               {7812500000, 262144},
               {31250000000, 262144}};
  for (const Case& c : cases) EXPECT_EQ(topBlockSectors(c.Area), c.Block) << c.Area;
}

// The probes spread over the area and the cache passes are what catch
// these: without them each is called sound or given flash it does not
// have.
TEST(Fakes, theTopBlockAloneGivesTheseAWrongVerdict) {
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

// The cache pass costs 512 MiB of rewrites: a stick whose losses show
// without it is spared it.
TEST(Fakes, theCachePassRunsOnlyWhereItIsNeeded) {
  struct Case {
    const char* Name;
    uint64_t Real;
    uint32_t Cache;
    uint64_t AtLeast, AtMost;  // sectors written
  } cases[] = {
      {"sound", 0, 0, 1048576, 1048576 + 3 * 32768},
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

// A region lost in the middle is found by the spread probes alone. Their
// places are drawn from the run's seed; one of 1/200 of the area holds a
// probe under every seed, one of 1/1000 under some. A run that misses it
// calls the stick sound, one that hits it gives no flash past it.
namespace {

constexpr uint64_t RegionClaim = 62521344;

struct RegionRun {
  bool Found;
  std::string Wrong;
};

RegionRun regionRun(uint64_t first, uint64_t count, uint64_t seed) {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = soundStick(RegionClaim);
  SimDrives[1].LostRanges = {{first, first + count}};
  SessionProbeSeed = seed;
  RunOutcome outcome = runSession(testFirstStick("n"));
  SessionProbeSeed = DefaultProbeSeed;
  RegionRun run{findRow("Deze stick is fout.") != 0, ""};
  std::ostringstream wrong;
  if (!outcome.Ended || outcome.ExitCode != 0) wrong << "the run did not end with 0; ";
  if (run.Found && State.GoodSectors > first) wrong << "good " << State.GoodSectors << "; ";
  if (!run.Found && findRow("Deze stick is in orde.") == 0) wrong << "no verdict; ";
  if (firstChangedSector(SimDrives[1]) != None) wrong << "a sector changed; ";
  if (!wrong.str().empty()) wrong << "seed " << seed << "\n" << screenText();
  run.Wrong = wrong.str();
  return run;
}

// A whole run takes about a second: the places themselves are looked at
// under many more seeds below.
#if defined(__SANITIZE_ADDRESS__)
constexpr int Seeds = 2;
#else
constexpr int Seeds = 8;
#endif

uint64_t seedOf(int i) { return mixBits(uint64_t{0xA5EED} + static_cast<uint64_t>(i)) | 1; }

}  // namespace

TEST(LostRegion, ofOneTwoHundredthIsFoundUnderEverySeed) {
  const uint64_t count = RegionClaim / 200;
  const uint64_t stratum = RegionClaim / 256;
  // Anywhere, and lying across a boundary of the strata.
  for (uint64_t first : {97 * stratum - count / 2, RegionClaim / 2, RegionClaim - 40 * count}) {
    for (int i = 0; i < Seeds; ++i) {
      RegionRun run = regionRun(first, count, seedOf(i));
      EXPECT_TRUE(run.Found) << "region at " << first << ", seed " << seedOf(i) << "\n"
                             << screenText();
      EXPECT_EQ(run.Wrong, "") << "region at " << first;
    }
  }
}

TEST(LostRegion, ofOneThousandthIsFoundUnderSomeSeedsAndMissedUnderOthers) {
  const uint64_t count = RegionClaim / 1000;
  const uint64_t first = RegionClaim / 3;
  int found = 0;
  for (int i = 0; i < 12; ++i) {
    RegionRun run = regionRun(first, count, seedOf(i));
    found += run.Found ? 1 : 0;
    EXPECT_EQ(run.Wrong, "");
  }
  // About a quarter of the runs (a probe per 1/256 of the area): other
  // runs look at other places.
  EXPECT_GE(found, 1);
  EXPECT_LE(found, 9);
}

// Where the probes fall, under many seeds: no gap between neighbours (or
// from the area's ends) reaches 1/200 of the area, each place is uniform
// in its stratum, and no two seeds give the same places.
TEST(SpreadProbes, leaveNoGapOfOneTwoHundredthAndFallEverywhereInTheirStrata) {
  const uint64_t area = RegionClaim;
  const uint64_t blockFirst = area - topBlockSectors(area);
  const uint64_t stratum = area / 256;
  constexpr int Bins = 8;
  std::vector<int> bins(Bins, 0);
  std::vector<uint64_t> before;
  int seeds = 2000;
  for (int i = 0; i < seeds; ++i) {
    std::vector<uint64_t> probes = spreadProbes(area, blockFirst, seedOf(i));
    ASSERT_GE(probes.size(), 256u);
    uint64_t last = 0;
    for (uint64_t probe : probes) {
      ASSERT_LT(probe, blockFirst);
      ASSERT_GE(probe, last);
      EXPECT_LT(probe - last, area / 200) << "seed " << seedOf(i);
      last = probe;
    }
    EXPECT_LT(blockFirst - last, area / 200);
    ++bins[static_cast<size_t>(probes[100] % stratum * Bins / stratum)];
    EXPECT_NE(probes, before);
    before = probes;
  }
  for (int count : bins) {
    EXPECT_GT(count, seeds / Bins * 8 / 10);
    EXPECT_LT(count, seeds / Bins * 12 / 10);
  }
}

// The quick test proves the stick has no lost flash behind a write cache
// up to the size it was given: a larger cache can pass for flash, and a
// larger bound finds it.
TEST(CacheBound, aCacheLargerThanTheBoundIsFoundOnlyWithALargerBound) {
  struct Case {
    uint64_t CacheMb;
    bool Found;
  } cases[] = {{256, false}, {512, true}};
  for (const Case& c : cases) {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = limboStick(62521344, 8 * Gb);
    SimDrives[1].WriteCacheSectors = 393 * 2048;  // 393 MiB
    LargestCacheSectors = c.CacheMb * 2048;
    std::vector<ScriptStep> steps = keysOf({keys::Down});
    for (const ScriptStep& step : testFirstStick("n")) steps.push_back(step);
    RunOutcome outcome = runSession(steps);
    LargestCacheSectors = DefaultCacheSectors;
    ASSERT_TRUE(outcome.Ended) << c.CacheMb;
    EXPECT_EQ(findRow("Deze stick is fout.") != 0, c.Found) << c.CacheMb << "\n" << screenText();
    if (c.Found) {
      EXPECT_LE(State.GoodSectors, 8 * Gb);
      EXPECT_GE(State.GoodSectors, 8 * Gb - onePercentOf(8 * Gb));
    }
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None) << c.CacheMb;
  }
}
