// The check of a trusted area. Writing one sector and reading it straight
// back cannot tell a wrap-around, a lost middle or a write cache from real
// flash. Here the top block of the area is tagged, one sector in each of
// 64 strata of the area too; a cache gets more writes than it can hold
// before anything is read back; and samples below the block look for the
// block's tags elsewhere.
#include "run/verify_area.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "console/console.h"
#include "console/interrupt.h"
#include "console/progress_bar.h"
#include "console/screen_layout.h"
#include "disk/disk.h"
#include "record/mix.h"
#include "record/run_state.h"
#include "run/restorer.h"
#include "run/run_end.h"
#include "run/tags.h"
#include "run/top_block_scan.h"

bool TopBlockOnly = false;

namespace {

constexpr uint32_t ChunkSectors = 2048;  // 1 MiB transfers
constexpr uint64_t Strata = 64;
constexpr uint64_t SearchProbes = 64;
constexpr uint64_t FirstStage = 32768;
constexpr int BarGlyphs = 16;
constexpr int RestoreTries = 3;

struct TransferError {
  int Status;
  const char* Message;
  const char* Code;
};

TransferError FirstError{0, nullptr, nullptr};

// A bar of 16 glyphs that counts sectors moved.
struct WorkBar {
  ProgressBar Bar;
  uint64_t Total;
  uint64_t Done;
};

WorkBar startWorkBar(int row, uint64_t total) {
  return {startProgressBar(row, 5, BarGlyphs, BarGlyphs, false), total == 0 ? 1 : total, 0};
}

void advance(WorkBar& bar, uint64_t work) {
  bar.Done = std::min(bar.Total, bar.Done + work);
  advanceProgressBar(bar.Bar, static_cast<int>(bar.Done * BarGlyphs / bar.Total));
}

uint32_t chunkLength(uint64_t count, uint64_t done) {
  return static_cast<uint32_t>(std::min<uint64_t>(count - done, ChunkSectors));
}

// A failure the run cannot go on after (the stick gone, or refusing all
// writes) ends it as it always did; an I/O error is a lost sector.
void lostOrFail(const char* message, const char* code) {
  if (!isTransferError(State.LastStatus)) failAfterRestore(message, code);
  noteTransferError(message, code);
}

void stopOnInterrupt(const char* code) {
  if (InterruptSignal != 0) restoreOrFail(code);
}

// What the reads of a check found.
struct Findings {
  uint64_t Period = 0;
  uint64_t LowestAlias = NoTag;
  uint64_t LowestLost = NoTag;
  uint64_t HighestLostInBlock = NoTag;
  uint64_t FirstDistance = 0;
  bool TwoDistances = false;  // alias hits at two distances fix the period
};

void noteLost(Findings& found, uint64_t sector) {
  found.LowestLost = std::min(found.LowestLost, sector);
}

// Sector showed tag: its own, another sector's (an alias), or none.
void judge(Findings& found, uint64_t sector, uint64_t tag) {
  if (tag == sector) return;
  if (tag == NoTag) {
    noteLost(found, sector);
    return;
  }
  uint64_t distance = tag > sector ? tag - sector : sector - tag;
  if (found.FirstDistance == 0) found.FirstDistance = distance;
  found.TwoDistances = found.TwoDistances || distance != found.FirstDistance;
  found.Period = std::gcd(found.Period, distance);
  found.LowestAlias = std::min({found.LowestAlias, sector, tag});
}

// The lowest sector of [first, first + count) that cannot be read, taking
// the failures to run from some sector to the end of the run.
uint64_t firstUnreadable(uint64_t first, uint64_t count) {
  int status = State.LastStatus;
  uint64_t readable = first;  // the highest sector seen to read
  uint64_t failing = first + count - 1;
  if (readSector(State.DriveNumber, first) != StatusOk) {
    State.LastStatus = status;
    return first;
  }
  while (failing - readable > 1) {
    uint64_t middle = readable + (failing - readable) / 2;
    if (readSector(State.DriveNumber, middle) == StatusOk) {
      readable = middle;
    } else {
      failing = middle;
    }
  }
  State.LastStatus = status;
  return failing;
}

// The tagged sectors of one check or search round.
struct TaggedSet {
  std::vector<uint64_t> Probes;  // single sectors, ascending
  uint64_t BlockFirst = 0;
  uint64_t BlockCount = 0;  // saved and tagged from BlockFirst
  bool WriteFailed = false;
};

// Saves every sector of the set before anything is written: where sectors
// alias one another, what is kept is what they held before the test.
void saveSet(TaggedSet& set, Findings& found, const char* code) {
  std::vector<uint64_t> saved;
  for (uint64_t probe : set.Probes) {
    // Nothing is written yet: an interrupt has nothing to put back.
    if (InterruptSignal != 0) {
      forgetSaved();
      releaseJournal();
      handlePendingInterrupt();
    }
    if (saveSectors(probe, 1) == StatusOk) {
      saved.push_back(probe);
    } else {
      lostOrFail(ReadFailureText, code);
      noteLost(found, probe);
    }
  }
  set.Probes = saved;
  uint64_t count = set.BlockCount;
  set.BlockCount = 0;
  for (uint64_t done = 0; done < count; done += ChunkSectors) {
    uint32_t n = chunkLength(count, done);
    if (saveSectors(set.BlockFirst + done, n) != StatusOk) {
      lostOrFail(ReadFailureText, code);
      noteLost(found, firstUnreadable(set.BlockFirst + done, n));
      break;
    }
    set.BlockCount += n;
  }
}

void writeTags(TaggedSet& set, Findings& found, const char* code, WorkBar& bar) {
  std::vector<uint8_t> chunk(ChunkSectors * SectorSize);
  // The probes first: a cache that has dropped any block sector has
  // dropped every probe too.
  for (uint64_t probe : set.Probes) {
    makeTag(chunk.data(), probe);
    if (writeSectors(State.DriveNumber, probe, 1, chunk.data()) != StatusOk) {
      lostOrFail(WriteFailureText, code);
      noteLost(found, probe);
      set.WriteFailed = true;
      return;
    }
    stopOnInterrupt("-318");
  }
  // From the bottom of the block up, so that its top is written last.
  for (uint64_t done = 0; done < set.BlockCount; done += ChunkSectors) {
    uint32_t n = chunkLength(set.BlockCount, done);
    for (uint32_t i = 0; i < n; ++i) makeTag(&chunk[i * SectorSize], set.BlockFirst + done + i);
    if (writeSectors(State.DriveNumber, set.BlockFirst + done, n, chunk.data()) != StatusOk) {
      lostOrFail(WriteFailureText, code);
      noteLost(found, set.BlockFirst + done);
      set.WriteFailed = true;
      return;
    }
    advance(bar, n);
    stopOnInterrupt("-318");
  }
}

// After a failed tag write: everything goes back. A restore that fails
// where writes fail anyway is no loss, as long as no tag of this run is
// left anywhere the test wrote one.
void restoreAfterFailedWrite(const TaggedSet& set, const char* code) {
  int status = restoreSaved();
  if (status == StatusOk) {
    handlePendingInterrupt();
    return;
  }
  int lastStatus = State.LastStatus;
  bool tagLeft = false;
  for (uint64_t probe : set.Probes) {
    if (readSector(State.DriveNumber, probe) == StatusOk &&
        tagOf(State.TransferBuffer.Bytes) != NoTag) {
      tagLeft = true;
    }
  }
  std::vector<uint8_t> chunk(ChunkSectors * SectorSize);
  for (uint64_t done = 0; done < set.BlockCount; done += ChunkSectors) {
    uint32_t n = chunkLength(set.BlockCount, done);
    if (readSectors(State.DriveNumber, set.BlockFirst + done, n, chunk.data()) != StatusOk)
      continue;
    for (uint32_t i = 0; i < n; ++i) tagLeft = tagLeft || tagOf(&chunk[i * SectorSize]) != NoTag;
  }
  State.LastStatus = status;
  if (tagLeft) failRun(WriteFailureText, code);
  State.LastStatus = lastStatus;
  // Nothing of the test is left: nothing for the next start to put back.
  releaseJournal();
  handlePendingInterrupt();
}

// Reads the block back: its own tags, aliases, lost sectors.
void readBlock(const TaggedSet& set, Findings& found, const char* code, WorkBar& bar) {
  std::vector<uint8_t> chunk(ChunkSectors * SectorSize);
  found.HighestLostInBlock = NoTag;
  for (uint64_t done = 0; done < set.BlockCount; done += ChunkSectors) {
    uint32_t n = chunkLength(set.BlockCount, done);
    uint64_t first = set.BlockFirst + done;
    if (readSectors(State.DriveNumber, first, n, chunk.data()) != StatusOk) {
      lostOrFail(ReadFailureText, code);
      noteLost(found, first);
      found.HighestLostInBlock = first + n - 1;
      continue;
    }
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t tag = tagOf(&chunk[i * SectorSize]);
      if (tag == NoTag) found.HighestLostInBlock = first + i;
      judge(found, first + i, tag);
    }
    advance(bar, n);
    stopOnInterrupt("-318");
  }
}

void readProbes(const TaggedSet& set, Findings& found, const char* code) {
  for (uint64_t probe : set.Probes) {
    if (readSector(State.DriveNumber, probe) != StatusOk) {
      lostOrFail(ReadFailureText, code);
      noteLost(found, probe);
      continue;
    }
    judge(found, probe, tagOf(State.TransferBuffer.Bytes));
    stopOnInterrupt("-318");
  }
}

// One sector at a place drawn in each of the strata of [0, area), the
// block at the top aside. The draw depends on the area only, so that a
// run can be repeated exactly; a stick cannot see it coming either way.
std::vector<uint64_t> strataProbes(uint64_t area, uint64_t blockFirst) {
  std::vector<uint64_t> probes;
  if (TopBlockOnly) return probes;
  for (uint64_t i = 0; i < Strata; ++i) {
    uint64_t low = std::max(LowestProbe, area / Strata * i);
    uint64_t high = std::min(blockFirst, i + 1 == Strata ? area : area / Strata * (i + 1));
    if (high <= low) continue;
    probes.push_back(low + mixBits(mixBits(area) ^ i) % (high - low));
  }
  return probes;
}

// Rewrites [from, to) with exactly what it holds, the probes aside,
// until budget sectors went through; gives the sectors rewritten. A
// stick interrupted here has lost nothing. A transfer that fails stops
// it, its sectors taken as lost.
uint64_t rewriteRange(uint64_t from, uint64_t to, uint64_t budget,
                      const std::vector<uint64_t>& probes, Findings& found, WorkBar& bar) {
  std::vector<uint8_t> chunk(ChunkSectors * SectorSize);
  uint64_t written = 0;
  int drive = State.DriveNumber;
  for (uint64_t at = from; at < to && written < budget;) {
    uint32_t n = chunkLength(std::min(to - at, budget - written), 0);
    if (readSectors(drive, at, n, chunk.data()) != StatusOk) {
      lostOrFail(ReadFailureText, "-336");
      noteLost(found, at);
      return written;
    }
    // The pieces between the probes that fall inside this chunk.
    uint64_t piece = at;
    auto probe = std::lower_bound(probes.begin(), probes.end(), at);
    while (piece < at + n) {
      uint64_t end = (probe != probes.end() && *probe < at + n) ? *probe : at + n;
      if (end > piece) {
        const uint8_t* data = &chunk[(piece - at) * SectorSize];
        int status = StatusOk;
        for (int attempt = 0; attempt < RestoreTries; ++attempt) {
          status = writeSectors(drive, piece, static_cast<uint32_t>(end - piece), data);
          if (status == StatusOk) break;
        }
        if (status != StatusOk) {
          lostOrFail(WriteFailureText, "-338");
          noteLost(found, piece);
          return written;
        }
      }
      piece = end + 1;
      if (probe != probes.end() && *probe < at + n) ++probe;
    }
    written += n;
    at += n;
    advance(bar, 2 * n);
    stopOnInterrupt("-318");
  }
  return written;
}

// Where the cache pass writes: above the area from lostFrom, or just
// below the top block when nothing lost is known yet.
struct PassRegion {
  uint64_t UpperFrom, UpperTo;  // first
  uint64_t LowerFrom, LowerTo;  // then, when the first is too short
};

PassRegion passRegion(uint64_t floor, uint64_t below, uint64_t lostFrom, uint64_t sectors) {
  uint64_t count = State.SectorCount;
  PassRegion region{0, 0, 0, 0};
  if (lostFrom != 0) {
    region.UpperFrom = lostFrom;
    region.UpperTo = std::min(count, lostFrom + sectors);
    below = lostFrom;
  }
  uint64_t missing = sectors - (region.UpperTo - region.UpperFrom);
  region.LowerTo = below;
  region.LowerFrom = below > floor + missing ? below - missing : floor;
  if (region.LowerFrom > region.LowerTo) region.LowerFrom = region.LowerTo;
  return region;
}

uint64_t runPass(const PassRegion& region, uint64_t done, uint64_t target,
                 const std::vector<uint64_t>& probes, Findings& found, WorkBar& bar) {
  uint64_t upper = region.UpperTo - region.UpperFrom;
  if (done < upper) {
    done +=
        rewriteRange(region.UpperFrom + done, region.UpperTo, target - done, probes, found, bar);
    if (done < std::min(target, upper)) return done;
  }
  if (done < target) {
    uint64_t lowerDone = done - upper;
    done += rewriteRange(region.LowerFrom + lowerDone, region.LowerTo, target - done, probes, found,
                         bar);
  }
  return done;
}

// The block's first-written chunk no longer reads back whole. A read
// that fails is a lost sector there.
bool blockBottomDropped(const TaggedSet& set, Findings& found) {
  uint32_t n = chunkLength(set.BlockCount, 0);
  std::vector<uint8_t> chunk(n * SectorSize);
  if (readSectors(State.DriveNumber, set.BlockFirst, n, chunk.data()) != StatusOk) {
    lostOrFail(ReadFailureText, "-314");
    noteLost(found, set.BlockFirst);
    return true;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (tagOf(&chunk[i * SectorSize]) != set.BlockFirst + i) return true;
  }
  return false;
}

uint64_t cachePassSectors(uint64_t area, uint64_t cacheSectors) {
  if (cacheSectors != UnknownCache) return cacheSectors + ChunkSectors;
  return std::max<uint64_t>(FirstStage, std::min(MaxCacheSectors, area / 8));
}

// Sector x's tag shows up period sectors higher.
bool repeatsAt(uint64_t x, uint64_t period) {
  if (x + period >= State.SectorCount) return false;
  if (saveSectors(x, 1) != StatusOk) {
    lostOrFail(ReadFailureText, "-350");
    return false;
  }
  uint8_t tag[SectorSize];
  makeTag(tag, x);
  bool shows = false;
  if (writeSectors(State.DriveNumber, x, 1, tag) != StatusOk) {
    lostOrFail(WriteFailureText, "-352");
  } else if (readSector(State.DriveNumber, 0) != StatusOk) {
    failAfterRestore(ReadFailureText, "-354");
  } else if (readSector(State.DriveNumber, x + period) != StatusOk) {
    lostOrFail(ReadFailureText, "-356");
  } else {
    shows = tagOf(State.TransferBuffer.Bytes) == x;
  }
  int status = restoreSaved();
  // Only x was written: where writes fail it never took the tag.
  if (status != StatusOk) {
    if (!isTransferError(status)) {
      State.LastStatus = status;
      failRun(WriteFailureText, "-358");
    }
    releaseJournal();
  }
  handlePendingInterrupt();
  return shows;
}

}  // namespace

void resetAreaChecks() { FirstError = {0, nullptr, nullptr}; }

bool isTransferError(int status) {
  return status != StatusOk && status != StatusOpenFailed && status != StatusWriteProtected;
}

void noteTransferError(const char* message, const char* code) {
  if (FirstError.Message == nullptr) FirstError = {State.LastStatus, message, code};
}

void showTransferErrors() {
  if (FirstError.Message == nullptr) return;
  printBlankLine();
  printText(FirstError.Message, false);
  printInteger(FirstError.Status);
  printMessageLine(FirstError.Code);
}

bool sectorKeeps(uint64_t sector, const SequenceCodes& codes, bool buildsTestSector) {
  int drive = State.DriveNumber;
  if (readSector(drive, sector) != StatusOk) {
    lostOrFail(ReadFailureText, codes.SaveRead);
    if (buildsTestSector) {
      // Nothing to build it from: the marker alone says what it is.
      std::memset(State.SavedSector.Bytes, 0, SectorSize);
      buildTestSector();
    }
    return false;
  }
  std::memcpy(State.SavedSector.Bytes, State.TransferBuffer.Bytes, SectorSize);
  if (buildsTestSector) buildTestSector();
  keepSectors(sector, 1, State.SavedSector.Bytes);
  if (writeSectors(drive, sector, 1, State.TestSector.Bytes) != StatusOk) {
    lostOrFail(WriteFailureText, codes.TestWrite);
    // Only this sector is kept: a restore that fails too fails where
    // writes fail, and the sector never took the test.
    int status = restoreSaved();
    if (status != StatusOk) {
      if (!isTransferError(status)) {
        State.LastStatus = status;
        failRun(WriteFailureText, codes.RestoreWrite);
      }
      releaseJournal();
    }
    handlePendingInterrupt();
    return false;
  }
  if (readSector(drive, 0) != StatusOk) failAfterRestore(ReadFailureText, codes.SectorZeroRead);
  bool readBack = readSector(drive, sector) == StatusOk;
  if (readBack) {
    std::memcpy(State.ReadBackSector.Bytes, State.TransferBuffer.Bytes, SectorSize);
  } else {
    lostOrFail(ReadFailureText, codes.ReadBack);
  }
  std::memcpy(State.TransferBuffer.Bytes, State.SavedSector.Bytes, SectorSize);
  if (writeSector(drive, sector) != StatusOk)
    failAfterRestore(WriteFailureText, codes.RestoreWrite);
  settleSaved();
  handlePendingInterrupt();
  return readBack && matchesTestSector(State.ReadBackSector.Bytes);
}

AreaCheck verifyArea(uint64_t area, uint64_t cacheSectors, uint64_t lostFrom, int barRow) {
  AreaCheck check{AreaKept, 0, NoTag, NoTag, cacheSectors};
  uint64_t block = topBlockSectors(area);
  if (area < 2 * block) return check;
  TaggedSet set;
  set.BlockFirst = area - block;
  set.BlockCount = block;
  set.Probes = strataProbes(area, set.BlockFirst);
  bool mayPass = !TopBlockOnly && cacheSectors != 0;
  uint64_t passMost = mayPass ? cachePassSectors(area, cacheSectors) : 0;
  uint64_t step = block / 2;
  uint64_t samples = set.BlockFirst / step + 1;
  WorkBar bar = startWorkBar(
      barRow, 4 * block + (passMost == 0 ? 0 : 2 * passMost + block) + samples * ChunkSectors / 64);
  Findings found;

  saveSet(set, found, "-310");
  advance(bar, block);
  handlePendingInterrupt();
  writeTags(set, found, "-312", bar);
  if (set.WriteFailed) {
    restoreAfterFailedWrite(set, "-318");
    check.Outcome = AreaLost;
    check.FirstLost = found.LowestLost;
    return check;
  }
  readBlock(set, found, "-314", bar);

  // Samples below the block: a tag there is an alias of that sector. Hits
  // at two distances fix the period; more would only cost time.
  uint64_t looked = 0;
  for (uint64_t sector = 0; sector < set.BlockFirst && !found.TwoDistances; sector += step) {
    if (readSector(State.DriveNumber, sector) != StatusOk) {
      lostOrFail(ReadFailureText, "-316");
      noteLost(found, sector);
      break;
    }
    uint64_t tag = tagOf(State.TransferBuffer.Bytes);
    if (tag != NoTag && tag != sector) judge(found, sector, tag);
    ++looked;
    advance(bar, ChunkSectors / 64);
    stopOnInterrupt("-318");
  }
  advance(bar, (samples - std::min(samples, looked)) * ChunkSectors / 64);

  // A cache always holds the newest writes, and the top of the block was
  // written last. A block that reads back lost at its top has no cache in
  // front; one whose losses stop k sectors below its top has a cache of
  // at most k. Only a block that reads back whole needs the cache pass.
  if (found.HighestLostInBlock != NoTag) {
    check.CacheSectors = std::min(cacheSectors, area - 1 - found.HighestLostInBlock);
  } else if (passMost != 0 && found.Period == 0 && found.LowestLost == NoTag) {
    PassRegion region =
        passRegion(lostFrom != 0 ? area : LowestProbe, set.BlockFirst, lostFrom, passMost);
    uint64_t done = 0;
    uint64_t target = cacheSectors == UnknownCache ? std::min(FirstStage, passMost) : passMost;
    bool dropped = false;
    for (;;) {
      uint64_t before = done;
      done = runPass(region, done, target, set.Probes, found, bar);
      if (cacheSectors != UnknownCache) break;
      dropped = blockBottomDropped(set, found);
      if (dropped || target >= passMost || done - before < target - before) break;
      target = std::min(2 * target, passMost);
    }
    advance(bar, 2 * (passMost - done));
    if (cacheSectors == UnknownCache) {
      check.CacheSectors = dropped ? std::min(passMost, block + done) : passMost;
    }
    readBlock(set, found, "-314", bar);
  }
  readProbes(set, found, "-330");
  restoreOrFail("-318");
  advance(bar, block);

  if (found.Period != 0) {
    check.Outcome = AreaAliased;
    check.Period = found.Period;
    check.LowestAlias = found.LowestAlias;
  } else if (found.LowestLost < area) {
    check.Outcome = AreaLost;
    check.FirstLost = found.LowestLost;
  }
  if (check.CacheSectors == UnknownCache) check.CacheSectors = passMost;
  return check;
}

uint64_t findRepeatStart(uint64_t lowestCopy, uint64_t period) {
  uint64_t repeating = lowestCopy;
  if (repeating < LowestProbe || !repeatsAt(repeating, period)) return NoTag;
  if (repeatsAt(LowestProbe, period)) return 0;
  uint64_t distinct = LowestProbe;
  while (repeating - distinct > 1) {
    uint64_t middle = distinct + (repeating - distinct) / 2;
    if (repeatsAt(middle, period)) {
      repeating = middle;
    } else {
      distinct = middle;
    }
  }
  return repeating;
}

uint64_t searchBehindCache(uint64_t lostAt, uint64_t cacheSectors, int barRow) {
  uint64_t low = 0;  // the highest sector seen to keep its tag (0: none)
  uint64_t high = lostAt;
  uint64_t passSectors = cacheSectors + ChunkSectors;
  // About three rounds: probes, the pass, the reads.
  WorkBar bar = startWorkBar(barRow, 3 * (2 * passSectors + 4 * SearchProbes));
  // As many probes per round as the pass has transfers: behind a small
  // cache a round is cheap, and more rounds of fewer probes cost less.
  uint64_t passTransfers = 2 * ((passSectors + ChunkSectors - 1) / ChunkSectors);
  uint64_t probes = std::min(SearchProbes, passTransfers);
  // Cheap rounds go on to the sector; dear ones stop within 0.2 %.
  bool toTheSector = passTransfers <= 8;
  while (high - low > 1 && (toTheSector || (high - low) * 512 > high)) {
    uint64_t gaps = std::min(probes + 1, high - low);
    TaggedSet set;
    for (uint64_t i = 1; i < gaps; ++i) {
      uint64_t probe = low + (high - low) / gaps * i;
      if (probe > low && probe < high && probe >= LowestProbe) set.Probes.push_back(probe);
    }
    if (set.Probes.empty()) break;
    Findings found;
    saveSet(set, found, "-340");
    writeTags(set, found, "-342", bar);
    advance(bar, 4 * SearchProbes);
    if (set.WriteFailed) {
      restoreAfterFailedWrite(set, "-348");
    } else {
      PassRegion region = passRegion(low + 1, high, high, passSectors);
      uint64_t done = runPass(region, 0, passSectors, set.Probes, found, bar);
      advance(bar, 2 * (passSectors - done));
      readProbes(set, found, "-346");
      restoreOrFail("-348");
    }
    // The lowest probe lost bounds the search from above; the highest
    // probe kept below it from below. After a failed write nothing was
    // read back: only the bound from above moves.
    uint64_t newHigh = std::min(high, found.LowestLost);
    if (!set.WriteFailed) {
      for (uint64_t probe : set.Probes) {
        if (probe < newHigh) low = probe;
      }
    }
    high = newHigh;
  }
  advanceProgressBar(bar.Bar, BarGlyphs);
  return low == 0 ? 0 : low + 1;
}

uint64_t distinctArea(const AreaCheck& check) {
  uint64_t start = findRepeatStart(check.LowestAlias, check.Period);
  if (start == NoTag) return std::max(check.LowestAlias + 1, check.Period);
  return start + check.Period;
}
