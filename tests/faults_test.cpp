// Nothing lost: interrupts, a stick pulled out, and every transfer of a
// whole run failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <tuple>

#include "console/console.h"
#include "console/interrupt.h"
#include "harness.h"
#include "mbr/mbr_template.h"
#include "mbr/safe_repair.h"
#include "record/le_bytes.h"
#include "record/mbr_layout.h"
#include "record/run_state.h"

namespace {

struct StickKind {
  const char* Name;
  SimDrive (*Make)();
};

SimDrive makeSound() { return soundStick(1000000); }
SimDrive makeLimbo() { return limboStick(1000000, 400000); }
SimDrive makeMirrored() {
  SimDrive drive = soundStick(1000000);
  drive.RepeatStart = 600000;
  drive.RepeatPeriod = 64;
  return drive;
}
SimDrive makeWrapped() {
  SimDrive drive = soundStick(1000000);
  drive.WrapSectors = 262144;
  return drive;
}
SimDrive makeCached() {
  SimDrive drive = limboStick(1000000, 400000);
  drive.WriteCacheSectors = 16;
  return drive;
}

const StickKind Kinds[] = {{"sound", makeSound},
                           {"limbo", makeLimbo},
                           {"mirrored", makeMirrored},
                           {"wrapped", makeWrapped},
                           {"cached", makeCached}};

void PrintTo(const StickKind& kind, std::ostream* out) { *out << kind.Name; }

void setUpDrives(const StickKind& kind) {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = kind.Make();
}

std::array<uint8_t, 512> hiddenForm(std::array<uint8_t, 512> sector) {
  sector[456] = 0x10;  // the sticks here start at 2048
  return sector;
}

std::array<uint8_t, 512> repairedMbr() {
  resetRunState();
  loadMbrTemplate();
  std::array<uint8_t, 512> sector{};
  std::memcpy(sector.data(), State.TransferBuffer.Bytes, 512);
  return sector;
}

bool showsFailureLine() { return findRow("  Leesfout ") != 0 || findRow("  Schrijffout ") != 0; }

bool failedWriteWasRetried() {
  const SimTransfer* previous = nullptr;
  for (const SimTransfer& t : SimTrace) {
    if (t.Drive != 1) continue;
    if (previous != nullptr && previous->Write && previous->Status != 0 && t.Write &&
        t.Lba == previous->Lba && t.Status == 0) {
      return true;
    }
    // The read that checks a restore: the content is back already.
    if (previous != nullptr && previous->Write && previous->Status == 0 && !t.Write &&
        t.Lba == previous->Lba && t.Count == previous->Count && t.Status != 0) {
      return true;
    }
    previous = &t;
  }
  return false;
}

// Sector 0 is as before, hidden (a failed restore leaves it so), or the
// repair's MBR after two yes answers.
void expectSectorZeroAccepted(const SimDrive& drive, const std::string& context) {
  std::array<uint8_t, 512> now = simPeek(drive, 0);
  std::array<uint8_t, 512> before = simBaseSector(drive, 0);
  if (now == before || now == hiddenForm(before)) return;
  std::array<uint8_t, 512> mbr = repairedMbr();
  std::memcpy(mbr.data() + MbrPartitionSizeOffset, now.data() + MbrPartitionSizeOffset, 4);
  // The signature is the stick's own: random, never 0.
  EXPECT_NE(getLe32(now.data() + MbrDiskSignatureOffset), 0u) << context;
  std::memcpy(mbr.data() + MbrDiskSignatureOffset, now.data() + MbrDiskSignatureOffset, 4);
  EXPECT_EQ(now, mbr) << context;
}

class Faults : public ::testing::TestWithParam<StickKind> {};

}  // namespace

// Every transfer of a whole run fails once, in turn: a run per transfer,
// so each kind is dealt out over shards that ctest runs side by side.
namespace {

constexpr uint64_t FailShards = 6;

class FaultsInTurn : public ::testing::TestWithParam<std::tuple<StickKind, uint64_t>> {};

}  // namespace

TEST_P(FaultsInTurn, everyTransferFailingInTurnLosesNothing) {
  const StickKind& kind = std::get<0>(GetParam());
  const uint64_t shard = std::get<1>(GetParam());
  setUpDrives(kind);
  RunOutcome clean = runSession(testFirstStick("j", "j"));
  ASSERT_TRUE(clean.Ended);
  size_t transfers = 0;
  for (const SimTransfer& t : SimTrace) transfers += t.Drive == 1;
  for (uint64_t k = 1 + shard; k <= transfers; k += FailShards) {
    setUpDrives(kind);
    SimDrives[1].FailAtTransfer = k;
    RunOutcome outcome = runSession(testFirstStick("j", "j"));
    std::string context = std::string(kind.Name) + " transfer " + std::to_string(k);
    ASSERT_TRUE(outcome.Ended) << context << "\n" << screenText();
    EXPECT_EQ(outcome.ExitCode, 0) << context;
    if (findRow("in orde") != 0) {
      // Only a failure the run does not rest on: the write test of sector
      // 1 (its status counts only when it says write-protected), or a
      // restoring write that went through on a retry.
      EXPECT_TRUE(k == 3 || failedWriteWasRetried()) << context;
    } else {
      bool verdict = findRow("Deze stick is fout.") != 0 || findRow("Deze stick fout.") != 0;
      EXPECT_TRUE(showsFailureLine() || verdict || findRow("Geen stick") != 0) << context << "\n"
                                                                               << screenText();
    }
    EXPECT_EQ(firstChangedSector(SimDrives[1], {0}), None) << context;
    expectSectorZeroAccepted(SimDrives[1], context);
  }
}

TEST_P(Faults, writesLostSilentlyAreNeverSound) {
  setUpDrives(GetParam());
  SimDrives[1].WritesSilentlyLost = true;
  RunOutcome outcome = runSession(testFirstStick("n"));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(findRow("in orde"), 0) << screenText();
  EXPECT_NE(findRow("Deze stick is fout."), 0);
  EXPECT_EQ(State.GoodMbText, "0,003");
}

TEST_P(Faults, stickPulledOutAndPutBackLosesNothing) {
  const StickKind& kind = GetParam();
  setUpDrives(kind);
  RunOutcome clean = runSession(testFirstStick("n"));
  ASSERT_TRUE(clean.Ended);
  uint64_t transfers = SimDrives[1].TransferCount;
  for (uint64_t k = 4; k <= transfers; k += 1 + k / 16) {
    for (bool putBack : {true, false}) {
      setUpDrives(kind);
      SimDrives[1].PulledAtTransfer = k;
      std::vector<ScriptStep> steps = keysOf({keys::Enter, "j", keys::Space});
      if (putBack) steps.push_back({"", [] { SimDrives[1].PulledAtTransfer = 0; }});
      for (int i = 0; i < 4; ++i) steps.push_back({putBack ? "k" : keys::Escape, nullptr});
      std::string context = std::string(kind.Name) + " pulled at " + std::to_string(k) +
                            (putBack ? ", put back" : ", given up");
      RunOutcome outcome = runSession(steps);
      ASSERT_TRUE(outcome.Ended) << context << "\n" << screenText();
      // A pull under a restoring write that went through once the stick
      // was back leaves the run going on to its verdict.
      bool verdict = findRow("Deze stick") != 0;
      EXPECT_TRUE(showsFailureLine() || verdict) << context << "\n" << screenText();
      if (putBack) {
        EXPECT_EQ(firstChangedSector(SimDrives[1], {0}), None) << context;
        expectSectorZeroAccepted(SimDrives[1], context);
      } else {
        // Given up: what stays changed is what the step had tagged when
        // the stick went away: the sector under test, or the top block
        // (one stretch), a sector in each of the 256 strata and, before a
        // sound verdict, one in each MiB of the lowest quarter (768 MiB at
        // the most) at the most.
        const uint64_t reach = std::min<uint64_t>(1572864, SimDrives[1].ReportedSectors / 4) / 2048;
        std::vector<uint64_t> changed = simChangedSectors(SimDrives[1]);
        std::sort(changed.begin(), changed.end());
        uint64_t stretches = 0;
        for (size_t i = 0; i < changed.size(); ++i) {
          if (changed[i] == 0) continue;
          if (i == 0 || changed[i - 1] + 1 != changed[i]) ++stretches;
        }
        EXPECT_LE(stretches, 257u + reach) << context;
        EXPECT_LE(changed.size(), 32768u + 257u + reach) << context;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Faults, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<StickKind>& param) {
                           return std::string(param.param.Name);
                         });

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultsInTurn,
    ::testing::Combine(::testing::ValuesIn(Kinds), ::testing::Range<uint64_t>(0, FailShards)),
    [](const ::testing::TestParamInfo<std::tuple<StickKind, uint64_t>>& param) {
      return std::string(std::get<0>(param.param).Name) + "_" +
             std::to_string(std::get<1>(param.param));
    });
