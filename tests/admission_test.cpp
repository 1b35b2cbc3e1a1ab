// One refusal, two surfaces: a stick the interactive run will not test is
// refused by --check for the same reason, in English there and in Dutch on
// the screen, and neither writes a sector of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/check_mode.h"
#include "cli/command_line.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "harness.h"
#include "outcome/exit_codes.h"
#include "record/run_state.h"
#include "undo/journal.h"
#include "undo/journal_problem.h"
#include "undo/recovery.h"
#include "undo/stick_identity.h"

namespace {

CommandLine CheckLine;
void checkEntry() { runCheck(CheckLine); }

// A run killed in the middle of a step: its journal still holds a range
// of the stick.
void leaveJournal(SimDrive&) {
  StickIdentity stick = stickIdentityWithSample(1, 0x5eed);
  JournalProblem problem{};
  ASSERT_TRUE(openJournal(stick, 1 << 20, &problem)) << journalProblemEnglish(problem);
  std::vector<uint8_t> old(SectorSize, 0x5a);
  ASSERT_GE(journalAppend(62521343, 1, old.data()), 0);
  ASSERT_TRUE(journalSync());
  closeJournal();
}

struct Case {
  const char* Name;
  void (*Prepare)(SimDrive& stick);
  bool Journal;       // leave a journal of the stick first
  const char* Dutch;  // a row of the screen; nullptr: the stick is not offered
  const char* English;
};

const Case Cases[] = {
    {"mounted",
     [](SimDrive& s) { s.InUse = {DriveMounted, "/dev/sim1p1", "/media/stick", "", "", 0}; }, false,
     "  - De stick is aangekoppeld: /dev/sim1p1 op /media/stick.",
     "in use: mounted: /dev/sim1p1 on /media/stick"},
    {"swap",
     [](SimDrive& s) {
       s.InUse.Use = DriveSwap;
       s.InUse.Node = "/dev/sim1p2";
     },
     false, "  - De stick is in gebruik als wisselgeheugen: /dev/sim1p2.", "in use: swap"},
    {"held", [](SimDrive& s) { s.InUse = {DriveHeld, "", "", "dm-0", "", 0}; }, false,
     "  - De stick is in gebruik door dm-0 (dm, md of LVM).", "in use: held by dm-0"},
    {"write-protected", [](SimDrive& s) { s.ReadOnly = true; }, false,
     "  - De stick is beveiligd tegen schrijven, haal die eraf er start opnieuw.",
     "write-protected"},
    {"sectors in a journal", [](SimDrive&) {}, true,
     "  - Sectoren van deze stick staan nog in een herstelbestand.",
     "an interrupted run left sectors of it to put back (start meetvlag without options)"},
    {"partition", [](SimDrive& s) { s.Partition = true; }, false, nullptr,
     "not offered: partition, not a whole disk"},
    {"system disk", [](SimDrive& s) { s.SystemDisk = true; }, false, nullptr,
     "not offered: system disk"},
    {"too small", [](SimDrive& s) { s.ReportedSectors = 240000; }, false, nullptr,
     "not offered: 117.187 MB is too small"},
};

// Writes to the stick, other than sector 1 put back as it was read.
size_t otherWrites() {
  size_t writes = 0;
  for (const SimTransfer& t : SimTrace) {
    if (t.Drive == 1 && t.Write && t.Lba != 1) ++writes;
  }
  return writes;
}

void prepare(const Case& c) {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = soundStick(62521344);
  c.Prepare(SimDrives[1]);
  testStateDirectory();
  removeJournals();
  if (c.Journal) leaveJournal(SimDrives[1]);
  KeepJournals = true;
}

}  // namespace

TEST(Admission, theInteractiveRunRefusesAsCheckDoes) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    prepare(c);
    if (::testing::Test::HasFatalFailure()) return;
    // "n" to the recovery's question, then the stick is chosen; any key
    // ends the run.
    std::vector<ScriptStep> steps = keysOf({"\r", "j", "x"});
    if (c.Journal) steps.insert(steps.begin(), keysOf({"n"}).front());
    RunOutcome run = runSession(steps);
    std::string screen = screenText();
    EXPECT_TRUE(run.Ended) << screen;
    if (c.Dutch != nullptr) {
      EXPECT_NE(findRow(c.Dutch), 0) << screen;
    } else {
      EXPECT_NE(findRow("    Geen stick (meer) gevonden."), 0) << screen;
    }
    EXPECT_EQ(otherWrites(), 0u);
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    EXPECT_EQ(findLeftJournals().size(), c.Journal ? 1u : 0u);
    removeJournals();
  }
}

TEST(Admission, checkRefusesInEnglishWithNothingWritten) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    prepare(c);
    if (::testing::Test::HasFatalFailure()) return;
    CheckLine = CommandLine{};
    CheckLine.Mode = ModeCheck;
    CheckLine.CheckDevice = "/dev/sim1";
    CheckLine.MaxGb = DefaultMaxGb;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RunOutcome run = runEntry({}, checkEntry);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(run.Ended);
    EXPECT_EQ(run.ExitCode, ExitUnavailable);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "meetvlag: /dev/sim1: " + std::string(c.English) + "\n");
    EXPECT_EQ(otherWrites(), 0u);
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    EXPECT_FALSE(SimDrives[1].Claimed);
    EXPECT_EQ(findLeftJournals().size(), c.Journal ? 1u : 0u);
    removeJournals();
  }
}
