#include "run/top_block_scan.h"

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "console/interrupt.h"
#include "console/progress_bar.h"
#include "console/screen_layout.h"
#include "disk/disk.h"
#include "run/good_area_search.h"
#include "run/restorer.h"
#include "run/sector_probe.h"
#include "run/tags.h"

namespace {

constexpr uint64_t SmallTopBlock = 32768;
constexpr uint64_t SmallAreaLimit = uint64_t{1} << 26;
constexpr uint32_t ChunkSectors = 2048;  // 1 MiB transfers
constexpr int MaxCheckRounds = 6;
constexpr int BarGlyphs = 16;

uint64_t powerOfTwoNear(double value) {
  return uint64_t{1} << static_cast<int>(std::lround(std::log2(value)));
}

// The scan's bar counts sectors moved.
struct ScanBar {
  ProgressBar Bar;
  uint64_t Total;
  uint64_t Done;
};

void advanceBar(ScanBar& bar, uint64_t work) {
  bar.Done += work;
  advanceProgressBar(bar.Bar,
                     static_cast<int>(bar.Done * BarGlyphs / (bar.Total == 0 ? 1 : bar.Total)));
}

// The sectors of the next transfer of a run of count, done so far.
uint32_t chunkLength(uint64_t count, uint64_t done) {
  return static_cast<uint32_t>(count - done < ChunkSectors ? count - done : ChunkSectors);
}

}  // namespace

uint64_t topBlockSectors(uint64_t area) {
  // Up to 32 GB a block of 16 MiB; above, the block grows with the square
  // root of the area so that writes (the block) and reads (the samples,
  // 2 * area / block) stay balanced.
  if (area <= SmallAreaLimit) return SmallTopBlock;
  return powerOfTwoNear(std::sqrt(20.0 * static_cast<double>(area)));
}

ScanResult scanTopBlock(uint64_t area, int barRow) {
  int drive = State.DriveNumber;
  uint64_t block = topBlockSectors(area);
  uint64_t first = area - block;
  uint64_t samples = first / (block / 2) + 1;
  ScanBar bar{startProgressBar(barRow, 5, BarGlyphs, BarGlyphs, false),
              4 * block + samples * ChunkSectors / 64, 0};
  std::vector<uint8_t> chunk(ChunkSectors * SectorSize);

  if (saveSectors(first, block) != StatusOk) failAfterRestore(ReadFailureText, "-310");
  advanceBar(bar, block);

  handlePendingInterrupt();
  // Tags go in from the bottom of the block up; an interrupt stops the
  // writing and the block is put back before the process ends.
  for (uint64_t done = 0; done < block; done += ChunkSectors) {
    uint32_t n = chunkLength(block, done);
    for (uint32_t i = 0; i < n; ++i) makeTag(&chunk[i * SectorSize], first + done + i);
    if (writeSectors(drive, first + done, n, chunk.data()) != StatusOk) {
      failAfterRestore(WriteFailureText, "-312");
    }
    advanceBar(bar, n);
    if (InterruptSignal != 0) restoreOrFail("-318");
  }

  ScanResult result{ScanKept, 0, NoTag, 0};
  uint64_t lastLost = NoTag;
  for (uint64_t done = 0; done < block; done += ChunkSectors) {
    uint32_t n = chunkLength(block, done);
    if (readSectors(drive, first + done, n, chunk.data()) != StatusOk) {
      failAfterRestore(ReadFailureText, "-314");
    }
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t sector = first + done + i;
      uint64_t tag = tagOf(&chunk[i * SectorSize]);
      if (tag == sector) continue;
      if (tag != NoTag) {
        uint64_t distance = tag > sector ? tag - sector : sector - tag;
        result.Period = std::gcd(result.Period, distance);
        if (sector < result.LowestAlias) result.LowestAlias = sector;
      } else {
        lastLost = sector;
      }
    }
    advanceBar(bar, n);
    if (InterruptSignal != 0) restoreOrFail("-318");
  }

  // Samples below the block: a top tag there is an alias of that sector.
  for (uint64_t sector = 0; sector < first; sector += block / 2) {
    if (readSector(drive, sector) != StatusOk) {
      failAfterRestore(ReadFailureText, "-316");
    }
    uint64_t tag = tagOf(State.TransferBuffer.Bytes);
    if (tag != NoTag && tag >= first && tag < area) {
      result.Period = std::gcd(result.Period, tag - sector);
      if (sector < result.LowestAlias) result.LowestAlias = sector;
    }
    advanceBar(bar, ChunkSectors / 64);
    if (InterruptSignal != 0) restoreOrFail("-318");
  }

  // The lowest sector that shows a top tag: walk down from the lowest
  // hit one period at a time while the tag still shows.
  if (result.Period != 0) {
    uint64_t lowest = result.LowestAlias;
    while (lowest >= result.Period) {
      uint64_t below = lowest - result.Period;
      if (readSector(drive, below) != StatusOk) {
        failAfterRestore(ReadFailureText, "-316");
      }
      uint64_t tag = tagOf(State.TransferBuffer.Bytes);
      if (tag == NoTag || tag < first || tag >= area) break;
      lowest = below;
    }
    result.LowestAlias = lowest;
    result.Outcome = ScanAliased;
  } else if (lastLost != NoTag) {
    result.Outcome = ScanLost;
    result.CacheSectors = static_cast<uint32_t>(area - 1 - lastLost);
  }

  restoreOrFail("-318");
  advanceBar(bar, block);
  return result;
}

uint64_t certainArea(uint64_t area, const ScanResult& result) {
  if (result.Outcome != ScanAliased) return area;
  // The repeating area starts in (lowest - period, lowest] and its first
  // block is real flash.
  uint64_t certain = result.LowestAlias + 1;
  if (result.Period > certain) certain = result.Period;
  return certain < area ? certain : area;
}

uint64_t recheckArea(uint64_t area, int barRow) {
  for (int round = 0; round < MaxCheckRounds; ++round) {
    if (area < 2 * topBlockSectors(area)) return area;
    ScanResult scan = scanTopBlock(area, barRow);
    if (scan.Outcome == ScanKept) return area;
    if (scan.Outcome == ScanAliased) {
      area = certainArea(area, scan);
    } else {
      area = bisectGoodArea(area, cacheProofRun(scan.CacheSectors), false);
    }
  }
  // No round passed: nothing of the area can be vouched for.
  return 0;
}
