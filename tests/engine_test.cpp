// The engine on its own, on simulated sticks of each kind: the check of an
// area and the search behind a cache give verdicts that never claim flash
// the stick does not have, and leave every sector as it was; the guarded
// write keeps what it writes over, durably, before it writes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/interrupt.h"
#include "engine/cache_search.h"
#include "engine/repeat_start.h"
#include "engine/transfer_errors.h"
#include "engine/verify_area.h"
#include "harness.h"
#include "record/mix.h"
#include "record/run_state.h"
#include "undo/journal.h"
#include "undo/journal_problem.h"
#include "undo/restorer.h"

namespace {

constexpr uint64_t Mb = 2048;
constexpr uint64_t Gb = 2097152;

// A stick as the engine meets it: drive 1, nothing kept, no journal.
void useStick(const SimDrive& stick) {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = stick;
  resetRunState();
  forgetSaved();
  resetTransferErrors();
  State.DriveNumber = 1;
  State.SectorCount = stick.ReportedSectors;
  // The probes' places as a run draws them, but the same in every test
  // run; tests that look at the draws set their own.
  State.ProbeSeed = DefaultProbeSeed;
}

// The first sector the stick cannot hold as distinct flash of its own.
uint64_t realFlash(const SimDrive& d) {
  uint64_t end = d.ReportedSectors;
  if (d.RealSectors != 0) end = std::min(end, d.RealSectors);
  if (d.WrapSectors != 0) end = std::min(end, d.WrapSectors);
  if (d.RepeatPeriod != 0) end = std::min(end, d.RepeatStart + d.RepeatPeriod);
  for (const auto& lost : d.LostRanges) end = std::min(end, lost.first);
  if (d.ReadErrorsFrom != 0) end = std::min(end, d.ReadErrorsFrom);
  if (d.WriteErrorsFrom != 0) end = std::min(end, d.WriteErrorsFrom);
  return end;
}

// The engine's calls run in the harness in the place of the program's
// entry: the bars, the prompts and the end of a run work as in a run.
uint64_t Area = 0;
uint64_t Cache = 0;
AreaCheck Checked{};
uint64_t Distinct = 0;
uint64_t Found = 0;

void checkArea() {
  Checked = verifyArea(Area, Cache, 0, 10);
  if (Checked.Outcome == AreaAliased) Distinct = distinctArea(Checked);
}

void searchCache() { Found = searchBehindCache(Area, Cache, 10); }

struct Stick {
  const char* Name;
  SimDrive Drive;
};

SimDrive stick(uint64_t reported) {
  SimDrive d = soundStick(reported);
  d.Seed = reported * 7 + 1;
  return d;
}

SimDrive limbo(uint64_t reported, uint64_t real, uint32_t cache = 0) {
  SimDrive d = stick(reported);
  d.RealSectors = real;
  d.WriteCacheSectors = cache;
  return d;
}

SimDrive wrap(uint64_t reported, uint64_t period) {
  SimDrive d = stick(reported);
  d.WrapSectors = period;
  return d;
}

SimDrive repeat(uint64_t reported, uint64_t start, uint64_t period) {
  SimDrive d = stick(reported);
  d.RepeatStart = start;
  d.RepeatPeriod = period;
  return d;
}

SimDrive lostMiddle(uint64_t reported, uint64_t from, uint64_t to) {
  SimDrive d = stick(reported);
  d.LostRanges = {{from, to}};
  return d;
}

// Transfers touching a sector at or past these fail (0: none).
SimDrive failingFrom(uint64_t reported, uint64_t reads, uint64_t writes) {
  SimDrive d = stick(reported);
  d.ReadErrorsFrom = reads;
  d.WriteErrorsFrom = writes;
  return d;
}

std::string whereChanged(const SimDrive& d) {
  uint64_t changed = firstChangedSector(d);
  return changed == None ? "" : "sector " + std::to_string(changed) + " changed";
}

}  // namespace

// The check of a whole stick, with nothing known of a cache: a stick that
// is what it claims passes; any other never does, and what it says of the
// stick holds: a lost sector is really lost, an alias period divides the
// real one, the distinct area found is exactly the real one, a cache is
// never taken for smaller than it is.
TEST(AreaCheck, aStickPassesOnlyWhenItHoldsTheWholeArea) {
  const Stick sticks[] = {
      {"sound1M", stick(1000000)},
      {"sound32G", stick(62521344)},
      {"limbo400k", limbo(1000000, 400000)},
      {"limboOneSectorShort", limbo(1000000, 999999)},
      {"limbo1G_of32G", limbo(62521344, Gb)},
      {"limboFillFF",
       [] {
         SimDrive d = limbo(1000000, 524288);
         d.LimboFill = 0xFF;
         return d;
       }()},
      {"limboCache1", limbo(1000000, 400000, 1)},
      {"limboCache2048", limbo(4 * Gb, Gb, 2048)},
      {"limboCache64M", limbo(4 * Gb, Gb, 131072)},
      {"wrap2e18", wrap(1 << 20, 1 << 18)},
      {"wrap3G_of32G", wrap(62521344, 3 * Gb)},
      {"wrapJustBelowTheTop", wrap(1000000, 1000000 - 4096)},
      {"repeat64k_after300k", repeat(1000000, 300000, 65536)},
      {"repeat1G_after7G", repeat(16 * Gb, 7 * Gb, Gb)},
      {"lostMiddle512M_to1536M", lostMiddle(4 * Gb, Gb / 2, 3 * Gb / 2)},
      {"lostOneStretchAtTheTop", lostMiddle(1000000, 1000000 - 10000, 1000000 - 5000)},
      {"readErrorsPast600k", failingFrom(1000000, 600000, 0)},
      {"writeErrorsPast600k", failingFrom(1000000, 0, 600000)},
      {"readWriteErrorsPast1G", failingFrom(8 * Gb, Gb, Gb)},
  };
  // A few draws of the probes' places for each stick, the same in every
  // test run.
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint64_t Draws = 2;
#else
  constexpr uint64_t Draws = 8;
#endif
  for (uint64_t draw = 1; draw <= Draws * std::size(sticks); ++draw) {
    const Stick& s = sticks[(draw - 1) % std::size(sticks)];
    uint64_t seed = mixBits(draw);
    SCOPED_TRACE(std::string(s.Name) + ", seed " + std::to_string(seed));
    useStick(s.Drive);
    State.ProbeSeed = seed;
    const SimDrive& d = SimDrives[1];
    Area = d.ReportedSectors;
    Cache = UnknownCache;
    Distinct = 0;
    RunOutcome outcome = runEntry({}, checkArea);
    ASSERT_FALSE(outcome.Ended || outcome.Stuck) << screenText();
    uint64_t real = realFlash(d);
    EXPECT_EQ(Checked.Outcome == AreaKept, real >= Area) << Checked.Outcome;
    if (Checked.Outcome == AreaLost) {
      EXPECT_GE(Checked.FirstLost, real);
      EXPECT_LT(Checked.FirstLost, Area);
      EXPECT_GE(Checked.CacheSectors, uint64_t{d.WriteCacheSectors});
    }
    if (Checked.Outcome == AreaAliased) {
      uint64_t period = d.WrapSectors != 0 ? d.WrapSectors : d.RepeatPeriod;
      ASSERT_NE(Checked.Period, 0u);
      EXPECT_EQ(period % Checked.Period, 0u) << Checked.Period;
      EXPECT_EQ(Distinct, real);
    }
    EXPECT_EQ(whereChanged(d), "");
  }
}

// The probes' places are drawn anew in every run, and a probe's tag seen
// at another sector is an alias too: two of those distances may both be
// multiples of a multiple of the period. Under every draw the check gives
// the stick's own period and distinct area, never three times either.
TEST(AreaCheck, anAliasGivesTheRealPeriodUnderEverySeed) {
  const Stick sticks[] = {
      {"wrap3G_of32G", wrap(62521344, 3 * Gb)},
      {"repeat1G_after7G", repeat(16 * Gb, 7 * Gb, Gb)},
      {"wrap2e18", wrap(1 << 20, 1 << 18)},
      {"repeat64k_after300k", repeat(1000000, 300000, 65536)},
  };
  // Draws under which two probe hits once fixed three times the period (of
  // the first two sticks), then a sweep.
  std::vector<uint64_t> seeds = {5149949291087212246ULL, 12721046935469164921ULL,
                                 13212168641942311534ULL, 18131988017634935936ULL};
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint64_t Sweep = 8;
#else
  constexpr uint64_t Sweep = 64;
#endif
  for (uint64_t i = 1; i <= Sweep; ++i) seeds.push_back(mixBits(i));
  for (const Stick& s : sticks) {
    uint64_t period = s.Drive.WrapSectors != 0 ? s.Drive.WrapSectors : s.Drive.RepeatPeriod;
    for (uint64_t seed : seeds) {
      SCOPED_TRACE(std::string(s.Name) + ", seed " + std::to_string(seed));
      useStick(s.Drive);
      State.ProbeSeed = seed;
      Area = s.Drive.ReportedSectors;
      Cache = UnknownCache;
      Distinct = 0;
      RunOutcome outcome = runEntry({}, checkArea);
      ASSERT_FALSE(outcome.Ended || outcome.Stuck) << screenText();
      ASSERT_EQ(Checked.Outcome, AreaAliased);
      ASSERT_NE(Checked.Period, 0u);
      EXPECT_EQ(period % Checked.Period, 0u) << Checked.Period;
      EXPECT_EQ(Distinct, realFlash(SimDrives[1]));
      EXPECT_EQ(whereChanged(SimDrives[1]), "");
    }
  }
}

// An area below what the stick really holds passes, whatever the stick
// does above it: the check looks at the area and writes only beside it.
TEST(AreaCheck, anAreaOfRealFlashPassesWhateverLiesAboveIt) {
  const Stick sticks[] = {
      {"limbo", limbo(1000000, 400000)},
      {"limboCache2048", limbo(1000000, 400000, 2048)},
      {"wrap", wrap(1 << 20, 1 << 18)},
      {"repeat", repeat(1000000, 300000, 65536)},
      {"readWriteErrors", failingFrom(1000000, 400000, 400000)},
  };
  for (const Stick& s : sticks) {
    useStick(s.Drive);
    uint64_t real = realFlash(SimDrives[1]);
    for (uint64_t area : {real, real - 1, real / 2 + 12345}) {
      SCOPED_TRACE(std::string(s.Name) + " area " + std::to_string(area));
      useStick(s.Drive);
      Area = area;
      Cache = SimDrives[1].WriteCacheSectors == 0 ? 0 : UnknownCache;
      runEntry({}, checkArea);
      EXPECT_EQ(Checked.Outcome, AreaKept);
      EXPECT_EQ(whereChanged(SimDrives[1]), "");
    }
  }
}

// The search below a lost sector behind a write cache: never past the
// real flash; to the sector when its rounds are cheap, within 0.2 % of
// where it starts otherwise. The cache it is told of may be larger than
// the real one, never smaller.
TEST(CacheSearch, endsAtTheRealFlashWithinItsMargin) {
  struct Case {
    const char* Name;
    SimDrive Drive;
    uint64_t LostAt;
    uint64_t Cache;
    bool ToTheSector;
  } cases[] = {
      {"cache1", limbo(1000000, 400000, 1), 999999, 1, true},
      {"cache2048", limbo(1000000, 400000, 2048), 999999, 2048, true},
      {"cache2048_toldMore", limbo(1000000, 400000, 2048), 999999, 6144, true},
      {"cache8192", limbo(4 * Gb, Gb, 8192), 4 * Gb - 1, 8192, false},
      {"cache64M", limbo(4 * Gb, Gb, 131072), 4 * Gb - 1, 131072, false},
      {"cache64M_lostJustAbove", limbo(4 * Gb, Gb, 131072), Gb + 4096, 131072, false},
      {"oddRealSize", limbo(1000000, 654321, 2048), 700000, 2048, true},
      {"lostMiddle", lostMiddle(1000000, 300000, 900000), 899999, 2048, true},
      {"readWriteErrors", failingFrom(1000000, 500000, 500000), 999999, 2048, true},
      {"writeErrors", failingFrom(1000000, 0, 500000), 999999, 2048, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    useStick(c.Drive);
    Area = c.LostAt;
    Cache = c.Cache;
    RunOutcome outcome = runEntry({}, searchCache);
    ASSERT_FALSE(outcome.Ended || outcome.Stuck) << screenText();
    uint64_t real = realFlash(SimDrives[1]);
    EXPECT_LE(Found, real);
    if (c.ToTheSector) {
      EXPECT_EQ(Found, real);
    } else {
      EXPECT_LT(real - Found, c.LostAt / 500 + 1) << Found;
    }
    EXPECT_EQ(whereChanged(SimDrives[1]), "");
  }
}

// An interrupt is acted on inside the shared loops of both; when what is
// kept cannot go back then (the stick has locked itself), the failure
// line names the step the run was in.
TEST(CacheSearch, anInterruptThatCannotPutBackNamesTheStepItCameIn) {
  struct Case {
    const char* Name;
    void (*Entry)();
    uint64_t Cache;
    const char* Line;
  } cases[] = {
      {"area check", checkArea, UnknownCache, "  Schrijffout 19-318"},
      {"cache search", searchCache, 2048, "  Schrijffout 19-348"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    useStick(limbo(1000000, 400000, 2048));
    Area = c.Entry == checkArea ? 400000 : 999999;
    Cache = c.Cache;
    // At the second tag write: a signal, and no write goes through after it.
    static int writes;
    writes = 0;
    SimDrives[1].OnTransfer = [](const SimTransfer& t) {
      if (t.Write && ++writes == 2) {
        InterruptSignal = SIGTERM;
        SimDrives[1].ReadOnly = true;
      }
    };
    RunOutcome outcome = runEntry(keysOf({"x"}), c.Entry);
    ASSERT_TRUE(outcome.Ended) << screenText();
    EXPECT_EQ(outcome.Signal, SIGTERM);
    EXPECT_NE(findRow(c.Line), 0) << screenText();
    EXPECT_NE(findRow("    Niet alles is teruggezet"), 0) << screenText();
    closeJournal();
  }
}

namespace {

// The process dies at the first write of the stick.
struct Killed {};

uint64_t WriteFirst = 0;
uint32_t WriteCount = 0;
std::vector<uint8_t> WriteData;
int WriteStatus = 0;

void guardedWriteEntry() { WriteStatus = guardedWrite(WriteFirst, WriteCount, WriteData.data()); }

bool openTestJournal() {
  State.StickFingerprint = "engine-test";
  JournalProblem problem{};
  return startStickJournal(4 * Mb * SectorSize, &problem);
}

class GuardedWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The put-back of a journal shows itself, as at the recovery.
    setScreenSize(80, 25);
    clearScreen();
    useStick(stick(1000000));
    removeJournals();
    ASSERT_TRUE(openTestJournal());
  }
  void TearDown() override {
    SimDrives[1].OnTransfer = nullptr;
    forgetSaved();
    closeJournal();
    removeJournals();
  }
};

std::vector<uint8_t> pattern(uint32_t count, uint8_t seed) {
  std::vector<uint8_t> data(size_t{count} * SectorSize);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
  return data;
}

// The journal files in the state directory.
std::vector<std::string> journalFiles() {
  std::vector<std::string> files;
  std::string directory = testStateDirectory();
  DIR* handle = opendir(directory.c_str());
  while (const dirent* entry = readdir(handle)) {
    std::string name = entry->d_name;
    if (name.size() > 8 && name.substr(name.size() - 8) == ".journal") {
      files.push_back(std::string(directory).append("/").append(name));
    }
  }
  closedir(handle);
  return files;
}

// The journal as a kill would leave it.
std::vector<LeftJournal> journalAfterKill() {
  closeJournal();
  return findLeftJournals();
}

bool journalHolds(const LeftJournal& journal, const JournalRange& range) {
  std::vector<uint8_t> content(range.Count * SectorSize);
  if (!leftJournalRead(journal, range.Offset, content.size(), content.data())) return false;
  for (uint64_t i = 0; i < range.Count; ++i) {
    std::array<uint8_t, 512> base = simBaseSector(SimDrives[1], range.First + i);
    if (!std::equal(base.begin(), base.end(), content.begin() + static_cast<long>(i * 512))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Before a guarded write reaches the stick, the journal on the host holds
// what the sectors held: all of them when nothing was kept, only the rest
// when part of them was kept ahead.
TEST_F(GuardedWrite, theJournalHoldsWhatIsWrittenOverBeforeTheWrite) {
  struct Case {
    const char* Name;
    uint64_t KeptFirst, KeptCount;  // kept ahead (count 0: nothing)
    uint64_t First;
    uint32_t Count;
    std::vector<std::pair<uint64_t, uint64_t>> Journalled;
  } cases[] = {
      {"nothing kept", 0, 0, 5000, 3000, {{5000, 2048}, {7048, 952}}},
      {"all kept", 5000, 3000, 5000, 3000, {{5000, 2048}, {7048, 952}}},
      {"its middle kept", 5100, 10, 5000, 200, {{5100, 10}, {5000, 100}, {5110, 90}}},
      {"its start kept", 4000, 1100, 5000, 200, {{4000, 1100}, {5100, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    if (c.KeptCount != 0) {
      ASSERT_EQ(keepSectors(c.KeptFirst, c.KeptCount), StatusOk);
    }
    WriteFirst = c.First;
    WriteCount = c.Count;
    WriteData = pattern(c.Count, 3);
    SimDrives[1].OnTransfer = [](const SimTransfer& t) {
      if (t.Write) throw Killed{};
    };
    EXPECT_THROW(guardedWriteEntry(), Killed);
    SimDrives[1].OnTransfer = nullptr;
    // The write went out whole.
    EXPECT_NE(whereChanged(SimDrives[1]), "");
    std::vector<LeftJournal> left = journalAfterKill();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(left[0].Condition, JournalWhole);
    ASSERT_EQ(left[0].Ranges.size(), c.Journalled.size());
    for (size_t i = 0; i < c.Journalled.size(); ++i) {
      EXPECT_EQ(left[0].Ranges[i].First, c.Journalled[i].first) << i;
      EXPECT_EQ(left[0].Ranges[i].Count, c.Journalled[i].second) << i;
      EXPECT_TRUE(journalHolds(left[0], left[0].Ranges[i])) << i;
    }
    // The next start puts it back.
    State.DriveNumber = 1;
    EXPECT_EQ(restoreLeftJournal(left[0]), StatusOk);
    EXPECT_EQ(whereChanged(SimDrives[1]), "");
  }
}

// A sector that cannot be read is never written; its status is the read's.
TEST_F(GuardedWrite, whatCannotBeKeptIsNotWritten) {
  SimDrives[1].FailingSectors = {5003};
  WriteData = pattern(8, 9);
  EXPECT_EQ(guardedWrite(5000, 8, WriteData.data()), StatusIo);
  EXPECT_EQ(State.LastStatus, StatusIo);
  EXPECT_EQ(transfersOf(1, true).size(), 0u);
  EXPECT_EQ(restoreSaved(), StatusOk);
  EXPECT_EQ(whereChanged(SimDrives[1]), "");
}

// What a put-back gives its caller, and what stays for the next start.
TEST_F(GuardedWrite, aPutBackGivesItsStatus) {
  struct Case {
    const char* Name;
    void (*Break)();   // what goes wrong after the test write
    bool Once;         // the step's own put-back, then the restore
    int Status;        // of the put-back asked for last
    bool Outstanding;  // the journal keeps it for the next start
  } cases[] = {
      {"all goes back", [] {}, false, StatusOk, false},
      {"the step's put-back fails once, the restore does it",
       [] { SimDrives[1].FailAtTransfer = SimDrives[1].TransferCount + 1; }, true, StatusOk, false},
      {"writes fail from now on", [] { SimDrives[1].WriteErrorsFrom = 1; }, false, StatusIo, true},
      {"write-protected from now on", [] { SimDrives[1].ReadOnly = true; }, false,
       StatusWriteProtected, true},
      {"pulled and given up", [] { SimDrives[1].PulledAtTransfer = 1; }, false, StatusOpenFailed,
       true},
      {"the journal cannot be read back",
       [] {
         for (const std::string& file : journalFiles()) ASSERT_EQ(truncate(file.c_str(), 512), 0);
       },
       false, EIO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    // In a run's surroundings, which start without a journal: the prompt
    // for the stick may come.
    static const Case* current;
    static int status;
    current = &c;
    status = -1;
    RunOutcome outcome = runEntry(keysOf({keys::Escape}), [] {
      ASSERT_TRUE(openTestJournal());
      WriteData = pattern(3000, 1);
      ASSERT_EQ(guardedWrite(5000, 3000, WriteData.data()), StatusOk);
      current->Break();
      if (current->Once) {
        ASSERT_NE(putBack(), StatusOk);
      }
      status = restoreSaved();
    });
    current = nullptr;
    ASSERT_FALSE(outcome.Ended || outcome.Stuck) << screenText();
    EXPECT_EQ(status, c.Status);
    EXPECT_EQ(whereChanged(SimDrives[1]) != "", c.Outstanding);
    closeJournal();
    EXPECT_EQ(journalFiles().size(), c.Outstanding ? 1u : 0u);
  }
}

// Where writes fail, a put-back that fails too loses nothing when the test
// write never got through: the sector still reads as kept.
TEST_F(GuardedWrite, aFailedWriteThatChangedNothingIsNotOutstanding) {
  SimDrives[1].WriteErrorsFrom = 5000;
  WriteData = pattern(16, 5);
  EXPECT_EQ(guardedWrite(5000, 16, WriteData.data()), StatusIo);
  EXPECT_EQ(restoreSaved(), StatusOk);
  EXPECT_TRUE(journalAfterKill().empty());
  EXPECT_EQ(whereChanged(SimDrives[1]), "");
}

// A chunk that reads back otherwise after it went back gets one more
// write, of what the journal keeps: the read-back took the chunk's place
// in memory, so that write must not be of the read-back.
TEST_F(GuardedWrite, aChunkThatReadsBackOtherwiseIsWrittenAgainFromTheJournal) {
  struct Case {
    const char* Name;
    int (*Back)();
  } cases[] = {{"the step's own put-back", putBack}, {"a restore", restoreSaved}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    WriteData = pattern(3000, 4);
    ASSERT_EQ(guardedWrite(5000, 3000, WriteData.data()), StatusOk);
    // The first write back of the second chunk does not take on one sector.
    static bool spoiled;
    spoiled = false;
    SimDrives[1].OnTransfer = [](const SimTransfer& t) {
      if (!t.Write || spoiled || t.Lba != 7048) return;
      spoiled = true;
      SimDrives[1].Flash[7050][0] ^= 0xFF;
    };
    size_t before = transfersOf(1, true).size();
    EXPECT_EQ(c.Back(), StatusOk);
    SimDrives[1].OnTransfer = nullptr;
    EXPECT_TRUE(spoiled);
    EXPECT_EQ(whereChanged(SimDrives[1]), "");
    // Both chunks, then the second once more.
    std::vector<uint64_t> writes = transfersOf(1, true);
    ASSERT_EQ(writes.size(), before + 3);
    EXPECT_EQ(writes.back(), 7048u);
  }
}
