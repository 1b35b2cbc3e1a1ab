// A stick told apart from a look-alike at every place where it could be
// swapped: the re-plug, the prompt to put it back, and the recovery after
// its "j". The look-alike has the same size, no serial, the same boot code
// and sector 1, and another partition table. And a wrap-around fake whose
// test tags have aliased onto its start is still known after a kill.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/interrupt.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "engine/full_pass/full_pass.h"
#include "harness.h"
#include "record/le_bytes.h"
#include "record/run_state.h"
#include "undo/journal.h"
#include "undo/stick_identity.h"

namespace {

struct Killed {};

constexpr uint64_t StickSectors = 1000000;

SimDrive stickX() {
  SimDrive stick = soundStick(StickSectors);
  stick.Sector0 = simMbr(63, 900000);
  return stick;
}

SimDrive lookAlike() {
  SimDrive stick = soundStick(StickSectors);
  stick.Sector0 = simMbr(2048, 900000);
  return stick;
}

// The other stick goes in at drive 1; what the device layer recorded of
// drive 1 stays with the drive, as it does on a real host.
void swapIn(SimDrive& other) {
  SimDrive& slot = SimDrives[1];
  std::swap(slot, other);
  std::swap(slot.IdentityRecorded, other.IdentityRecorded);
  std::swap(slot.ClaimedIdentity, other.ClaimedIdentity);
  std::swap(slot.ClaimedFingerprint, other.ClaimedFingerprint);
  std::swap(slot.ClaimedSectors, other.ClaimedSectors);
  std::swap(slot.Stale, other.Stale);
  std::swap(slot.Claimed, other.Claimed);
  std::swap(slot.OnTransfer, other.OnTransfer);
  std::swap(slot.TransferCount, other.TransferCount);
}

const char* const OtherAtReplug =
    "    Dit is niet de stick die getest wordt. Plaats die en druk op de spatiebalk.";
const char* const OtherAtPutBack = "    Dat is een andere stick; daar wordt niets op geschreven.";

class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    testStateDirectory();
    removeJournals();
  }
  void TearDown() override { removeJournals(); }
};

}  // namespace

TEST_F(Identity, aLookAlikeAtTheReplugIsNotTested) {
  SimDrives[1] = stickX();
  SimDrive other = lookAlike();
  bool told = false;
  std::vector<ScriptStep> steps = keysOf({keys::Enter, "j"});
  steps.push_back({"", [&] { swapIn(other); }});
  steps.push_back({keys::Space, nullptr});
  steps.push_back({"", [&] {
                     told = findRow(OtherAtReplug) != 0;
                     swapIn(other);
                   }});
  std::vector<ScriptStep> rest = keysOf({keys::Space, "x"});
  steps.insert(steps.end(), rest.begin(), rest.end());
  RunOutcome outcome = runSession(steps);
  ASSERT_TRUE(outcome.Ended) << screenText();
  EXPECT_TRUE(told);
  EXPECT_NE(findRow("Deze stick is in orde."), 0) << screenText();
  // The look-alike was only read; the stick got back what it held.
  EXPECT_TRUE(simChangedSectors(other).empty());
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
}

TEST_F(Identity, aLookAlikeAtTheStickBackPromptGetsNothing) {
  SimDrives[1] = stickX();
  SimDrive other = lookAlike();
  // Pulled during the top-block scan's tag writes.
  uint64_t bulk = 0;
  SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
    if (t.Write && t.Count > 1 && ++bulk == 4) SimDrives[1].PulledAtTransfer = 1;
  };
  bool told = false;
  std::vector<ScriptStep> steps = keysOf({keys::Enter, "j", " "});
  steps.push_back({"", [&] {
                     SimDrives[1].PulledAtTransfer = 0;
                     SimDrives[1].OnTransfer = nullptr;
                     swapIn(other);
                   }});
  steps.push_back({"k", nullptr});
  steps.push_back({"", [&] {
                     told = findRow(OtherAtPutBack) != 0;
                     swapIn(other);
                   }});
  std::vector<ScriptStep> rest = keysOf({"k", "x"});
  steps.insert(steps.end(), rest.begin(), rest.end());
  RunOutcome outcome = runSession(steps);
  ASSERT_TRUE(outcome.Ended) << screenText();
  EXPECT_TRUE(told) << screenText();
  EXPECT_TRUE(simChangedSectors(other).empty());
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None) << screenText();
}

TEST_F(Identity, aLookAlikeSwappedInAtTheRecoveryQuestionGetsNothing) {
  SimDrives[1] = stickX();
  uint64_t bulk = 0;
  SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
    if (t.Write && t.Count > 1 && ++bulk == 5) throw Killed{};
  };
  bool killed = false;
  try {
    runSession(testFirstStick("n"));
  } catch (const Killed&) {
    killed = true;
  }
  SimDrives[1].OnTransfer = nullptr;
  closeJournal();
  ASSERT_TRUE(killed);
  ASSERT_NE(firstChangedSector(SimDrives[1]), None);
  KeepJournals = true;
  // The question sees the stick; the answer comes with the look-alike in.
  SimDrive other = lookAlike();
  std::vector<ScriptStep> steps;
  steps.push_back({"", [&] { swapIn(other); }});
  steps.push_back({"j", nullptr});
  RunOutcome swapped = runSession(steps);
  EXPECT_TRUE(swapped.Stuck);
  EXPECT_NE(findRow("  Nu terugzetten? (j/n)"), 0) << screenText();
  EXPECT_NE(findRow(OtherAtPutBack), 0) << screenText();
  EXPECT_NE(findRow("    Niet teruggezet; het herstelbestand blijft bewaard."), 0);
  EXPECT_EQ(findRow("    Teruggezet."), 0);
  EXPECT_TRUE(simChangedSectors(SimDrives[1]).empty());
  ASSERT_EQ(findLeftJournals().size(), 1u);
  // The stick itself, back in its place, gets its sectors.
  swapIn(other);
  KeepJournals = true;
  RunOutcome back = runSession(keysOf({"j"}));
  EXPECT_TRUE(back.Stuck);
  EXPECT_NE(findRow("    Teruggezet."), 0) << screenText();
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  EXPECT_TRUE(findLeftJournals().empty());
}

// 2101248 sectors that wrap at 1048576: the top block's tags land on the
// start, sector 0 and the sample places below the wrap among them. Killed
// at several points, the next start still knows the stick and puts it
// back.
TEST_F(Identity, aWrapAroundFakeIsKnownAfterAKillWhereverItsTagsAliased) {
  for (uint64_t killAt : {1u, 2u, 3u, 5u, 8u}) {
    SCOPED_TRACE(killAt);
    SetUp();
    SimDrives[1] = soundStick(2101248);
    SimDrives[1].WrapSectors = 1048576;
    SimDrives[1].Sector0 = simMbr(2048, 1000000);
    uint64_t bulk = 0;
    SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
      if (t.Write && t.Count > 1 && ++bulk == killAt) throw Killed{};
    };
    bool killed = false;
    try {
      runSession(testFirstStick("n"));
    } catch (const Killed&) {
      killed = true;
    }
    SimDrives[1].OnTransfer = nullptr;
    closeJournal();
    ASSERT_TRUE(killed);
    std::vector<LeftJournal> left = findLeftJournals();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(matchStick(left[0].Stick, 1), StickSame);
    KeepJournals = true;
    RunOutcome next = runSession(keysOf({"j"}));
    EXPECT_TRUE(next.Stuck);
    EXPECT_NE(findRow("    Teruggezet."), 0) << screenText();
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  }
}

// Told apart by what the run did not write: the table, and any sample
// place.
TEST_F(Identity, sticksThatDifferOnlyInTheTableOrOneSampleSectorAreOthers) {
  SimDrives[1] = stickX();
  StickIdentity recorded = stickIdentityWithSample(1, 0x5eed);
  EXPECT_EQ(matchStick(recorded, 1), StickSame);
  SimDrive other = lookAlike();
  swapIn(other);
  EXPECT_EQ(matchStick(recorded, 1), StickSameDevice);
  swapIn(other);
  for (size_t place : {size_t{1}, size_t{2}, StickSampleCount / 2, StickSampleCount - 1}) {
    SimDrive changed = stickX();
    std::array<uint8_t, 512> sector = simPeek(changed, stickSampleSector(place, StickSectors));
    sector[100] ^= 1;
    simPoke(changed, stickSampleSector(place, StickSectors), sector.data());
    swapIn(changed);
    EXPECT_EQ(matchStick(recorded, 1), StickSameDevice) << place;
    swapIn(changed);
  }
  // A sector between the sample places is not seen: the cost of reading
  // StickSampleCount sectors only.
  SimDrive between = stickX();
  uint64_t lba = stickSampleSector(2, StickSectors) + 1;
  std::array<uint8_t, 512> sector = simPeek(between, lba);
  sector[0] ^= 1;
  simPoke(between, lba, sector.data());
  swapIn(between);
  EXPECT_EQ(matchStick(recorded, 1), StickSame);
}

namespace {

// Two new sticks of one model: no serial, the same sectors 0 and 1, blank
// at every other place.
SimDrive blankTwin() {
  SimDrive stick = soundStick(StickSectors);
  stick.BaseFill = 0;
  stick.Sector0 = simMbr(2048, 900000);
  return stick;
}

const char* const AlikeAtPutBack =
    "    Niet van een andere stick te onderscheiden; er wordt niets op geschreven.";

// Drive 1's run is killed at its killAt-th write of several sectors, its
// journal left behind.
void killRunAt(uint64_t killAt) {
  uint64_t bulk = 0;
  SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
    if (t.Write && t.Count > 1 && ++bulk == killAt) throw Killed{};
  };
  bool killed = false;
  try {
    runSession(testFirstStick("n"));
  } catch (const Killed&) {
    killed = true;
  }
  SimDrives[1].OnTransfer = nullptr;
  closeJournal();
  ASSERT_TRUE(killed);
  ASSERT_NE(firstChangedSector(SimDrives[1]), None);
}

}  // namespace

// Blank and alike in all the sample sees, the twins are told apart by the
// run's marks alone: a stick without them gets nothing, and the stick with
// them gets its sectors back.
TEST_F(Identity, aBlankTwinAtTheRecoveryQuestionGetsNothing) {
  for (uint64_t killAt : {2u, 5u}) {
    SCOPED_TRACE(killAt);
    SetUp();
    SimDrives[1] = blankTwin();
    killRunAt(killAt);
    SimDrive twin = blankTwin();
    KeepJournals = true;
    std::vector<ScriptStep> steps;
    steps.push_back({"", [&] { swapIn(twin); }});
    steps.push_back({"j", nullptr});
    runSession(steps);
    EXPECT_NE(findRow(AlikeAtPutBack), 0) << screenText();
    EXPECT_NE(findRow("    Niet teruggezet; het herstelbestand blijft bewaard."), 0);
    EXPECT_TRUE(simChangedSectors(SimDrives[1]).empty());
    ASSERT_EQ(findLeftJournals().size(), 1u);
    swapIn(twin);
    KeepJournals = true;
    runSession(keysOf({"j"}));
    EXPECT_NE(findRow("    Teruggezet."), 0) << screenText();
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    EXPECT_TRUE(findLeftJournals().empty());
  }
}

// At the re-plug sector 0 must be in its hidden form: the twin shows the
// visible one.
TEST_F(Identity, aBlankTwinAtTheReplugIsNotTested) {
  SimDrives[1] = blankTwin();
  SimDrive twin = blankTwin();
  bool told = false;
  std::vector<ScriptStep> steps = keysOf({keys::Enter, "j"});
  steps.push_back({"", [&] { swapIn(twin); }});
  steps.push_back({keys::Space, nullptr});
  steps.push_back({"", [&] {
                     told = findRow(OtherAtReplug) != 0;
                     swapIn(twin);
                   }});
  std::vector<ScriptStep> rest = keysOf({keys::Space, "x"});
  steps.insert(steps.end(), rest.begin(), rest.end());
  RunOutcome outcome = runSession(steps);
  ASSERT_TRUE(outcome.Ended) << screenText();
  EXPECT_TRUE(told) << screenText();
  EXPECT_NE(findRow("Deze stick is in orde."), 0) << screenText();
  EXPECT_TRUE(simChangedSectors(twin).empty());
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
}

TEST_F(Identity, aBlankTwinAtTheStickBackPromptGetsNothing) {
  SimDrives[1] = blankTwin();
  SimDrive twin = blankTwin();
  uint64_t bulk = 0;
  SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
    if (t.Write && t.Count > 1 && ++bulk == 4) SimDrives[1].PulledAtTransfer = 1;
  };
  bool told = false;
  std::vector<ScriptStep> steps = keysOf({keys::Enter, "j", " "});
  steps.push_back({"", [&] {
                     SimDrives[1].PulledAtTransfer = 0;
                     SimDrives[1].OnTransfer = nullptr;
                     swapIn(twin);
                   }});
  steps.push_back({"k", nullptr});
  steps.push_back({"", [&] {
                     told = findRow(AlikeAtPutBack) != 0;
                     swapIn(twin);
                   }});
  std::vector<ScriptStep> rest = keysOf({"k", "x"});
  steps.insert(steps.end(), rest.begin(), rest.end());
  RunOutcome outcome = runSession(steps);
  ASSERT_TRUE(outcome.Ended) << screenText();
  EXPECT_TRUE(told) << screenText();
  EXPECT_TRUE(simChangedSectors(twin).empty());
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None) << screenText();
}

// A signal while the twin stands in the stick's place at the re-plug:
// nothing is written to the twin, the journal keeps sector 0 in its hidden
// form, and the stick's next start puts it back.
TEST_F(Identity, aSignalAtTheReplugWithTheTwinInPlaceKeepsTheJournal) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    SetUp();
    SimDrives[1] = blankTwin();
    SimDrive twin = blankTwin();
    std::vector<ScriptStep> steps = keysOf({keys::Enter, "j"});
    steps.push_back({"", [&] {
                       swapIn(twin);
                       InterruptSignal = signal;
                     }});
    RunOutcome outcome = runSession(steps);
    EXPECT_EQ(outcome.Signal, signal) << screenText();
    EXPECT_TRUE(simChangedSectors(SimDrives[1]).empty());
    swapIn(twin);
    EXPECT_EQ(firstChangedSector(SimDrives[1]), 0u);
    ASSERT_EQ(findLeftJournals().size(), 1u);
    KeepJournals = true;
    runSession(keysOf({"j"}));
    EXPECT_NE(findRow("    Teruggezet."), 0) << screenText();
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    EXPECT_TRUE(findLeftJournals().empty());
  }
}

// A put-back that the user waits for is on the screen while it runs: the
// recovery's, and the one after an interrupt, its bar filling.
TEST_F(Identity, aPutBackIsShownWhileItRuns) {
  const std::string busy = "    Sectoren worden teruggezet: ";
  SimDrives[1] = stickX();
  killRunAt(5);
  int shownAtWrites = 0;
  int writes = 0;
  SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
    if (!t.Write) return;
    ++writes;
    if (findRow(busy) != 0) ++shownAtWrites;
  };
  KeepJournals = true;
  runSession(keysOf({"j"}));
  SimDrives[1].OnTransfer = nullptr;
  EXPECT_GT(writes, 0);
  EXPECT_EQ(shownAtWrites, writes) << screenText();
  int row = findRow(busy);
  ASSERT_NE(row, 0);
  EXPECT_EQ(screenRow(row).substr(busy.size(), 40), repeatChar(40, charText(DarkShadeGlyph)));
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);

  SetUp();
  SimDrives[1] = stickX();
  uint64_t bulk = 0;
  bool shown = false;
  SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
    if (t.Write && t.Count > 1 && ++bulk == 3) InterruptSignal = SIGINT;
    if (InterruptSignal != 0 && t.Write && findRow(busy) != 0) shown = true;
  };
  RunOutcome outcome = runSession(testFirstStick("n"));
  EXPECT_EQ(outcome.Signal, SIGINT);
  EXPECT_TRUE(shown) << screenText();
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
}

// Two journals of one stick, the later run's made with the clock set back
// behind the earlier's: the later one is still put back first, and the
// stick gets what it held before either run.
TEST_F(Identity, theNewerJournalGoesBackFirstWithTheClockSetBack) {
  constexpr size_t SizeAt = 8;
  constexpr size_t CreatedAt = 24;
  SimDrives[1] = stickX();
  killRunAt(5);
  std::vector<LeftJournal> first = findLeftJournals();
  ASSERT_EQ(first.size(), 1u);
  // A day ahead of the clock of the second run; and until that run is
  // killed the journal names another size, so that the stick is tested.
  rewriteJournalHeader(first[0].Path, [](uint8_t* header) {
    putLe64(header + CreatedAt, getLe64(header + CreatedAt) + 86400);
    putLe64(header + SizeAt, StickSectors + 1);
  });
  KeepJournals = true;
  killRunAt(5);
  rewriteJournalHeader(first[0].Path,
                       [](uint8_t* header) { putLe64(header + SizeAt, StickSectors); });
  ASSERT_EQ(findLeftJournals().size(), 2u);
  KeepJournals = true;
  runSession(keysOf({"j", "j"}));
  EXPECT_EQ(findRow("niet geplaatst"), 0) << screenText();
  EXPECT_EQ(countRows("    Teruggezet."), 2) << screenText();
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  EXPECT_TRUE(findLeftJournals().empty());
}

// The full pass killed with its windows of tags out on a blank stick: its
// twin at the recovery's answer gets none of what the journal holds, and
// the stick itself gets all of it.
TEST_F(Identity, aBlankTwinGetsNothingOfAFullPassJournal) {
  FullPassAsked = true;
  SimDrives[1] = blankTwin();
  // The pass begins with its first tags at the boot area's end.
  bool passing = false;
  uint64_t writes = 0;
  SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
    passing = passing || (t.Write && t.Lba == 64);
    if (passing && t.Write && ++writes == 40) throw Killed{};
  };
  bool killed = false;
  try {
    runSession(testFirstStick("n"));
  } catch (const Killed&) {
    killed = true;
  }
  FullPassAsked = false;
  SimDrives[1].OnTransfer = nullptr;
  closeJournal();
  ASSERT_TRUE(killed);
  ASSERT_TRUE(passing);
  ASSERT_NE(firstChangedSector(SimDrives[1]), None);
  SimDrive twin = blankTwin();
  swapIn(twin);
  KeepJournals = true;
  runSession(keysOf({"j"}));
  EXPECT_NE(findRow(AlikeAtPutBack), 0) << screenText();
  EXPECT_TRUE(simChangedSectors(SimDrives[1]).empty());
  ASSERT_EQ(findLeftJournals().size(), 1u);
  swapIn(twin);
  KeepJournals = true;
  runSession(keysOf({"j"}));
  EXPECT_NE(findRow("    Teruggezet."), 0) << screenText();
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  EXPECT_TRUE(findLeftJournals().empty());
}
