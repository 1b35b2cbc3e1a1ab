// Whole runs of the program on simulated drives: the screen, the exit
// code, the transfers and every sector of the stick afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "console/screen_model.h"
#include "disk/disk.h"
#include "harness.h"
#include "record/run_state.h"
#include "run/drive_selection.h"

namespace {

// Runs whole sessions from scripted keys against simulated drives and then inspects what they
// left: screen rows and colours, State, the trace of transfers and the changed sectors. A session
// counts as Ended when the program finishes, and as Stuck when the script runs out while it still
// waits for a key; several tests use the latter to look at a prompt in mid-run. A script step with
// an empty key carries an action, such as switching write protection, that takes place between two
// keys. Tests that loop over cases set up the drives again where an earlier case would disturb the
// next.
class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);  // the system disk: readable
  }
};

}  // namespace

TEST_F(Run, withoutRightsShowsTheMessageAndEnds) {
  SimDiskRights = false;
  SimDrives[0].OpenError = EACCES;
  // One key is enough, since the message comes before the size prompt and any key then ends the
  // run.
  RunOutcome outcome = runSession(keysOf({"q"}));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(screenRow(1), padded(" Meetvlag 6.00 - Test USB-sticks op 'vals' geheugen."));
  EXPECT_EQ(screenRow(25),
            " Een kleine harddisk kan ook als stick gezien worden. Let dus op de grootte.    ");
  for (int column = 1; column <= 80; ++column) {
    // The foreground sits in the low four bits and the background above them, so the bars are 7 on
    // 4, and the message below is 0 on 7.
    EXPECT_EQ(screenColour(1, column), 7 + 16 * 4) << column;
    EXPECT_EQ(screenColour(25, column), 7 + 16 * 4) << column;
  }
  EXPECT_EQ(screenRow(4),
            padded("  Niet voldoende rechten. Start als root, bijvoorbeeld met sudo."));
  EXPECT_EQ(screenRow(5), std::string(80, ' '));
  EXPECT_EQ(screenRow(6).substr(0, 33), "  Druk op een willekeurige toets ");
  EXPECT_EQ(screenColour(4, 3), 0 + 16 * 7);
  // The program leaves a visible cursor in the empty row above the bottom bar.
  EXPECT_EQ(cursorRow(), 24);
  EXPECT_EQ(cursorColumn(), 1);
  EXPECT_TRUE(Screen.CursorVisible);
}

// Only a process without the rights hears that it lacks them: a system
// disk that refuses even root, or none at all, lets the run go on.
TEST_F(Run, theRightsMessageOnlyWhenTheProcessLacksThem) {
  struct Case {
    const char* Name;
    bool Rights;
    bool Present;
    int OpenError;
    bool Message;
  } cases[] = {
      {"no rights, permission denied", false, true, EACCES, true},
      {"no rights, no drive 0", false, false, 0, true},
      {"no rights, drive 0 readable", false, true, 0, false},
      {"rights, drive 0 refuses root", true, true, EPERM, false},
      {"rights, no drive 0", true, false, 0, false},
      {"rights, permission denied", true, true, EACCES, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    SimDiskRights = c.Rights;
    SimDrives[0].Present = c.Present;
    SimDrives[0].OpenError = c.OpenError;
    // Where the message appears, Enter already ends the run and "x" is left over. Otherwise Enter
    // accepts the bound and "x" answers the closing prompt.
    RunOutcome outcome = runSession(keysOf({keys::Enter, "x"}));
    ASSERT_TRUE(outcome.Ended);
    // Comparing with row 4 checks the place as well as the presence. The next check demands the
    // scan's closing line in exactly the other cases.
    EXPECT_EQ(findRow("  Niet voldoende rechten.") == 4, c.Message) << screenText();
    EXPECT_EQ(findRow("    Geen stick (meer) gevonden.") != 0, !c.Message) << screenText();
  }
}

// A root process whose system disk refuses to be opened tests and
// repairs its stick, and never writes drive 0.
TEST_F(Run, aSystemDiskThatCannotBeOpenedIsNeverWritten) {
  SimDrives[0].OpenError = EPERM;
  // The claimed 62521344 sectors lie below the starting bound of 32 GB, 67108864 sectors, so the
  // stick is offered without touching the arrows.
  SimDrives[1] = limboStick(62521344, 8388608);
  RunOutcome outcome = runSession(testFirstStick("j", "j"));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_NE(findRow("    Gedaan."), 0) << screenText();
  // The trace shows that no write was attempted; the next check shows that the contents stayed the
  // same.
  EXPECT_TRUE(transfersOf(0, true).empty());
  EXPECT_EQ(firstChangedSector(SimDrives[0]), None);
}

TEST_F(Run, otherFailuresOfDriveZeroAreNotMissingRights) {
  // Here drive 0 opens but its first sector cannot be read, which must not be taken for a refusal.
  SimDrives[0].FailingSectors.insert(0);
  RunOutcome outcome = runSession(keysOf({keys::Enter, "x"}));
  EXPECT_TRUE(outcome.Ended);
  EXPECT_EQ(findRow("Niet voldoende rechten"), 0);
  EXPECT_NE(findRow("    Geen stick (meer) gevonden."), 0);
}

// From 1024 GB on the bound has four digits and the rest of the row moves
// one column to the right, at 16384 GB five and two columns; up to 512 GB
// the row keeps its columns, also after going back down.
TEST_F(Run, sizeBoundGoesUpToSixteenTerabytes) {
  const std::string narrow =
      "  De stick is kleiner dan 513GB (stel bij met pijl op of neer, Enter is OK).";
  const std::string wide =
      "  De stick is kleiner dan 1025GB (stel bij met pijl op of neer, Enter is OK).";
  const std::string four =
      "  De stick is kleiner dan 4097GB (stel bij met pijl op of neer, Enter is OK).";
  const std::string eight =
      "  De stick is kleiner dan 8193GB (stel bij met pijl op of neer, Enter is OK).";
  const std::string top =
      "  De stick is kleiner dan 16385GB (stel bij met pijl op of neer, Enter is OK).";
  // The prompt shows the bound plus one. It starts at 32 GB and doubles with each press down: four
  // presses give 512, nine give 16384, and further ones change nothing. Each press up halves it
  // again.
  struct Case {
    int Downs, Ups;
    std::string Row;
    int Gb;
  } cases[] = {{4, 0, narrow, 512}, {5, 0, wide, 1024},  {7, 0, four, 4096},
               {8, 0, eight, 8192}, {9, 0, top, 16384},  {12, 0, top, 16384},
               {9, 1, eight, 8192}, {9, 5, narrow, 512}, {5, 1, narrow, 512}};
  for (const Case& c : cases) {
    std::vector<ScriptStep> steps;
    steps.reserve(static_cast<size_t>(c.Downs) + static_cast<size_t>(c.Ups));
    for (int i = 0; i < c.Downs; ++i) steps.push_back({keys::Down, nullptr});
    for (int i = 0; i < c.Ups; ++i) steps.push_back({keys::Up, nullptr});
    RunOutcome outcome = runSession(steps);
    // Without Enter the session stops at the prompt, so the row can be read. The same keys then
    // run again from the start with Enter added, to check the stored bound.
    EXPECT_TRUE(outcome.Stuck);
    EXPECT_EQ(screenRow(6), padded(c.Row)) << c.Downs << " down, " << c.Ups << " up";
    steps.push_back({keys::Enter, nullptr});
    steps.push_back({"x", nullptr});
    outcome = runSession(steps);
    EXPECT_TRUE(outcome.Ended);
    EXPECT_EQ(State.SizeLimitGb, c.Gb);
    // One GB here is 2^30 bytes, which is 2097152 sectors of 512 bytes.
    EXPECT_EQ(State.SizeLimitSectors, static_cast<uint64_t>(c.Gb) * 2097152);
  }
}

// Up lowers the bound and down raises it. From 32 five presses up reach 1, and the sixth has no
// effect; keys other than the arrows up and down leave it alone, even space and Escape.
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
    // The text before the number is 26 characters long. The number is right-aligned in three
    // places, which holds for bounds up to 512 GB.
    EXPECT_EQ(screenRow(6).substr(26, 3), c.Shown);
    steps.push_back({keys::Enter, nullptr});
    steps.push_back({"x", nullptr});
    outcome = runSession(steps);
    EXPECT_TRUE(outcome.Ended);
    EXPECT_EQ(State.SizeLimitGb, c.Gb);
    EXPECT_EQ(State.SizeLimitSectors, static_cast<uint64_t>(c.Gb) * 2097152);
  }
}

// Both ends are exclusive: 32 * 2097152 = 67108864 is already too large, and 240000 is still too
// small.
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
    // An offered stick takes "n" and leaves "x" for the closing prompt. If nothing is offered, "n"
    // itself closes the run.
    RunOutcome outcome = runSession(keysOf({keys::Enter, "n", "x"}));
    EXPECT_TRUE(outcome.Ended);
    EXPECT_EQ(findRow("Het gerapporteerde aantal MB") != 0, c.Offered) << c.Sectors;
  }
}

TEST_F(Run, scanOffersEachCandidateInTurn) {
  SimDrives[1] = soundStick(200000000);  // a hard disk above the bound
  SimDrives[1].Transport = "sata";
  SimDrives[1].Removable = false;
  SimDrives[2] = soundStick(8000000);
  SimDrives[2].FailingSectors.insert(0);  // unreadable: passed over
  SimDrives[4] = soundStick(7812500);
  SimDrives[5] = soundStick(4000000);
  SimDrives[5].GeometryFails = true;  // size unknown: passed over
  SimDrives[7] = soundStick(31277056);
  SimDrives[9] = soundStick(3000000);
  SimDrives[9].FailingSectors.insert(1);  // no sector 1 to write back
  // Drives 4 and 7 are the two candidates, refused with "n" and "N"; "x" then closes the run.
  RunOutcome outcome = runSession(keysOf({keys::Enter, "n", "N", "x"}));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(outcome.ExitCode, 0);
  // 7812500 / 2048 gives 3814,697, while 31277056 / 2048 is exactly 15272 and so is shown without
  // a fraction.
  EXPECT_EQ(screenRow(8), sizeLine("3814,697"));
  EXPECT_EQ(screenRow(9), std::string(80, ' '));
  EXPECT_EQ(screenRow(10), sizeLine("15272"));
  EXPECT_EQ(screenRow(12).substr(0, 31), "    Geen stick (meer) gevonden.");
  EXPECT_EQ(screenRow(14).substr(0, 32), "  Druk op een willekeurige toets");
  // Each candidate had sector 1 read and written back as it was.
  for (int drive : {4, 7}) {
    // The list must hold exactly one entry, sector 1, so a second write would fail the test as
    // well.
    EXPECT_EQ(transfersOf(drive, true), std::vector<uint64_t>{1}) << drive;
    EXPECT_EQ(firstChangedSector(SimDrives[drive]), None);
  }
  for (int drive : {1, 2, 5, 9}) EXPECT_TRUE(transfersOf(drive, true).empty()) << drive;
}

TEST_F(Run, capitalJConfirmsAndOtherKeysPassOver) {
  SimDrives[2] = soundStick(4000000);
  SimDrives[3] = soundStick(5000000);
  // The arrow refuses drive 2 and "J" accepts drive 3. "x" does not end the wait for the re-plug,
  // so the script runs out there.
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
  // The run stops at the protected stick, so drive 3 is not even read.
  EXPECT_TRUE(transfersOf(3, false).empty());
}

// --- Hiding the partition around the re-plug -----------------------------

namespace {

// One partition start and what sector 0 should hold during the re-plug. Bytes 454 to 457 are the
// start sector of the first partition entry, low byte first.
struct HideCase {
  uint32_t Start;
  uint8_t Hidden[4];  // bytes 454..457 while hidden
  bool Writes;
};

}  // namespace

TEST_F(Run, partitionIsHiddenForTheReplugAndPutBack) {
  // Hiding moves the start: 63 becomes 4159 (63 + 4096) and 2048 becomes 1050624 (2048 + 1048576).
  // The starts 32 and 8192 are left as they are, without any write.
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
    // Looks at sector 0 while the program waits; after the session the original start is back and
    // the hidden one could no longer be seen.
    auto peek = [&] { seen = simPeek(SimDrives[1], 0); };
    // The first "j" accepts the stick. The second "j", Enter and the arrow fall into the re-plug
    // wait and must not end it, or the peek would come too late.
    std::vector<ScriptStep> steps = keysOf({keys::Enter, "j", "j", keys::Enter, keys::Up});
    steps.push_back({"", peek});
    steps.push_back({keys::Space, nullptr});
    RunOutcome outcome = runSession(steps);
    // No key is scripted for what follows the space bar, so the session may stop there; this test
    // looks only at sector 0 and the cleaned-up dialog.
    EXPECT_TRUE(outcome.Stuck || outcome.Ended);
    EXPECT_EQ(0, std::memcmp(seen.data() + 454, c.Hidden, 4)) << c.Start;
    // The dialog was shown and its lines cleaned up again.
    EXPECT_EQ(findRow("Werp de stick nu eerst uit"), 0);
    std::vector<uint64_t> sector0Writes;
    for (const SimTransfer& t : SimTrace) {
      if (t.Drive == 1 && t.Write && t.Lba == 0) sector0Writes.push_back(t.Lba);
    }
    // One write hides the partition and one puts it back.
    EXPECT_EQ(sector0Writes.size(), c.Writes ? 2u : 0u) << c.Start;
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None) << c.Start;
  }
}

TEST_F(Run, spaceAloneEndsTheReplugWait) {
  SimDrives[1] = soundStick(4000000);
  RunOutcome outcome = runSession(keysOf({keys::Enter, "j", "j", keys::Enter, keys::Up, "n"}));
  ASSERT_TRUE(outcome.Stuck);
  int dialog =
      findRow("    formatteer niet. Als de stick weer geplaatst is, druk op de spatiebalk.");
  EXPECT_EQ(dialog, 12);
  EXPECT_EQ(screenRow(9), padded(""));
  EXPECT_EQ(screenRow(10),
            padded("    Werp de stick nu eerst uit of ontkoppel hem, haal hem eruit, plaats hem"));
  EXPECT_EQ(screenRow(11),
            padded("    daarna weer. Vraagt een venster om hem te formatteren, sluit dat dan en"));
  // Still hidden while the wait lasts.
  EXPECT_EQ(simPeek(SimDrives[1], 0)[456], 0x10);
}

TEST_F(Run, stickLeftHiddenByAnEarlierRunIsMadeVisible) {
  // Hidden by an earlier run whose journal is gone: the volume lies at the
  // visible start. A partition that really starts at 4159 or 1050624 stays.
  struct Case {
    uint32_t Start;
    uint64_t Volume;
    uint32_t After;
  } cases[] = {
      {1050624, 2048, 2048}, {4159, 63, 63},        {1050624, 1050624, 1050624},
      {4159, 4159, 4159},    {1050624, 0, 1050624},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Start);
    SetUp();
    SimDrives[1] = soundStick(4000000);
    SimDrives[1].Sector0 = simMbr(c.Start, 1000000);
    // Zero means that no volume is placed on the stick.
    if (c.Volume != 0) pokeVolumeStart(SimDrives[1], c.Volume);
    RunOutcome outcome = runSession(keysOf({keys::Enter, "j", keys::Space, "x"}));
    EXPECT_TRUE(outcome.Ended);
    EXPECT_NE(findRow("Deze stick is in orde."), 0);
    std::array<uint8_t, 512> now = simPeek(SimDrives[1], 0);
    std::vector<uint8_t> visible = simMbr(c.After, 1000000);
    // Compares the whole sector, so a repair that touched more than the start would fail.
    EXPECT_TRUE(std::equal(now.begin(), now.end(), visible.begin()));
  }
}

TEST_F(Run, writeProtectPromptRepeatsUntilTheWriteGoesThrough) {
  SimDrives[1] = soundStick(4000000);
  SimDrives[1].Sector0 = simMbr(63, 1000000);
  std::vector<ScriptStep> steps = keysOf({keys::Enter});
  // Switched on only after Enter: the scan writes sector 1 back and ends the run at a protected
  // stick, so the protection must come once that write is done.
  steps.push_back({"", [] { SimDrives[1].ReadOnly = true; }});
  steps.push_back({"j", nullptr});
  // The stick is still protected, so this retry fails and the prompt comes a second time.
  steps.push_back({"a", nullptr});  // first prompt
  steps.push_back({"", [] { SimDrives[1].ReadOnly = false; }});
  steps.push_back({"b", nullptr});  // second prompt: now writable
  RunOutcome outcome = runSession(steps);
  ASSERT_TRUE(outcome.Stuck);  // waiting for the space bar
  EXPECT_EQ(countRows("    Stick is tegen schrijven beveiligd, ontgrendel hem."), 2);
  EXPECT_EQ(countRows("    Druk daarna op een willekeurige toets"), 2);
  // 0x10 here makes the start 4159, so the hiding write went through after the second prompt.
  EXPECT_EQ(simPeek(SimDrives[1], 0)[455], 0x10);
}

TEST_F(Run, writeProtectPromptTextsAndVerdictRow) {
  SimDrives[1] = soundStick(4000000);
  SimDrives[1].Sector0 = simMbr(63, 1000000);
  std::vector<ScriptStep> steps = keysOf({keys::Enter});
  steps.push_back({"", [] { SimDrives[1].ReadOnly = true; }});
  steps.push_back({"j", nullptr});
  // Unlocked before the key that triggers the retry, so a single prompt is enough.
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
  // Also shows that the partition was put back after the wait.
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
}

// Each case lets one transfer of the stick fail. The first number of the message is the injected
// status, the second tells the place: the same seventh transfer gives 513 for a start at 2048 and
// 498 for one at 63.
TEST_F(Run, hidingFailuresEndTheRunWithTheirCodes) {
  struct Case {
    uint32_t Start;
    uint64_t FailAt;  // transfer of drive 1: 1 s0, 2-3 s1, 4 hide read, 5 hide write, ...
    int Status;
    const char* Line;
    // After the fifth transfer the hidden start is on the stick. A failure in transfer 6 or 7,
    // reading or writing to put it back, therefore leaves sector 0 changed.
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
    // If hiding fails there is no re-plug wait, and the space bar closes the run instead.
    RunOutcome outcome = runSession(keysOf({keys::Enter, "j", keys::Space, "x"}));
    ASSERT_TRUE(outcome.Ended) << c.Line;
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_NE(findRow(c.Line), 0) << c.Line << "\n" << screenText();
    std::vector<uint64_t> except;
    if (c.StaysHidden) except.push_back(0);
    EXPECT_EQ(firstChangedSector(SimDrives[1], except), None) << c.Line;
    // The count completes the check above: sector 0 must really differ when it stays hidden, and
    // nothing may differ otherwise.
    EXPECT_EQ(simChangedSectors(SimDrives[1]).size(), c.StaysHidden ? 1u : 0u) << c.Line;
  }
}

TEST_F(Run, fullMessageAreaScrollsBetweenTheBars) {
  std::vector<std::string> keys = {keys::Enter};
  for (int drive = 1; drive <= 15; ++drive) {
    // Sizes one megabyte apart make each row recognisable: drive 1 has 242049 sectors, just inside
    // the lower bound, and drive 15 shows 132,187.
    SimDrives[drive] = soundStick(240001 + 2048 * static_cast<uint64_t>(drive));
    keys.push_back("n");
  }
  keys.push_back("x");
  std::vector<ScriptStep> steps;
  steps.reserve(keys.size());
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
  // Each candidate takes two rows, the first on row 8, so drive 15 would land on row 36. Scrolling
  // by 18 puts it on row 18 and leaves drive 8, with 125,187, on row 4.
  EXPECT_EQ(screenRow(18), sizeLine("132,187"));
  EXPECT_EQ(screenRow(17), padded(""));
  EXPECT_EQ(screenRow(16), sizeLine("131,187"));
  EXPECT_EQ(screenRow(4), sizeLine("125,187"));
  EXPECT_EQ(findRow("Tester voor USB-sticks"), 0);
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(screenColour(1, column), 7 + 16 * 4);
    EXPECT_EQ(screenColour(25, column), 7 + 16 * 4);
    // The gap row must keep the background of the message area after scrolling.
    EXPECT_EQ(screenColour(24, column) >> 4, ColourLightGrey);
  }
}

// A stick above the bound is passed over, but the end of the run names
// its size and how to raise the bound; nothing is written to it, not even
// sector 1 as it was. Drives passed over for other reasons stay silent.
TEST_F(Run, aStickAboveTheBoundIsNamedAtTheEnd) {
  const std::string named = "    Boven de grens overgeslagen: een stick van 61057 MB.";
  const std::string raise = "    Verhoog de grens aan het begin met pijl neer.";
  constexpr uint64_t Stick64G = 125042688;  // "64 GB": 61056,...
  struct Case {
    const char* Name;
    // A plain function pointer takes only lambdas without captures; Stick64G can still be used in
    // them because it is constexpr.
    void (*Prepare)();
    bool Named;
  } cases[] = {
      {"a USB stick of 64 GB", [] { SimDrives[2] = soundStick(Stick64G + 2048); }, true},
      {"a card reader's card, not USB",
       [] {
         SimDrives[2] = soundStick(Stick64G + 2048);
         SimDrives[2].Transport = "mmc";
       },
       true},
      {"a removable disk on another bus",
       [] {
         SimDrives[2] = soundStick(Stick64G + 2048);
         SimDrives[2].Transport = "scsi";
       },
       true},
      {"the first of two",
       [] {
         SimDrives[2] = soundStick(Stick64G + 2048);
         SimDrives[5] = soundStick(4 * Stick64G);
       },
       true},
      {"a hard disk",
       [] {
         SimDrives[2] = soundStick(Stick64G + 2048);
         SimDrives[2].Transport = "sata";
         SimDrives[2].Removable = false;
       },
       false},
      {"unreadable",
       [] {
         SimDrives[2] = soundStick(Stick64G + 2048);
         SimDrives[2].FailingSectors.insert(0);
       },
       false},
      {"too small", [] { SimDrives[2] = soundStick(240000); }, false},
      {"above every bound", [] { SimDrives[2] = soundStick(uint64_t{16384} * 2097152); }, false},
      {"none at all", [] {}, false},
  };
  for (const Case& c : cases) {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    c.Prepare();
    RunOutcome outcome = runSession(keysOf({keys::Enter, "x"}));
    ASSERT_TRUE(outcome.Ended) << c.Name;
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(screenRow(8), padded("    Geen stick (meer) gevonden.")) << c.Name << "\n"
                                                                       << screenText();
    // The two extra lines push the closing prompt from row 10 to row 12.
    if (c.Named) {
      EXPECT_EQ(screenRow(9), padded(named)) << c.Name << "\n" << screenText();
      EXPECT_EQ(screenRow(10), padded(raise)) << c.Name;
      EXPECT_EQ(screenRow(12), padded("  Druk op een willekeurige toets")) << c.Name;
    } else {
      EXPECT_EQ(screenRow(9), padded("")) << c.Name << "\n" << screenText();
      EXPECT_EQ(screenRow(10), padded("  Druk op een willekeurige toets")) << c.Name;
    }
    for (int drive = 1; drive <= 15; ++drive) {
      // Covers the empty drive numbers too, and the write-back of sector 1 that an offered stick
      // would get.
      EXPECT_TRUE(transfersOf(drive, true).empty()) << c.Name << ", drive " << drive;
    }
  }
}

// The same stick is offered once the bound is raised at the start.
TEST_F(Run, theDownArrowAtTheStartOffersTheStickAboveTheBound) {
  SimDrives[2] = soundStick(125042688 + 2048);
  // One press down gives 64 GB, or 134217728 sectors, which is above the 125044736 of this stick.
  RunOutcome outcome = runSession(keysOf({keys::Down, keys::Enter, "n", "x"}));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_NE(findRow("  - Het gerapporteerde aantal MB: 61057"), 0) << screenText();
  // A stick that was offered and refused does not count as passed over because of the bound.
  EXPECT_EQ(findRow("Boven de grens"), 0);
}
