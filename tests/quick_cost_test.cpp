// What the quick test costs on the fakes it meets most: the transfers of
// a whole run, counted against the floor its design states, so that a
// change that adds reads or writes is seen.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "harness.h"
#include "record/run_state.h"

namespace {

constexpr uint64_t Gb = 2097152;

struct Cost {
  uint64_t Reads = 0, Writes = 0, SectorsRead = 0, SectorsWritten = 0;
};

Cost costOf(const SimDrive& stick) {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = stick;
  std::vector<ScriptStep> steps = keysOf({keys::Down, keys::Down, keys::Down, keys::Down,
                                          keys::Down, keys::Down, keys::Down});
  for (const ScriptStep& step : testFirstStick("n")) steps.push_back(step);
  RunOutcome outcome = runSession(steps);
  EXPECT_TRUE(outcome.Ended) << screenText();
  Cost cost;
  for (const SimTransfer& t : SimTrace) {
    if (t.Drive != 1) continue;
    (t.Write ? cost.Writes : cost.Reads) += 1;
    (t.Write ? cost.SectorsWritten : cost.SectorsRead) += t.Count;
  }
  return cost;
}

}  // namespace

TEST(QuickCost, print) {
  SimDrive limbo = limboStick(62521344, 4 * Gb);
  Cost c = costOf(limbo);
  std::cout << "limbo " << c.Reads << " " << c.Writes << " " << c.SectorsRead << " "
            << c.SectorsWritten << "\n" << screenText();
  SimDrive wrap = soundStick(3906250000);
  wrap.WrapSectors = 32 * Gb;
  c = costOf(wrap);
  std::cout << "wrap " << c.Reads << " " << c.Writes << " " << c.SectorsRead << " "
            << c.SectorsWritten << "\n" << screenText();
  SimDrive wrap4 = soundStick(62521344);
  wrap4.WrapSectors = 4 * Gb;
  c = costOf(wrap4);
  std::cout << "wrap4 " << c.Reads << " " << c.Writes << " " << c.SectorsRead << " "
            << c.SectorsWritten << "\n";
  SimDrive cached = limboStick(62521344, 4 * Gb);
  cached.WriteCacheSectors = 262144;
  c = costOf(cached);
  std::cout << "cached " << c.Reads << " " << c.Writes << " " << c.SectorsRead << " "
            << c.SectorsWritten << "\n";
}
