// Fakes that writing one sector and reading it straight back cannot see:
// wrap-around of any period, large repeating blocks, write caches. None
// may be called sound, and the good area reported must be real flash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/console.h"
#include "harness.h"
#include "record/run_state.h"
#include "run/top_block_scan.h"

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
};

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
  // Raise the bound to 512 GB so that every size is a candidate.
  std::vector<ScriptStep> steps = keysOf({keys::Down, keys::Down, keys::Down, keys::Down});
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
        Fake{"plainLimbo", 62521344, 4 * Gb, 0, 0, 0, 0, Faulty, 4 * Gb}),
    [](const ::testing::TestParamInfo<Fake>& param) { return std::string(param.param.Name); });

TEST(TopBlock, sizeGrowsWithTheSquareRootAboveSixtyFourMillionSectors) {
  struct Case {
    uint64_t Area, Block;
  } cases[] = {{240001, 32768},
               {uint64_t{1} << 26, 32768},
               {uint64_t{1} << 27, 65536},
               {(uint64_t{1} << 30) - 1, 131072}};
  for (const Case& c : cases) EXPECT_EQ(topBlockSectors(c.Area), c.Block) << c.Area;
}
