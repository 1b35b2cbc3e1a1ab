// Limbo behind write caches of a sector up to a chunk, on a host that
// cuts each write into pieces that reach the stick in any order. Every
// run, whatever its salt, must find the real flash, and leave the stick
// as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "harness.h"
#include "record/mix.h"
#include "record/run_state.h"

namespace {

constexpr uint64_t Gb = 2097152;
constexpr uint64_t Claim = 31 * Gb;
constexpr uint64_t Flash = 4 * Gb;
// The plain build looks at the salts; the sanitizers, ten times slower
// here, look at the memory, for which a few runs do.
#if defined(__SANITIZE_ADDRESS__)
constexpr int Salts = 10;
#else
constexpr int Salts = 50;
#endif

class SmallCaches : public ::testing::TestWithParam<uint32_t> {};

// One whole run under salt: the tags and the order of the pieces.
std::string wrongRun(uint32_t cache, uint64_t salt) {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = limboStick(Claim, Flash);
  SimDrive& stick = SimDrives[1];
  stick.WriteCacheSectors = cache;
  stick.PieceOrderSeed = salt;
  // The first tag is made long after the first transfer.
  stick.OnTransfer = [salt](const SimTransfer&) { State.TagSalt = salt; };
  RunOutcome outcome = runSession(testFirstStick("n"));
  std::ostringstream wrong;
  if (!outcome.Ended || outcome.ExitCode != 0) wrong << "the run did not end with 0; ";
  if (screenRow(8).substr(48, 19) != "Deze stick is fout.") wrong << "no faulty verdict; ";
  // The bisection ends a sector short of the flash; the search behind a
  // cache of up to a chunk goes on to the sector.
  uint64_t margin = cache == 0 ? 1 : 0;
  if (State.GoodSectors > Flash || State.GoodSectors + margin < Flash)
    wrong << "good " << State.GoodSectors << "; ";
  if (firstChangedSector(stick) != None)
    wrong << "sector " << firstChangedSector(stick) << " changed; ";
  if (State.TagSalt != salt) wrong << "the salt was not the test's; ";
  if (!wrong.str().empty()) wrong << "\n" << screenText();
  return wrong.str();
}

}  // namespace

TEST_P(SmallCaches, giveTheRealFlashUnderEverySalt) {
  const uint32_t cache = GetParam();
  int wrongRuns = 0;
  std::string first;
  for (int i = 0; i < Salts; ++i) {
    uint64_t salt = mixBits(uint64_t{cache} << 32 ^ static_cast<uint64_t>(i)) | 1;
    std::string wrong = wrongRun(cache, salt);
    if (wrong.empty()) continue;
    if (wrongRuns++ == 0) first = "salt " + std::to_string(salt) + ": " + wrong;
  }
  EXPECT_EQ(wrongRuns, 0) << "of " << Salts << " runs; the first: " << first;
}

INSTANTIATE_TEST_SUITE_P(Table, SmallCaches,
                         ::testing::Values(0u, 1u, 2u, 4u, 8u, 64u, 256u, 1024u, 2048u),
                         [](const ::testing::TestParamInfo<uint32_t>& param) {
                           return "cache" + std::to_string(param.param);
                         });
