// Interrupts never leave the stick changed, and keys typed ahead answer
// the next prompts.
#include "console/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>

#include "console/console.h"
#include "harness.h"

namespace {

void setUpDrives() {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = limboStick(1000000, 400000);
}

class Interrupts : public ::testing::Test {
 protected:
  void SetUp() override { setUpDrives(); }
};

}  // namespace

TEST_F(Interrupts, duringTheReplugWaitThePartitionIsPutBack) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SetUp();
    std::vector<ScriptStep> steps = keysOf({keys::Enter, "j", "q"});
    steps.push_back({"", [signal] { InterruptSignal = signal; }});
    RunOutcome outcome = runSession(steps);
    ASSERT_TRUE(outcome.Ended);
    EXPECT_EQ(outcome.Signal, signal);
    EXPECT_EQ(outcome.ReleasedGone, signal == SIGHUP ? 1 : 0);
    EXPECT_EQ(simPeek(SimDrives[1], 0), simBaseSector(SimDrives[1], 0)) << signal;
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  }
}

TEST_F(Interrupts, duringTheTestsEverySectorGetsItsContentBackFirst) {
  // Interrupt at the k-th transfer of the tests, after the partition is back.
  struct Case {
    uint64_t At;
    uint64_t Allowed;  // transfers after it, to put everything back
  } cases[] = {{8, 6},  {9, 6},  {10, 6}, {11, 6}, {12, 6},  {14, 6},
               {19, 6}, {23, 6}, {30, 6}, {60, 6}, {150, 40}};
  for (const Case& c : cases) {
    uint64_t k = c.At;
    SetUp();
    SimDrives[1].OnTransfer = [k](const SimTransfer&) {
      if (SimDrives[1].TransferCount == k) InterruptSignal = SIGTERM;
    };
    RunOutcome outcome = runSession(testFirstStick("j", "j"));
    ASSERT_TRUE(outcome.Ended) << k;
    EXPECT_EQ(outcome.Signal, SIGTERM) << k;
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None) << k;
    // Promptly: at most one more sequence of transfers after the signal
    // and the read that checks its restore (in the top-block scan: putting
    // the block back, a chunk at a time, each read back).
    EXPECT_LE(SimDrives[1].TransferCount, k + c.Allowed) << k;
  }
}

TEST_F(Interrupts, duringTheTopBlockScanTheBlockIsPutBack) {
  SimDrives[1] = soundStick(1000000);
  uint64_t bulkWrites = 0;
  SimDrives[1].OnTransfer = [&](const SimTransfer& t) {
    if (t.Write && t.Count > 1 && ++bulkWrites == 3) InterruptSignal = SIGINT;
  };
  RunOutcome outcome = runSession(testFirstStick("n"));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(outcome.Signal, SIGINT);
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  EXPECT_EQ(findRow("in orde"), 0);
}

TEST_F(Interrupts, keysTypedAheadAnswerTheNextPromptsButNotTheRepair) {
  // Typed at once: the size prompt, the stick, the re-plug; then "j j"
  // for the repair, which must wait for keys pressed after it is asked.
  RunOutcome ahead = runSession({{"\rj jj", nullptr}});
  EXPECT_TRUE(ahead.Stuck);
  EXPECT_NE(findRow("    Herstellen door een nieuw MBR te schrijven? (j/n)"), 0);
  EXPECT_EQ(findRow("Gedaan."), 0);
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);

  SetUp();
  RunOutcome answered = runSession({{"\rj jj", nullptr}, {"n", nullptr}, {"x", nullptr}});
  ASSERT_TRUE(answered.Ended);
  EXPECT_NE(findRow("Niets geschreven."), 0);
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
}

TEST_F(Interrupts, keysTypedDuringTheTestDoNotAnswerTheRepair) {
  // "j j" arrives while the search runs; both questions still wait.
  SimDrives[1].OnTransfer = [](const SimTransfer&) {
    if (SimDrives[1].TransferCount == 20) {
      queueKeyText("j");
      queueKeyText("j");
    }
  };
  RunOutcome outcome = runSession(testFirstStick("n"));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_NE(findRow("Niets geschreven."), 0);
  EXPECT_EQ(simPeek(SimDrives[1], 0), simBaseSector(SimDrives[1], 0));
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
}

TEST_F(Interrupts, randomKeyStormsChangeNothingButWhatTheyAnswer) {
  const std::string pieces[] = {"\x1b", "[",    "O",    "A",    "B",  "5~", "\x1b[1;5",
                                "j",    "J",    "n",    " ",    "\r", "\n", std::string(1, '\0'),
                                "\xff", "\xc3", "\xa9", "\x80", "~",  "x",  "\x7f"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SetUp();
    unsigned state = seed;
    std::vector<ScriptStep> steps;
    for (int burst = 0; burst < 60; ++burst) {
      std::string bytes;
      for (int i = 0; i < 1 + static_cast<int>(state % 5); ++i) {
        state = state * 1103515245u + 12345u;
        bytes += pieces[(state >> 16) % (sizeof pieces / sizeof pieces[0])];
      }
      steps.push_back({bytes, nullptr});
    }
    RunOutcome outcome = runSession(steps);
    EXPECT_TRUE(outcome.Ended || outcome.Stuck) << seed;
    EXPECT_EQ(firstChangedSector(SimDrives[1], {0}), None) << seed;
  }
}

TEST_F(Interrupts, duringALongMirrorWalkTheLastSectorIsPutBackAtOnce) {
  SimDrives[1] = soundStick(1000000);
  SimDrives[1].RepeatStart = 500000;
  SimDrives[1].RepeatPeriod = 1;
  uint64_t at = 0;
  SimDrives[1].OnTransfer = [&](const SimTransfer&) {
    if (SimDrives[1].TransferCount == 200) {
      InterruptSignal = SIGINT;
      at = SimDrives[1].TransferCount;
    }
  };
  RunOutcome outcome = runSession(testFirstStick("n"));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(outcome.Signal, SIGINT);
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  EXPECT_LE(SimDrives[1].TransferCount, at + 3);
}
