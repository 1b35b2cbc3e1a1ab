// Only ever the one stick, and only while nothing else uses it: disks in
// use, drive 0 under another name, the re-plug, another disk at the
// stick-back prompt, typed-ahead keys, 4 KiB sectors, every signal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "console/console.h"
#include "console/interrupt.h"
#include "harness.h"
#include "mbr/mbr_template.h"
#include "mbr/safe_repair.h"
#include "record/le_bytes.h"
#include "record/mbr_layout.h"
#include "record/run_state.h"

namespace {

// Drive 0 stands for the machine's own disk, drive 1 is the stick under test: it reports 1000000
// sectors and keeps 524288. Tests with several cases call SetUp again for each, so all the state a
// case may change on these drives has to be set here.
class Safety : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = limboStick(1000000, 524288);
    SimDrives[1].Identity = "stick-a";
  }
};

// Counts traced write transfers, not sectors, and doesn't look at their status: a write that was
// tried and refused counts too.
size_t writesTo(int drive) {
  size_t writes = 0;
  for (const SimTransfer& t : SimTrace) writes += t.Drive == drive && t.Write;
  return writes;
}

// The rows from the first that holds text on, as they stand.
std::vector<std::string> rowsFrom(const std::string& text, int count) {
  // Gives no rows when the text isn't found, as findRow then returns 0, and fewer than asked when
  // the screen ends first: from row 24, a count of 3 gives rows 24 and 25. Callers check the size
  // before they index.
  std::vector<std::string> rows;
  int first = findRow(text);
  for (int row = first; first != 0 && row < first + count && row <= 25; ++row) {
    rows.push_back(screenRow(row));
  }
  return rows;
}

}  // namespace

TEST_F(Safety, aStickInUseIsShownButNeverWritten) {
  struct Case {
    DriveInUse InUse;
    std::vector<std::string> Lines;
  } cases[] = {
      {{DriveMounted, "/dev/sdb1", "/media/stick", "", "", 0},
       {"  - De stick is aangekoppeld: /dev/sdb1 op /media/stick.",
        "    Ontkoppel hem (umount, of 'ontkoppelen') en start opnieuw."}},
      {{DriveSwap, "/dev/sdb2", "", "", "", 0},
       {"  - De stick is in gebruik als wisselgeheugen: /dev/sdb2.",
        "    Zet dat uit (swapoff) en start opnieuw."}},
      {{DriveHeld, "", "", "dm-0", "", 0},
       {"  - De stick is in gebruik door dm-0 (dm, md of LVM).",
        "    Maak hem daar vrij en start opnieuw."}},
      {{DriveBusy, "", "", "", "", 0},
       {"  - De stick is in gebruik door een ander programma; sluit dat en start opnieuw."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lines[0]);
    SetUp();
    SimDrives[1].InUse = c.InUse;
    // The "j" accepts the stick although it is in use; the explanation must follow instead of the
    // test.
    RunOutcome outcome = runSession(keysOf({keys::Enter, "j", "x"}));
    ASSERT_TRUE(outcome.Ended);
    EXPECT_EQ(screenRow(8), sizeLine("488,281"));
    std::vector<std::string> rows = rowsFrom(c.Lines[0], static_cast<int>(c.Lines.size()));
    ASSERT_EQ(rows.size(), c.Lines.size()) << screenText();
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], padded(c.Lines[i]));
    // Two separate checks: no write was even tried, and the content is unchanged. The second alone
    // would miss a write that put back the same bytes.
    EXPECT_EQ(writesTo(1), 0u);
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  }
  // Passed over with "n", the next candidate is offered as usual.
  SetUp();
  SimDrives[1].InUse.Use = DriveMounted;
  SimDrives[2] = soundStick(2000000);
  // The first "n" passes over the mounted stick on row 8, the second the one then offered on row
  // 10: 2000000 / 2048 = 976,562.
  RunOutcome outcome = runSession(keysOf({keys::Enter, "n", "n", "x"}));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(screenRow(10), sizeLine("976,562"));
  EXPECT_EQ(writesTo(1), 0u);
}

TEST_F(Safety, driveZeroAndFixedDisksAreNeverOffered) {
  struct Case {
    const char* Name;
    void (*Make)(SimDrive& drive);
  } cases[] = {
      {"drive 0 under another name",
       [](SimDrive& d) {
         // Two drives with one device number are the same disk, so drive 1 has to be refused just
         // like drive 0.
         d.DeviceNumber = 77;
         SimDrives[0].DeviceNumber = 77;
       }},
      {"a disk of the root file system", [](SimDrive& d) { d.SystemDisk = true; }},
      {"an internal disk",
       [](SimDrive& d) {
         // Both are needed: a card on "mmc" is accepted even when it isn't removable.
         d.Transport = "sata";
         d.Removable = false;
       }},
      {"a partition", [](SimDrive& d) { d.Partition = true; }},
  };
  for (const Case& c : cases) {
    SetUp();
    c.Make(SimDrives[1]);
    // If a stick were offered after all, "j" would accept it, and the checks below would see the
    // difference.
    RunOutcome outcome = runSession(keysOf({keys::Enter, "j", "x"}));
    ASSERT_TRUE(outcome.Ended) << c.Name;
    EXPECT_NE(findRow("    Geen stick (meer) gevonden."), 0) << c.Name;
    EXPECT_EQ(writesTo(1), 0u) << c.Name;
    EXPECT_EQ(writesTo(0), 0u) << c.Name;
  }
}

TEST_F(Safety, theReplugWaitsForTheSameStick) {
  // Away changes the stick during the wait for the re-plug and Back undoes it. Line is what the
  // space bar must bring up in between.
  struct Case {
    const char* Name;
    void (*Away)();
    void (*Back)();
    const char* Line;
  } cases[] = {
      {"space before the stick is back", [] { SimDrives[1].Present = false; },
       [] { SimDrives[1].Present = true; },
       "    De stick is nog niet terug. Plaats hem en druk op de spatiebalk."},
      {"another stick put in", [] { SimDrives[1].Identity = "stick-b"; },
       [] { SimDrives[1].Identity = "stick-a"; },
       "    Dit is niet de stick die getest wordt. Plaats die en druk op de spatiebalk."},
      {"mounted after all", [] { SimDrives[1].InUse = {DriveMounted, "/dev/sdb1", "", "", "", 0}; },
       [] { SimDrives[1].InUse = DriveInUse{}; },
       "    Ontkoppel eerst /dev/sdb1 en druk op de spatiebalk."},
  };
  for (const Case& c : cases) {
    SetUp();
    std::vector<ScriptStep> steps = keysOf({keys::Enter, "j"});
    // Steps without bytes run their action at the next key read, so the stick changes while the
    // program is already waiting for the space bar.
    steps.push_back({"", c.Away});
    steps.push_back({" ", nullptr});
    std::string shown;
    // The line is gone by the end of the run, so the row is copied while it is shown. If it isn't
    // found, row 1 is taken and the comparison below fails with that text.
    steps.push_back({"", [&] { shown = screenRow(findRow(c.Line) != 0 ? findRow(c.Line) : 1); }});
    steps.push_back({" ", nullptr});  // still not there: no second line
    steps.push_back({"", c.Back});
    std::vector<ScriptStep> rest = keysOf({" ", "n", "x"});
    steps.insert(steps.end(), rest.begin(), rest.end());
    RunOutcome outcome = runSession(steps);
    ASSERT_TRUE(outcome.Ended) << c.Name;
    EXPECT_EQ(shown, padded(c.Line)) << c.Name;
    // The wait's lines are cleared with the dialog; the verdict stands on
    // the question row, the partition is visible again.
    EXPECT_EQ(findRow(c.Line), 0) << c.Name;
    EXPECT_EQ(screenRow(8), padded(sizeLine("488,281").substr(0, 48) + "Deze stick is fout."))
        << c.Name << "\n"
        << screenText();
    // The test does write to the stick, so this shows that the original content was put back after
    // the interrupted re-plug.
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None) << c.Name;
  }
}

TEST_F(Safety, aStickBackWriteProtectedGetsThePromptAndIsNeverLeftHidden) {
  std::vector<ScriptStep> steps = keysOf({keys::Enter, "j"});
  // The stick becomes read-only while the re-plug is awaited, so the space bar finds the same
  // stick, but one that refuses writes.
  steps.push_back({"", [] { SimDrives[1].ReadOnly = true; }});
  steps.push_back({" ", nullptr});
  bool prompted = false;
  steps.push_back({"", [&] {
                     prompted =
                         findRow("    Stick is tegen schrijven beveiligd, ontgrendel hem.") != 0 &&
                         findRow("    Druk daarna op een willekeurige toets") != 0;
                     // Unlocked only after the prompt has been seen; the "k" that follows is the
                     // arbitrary key it asks for.
                     SimDrives[1].ReadOnly = false;
                   }});
  std::vector<ScriptStep> rest = keysOf({"k", "n", "x"});
  steps.insert(steps.end(), rest.begin(), rest.end());
  RunOutcome outcome = runSession(steps);
  ASSERT_TRUE(outcome.Ended);
  EXPECT_TRUE(prompted);
  EXPECT_EQ(findRow("ontgrendel hem"), 0);
  EXPECT_EQ(screenRow(8), padded(sizeLine("488,281").substr(0, 48) + "Deze stick is fout."));
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
}

TEST_F(Safety, anotherDiskAtTheStickBackPromptIsNeverWritten) {
  SimDrives[1] = soundStick(1000000);
  // The assignment above replaced the whole drive, including the identity from SetUp.
  SimDrives[1].Identity = "stick-a";
  // Pulled during the top-block scan's tag writes.
  uint64_t bulk = 0;
  SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
    // The order of the conditions matters: only writes of more than one sector reach the counter,
    // and the fourth of them pulls the stick. Single-sector writes don't count.
    if (t.Write && t.Count > 1 && ++bulk == 4) SimDrives[1].PulledAtTransfer = 1;
  };
  size_t writesWhileOther = 0;
  std::vector<ScriptStep> steps = keysOf({keys::Enter, "j", " "});
  steps.push_back({"", [&] {
                     // A disk is present again, but with another identity. From here on the hook
                     // counts the writes that succeed on it, in place of the one that pulled the
                     // stick.
                     SimDrives[1].PulledAtTransfer = 0;
                     SimDrives[1].Identity = "stick-b";
                     SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
                       writesWhileOther += t.Write && t.Status == 0;
                     };
                   }});
  steps.push_back({"k", nullptr});
  bool told = false;
  steps.push_back(
      {"", [&] {
         told = findRow("    Dat is een andere stick; daar wordt niets op geschreven.") != 0;
         SimDrives[1].Identity = "stick-a";
         // The hook has to go before the next key: the right stick is back, and the writes that
         // restore it would otherwise count as writes to the other one.
         SimDrives[1].OnTransfer = nullptr;
       }});
  std::vector<ScriptStep> rest = keysOf({"k", "x"});
  steps.insert(steps.end(), rest.begin(), rest.end());
  RunOutcome outcome = runSession(steps);
  ASSERT_TRUE(outcome.Ended);
  EXPECT_NE(findRow("    Nog niet teruggezet: "), 0) << screenText();
  EXPECT_TRUE(told);
  EXPECT_EQ(writesWhileOther, 0u);
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None) << screenText();
}

TEST_F(Safety, aFourKilobyteStickGetsAPartitionInItsOwnSectors) {
  // The simulated sizes stay in units of 512 bytes, also with 4096-byte logical sectors.
  SimDrives[1] = limboStick(2097152, 1048576);  // 1 GiB that keeps 512 MiB
  SimDrives[1].LogicalSectorBytes = 4096;
  RunOutcome outcome = runSession(testFirstStick("j", "j"));
  ASSERT_TRUE(outcome.Ended);
  ASSERT_NE(findRow("    Gedaan."), 0) << screenText();
  // The partition's start and size are read back from the sector as written, little-endian and
  // counted in logical sectors.
  std::array<uint8_t, 512> mbr = simPeek(SimDrives[1], 0);
  uint32_t start = getLe32(mbr.data() + MbrPartitionStartOffset);
  uint32_t size = getLe32(mbr.data() + MbrPartitionSizeOffset);
  EXPECT_EQ(start, 63u);
  EXPECT_GT(size, 0u);
  // In 4096-byte sectors the partition ends inside the good 512 MiB.
  EXPECT_LE((uint64_t{start} + size) * 4096, uint64_t{1048576} * 512);
  // The good part is 1048576 * 512 / 4096 = 131072 sectors of 4 KiB, so with the start at 63 the
  // size can be at most 131009. A size counted in 512-byte sectors could run to eight times that.
  // The check above multiplies in 64 bits, as a 32-bit product would wrap at 4 GiB and could let a
  // partition that is too large pass.
  EXPECT_EQ(size, safePartitionSectors(State.Verdict.GoodSectors, State.CertainGoodSectors, 4096));
  EXPECT_EQ(SimDrives[1].RereadCount, 1u);
}

TEST(Signals, everyTerminatingSignalThatCanBeCaughtIsOnlyNoted) {
  // Has to come first: by default each of the signals below ends the process, and the test program
  // with it.
  installInterruptHandlers();
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE}) {
    InterruptSignal = 0;
    // raise returns only after the handler has run, so the noted number can be read at once.
    raise(signal);
    EXPECT_EQ(InterruptSignal, signal) << strsignal(signal);
  }
  // The handlers stay installed; the last number is cleared so that nothing later in this process
  // takes it for a new interrupt.
  InterruptSignal = 0;
}
