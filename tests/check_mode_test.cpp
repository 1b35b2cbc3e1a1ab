// --check and --list on simulated drives, and the window title of the
// interactive run.
#include "cli/check_mode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "check_run.h"
#include "cli/command_line.h"
#include "cli/drive_list.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "harness.h"
#include "outcome/exit_codes.h"
#include "outcome/json_text.h"
#include "outcome/result_log.h"
#include "record/le_bytes.h"
#include "record/run_state.h"
#include "undo/journal.h"
#include "undo/journal_problem.h"
#include "undo/stick_identity.h"

namespace {

// Each case puts one stick in drive 1, runs the check and compares the exit code, the whole
// verdict line and standard error. Sizes in the lines are sectors divided by 2048, cut rather than
// rounded to three decimals: 62521344 sectors give 30528 MB, and 8388607 sectors, one short of
// 4096 MB, give 4095.999.
TEST_F(CheckMode, verdictsAsOneLineAndTheExitCode) {
  struct Case {
    const char* Name;
    SimDrive Stick;
    int Exit;
    const char* Line;
  };
  // 6291456 sectors of 512 bytes are 3072 MB, which the verdict gives as the good area, and
  // 3145728 kB, which it gives as the size of the repeating block. A wrap-around stick is thus
  // reported as one block as large as its real memory.
  SimDrive wrap = soundStick(62521344);
  wrap.WrapSectors = 6291456;  // 3 GB
  SimDrive repeating = soundStick(1000000);
  repeating.RepeatStart = 600000;
  repeating.RepeatPeriod = 64;  // 32 kB
  // The three cached sticks differ in the size of the write cache, and the verdict has to name it:
  // 2048 sectors are 1 MB, 65536 are 32 MB and 8 are 4 kB. The good area may come out a little
  // under the real one, as 8191.834 for 8192 MB, but not over it.
  SimDrive cached = limboStick(62521344, 8388608);
  cached.WriteCacheSectors = 2048;
  SimDrive cached32M = limboStick(62521344, 16777216);
  cached32M.WriteCacheSectors = 65536;
  SimDrive cached8 = limboStick(62521344, 8388608);
  cached8.WriteCacheSectors = 8;
  // Here the transfers fail instead of losing data. The verdict names the first failing sector,
  // 8388608, and the good area stops just below 4096 MB.
  SimDrive unreadable = soundStick(62521344);
  unreadable.ReadErrorsFrom = 8388608;
  SimDrive unwritable = soundStick(62521344);
  unwritable.WriteErrorsFrom = 8388608;
  // 31250000000 sectors do not fit in 32 bits, so this case also covers the arithmetic on large
  // sector numbers. Divided by 2048 they are 15258789.0625 MB, printed as 15258789.062.
  SimDrive wrap16T = soundStick(31250000000);
  wrap16T.WrapSectors = 67108864;  // 32 GB
  const Case cases[] = {
      {"sound", soundStick(62521344), ExitSound,
       "/dev/sim1: sound: 30528 MB (quick: caches to 512 MiB, first-write flash to 1296 MiB, a "
       "sector in each 256th; --full proves every sector)\n"},
      {"limbo", limboStick(62521344, 8388608), ExitFake,
       "/dev/sim1: fake: 4095.999 MB good of 30528 MB (limbo)\n"},
      {"cached limbo", cached, ExitFake,
       "/dev/sim1: fake: 4096 MB good of 30528 MB (limbo, cache about 1 MB)\n"},
      {"behind a cache of 32 MiB", cached32M, ExitFake,
       "/dev/sim1: fake: 8191.834 MB good of 30528 MB (limbo, cache about 32 MB)\n"},
      {"behind a cache of 8 sectors", cached8, ExitFake,
       "/dev/sim1: fake: 4096 MB good of 30528 MB (limbo, cache about 4 kB)\n"},
      {"unreadable past 4 GB", unreadable, ExitFake,
       "/dev/sim1: fake: 4095.999 MB good of 30528 MB (unreadable from sector 8388608)\n"},
      {"unwritable past 4 GB", unwritable, ExitFake,
       "/dev/sim1: fake: 4095.999 MB good of 30528 MB (unwritable from sector 8388608)\n"},
      {"wrap", wrap, ExitFake,
       "/dev/sim1: fake: 3072 MB good of 30528 MB (repeating blocks of 3145728 kB)\n"},
      {"repeating", repeating, ExitFake, nullptr},
      {"wrap in a 16 TB claim", wrap16T, ExitFake,
       "/dev/sim1: fake: 32768 MB good of 15258789.062 MB (repeating blocks of 33554432 kB)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Google Test calls SetUp once for the whole test, so each case calls it again to start
    // without the previous case's drives.
    SetUp();
    SimDrives[1] = c.Stick;
    CheckOutcome outcome = check("/dev/sim1");
    ASSERT_TRUE(outcome.Run.Ended);
    EXPECT_EQ(outcome.Run.ExitCode, c.Exit);
    // A case without a line is compared by shape below instead of by its exact text; the repeating
    // stick is the one that uses this.
    if (c.Line != nullptr) {
      EXPECT_EQ(outcome.Out, c.Line);
    } else {
      EXPECT_TRUE(hasShape(outcome.Out,
                           "/dev/sim1: fake: 299.999 MB good of 488.281 MB (repeating blocks of "
                           "32 kB)\n"))
          << outcome.Out;
    }
    EXPECT_EQ(outcome.Err, "");
    // Nothing is left changed, nothing repaired, and the claim is given back.
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    EXPECT_FALSE(SimDrives[1].Claimed);
  }
}

// Returns the stick by value, so that a case table can hold it in its initialiser, where there is
// no room to set fields one by one. Start and period are in sectors: a period of 64 is a block of
// 32 kB.
SimDrive repeatingStick(uint64_t sectors, uint64_t start, uint64_t period) {
  SimDrive stick = soundStick(sectors);
  stick.RepeatStart = start;
  stick.RepeatPeriod = period;
  return stick;
}

// The same for a wrap-around stick; wrap is in sectors too, so 6291456 stands for 3 GB.
SimDrive wrappingStick(uint64_t sectors, uint64_t wrap) {
  SimDrive stick = soundStick(sectors);
  stick.WrapSectors = wrap;
  return stick;
}

// Every progress line names its phase; within a phase the share done
// only grows, and a line between the start and the end says how long is
// left. Fakes of each kind go through the phases of their own.

namespace {

// "phase: 42%, 0:03 elapsed" with ", 0:05 left" or without. (By hand: the
// standard regex trips GCC 12's uninitialised-use warning under the
// sanitizers.)
struct ProgressLine {
  // The text before ": ", which has to equal the line that announced the phase.
  std::string Phase;
  int Percent = 0;
  // True when the line goes on after " elapsed", which it may do only with a time left.
  bool Left = false;
};

// "12:34" at the start of text: its length, or 0.
size_t clockAt(const std::string& text, size_t at) {
  size_t digits = at;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  // The length is tested before the colon and the two digits after it are read, so a text that
  // ends early gives 0 instead of a read past its end. Any number of digits may stand before the
  // colon, but exactly two are taken after it.
  if (digits == at || digits + 3 > text.size() || text[digits] != ':' ||
      !std::isdigit(static_cast<unsigned char>(text[digits + 1])) ||
      !std::isdigit(static_cast<unsigned char>(text[digits + 2]))) {
    return 0;
  }
  // For "0:03" at position 0, digits stops at 1 and the length is 1 + 3 - 0 = 4, which lets the
  // caller step over the clock.
  return digits + 3 - at;
}

// Finds "%, " first and works outwards from it: back over the digits to the phase, then forward
// over the clocks. In "phase: 42%, 0:03 elapsed" sign is 9, digits 7 and the clock starts at 12
// with length 4. Returns false for a line of another form; parts may then be half filled, so its
// contents count only after true.
bool readProgressLine(const std::string& line, ProgressLine* parts) {
  size_t sign = line.find("%, ");
  if (sign == std::string::npos) return false;
  size_t digits = sign;
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
  // digits is unsigned, so it must be at least 2 before digits - 2 is used as a position. The
  // check also rejects a percent sign with no number before it.
  if (digits == sign || digits < 2 || line.compare(digits - 2, 2, ": ") != 0) return false;
  size_t at = sign + 3;
  size_t clock = clockAt(line, at);
  if (clock == 0 || line.compare(at + clock, 8, " elapsed") != 0) return false;
  at += clock + 8;
  // In the example, at is now 24, the length of the line, so no time left follows. Anything after
  // that point must pass the two checks below.
  parts->Left = at < line.size();
  if (parts->Left) {
    if (line.compare(at, 2, ", ") != 0) return false;
    clock = clockAt(line, at + 2);
    // Comparing up to npos makes " left" the end of the line, so a line with further text after it
    // is not taken as progress.
    if (clock == 0 || line.compare(at + 2 + clock, std::string::npos, " left") != 0) return false;
  }
  parts->Phase = line.substr(0, digits - 2);
  parts->Percent = std::stoi(line.substr(digits, sign - digits));
  return true;
}

}  // namespace

// Replays the progress log of one check for each kind of stick. A line that does not read as
// progress counts as the name of a new phase, so an unexpected message or a malformed progress
// line turns up as an extra phase and fails the final comparison with the expected list.
TEST_F(CheckMode, progressNamesEveryPhaseWithItsTimes) {
  const struct {
    const char* Name;
    SimDrive Stick;
    std::vector<std::string> Phases;
  } cases[] = {
      {"sound",
       soundStick(62521344),
       {"last-sector probe", "copies of the last sector", "top-block check"}},
      {"limbo",
       limboStick(62521344, 8388608),
       {"last-sector probe", "search for the end of the good area", "check of the good area"}},
      {"repeating",
       repeatingStick(1000000, 600000, 64),
       {"last-sector probe", "copies of the last sector", "where the repeating blocks begin"}},
      {"wrap-around",
       wrappingStick(62521344, 6291456),
       {"last-sector probe", "copies of the last sector", "top-block check",
        "check of the good area"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    SimDrives[1] = c.Stick;
    check("/dev/sim1", DefaultMaxGb, true);
    std::vector<std::string> phases;
    // Starts below zero so that a first line at 0% still counts as growth; it goes back to -1
    // whenever a phase begins, since each phase counts from the start again.
    int percent = -1;
    for (const std::string& line : ProgressLog) {
      ProgressLine parts;
      if (!readProgressLine(line, &parts)) {
        phases.push_back(line);  // a phase begins
        percent = -1;
        continue;
      }
      // A progress line before any phase name must stop the test here, because back() on an empty
      // vector is undefined.
      ASSERT_FALSE(phases.empty()) << line;
      EXPECT_EQ(parts.Phase, phases.back()) << line;
      // Strictly greater: a phase that prints the same percentage twice fails as well.
      EXPECT_GT(parts.Percent, percent) << line;
      // The time left is required from 1% to 99% and forbidden at 0% and 100%.
      EXPECT_EQ(parts.Left, parts.Percent > 0 && parts.Percent < 100) << line;
      percent = parts.Percent;
    }
    EXPECT_EQ(phases, c.Phases);
  }
}

// The interactive run puts the phase and its share done in the window
// title beside the drive, and gives the terminal its own title back once
// the test is over.
TEST_F(CheckMode, theTitleCarriesThePhaseAndItsShare) {
  SimDrives[1] = soundStick(15728640);
  SimDrives[1].Vendor = "Fake";
  SimDrives[1].Model = "Stick";
  RunOutcome outcome = runSession(keysOf({"\r", "j", " ", "x"}));
  ASSERT_TRUE(outcome.Ended);
  // An assertion rather than an expectation, since the lines below index the first three titles
  // and would read past the end of a shorter log.
  ASSERT_GE(TitleLog.size(), 4U);
  EXPECT_EQ(TitleLog[0], "Meetvlag: Fake Stick /dev/sim1");
  EXPECT_EQ(TitleLog[1], "");
  EXPECT_EQ(TitleLog[2], "Meetvlag: laatste sector - Fake Stick /dev/sim1");
  // Searched for anywhere in the log, because the number of titles between the first phase and
  // this one is not fixed by the test.
  EXPECT_NE(std::find(TitleLog.begin(), TitleLog.end(),
                      "Meetvlag: bovenste blok 50% - Fake Stick /dev/sim1"),
            TitleLog.end());
  EXPECT_EQ(TitleLog.back(), "");
}

// Refused, the check says why on standard error, with the system's reason
// and what to do where that helps, and nothing on standard output.
TEST_F(CheckMode, drivesItMayNotTestAreRefusedWithNothingWritten) {
  // Prepare spoils an otherwise sound stick in drive 1 in one way, and the check must then refuse
  // with exactly the reason given. It is a plain function pointer, so the lambdas in the table
  // cannot capture anything. Cases that name another device leave drive 1 as it is.
  struct Case {
    const char* Name;
    const char* Device;
    void (*Prepare)(SimDrive& stick);
    const char* Reason;
  };
  // The two cases on rights differ in SimDiskRights: without the rights the message adds the
  // advice to run as root, with them it gives just the system's reason. The small stick reports
  // 240000 sectors, which is 117.1875 MB and is printed as 117.187.
  const Case cases[] = {
      {"mounted", "/dev/sim1",
       [](SimDrive& s) { s.InUse = {DriveMounted, "/dev/sim1p1", "/media/stick", "", "", 0}; },
       "in use: mounted: /dev/sim1p1 on /media/stick"},
      {"held", "/dev/sim1", [](SimDrive& s) { s.InUse = {DriveHeld, "", "", "dm-0", "", 0}; },
       "in use: held by dm-0"},
      {"swap", "/dev/sim1", [](SimDrive& s) { s.InUse.Use = DriveSwap; }, "in use: swap"},
      {"write-protected", "/dev/sim1", [](SimDrive& s) { s.ReadOnly = true; }, "write-protected"},
      {"not writable", "/dev/sim1",
       [](SimDrive& s) {
         s.FailAtTransfer = 3;  // sector 0, sector 1, then its write
         s.FailStatus = StatusOpenFailed;
       },
       "cannot be opened for writing"},
      {"no rights", "/dev/sim1",
       [](SimDrive& s) {
         s.OpenError = EACCES;
         SimDiskRights = false;
       },
       "cannot be opened: Permission denied; run meetvlag as root, for example with sudo"},
      {"refused with the rights", "/dev/sim1", [](SimDrive& s) { s.OpenError = EPERM; },
       "cannot be opened: Operation not permitted"},
      {"no medium", "/dev/sim1", [](SimDrive& s) { s.OpenError = ENOMEDIUM; },
       "cannot be opened: No medium found"},
      {"system disk", "/dev/sim0", [](SimDrive&) {}, "not offered: system disk (drive 0)"},
      {"a disk of the root file system", "/dev/sim1", [](SimDrive& s) { s.SystemDisk = true; },
       "not offered: system disk"},
      {"partition", "/dev/sim1", [](SimDrive& s) { s.Partition = true; },
       "not offered: partition, not a whole disk"},
      {"not removable", "/dev/sim1",
       [](SimDrive& s) {
         s.Transport = "sata";
         s.Removable = false;
       },
       "not offered: not removable"},
      {"too small", "/dev/sim1", [](SimDrive& s) { s.ReportedSectors = 240000; },
       "not offered: 117.187 MB is too small"},
      {"unknown", "/dev/none", [](SimDrive&) {}, "No such file or directory"},
      {"not a drive", "/", [](SimDrive&) {},
       "not one of the drives meetvlag looks at (see meetvlag --list); a loop device or an "
       "image is tested when MEETVLAG_DRIVES names it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    SimDrives[1] = soundStick(62521344);
    c.Prepare(SimDrives[1]);
    CheckOutcome outcome = check(c.Device);
    ASSERT_TRUE(outcome.Run.Ended);
    EXPECT_EQ(outcome.Run.ExitCode, ExitUnavailable);
    EXPECT_EQ(outcome.Out, "");
    EXPECT_EQ(outcome.Err, "meetvlag: " + std::string(c.Device) + ": " + c.Reason + "\n");
    // Goes over the transfers of all drives, not just drive 1, so a write that landed on the
    // system disk would be noticed too. The write that the "not writable" case makes fail is the
    // one kind let through.
    for (const SimTransfer& t : SimTrace) {
      // Only the write test's own sector 1, rewritten as read, or refused.
      EXPECT_TRUE(!t.Write || (t.Lba == 1 && t.Status != 0)) << t.Lba;
    }
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    EXPECT_FALSE(SimDrives[1].Claimed);
  }
}

// The disk is named by the user: without --max-gb any size is tested;
// with it, a disk not below the bound is refused before anything is written.
TEST_F(CheckMode, theBoundHoldsOnlyWhenGiven) {
  // Pins the bound as exclusive: 67108864 sectors are exactly 32 GB, refused with a bound of 32
  // and tested with 64. A MaxGb of 0 stands for no bound. The last case repeats the equality at
  // 16384 GB, where the 34359738368 sectors need more than 32 bits.
  struct Case {
    uint64_t Sectors;
    int MaxGb;
    int Exit;
    const char* Line;
  } cases[] = {
      {67108864, 0, ExitSound,
       "/dev/sim1: sound: 32768 MB (quick: caches to 512 MiB, first-write flash to 1296 MiB, a "
       "sector in each 256th; --full proves every sector)\n"},
      {67108864, 32, ExitUnavailable,
       "meetvlag: /dev/sim1: not offered: 32768 MB is not below the bound of 32 GB (--max-gb)\n"},
      {67108864, 64, ExitSound,
       "/dev/sim1: sound: 32768 MB (quick: caches to 512 MiB, first-write flash to 1296 MiB, a "
       "sector in each 256th; --full proves every sector)\n"},
      {34359738368, 16384, ExitUnavailable,
       "meetvlag: /dev/sim1: not offered: 16777216 MB is not below the bound of 16384 GB "
       "(--max-gb)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Sectors) + " sectors, --max-gb " + std::to_string(c.MaxGb));
    SetUp();
    SimDrives[1] = soundStick(c.Sectors);
    CheckOutcome outcome = check("/dev/sim1", c.MaxGb);
    ASSERT_TRUE(outcome.Run.Ended);
    EXPECT_EQ(outcome.Run.ExitCode, c.Exit);
    // A refusal goes to standard error, a verdict to standard output.
    EXPECT_EQ(c.Exit == ExitUnavailable ? outcome.Err : outcome.Out, c.Line);
    if (c.Exit == ExitUnavailable) {
      // Stricter than the comparison of sectors below, which would not notice a write that put
      // back the same bytes.
      for (const SimTransfer& t : SimTrace) EXPECT_TRUE(!t.Write) << t.Lba;
    }
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  }
}

// A journal that an interrupted run left for this disk holds sectors to
// put back: the interactive run does that, after asking. One of a newer
// format may be for any disk. One cut short (to its head here) may have
// held more: the interactive run says so.
TEST_F(CheckMode, sectorsAnInterruptedRunLeftAreNeverTestedOver) {
  const std::string refused =
      "meetvlag: /dev/sim1: an interrupted run left sectors of it to put back (start meetvlag "
      "without options)\n";
  const std::string cut =
      "meetvlag: /dev/sim1: an undo journal of it was cut short and may not hold all that is out "
      "(start meetvlag without options)\n";
  // Change alters the identity before the journal is opened, so the journal belongs to a disk that
  // differs from drive 1 in that one respect. Version and Cut are applied to the finished file
  // afterwards. A differing name does not make it another disk's; a differing size or sample does,
  // unless the version is newer.
  struct Case {
    const char* Name;
    void (*Change)(StickIdentity&);
    uint64_t Version;
    bool Cut;
    bool Refused;
  } cases[] = {
      {"this disk's", [](StickIdentity&) {}, 5, false, true},
      {"this disk's under another name",
       [](StickIdentity& s) { s.Name = "/dev/disk/by-id/usb-Other-0:0"; }, 5, false, true},
      {"another disk's of the same make and size, other content",
       [](StickIdentity& s) { s.Sample[7] ^= 1; }, 5, false, false},
      {"another disk's with another partition table", [](StickIdentity& s) { s.Sample[0] ^= 1; }, 5,
       false, false},
      {"another disk's of another size", [](StickIdentity& s) { s.Sectors -= 1; }, 5, false, false},
      {"a newer format's, for another disk", [](StickIdentity& s) { s.Sample[7] ^= 1; }, 6, false,
       true},
      {"this disk's, cut short", [](StickIdentity&) {}, 5, true, true},
      {"another disk's, cut short", [](StickIdentity& s) { s.Sample[7] ^= 1; }, 5, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    SimDrives[1] = soundStick(62521344);
    testStateDirectory();
    removeJournals();
    // A run killed in the middle of a step: its journal still holds a range.
    StickIdentity stick = stickIdentityWithSample(1, 0x5eed);
    c.Change(stick);
    JournalProblem problem{};
    ASSERT_TRUE(openJournal(stick, 1 << 20, &problem)) << journalProblemEnglish(problem);
    std::vector<uint8_t> old(SectorSize, 0x5a);
    // Sector 62521343 is the last one of this stick of 62521344 sectors. The range is never marked
    // as put back, so the journal stays outstanding when it is closed.
    ASSERT_GE(journalAppend(62521343, 1, old.data()), 0);
    ASSERT_TRUE(journalSync());
    closeJournal();
    std::vector<LeftJournal> left = findLeftJournals();
    ASSERT_EQ(left.size(), 1u);
    // The version is a little-endian 64-bit number at byte 16 of the header. It is rewritten in
    // every case, also where it stays 5, so the cases differ in the value and not in the steps
    // taken.
    rewriteJournalHeader(left[0].Path, [&c](uint8_t* header) { putLe64(header + 16, c.Version); });
    if (c.Cut) {
      // Keeps the head, with the identity in it, and drops the appended range. The check can still
      // tell whose journal it is, but not what it held.
      ASSERT_EQ(truncate(left[0].Path.c_str(), JournalHeadBytes), 0);
    }
    KeepJournals = true;
    CheckOutcome outcome = check("/dev/sim1");
    // A journal that is proven to be another disk's must not stand in the way: the stick is tested
    // and found sound.
    if (!c.Refused) {
      EXPECT_EQ(outcome.Run.ExitCode, ExitSound);
      removeJournals();
      continue;
    }
    EXPECT_EQ(outcome.Run.ExitCode, ExitUnavailable);
    EXPECT_EQ(outcome.Out, "");
    // The cut is looked at first, then the version. The message for a newer format also names the
    // file, as the user needs another version of the program to deal with it.
    EXPECT_EQ(outcome.Err, c.Cut ? cut
                           : c.Version == 5
                               ? refused
                               : "meetvlag: /dev/sim1: a newer meetvlag left " + left[0].Path +
                                     ", which may hold sectors of it to put back "
                                     "(use that version)\n");
    // No write at all may reach drive 1, not even one that would be undone: writing could change
    // sectors that the journal still has to restore.
    EXPECT_TRUE(transfersOf(1, true).empty());
    // The refusal must leave the journal where it is, since it holds the only record here of the
    // old contents.
    EXPECT_EQ(findLeftJournals().size(), 1u);
    removeJournals();
  }
}

// A damaged journal is no less outstanding: one whose header is damaged
// may be any disk's, one whose sample is may be a disk's that is alike
// but not proven to be the one. Damage elsewhere leaves it this disk's.
TEST_F(CheckMode, aDamagedJournalIsNeverTestedOver) {
  // The table below keeps pointers into this string through c_str(), so it has to live, unchanged,
  // as long as the table does.
  const std::string left =
      "an interrupted run left sectors of it to put back (start meetvlag without options)";
  // Flip is the offset in the file of the byte to damage: 100 lies in the header, 512 + 24 in the
  // sample, and offsets past JournalHeadBytes in the content. Refusal has three meanings: nullptr
  // expects the message that names the damaged file, an empty text expects no refusal and a sound
  // verdict, and any other text is the reason itself.
  struct Case {
    const char* Name;
    void (*Change)(StickIdentity&);
    off_t Flip;
    const char* Refusal;  // nullptr: the journal's path, damaged
  } cases[] = {
      {"the header of this disk's", [](StickIdentity&) {}, 100, nullptr},
      {"the header of another size's", [](StickIdentity& s) { s.Sectors -= 1; }, 100, nullptr},
      {"the sample of this disk's", [](StickIdentity&) {}, 512 + 24, left.c_str()},
      {"the sample of one alike", [](StickIdentity& s) { s.Fingerprint = "00"; }, 512 + 24,
       nullptr},
      {"the sample of another size's", [](StickIdentity& s) { s.Sectors -= 1; }, 512 + 24, ""},
      {"the content of this disk's", [](StickIdentity&) {}, JournalHeadBytes + 512 + 10,
       left.c_str()},
      {"the content of another size's", [](StickIdentity& s) { s.Sectors -= 1; },
       JournalHeadBytes + 512 + 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    SimDrives[1] = soundStick(62521344);
    testStateDirectory();
    removeJournals();
    StickIdentity stick = stickIdentityWithSample(1, 0x5eed);
    c.Change(stick);
    JournalProblem problem{};
    ASSERT_TRUE(openJournal(stick, 1 << 20, &problem)) << journalProblemEnglish(problem);
    std::vector<uint8_t> old(SectorSize, 0x5a);
    ASSERT_GE(journalAppend(2048, 1, old.data()), 0);
    // A second range, of two sectors, 62521341 and 62521342, next to the single sector 2048
    // appended before it.
    ASSERT_GE(journalAppend(62521343 - 2, 2, std::vector<uint8_t>(2 * SectorSize, 0x33).data()), 0);
    ASSERT_TRUE(journalSync());
    closeJournal();
    std::vector<LeftJournal> found = findLeftJournals();
    ASSERT_EQ(found.size(), 1u);
    std::string path = found[0].Path;
    // The file is changed in place through pread and pwrite at the same offset, so its length
    // stays as it was and the case tests damage, not a journal cut short.
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, c.Flip), 1);
    // Exclusive or flips the bit whatever the byte holds, so the byte is certain to differ
    // afterwards; writing a fixed value could leave it the same.
    byte ^= 0x08;
    ASSERT_EQ(pwrite(fd, &byte, 1, c.Flip), 1);
    close(fd);
    KeepJournals = true;
    CheckOutcome outcome = check("/dev/sim1");
    // The size in an intact header is enough to rule this disk out, even when the sample or the
    // content is damaged, so these cases go on to a normal test.
    if (c.Refusal != nullptr && c.Refusal[0] == '\0') {
      EXPECT_EQ(outcome.Run.ExitCode, ExitSound) << outcome.Err;
      removeJournals();
      continue;
    }
    EXPECT_EQ(outcome.Run.ExitCode, ExitUnavailable);
    EXPECT_EQ(outcome.Out, "");
    EXPECT_EQ(outcome.Err,
              "meetvlag: /dev/sim1: " +
                  (c.Refusal != nullptr
                       ? std::string(c.Refusal)
                       : "the undo journal " + path +
                             " is damaged and may hold sectors of it (look at it, then move it "
                             "away)") +
                  "\n");
    EXPECT_TRUE(transfersOf(1, true).empty());
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    EXPECT_EQ(findLeftJournals().size(), 1u);
    removeJournals();
  }
}

// Without one a kill would lose what the test changed: the check refuses
// before it writes anything, saying why in English.
TEST_F(CheckMode, noJournalIsARefusalSaidInEnglish) {
  // The state directory is passed in an environment variable, which belongs to the whole process;
  // it is kept here and set again at the end so that later tests find their own directory.
  std::string saved = testStateDirectory();
  // A writable array, because mkstemp and mkdtemp replace the X's with the name they chose. The
  // paths in the cases are built only after that.
  char file[] = "/tmp/meetvlag-not-a-directory-XXXXXX";
  int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  char shared[] = "/tmp/meetvlag-shared-XXXXXX";
  ASSERT_NE(mkdtemp(shared), nullptr);
  // mkdtemp makes the directory with mode 0700, so it has to be opened up afterwards. chmod sets
  // the bits as given, while a mode passed to mkdir would be reduced by the umask.
  chmod(shared, 0777);
  // Private itself, under a folder anyone may rename it in.
  char parent[] = "/tmp/meetvlag-open-parent-XXXXXX";
  ASSERT_NE(mkdtemp(parent), nullptr);
  chmod(parent, 0777);
  std::string under = std::string(parent) + "/state";
  ASSERT_EQ(mkdir(under.c_str(), 0700), 0);
  // One case for each way a directory is turned down: a path that runs through a plain file, a
  // directory others may write in, a relative path, and a private directory below a parent that
  // others may write in.
  const struct {
    std::string Directory;
    std::string Reason;
  } cases[] = {
      {std::string(file) + "/state",
       "cannot use the directory " + std::string(file) + "/state: Not a directory"},
      {shared, "the directory " + std::string(shared) +
                   " is not private (another owner, or writable by others)"},
      {"state", "MEETVLAG_STATE_DIR state is not an absolute path"},
      {under, "the directory " + under + " is not private (another owner, or writable by others)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Directory);
    SetUp();
    SimDrives[1] = limboStick(62521344, 8388608);
    // Set after SetUp and before the check, so that the case's own directory is the one in force
    // during the run.
    setenv("MEETVLAG_STATE_DIR", c.Directory.c_str(), 1);
    CheckOutcome outcome = check("/dev/sim1");
    EXPECT_EQ(outcome.Run.ExitCode, ExitUnavailable);
    EXPECT_EQ(outcome.Err, "meetvlag: /dev/sim1: no undo journal (" + c.Reason + ")\n");
    EXPECT_TRUE(transfersOf(1, true).empty());
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  }
  // The checks in the loop are expectations, so a failing case still gets here. The inner
  // directory goes before its parent, because rmdir removes only an empty one.
  setenv("MEETVLAG_STATE_DIR", saved.c_str(), 1);
  unlink(file);
  rmdir(shared);
  rmdir(under.c_str());
  rmdir(parent);
}

// The stick is exactly 32 GB, the size that a bound of 32 refuses, so the verdict shows that the
// larger bound is really used.
TEST_F(CheckMode, aLargerBoundLetsALargeDriveBeTested) {
  SimDrives[1] = soundStick(67108864);
  CheckOutcome outcome = check("/dev/sim1", 64);
  EXPECT_EQ(outcome.Run.ExitCode, ExitSound);
  EXPECT_EQ(outcome.Out,
            "/dev/sim1: sound: 32768 MB (quick: caches to 512 MiB, first-write flash to 1296 MiB, "
            "a sector in each 256th; --full proves every sector)\n");
}

// The by-id name is set on drive 1 alone, so a sound verdict means that the name was matched to
// that drive without its /dev/sim1 node being given.
TEST_F(CheckMode, aByIdNameFindsItsDrive) {
  SimDrives[1] = soundStick(62521344);
  SimDrives[1].ById = "/dev/disk/by-id/usb-Fake_Stick_123-0:0";
  CheckOutcome outcome = check("/dev/disk/by-id/usb-Fake_Stick_123-0:0");
  EXPECT_EQ(outcome.Run.ExitCode, ExitSound);
}

TEST_F(CheckMode, aFailedTransferIsAnErrorWithItsStatus) {
  // An I/O error is a lost sector and leads to a verdict; a stick that
  // cannot be reached any more leads to none.
  SimDrive stick = soundStick(62521344);
  stick.FailAtTransfer = 7;
  // This status is what separates the case from a bad sector: it appears as status 6 in the
  // message, and the check ends with ExitIoFailure and an empty standard output instead of a
  // verdict.
  stick.FailStatus = StatusOpenFailed;
  SimDrives[1] = stick;
  CheckOutcome outcome = check("/dev/sim1");
  ASSERT_TRUE(outcome.Run.Ended);
  EXPECT_EQ(outcome.Run.ExitCode, ExitIoFailure);
  EXPECT_EQ(outcome.Out, "");
  EXPECT_EQ(outcome.Err,
            "meetvlag: /dev/sim1: read failed (drive could not be opened, status 6, code -257)\n");
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  EXPECT_FALSE(SimDrives[1].Claimed);
}

TEST_F(CheckMode, aStickPulledMidwayEndsWithoutWaitingForAnAnswer) {
  // Pulled during the top-block scan, after its tags went in: the
  // restorer cannot reach it, and headless no one can put it back.
  SimDrive stick = soundStick(62521344);
  SimDrives[1] = stick;
  // A first run on the intact stick, made only to learn how many transfers a whole check takes;
  // the count is read before the drive is replaced in the loop.
  check("/dev/sim1");
  uint64_t transfers = SimDrives[1].TransferCount;
  // Pulls the stick early, halfway and just before the end. The first value is written as
  // uint64_t{8} because all elements of the list must have the same type.
  for (uint64_t at : {uint64_t{8}, transfers / 2, transfers - 2}) {
    SCOPED_TRACE(at);
    SetUp();
    SimDrives[1] = stick;
    SimDrives[1].PulledAtTransfer = at;
    CheckOutcome outcome = check("/dev/sim1");
    ASSERT_TRUE(outcome.Run.Ended) << "waited for a key";
    EXPECT_EQ(outcome.Run.ExitCode, ExitIoFailure);
    // Only part of the message is compared, as the transfer that meets the missing stick depends
    // on the moment it is pulled.
    EXPECT_NE(outcome.Err.find("(drive could not be opened, status 6"), std::string::npos)
        << outcome.Err;
    // The restorer asked for the stick on the model's screen, and the
    // answer no one could give was taken as giving up.
    EXPECT_NE(findRow("    Plaats de stick terug en druk op een toets"), 0) << screenText();
    EXPECT_FALSE(SimDrives[1].Claimed);
  }
}

// --- --list ------------------------------------------------------------------

TEST_F(CheckMode, listShowsEveryDriveAndWhyItIsNotOffered) {
  // Each drive gets a different reason, so each row tests one answer in the last column: system
  // disk, above the bound, offered, in use, too small, partition. The drives after these stay
  // empty.
  SimDrives[0].Node = "/dev/sda";
  SimDrives[0].Transport = "ata";
  SimDrives[1] = soundStick(1953525168);  // above the bound
  SimDrives[2] = limboStick(62521344, 8388608);
  SimDrives[2].Vendor = "Fake";
  SimDrives[2].Model = "Stick";
  SimDrives[2].ById = "/dev/disk/by-id/usb-Fake_Stick-0:0";
  SimDrives[3] = soundStick(15728640);
  SimDrives[3].InUse = {DriveMounted, "", "/media/x", "", "", 0};
  SimDrives[4] = soundStick(200000);
  SimDrives[5] = soundStick(15728640);
  SimDrives[5].Partition = true;
  testing::internal::CaptureStdout();
  // The arguments are the bound in GB, whether to print JSON, and whether to list empty drive
  // numbers too. The 17 lines are the heading and 16 drives.
  EXPECT_EQ(listDrives(DefaultMaxGb, false, true), 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> rows = linesOf(out);
  ASSERT_EQ(rows.size(), 17u) << out;
  EXPECT_EQ(rows[0], "DRIVE\tNODE\tBY-ID\tVENDOR\tMODEL\tTRANSPORT\tMB\tOFFERED");
  EXPECT_EQ(rows[1], "0\t/dev/sda\t-\t-\t-\tata\t244140.625\tno: system disk (drive 0)");
  EXPECT_EQ(rows[2], "1\t/dev/sim1\t-\t-\t-\tusb\t953869.710\tno: not below the bound of 32 GB");
  EXPECT_EQ(rows[3],
            "2\t/dev/sim2\t/dev/disk/by-id/usb-Fake_Stick-0:0\tFake\tStick\tusb\t30528\tyes");
  EXPECT_EQ(rows[4], "3\t/dev/sim3\t-\t-\t-\tusb\t7680\tno: in use: mounted: /media/x");
  EXPECT_EQ(rows[5], "4\t/dev/sim4\t-\t-\t-\tusb\t97.656\tno: too small");
  EXPECT_EQ(rows[6], "5\t/dev/sim5\t-\t-\t-\tusb\t7680\tno: partition, not a whole disk");
  EXPECT_EQ(rows[7], "6\t-\t-\t-\t-\t-\t-\tno: no drive");
  // Nothing written, nothing left claimed.
  EXPECT_TRUE(transfersOf(2, true).empty());
  for (const SimDrive& d : SimDrives) EXPECT_FALSE(d.Claimed);
  testing::internal::CaptureStdout();
  // With a bound of 1024 GB, or 1048576 MB, the stick of 953869.710 MB is below it and its row
  // turns from no to yes.
  listDrives(1024, false, true);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("1\t/dev/sim1\t-\t-\t-\tusb\t953869.710\tyes"), std::string::npos) << out;
  // Without --all, as lsblk: the drives there are, and no others.
  testing::internal::CaptureStdout();
  EXPECT_EQ(listDrives(DefaultMaxGb, false, false), 0);
  out = testing::internal::GetCapturedStdout();
  // The heading and the rows of drives 0 to 5, which must come out the same as with the empty
  // drives listed.
  std::vector<std::string> present(rows.begin(), rows.begin() + 7);
  EXPECT_EQ(linesOf(out), present) << out;
}

TEST_F(CheckMode, listEscapesNamesAndItsJsonGivesBytes) {
  SimDrives[2] = soundStick(15728640);
  // A tab or line break printed as it is would add a column or forge a row for a drive 9. Escaped
  // as \x09 and \x0a, the name stays in one field, so there are just three lines: the heading,
  // drive 0 and drive 2.
  SimDrives[2].Node = "/dev/st\tick\n9\tfake";
  // A control sequence that would set the window title of a terminal; it has to be printed as
  // text, with its first and last bytes escaped.
  SimDrives[2].Model = "\x1b]2;x\x07";
  testing::internal::CaptureStdout();
  EXPECT_EQ(listDrives(DefaultMaxGb, false, false), 0);
  std::vector<std::string> rows = linesOf(testing::internal::GetCapturedStdout());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], "2\t/dev/st\\x09ick\\x0a9\\x09fake\t-\t-\t\\x1b]2;x\\x07\tusb\t7680\tyes");
  testing::internal::CaptureStdout();
  EXPECT_EQ(listDrives(DefaultMaxGb, true, false), 0);
  std::string json = testing::internal::GetCapturedStdout();
  // 15728640 sectors of 512 bytes are 8053063680 bytes: the JSON gives the exact size where the
  // table gives 7680 MB.
  EXPECT_NE(json.find("\"open_error\": null,\n      \"bytes\": 8053063680\n"), std::string::npos)
      << json;
  EXPECT_EQ(json.find("\"drive\": 3"), std::string::npos) << json;
}

// --- The window title --------------------------------------------------------

TEST_F(CheckMode, theTitleNamesTheOfferedDriveWhileTheQuestionWaits) {
  SimDrives[1] = soundStick(15728640);
  SimDrives[1].Vendor = "Fake";
  SimDrives[1].Model = "Stick";
  SimDrives[2] = soundStick(15728640);
  RunOutcome outcome = runSession(keysOf({"\r", "n", "n", "x"}));
  ASSERT_TRUE(outcome.Ended);
  // The whole log is compared, so order and number count: each refused drive sets its title and
  // clears it again before the next one is offered. A drive without vendor and model is named by
  // its node alone.
  EXPECT_EQ(TitleLog, (std::vector<std::string>{"Meetvlag: Fake Stick /dev/sim1", "",
                                                "Meetvlag: /dev/sim2", ""}));
}

}  // namespace
