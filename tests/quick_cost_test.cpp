// What the quick test costs on the fakes it meets most: the transfers of
// a whole run, from the first touch of the last sector on, counted
// against the floor its design states, so that a change that adds reads
// or writes is seen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/verify_area.h"
#include "harness.h"
#include "record/run_state.h"
#include "undo/restorer.h"

namespace {

constexpr uint64_t Gb = 2097152;

struct Cost {
  uint64_t Reads = 0, Writes = 0;
};

// Every sector or piece the test keeps costs three reads (kept, read
// back, checked after its put-back) and two writes (tag, put-back).
Cost kept(uint64_t ranges) { return {3 * ranges, 2 * ranges}; }

Cost operator+(Cost a, Cost b) { return {a.Reads + b.Reads, a.Writes + b.Writes}; }

// The probes of the bisection over [0, area).
uint64_t bisectionProbes(uint64_t area) {
  uint64_t probes = 0;
  for (uint64_t step = area / 2; step >= 2; step /= 2) ++probes;
  return probes;
}

// The check of a good area: 256 probes and a block of a chunk and a
// sector, kept, tagged, the block read back in those two pieces; no sweep
// where no tag showed up elsewhere.
Cost areaCheck() { return kept(256 + 2) + Cost{2, 0}; }

Cost costOf(const SimDrive& stick, int downs, std::string* screen) {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = stick;
  std::vector<ScriptStep> steps;
  steps.reserve(static_cast<size_t>(downs));
  for (int i = 0; i < downs; ++i) steps.push_back({keys::Down, nullptr});
  for (const ScriptStep& step : testFirstStick("n")) steps.push_back(step);
  RunOutcome outcome = runSession(steps);
  EXPECT_TRUE(outcome.Ended) << screenText();
  *screen = screenText();
  Cost cost;
  bool testing = false;
  for (const SimTransfer& t : SimTrace) {
    if (t.Drive != 1) continue;
    testing = testing || t.Lba + t.Count == stick.ReportedSectors;
    if (testing) (t.Write ? cost.Writes : cost.Reads) += 1;
  }
  return cost;
}

// What the run does around its test phases after them: the hidden start
// put back, the stick's sample read after the last prompt.
constexpr Cost Framing = {24, 2};

}  // namespace

// Limbo: the last sector lost, the bisection, the check of the area it
// found. Nothing more: no sweep, no cache pass, no reach.
TEST(QuickCost, aLimboRunIsTheBisectionAndTheCheckOfItsResult) {
  const uint64_t claim = 62521344;
  const uint64_t real = 4 * Gb;
  std::string screen;
  Cost cost = costOf(limboStick(claim, real), 4, &screen);
  ASSERT_NE(screen.find("Deze stick is fout."), std::string::npos) << screen;
  Cost floor = kept(1 + bisectionProbes(claim)) + areaCheck();
  EXPECT_GE(cost.Reads, floor.Reads);
  EXPECT_LE(cost.Reads, floor.Reads + Framing.Reads) << "floor " << floor.Reads;
  EXPECT_GE(cost.Writes, floor.Writes);
  EXPECT_LE(cost.Writes, floor.Writes + Framing.Writes) << "floor " << floor.Writes;
}

// Wrap-around at 32 GB of a 2 TB claim: a copy of the last sector is
// not near it, so the check of the whole claim tags its block and sweeps
// for its copies until two distances fix the period; the repeat's start
// is searched, and the area below it checked without a sweep.
TEST(QuickCost, aWrapRunIsTwoBlocksTheirProbesAndOneSweep) {
  const uint64_t claim = 3906250000;
  const uint64_t period = 32 * Gb;
  SimDrive wrap = soundStick(claim);
  wrap.WrapSectors = period;
  std::string screen;
  costOf(wrap, 7, &screen);
  ASSERT_NE(screen.find("Deze stick fout."), std::string::npos) << screen;
  Cost chunks, singles;
  bool testing = false;
  for (const SimTransfer& t : SimTrace) {
    if (t.Drive != 1) continue;
    testing = testing || t.Lba + t.Count == claim;
    if (!testing) continue;
    Cost& cost = t.Count > 1 ? chunks : singles;
    (t.Write ? cost.Writes : cost.Reads) += 1;
  }
  // The blocks move in chunks: kept, read back, checked after the
  // put-back; tagged and put back. The second is a chunk and a sector.
  uint64_t blockChunks = topBlockSectors(claim) / ChunkSectors + 1;
  EXPECT_EQ(chunks.Reads, 3 * blockChunks);
  EXPECT_EQ(chunks.Writes, 2 * blockChunks);
  // One sector at a time: two checks of 256 probes and a block's top
  // sector each (the second's read back too), the sweep up to its second
  // copy of the block (a period and the block's offset in it, at half a
  // block a sample), the looks for copies of the last sector and the walk
  // for the repeat's start.
  uint64_t sweep = 2 * 2 * period / topBlockSectors(claim) + 2;
  constexpr uint64_t LooksAndWalk = 40;
  Cost floor = kept(2 * (256 + 1)) + Cost{sweep + 1, 0};
  EXPECT_GE(singles.Writes, floor.Writes);
  EXPECT_LE(singles.Writes, floor.Writes + LooksAndWalk + Framing.Writes);
  EXPECT_LE(singles.Reads, floor.Reads + 2 * LooksAndWalk + Framing.Reads)
      << "floor " << floor.Reads;
}
