// The capacity tests on sticks of every kind: the verdict on screen, the
// sectors probed, the good area, and every sector as it was afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/console.h"
#include "console/screen_layout.h"
#include "engine/good_area_search.h"
#include "harness.h"
#include "record/run_state.h"
#include "run/capacity_probe.h"

namespace {

class Capacity : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
  }
};

// The question row of a run on drive 1 without prompts.
constexpr int QuestionRow = 8;

std::string light(int n) { return std::string(static_cast<size_t>(n), '\xB0'); }

void expectUntouched(const SimDrive& drive) { EXPECT_EQ(firstChangedSector(drive), None); }

}  // namespace

TEST(Bar, lengthFollowsTheHalvingRule) {
  struct Case {
    uint64_t Step;
    int Length;
  } cases[] = {{500000, 18}, {8388608, 22}, {2, 0}, {3, 1}, {120000, 16}, {536870911, 28}};
  for (const Case& c : cases) EXPECT_EQ(barLength(c.Step), c.Length) << c.Step;
}

TEST_F(Capacity, searchFindsTheEndOfTheGoodArea) {
  struct Case {
    uint64_t Sectors;
    uint64_t Real;  // 1: nothing but sector 0 keeps writes
    size_t Steps;
    std::vector<uint64_t> FirstProbes;
    const char* Text;
  } cases[] = {
      {1000000, 524288, 18, {500000, 750000, 625000, 562500}, "255,999"},
      {1000000, 1, 18, {500000, 250000, 125000}, "0,003"},
      {1000000, 999999, 18, {500000, 750000, 875000}, "488,277"},
      {16777216, 4194304, 23, {8388608, 4194304, 2097152}, "2047,999"},
  };
  for (const Case& c : cases) {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = limboStick(c.Sectors, c.Real);
    std::string barAtFirstStep;
    size_t probesSeen = 0;
    SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
      if (t.Lba == c.Sectors / 2 && !t.Write && barAtFirstStep.empty() && probesSeen++ == 0) {
        barAtFirstStep = screenRow(cursorRow());
      }
    };
    RunOutcome outcome = runSession(testFirstStick("n"));
    ASSERT_TRUE(outcome.Ended) << c.Real;
    EXPECT_EQ(outcome.ExitCode, 0);
    std::vector<uint64_t> probed = probedSectors(1);
    ASSERT_EQ(probed.size(), c.Steps + 1) << c.Real;  // the last sector first
    EXPECT_EQ(probed[0], c.Sectors - 1);
    for (size_t i = 0; i < c.FirstProbes.size(); ++i) EXPECT_EQ(probed[i + 1], c.FirstProbes[i]);
    EXPECT_EQ(barAtFirstStep, padded("    " + light(barLength(c.Sectors / 2))));
    EXPECT_EQ(State.GoodMbText, c.Text);
    EXPECT_EQ(screenRow(QuestionRow).substr(48, 19), "Deze stick is fout.");
    EXPECT_EQ(screenForeground(QuestionRow, 49), ColourRed);
    EXPECT_EQ(screenForeground(QuestionRow, 3), ColourBlack);
    EXPECT_EQ(screenRow(QuestionRow + 2),
              padded(std::string("    Aantal goede MB aan 't begin: ") + c.Text));
    EXPECT_EQ(screenForeground(QuestionRow + 2, 5), ColourBlack);
    if (c.Real == 1) {
      // No room for a partition from sector 63: no repair to offer.
      EXPECT_EQ(findRow("Herstellen"), 0);
      EXPECT_EQ(screenRow(QuestionRow + 4), padded("  Druk op een willekeurige toets"));
    } else {
      EXPECT_EQ(screenRow(QuestionRow + 4),
                padded("    Herstellen door een nieuw MBR te schrijven? (j/n)  Niets geschreven."));
      EXPECT_EQ(findRow("    (bijv. eject of umount)."), QuestionRow + 7);
    }
    expectUntouched(SimDrives[1]);
  }
}

TEST_F(Capacity, limboStickOfEveryFillIsFoundFaulty) {
  struct Case {
    uint64_t Sectors, Real;
    int Fill;
    uint32_t Cache;
    bool ReadEvicts;
  } cases[] = {
      {8000000, 2000000, 0x00, 0, false},
      {8000000, 2000000, 0xFF, 0, false},
      {4000000, 1000000, 0x00, 1, true},  // the sector 0 read empties the cache
      {62521344, 8388608, 0x00, 0, false},
  };
  for (const Case& c : cases) {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = limboStick(c.Sectors, c.Real);
    SimDrives[1].LimboFill = c.Fill;
    SimDrives[1].WriteCacheSectors = c.Cache;
    SimDrives[1].ReadEvictsCache = c.ReadEvicts;
    RunOutcome outcome = runSession(testFirstStick("n"));
    ASSERT_TRUE(outcome.Ended);
    EXPECT_NE(findRow("Deze stick is fout."), 0) << c.Real;
    uint64_t good = static_cast<uint64_t>(
        std::stod(State.GoodMbText.substr(0, State.GoodMbText.find(','))) * 2048);
    EXPECT_LE(good, c.Real) << State.GoodMbText;
    EXPECT_GE(good + 2048, c.Real) << State.GoodMbText;
    expectUntouched(SimDrives[1]);
  }
}

TEST_F(Capacity, soundStickIsCalledSoundWithTheExactScreen) {
  SimDrives[1] = soundStick(15728640);
  RunOutcome outcome = runSession(keysOf({keys::Enter, "j", keys::Space, "x"}));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(State.StickOkFlag, 1);
  std::string row = sizeLine("7680");
  row.replace(48, 22, "Deze stick is in orde.");
  EXPECT_EQ(screenRow(QuestionRow), row);
  EXPECT_EQ(screenForeground(QuestionRow, 49), ColourGreen);
  EXPECT_EQ(screenForeground(QuestionRow, 3), ColourBlack);
  EXPECT_EQ(screenRow(QuestionRow + 1), padded(""));
  EXPECT_EQ(screenRow(QuestionRow + 2),
            padded("    Alvorens de stick eruit te halen: eerst uitwerpen of ontkoppelen"));
  EXPECT_EQ(screenRow(QuestionRow + 3), padded("    (bijv. eject of umount)."));
  EXPECT_EQ(screenForeground(QuestionRow + 3, 5), ColourBlack);
  EXPECT_EQ(screenRow(QuestionRow + 4), padded(""));
  EXPECT_EQ(screenRow(QuestionRow + 5), padded("  Druk op een willekeurige toets"));
  for (int r = QuestionRow + 6; r <= 24; ++r) EXPECT_EQ(screenRow(r), padded("")) << r;
  // The look for a copy of the last sector made its 14 looks, one at each
  // power-of-two distance below it.
  std::vector<uint64_t> looks;
  for (const SimTransfer& t : SimTrace) {
    if (t.Drive == 1 && !t.Write && t.Count == 1 && t.Lba >= 15728640 - 1 - 8192 &&
        t.Lba < 15728640 - 1) {
      looks.push_back(15728640 - 1 - t.Lba);
    }
  }
  std::vector<uint64_t> distances;
  for (uint64_t d = 1; d <= 8192; d *= 2) distances.push_back(d);
  EXPECT_EQ(looks, distances);
  expectUntouched(SimDrives[1]);
  // No repair question on a sound stick, and sector 0 only hidden and back.
  EXPECT_EQ(findRow("Herstellen"), 0);
}

TEST_F(Capacity, mirroredBlocksNearTheEnd) {
  struct Case {
    uint64_t RepeatStart, Period;
    const char* Text;
    const char* BlockLine;
    int Glyphs;
  } cases[] = {
      {600000, 64, "293,030", "    De rest is multi-gedimensioneerd in blokken van 32kB.", 15},
      {999000, 1, "487,793", "    De rest is multi-gedimensioneerd in blokken van 0.5kB.", -1},
      // Found only at distance 8192: the walk cannot go down, and the good
      // area ends at the last sector, never past the drive.
      {990000, 8192, "488,280", "    De rest is multi-gedimensioneerd in blokken van 4096kB.", 0},
  };
  for (const Case& c : cases) {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = soundStick(1000000);
    SimDrives[1].RepeatStart = c.RepeatStart;
    SimDrives[1].RepeatPeriod = c.Period;
    int glyphs = -1;
    SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
      if (t.Write && t.Lba == 999999) glyphs = countGlyphs(cursorRow(), DarkShadeGlyph);
    };
    RunOutcome outcome = runSession(testFirstStick("n"));
    ASSERT_TRUE(outcome.Ended);
    EXPECT_EQ(screenRow(QuestionRow).substr(48, 16), "Deze stick fout.");
    EXPECT_EQ(screenForeground(QuestionRow, 49), ColourRed);
    EXPECT_EQ(State.GoodMbText, c.Text);
    EXPECT_EQ(screenRow(QuestionRow + 2),
              padded(std::string("    Aantal goede MB aan 't begin:") + c.Text));
    EXPECT_EQ(screenRow(QuestionRow + 4), padded(c.BlockLine));
    if (c.Glyphs >= 0) {
      EXPECT_EQ(glyphs, c.Glyphs) << c.Period;
    }
    EXPECT_NE(findRow("Herstellen door een nieuw MBR"), 0);
    expectUntouched(SimDrives[1]);
  }
}

TEST_F(Capacity, mirrorWalksLookWhereTheyShould) {
  SimDrives[1] = soundStick(1000000);
  SimDrives[1].RepeatStart = 600000;
  SimDrives[1].RepeatPeriod = 64;
  RunOutcome outcome = runSession(testFirstStick("n"));
  ASSERT_TRUE(outcome.Ended);
  // After the second test write of the last sector: the walk's looks.
  std::vector<uint64_t> looks;
  int testWrites = 0;
  for (const SimTransfer& t : SimTrace) {
    if (t.Drive != 1) continue;
    if (t.Write && t.Lba == 999999) ++testWrites;
    // The probe and the look for a copy wrote it twice each before the
    // walks.
    if (testWrites == 5 && !t.Write && t.Lba != 0) looks.push_back(t.Lba);
  }
  ASSERT_EQ(looks.size(), 99u + 24u);
  EXPECT_EQ(looks[0], 999999u);
  EXPECT_EQ(looks[98], 598591u);
  EXPECT_EQ(looks[99], 598591u);
  EXPECT_EQ(looks.back(), 600063u);
  EXPECT_EQ(State.GoodMbText, "293,030");
}

TEST_F(Capacity, everyTransferFailureHasItsCode) {
  // Drive 1's transfers: 1 sector 0, 2-3 sector 1, 4-5 hiding, 6-7
  // restoring, 8-12 the probe and 13 its read-back check, 14-18 the first
  // search step. An I/O error on the sector under test makes it a lost
  // sector and the run goes on to the verdict; one on sector 0 or on a
  // restoring write ends it.
  struct Case {
    uint64_t FailAt;
    const char* Line;
    bool GoesOn;
  } cases[] = {
      {8, "  Leesfout 21-246", true},      {9, "  Schrijffout 21-252", true},
      {10, "  Leesfout 21-255", false},    {11, "  Leesfout 21-257", true},
      {12, "  Schrijffout 21-261", false}, {14, "  Leesfout 21-278", true},
      {15, "  Schrijffout 21-280", true},  {16, "  Leesfout 21-282", false},
      {17, "  Leesfout 21-284", true},     {18, "  Schrijffout 21-286", false},
  };
  for (const Case& c : cases) {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = limboStick(1000000, 524288);
    SimDrives[1].FailAtTransfer = c.FailAt;
    SimDrives[1].FailStatus = 21;
    RunOutcome outcome = runSession(testFirstStick("n"));
    ASSERT_TRUE(outcome.Ended) << c.Line;
    EXPECT_EQ(outcome.ExitCode, 0);
    int row = findRow(c.Line);
    ASSERT_NE(row, 0) << c.Line << "\n" << screenText();
    EXPECT_EQ(screenRow(row), padded(c.Line));
    if (c.GoesOn) {
      EXPECT_EQ(screenRow(8).substr(48, 19), "Deze stick is fout.") << c.Line;
      EXPECT_EQ(screenRow(row - 2).substr(0, 34), "    Aantal goede MB aan 't begin: ") << c.Line;
      EXPECT_LE(State.GoodSectors, 524288u) << c.Line;
      EXPECT_EQ(screenRow(row + 2),
                padded("    Herstellen door een nieuw MBR te schrijven? (j/n)  Niets geschreven."))
          << c.Line << "\n"
          << screenText();
    } else {
      EXPECT_EQ(screenRow(row + 2), padded("  Druk op een willekeurige toets"));
      EXPECT_EQ(findRow("Herstellen"), 0);
    }
    expectUntouched(SimDrives[1]);
  }
}

TEST_F(Capacity, failuresDuringMirrorDetectionAreNeverASoundVerdict) {
  SimDrives[1] = soundStick(1000000);
  RunOutcome clean = runSession(testFirstStick("n"));
  ASSERT_TRUE(clean.Ended);
  std::vector<SimTransfer> trace;
  for (const SimTransfer& t : SimTrace) {
    if (t.Drive == 1) trace.push_back(t);
  }
  // From the first transfer after the probe up to the restoring write
  // that ends the looks below the last sector.
  size_t first = 14, last = 0, lastSectorWrites = 0;
  for (size_t i = first - 1; i < trace.size() && last == 0; ++i) {
    if (trace[i].Write && trace[i].Lba == 999999 && ++lastSectorWrites == 2) last = i + 1;
  }
  ASSERT_GT(last, first);
  for (uint64_t k = first; k <= last; ++k) {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = soundStick(1000000);
    SimDrives[1].FailAtTransfer = k;
    RunOutcome outcome = runSession(testFirstStick("n"));
    ASSERT_TRUE(outcome.Ended) << k;
    // A restoring write that failed once and then went through, or the
    // read that checks a restore, is no failure the verdict rests on.
    bool retried = false;
    const SimTransfer* previous = nullptr;
    for (const SimTransfer& t : SimTrace) {
      if (t.Drive != 1) continue;
      if (previous != nullptr && previous->Write && previous->Status != 0 && t.Write &&
          t.Lba == previous->Lba && t.Status == 0) {
        retried = true;
      }
      if (previous != nullptr && previous->Write && previous->Status == 0 && !t.Write &&
          t.Lba == previous->Lba && t.Status != 0) {
        retried = true;
      }
      previous = &t;
    }
    if (retried && findRow("in orde") != 0) continue;
    EXPECT_EQ(findRow("in orde"), 0) << k;
    EXPECT_TRUE(findRow("  Leesfout 5-29") != 0 || findRow("  Schrijffout 5-29") != 0)
        << k << "\n"
        << screenText();
    expectUntouched(SimDrives[1]);
  }
}
