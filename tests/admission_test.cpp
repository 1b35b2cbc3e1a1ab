// One refusal, two surfaces: a stick the interactive run will not test is
// refused by --check for the same reason, in English there and in Dutch on
// the screen, and neither writes a sector of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/check_mode.h"
#include "cli/command_line.h"
#include "cli/drive_list.h"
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
  bool Journal;  // leave a journal of the stick first
  // A row of the screen; nullptr: the stick is not offered; "": it is
  // tested all the same.
  const char* Dutch;
  int Exit;  // of --check
  const char* English;
  const char* Listed;  // --list's last column
};

DriveInUse writer() { return {DriveWriter, "/dev/sim1", "", "", "f3probe", 4711}; }

const Case Cases[] = {
    {"mounted",
     [](SimDrive& s) { s.InUse = {DriveMounted, "/dev/sim1p1", "/media/stick", "", "", 0}; }, false,
     "  - De stick is aangekoppeld: /dev/sim1p1 op /media/stick.", ExitUnavailable,
     "in use: mounted: /dev/sim1p1 on /media/stick",
     "no: in use: mounted: /dev/sim1p1 on /media/stick"},
    {"swap",
     [](SimDrive& s) {
       s.InUse.Use = DriveSwap;
       s.InUse.Node = "/dev/sim1p2";
     },
     false, "  - De stick is in gebruik als wisselgeheugen: /dev/sim1p2.", ExitUnavailable,
     "in use: swap", "no: in use: swap"},
    {"held", [](SimDrive& s) { s.InUse = {DriveHeld, "", "", "dm-0", "", 0}; }, false,
     "  - De stick is in gebruik door dm-0 (dm, md of LVM).", ExitUnavailable,
     "in use: held by dm-0", "no: in use: held by dm-0"},
    {"looped", [](SimDrive& s) { s.InUse = {DriveLooped, "", "", "loop3", "", 0}; }, false,
     "  - Loop-apparaat loop3 gebruikt de stick.", ExitUnavailable,
     "in use: loop device loop3 over it", "no: in use: loop device loop3 over it"},
    {"another writer", [](SimDrive& s) { s.InUse = writer(); }, false,
     "  - f3probe (PID 4711) heeft de stick open om te schrijven.", ExitUnavailable,
     "in use: opened for writing by f3probe (pid 4711)",
     "no: in use: opened for writing by f3probe (pid 4711)"},
    {"exclusive holder", [](SimDrive& s) { s.InUse = {DriveBusy, "", "", "", "dd", 99}; }, false,
     "  - De stick is in gebruik door een ander programma; sluit dat en start opnieuw.",
     ExitUnavailable, "in use by dd (pid 99)", "no: in use by dd (pid 99)"},
    {"another meetvlag run", [](SimDrive& s) { s.LockedByOtherRun = true; }, false,
     "  - De stick is in gebruik door een ander programma; sluit dat en start opnieuw.",
     ExitUnavailable, "in use by another meetvlag run", "no: in use by another meetvlag run"},
    {"write-protected", [](SimDrive& s) { s.ReadOnly = true; }, false,
     "  - De stick is beveiligd tegen schrijven, haal die eraf er start opnieuw.", ExitUnavailable,
     "write-protected", "yes"},
    {"sectors in a journal", [](SimDrive&) {}, true,
     "  - Sectoren van deze stick staan nog in een herstelbestand.", ExitUnavailable,
     "an interrupted run left sectors of it to put back (start meetvlag without options)", "yes"},
    // Claimed before the journals are looked at: what is in the way now is
    // said first, and the journal stays for when it is free.
    {"mounted, with sectors in a journal",
     [](SimDrive& s) { s.InUse = {DriveMounted, "/dev/sim1p1", "/media/stick", "", "", 0}; }, true,
     "  - De stick is aangekoppeld: /dev/sim1p1 op /media/stick.", ExitUnavailable,
     "in use: mounted: /dev/sim1p1 on /media/stick",
     "no: in use: mounted: /dev/sim1p1 on /media/stick"},
    {"partition", [](SimDrive& s) { s.Partition = true; }, false, nullptr, ExitUnavailable,
     "not offered: partition, not a whole disk", "no: partition, not a whole disk"},
    {"system disk", [](SimDrive& s) { s.SystemDisk = true; }, false, nullptr, ExitUnavailable,
     "not offered: system disk", "no: system disk"},
    {"too small", [](SimDrive& s) { s.ReportedSectors = 240000; }, false, nullptr, ExitUnavailable,
     "not offered: 117.187 MB is too small", "no: too small"},
    {"above the bound", [](SimDrive& s) { s.ReportedSectors = 70000000; }, false, nullptr,
     ExitUnavailable, "not offered: 34179.687 MB is not below the bound of 32 GB (--max-gb)",
     "no: not below the bound of 32 GB"},
    {"size unknown", [](SimDrive& s) { s.GeometryFails = true; }, false, nullptr, ExitUnavailable,
     "its size cannot be read", "no: size unknown"},
    {"sector 0 unreadable", [](SimDrive& s) { s.FailingSectors = {0}; }, false, nullptr,
     ExitIoFailure, "read failed (EIO, status 5, at sector 0)", "no: unreadable"},
    {"sector 1 unreadable", [](SimDrive& s) { s.FailingSectors = {1}; }, false, nullptr,
     ExitIoFailure, "read failed (EIO, status 5, at sector 1)", "yes"},
    // A stick that fails the write-back is a finding: the interactive run
    // tests it (the golden record's fail_at_3), a check ends as a failed
    // transfer.
    {"sector 1 unwritable", [](SimDrive& s) { s.UnwritableSectors = {1}; }, false, "",
     ExitIoFailure, "write failed (EIO, status 5, at sector 1)", "yes"},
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
    if (c.Dutch != nullptr && c.Dutch[0] == '\0') continue;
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
    CheckLine.MaxGb = 32;
    CheckLine.MaxGbGiven = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RunOutcome run = runEntry({}, checkEntry);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(run.Ended);
    EXPECT_EQ(run.ExitCode, c.Exit);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "meetvlag: /dev/sim1: " + std::string(c.English) + "\n");
    EXPECT_EQ(otherWrites(), 0u);
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    EXPECT_FALSE(SimDrives[1].Claimed);
    EXPECT_EQ(findLeftJournals().size(), c.Journal ? 1u : 0u);
    removeJournals();
  }
}

// --list says the same of each stick from what it can tell without taking
// it: it never claims, locks or writes.
TEST(Admission, listSaysWhatItCanTellWithoutTakingTheStick) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    prepare(c);
    if (::testing::Test::HasFatalFailure()) return;
    SimTrace.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(listDrives(32, false, false), 0);
    std::string out = testing::internal::GetCapturedStdout();
    size_t start = out.find("\n1\t");
    ASSERT_NE(start, std::string::npos) << out;
    std::string row = out.substr(start + 1, out.find('\n', start + 1) - start - 1);
    EXPECT_EQ(row.substr(row.rfind('\t') + 1), c.Listed) << out;
    EXPECT_TRUE(transfersOf(1, true).empty());
    EXPECT_EQ(SimDrives[1].ClaimCount, 0u);
    EXPECT_FALSE(SimDrives[1].Claimed);
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    EXPECT_EQ(findLeftJournals().size(), c.Journal ? 1u : 0u);
    removeJournals();
  }
}

// The one order: the journal of the stick is open before sector 1 is
// written back, so already while the question waits; a stick the user
// passes over keeps none.
TEST(Admission, theJournalIsStartedBeforeTheWriteBack) {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = soundStick(62521344);
  SimDrives[2] = soundStick(31260672);
  testStateDirectory();
  removeJournals();
  static std::vector<bool> openAtQuestion;
  openAtQuestion.clear();
  ScriptStepHook = [](const ScriptStep& step) {
    if (step.Bytes == "n" || step.Bytes == "j") openAtQuestion.push_back(journalIsOpen());
  };
  RunOutcome run = runSession(keysOf({"\r", "n", "j"}));
  ScriptStepHook = nullptr;
  EXPECT_FALSE(run.Ended) << screenText();
  ASSERT_GE(openAtQuestion.size(), 2u);
  EXPECT_TRUE(openAtQuestion[0]);
  EXPECT_TRUE(openAtQuestion[1]);
  // Stick 1 was passed over: its sector 1 went back as read, nothing else.
  EXPECT_EQ(otherWrites(), 0u);
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  EXPECT_FALSE(SimDrives[1].Claimed);
  EXPECT_EQ(State.DriveNumber, 2);
}
