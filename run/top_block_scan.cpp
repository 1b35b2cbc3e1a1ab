// The top-block scan. Writing one sector and reading it straight back
// cannot tell a wrap-around of 4 GB, a repeating 256 MB block or a write
// cache from real flash; tagging a whole block at the top of the area and
// looking for those tags everywhere below it can.
#include "run/top_block_scan.h"

#include <sys/random.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numeric>
#include <vector>

#include "console/console.h"
#include "console/interrupt.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "run/run_driver.h"
#include "run/run_state.h"
#include "run/search.h"
#include "run/transfer_steps.h"

namespace {

constexpr uint64_t SmallTopBlock = 32768;
constexpr uint64_t SmallAreaLimit = uint64_t{1} << 26;
constexpr uint32_t ChunkSectors = 2048;  // 1 MiB transfers
constexpr int MaxCheckRounds = 6;
constexpr int BarGlyphs = 16;
constexpr char TagMagic[8] = {'M', 'v', 'l', 'g', 'T', 'a', 'g', '1'};
constexpr uint64_t NoTag = ~uint64_t{0};

uint64_t Salt = 0;

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

uint64_t runSalt() {
  if (Salt == 0) {
    uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
      value = mix(static_cast<uint64_t>(std::time(nullptr)) ^ reinterpret_cast<uintptr_t>(&value));
    }
    Salt = value | 1;
  }
  return Salt;
}

void putWord(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t getWord(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// A sector that says, beyond doubt, which sector of this run wrote it.
void makeTag(uint8_t* sector, uint64_t number) {
  std::memcpy(sector, TagMagic, sizeof TagMagic);
  putWord(sector + 8, runSalt());
  putWord(sector + 16, number);
  uint64_t filler = mix(runSalt() ^ mix(number));
  for (int offset = 24; offset < SectorSize; offset += 8) {
    filler = mix(filler);
    putWord(sector + offset, filler);
  }
}

uint64_t tagOf(const uint8_t* sector) {
  if (std::memcmp(sector, TagMagic, sizeof TagMagic) != 0 || getWord(sector + 8) != runSalt()) {
    return NoTag;
  }
  uint64_t number = getWord(sector + 16);
  uint8_t expected[SectorSize];
  makeTag(expected, number);
  return std::memcmp(expected, sector, SectorSize) == 0 ? number : NoTag;
}

uint64_t powerOfTwoNear(double value) {
  return uint64_t{1} << static_cast<int>(std::lround(std::log2(value)));
}

// Progress bar at column 5 of a row, in the style of the search's.
struct ScanBar {
  int Row;
  uint64_t Total;
  uint64_t Done;
  int Shown;
};

void drawAt(int row, int column, const Text& text) {
  int savedRow = cursorRow();
  int savedColumn = cursorColumn();
  moveCursor(row, column);
  printText(text, false);
  moveCursor(savedRow, savedColumn);
}

void startBar(ScanBar& bar) {
  drawAt(bar.Row, 5, repeatChar(BarGlyphs, charText(LightShadeGlyph)));
}

void advanceBar(ScanBar& bar, uint64_t work) {
  bar.Done += work;
  int due = static_cast<int>(bar.Done * BarGlyphs / (bar.Total == 0 ? 1 : bar.Total));
  if (due > BarGlyphs) due = BarGlyphs;
  if (due > bar.Shown) {
    drawAt(bar.Row, 5 + bar.Shown, repeatChar(due - bar.Shown, charText(DarkShadeGlyph)));
    bar.Shown = due;
  }
}

// The sectors of the next transfer of a run of count, done so far.
uint32_t chunkLength(uint64_t count, uint64_t done) {
  return static_cast<uint32_t>(count - done < ChunkSectors ? count - done : ChunkSectors);
}

// Reads [first, first + count) into buffer, a chunk at a time; the
// status of the first failing chunk, or 0.
int readRun(uint64_t first, uint64_t count, uint8_t* buffer) {
  for (uint64_t done = 0; done < count; done += ChunkSectors) {
    int status = readSectors(State.DriveNumber, first + done, chunkLength(count, done),
                             buffer + done * SectorSize);
    if (status != StatusOk) return status;
  }
  return StatusOk;
}

// Writes the saved content back over [first, first + count), retrying;
// the status of the last failing chunk, or 0.
int writeBack(uint64_t first, uint64_t count, const std::vector<uint8_t>& saved) {
  int result = StatusOk;
  bool keepAsking = true;
  for (uint64_t done = 0; done < count; done += ChunkSectors) {
    int status = writeRestoring(first + done, chunkLength(count, done), &saved[done * SectorSize],
                                keepAsking);
    if (status != StatusOk) result = status;
  }
  return result;
}

// A failed transfer of the scan: the saved sectors go back first.
[[noreturn]] void failScan(const char* message, const char* code, uint64_t first, uint64_t count,
                           const std::vector<uint8_t>& saved) {
  int status = State.LastStatus;
  if (count > 0) writeBack(first, count, saved);
  State.LastStatus = status;
  reportTransferError(message, code);
  endRun();
}

void restoreOrFail(uint64_t first, uint64_t count, const std::vector<uint8_t>& saved,
                   const char* code) {
  int status = writeBack(first, count, saved);
  if (status != StatusOk) {
    State.LastStatus = status;
    reportTransferError(WriteFailureText, code);
    endRun();
  }
  handlePendingInterrupt();
}

}  // namespace

uint64_t topBlockSectors(uint64_t area) {
  // Up to 32 GB a block of 16 MiB; above, the block grows with the square
  // root of the area so that writes (the block) and reads (the samples,
  // 2 * area / block) stay balanced.
  if (area <= SmallAreaLimit) return SmallTopBlock;
  return powerOfTwoNear(std::sqrt(20.0 * static_cast<double>(area)));
}

uint32_t cacheProofRun(uint32_t cacheSectors) { return cacheSectors == 0 ? 1 : 2 * cacheSectors; }

ScanResult scanTopBlock(uint64_t area, int barRow) {
  int drive = State.DriveNumber;
  uint64_t block = topBlockSectors(area);
  uint64_t first = area - block;
  uint64_t samples = first / (block / 2) + 1;
  ScanBar bar{barRow, 4 * block + samples * ChunkSectors / 64, 0, 0};
  startBar(bar);

  std::vector<uint8_t> saved(block * SectorSize);
  std::vector<uint8_t> chunk(ChunkSectors * SectorSize);

  if (readRun(first, block, saved.data()) != StatusOk) {
    failScan(ReadFailureText, "-310", first, 0, saved);
  }
  advanceBar(bar, block);

  handlePendingInterrupt();
  // Tags go in from the bottom of the block up; an interrupt stops the
  // writing and the block is put back before the process ends.
  for (uint64_t done = 0; done < block; done += ChunkSectors) {
    uint32_t n = chunkLength(block, done);
    for (uint32_t i = 0; i < n; ++i) makeTag(&chunk[i * SectorSize], first + done + i);
    if (writeSectors(drive, first + done, n, chunk.data()) != StatusOk) {
      failScan(WriteFailureText, "-312", first, block, saved);
    }
    advanceBar(bar, n);
    if (InterruptSignal != 0) restoreOrFail(first, block, saved, "-318");
  }

  ScanResult result{ScanKept, 0, NoTag, 0};
  uint64_t lastLost = NoTag;
  for (uint64_t done = 0; done < block; done += ChunkSectors) {
    uint32_t n = chunkLength(block, done);
    if (readSectors(drive, first + done, n, chunk.data()) != StatusOk) {
      failScan(ReadFailureText, "-314", first, block, saved);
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
    if (InterruptSignal != 0) restoreOrFail(first, block, saved, "-318");
  }

  // Samples below the block: a top tag there is an alias of that sector.
  for (uint64_t sector = 0; sector < first; sector += block / 2) {
    if (readSector(drive, sector) != StatusOk) {
      failScan(ReadFailureText, "-316", first, block, saved);
    }
    uint64_t tag = tagOf(State.TransferBuffer.Bytes);
    if (tag != NoTag && tag >= first && tag < area) {
      result.Period = std::gcd(result.Period, tag - sector);
      if (sector < result.LowestAlias) result.LowestAlias = sector;
    }
    advanceBar(bar, ChunkSectors / 64);
    if (InterruptSignal != 0) restoreOrFail(first, block, saved, "-318");
  }

  // The lowest sector that shows a top tag: walk down from the lowest
  // hit one period at a time while the tag still shows.
  if (result.Period != 0) {
    uint64_t lowest = result.LowestAlias;
    while (lowest >= result.Period) {
      uint64_t below = lowest - result.Period;
      if (readSector(drive, below) != StatusOk) {
        failScan(ReadFailureText, "-316", first, block, saved);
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

  restoreOrFail(first, block, saved, "-318");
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

bool probeRunKeeps(uint64_t position, uint32_t run, uint64_t area) {
  int drive = State.DriveNumber;
  uint64_t first = position;
  uint64_t count = run;
  if (count > area) count = area;
  if (first + count > area) first = area - count;
  std::vector<uint8_t> saved(count * SectorSize);
  std::vector<uint8_t> tags(count * SectorSize);
  if (readRun(first, count, saved.data()) != StatusOk) {
    failScan(ReadFailureText, "-320", first, 0, saved);
  }
  for (uint64_t i = 0; i < count; ++i) makeTag(&tags[i * SectorSize], first + i);
  // The judged sector is written first, the rest of the run after it, so
  // a cache of up to run / 2 sectors no longer holds it when it is read.
  uint64_t judged = position - first;
  if (writeSectors(drive, position, 1, &tags[judged * SectorSize]) != StatusOk) {
    failScan(WriteFailureText, "-322", first, count, saved);
  }
  if (judged + 1 < count &&
      writeSectors(drive, position + 1, static_cast<uint32_t>(count - judged - 1),
                   &tags[(judged + 1) * SectorSize]) != StatusOk) {
    failScan(WriteFailureText, "-322", first, count, saved);
  }
  if (judged > 0 &&
      writeSectors(drive, first, static_cast<uint32_t>(judged), tags.data()) != StatusOk) {
    failScan(WriteFailureText, "-322", first, count, saved);
  }
  if (readSector(drive, 0) != StatusOk) failScan(ReadFailureText, "-324", first, count, saved);
  if (readSector(drive, position) != StatusOk) {
    failScan(ReadFailureText, "-326", first, count, saved);
  }
  bool kept = tagOf(State.TransferBuffer.Bytes) == position;
  restoreOrFail(first, count, saved, "-328");
  return kept;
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
