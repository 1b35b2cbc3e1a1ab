// The undo journal: whatever point a run is killed at, the next start
// puts every sector back; a damaged journal is never written back.
#include "undo/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "record/le_bytes.h"
#include "record/run_state.h"

namespace {

// The process dies here: nothing after this point runs.
struct Killed {};

uint64_t bulkWrites = 0;
uint64_t singleWrites = 0;

void setUpDrives() {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  bulkWrites = 0;
  singleWrites = 0;
}

// Runs a session that is killed when kill says so; the journal file stays
// as the killed process left it.
void runUntilKilled(const std::vector<ScriptStep>& steps,
                    const std::function<bool(const SimTransfer&)>& kill) {
  SimDrives[1].OnTransfer = [kill](const SimTransfer& t) {
    if (t.Write) ++(t.Count > 1 ? bulkWrites : singleWrites);
    if (kill(t)) throw Killed{};
  };
  bool killed = false;
  try {
    runSession(steps);
  } catch (const Killed&) {
    killed = true;
  }
  SimDrives[1].OnTransfer = nullptr;
  closeJournal();
  ASSERT_TRUE(killed);
}

// Writes to drive 1 in the trace from mark on.
size_t writesSince(size_t mark) {
  size_t writes = 0;
  for (size_t i = mark; i < SimTrace.size(); ++i)
    writes += SimTrace[i].Drive == 1 && SimTrace[i].Write;
  return writes;
}

// The next start, answering the recovery question; then the script ends.
RunOutcome startAgain(const std::string& answer) {
  KeepJournals = true;
  return runSession(keysOf({answer}));
}

class Journal : public ::testing::Test {
 protected:
  void SetUp() override { setUpDrives(); }
};

}  // namespace

TEST_F(Journal, everyKillPointIsPutBackAtTheNextStart) {
  struct Case {
    const char* Where;
    bool Limbo;
    std::function<bool(const SimTransfer&)> Kill;
    std::vector<ScriptStep> Keys;
  } cases[] = {
      {"at the re-plug prompt", false, [](const SimTransfer&) { return false; },
       keysOf({"\r", "j"})},
      {"during the tag writes", false,
       [](const SimTransfer& t) { return t.Write && bulkWrites == 3; }, testFirstStick("n")},
      {"while the block is put back", false,
       [](const SimTransfer& t) { return t.Write && bulkWrites == 20; }, testFirstStick("n")},
      // Single writes: sector 1, hiding, putting back, then the tests.
      {"in the bisection", true,
       [](const SimTransfer& t) { return t.Write && t.Count == 1 && singleWrites == 6; },
       testFirstStick("n")},
      {"right after the last-sector probe's test write", false,
       [](const SimTransfer& t) { return t.Write && t.Count == 1 && singleWrites == 4; },
       testFirstStick("n")},
  };
  for (const Case& c : cases) {
    setUpDrives();
    SimDrives[1] = c.Limbo ? limboStick(1000000, 524288) : soundStick(1000000);
    SimDrives[1].Identity = "stick-a";
    if (std::string(c.Where) == "at the re-plug prompt") {
      // The script ends at the re-plug prompt: killed there.
      RunOutcome waiting = runSession(c.Keys);
      ASSERT_TRUE(waiting.Stuck) << c.Where;
      closeJournal();
      ASSERT_NE(simPeek(SimDrives[1], 0), simBaseSector(SimDrives[1], 0)) << "not hidden";
    } else {
      runUntilKilled(c.Keys, c.Kill);
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_NE(firstChangedSector(SimDrives[1]), None) << c.Where << ": nothing to put back";
    }
    RunOutcome next = startAgain("j");
    EXPECT_TRUE(next.Stuck) << c.Where;
    EXPECT_EQ(screenRow(4), padded("  Een onderbroken test heeft sectoren van deze stick nog niet "
                                   "teruggezet:"))
        << c.Where << "\n"
        << screenText();
    EXPECT_NE(findRow("    Teruggezet."), 0) << c.Where << "\n" << screenText();
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None) << c.Where;
    EXPECT_TRUE(findLeftJournals().empty()) << c.Where;
  }
}

TEST_F(Journal, theContentIsInTheJournalBeforeTheFirstOverwrite) {
  SimDrives[1] = soundStick(1000000);
  runUntilKilled(testFirstStick("n"), [](const SimTransfer& t) { return t.Write && t.Count > 1; });
  std::vector<LeftJournal> left = findLeftJournals();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(left[0].Condition, JournalWhole);
  // A sector in each of the strata below the top block (254 of the 256
  // here), then the top block as it is written: a chunk an entry, and its
  // top sector alone.
  const size_t probes = 254;
  ASSERT_EQ(left[0].Ranges.size(), probes + 5u);
  for (size_t i = 0; i < probes; ++i) EXPECT_EQ(left[0].Ranges[i].Count, 1u);
  EXPECT_EQ(left[0].Ranges[probes].First, 1000000u - 8192u);
  EXPECT_EQ(left[0].Ranges[probes + 4].First, 1000000u - 1u);
  EXPECT_EQ(left[0].Ranges[probes + 4].Count, 1u);
  std::vector<uint8_t> content(512);
  for (const JournalRange& range : left[0].Ranges) {
    for (uint64_t i = 0; i < range.Count; i += 511) {
      ASSERT_TRUE(leftJournalRead(left[0], range.Offset + static_cast<int64_t>(i * 512), 512,
                                  content.data()));
      std::array<uint8_t, 512> base = simBaseSector(SimDrives[1], range.First + i);
      EXPECT_TRUE(std::equal(base.begin(), base.end(), content.begin())) << range.First + i;
    }
  }
  struct stat info {};
  ASSERT_EQ(stat(left[0].Path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Journal, aJournalForAnAbsentStickIsKeptAndMentioned) {
  SimDrives[1] = soundStick(1000000);
  SimDrives[1].Identity = "stick-a";
  runUntilKilled(testFirstStick("n"),
                 [](const SimTransfer& t) { return t.Write && bulkWrites == 5; });
  SimDrive killedStick = SimDrives[1];
  // Another stick in its place: same size, another serial.
  SimDrives[1] = soundStick(1000000);
  SimDrives[1].Identity = "stick-b";
  size_t mark = SimTrace.size();
  RunOutcome next = startAgain("x");
  EXPECT_TRUE(next.Stuck);
  EXPECT_EQ(screenRow(4),
            padded("  Er is een herstelbestand voor een stick die niet geplaatst is:"));
  EXPECT_EQ(findRow("terugzetten? (j/n)"), 0);
  EXPECT_EQ(writesSince(mark), 0u);
  ASSERT_EQ(findLeftJournals().size(), 1u);
  // Back with the right stick, it is offered.
  SimDrives[1] = killedStick;
  RunOutcome recovered = startAgain("j");
  EXPECT_TRUE(recovered.Stuck);
  EXPECT_NE(findRow("    Teruggezet."), 0) << screenText();
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
}

// Another run's look at the journals holds each one for a moment: a start
// beside it still finds the journal. A run going on holds its own for its
// whole length: that one is passed over.
TEST_F(Journal, aLookBesideAnotherFindsTheJournalAndARunGoingOnKeepsItsOwn) {
  SimDrives[1] = soundStick(1000000);
  runUntilKilled(testFirstStick("n"),
                 [](const SimTransfer& t) { return t.Write && bulkWrites == 5; });
  std::vector<LeftJournal> left = findLeftJournals();
  ASSERT_EQ(left.size(), 1u);
  const std::string path = left[0].Path;
  for (bool runGoingOn : {false, true}) {
    int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, (runGoingOn ? LOCK_EX : LOCK_SH) | LOCK_NB), 0);
    EXPECT_EQ(findLeftJournals().size(), runGoingOn ? 0u : 1u) << runGoingOn;
    close(holder);
  }
  EXPECT_EQ(findLeftJournals().size(), 1u);
}

// Only the version that wrote it knows what its fields mean: named, kept
// as it is, never written back. Back in its own format, it goes back.
TEST_F(Journal, aJournalOfANewerFormatIsNamedAndKept) {
  SimDrives[1] = soundStick(1000000);
  runUntilKilled(testFirstStick("n"),
                 [](const SimTransfer& t) { return t.Write && bulkWrites == 5; });
  std::vector<LeftJournal> left = findLeftJournals();
  ASSERT_EQ(left.size(), 1u);
  uint64_t changed = firstChangedSector(SimDrives[1]);
  ASSERT_NE(changed, None);
  rewriteJournalHeader(left[0].Path, [](uint8_t* header) { putLe64(header + 16, 6); });
  size_t mark = SimTrace.size();
  RunOutcome next = startAgain("j");
  EXPECT_TRUE(next.Stuck);
  EXPECT_EQ(screenRow(4), padded("  Een herstelbestand is van een nieuwere versie van meetvlag:"));
  EXPECT_EQ(screenRow(5), padded("    " + left[0].Path));
  EXPECT_EQ(screenRow(6),
            padded("    Het wordt niet gebruikt en blijft bewaard; die versie kan het "
                   "terugzetten."));
  EXPECT_EQ(findRow("terugzetten? (j/n)"), 0);
  EXPECT_EQ(writesSince(mark), 0u);
  EXPECT_EQ(firstChangedSector(SimDrives[1]), changed);
  std::vector<LeftJournal> kept = findLeftJournals();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Condition, JournalNewer);
  dropSampleBlock(left[0].Path);
  rewriteJournalHeader(left[0].Path, [](uint8_t* header) { putLe64(header + 16, 2); });
  EXPECT_TRUE(startAgain("j").Stuck);
  EXPECT_NE(findRow("    Teruggezet."), 0) << screenText();
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
}

// A journal whose identity is one text, its fields joined by '|', as the
// first version of the format wrote it.
TEST_F(Journal, aJournalOfTheFirstFormatIsPutBack) {
  SimDrives[1] = soundStick(1000000);
  SimDrives[1].Identity = "stick-a";
  runUntilKilled(testFirstStick("n"),
                 [](const SimTransfer& t) { return t.Write && bulkWrites == 5; });
  std::vector<LeftJournal> left = findLeftJournals();
  ASSERT_EQ(left.size(), 1u);
  const StickIdentity& stick = left[0].Stick;
  std::string joined = stick.Name + "|" + stick.Vendor + "|" + stick.Model + "|" + stick.Serial +
                       "|" + std::to_string(stick.Sectors) + "|" + stick.Fingerprint;
  dropSampleBlock(left[0].Path);
  rewriteJournalHeader(left[0].Path, [&joined](uint8_t* header) {
    std::fill(header + 40, header + 504, 0);
    putLe64(header + 16, 1);
    putLe64(header + 32, joined.size());
    std::copy(joined.begin(), joined.end(), header + 40);
  });
  RunOutcome next = startAgain("j");
  EXPECT_TRUE(next.Stuck);
  EXPECT_EQ(screenRow(5), padded("    " + stick.Name)) << screenText();
  EXPECT_NE(findRow("    Teruggezet."), 0) << screenText();
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  EXPECT_TRUE(findLeftJournals().empty());
}

// The places in front of each entry of a journal file, and its end.
std::vector<off_t> entryBoundaries(const std::string& path) {
  std::vector<off_t> at;
  int fd = open(path.c_str(), O_RDONLY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) return at;
  uint8_t block[512];
  for (off_t next = JournalHeadBytes; next + 512 <= info.st_size;) {
    at.push_back(next);
    JournalEntry entry{};
    if (pread(fd, block, 512, next) != 512 || !describeJournalBlock(block, next, &entry)) break;
    next += 512;
    if (entry.Kind == EntryContent) next += static_cast<off_t>(entry.Count * 512);
  }
  at.push_back(info.st_size);
  close(fd);
  return at;
}

// One byte flipped in a killed run's journal loses only what it hits:
// every entry whose checksum holds goes back, the screen names what does
// not, and the file is set aside as ….journal.damaged, never offered
// again. A damaged header names no stick: nothing goes back, and no
// stick is tested while it lies there.
TEST_F(Journal, aDamagedJournalPutsBackAllButTheDamage) {
  enum Part { Header, Sample, Tally, EntryBlock, Content };
  enum Which { First, Middle, Last };
  const struct Row {
    const char* Name;
    Part Where;
    Which Entry;
    const char* Line;  // said before the question
  } rows[] = {
      {"header", Header, First, nullptr},
      {"sample", Sample, First,
       "    Het herstelbestand is beschadigd: de steekproef van de stick ontbreekt."},
      {"tally", Tally, First,
       "    De telling van het herstelbestand is beschadigd: het kan afgekapt zijn."},
      {"first entry's block", EntryBlock, First,
       "    Van een beschadigd deel is niet bekend welke sectoren het hield."},
      {"middle entry's block", EntryBlock, Middle,
       "    Van een beschadigd deel is niet bekend welke sectoren het hield."},
      {"last entry's block", EntryBlock, Last,
       "    Van een beschadigd deel is niet bekend welke sectoren het hield."},
      {"first entry's content", Content, First, "    Beschadigd: sector "},
      {"middle entry's content", Content, Middle, "    Beschadigd: sector "},
      {"last entry's content", Content, Last, "    Beschadigd: sector "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    setUpDrives();
    SimDrives[1] = soundStick(1000000);
    SimDrives[1].Identity = "stick-a";
    runUntilKilled(testFirstStick("n"),
                   [](const SimTransfer& t) { return t.Write && bulkWrites == 5; });
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<LeftJournal> left = findLeftJournals();
    ASSERT_EQ(left.size(), 1u);
    uint64_t changed = firstChangedSector(SimDrives[1]);
    ASSERT_NE(changed, None);
    std::string path = left[0].Path;
    // The content entries, by where their blocks start, and their sectors.
    std::vector<off_t> at = entryBoundaries(path);
    std::vector<std::pair<off_t, JournalEntry>> entries;
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i + 1 < at.size(); ++i) {
      uint8_t block[512];
      JournalEntry entry{};
      ASSERT_EQ(pread(fd, block, 512, at[i]), 512);
      if (describeJournalBlock(block, at[i], &entry) && entry.Kind == EntryContent) {
        entries.emplace_back(at[i], entry);
      }
    }
    ASSERT_GE(entries.size(), 3u);
    const auto& [blockAt, hit] = entries[row.Entry == First    ? 0
                                         : row.Entry == Middle ? entries.size() / 2
                                                               : entries.size() - 1];
    off_t flip = row.Where == Header       ? 100
                 : row.Where == Sample     ? 512 + 24
                 : row.Where == Tally      ? JournalTallyAt + 100
                 : row.Where == EntryBlock ? blockAt + 24
                                           : hit.Offset + static_cast<off_t>(hit.Count * 512 / 2);
    uint8_t byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, flip), 1);
    byte ^= 0x40;
    ASSERT_EQ(pwrite(fd, &byte, 1, flip), 1);
    close(fd);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    size_t mark = SimTrace.size();
    KeepJournals = true;
    // "j" to the recovery's question, where there is one; then the test.
    std::vector<ScriptStep> steps = testFirstStick("n");
    if (row.Where != Header) steps.insert(steps.begin(), keysOf({"j"}).front());
    RunOutcome next = runSession(steps);
    EXPECT_TRUE(next.Ended || next.Stuck);
    std::string screen = screenText();
    struct stat info {};
    if (row.Where == Header) {
      EXPECT_EQ(screenRow(4), padded("  Een herstelbestand is beschadigd; van welke stick het is, "
                                     "is niet bekend:"))
          << screen;
      EXPECT_EQ(screenRow(5), padded("    " + path)) << screen;
      EXPECT_EQ(findRow("terugzetten? (j/n)"), 0) << screen;
      EXPECT_NE(findRow("  - Een beschadigd herstelbestand kan sectoren van deze stick bevatten:"),
                0)
          << screen;
      EXPECT_NE(findRow("    Kijk het na, zet het opzij en start opnieuw."), 0) << screen;
      EXPECT_EQ(writesSince(mark), 0u);
      EXPECT_EQ(firstChangedSector(SimDrives[1]), changed);
      EXPECT_EQ(stat(path.c_str(), &info), 0);
      continue;
    }
    // Answered "j", then the run goes on to the stick: this one is set
    // aside, and the test may go ahead. The put-back's line may have
    // scrolled the messages up.
    int top = findRow("  Een onderbroken test heeft sectoren van deze stick nog niet teruggezet:");
    ASSERT_NE(top, 0) << screen;
    bool lost = row.Where == EntryBlock || row.Where == Content;
    if (lost) {
      EXPECT_EQ(screenRow(top + 2),
                padded("    Het herstelbestand is beschadigd: 1 deel is niet terug te zetten."))
          << screen;
    }
    EXPECT_EQ(screenRow(top + (lost ? 3 : 2)).rfind(row.Line, 0), 0u) << screen;
    EXPECT_NE(findRow(lost ? "    Wat er heel van is, is teruggezet; het beschadigde deel niet."
                           : "    Teruggezet."),
              0)
        << screen;
    int aside = findRow("    Het herstelbestand blijft bewaard als:");
    EXPECT_NE(aside, 0) << screen;
    EXPECT_EQ(screenRow(aside + 1), padded("    " + path + ".damaged")) << screen;
    ASSERT_EQ(stat((path + ".damaged").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, before.st_size);
    EXPECT_TRUE(findLeftJournals().empty());
  }
}

// What the damage hits stays out; everything else is back, at once and
// with nothing else written over it.
TEST_F(Journal, aDamagedEntryLeavesOnlyItsOwnSectorsOut) {
  for (bool block : {false, true}) {
    SCOPED_TRACE(block ? "in its block" : "in its content");
    setUpDrives();
    SimDrives[1] = soundStick(1000000);
    SimDrives[1].Identity = "stick-a";
    runUntilKilled(testFirstStick("n"),
                   [](const SimTransfer& t) { return t.Write && bulkWrites == 5; });
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<LeftJournal> left = findLeftJournals();
    ASSERT_EQ(left.size(), 1u);
    // The largest range still out: the tags over it are what stays.
    const JournalRange* largest = &left[0].Ranges[0];
    for (const JournalRange& range : left[0].Ranges) {
      if (range.Offset >= 0 && range.Count > largest->Count) largest = &range;
    }
    JournalRange hit = *largest;
    ASSERT_GE(hit.Offset, 0);
    int fd = open(left[0].Path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    off_t flip = block ? hit.Offset - 512 + 8 : hit.Offset + 700;
    uint8_t byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, flip), 1);
    byte ^= 0x01;
    ASSERT_EQ(pwrite(fd, &byte, 1, flip), 1);
    close(fd);
    std::vector<uint64_t> range;
    for (uint64_t i = 0; i < hit.Count; ++i) range.push_back(hit.First + i);
    ASSERT_NE(firstChangedSector(SimDrives[1], range), None);
    size_t mark = SimTrace.size();
    EXPECT_TRUE(startAgain("j").Stuck);
    EXPECT_EQ(firstChangedSector(SimDrives[1], range), None) << screenText();
    EXPECT_NE(firstChangedSector(SimDrives[1]), None) << "the damaged range came back";
    for (size_t i = mark; i < SimTrace.size(); ++i) {
      const SimTransfer& t = SimTrace[i];
      if (t.Drive != 1 || !t.Write) continue;
      EXPECT_TRUE(t.Lba + t.Count <= hit.First || t.Lba >= hit.First + hit.Count)
          << "written over the damaged range at " << t.Lba;
    }
    if (!block) {
      std::string named = "    Beschadigd: sector " + std::to_string(hit.First) + " tot " +
                          std::to_string(hit.First + hit.Count) + ".";
      EXPECT_NE(findRow(named), 0) << screenText();
    }
  }
}

// A journal that lost its tail at an entry boundary, after the run was
// killed: what it still holds goes back, the screen says the rest may not
// be, and it is set aside, never offered again.
TEST_F(Journal, aJournalCutShortPutsBackWhatItHoldsAndSaysSo) {
  enum Where { BeforeTheLast, Halfway, AtTheHead };
  for (Where where : {BeforeTheLast, Halfway, AtTheHead}) {
    SCOPED_TRACE(where);
    setUpDrives();
    SimDrives[1] = soundStick(1000000);
    SimDrives[1].Identity = "stick-a";
    runUntilKilled(testFirstStick("n"),
                   [](const SimTransfer& t) { return t.Write && bulkWrites == 5; });
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<LeftJournal> left = findLeftJournals();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_NE(firstChangedSector(SimDrives[1]), None);
    std::string path = left[0].Path;
    std::vector<off_t> at = entryBoundaries(path);
    ASSERT_GT(at.size(), 4u);
    off_t cut =
        where == AtTheHead ? at.front() : at[where == Halfway ? at.size() / 2 : at.size() - 2];
    ASSERT_EQ(truncate(path.c_str(), cut), 0);
    left = findLeftJournals();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(left[0].Condition, JournalCut);
    std::vector<JournalRange> held = left[0].Ranges;
    EXPECT_EQ(held.empty(), where == AtTheHead);
    size_t mark = SimTrace.size();
    RunOutcome next = startAgain("j");
    EXPECT_TRUE(next.Stuck);
    std::string screen = screenText();
    EXPECT_EQ(findRow("    Teruggezet."), 0) << screen;
    if (where == AtTheHead) {
      EXPECT_EQ(screenRow(4), padded("  Een herstelbestand is afgekapt; er staat niets meer in om "
                                     "terug te zetten:"))
          << screen;
      EXPECT_EQ(findRow("terugzetten? (j/n)"), 0) << screen;
      EXPECT_EQ(writesSince(mark), 0u);
    } else {
      EXPECT_EQ(screenRow(6),
                padded("    Het herstelbestand is afgekapt: het laatste deel ontbreekt."))
          << screen;
      EXPECT_NE(findRow("    Wat het herstelbestand nog bevat, is teruggezet."), 0) << screen;
    }
    int told = findRow("    Sectoren uit het afgekapte deel zijn misschien niet teruggezet.");
    EXPECT_NE(told, 0) << screen;
    EXPECT_EQ(screenRow(told + 1), padded("    Het herstelbestand blijft bewaard als:")) << screen;
    EXPECT_EQ(screenRow(told + 2), padded("    " + path + ".cut")) << screen;
    for (const JournalRange& range : held) {
      for (uint64_t i = 0; i < range.Count; ++i) {
        ASSERT_EQ(simPeek(SimDrives[1], range.First + i),
                  simBaseSector(SimDrives[1], range.First + i))
            << range.First + i;
      }
    }
    // What the lost entry held is still out: what the screen warns of.
    if (where == BeforeTheLast) {
      EXPECT_NE(firstChangedSector(SimDrives[1]), None);
    }
    struct stat info {};
    EXPECT_EQ(stat((path + ".cut").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, cut);
    EXPECT_TRUE(findLeftJournals().empty());
  }
}

TEST_F(Journal, declinedRecoveryKeepsTheJournal) {
  SimDrives[1] = soundStick(1000000);
  runUntilKilled(testFirstStick("n"),
                 [](const SimTransfer& t) { return t.Write && bulkWrites == 5; });
  RunOutcome next = startAgain("n");
  EXPECT_TRUE(next.Stuck);
  EXPECT_NE(findRow("    Niet teruggezet; het herstelbestand blijft bewaard."), 0);
  EXPECT_EQ(findLeftJournals().size(), 1u);
  EXPECT_NE(firstChangedSector(SimDrives[1]), None);
}

// Without a journal what the test keeps is lost with a kill: said before
// anything is written, and the run goes on only after a "j".
TEST_F(Journal, withoutAJournalTheRunAsksBeforeItWritesAnything) {
  std::string saved = testStateDirectory();
  // A state directory that cannot be made: its parent is a file.
  char file[] = "/tmp/meetvlag-not-a-directory-XXXXXX";
  int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("MEETVLAG_STATE_DIR", (std::string(file) + "/state").c_str(), 1);
  for (const char* answer : {"n", "j"}) {
    SCOPED_TRACE(answer);
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = limboStick(1000000, 524288);
    std::vector<ScriptStep> steps = keysOf({answer, "\r", "j", " ", "n", "x"});
    RunOutcome outcome = runSession(steps);
    ASSERT_TRUE(outcome.Ended);
    EXPECT_EQ(screenRow(4).substr(0, 25), "  - Geen herstelbestand: ");
    EXPECT_EQ(screenRow(5), padded("    Wat de test opslaat, staat dan alleen in het geheugen."));
    EXPECT_EQ(screenRow(6), padded("  Toch doorgaan? (j/n)"));
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    if (std::string(answer) == "n") {
      EXPECT_TRUE(transfersOf(1, true).empty());
      EXPECT_EQ(findRow("Tester voor USB-sticks"), 0);
      continue;
    }
    EXPECT_NE(findRow("Deze stick is fout."), 0) << screenText();
    EXPECT_NE(findRow("Aantal goede MB aan 't begin: 255,999"), 0);
  }
  setenv("MEETVLAG_STATE_DIR", saved.c_str(), 1);
  unlink(file);
}
