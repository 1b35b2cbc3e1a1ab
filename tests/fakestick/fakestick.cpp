// fakestick: a counterfeit USB stick as a FUSE file system.
//
// Serves one file, disk.img, whose reported size may be far larger than the flash behind it.
// Attached to a loop device (attach.sh) it gives a real block device that loses writes past the
// real size, wraps addresses around, mirrors blocks, or hands out its flash to whatever is
// written first, the way fake sticks do. The flash is a sparse backing file, so a "32 GB"
// stick costs next to no disk. Byte N of the backing file is physical address N.
//
// Besides disk.img the mount holds "stats" (request counters, read-only; a mapping fake adds
// how many units of flash it has handed out, how many of them it took over and how many
// sectors it dropped), "reset" (any write zeroes the counters of requests and of dropped
// sectors), "pause" and "resume". Writing N to "pause" holds the first disk request
// that comes once N more sectors have been written, and every one after it, until anything is
// written to "resume": a test can stop the program under test at a known point of its writing,
// whatever the load on the machine, and act while it waits ("paused 1" in stats). A pause ends
// by itself after a minute, so that a test killed meanwhile leaves no process stuck in the
// kernel. Every request
// must reach this process, so all files are served with direct_io and the kernel page cache is
// never used. Disk requests are served one at a time in the order they were sent.

#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t kSector = 512;
constexpr std::chrono::seconds kLongestPause{60};

constexpr uint32_t kNoSlot = UINT32_MAX;
constexpr uint64_t kLargestCache = uint64_t{1} << 24U;  // sectors: 8 GiB
constexpr uint64_t kUnowned = UINT64_MAX;

// The lost writes the controller still remembers: the newest Capacity distinct sectors;
// rewriting one makes it the newest, reads change nothing. Their data lies in slots of an
// unlinked file beside the backing file, so that a cache of hundreds of MiB costs little
// memory: per slot only its sector, its neighbours in age and its place in the index.
struct LostCache {
  uint64_t Capacity = 0;
  int Fd = -1;
  std::vector<uint64_t> SectorOf;  // per slot in use
  std::vector<uint32_t> Newer;     // per slot: the next newer one, kNoSlot for the newest
  std::vector<uint32_t> Older;
  uint32_t Oldest = kNoSlot;
  uint32_t Newest = kNoSlot;
  // Open addressing by sector, linear probing: slot + 1, 0 where empty.
  std::vector<uint32_t> Index;
  unsigned IndexBits = 0;
};

struct Stick {
  uint64_t Size = 0;
  std::optional<uint64_t> Real;
  std::optional<uint64_t> Wrap;
  std::optional<uint64_t> RepeatStart;
  std::optional<uint64_t> RepeatPeriod;
  char Fill = 0;
  std::vector<uint64_t> FailSectors;  // sorted
  // Ranges of 512-byte sectors [first, end): reads touching one fail with EIO; writes touching
  // one fail with EIO and change nothing; reads of one fail once a write has reached it (flash
  // that breaks under a test; forgotten when the stick is put up again).
  std::vector<std::pair<uint64_t, uint64_t>> Unreadable;
  std::vector<std::pair<uint64_t, uint64_t>> Unwritable;
  std::vector<std::pair<uint64_t, uint64_t>> BreakOnWrite;
  std::vector<std::pair<uint64_t, uint64_t>> Broken;
  unsigned ReadLatencyUs = 0;
  unsigned WriteLatencyUs = 0;
  // A stretch of physical addresses that loses writes, like the limbo past --real.
  std::optional<uint64_t> LostStart;
  std::optional<uint64_t> LostEnd;
  // Requests touching an address at or past these fail with EIO.
  std::optional<uint64_t> ReadErrorsFrom;
  std::optional<uint64_t> WriteErrorsFrom;
  // Throughput on top of the latency, bytes per second (0: unlimited).
  uint64_t ReadRate = 0;
  uint64_t WriteRate = 0;
  // Sector ranges [first, end) whose bytes take SlowFactor times as long at those rates.
  std::vector<std::pair<uint64_t, uint64_t>> Slow;
  uint64_t SlowFactor = 4;
  // A fast write cache: once FastWriteBytes were written, writes go at WriteRateFull.
  uint64_t FastWriteBytes = 0;
  uint64_t WriteRateFull = 0;
  uint64_t PacedWriteBytes = 0;
  // A controller that gives a unit of flash to a unit of addresses on the first write there
  // (MapFlash not 0), in order, until its flash is used up. Then it drops writes to units it
  // has not mapped, or, with MapTakesOldest, erases the unit it handed out longest ago and
  // gives it to the new one: the addresses that had it read as never written again.
  uint64_t MapFlash = 0;
  uint64_t MapUnit = uint64_t{1} << 20U;
  bool MapTakesOldest = false;
  std::unordered_map<uint64_t, uint64_t> FlashUnitOf;  // address unit -> flash unit
  std::vector<uint64_t> OwnerOf;                       // flash unit -> address unit
  uint64_t Mappings = 0;                               // units handed out, takeovers included
  // Every mapping is logged beside the backing file, so the flash still makes sense after
  // the stick has been taken down and put up again.
  int MapFd = -1;
  std::string BackingPath;
  int BackingFd = -1;
  uint64_t PhysicalSize = 0;

  LostCache Cache;

  // Open handles of "stats", each with the text it was opened with.
  std::unordered_map<uint64_t, std::string> StatsSnapshots;
  uint64_t NextHandle = 1;

  uint64_t Reads = 0;
  uint64_t Writes = 0;
  uint64_t ReadSectors = 0;
  uint64_t WrittenSectors = 0;
  uint64_t DroppedSectors = 0;  // written to addresses the mapping controller had no flash for

  // Requests are served on several threads so that "stats" and "resume" answer while a disk
  // request is held; the stick itself does one request at a time, under this lock.
  std::mutex Lock;
  std::condition_variable Resumed;
  std::optional<uint64_t> SectorsBeforePause;  // armed by "pause"
  bool Paused = false;
};

// A stretch of logical addresses that maps linearly onto physical addresses.
struct Run {
  bool Lost;
  uint64_t Physical;
  uint64_t Length;
};

enum class Node { None, Root, Disk, Stats, Reset, Pause, Resume };

Stick& stick() { return *static_cast<Stick*>(fuse_get_context()->private_data); }

Node nodeOf(const char* path) {
  const std::string_view p(path);
  if (p == "/") return Node::Root;
  if (p == "/disk.img") return Node::Disk;
  if (p == "/stats") return Node::Stats;
  if (p == "/reset") return Node::Reset;
  if (p == "/pause") return Node::Pause;
  if (p == "/resume") return Node::Resume;
  return Node::None;
}

uint64_t physicalSize(const Stick& s) {
  if (s.MapFlash != 0) return s.MapFlash;
  uint64_t n = s.Size;
  if (s.Wrap) n = std::min(n, *s.Wrap);
  if (s.RepeatStart && *s.RepeatStart < n) n = std::min(n, *s.RepeatStart + *s.RepeatPeriod);
  if (s.Real) n = std::min(n, *s.Real);
  return n;
}

// Wrap first, then the mirrored region, then the limbo boundary on what is left. Addresses
// the mapping controller has no flash for are lost at their own address.
Run mapRun(const Stick& s, uint64_t addr, uint64_t maxLen) {
  uint64_t p = addr;
  uint64_t len = maxLen;
  if (s.MapFlash != 0) {
    const uint64_t in = addr % s.MapUnit;
    len = std::min(len, s.MapUnit - in);
    const auto hit = s.FlashUnitOf.find(addr / s.MapUnit);
    if (hit == s.FlashUnitOf.end()) return Run{true, addr, len};
    return Run{false, hit->second * s.MapUnit + in, len};
  }
  if (s.Wrap) {
    p = addr % *s.Wrap;
    len = std::min(len, *s.Wrap - p);
  }
  if (s.RepeatStart) {
    const uint64_t start = *s.RepeatStart;
    if (p < start) {
      len = std::min(len, start - p);
    } else {
      p = start + (p - start) % *s.RepeatPeriod;
      len = std::min(len, start + *s.RepeatPeriod - p);
    }
  }
  if (s.LostStart) {
    if (p >= *s.LostStart && p < *s.LostEnd) return Run{true, p, std::min(len, *s.LostEnd - p)};
    if (p < *s.LostStart) len = std::min(len, *s.LostStart - p);
  }
  if (s.Real) {
    if (p >= *s.Real) return Run{true, p, len};
    len = std::min(len, *s.Real - p);
  }
  return Run{false, p, len};
}

bool touchesFailSector(const Stick& s, uint64_t off, uint64_t len) {
  if (len == 0 || s.FailSectors.empty()) return false;
  const uint64_t first = off / kSector;
  const uint64_t last = (off + len - 1) / kSector;
  const auto it = std::lower_bound(s.FailSectors.begin(), s.FailSectors.end(), first);
  return it != s.FailSectors.end() && *it <= last;
}

bool touchesRange(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t off,
                  uint64_t len) {
  if (len == 0) return false;
  const uint64_t first = off / kSector;
  const uint64_t end = (off + len - 1) / kSector + 1;
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const auto& r) { return r.first < end && first < r.second; });
}

// The parts of the break-on-write ranges that a write of [off, off + len) reaches.
void breakUnderWrite(Stick& s, uint64_t off, uint64_t len) {
  const uint64_t first = off / kSector;
  const uint64_t end = (off + len - 1) / kSector + 1;
  for (const auto& r : s.BreakOnWrite) {
    if (r.first < end && first < r.second) {
      s.Broken.emplace_back(std::max(r.first, first), std::min(r.second, end));
    }
  }
}

uint64_t sectorsTouched(uint64_t off, uint64_t len) {
  if (len == 0) return 0;
  return (off + len - 1) / kSector - off / kSector + 1;
}

bool failsFrom(const std::optional<uint64_t>& from, uint64_t off, uint64_t len) {
  return from && len > 0 && off + len > *from;
}

// The time a request of len bytes takes at rate bytes per second.
unsigned transferMicros(uint64_t rate, uint64_t len) {
  return rate == 0 ? 0U : static_cast<unsigned>(len * 1000000U / rate);
}

// The same at off, where the slow ranges take longer, and a write past a
// full write cache goes at its own rate.
unsigned pacedMicros(Stick& s, uint64_t rate, uint64_t off, uint64_t len, bool write) {
  uint64_t slow = 0;
  for (const auto& range : s.Slow) {
    const uint64_t from = std::max(off, range.first * kSector);
    const uint64_t to = std::min(off + len, range.second * kSector);
    if (to > from) slow += to - from;
  }
  uint64_t micros = transferMicros(rate, len - slow) + transferMicros(rate, slow) * s.SlowFactor;
  if (write && s.FastWriteBytes != 0) {
    const uint64_t before = s.PacedWriteBytes;
    s.PacedWriteBytes += len;
    const uint64_t past =
        s.PacedWriteBytes > s.FastWriteBytes
            ? std::min(len, s.PacedWriteBytes - std::max(before, s.FastWriteBytes))
            : 0;
    micros = transferMicros(rate, len - past) + transferMicros(s.WriteRateFull, past);
  }
  return static_cast<unsigned>(micros);
}

void sleepMicros(unsigned us) {
  if (us == 0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(us / 1000000U);
  ts.tv_nsec = static_cast<long>(us % 1000000U) * 1000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int preadAll(int fd, char* buf, uint64_t len, uint64_t off) {
  while (len > 0) {
    const ssize_t n = pread(fd, buf, len, static_cast<off_t>(off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) {  // past the end of the backing file: never written
      std::memset(buf, 0, len);
      return 0;
    }
    const auto done = static_cast<uint64_t>(n);
    buf += done;
    off += done;
    len -= done;
  }
  return 0;
}

int pwriteAll(int fd, const char* buf, uint64_t len, uint64_t off) {
  while (len > 0) {
    const ssize_t n = pwrite(fd, buf, len, static_cast<off_t>(off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    const auto done = static_cast<uint64_t>(n);
    buf += done;
    off += done;
    len -= done;
  }
  return 0;
}

size_t indexHome(const LostCache& c, uint64_t sector) {
  return static_cast<size_t>((sector * 0x9E3779B97F4A7C15ULL) >> (64U - c.IndexBits));
}

size_t indexNext(const LostCache& c, size_t at) { return (at + 1) & (c.Index.size() - 1); }

uint32_t cacheFind(const LostCache& c, uint64_t sector) {
  if (c.Capacity == 0) return kNoSlot;
  for (size_t at = indexHome(c, sector); c.Index[at] != 0; at = indexNext(c, at)) {
    const uint32_t slot = c.Index[at] - 1;
    if (c.SectorOf[slot] == sector) return slot;
  }
  return kNoSlot;
}

void indexInsert(LostCache& c, uint32_t slot) {
  size_t at = indexHome(c, c.SectorOf[slot]);
  while (c.Index[at] != 0) at = indexNext(c, at);
  c.Index[at] = slot + 1;
}

// Backward-shift deletion: entries after the hole that would no longer be found move up.
void indexErase(LostCache& c, uint64_t sector) {
  size_t hole = indexHome(c, sector);
  while (c.Index[hole] != 0 && c.SectorOf[c.Index[hole] - 1] != sector) hole = indexNext(c, hole);
  if (c.Index[hole] == 0) return;
  for (size_t at = indexNext(c, hole); c.Index[at] != 0; at = indexNext(c, at)) {
    const size_t home = indexHome(c, c.SectorOf[c.Index[at] - 1]);
    const bool stays = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
    if (stays) continue;
    c.Index[hole] = c.Index[at];
    hole = at;
  }
  c.Index[hole] = 0;
}

void unlinkSlot(LostCache& c, uint32_t slot) {
  const uint32_t newer = c.Newer[slot];
  const uint32_t older = c.Older[slot];
  (newer == kNoSlot ? c.Newest : c.Older[newer]) = older;
  (older == kNoSlot ? c.Oldest : c.Newer[older]) = newer;
}

void linkNewest(LostCache& c, uint32_t slot) {
  c.Newer[slot] = kNoSlot;
  c.Older[slot] = c.Newest;
  (c.Newest == kNoSlot ? c.Oldest : c.Newer[c.Newest]) = slot;
  c.Newest = slot;
}

// The slot a write of this sector goes to, now the newest; *fresh when it did not hold the
// sector before. When the cache is full the oldest sector gives up its slot.
uint32_t cacheSlotFor(LostCache& c, uint64_t sector, bool* fresh) {
  uint32_t slot = cacheFind(c, sector);
  *fresh = slot == kNoSlot;
  if (slot != kNoSlot) {
    unlinkSlot(c, slot);
  } else if (c.SectorOf.size() < c.Capacity) {
    slot = static_cast<uint32_t>(c.SectorOf.size());
    c.SectorOf.push_back(sector);
    c.Newer.push_back(kNoSlot);
    c.Older.push_back(kNoSlot);
    indexInsert(c, slot);
  } else {
    slot = c.Oldest;
    indexErase(c, c.SectorOf[slot]);
    unlinkSlot(c, slot);
    c.SectorOf[slot] = sector;
    indexInsert(c, slot);
  }
  linkNewest(c, slot);
  return slot;
}

// Whole sectors in consecutive slots, moved in one call. At: where in the request's buffer.
struct SlotRun {
  uint32_t First = 0;
  uint32_t Count = 0;
  uint64_t At = 0;
};

bool extendsRun(const SlotRun& run, uint32_t slot, uint64_t at) {
  return run.Count > 0 && slot == run.First + run.Count && at == run.At + run.Count * kSector;
}

int readRun(const LostCache& c, SlotRun* run, char* buf) {
  if (run->Count == 0) return 0;
  const uint32_t count = std::exchange(run->Count, 0);
  return preadAll(c.Fd, buf + run->At, uint64_t{count} * kSector, uint64_t{run->First} * kSector);
}

int writeRun(const LostCache& c, SlotRun* run, const char* buf) {
  if (run->Count == 0) return 0;
  const uint32_t count = std::exchange(run->Count, 0);
  return pwriteAll(c.Fd, buf + run->At, uint64_t{count} * kSector, uint64_t{run->First} * kSector);
}

// Reads from limbo: what the cache still holds, the fill byte elsewhere.
int readLost(const Stick& s, char* buf, uint64_t len, uint64_t phys) {
  const LostCache& c = s.Cache;
  SlotRun run;
  for (uint64_t at = 0; at < len;) {
    const uint64_t sector = (phys + at) / kSector;
    const uint64_t in = (phys + at) % kSector;
    const uint64_t part = std::min(len - at, kSector - in);
    const uint32_t slot = cacheFind(c, sector);
    if (slot == kNoSlot) {
      std::memset(buf + at, s.Fill, part);
    } else if (part == kSector && extendsRun(run, slot, at)) {
      ++run.Count;
    } else {
      int rc = readRun(c, &run, buf);
      if (rc != 0) return rc;
      if (part == kSector) {
        run = SlotRun{slot, 1, at};
      } else {
        rc = preadAll(c.Fd, buf + at, part, uint64_t{slot} * kSector + in);
        if (rc != 0) return rc;
      }
    }
    at += part;
  }
  return readRun(c, &run, buf);
}

// Lost writes survive only in the cache; a part of a sector new to it has the fill byte
// around it.
int writeLost(Stick& s, const char* buf, uint64_t len, uint64_t phys) {
  LostCache& c = s.Cache;
  if (c.Capacity == 0) return 0;
  SlotRun run;
  for (uint64_t at = 0; at < len;) {
    const uint64_t sector = (phys + at) / kSector;
    const uint64_t in = (phys + at) % kSector;
    const uint64_t part = std::min(len - at, kSector - in);
    bool fresh = false;
    const uint32_t slot = cacheSlotFor(c, sector, &fresh);
    if (part == kSector && extendsRun(run, slot, at)) {
      ++run.Count;
    } else {
      // A slot given up and taken again within this request is written in order.
      int rc = writeRun(c, &run, buf);
      if (rc != 0) return rc;
      if (part == kSector) {
        run = SlotRun{slot, 1, at};
      } else {
        std::array<char, kSector> whole{};
        whole.fill(s.Fill);
        if (!fresh) rc = preadAll(c.Fd, whole.data(), kSector, uint64_t{slot} * kSector);
        if (rc != 0) return rc;
        std::memcpy(whole.data() + in, buf + at, part);
        rc = pwriteAll(c.Fd, whole.data(), kSector, uint64_t{slot} * kSector);
        if (rc != 0) return rc;
      }
    }
    at += part;
  }
  return writeRun(c, &run, buf);
}

// A unit of flash handed out anew is erased: it reads as the fill byte until written.
int eraseFlashUnit(const Stick& s, uint64_t flash) {
  const auto off = static_cast<off_t>(flash * s.MapUnit);
  const auto len = static_cast<off_t>(s.MapUnit);
  if (s.Fill == 0 &&
      fallocate(s.BackingFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off, len) == 0) {
    return 0;
  }
  std::vector<char> fill(std::min<uint64_t>(s.MapUnit, 1U << 20U), s.Fill);
  for (uint64_t done = 0; done < s.MapUnit; done += fill.size()) {
    const int rc = pwriteAll(s.BackingFd, fill.data(), fill.size(), flash * s.MapUnit + done);
    if (rc != 0) return rc;
  }
  return 0;
}

void applyMapping(Stick& s, uint64_t unit, uint64_t flash) {
  if (s.OwnerOf[flash] != kUnowned) s.FlashUnitOf.erase(s.OwnerOf[flash]);
  s.OwnerOf[flash] = unit;
  s.FlashUnitOf[unit] = flash;
  ++s.Mappings;
}

// A write to the unit of addr: it gets flash now if it has none and some is left to give.
int mapOnWrite(Stick& s, uint64_t addr) {
  const uint64_t unit = addr / s.MapUnit;
  if (s.FlashUnitOf.count(unit) != 0) return 0;
  const uint64_t units = s.OwnerOf.size();
  if (s.Mappings >= units && !s.MapTakesOldest) return 0;
  // Units go out in order, and the one handed out longest ago is the next in that order.
  const uint64_t flash = s.Mappings % units;
  int rc = eraseFlashUnit(s, flash);
  if (rc != 0) return rc;
  const std::array<uint64_t, 2> record = {unit, flash};
  rc = pwriteAll(s.MapFd, reinterpret_cast<const char*>(record.data()), sizeof record,
                 (s.Mappings + 1) * sizeof record);
  if (rc != 0) return rc;
  applyMapping(s, unit, flash);
  return 0;
}

// Holds a disk request while the stick is paused. The writes before the pause use up the
// armed count; the first request that finds it used up starts the pause.
void holdIfPaused(Stick& s, std::unique_lock<std::mutex>& lock, uint64_t writtenSectors) {
  if (!s.Paused && s.SectorsBeforePause) {
    if (*s.SectorsBeforePause == 0) {
      s.Paused = true;
    } else {
      *s.SectorsBeforePause -= std::min(*s.SectorsBeforePause, writtenSectors);
    }
  }
  if (!s.Resumed.wait_for(lock, kLongestPause, [&s] { return !s.Paused; })) {
    std::fprintf(stderr, "fakestick: nobody resumed within %lld s: going on\n",
                 static_cast<long long>(kLongestPause.count()));
    s.SectorsBeforePause.reset();
    s.Paused = false;
    s.Resumed.notify_all();
  }
}

int diskRead(Stick& s, std::unique_lock<std::mutex>& lock, char* buf, size_t size, off_t offset) {
  holdIfPaused(s, lock, 0);
  s.Reads++;
  if (offset < 0) return -EINVAL;
  const auto off = static_cast<uint64_t>(offset);
  if (off >= s.Size) return 0;
  const uint64_t len = std::min<uint64_t>(size, s.Size - off);
  s.ReadSectors += sectorsTouched(off, len);
  sleepMicros(s.ReadLatencyUs + pacedMicros(s, s.ReadRate, off, len, false));
  if (touchesFailSector(s, off, len) || failsFrom(s.ReadErrorsFrom, off, len) ||
      touchesRange(s.Unreadable, off, len) || touchesRange(s.Broken, off, len)) {
    return -EIO;
  }
  uint64_t done = 0;
  while (done < len) {
    const Run run = mapRun(s, off + done, len - done);
    const int rc = run.Lost ? readLost(s, buf + done, run.Length, run.Physical)
                            : preadAll(s.BackingFd, buf + done, run.Length, run.Physical);
    if (rc != 0) return rc;
    done += run.Length;
  }
  return static_cast<int>(len);
}

int diskWrite(Stick& s, std::unique_lock<std::mutex>& lock, const char* buf, size_t size,
              off_t offset) {
  const uint64_t sectors =
      offset < 0 || static_cast<uint64_t>(offset) >= s.Size
          ? 0
          : sectorsTouched(static_cast<uint64_t>(offset),
                           std::min<uint64_t>(size, s.Size - static_cast<uint64_t>(offset)));
  holdIfPaused(s, lock, sectors);
  s.Writes++;
  if (offset < 0) return -EINVAL;
  const auto off = static_cast<uint64_t>(offset);
  if (size == 0) return 0;
  if (off >= s.Size) return -ENOSPC;
  const uint64_t len = std::min<uint64_t>(size, s.Size - off);
  s.WrittenSectors += sectors;
  sleepMicros(s.WriteLatencyUs + pacedMicros(s, s.WriteRate, off, len, true));
  if (touchesFailSector(s, off, len) || failsFrom(s.WriteErrorsFrom, off, len) ||
      touchesRange(s.Unwritable, off, len)) {
    return -EIO;
  }
  breakUnderWrite(s, off, len);
  uint64_t done = 0;
  while (done < len) {
    if (s.MapFlash != 0) {
      const int rc = mapOnWrite(s, off + done);
      if (rc != 0) return rc;
    }
    const Run run = mapRun(s, off + done, len - done);
    if (run.Lost && s.MapFlash != 0) s.DroppedSectors += sectorsTouched(run.Physical, run.Length);
    const int rc = run.Lost ? writeLost(s, buf + done, run.Length, run.Physical)
                            : pwriteAll(s.BackingFd, buf + done, run.Length, run.Physical);
    if (rc != 0) return rc;
    done += run.Length;
  }
  return static_cast<int>(len);
}

std::string statsText(const Stick& s) {
  std::array<char, 512> text{};
  int n = std::snprintf(text.data(), text.size(),
                        "reads %" PRIu64 "\nwrites %" PRIu64 "\nread_sectors %" PRIu64
                        "\nwritten_sectors %" PRIu64 "\npaused %d\n",
                        s.Reads, s.Writes, s.ReadSectors, s.WrittenSectors, s.Paused ? 1 : 0);
  if (s.MapFlash != 0 && n > 0 && static_cast<size_t>(n) < text.size()) {
    const uint64_t units = s.OwnerOf.size();
    const int more = std::snprintf(
        text.data() + n, text.size() - static_cast<size_t>(n),
        "mapped_units %" PRIu64 "\ntaken_over %" PRIu64 "\ndropped_sectors %" PRIu64 "\n",
        std::min(s.Mappings, units), s.Mappings > units ? s.Mappings - units : 0, s.DroppedSectors);
    n = more > 0 ? n + more : n;
  }
  return std::string(text.data(), n > 0 ? std::min(static_cast<size_t>(n), text.size()) : 0);
}

void* fsInit(fuse_conn_info* conn, fuse_config* cfg) {
  // A stick takes the pieces of one large write in order. With async direct I/O the kernel
  // sends them all at once and the threads here would serve them in any order, so which
  // sectors a small cache keeps would be left to chance.
  conn->want &= ~static_cast<unsigned>(FUSE_CAP_ASYNC_DIO);
  // Whatever -o said: no page cache between the loop device and us.
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->auto_cache = 0;
  return fuse_get_context()->private_data;
}

bool isControl(Node node) {
  return node == Node::Reset || node == Node::Pause || node == Node::Resume;
}

// "pause" takes a count of sectors, as text.
bool parseCount(const char* buf, size_t size, uint64_t* out) {
  std::string text(buf, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0) return false;
  *out = static_cast<uint64_t>(v);
  return true;
}

int fsGetattr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  Stick& s = stick();
  const std::lock_guard<std::mutex> lock(s.Lock);
  *st = {};
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_nlink = 1;
  const Node node = nodeOf(path);
  switch (node) {
    case Node::Root:
      st->st_mode = S_IFDIR | 0755;
      st->st_nlink = 2;
      return 0;
    case Node::Disk:
      st->st_mode = S_IFREG | 0644;
      st->st_size = static_cast<off_t>(s.Size);
      st->st_blksize = static_cast<blksize_t>(kSector);
      return 0;
    case Node::Stats:
      st->st_mode = S_IFREG | 0444;
      st->st_size = static_cast<off_t>(statsText(s).size());
      return 0;
    case Node::Reset:
    case Node::Pause:
    case Node::Resume:
      st->st_mode = S_IFREG | 0200;
      return 0;
    case Node::None:
      break;
  }
  return -ENOENT;
}

int fsReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t /*offset*/,
              fuse_file_info* /*fi*/, fuse_readdir_flags /*flags*/) {
  if (nodeOf(path) != Node::Root) return -ENOENT;
  for (const char* name : {".", "..", "disk.img", "stats", "reset", "pause", "resume"}) {
    fill(buf, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int fsOpen(const char* path, fuse_file_info* fi) {
  Stick& s = stick();
  const std::lock_guard<std::mutex> lock(s.Lock);
  fi->direct_io = 1;
  fi->keep_cache = 0;
  const int mode = fi->flags & O_ACCMODE;
  const Node node = nodeOf(path);
  if (isControl(node)) return mode == O_RDONLY ? -EACCES : 0;
  switch (node) {
    case Node::Disk:
      return 0;
    case Node::Stats:
      if (mode != O_RDONLY) return -EACCES;
      // One snapshot per open, so a reader sees one consistent set of counters.
      fi->fh = s.NextHandle++;
      s.StatsSnapshots[fi->fh] = statsText(s);
      return 0;
    case Node::Root:
      return -EISDIR;
    default:
      break;
  }
  return -ENOENT;
}

int fsRelease(const char* path, fuse_file_info* fi) {
  Stick& s = stick();
  const std::lock_guard<std::mutex> lock(s.Lock);
  if (nodeOf(path) == Node::Stats) s.StatsSnapshots.erase(fi->fh);
  return 0;
}

int fsRead(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  Stick& s = stick();
  std::unique_lock<std::mutex> lock(s.Lock);
  const Node node = nodeOf(path);
  if (isControl(node)) return 0;
  switch (node) {
    case Node::Disk:
      return diskRead(s, lock, buf, size, offset);
    case Node::Stats: {
      const auto hit = s.StatsSnapshots.find(fi->fh);
      if (offset < 0) return -EINVAL;
      const auto off = static_cast<size_t>(offset);
      if (hit == s.StatsSnapshots.end() || off >= hit->second.size()) return 0;
      const size_t n = std::min(size, hit->second.size() - off);
      std::copy_n(hit->second.data() + off, n, buf);
      return static_cast<int>(n);
    }
    case Node::Root:
      return -EISDIR;
    default:
      break;
  }
  return -ENOENT;
}

int fsWrite(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* /*fi*/) {
  Stick& s = stick();
  std::unique_lock<std::mutex> lock(s.Lock);
  switch (nodeOf(path)) {
    case Node::Disk:
      return diskWrite(s, lock, buf, size, offset);
    case Node::Reset:
      s.Reads = s.Writes = s.ReadSectors = s.WrittenSectors = s.DroppedSectors = 0;
      return static_cast<int>(size);
    case Node::Pause: {
      uint64_t count = 0;
      if (!parseCount(buf, size, &count)) return -EINVAL;
      s.SectorsBeforePause = count;
      return static_cast<int>(size);
    }
    case Node::Resume:
      s.SectorsBeforePause.reset();
      s.Paused = false;
      s.Resumed.notify_all();
      return static_cast<int>(size);
    case Node::Stats:
      return -EACCES;
    case Node::Root:
      return -EISDIR;
    case Node::None:
      break;
  }
  return -ENOENT;
}

// "echo > reset" truncates first; the stick itself keeps its size.
int fsTruncate(const char* path, off_t size, fuse_file_info* /*fi*/) {
  Stick& s = stick();
  const std::lock_guard<std::mutex> lock(s.Lock);
  const Node node = nodeOf(path);
  if (isControl(node)) return 0;
  switch (node) {
    case Node::Disk:
      return size == static_cast<off_t>(s.Size) ? 0 : -EPERM;
    case Node::Stats:
      return -EACCES;
    case Node::Root:
      return -EISDIR;
    default:
      break;
  }
  return -ENOENT;
}

int fsFsync(const char* /*path*/, int /*datasync*/, fuse_file_info* /*fi*/) { return 0; }

int fsFlush(const char* /*path*/, fuse_file_info* /*fi*/) { return 0; }

void usage(FILE* out) {
  std::fputs(
      "usage: fakestick MOUNTPOINT --size BYTES --backing PATH [options] [FUSE options]\n"
      "Serves MOUNTPOINT/disk.img, a fake stick of the reported size, plus MOUNTPOINT/stats,\n"
      "reset, pause (write N: hold the disk requests that come once N more sectors have been\n"
      "written; a minute at most) and resume (any write: let them go on). Sizes take an optional "
      "K, M, G or T suffix "
      "(powers of 1024);\n"
      "all sizes must be multiples of 512.\n"
      "  --size BYTES           reported size (required)\n"
      "  --backing PATH         sparse backing file, created if missing (required)\n"
      "  --real BYTES           writes at or past this physical address are lost\n"
      "  --fill 0|255           byte that lost sectors read back as (default 0)\n"
      "  --wrap BYTES           physical address = address % BYTES\n"
      "  --repeat-start BYTES   with --repeat-period: addresses at or past start map to\n"
      "  --repeat-period BYTES    start + (address - start) % period\n"
      "  --cache SECTORS        keep the newest SECTORS lost sectors readable (at most\n"
      "                           16777216; the data is kept in an unlinked file beside the\n"
      "                           backing file)\n"
      "  --fail-sector LBA      I/O touching this 512-byte sector fails with EIO (repeatable)\n"
      "  --unreadable LBA[+N]   reads touching these N sectors (default 1) fail with EIO\n"
      "  --unwritable LBA[+N]   writes touching them fail with EIO and change nothing\n"
      "  --break-on-write LBA[+N]  they read until a write reaches them, then fail with EIO\n"
      "                           (until the stick is put up again); all three repeatable\n"
      "  --read-latency-us N    sleep N microseconds per read request\n"
      "  --write-latency-us N   sleep N microseconds per write request\n"
      "  --read-rate BYTES      and as long as reading this many bytes a second takes\n"
      "  --write-rate BYTES     and as long as writing this many bytes a second takes\n"
      "  --slow LBA+N           these N sectors take --slow-factor times as long at those\n"
      "                           rates (repeatable)\n"
      "  --slow-factor N        how much slower --slow is (default 4)\n"
      "  --fast-write BYTES     with --write-rate-full: a write cache; once this many\n"
      "  --write-rate-full BYTES  bytes were written, writes go at this rate\n"
      "  --lost-start BYTES     with --lost-end: writes to physical addresses in\n"
      "  --lost-end BYTES         [start, end) are lost, as past --real\n"
      "  --read-errors-from BYTES   reads touching this address or later fail with EIO\n"
      "  --write-errors-from BYTES  writes touching this address or later fail with EIO\n"
      "  --map-flash BYTES      a controller with this much flash that gives a unit of it to\n"
      "                           a unit of addresses on the first write there, in order;\n"
      "                           addresses without flash read as lost ones (fill, cache)\n"
      "  --map-unit BYTES       the unit it hands out (default 1M)\n"
      "  --map-full drop|oldest once the flash is used up: writes to units without flash\n"
      "                           are lost (drop, the default), or the unit handed out\n"
      "                           longest ago is erased and given to the new one, so that\n"
      "                           its old addresses read as never written (oldest)\n"
      "                         Its map is kept in BACKING.map across restarts.\n"
      "Serves one disk request at a time; add -f to stay in the foreground.\n",
      out);
}

bool parseNumber(const char* text, bool allowSuffix, uint64_t* out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text) return false;
  uint64_t mult = 1;
  if (allowSuffix && *end != '\0') {
    switch (*end) {
      case 'k':
      case 'K':
        mult = 1ULL << 10U;
        break;
      case 'm':
      case 'M':
        mult = 1ULL << 20U;
        break;
      case 'g':
      case 'G':
        mult = 1ULL << 30U;
        break;
      case 't':
      case 'T':
        mult = 1ULL << 40U;
        break;
      default:
        return false;
    }
    ++end;
  }
  if (*end != '\0') return false;
  if (v > UINT64_MAX / mult) return false;
  *out = static_cast<uint64_t>(v) * mult;
  return true;
}

struct Options {
  Stick* S;
  std::vector<std::string> FuseArgs;
  bool Help;
};

// Returns 0 when every option was understood; the rest goes to FUSE untouched.
int parseOptions(int argc, char** argv, Options* o) {
  static const std::array<const char*, 27> kValued = {
      "--unreadable",
      "--unwritable",
      "--break-on-write",
      "--size",
      "--backing",
      "--real",
      "--fill",
      "--wrap",
      "--cache",
      "--fail-sector",
      "--repeat-start",
      "--repeat-period",
      "--read-latency-us",
      "--write-latency-us",
      "--read-rate",
      "--write-rate",
      "--slow",
      "--slow-factor",
      "--fast-write",
      "--write-rate-full",
      "--lost-start",
      "--lost-end",
      "--read-errors-from",
      "--write-errors-from",
      "--map-flash",
      "--map-unit",
      "--map-full",
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      o->Help = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    if (std::find(kValued.begin(), kValued.end(), name) == kValued.end()) {
      o->FuseArgs.push_back(arg);
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fakestick: %s needs a value\n", name.c_str());
        return 1;
      }
      value = argv[++i];
    }
    Stick& s = *o->S;
    if (name == "--backing") {
      s.BackingPath = value;
      continue;
    }
    if (name == "--map-full") {
      if (value != "drop" && value != "oldest") {
        std::fprintf(stderr, "fakestick: --map-full takes drop or oldest, not '%s'\n",
                     value.c_str());
        return 1;
      }
      s.MapTakesOldest = value == "oldest";
      continue;
    }
    if (name == "--unreadable" || name == "--unwritable" || name == "--break-on-write" ||
        name == "--slow") {
      const size_t plus = value.find('+');
      uint64_t first = 0;
      uint64_t count = 1;
      if (!parseNumber(value.substr(0, plus).c_str(), false, &first) ||
          (plus != std::string::npos &&
           (!parseNumber(value.substr(plus + 1).c_str(), false, &count) || count == 0))) {
        std::fprintf(stderr, "fakestick: bad value for %s: '%s' (LBA or LBA+COUNT)\n", name.c_str(),
                     value.c_str());
        return 1;
      }
      auto& ranges = name == "--unreadable"   ? s.Unreadable
                     : name == "--unwritable" ? s.Unwritable
                     : name == "--slow"       ? s.Slow
                                              : s.BreakOnWrite;
      ranges.emplace_back(first, first + count);
      continue;
    }
    const bool bytes = name != "--fill" && name != "--cache" && name != "--fail-sector" &&
                       name != "--read-latency-us" && name != "--write-latency-us" &&
                       name != "--slow-factor";
    uint64_t v = 0;
    if (!parseNumber(value.c_str(), bytes, &v)) {
      std::fprintf(stderr, "fakestick: bad value for %s: '%s'\n", name.c_str(), value.c_str());
      return 1;
    }
    if (bytes && v % kSector != 0) {
      std::fprintf(stderr, "fakestick: %s must be a multiple of 512\n", name.c_str());
      return 1;
    }
    if (name == "--size") {
      s.Size = v;
    } else if (name == "--real") {
      s.Real = v;
    } else if (name == "--wrap") {
      s.Wrap = v;
    } else if (name == "--repeat-start") {
      s.RepeatStart = v;
    } else if (name == "--repeat-period") {
      s.RepeatPeriod = v;
    } else if (name == "--lost-start") {
      s.LostStart = v;
    } else if (name == "--lost-end") {
      s.LostEnd = v;
    } else if (name == "--read-errors-from") {
      s.ReadErrorsFrom = v;
    } else if (name == "--write-errors-from") {
      s.WriteErrorsFrom = v;
    } else if (name == "--read-rate") {
      s.ReadRate = v;
    } else if (name == "--write-rate") {
      s.WriteRate = v;
    } else if (name == "--slow-factor") {
      s.SlowFactor = v;
    } else if (name == "--fast-write") {
      s.FastWriteBytes = v;
    } else if (name == "--write-rate-full") {
      s.WriteRateFull = v;
    } else if (name == "--fill") {
      if (v > 255) {
        std::fprintf(stderr, "fakestick: --fill takes a byte value 0..255\n");
        return 1;
      }
      s.Fill = static_cast<char>(static_cast<unsigned char>(v));
    } else if (name == "--map-flash") {
      s.MapFlash = v;
    } else if (name == "--map-unit") {
      s.MapUnit = v;
    } else if (name == "--cache") {
      if (v > kLargestCache) {
        std::fprintf(stderr, "fakestick: --cache is at most %" PRIu64 " sectors\n", kLargestCache);
        return 1;
      }
      s.Cache.Capacity = v;
    } else if (name == "--fail-sector") {
      s.FailSectors.push_back(v);
    } else if (name == "--read-latency-us" || name == "--write-latency-us") {
      if (v > 60000000U) {
        std::fprintf(stderr, "fakestick: %s is at most 60000000\n", name.c_str());
        return 1;
      }
      (name == "--read-latency-us" ? s.ReadLatencyUs : s.WriteLatencyUs) = static_cast<unsigned>(v);
    }
  }
  return 0;
}

int checkStick(Stick* s) {
  if (s->Size == 0) {
    std::fprintf(stderr, "fakestick: --size is required and must be above 0\n");
    return 1;
  }
  if (s->BackingPath.empty()) {
    std::fprintf(stderr, "fakestick: --backing is required\n");
    return 1;
  }
  if (s->Wrap && *s->Wrap == 0) {
    std::fprintf(stderr, "fakestick: --wrap must be above 0\n");
    return 1;
  }
  if (s->RepeatStart.has_value() != s->RepeatPeriod.has_value()) {
    std::fprintf(stderr, "fakestick: --repeat-start and --repeat-period go together\n");
    return 1;
  }
  if (s->LostStart.has_value() != s->LostEnd.has_value() ||
      (s->LostStart && *s->LostEnd <= *s->LostStart)) {
    std::fprintf(stderr, "fakestick: --lost-start and --lost-end go together, end above start\n");
    return 1;
  }
  if (s->RepeatPeriod && *s->RepeatPeriod == 0) {
    std::fprintf(stderr, "fakestick: --repeat-period must be above 0\n");
    return 1;
  }
  if (s->MapFlash != 0) {
    if (s->MapUnit == 0 || s->MapFlash % s->MapUnit != 0) {
      std::fprintf(stderr, "fakestick: --map-flash must be a multiple of --map-unit\n");
      return 1;
    }
    if (s->Real || s->Wrap || s->RepeatStart || s->LostStart) {
      std::fprintf(stderr,
                   "fakestick: --map-flash does not go with --real, --wrap, --repeat-* or "
                   "--lost-*\n");
      return 1;
    }
    s->OwnerOf.assign(s->MapFlash / s->MapUnit, kUnowned);
  }
  for (const uint64_t lba : s->FailSectors) {
    if (lba >= s->Size / kSector) {
      std::fprintf(stderr, "fakestick: --fail-sector %" PRIu64 " is past the end\n", lba);
      return 1;
    }
  }
  std::sort(s->FailSectors.begin(), s->FailSectors.end());
  s->PhysicalSize = physicalSize(*s);
  return 0;
}

int openCache(Stick* s) {
  LostCache& c = s->Cache;
  if (c.Capacity == 0) return 0;
  const size_t slash = s->BackingPath.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : s->BackingPath.substr(0, slash + 1);
  c.Fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (c.Fd < 0) {  // a file system without O_TMPFILE
    const std::string path = s->BackingPath + ".cache";
    c.Fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (c.Fd >= 0) unlink(path.c_str());
  }
  if (c.Fd < 0) {
    std::fprintf(stderr, "fakestick: cannot make a cache file in %s: %s\n", dir.c_str(),
                 std::strerror(errno));
    return 1;
  }
  c.IndexBits = 4;
  while ((uint64_t{1} << c.IndexBits) < 2 * c.Capacity) ++c.IndexBits;
  c.Index.assign(size_t{1} << c.IndexBits, 0);
  // Reserved, not touched: the memory grows with what the cache holds.
  c.SectorOf.reserve(c.Capacity);
  c.Newer.reserve(c.Capacity);
  c.Older.reserve(c.Capacity);
  return 0;
}

// The map's log: a header of unit and flash size, then one record of address unit and flash
// unit per mapping. A new backing file starts a new log.
int openMap(Stick* s, bool backingIsNew) {
  if (s->MapFlash == 0) return 0;
  const std::string path = s->BackingPath + ".map";
  s->MapFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (backingIsNew ? O_TRUNC : 0), 0644);
  struct stat st {};
  if (s->MapFd < 0 || fstat(s->MapFd, &st) != 0) {
    std::fprintf(stderr, "fakestick: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  const std::array<uint64_t, 2> header = {s->MapUnit, s->MapFlash};
  if (st.st_size == 0) {
    return pwriteAll(s->MapFd, reinterpret_cast<const char*>(header.data()), sizeof header, 0) == 0
               ? 0
               : 1;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  std::vector<uint64_t> log(size / sizeof(uint64_t));
  if (size % sizeof header != 0 ||
      preadAll(s->MapFd, reinterpret_cast<char*>(log.data()), size, 0) != 0) {
    std::fprintf(stderr, "fakestick: %s is damaged\n", path.c_str());
    return 1;
  }
  if (log[0] != header[0] || log[1] != header[1]) {
    std::fprintf(stderr,
                 "fakestick: %s belongs to --map-unit %" PRIu64 " --map-flash %" PRIu64 "\n",
                 path.c_str(), log[0], log[1]);
    return 1;
  }
  const uint64_t units = s->OwnerOf.size();
  for (size_t i = 2; i < log.size(); i += 2) {
    if (log[i + 1] != s->Mappings % units) {
      std::fprintf(stderr, "fakestick: %s is damaged\n", path.c_str());
      return 1;
    }
    applyMapping(*s, log[i], log[i + 1]);
  }
  return 0;
}

int openBacking(Stick* s) {
  struct stat st {};
  const bool isNew = stat(s->BackingPath.c_str(), &st) != 0;
  s->BackingFd = open(s->BackingPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (s->BackingFd < 0) {
    std::fprintf(stderr, "fakestick: cannot open %s: %s\n", s->BackingPath.c_str(),
                 std::strerror(errno));
    return 1;
  }
  // ftruncate keeps a sparse file sparse; earlier contents up to the new size survive.
  if (ftruncate(s->BackingFd, static_cast<off_t>(s->PhysicalSize)) != 0) {
    std::fprintf(stderr, "fakestick: cannot size %s: %s\n", s->BackingPath.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return openMap(s, isNew) != 0 || openCache(s) != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Stick s;
  Options o{&s, {}, false};
  if (parseOptions(argc, argv, &o) != 0) {
    usage(stderr);
    return 2;
  }
  if (o.Help) {
    usage(stdout);
    return 0;
  }
  if (checkStick(&s) != 0) return 2;
  if (openBacking(&s) != 0) return 1;

  fuse_operations ops{};
  ops.init = fsInit;
  ops.getattr = fsGetattr;
  ops.readdir = fsReaddir;
  ops.open = fsOpen;
  ops.release = fsRelease;
  ops.read = fsRead;
  ops.write = fsWrite;
  ops.truncate = fsTruncate;
  ops.fsync = fsFsync;
  ops.flush = fsFlush;

  std::vector<std::string> fuseArgv = {argv[0], "-o", "fsname=fakestick,subtype=fakestick"};
  fuseArgv.insert(fuseArgv.end(), o.FuseArgs.begin(), o.FuseArgs.end());
  std::vector<char*> ptrs;
  ptrs.reserve(fuseArgv.size() + 1);
  for (std::string& a : fuseArgv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);

  const int rc = fuse_main(static_cast<int>(fuseArgv.size()), ptrs.data(), &ops, &s);
  close(s.BackingFd);
  if (s.Cache.Fd >= 0) close(s.Cache.Fd);
  if (s.MapFd >= 0) close(s.MapFd);
  return rc;
}
