// The full pass under faults, in whole runs on simulated sticks: sectors
// that cannot be read or written are a damaged stick, named by their
// ranges, not a fake; a read error on a tagged sector, or a stick pulled
// out, is no verdict of any kind, with what is out in the journal for the
// next start. Each row checks the exit code, the words and every sector.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "check_run.h"
#include "cli/check_mode.h"
#include "cli/command_line.h"
#include "console/console.h"
#include "engine/full_pass/full_pass.h"
#include "harness.h"
#include "outcome/exit_codes.h"
#include "record/run_state.h"
#include "undo/journal.h"

namespace {

using Sector = std::array<uint8_t, 512>;

constexpr uint64_t Claim = 300000;  // 146 MB
constexpr int QuestionRow = 8;

// Blank (zeros, as from the factory) with an MBR and data here and there.
SimDrive stickWithData() {
  SimDrive stick = soundStick(Claim);
  stick.BaseFill = 0;
  for (uint64_t first : {2048u, 100000u, 250000u}) putUserData(stick, first, 3000);
  return stick;
}

std::set<uint64_t> both(std::set<uint64_t> a, const std::set<uint64_t>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

class FullFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    FullPassAsked = true;
  }
  void TearDown() override {
    FullPassAsked = false;
    SimDrives[1].OnTransfer = nullptr;
    KeepJournals = false;
    SessionProbeSeed = DefaultProbeSeed;
  }
};

struct DamageRow {
  const char* Name;
  std::set<uint64_t> Unreadable;
  std::set<uint64_t> Unwritable;
  std::vector<std::pair<uint64_t, uint64_t>> Lost;
  int Exit;
  const char* Line;
  bool Pattern = false;  // Line is a regular expression
};

const DamageRow DamageRows[] = {
    {"oneUnreadable",
     sectorsFrom(200001, 1),
     {},
     {},
     ExitDamaged,
     "/dev/sim1: damaged: 1 unreadable sector in 1 range from sector 200001 (every other sector "
     "sound, full pass)\n"},
    {"sixtyFourUnreadable",
     sectorsFrom(150000, 64),
     {},
     {},
     ExitDamaged,
     "/dev/sim1: damaged: 64 unreadable sectors in 1 range from sector 150000 (every other "
     "sector sound, full pass)\n"},
    // Three ranges of eight, one in a chunk of data, one across the edge
    // of two chunks.
    {"threeTimesEightUnreadable",
     both(both(sectorsFrom(100500, 8), sectorsFrom(161788, 8)), sectorsFrom(200000, 8)),
     {},
     {},
     ExitDamaged,
     "/dev/sim1: damaged: 24 unreadable sectors in 3 ranges from sector 100500 (every other "
     "sector sound, full pass)\n"},
    {"unwritable",
     {},
     both(sectorsFrom(120000, 16), sectorsFrom(251000, 3)),
     {},
     ExitDamaged,
     "/dev/sim1: damaged: 19 unwritable sectors in 2 ranges from sector 120000 (every other "
     "sector sound, full pass)\n"},
    {"unreadableAndUnwritable",
     sectorsFrom(90000, 8),
     sectorsFrom(210000, 2),
     {},
     ExitDamaged,
     "/dev/sim1: damaged: 8 unreadable sectors in 1 range from sector 90000, 2 unwritable "
     "sectors in 1 range from sector 210000 (every other sector sound, full pass)\n"},
    // Lost writes past the middle, found by the quick test or by the pass
    // (as its probes fall), and bad sectors before them: both.
    {"fakeAndDamaged",
     sectorsFrom(50000, 8),
     {},
     {{150000, 151000}},
     ExitFake,
     "/dev/sim1: fake: 73\\.\\d+ MB good of 146\\.484 MB \\((limbo; full pass|lost after 73 "
     "MB were written); damaged: 8 "
     "unreadable sectors in 1 range from sector 50000\\)\n",
     true},
};

class Damage : public FullFaults, public ::testing::WithParamInterface<DamageRow> {};

void PrintTo(const DamageRow& row, std::ostream* out) { *out << row.Name; }

}  // namespace

// The quick test's probes are drawn apart from the bad sectors' places
// under each seed, and the pass's sentinels with each run's salt.
TEST_P(Damage, namedByItsRangesWithEveryOtherSectorAsBefore) {
  const DamageRow& row = GetParam();
  for (uint64_t seed : {DefaultProbeSeed, uint64_t{7}, uint64_t{1234567}, uint64_t{0}}) {
    SCOPED_TRACE(seed);
    resetSimDrives();
    SessionProbeSeed = seed;
    SimDrives[0] = soundStick(500000000);
    SimDrive& stick = SimDrives[1] = stickWithData();
    stick.FailingSectors = row.Unreadable;
    stick.UnwritableSectors = row.Unwritable;
    stick.LostRanges = row.Lost;
    std::vector<Sector> before = contentOf(stick);
    CheckOutcome result = checkFull("/dev/sim1");
    ASSERT_TRUE(result.Run.Ended);
    EXPECT_EQ(result.Run.ExitCode, row.Exit) << result.Err;
    if (row.Pattern) {
      EXPECT_TRUE(std::regex_match(result.Out, std::regex(row.Line))) << result.Out;
    } else {
      EXPECT_EQ(result.Out, row.Line);
    }
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(changedSectors(stick, before), std::vector<uint64_t>{});
    EXPECT_TRUE(findLeftJournals().empty());
    // Never written once found failing: a sector that cannot be read was
    // never written by the pass at all.
    for (const SimTransfer& t : SimTrace) {
      if (!t.Write || t.Drive != 1 || t.Status != 0) continue;
      auto bad = stick.FailingSectors.lower_bound(t.Lba);
      EXPECT_TRUE(bad == stick.FailingSectors.end() || *bad >= t.Lba + t.Count) << t.Lba;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FullFaults, Damage, ::testing::ValuesIn(DamageRows),
                         [](const ::testing::TestParamInfo<DamageRow>& row) {
                           return std::string(row.param.Name);
                         });

// Bad sectors that the quick test meets (its last sector, its top block):
// its loss is looked at again by the pass over the whole disk, which finds
// them to be bad ranges of sound flash.
TEST_F(FullFaults, whatTheQuickTestLostToErrorsThePassTellsApart) {
  struct Case {
    const char* Name;
    std::set<uint64_t> Unreadable;
    std::set<uint64_t> Unwritable;
    const char* Line;
  } cases[] = {
      {"last sector unreadable",
       sectorsFrom(Claim - 1, 1),
       {},
       "/dev/sim1: damaged: 1 unreadable sector in 1 range from sector 299999 (every other "
       "sector sound, full pass)\n"},
      {"top block unwritable",
       {},
       sectorsFrom(Claim - 100, 4),
       "/dev/sim1: damaged: 4 unwritable sectors in 1 range from sector 299900 (every other "
       "sector sound, full pass)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool check : {true, false}) {
      resetSimDrives();
      SimDrives[0] = soundStick(500000000);
      SimDrive& stick = SimDrives[1] = stickWithData();
      stick.FailingSectors = c.Unreadable;
      stick.UnwritableSectors = c.Unwritable;
      std::vector<Sector> before = contentOf(stick);
      if (check) {
        CheckOutcome result = checkFull("/dev/sim1");
        EXPECT_EQ(result.Run.ExitCode, ExitDamaged) << result.Err;
        EXPECT_EQ(result.Out, c.Line);
      } else {
        RunOutcome outcome = runSession(keysOf({"\r", "j", " ", "x"}));
        ASSERT_TRUE(outcome.Ended) << screenText();
        EXPECT_EQ(screenRow(QuestionRow), sizeLine("146,484").substr(0, 48) +
                                              padded("Deze stick is beschadigd.").substr(0, 32))
            << screenText();
        EXPECT_EQ(findRow("Herstellen"), 0) << screenText();
        EXPECT_EQ(screenRow(QuestionRow + 2).substr(0, 6), "    On") << screenText();
      }
      EXPECT_EQ(changedSectors(stick, before), std::vector<uint64_t>{});
      EXPECT_TRUE(findLeftJournals().empty());
    }
  }
}

// The JSON gives each range: first sector, count, and which transfer.
TEST_F(FullFaults, theJsonListsTheRanges) {
  SimDrive& stick = SimDrives[1] = stickWithData();
  stick.FailingSectors = sectorsFrom(150000, 64);
  stick.UnwritableSectors = sectorsFrom(210000, 2);
  CheckOutcome result = checkFull("/dev/sim1", true);
  EXPECT_EQ(result.Run.ExitCode, ExitDamaged);
  EXPECT_NE(result.Out.find("\"verdict\": \"damaged\""), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("\"kind\": \"damaged\""), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("\"bad_ranges\": [\n"
                            "    {\n"
                            "      \"first_sector\": 150000,\n"
                            "      \"sectors\": 64,\n"
                            "      \"transfer\": \"read\"\n"
                            "    },\n"
                            "    {\n"
                            "      \"first_sector\": 210000,\n"
                            "      \"sectors\": 2,\n"
                            "      \"transfer\": \"write\"\n"
                            "    }\n"
                            "  ]"),
            std::string::npos)
      << result.Out;
  EXPECT_NE(result.Out.find("\"exit_code\": 6"), std::string::npos);
}

// On the screen: the verdict on its row, the ranges on the row of the
// good megabytes, and no repair offered.
TEST_F(FullFaults, theScreenNamesTheRangesWhereTheGoodAreaStands) {
  SimDrive& stick = SimDrives[1] = stickWithData();
  stick.FailingSectors = sectorsFrom(150000, 64);
  stick.UnwritableSectors = sectorsFrom(210000, 2);
  std::vector<Sector> before = contentOf(stick);
  RunOutcome outcome = runSession(keysOf({"\r", "j", " ", "x"}));
  ASSERT_TRUE(outcome.Ended) << screenText();
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(screenRow(QuestionRow).substr(48, 25), "Deze stick is beschadigd.") << screenText();
  EXPECT_EQ(screenRow(QuestionRow + 2),
            padded("    Onleesbaar: 64 sectoren in 1 bereik vanaf sector 150000."));
  EXPECT_EQ(screenRow(QuestionRow + 3),
            padded("    Onbeschrijfbaar: 2 sectoren in 1 bereik vanaf sector 210000."));
  EXPECT_EQ(findRow("Herstellen"), 0) << screenText();
  EXPECT_NE(findRow("  Druk op een willekeurige toets"), 0);
  EXPECT_EQ(State.Verdict.Kind, 5);
  EXPECT_EQ(changedSectors(stick, before), std::vector<uint64_t>{});
  EXPECT_TRUE(findLeftJournals().empty());
}

// A sector that reads before its tag and not after: no verdict, exit 4
// with the reason, the sector's content in the journal; once it reads
// again the next start puts it back.
TEST_F(FullFaults, aReadErrorOnATaggedSectorIsNoVerdict) {
  for (uint64_t broken : {uint64_t{70000}, uint64_t{101000}, uint64_t{299000}}) {
    SCOPED_TRACE(broken);
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrive& stick = SimDrives[1] = stickWithData();
    std::vector<Sector> before = contentOf(stick);
    bool passing = false;
    stick.OnTransfer = [&](const SimTransfer& t) {
      // Only the pass's tags break it: the quick test sees a sound stick.
      passing = passing || (t.Write && t.Lba == 64);
      if (passing) stick.BreakOnWrite = {broken};
    };
    CheckOutcome result = checkFull("/dev/sim1");
    stick.OnTransfer = nullptr;
    ASSERT_TRUE(result.Run.Ended);
    EXPECT_EQ(result.Run.ExitCode, ExitIoFailure);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err,
              "meetvlag: /dev/sim1: read failed (EIO, status 5, code -364); not every sector could "
              "be put back: the undo journal keeps them (start meetvlag without options to put "
              "them back)\n");
    EXPECT_EQ(changedSectors(stick, before), std::vector<uint64_t>{broken});
    ASSERT_EQ(findLeftJournals().size(), 1u);
    // The sector heals; the next start puts it back.
    stick.Broken.clear();
    stick.BreakOnWrite.clear();
    FullPassAsked = false;
    KeepJournals = true;
    RunOutcome next = runSession(keysOf({"j"}));
    FullPassAsked = true;
    KeepJournals = false;
    EXPECT_TRUE(next.Stuck);
    EXPECT_NE(findRow("    Teruggezet."), 0) << screenText();
    EXPECT_EQ(changedSectors(stick, before), std::vector<uint64_t>{});
    EXPECT_TRUE(findLeftJournals().empty());
  }
}

// The same in the interactive run: the failure line and what is still
// out, no verdict and no repair.
TEST_F(FullFaults, aReadErrorOnATaggedSectorEndsTheRunWithoutAVerdict) {
  SimDrive& stick = SimDrives[1] = stickWithData();
  bool passing = false;
  stick.OnTransfer = [&](const SimTransfer& t) {
    passing = passing || (t.Write && t.Lba == 64);
    if (passing) stick.BreakOnWrite = {120000};
  };
  RunOutcome outcome = runSession(keysOf({"\r", "j", " ", "x"}));
  stick.OnTransfer = nullptr;
  ASSERT_TRUE(outcome.Ended) << screenText();
  EXPECT_EQ(findRow("Deze stick is"), 0) << screenText();
  EXPECT_EQ(findRow("Herstellen"), 0) << screenText();
  EXPECT_NE(findRow("  Leesfout 5-364"), 0) << screenText();
  EXPECT_NE(findRow("    Niet alles is teruggezet; de volgende start biedt het herstel aan."), 0);
  EXPECT_EQ(findLeftJournals().size(), 1u);
}

// Pulled out at points of the pass, from its first tags to the put-back:
// exit 4 with the reason, never a verdict; back in, the next start puts
// every sector back.
TEST_F(FullFaults, aStickPulledDuringThePassIsNoVerdict) {
  SimDrives[1] = stickWithData();
  uint64_t start = 0;
  uint64_t whole = 0;
  SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
    if (start == 0 && t.Write && t.Lba == 64) start = SimDrives[1].TransferCount;
  };
  checkFull("/dev/sim1");
  whole = SimDrives[1].TransferCount;
  ASSERT_GT(start, 0u);
  for (uint64_t at : {start + 1, start + (whole - start) / 2, whole - 20, whole - 2}) {
    SCOPED_TRACE(at);
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrive& stick = SimDrives[1] = stickWithData();
    std::vector<Sector> before = contentOf(stick);
    stick.PulledAtTransfer = at;
    CheckOutcome result = checkFull("/dev/sim1");
    ASSERT_TRUE(result.Run.Ended);
    EXPECT_EQ(result.Run.ExitCode, ExitIoFailure) << result.Out;
    EXPECT_EQ(result.Out, "");
    EXPECT_NE(result.Err.find("meetvlag: /dev/sim1: "), std::string::npos);
    EXPECT_NE(result.Err.find("failed (drive could not be opened, status 6"), std::string::npos)
        << result.Err;
    EXPECT_NE(result.Err.find("the undo journal keeps them"), std::string::npos) << result.Err;
    ASSERT_EQ(findLeftJournals().size(), 1u);
    stick.PulledAtTransfer = 0;
    FullPassAsked = false;
    KeepJournals = true;
    RunOutcome next = runSession(keysOf({"j"}));
    FullPassAsked = true;
    KeepJournals = false;
    EXPECT_TRUE(next.Stuck);
    EXPECT_EQ(changedSectors(stick, before), std::vector<uint64_t>{});
    EXPECT_TRUE(findLeftJournals().empty());
  }
}
