// Whole runs of the program on simulated drives: the screen, the exit
// code, the transfers and every sector of the stick afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "console/screen_model.h"
#include "disk/disk.h"
#include "harness.h"
#include "record/run_state.h"
#include "run/drive_selection.h"

namespace {

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);  // the system disk: readable
  }
};

}  // namespace

TEST_F(Run, withoutRightsShowsTheMessageAndEnds) {
  SimDrives[0].Present = false;
  RunOutcome outcome = runSession(keysOf({"q"}));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(screenRow(1), padded(" Meetvlag 6.00 - Test USB-sticks op 'vals' geheugen."));
  EXPECT_EQ(screenRow(25),
            " Een kleine harddisk kan ook als stick gezien worden. Let dus op de grootte.    ");
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(screenColour(1, column), 7 + 16 * 4) << column;
    EXPECT_EQ(screenColour(25, column), 7 + 16 * 4) << column;
  }
  EXPECT_EQ(screenRow(4),
            padded("  Niet voldoende rechten. Rechtsklik om te starten met Administratorrechten."));
  EXPECT_EQ(screenRow(5), std::string(80, ' '));
  EXPECT_EQ(screenRow(6).substr(0, 33), "  Druk op een willekeurige toets ");
  EXPECT_EQ(screenColour(4, 3), 0 + 16 * 7);
  EXPECT_EQ(cursorRow(), 24);
  EXPECT_EQ(cursorColumn(), 1);
  EXPECT_TRUE(Screen.CursorVisible);
}

TEST_F(Run, otherFailuresOfDriveZeroAreNotMissingRights) {
  SimDrives[0].FailingSectors.insert(0);
  RunOutcome outcome = runSession(keysOf({keys::Enter, "x"}));
  EXPECT_TRUE(outcome.Ended);
  EXPECT_EQ(findRow("Niet voldoende rechten"), 0);
  EXPECT_NE(findRow("    Geen stick (meer) gevonden."), 0);
}

// From 1024 GB on the bound has four digits and the rest of the row moves
// one column to the right; up to 512 GB the row is as it always was.
TEST_F(Run, sizeBoundGoesUpToFourTerabytes) {
  const std::string narrow =
      "  De stick is kleiner dan 513GB (stel bij met pijl op of neer, Enter is OK).";
  const std::string wide =
      "  De stick is kleiner dan 1025GB (stel bij met pijl op of neer, Enter is OK).";
  const std::string top =
      "  De stick is kleiner dan 4097GB (stel bij met pijl op of neer, Enter is OK).";
  struct Case {
    int Downs, Ups;
    std::string Row;
    int Gb;
  } cases[] = {{4, 0, narrow, 512}, {5, 0, wide, 1024},  {7, 0, top, 4096},
               {9, 0, top, 4096},   {9, 3, narrow, 512}, {5, 1, narrow, 512}};
  for (const Case& c : cases) {
    std::vector<ScriptStep> steps;
    for (int i = 0; i < c.Downs; ++i) steps.push_back({keys::Down, nullptr});
    for (int i = 0; i < c.Ups; ++i) steps.push_back({keys::Up, nullptr});
    RunOutcome outcome = runSession(steps);
    EXPECT_TRUE(outcome.Stuck);
    EXPECT_EQ(screenRow(6), padded(c.Row)) << c.Downs << " down, " << c.Ups << " up";
    steps.push_back({keys::Enter, nullptr});
    steps.push_back({"x", nullptr});
    outcome = runSession(steps);
    EXPECT_TRUE(outcome.Ended);
    EXPECT_EQ(State.SizeLimitGb, c.Gb);
    EXPECT_EQ(State.SizeLimitSectors, static_cast<uint64_t>(c.Gb) * 2097152);
  }
}

TEST_F(Run, sizePromptKeysSetTheBound) {
  struct Case {
    std::vector<std::string> Keys;
    const char* Shown;
    int Gb;
  } cases[] = {
      {{}, " 33", 32},
      {{keys::Up}, " 17", 16},
      {{keys::Up, keys::Up, keys::Up, keys::Up, keys::Up, keys::Up}, "  2", 1},
      {{keys::Down, keys::Down, keys::Down, keys::Down}, "513", 512},
      {{keys::Down}, " 65", 64},
      {{keys::Left}, " 33", 32},
      {{keys::F1, keys::Right}, " 33", 32},
      {{"a", "7", keys::Space, keys::Escape}, " 33", 32},
      {{keys::Up, keys::Down, keys::Down}, " 65", 64},
  };
  for (const Case& c : cases) {
    std::vector<ScriptStep> steps;
    for (const std::string& key : c.Keys) steps.push_back({key, nullptr});
    // Stop just before Enter to read the prompt as shown.
    RunOutcome outcome = runSession(steps);
    EXPECT_TRUE(outcome.Stuck);
    EXPECT_EQ(screenRow(6).substr(26, 3), c.Shown);
    steps.push_back({keys::Enter, nullptr});
    steps.push_back({"x", nullptr});
    outcome = runSession(steps);
    EXPECT_TRUE(outcome.Ended);
    EXPECT_EQ(State.SizeLimitGb, c.Gb);
    EXPECT_EQ(State.SizeLimitSectors, static_cast<uint64_t>(c.Gb) * 2097152);
  }
}

TEST_F(Run, onlyDrivesStrictlyInsideTheBoundsAreOffered) {
  struct Case {
    uint64_t Sectors;
    bool Offered;
  } cases[] = {
      {67108863, true},
      {67108864, false},
      {240000, false},
      {240001, true},
  };
  for (const Case& c : cases) {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[3] = soundStick(c.Sectors);
    RunOutcome outcome = runSession(keysOf({keys::Enter, "n", "x"}));
    EXPECT_TRUE(outcome.Ended);
    EXPECT_EQ(findRow("Het gerapporteerde aantal MB") != 0, c.Offered) << c.Sectors;
  }
}

TEST_F(Run, scanOffersEachCandidateInTurn) {
  SimDrives[1] = soundStick(200000000);  // a hard disk above the bound
  SimDrives[2] = soundStick(8000000);
  SimDrives[2].FailingSectors.insert(0);  // unreadable: passed over
  SimDrives[4] = soundStick(7812500);
  SimDrives[5] = soundStick(4000000);
  SimDrives[5].GeometryFails = true;  // size unknown: passed over
  SimDrives[7] = soundStick(31277056);
  SimDrives[9] = soundStick(3000000);
  SimDrives[9].FailingSectors.insert(1);  // no sector 1 to write back
  RunOutcome outcome = runSession(keysOf({keys::Enter, "n", "N", "x"}));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(screenRow(8), sizeLine("3814,697"));
  EXPECT_EQ(screenRow(9), std::string(80, ' '));
  EXPECT_EQ(screenRow(10), sizeLine("15272"));
  EXPECT_EQ(screenRow(12).substr(0, 31), "    Geen stick (meer) gevonden.");
  EXPECT_EQ(screenRow(14).substr(0, 32), "  Druk op een willekeurige toets");
  // Each candidate had sector 1 read and written back as it was.
  for (int drive : {4, 7}) {
    EXPECT_EQ(transfersOf(drive, true), std::vector<uint64_t>{1}) << drive;
    EXPECT_EQ(firstChangedSector(SimDrives[drive]), None);
  }
  for (int drive : {1, 2, 5, 9}) EXPECT_TRUE(transfersOf(drive, true).empty()) << drive;
}

TEST_F(Run, capitalJConfirmsAndOtherKeysPassOver) {
  SimDrives[2] = soundStick(4000000);
  SimDrives[3] = soundStick(5000000);
  RunOutcome outcome = runSession(keysOf({keys::Enter, keys::Up, "J", "x"}));
  EXPECT_TRUE(outcome.Stuck);  // at the re-plug dialog of drive 3
  EXPECT_EQ(State.DriveNumber, 3);
  EXPECT_EQ(State.SectorCount, 5000000u);
}

TEST_F(Run, writeProtectedCandidateEndsTheRunBeforeItsSizeLine) {
  SimDrives[2] = soundStick(4000000);
  SimDrives[2].ReadOnly = true;
  SimDrives[3] = soundStick(5000000);
  RunOutcome outcome = runSession(keysOf({keys::Enter, "x"}));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(findRow("Het gerapporteerde"), 0);
  EXPECT_EQ(screenRow(7), padded(""));
  EXPECT_EQ(screenRow(8),
            padded("  - De stick is beveiligd tegen schrijven, haal die eraf er start opnieuw."));
  EXPECT_TRUE(transfersOf(3, false).empty());
}

// --- Hiding the partition around the re-plug -----------------------------

namespace {

struct HideCase {
  uint32_t Start;
  uint8_t Hidden[4];  // bytes 454..457 while hidden
  bool Writes;
};

}  // namespace

TEST_F(Run, partitionIsHiddenForTheReplugAndPutBack) {
  const HideCase cases[] = {
      {63, {0x3F, 0x10, 0x00, 0x00}, true},
      {2048, {0x00, 0x08, 0x10, 0x00}, true},
      {32, {0x20, 0x00, 0x00, 0x00}, false},
      {8192, {0x00, 0x20, 0x00, 0x00}, false},
  };
  for (const HideCase& c : cases) {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = soundStick(4000000);
    SimDrives[1].Sector0 = simMbr(c.Start, 1000000);
    std::array<uint8_t, 512> seen{};
    auto peek = [&] { seen = simPeek(SimDrives[1], 0); };
    std::vector<ScriptStep> steps = keysOf({keys::Enter, "j", "j", keys::Enter, keys::Up});
    steps.push_back({"", peek});
    steps.push_back({keys::Space, nullptr});
    RunOutcome outcome = runSession(steps);
    EXPECT_TRUE(outcome.Stuck || outcome.Ended);
    EXPECT_EQ(0, std::memcmp(seen.data() + 454, c.Hidden, 4)) << c.Start;
    // The dialog was shown and its lines cleaned up again.
    EXPECT_EQ(findRow("Bij Vista en Windows7"), 0);
    std::vector<uint64_t> sector0Writes;
    for (const SimTransfer& t : SimTrace) {
      if (t.Drive == 1 && t.Write && t.Lba == 0) sector0Writes.push_back(t.Lba);
    }
    EXPECT_EQ(sector0Writes.size(), c.Writes ? 2u : 0u) << c.Start;
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None) << c.Start;
  }
}

TEST_F(Run, spaceAloneEndsTheReplugWait) {
  SimDrives[1] = soundStick(4000000);
  RunOutcome outcome = runSession(keysOf({keys::Enter, "j", "j", keys::Enter, keys::Up, "n"}));
  ASSERT_TRUE(outcome.Stuck);
  int dialog =
      findRow("    leerd worden. Als evt. de stick weer geplaatst is, druk op de spatiebalk.");
  EXPECT_EQ(dialog, 12);
  EXPECT_EQ(screenRow(9), padded(""));
  EXPECT_EQ(screenRow(10),
            padded("    Bij Vista en Windows7: Verwijder nu eerst de stick veilig en plaats hem"));
  EXPECT_EQ(screenRow(11),
            padded("    daarna weer. Hij zal nu vragen de stick te formatteren, dat moet geannu-"));
  // Still hidden while the wait lasts.
  EXPECT_EQ(simPeek(SimDrives[1], 0)[456], 0x10);
}

TEST_F(Run, stickLeftHiddenByAnEarlierRunIsMadeVisible) {
  SimDrives[1] = soundStick(4000000);
  SimDrives[1].Sector0 = simMbr(1050624, 1000000);
  RunOutcome outcome = runSession(keysOf({keys::Enter, "j", keys::Space}));
  EXPECT_TRUE(outcome.Stuck || outcome.Ended);
  std::array<uint8_t, 512> now = simPeek(SimDrives[1], 0);
  std::vector<uint8_t> visible = simMbr(2048, 1000000);
  EXPECT_TRUE(std::equal(now.begin(), now.end(), visible.begin()));
}

TEST_F(Run, writeProtectPromptRepeatsUntilTheWriteGoesThrough) {
  SimDrives[1] = soundStick(4000000);
  SimDrives[1].Sector0 = simMbr(63, 1000000);
  std::vector<ScriptStep> steps = keysOf({keys::Enter});
  steps.push_back({"", [] { SimDrives[1].ReadOnly = true; }});
  steps.push_back({"j", nullptr});
  steps.push_back({"a", nullptr});  // first prompt
  steps.push_back({"", [] { SimDrives[1].ReadOnly = false; }});
  steps.push_back({"b", nullptr});  // second prompt: now writable
  RunOutcome outcome = runSession(steps);
  ASSERT_TRUE(outcome.Stuck);  // waiting for the space bar
  EXPECT_EQ(countRows("    Stick is tegen schrijven beveiligd, ontgrendel hem."), 2);
  EXPECT_EQ(countRows("    Druk daarna op een willekeurige toets"), 2);
  EXPECT_EQ(simPeek(SimDrives[1], 0)[455], 0x10);
}

TEST_F(Run, writeProtectPromptTextsAndVerdictRow) {
  SimDrives[1] = soundStick(4000000);
  SimDrives[1].Sector0 = simMbr(63, 1000000);
  std::vector<ScriptStep> steps = keysOf({keys::Enter});
  steps.push_back({"", [] { SimDrives[1].ReadOnly = true; }});
  steps.push_back({"j", nullptr});
  steps.push_back({"", [] { SimDrives[1].ReadOnly = false; }});
  steps.push_back({"k", nullptr});
  steps.push_back({keys::Space, nullptr});
  steps.push_back({"x", nullptr});
  RunOutcome outcome = runSession(steps);
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(screenRow(10), padded("    Stick is tegen schrijven beveiligd, ontgrendel hem."));
  EXPECT_EQ(screenRow(12).substr(0, 41), "    Druk daarna op een willekeurige toets");
  // The verdict goes on the row of the last prompt, four rows lower.
  EXPECT_EQ(screenRow(12).substr(48, 22), "Deze stick is in orde.");
  EXPECT_EQ(screenRow(13), padded(""));
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
}

TEST_F(Run, hidingFailuresEndTheRunWithTheirCodes) {
  struct Case {
    uint32_t Start;
    uint64_t FailAt;  // transfer of drive 1: 1 s0, 2-3 s1, 4 hide read, 5 hide write, ...
    int Status;
    const char* Line;
    bool StaysHidden;
  } cases[] = {
      {2048, 4, 5, "  Leesfout 5-445", false},  {2048, 5, 19, "  Schrijffout 19-473", false},
      {2048, 6, 21, "  Leesfout 21-487", true}, {2048, 7, 5, "  Schrijffout 5-513", true},
      {63, 7, 5, "  Schrijffout 5-498", true},
  };
  for (const Case& c : cases) {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = soundStick(4000000);
    SimDrives[1].Sector0 = simMbr(c.Start, 1000000);
    SimDrives[1].FailAtTransfer = c.FailAt;
    SimDrives[1].FailStatus = c.Status;
    RunOutcome outcome = runSession(keysOf({keys::Enter, "j", keys::Space, "x"}));
    ASSERT_TRUE(outcome.Ended) << c.Line;
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_NE(findRow(c.Line), 0) << c.Line << "\n" << screenText();
    std::vector<uint64_t> except;
    if (c.StaysHidden) except.push_back(0);
    EXPECT_EQ(firstChangedSector(SimDrives[1], except), None) << c.Line;
    EXPECT_EQ(simChangedSectors(SimDrives[1]).size(), c.StaysHidden ? 1u : 0u) << c.Line;
  }
}

TEST_F(Run, fullMessageAreaScrollsBetweenTheBars) {
  std::vector<std::string> keys = {keys::Enter};
  for (int drive = 1; drive <= 15; ++drive) {
    SimDrives[drive] = soundStick(240001 + 2048 * static_cast<uint64_t>(drive));
    keys.push_back("n");
  }
  keys.push_back("x");
  std::vector<ScriptStep> steps;
  for (const std::string& key : keys) steps.push_back({key, nullptr});
  RunOutcome outcome = runSession(steps);
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(screenRow(1), padded(" Meetvlag 6.00 - Test USB-sticks op 'vals' geheugen."));
  EXPECT_EQ(screenRow(2), padded(""));
  // Each line end past row 23 moved the area up: the intro is gone and
  // the last lines end just above the gap row.
  EXPECT_EQ(screenRow(20), padded("    Geen stick (meer) gevonden.")) << screenText();
  EXPECT_EQ(screenRow(21), padded(""));
  EXPECT_EQ(screenRow(22), padded("  Druk op een willekeurige toets"));
  EXPECT_EQ(screenRow(23), padded(""));
  EXPECT_EQ(screenRow(24), padded(""));
  EXPECT_EQ(screenRow(25),
            " Een kleine harddisk kan ook als stick gezien worden. Let dus op de grootte.    ");
  EXPECT_EQ(screenRow(18), sizeLine("132,187"));
  EXPECT_EQ(screenRow(17), padded(""));
  EXPECT_EQ(screenRow(16), sizeLine("131,187"));
  EXPECT_EQ(screenRow(4), sizeLine("125,187"));
  EXPECT_EQ(findRow("Tester voor USB-sticks"), 0);
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(screenColour(1, column), 7 + 16 * 4);
    EXPECT_EQ(screenColour(25, column), 7 + 16 * 4);
    EXPECT_EQ(screenColour(24, column) >> 4, ColourLightGrey);
  }
}
