// The check of a trusted area. Writing one sector and reading it straight
// back cannot tell a wrap-around, a lost middle or a write cache from real
// flash. Here the top block of the area is tagged, one sector in each of
// 256 strata of the area too; a cache gets more writes than it can hold
// before anything is read back; samples below the block look for the
// block's tags elsewhere; and before a stick may be called sound, tags at
// new places after all that find flash that ran out on first writes.
#include "engine/verify_area.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "disk/disk.h"
#include "engine/cache_pass.h"
#include "engine/engine_report.h"
#include "engine/tag_round.h"
#include "engine/transfer_errors.h"
#include "record/failure_text.h"
#include "record/mix.h"
#include "record/run_state.h"
#include "record/tags.h"
#include "undo/restorer.h"

bool TopBlockOnly = false;
uint64_t LargestCacheSectors = DefaultCacheSectors;

namespace {

constexpr uint64_t Strata = 256;
// A place within its stratum, as a fraction of 2^24; from one stratum to
// the next it moves by at most an eighth of a stratum.
constexpr int64_t Fraction = int64_t{1} << 24;
constexpr int64_t LargestMove = Fraction / 8;
constexpr uint64_t FirstStage = 32768;
constexpr uint64_t SmallestTopBlock = 8192;
constexpr uint64_t SmallBlock = ChunkSectors + 1;
// The host keeps a block's content twice over while it is tagged; above
// 4 TB the samples take up what a larger block would have saved.
constexpr uint64_t LargestTopBlock = 262144;
// The work of one sample on the bar, against a sector of the block.
constexpr uint64_t SampleWork = ChunkSectors / 64;
// The reach: a tagged sector in each MiB of the lowest quarter of the
// area, up to 768 MiB, written after the cache pass.
constexpr uint64_t ReachStride = ChunkSectors;
constexpr uint64_t LargestReach = 1572864;
// Reach tags written between two looks at the oldest tags of the run.
constexpr size_t ReachBatch = 32;

uint64_t powerOfTwoNear(double value) {
  return uint64_t{1} << static_cast<int>(std::lround(std::log2(value)));
}

uint64_t probeSeed() {
  if (State.ProbeSeed == 0) State.ProbeSeed = freshBits();
  return State.ProbeSeed;
}

// Where stratum i of [0, area) starts: area * i / Strata, without overflow.
uint64_t stratumStart(uint64_t area, uint64_t i) {
  return area / Strata * i + area % Strata * i / Strata;
}

}  // namespace

// Each place is uniform in its stratum, but it moves from the one before
// by at most an eighth of a stratum (a random walk that bounces off the
// stratum's ends), so no two neighbours lie more than 1 1/8 strata apart:
// any stretch of 1/200 of the area holds a probe under every seed, a
// shorter one with a chance in proportion to its length.
std::vector<uint64_t> spreadProbes(uint64_t area, uint64_t blockFirst, uint64_t seed) {
  std::vector<uint64_t> probes;
  uint64_t draw = mixBits(seed ^ mixBits(area));
  auto place = static_cast<int64_t>(draw % Fraction);
  for (uint64_t i = 0; i < Strata; ++i) {
    if (i > 0) {
      draw = mixBits(draw);
      place += static_cast<int64_t>(draw % (2 * LargestMove + 1)) - LargestMove;
      if (place < 0) place = -place;
      if (place >= Fraction) place = 2 * Fraction - 1 - place;
    }
    uint64_t low = stratumStart(area, i);
    if (low >= blockFirst) break;
    uint64_t width = stratumStart(area, i + 1) - low;
    uint64_t probe = low + width * static_cast<uint64_t>(place) / Fraction;
    probes.push_back(std::clamp(probe, LowestProbe, blockFirst - 1));
  }
  return probes;
}

namespace {

// Samples below the block, one every step sectors: a tag there is an
// alias of that sector. Hits at two distances fix the period; more would
// only cost time.
void readSamples(const TaggedSet& set, Findings& found, uint64_t step, WorkBar& bar) {
  uint64_t samples = set.BlockFirst / step + 1;
  uint64_t looked = 0;
  for (uint64_t sector = 0; sector < set.BlockFirst && !found.TwoDistances; sector += step) {
    if (readSector(State.DriveNumber, sector) != StatusOk) {
      lostOrFail(ReadFailureText, "-316");
      noteLost(found, sector);
      break;
    }
    uint64_t tag = tagOf(State.TransferBuffer.Bytes);
    if (tag != NoTag && tag != sector) judge(found, sector, tag, isBlockTag(set, tag));
    ++looked;
    advance(bar, SampleWork);
    stopOnInterrupt(set);
  }
  advance(bar, (samples - std::min(samples, looked)) * SampleWork);
}

// The block's first-written chunk no longer reads back whole. A read
// that fails is a lost sector there.
bool blockBottomDropped(const TaggedSet& set, Findings& found) {
  uint32_t n = chunkLength(set.BlockCount, 0);
  std::vector<uint8_t> chunk(size_t{n} * SectorSize);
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
  return std::max<uint64_t>(FirstStage, std::min(LargestCacheSectors, area / 8));
}

// Rewrites sectors beside the area until a write cache in front of lost
// flash must have given the tags up: a known cache gets one pass of
// passMost sectors; an unknown one gets passes that double from the first
// stage until the block's first chunk is dropped. Gives what is known of
// the cache then.
uint64_t overwhelmCache(const TaggedSet& set, Findings& found, uint64_t area, uint64_t cacheSectors,
                        uint64_t lostFrom, uint64_t passMost, WorkBar& bar, uint64_t* passed,
                        bool* dropped) {
  PassRegion region =
      passRegion(lostFrom != 0 ? area : LowestProbe, set.BlockFirst, lostFrom, passMost);
  uint64_t done = 0;
  uint64_t target = cacheSectors == UnknownCache ? std::min(FirstStage, passMost) : passMost;
  *dropped = false;
  for (;;) {
    uint64_t before = done;
    done = runPass(region, done, target, set, found, bar);
    if (cacheSectors != UnknownCache) break;
    *dropped = blockBottomDropped(set, found);
    if (*dropped || target >= passMost || done - before < target - before) break;
    target = std::min(2 * target, passMost);
  }
  advance(bar, 2 * (passMost - done));
  *passed = done;
  if (cacheSectors != UnknownCache) return cacheSectors;
  return *dropped ? std::min(passMost, set.BlockCount + done) : passMost;
}

// The MiBs of the reach: a quarter of the area, up to 768 MiB.
uint64_t reachSpan(uint64_t area) {
  return std::min(LargestReach, area / 4) / ReachStride * ReachStride;
}

// One sector in each MiB of the reach, none of them a probe, at a place
// in its MiB drawn from seed.
std::vector<uint64_t> reachSectors(uint64_t area, const std::vector<uint64_t>& probes,
                                   uint64_t seed) {
  std::vector<uint64_t> reach;
  uint64_t draw = mixBits(seed ^ 0x5EAC4);
  for (uint64_t low = 0; low < reachSpan(area); low += ReachStride) {
    draw = mixBits(draw);
    uint64_t sector = std::max(LowestProbe, low + draw % ReachStride);
    if (!std::binary_search(probes.begin(), probes.end(), sector)) reach.push_back(sector);
  }
  return reach;
}

// Whether the oldest tags of the run still hold: the lowest probe of the
// set, written first and lying where data usually does, and the first of
// the reach. A controller that gives the flash it handed out longest ago
// to a new place erases them (and its owner's data, older still) first.
bool oldestTagsHold(const TaggedSet& reach, const TaggedSet& set, Findings& found) {
  bool hold = true;
  for (const std::vector<uint64_t>* tagged : {&set.Probes, &reach.Probes}) {
    if (tagged->empty()) continue;
    uint64_t sector = tagged->front();
    uint64_t tag = NoTag;
    if (readSector(State.DriveNumber, sector) != StatusOk) {
      lostOrFail(ReadFailureText, "-330");
    } else {
      tag = tagOf(State.TransferBuffer.Bytes);
    }
    judge(found, sector, tag, isBlockTag(set, tag));
    hold = hold && tag == sector;
  }
  return hold;
}

// The reach kept and tagged a batch at a time from the top down, the
// oldest tags looked at before and after each: on a stick whose flash ran
// out for the newest, no more of them are written, so that its controller
// erases little more than a batch's worth of older data for them. Top
// down, the low MiBs where data usually lies get their tags last: a
// controller that erases them first finds none of the reach there, whose
// putting back would take yet more of its flash. True when the reach's
// own writes erased an oldest tag: one that held after the cache pass
// sat in flash, no write cache within the bound.
bool tagReach(TaggedSet& reach, const TaggedSet& set, Findings& found, WorkBar& bar) {
  std::vector<uint64_t> all;
  all.swap(reach.Probes);
  if (!oldestTagsHold(reach, set, found)) return false;
  for (size_t at = 0; at < all.size(); at += ReachBatch) {
    TaggedSet batch;
    batch.PutBackCode = reach.PutBackCode;
    size_t end = std::min(at + ReachBatch, all.size());
    batch.Probes.assign(all.begin() + static_cast<std::ptrdiff_t>(at),
                        all.begin() + static_cast<std::ptrdiff_t>(end));
    keepSet(batch, found, "-310");
    writeTags(batch, found, "-312", bar);
    reach.Probes.insert(reach.Probes.end(), batch.Probes.begin(), batch.Probes.end());
    if (batch.WriteFailed) {
      reach.WriteFailed = true;
      return false;
    }
    if (!oldestTagsHold(reach, set, found)) return true;
  }
  return false;
}

// The reach read back, in the order it was written: a lost tag there is a
// lost sector, and bounds a cache by the tags written after it.
void readReach(const TaggedSet& reach, const TaggedSet& set, Findings& found, AreaCheck& check) {
  size_t count = reach.Probes.size();
  for (size_t i = 0; i < count; ++i) {
    uint64_t sector = reach.Probes[i];
    uint64_t tag = NoTag;
    if (readSector(State.DriveNumber, sector) != StatusOk) {
      lostOrFail(ReadFailureText, "-330");
    } else {
      tag = tagOf(State.TransferBuffer.Bytes);
    }
    if (tag != sector) check.CacheSectors = std::min<uint64_t>(check.CacheSectors, count - 1 - i);
    judge(found, sector, tag, isBlockTag(set, tag));
    stopOnInterrupt(set);
  }
}

}  // namespace

AreaCheck verifyArea(uint64_t area, uint64_t cacheSectors, uint64_t lostFrom, int barRow) {
  AreaCheck check{AreaKept, 0, NoTag, NoTag, cacheSectors};
  // Below a whole stick the block is swept for only where a tag showed
  // up elsewhere: a chunk and its top sector do for the rest of its work.
  bool whole = cacheSectors == UnknownCache;
  uint64_t block = whole ? topBlockSectors(area) : SmallBlock;
  if (area < 2 * topBlockSectors(area)) return check;
  TaggedSet set;
  set.BlockFirst = area - block;
  set.BlockCount = block;
  if (!TopBlockOnly) set.Probes = spreadProbes(area, set.BlockFirst, probeSeed());
  set.PutBackCode = "-318";
  // The full pass proves more than the cache pass would before a verdict.
  bool mayPass =
      !TopBlockOnly && cacheSectors != 0 && !(State.FullPass && cacheSectors == UnknownCache);
  uint64_t passMost = mayPass ? cachePassSectors(area, cacheSectors) : 0;
  // Before a stick may be called sound: new places written after the
  // pass, so that a controller that hands out its flash on a unit's
  // first write has run out where it has less than was written.
  TaggedSet reach;
  reach.PutBackCode = set.PutBackCode;
  if (passMost != 0 && cacheSectors == UnknownCache) {
    reach.Probes = reachSectors(area, set.Probes, probeSeed());
    std::reverse(reach.Probes.begin(), reach.Probes.end());
  }
  uint64_t step = block / 2;
  uint64_t samples = set.BlockFirst / step + 1;
  uint64_t reachWork = reach.Probes.size() * SampleWork * 4;
  WorkBar bar = startWorkBar(barRow, 4 * block + (passMost == 0 ? 0 : 2 * passMost + block) +
                                         samples * SampleWork + reachWork);
  Findings found;

  keepSet(set, found, "-310");
  advance(bar, block);
  actOnInterrupt();
  writeTags(set, found, "-312", bar);
  if (set.WriteFailed) {
    engineRestoreOrFail(set.PutBackCode);
    check.Outcome = AreaLost;
    check.FirstLost = found.LowestLost;
    return check;
  }
  readBlock(set, found, "-314", bar);
  // The sweep looks for copies of the block: where a tag has shown up
  // where it was not written, or before a stick may be called sound. A
  // whole stick whose block is seen lost needs neither it nor the probes:
  // the search comes next.
  bool ended = whole && found.Period == 0 && found.LowestLost != NoTag;
  bool swept = found.Period != 0 || (whole && !ended);
  if (swept) {
    readSamples(set, found, step, bar);
  } else {
    advance(bar, samples * SampleWork);
  }

  bool reaching = false;
  bool erasedForNew = false;
  // A cache always holds the newest writes, and the top of the block was
  // written last. A block that reads back lost at its top has no cache in
  // front; one whose losses stop k sectors below its top has a cache of
  // at most k. Only a block that reads back whole needs the cache pass.
  if (found.HighestLostInBlock != NoTag) {
    check.CacheSectors = std::min(cacheSectors, area - 1 - found.HighestLostInBlock);
    check.CacheSeen = check.CacheSectors;
  } else if (passMost != 0 && found.Period == 0 && found.LowestLost == NoTag) {
    uint64_t passed = 0;
    bool dropped = false;
    check.CacheSectors =
        overwhelmCache(set, found, area, cacheSectors, lostFrom, passMost, bar, &passed, &dropped);
    reaching = !dropped && !reach.Probes.empty() && found.LowestLost == NoTag;
    if (reaching) {
      erasedForNew = tagReach(reach, set, found, bar);
      reaching = !reach.WriteFailed;
    }
    advance(bar, reachWork / 2);
    readBlock(set, found, "-314", bar);
    // What the cache still holds is the pass and the top of the block,
    // the newest writes; a pass that left none of the block held about
    // itself (caches come in powers of two, and so do the passes). The
    // block's sector lost below them was not held: that bounds the cache
    // for the search, tighter than the pass that dropped it.
    if (found.HighestLostInBlock != NoTag) {
      check.CacheSeen =
          std::min(check.CacheSectors, passed + (area - 1 - found.HighestLostInBlock));
      check.CacheSectors = check.CacheSeen;
    }
  }
  if (!ended) readProbes(set, found, "-330");
  if (!swept && found.Period != 0) readSamples(set, found, step, bar);
  if (reaching) readReach(reach, set, found, check);
  engineRestoreOrFail(set.PutBackCode);
  advance(bar, block + reachWork / 2);

  if (found.Period != 0) {
    check.Outcome = AreaAliased;
    check.Period = found.Period;
    check.LowestAlias = found.LowestAlias;
  } else if (found.LowestLost < area) {
    check.Outcome = AreaLost;
    check.FirstLost = found.LowestLost;
  }
  if (check.CacheSectors == UnknownCache) check.CacheSectors = passMost;
  // Flash taken from old data for new places: the search needs no passes
  // against a cache, whose new writes would erase more.
  if (erasedForNew) check.CacheSectors = 0;
  if (cacheSectors == UnknownCache && check.Outcome == AreaKept) {
    State.ProvedCacheSectors = passMost;
    State.ProvedNewSectors = passMost + block + (reaching ? reachSpan(area) : 0);
  }
  return check;
}

uint64_t topBlockSectors(uint64_t area) {
  // The block costs its sectors four times over (keep, tag, read back,
  // put back), the samples below it one read each of 2 * area / block.
  // On a cheap stick (reads 20 MiB/s, writes 8 MiB/s, 1 ms a read
  // request) the two balance at the square root of 12 times the area:
  // 16 MiB for 32 GB, 4 MiB at the least, 128 MiB at the most.
  uint64_t block = powerOfTwoNear(std::sqrt(12.0 * static_cast<double>(area)));
  return std::clamp(block, SmallestTopBlock, LargestTopBlock);
}

uint64_t largestStepBytes(uint64_t sectorCount) {
  return 2 * topBlockSectors(sectorCount) * SectorSize;
}
