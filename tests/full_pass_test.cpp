// The full pass (--full) in whole runs on simulated sticks: the fakes the
// quick test cannot see, what the screen, the result line and the log say,
// and every sector of the stick as it was afterwards, also after a kill,
// an interrupt or a pull at any point of the pass.
#include "engine/full_pass/full_pass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/check_mode.h"
#include "console/console.h"
#include "console/interrupt.h"
#include "harness.h"
#include "outcome/exit_codes.h"
#include "outcome/result_log.h"
#include "record/run_state.h"
#include "undo/journal.h"
#include "undo/restorer.h"

namespace {

using Sector = std::array<uint8_t, 512>;

constexpr uint64_t Claim = 300000;  // 146 MB
constexpr int QuestionRow = 8;
const std::string Sound = "Deze stick is in orde.";
const std::string Faulty = "Deze stick is fout.";

// The first sector that reads otherwise than before, or None.
uint64_t firstDifferent(const SimDrive& drive, const std::vector<Sector>& before) {
  for (uint64_t s = 0; s < before.size(); ++s) {
    if (simPeek(drive, s) != before[s]) return s;
  }
  return None;
}

// A blank stick (zeros, as from the factory) with an MBR and some data:
// a few chunks of content here and there, as a file system leaves them.
SimDrive blankStickWithData() {
  SimDrive stick = soundStick(Claim);
  stick.BaseFill = 0;
  for (uint64_t first : {2048u, 4096u, 100000u, 250000u}) {
    for (uint64_t s = first; s < first + 3000; ++s) {
      Sector data;
      data.fill(static_cast<uint8_t>(s * 7 + 1));
      stick.Flash[s] = data;
    }
  }
  return stick;
}

class FullPass : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    FullPassAsked = true;
  }
  void TearDown() override {
    FullPassAsked = false;
    SimDrives[1].OnTransfer = nullptr;
  }
};

struct Row {
  const char* Name;
  SimDrive (*Make)();
  bool Sound;
  // The good area: exactly, or at most Good and at least Good - Slack.
  uint64_t Good = 0;
  uint64_t Slack = 0;
  bool FoundByPass = true;  // the quick test alone calls it sound
  int Salts = 1;            // runs, each with a salt of its own
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.Name; }

class Sticks : public FullPass, public ::testing::WithParamInterface<Row> {};

SimDrive firstWriteStick(bool takesOldest) {
  SimDrive stick = soundStick(Claim);
  stick.FirstWriteFlashSectors = 200704;
  // Units narrower than the quick test's strata, so that it leaves most
  // of them to the pass.
  stick.FirstWriteUnitSectors = 256;
  // Data at the start from before the run: the oldest flash.
  stick.FirstWriteUsedUnits = 64;
  stick.FirstWriteTakesOldest = takesOldest;
  return stick;
}

const Row Rows[] = {
    {"blank",
     [] {
       SimDrive s = soundStick(Claim);
       s.BaseFill = 0;
       return s;
     },
     true, Claim},
    {"fullOfData", [] { return soundStick(Claim); }, true, Claim},
    {"dataHereAndThere", blankStickWithData, true, Claim},
    {"lostMiddle",
     [] {
       SimDrive s = blankStickWithData();
       s.LostRanges = {{150000, 151000}};
       return s;
     },
     false, 150000, 0, true, 3},
    // Behind a write cache: with the pass to come the quick test leaves
    // out its cache pass, and the pass finds it.
    {"cachedLimbo",
     [] {
       SimDrive s = blankStickWithData();
       s.RealSectors = 200000;
       s.WriteCacheSectors = 16384;
       return s;
     },
     false, 200000, 2048},
    {"readErrorsPastTheRealSize",
     [] {
       SimDrive s = blankStickWithData();
       s.ReadErrorsFrom = 200000;
       return s;
     },
     false, 200000, 0, false},
};

}  // namespace

TEST_P(Sticks, verdictGoodAreaAndEverySectorAsBefore) {
  const Row& row = GetParam();
  // The sentinels are drawn with the run's salt: where they matter, a few
  // runs, a salt each.
  for (int run = 0; run < row.Salts; ++run) {
    SCOPED_TRACE(run);
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrive& stick = SimDrives[1] = row.Make();
    std::vector<Sector> before = contentOf(stick);
    RunOutcome outcome = runSession(testFirstStick("n"));
    ASSERT_TRUE(outcome.Ended) << screenText();
    EXPECT_EQ(outcome.ExitCode, 0);
    std::string verdict = screenRow(QuestionRow).substr(48);
    if (row.Sound) {
      EXPECT_EQ(verdict.substr(0, Sound.size()), Sound) << screenText();
      EXPECT_EQ(State.PassResult, PassKept);
    } else {
      EXPECT_EQ(verdict.substr(0, Faulty.size()), Faulty) << screenText();
      EXPECT_EQ(State.PassResult, row.FoundByPass ? PassLost : PassKept);
      EXPECT_LE(State.GoodSectors, row.Good);
      EXPECT_GE(State.GoodSectors, row.Good - row.Slack);
      // A cache the quick test found is named beside the good area.
      std::string cache = State.CacheSectorsFound == 0
                              ? ""
                              : "  (cache ca. " + roughSizeText(State.CacheSectorsFound) + ")";
      EXPECT_EQ(screenRow(QuestionRow + 2),
                padded("    Aantal goede MB aan 't begin: " + State.GoodMbText + cache))
          << screenText();
      if (row.FoundByPass) {
        EXPECT_EQ(State.PassLostAfter, State.GoodSectors - 64);
      }
    }
    EXPECT_EQ(firstDifferent(stick, before), None) << screenText();
    EXPECT_TRUE(findLeftJournals().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(FullPass, Sticks, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                           return std::string(row.param.Name);
                         });

// Flash handed out on the first write to a unit, until it is used up
// (the quick test takes some of it, at the top and in its strata). Then
// new units are dropped: the good area ends where the first was; or they
// take over the oldest: the good area ends within a chunk or two below
// where that began. Either way the data from before the run is there.
TEST_F(FullPass, firstWriteSticksAreCaughtWhereTheirFlashRunsOut) {
  for (bool takesOldest : {false, true}) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(std::string(takesOldest ? "takes the oldest" : "drops") + ", run " +
                   std::to_string(run));
      resetSimDrives();
      SimDrives[0] = soundStick(500000000);
      SimDrive& stick = SimDrives[1] = firstWriteStick(takesOldest);
      std::vector<Sector> before = contentOf(stick);
      const uint64_t unit = stick.FirstWriteUnitSectors;
      const uint64_t units = stick.FirstWriteFlashSectors / unit;
      auto hasFlash = [&](uint64_t u) {
        auto found = stick.FlashUnitOf.find(u);
        if (found != stick.FlashUnitOf.end()) return found->second != ~uint64_t{0};
        return u < stick.FirstWriteUsedUnits;
      };
      bool passing = false;
      uint64_t ranOut = None;
      stick.OnTransfer = [&](const SimTransfer& t) {
        // The pass tags from the boot area up.
        passing = passing || (t.Write && t.Lba == 64);
        if (!passing || !t.Write || ranOut != None) return;
        bool full = takesOldest ? stick.FirstWriteUsedUnits + stick.UnitsHandedOut > units
                                : !hasFlash(t.Lba / unit);
        if (full) ranOut = t.Lba;
      };
      RunOutcome outcome = runSession(testFirstStick("n"));
      stick.OnTransfer = nullptr;
      ASSERT_TRUE(outcome.Ended) << screenText();
      ASSERT_NE(ranOut, None);
      EXPECT_EQ(screenRow(QuestionRow).substr(48, Faulty.size()), Faulty) << screenText();
      EXPECT_EQ(State.PassResult, PassLost);
      if (takesOldest) {
        // Within the chunk where it ran out, as for the drops below.
        EXPECT_LE(State.GoodSectors, ranOut + ChunkSectors);
        // The lowest held sector is looked at after every chunk.
        EXPECT_GE(State.GoodSectors + 2 * 2048, ranOut);
      } else {
        // Units are smaller than a chunk of the pass, whose parts reach
        // the stick in any order: the lowest unit dropped lies in the
        // chunk where the flash ran out.
        EXPECT_LE(State.GoodSectors, ranOut);
        EXPECT_GE(State.GoodSectors + ChunkSectors, ranOut);
      }
      EXPECT_EQ(firstDifferent(stick, before), None) << screenText();
      EXPECT_TRUE(findLeftJournals().empty());
    }
  }
}

// A stick that gives new places its oldest flash, with data written to it
// at several places ahead of the pass after what it held at its start: the
// tags to new places take over those units before the pass reaches them.
// Every sector is kept before the first tag, and is back afterwards.
TEST_F(FullPass, aStickThatTakesItsOldestFlashLosesNoDataAheadOfThePass) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrive& stick = SimDrives[1] = firstWriteStick(true);
    for (uint64_t first : {30000u, 120000u, 181000u, 260000u}) {
      for (uint64_t s = first; s < first + 700; ++s) {
        Sector data;
        data.fill(static_cast<uint8_t>(s * 5 + 3));
        simPoke(stick, s, data.data());
      }
    }
    std::vector<Sector> before = contentOf(stick);
    RunOutcome outcome = runSession(testFirstStick("n"));
    ASSERT_TRUE(outcome.Ended) << screenText();
    EXPECT_EQ(State.PassResult, PassLost);
    EXPECT_EQ(firstDifferent(stick, before), None) << screenText();
    EXPECT_TRUE(findLeftJournals().empty());
  }
}

// The pass runs on the bar's row and ends with the screen of the quick
// test: for a sound stick the very same.
TEST_F(FullPass, theGridIsThatOfTheQuickTest) {
  SimDrives[1] = blankStickWithData();
  FullPassAsked = false;
  runSession(testFirstStick("n"));
  std::string quick = screenText();
  FullPassAsked = true;
  SimDrives[1] = blankStickWithData();
  std::string bar;
  SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
    if (bar.empty() && t.Write && t.Lba == 100352) bar = screenRow(QuestionRow + 1);
  };
  RunOutcome outcome = runSession(testFirstStick("n"));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(screenText(), quick);
  // A third of the way: dark glyphs, then light ones, from column 5.
  ASSERT_EQ(bar.size(), 80u);
  EXPECT_EQ(bar.substr(0, 4), "    ");
  size_t dark = bar.find_first_not_of('\xB2', 4);
  EXPECT_GT(dark, 4u + 10);
  EXPECT_LT(dark, 4u + 40);
  EXPECT_EQ(bar.substr(dark, 68 - dark), std::string(68 - dark, '\xB0'));
  EXPECT_EQ(bar.substr(68), std::string(12, ' '));
  // The percent in the window title, rising; the old title back at the end.
  ASSERT_GE(TitleLog.size(), 10u);
  int last = -1;
  for (size_t i = 0; i + 1 < TitleLog.size(); ++i) {
    const std::string& title = TitleLog[i];
    if (title.rfind("Meetvlag: volledige test ", 0) != 0) continue;
    int percent = std::atoi(title.c_str() + 25);
    EXPECT_GE(percent, last) << title;
    last = percent;
  }
  EXPECT_GE(last, 90);
  EXPECT_EQ(TitleLog.back(), "");
}

// Found by the pass alone: the verdict and the good area where the quick
// test puts them after a search.
TEST_F(FullPass, aLossFoundByThePassIsShownAsTheQuickTestShowsOne) {
  SimDrives[1] = blankStickWithData();
  SimDrives[1].RealSectors = 150000;
  FullPassAsked = false;
  runSession(testFirstStick("n"));
  std::string quick = screenText();
  FullPassAsked = true;
  SimDrives[1] = blankStickWithData();
  SimDrives[1].LostRanges = {{150000, 151000}};
  runSession(testFirstStick("n"));
  EXPECT_EQ(State.PassResult, PassLost);
  for (int row = 1; row <= 25; ++row) {
    if (row == QuestionRow + 2) continue;
    EXPECT_EQ(screenRow(row), quick.substr(static_cast<size_t>(row - 1) * 81, 80)) << row;
  }
  EXPECT_EQ(screenRow(QuestionRow + 2), padded("    Aantal goede MB aan 't begin: 73,242"));
  EXPECT_EQ(screenForeground(QuestionRow, 49), ColourRed);
}

namespace {

// Writes to drive 1 since the pass began (its first tags, at the boot
// area's end), counted by OnTransfer.
struct PassWrites {
  bool Passing = false;
  uint64_t Count = 0;
};

void countPassWrites(PassWrites& writes, const SimTransfer& t) {
  writes.Passing = writes.Passing || (t.Write && t.Lba == 64);
  if (writes.Passing && t.Write) ++writes.Count;
}

struct Killed {};

}  // namespace

// Killed at any point of the pass (the process gone, the journal as it
// left it): the next start puts every sector back.
TEST_F(FullPass, aKillAnywhereIsPutBackAtTheNextStart) {
  SimDrives[1] = blankStickWithData();
  PassWrites whole;
  SimDrives[1].OnTransfer = [&](const SimTransfer& t) { countPassWrites(whole, t); };
  runSession(testFirstStick("n"));
  ASSERT_GT(whole.Count, 200u);
  for (uint64_t at = 1; at <= whole.Count; at += whole.Count / 23 + 1) {
    SCOPED_TRACE(at);
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrive& stick = SimDrives[1] = blankStickWithData();
    std::vector<Sector> before = contentOf(stick);
    PassWrites writes;
    stick.OnTransfer = [&](const SimTransfer& t) {
      countPassWrites(writes, t);
      if (writes.Count == at) throw Killed{};
    };
    bool killed = false;
    try {
      runSession(testFirstStick("n"));
    } catch (const Killed&) {
      killed = true;
    }
    stick.OnTransfer = nullptr;
    closeJournal();
    ASSERT_TRUE(killed);
    ASSERT_EQ(findLeftJournals().size(), 1u);
    // Killed after all was back and before the journal knew it: this stick
    // of blanks and one-byte fills shows no mark of the run, and nothing
    // tells it from a look-alike. Nothing is written, and the journal stays.
    bool allBack = firstDifferent(stick, before) == None;
    KeepJournals = true;
    RunOutcome next = runSession(keysOf({"j"}));
    EXPECT_TRUE(next.Stuck);
    EXPECT_EQ(firstDifferent(stick, before), None);
    if (allBack) {
      EXPECT_NE(
          findRow("    Niet van een andere stick te onderscheiden; er wordt niets op geschreven."),
          0)
          << screenText();
      EXPECT_EQ(findLeftJournals().size(), 1u);
      continue;
    }
    EXPECT_NE(findRow("    Teruggezet."), 0) << screenText();
    EXPECT_TRUE(findLeftJournals().empty());
  }
}

// Ctrl+C: everything the pass holds goes back, then the run ends by it.
TEST_F(FullPass, anInterruptPutsEverythingBackFirst) {
  for (uint64_t at : {3u, 150u, 290u}) {
    SCOPED_TRACE(at);
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrive& stick = SimDrives[1] = blankStickWithData();
    std::vector<Sector> before = contentOf(stick);
    PassWrites writes;
    // While the sectors go back the screen says so, under the pass's bar
    // (an interrupt in the pass's own put-back, at its end, is taken after it).
    int said = 0;
    stick.OnTransfer = [&](const SimTransfer& t) {
      countPassWrites(writes, t);
      if (InterruptSignal != 0 && t.Write && said == 0) {
        said =
            findRow("    Onderbroken: de sectoren worden teruggezet. Haal de stick er niet uit.");
      }
      if (writes.Count == at) InterruptSignal = SIGINT;
    };
    RunOutcome outcome = runSession(testFirstStick("n"));
    stick.OnTransfer = nullptr;
    EXPECT_EQ(outcome.Signal, SIGINT);
    if (at < 290) {
      EXPECT_EQ(said, QuestionRow + 2) << screenText();
    }
    EXPECT_EQ(firstDifferent(stick, before), None);
    EXPECT_TRUE(findLeftJournals().empty());
  }
}

// The stick pulled in the middle: the run asks for it; given up, the
// journal keeps what is not back, and the next start puts it back.
TEST_F(FullPass, aStickPulledMidwayIsPutBackWhenItIsBack) {
  SimDrive& stick = SimDrives[1] = blankStickWithData();
  std::vector<Sector> before = contentOf(stick);
  PassWrites writes;
  stick.OnTransfer = [&](const SimTransfer& t) {
    countPassWrites(writes, t);
    if (writes.Count == 120 && stick.PulledAtTransfer == 0) {
      stick.PulledAtTransfer = stick.TransferCount + 1;
    }
  };
  RunOutcome outcome = runSession(keysOf({"\r", "j", " ", keys::Escape, "x"}));
  stick.OnTransfer = nullptr;
  ASSERT_TRUE(outcome.Ended) << screenText();
  EXPECT_NE(findRow("    De stick is niet meer te bereiken"), 0) << screenText();
  EXPECT_NE(findRow("de volgende start biedt het herstel aan."), 0) << screenText();
  ASSERT_EQ(findLeftJournals().size(), 1u);
  EXPECT_NE(firstDifferent(stick, before), None);
  stick.PulledAtTransfer = 0;
  KeepJournals = true;
  RunOutcome next = runSession(keysOf({"j"}));
  EXPECT_TRUE(next.Stuck);
  EXPECT_EQ(firstDifferent(stick, before), None);
  EXPECT_TRUE(findLeftJournals().empty());
}

// What held data is written back after everything else, so that a stick
// that keeps only its latest writes keeps it.
TEST_F(FullPass, theDataGoesBackLast) {
  SimDrives[1] = blankStickWithData();
  runSession(testFirstStick("n"));
  auto isData = [](uint64_t lba) {
    for (uint64_t first : {2048u, 4096u, 100000u, 250000u}) {
      if (lba + 2048 > first && lba < first + 3000) return true;
    }
    return lba < 64;
  };
  size_t lastOther = 0;
  size_t firstFinalData = SimTrace.size();
  std::vector<size_t> lastWriteOf(Claim / 2048 + 1, 0);
  for (size_t i = 0; i < SimTrace.size(); ++i) {
    const SimTransfer& t = SimTrace[i];
    if (t.Drive == 1 && t.Write) lastWriteOf[t.Lba / 2048] = i;
  }
  for (size_t c = 0; c < lastWriteOf.size(); ++c) {
    if (lastWriteOf[c] == 0) continue;
    if (isData(c * 2048)) {
      firstFinalData = std::min(firstFinalData, lastWriteOf[c]);
    } else {
      lastOther = std::max(lastOther, lastWriteOf[c]);
    }
  }
  EXPECT_LT(lastOther, firstFinalData);
}

namespace {

CommandLine PassCheck;

void passCheckEntry() { runCheck(PassCheck); }

struct CheckResult {
  RunOutcome Run;
  std::string Out;
  std::string Err;
};

CheckResult checkFull(bool verbose = false, const std::string& log = "") {
  PassCheck = CommandLine{};
  PassCheck.Mode = ModeCheck;
  PassCheck.CheckDevice = "/dev/sim1";
  PassCheck.MaxGb = DefaultMaxGb;
  PassCheck.Verbose = verbose;
  PassCheck.Full = true;
  PassCheck.LogPath = log;
  CheckResult result;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  result.Run = runEntry({}, passCheckEntry);
  result.Out = testing::internal::GetCapturedStdout();
  result.Err = testing::internal::GetCapturedStderr();
  return result;
}

}  // namespace

TEST_F(FullPass, aCheckSaysWhatThePassProved) {
  struct Case {
    const char* Name;
    SimDrive (*Make)();
    int Exit;
    const char* Line;
  } cases[] = {
      {"sound", blankStickWithData, ExitSound,
       "/dev/sim1: sound: 146.484 MB (every sector, full pass)\n"},
      {"lost middle",
       [] {
         SimDrive s = blankStickWithData();
         s.LostRanges = {{150000, 151000}};
         return s;
       },
       ExitFake, "/dev/sim1: fake: 73.242 MB good of 146.484 MB (lost after 73 MB were written)\n"},
      {"limbo, found by the quick test",
       [] {
         SimDrive s = blankStickWithData();
         s.RealSectors = 200000;
         return s;
       },
       ExitFake, "/dev/sim1: fake: 97.656 MB good of 146.484 MB (limbo; full pass)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrive& stick = SimDrives[1] = c.Make();
    std::vector<Sector> before = contentOf(stick);
    CheckResult result = checkFull();
    ASSERT_TRUE(result.Run.Ended);
    EXPECT_EQ(result.Run.ExitCode, c.Exit);
    EXPECT_EQ(result.Out, c.Line);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(firstDifferent(stick, before), None);
    EXPECT_TRUE(findLeftJournals().empty());
  }
}

TEST_F(FullPass, verboseShowsThePercentTheRateAndTheTimeLeft) {
  SimDrives[1] = blankStickWithData();
  checkFull(true);
  // The lines a headless run's -v shows after the device.
  std::string all;
  for (const std::string& line : ProgressLog) all += line + "\n";
  EXPECT_NE(all.find("\nfull pass\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\nfull pass: putting back\n"), std::string::npos);
  int lines = 0;
  int last = -1;
  for (const std::string& line : ProgressLog) {
    int percent = 0;
    double rate = 0;
    if (std::sscanf(line.c_str(), "full pass: %d%%, %lf MB/s", &percent, &rate) != 2) continue;
    EXPECT_NE(line.find(" elapsed"), std::string::npos) << line;
    EXPECT_GE(percent, last);
    last = percent;
    ++lines;
  }
  EXPECT_GT(lines, 50) << all;
  EXPECT_GE(last, 90);
}

TEST_F(FullPass, theLogSaysAFullPassWasRun) {
  SimDrives[1] = blankStickWithData();
  char directory[] = "/tmp/meetvlag-full-log-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  std::string log = std::string(directory) + "/runs.log";
  checkFull(false, log);
  closeResultLog();
  FILE* file = std::fopen(log.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char header[256];
  char line[256];
  ASSERT_NE(std::fgets(header, sizeof header, file), nullptr);
  ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
  std::fclose(file);
  std::remove(log.c_str());
  rmdir(directory);
  std::string text = line;
  EXPECT_NE(text.find("\tfull\t-\t-\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\t146.484\t146.484\tsound\tno\t"), std::string::npos) << text;
}

// No room for the journal: --full is refused before anything is written.
TEST_F(FullPass, withoutAJournalNothingIsWritten) {
  std::string saved = testStateDirectory();
  char file[] = "/tmp/meetvlag-not-a-directory-XXXXXX";
  int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("MEETVLAG_STATE_DIR", (std::string(file) + "/state").c_str(), 1);
  SimDrives[1] = blankStickWithData();
  RunOutcome interactive = runSession(testFirstStick("n"));
  std::string reason = screenRow(4);
  std::string refusal = screenRow(5);
  uint64_t writesInteractive = transfersOf(1, true).size();
  SimTrace.clear();
  CheckResult check = checkFull();
  setenv("MEETVLAG_STATE_DIR", saved.c_str(), 1);
  unlink(file);
  ASSERT_TRUE(interactive.Ended);
  EXPECT_EQ(reason.substr(0, 48), "  - Geen herstelbestand: map /tmp/meetvlag-not-a");
  EXPECT_EQ(refusal, padded("    Zonder herstelbestand wordt de volledige test niet gedaan."));
  EXPECT_EQ(writesInteractive, 0u);
  EXPECT_EQ(check.Run.ExitCode, ExitUnavailable);
  EXPECT_EQ(check.Out, "");
  EXPECT_EQ(
      check.Err.rfind(
          "meetvlag: /dev/sim1: no undo journal for --full (cannot use the directory /tmp/", 0),
      0u)
      << check.Err;
  EXPECT_TRUE(transfersOf(1, true).empty());
}
