// Simulated drives behind the same backend seam as the real device layer.
// The transfers and their faults; the flash behind them is sim_fakes.cpp,
// the claim and the lock sim_claim.cpp.
#include "disk/sim_disk.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <numeric>

#include "disk/disk_backend.h"
#include "record/le_bytes.h"
#include "record/mbr_layout.h"
#include "record/mix.h"
#include "record/run_state.h"
#include "record/steady_clock.h"

// The platform calls index this directly by drive number, so a caller must stay within 0..15.
SimDrive SimDrives[16];
std::vector<SimTransfer> SimTrace;

namespace {

using Sector = std::array<uint8_t, 512>;

// A limit of 0 means none. Otherwise the transfer fails as soon as its end passes the limit: with
// from 16, eight sectors at 8 still pass, nine do not.
bool failsFrom(uint64_t from, uint64_t lba, uint32_t count) {
  return from != 0 && lba + count > from;
}

// The order in which the sectors of a write reach the flash.
std::vector<uint32_t> landingOrder(const SimDrive& drive, uint32_t count) {
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  // Leaving here for fewer than two sectors also keeps the modulo by count - 1 below from dividing
  // by zero.
  if (drive.PieceOrderSeed == 0 || count < 2) return order;
  // The transfer's number goes into the draw, so each transfer is cut differently while a repeated
  // run with the same seed lands in the same order.
  uint64_t draw = mixBits(drive.PieceOrderSeed ^ mixBits(drive.TransferCount));
  std::vector<uint32_t> cuts = {0, count};
  for (int i = 0; i < 3; ++i) {
    draw = mixBits(draw);
    // Cuts fall in 1..count-1, never on either end. Equal ones are merged below, which leaves two
    // to four pieces: for eight sectors, draws of 3, 6 and 3 give [0,3), [3,6) and [6,8).
    cuts.push_back(1 + static_cast<uint32_t>(draw % (count - 1)));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<std::pair<uint32_t, uint32_t>> pieces;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) pieces.emplace_back(cuts[i], cuts[i + 1]);
  // Shuffles the pieces from the back. Inside a piece the sectors keep their ascending order.
  for (size_t i = pieces.size(); i > 1; --i) {
    draw = mixBits(draw);
    std::swap(pieces[i - 1], pieces[draw % i]);
  }
  order.clear();
  for (const auto& piece : pieces) {
    for (uint32_t i = piece.first; i < piece.second; ++i) order.push_back(i);
  }
  return order;
}

int transferStatus(SimDrive& drive, uint64_t lba, uint32_t count, bool write) {
  // Counted before any check, so transfers that fail also advance the numbers that FailAtTransfer
  // and PulledAtTransfer refer to. The first transfer is number 1.
  ++drive.TransferCount;
  if (!drive.Present || drive.OpenError != 0) return StatusOpenFailed;
  if (drive.PulledAtTransfer != 0 && drive.TransferCount >= drive.PulledAtTransfer) {
    return StatusOpenFailed;
  }
  if (drive.FailAtTransfer != 0 && drive.TransferCount == drive.FailAtTransfer) {
    return drive.FailStatus;
  }
  // Comparing count with the sectors left avoids an overflow in lba + count; the test of lba
  // before it keeps the subtraction from going below zero.
  if (lba >= drive.ReportedSectors || count > drive.ReportedSectors - lba) return StatusIo;
  for (uint64_t s = lba; s < lba + count; ++s) {
    if (drive.FailingSectors.count(s) != 0) return StatusIo;
    // A broken sector fails reads only; writes to it still succeed.
    if (write ? drive.UnwritableSectors.count(s) != 0 : drive.Broken.count(s) != 0) return StatusIo;
  }
  if (failsFrom(write ? drive.WriteErrorsFrom : drive.ReadErrorsFrom, lba, count)) return StatusIo;
  if (write && drive.ReadOnly) return StatusWriteProtected;
  return StatusOk;
}

// The time per MiB of each sector of a transfer: the stick's own pace,
// a stretch of its own, or the slower one past its write cache; in
// 1/2048 µs.
uint64_t pacedTime(SimDrive& drive, uint64_t lba, uint32_t count, bool write) {
  uint64_t base = write ? drive.WriteUsPerMib : drive.ReadUsPerMib;
  if (drive.PaceRanges.empty() && drive.FastWriteSectors == 0) return count * base;
  uint64_t total = 0;
  for (uint64_t s = lba; s < lba + count; ++s) {
    uint64_t pace = base;
    // The counter moves only for writes, and only when a fast cache is configured. With
    // FastWriteSectors 4, the first four sectors go at the fast pace and the fifth finds the
    // counter at 4 and is slow.
    if (write && drive.FastWriteSectors != 0 && drive.PacedWrites++ >= drive.FastWriteSectors) {
      pace = drive.WriteUsPerMibFull;
    }
    for (const SimDrive::Pace& range : drive.PaceRanges) {
      // A matching stretch overrides the cache's pace as well, and where stretches overlap the
      // last in the list wins.
      if (s >= range.First && s - range.First < range.Count) {
        pace = write ? range.WriteUsPerMib : range.ReadUsPerMib;
      }
    }
    total += pace;
  }
  return total;
}

// As long as the stick would take for it; nothing for an instant stick.
// On the tests' virtual clock the time is added to it, not waited for.
void takeTime(SimDrive& drive, uint64_t lba, uint32_t count, bool write) {
  uint64_t us = write ? drive.WriteRequestUs : drive.ReadRequestUs;
  // A MiB is 2048 sectors, so dividing the summed paces gives microseconds: 256 sectors at 40000
  // per MiB take 5000.
  us += pacedTime(drive, lba, count, write) / 2048;
  if (us == 0) return;
  if (SteadyClockVirtual) {
    SteadyClockVirtualNs += static_cast<int64_t>(us * 1000);
    return;
  }
  timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
  // A signal cuts the wait short; it is noted, and the run ends soon.
  nanosleep(&left, nullptr);
}

}  // namespace

std::vector<uint64_t> simChangedSectors(const SimDrive& drive) {
  std::vector<uint64_t> changed;
  // Flash drops a sector that is written back to its unwritten content, so its keys are the real
  // differences. They come in no particular order.
  for (const auto& entry : drive.Flash) changed.push_back(entry.first);
  return changed;
}

std::vector<uint8_t> simMbr(uint32_t start, uint32_t sectors) {
  std::vector<uint8_t> mbr(512, 0);
  for (int i = 0; i < 440; ++i) mbr[static_cast<size_t>(i)] = static_cast<uint8_t>(0x33 + i);
  mbr[MbrTableOffset + MbrEntryBootFlagOffset] = 0x80;
  mbr[MbrTableOffset + MbrEntryTypeOffset] = 0x0C;
  putLe32(&mbr[MbrPartitionStartOffset], start);
  putLe32(&mbr[MbrPartitionSizeOffset], sectors);
  mbr[MbrSignatureOffset] = MbrSignature[0];
  mbr[MbrSignatureOffset + 1] = MbrSignature[1];
  return mbr;
}

int platformTransfer(int drive, uint64_t lba, uint32_t count, uint8_t* data, bool write) {
  SimDrive& sim = SimDrives[drive];
  int status = transferStatus(sim, lba, count, write);
  // The refusal replaces any other status, even an I/O error, except that of a drive that cannot
  // be opened. It is asked for only after the transfer was counted.
  if (write && status != StatusOpenFailed) {
    const int refusal = simWriteRefusal(drive);
    if (refusal != StatusOk) status = refusal;
  }
  // Failed transfers are recorded too, before any flash changes; only successful ones take time.
  SimTrace.push_back({drive, lba, count, write, status});
  if (status == StatusOk) takeTime(sim, lba, count, write);
  if (status != StatusOk) {
    if (sim.OnTransfer) sim.OnTransfer(SimTrace.back());
    return status;
  }
  if (write) {
    // Marks the sectors as broken while this write still succeeds and lands; the next read of them
    // is the first to fail.
    for (auto s = sim.BreakOnWrite.lower_bound(lba);
         s != sim.BreakOnWrite.end() && *s < lba + count; ++s) {
      sim.Broken.insert(*s);
    }
    // The write still reports StatusOk, but its data reaches neither flash nor cache.
    if (!sim.WritesSilentlyLost) {
      for (uint32_t i : landingOrder(sim, count)) simPoke(sim, lba + i, data + size_t{i} * 512);
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      // Done before the peek, so a lost sector outside the cache reads as fill. The three maps
      // describe one cache and must be emptied together.
      if (sim.ReadEvictsCache && sim.Cache.count(lba + i) == 0) {
        sim.Cache.clear();
        sim.CacheAge.clear();
        sim.CacheAgeOf.clear();
      }
      Sector sector = simPeek(sim, lba + i);
      std::memcpy(data + size_t{i} * 512, sector.data(), 512);
    }
  }
  if (sim.OnTransfer) sim.OnTransfer(SimTrace.back());
  return StatusOk;
}

// Reads scattered sectors without counting, recording or timing them as transfers. A bad sector
// sets only its own status and leaves its 512 bytes of data untouched; the call as a whole still
// gives StatusOk.
int platformReadSample(int drive, const uint64_t* lbas, uint32_t count, uint8_t* data,
                       int* statuses) {
  SimDrive& sim = SimDrives[drive];
  if (!sim.Present || (sim.PulledAtTransfer != 0 && sim.TransferCount >= sim.PulledAtTransfer)) {
    return StatusOpenFailed;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t lba = lbas[i];
    bool fails = lba >= sim.ReportedSectors || sim.FailingSectors.count(lba) != 0 ||
                 sim.Broken.count(lba) != 0 || failsFrom(sim.ReadErrorsFrom, lba, 1);
    statuses[i] = fails ? StatusIo : StatusOk;
    if (fails) continue;
    if (sim.ReadEvictsCache && sim.Cache.count(lba) == 0) {
      sim.Cache.clear();
      sim.CacheAge.clear();
      sim.CacheAgeOf.clear();
    }
    Sector sector = simPeek(sim, lba);
    std::memcpy(data + size_t{i} * 512, sector.data(), 512);
  }
  return StatusOk;
}

// Gives the claimed size, not where the flash ends. On failure the output is left as it was.
bool platformSectorCount(int drive, uint64_t* sectors) {
  const SimDrive& sim = SimDrives[drive];
  if (!sim.Present || sim.GeometryFails) return false;
  *sectors = sim.ReportedSectors;
  return true;
}
