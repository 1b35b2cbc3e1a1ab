// Cost per call of the Linux device layer, against the same transfers
// made directly on a descriptor that stays open.
//
//   device_rate DEVICE COUNT [STRIDE [WRITES]]
//
// Makes COUNT single-sector reads and WRITES writes (default COUNT) at
// sectors 0, STRIDE, 2 * STRIDE, ... modulo the device size (STRIDE 16384
// by default: the spacing of the top-block scan's samples on a 32 GB
// stick), in five ways, one line each: way, calls, seconds, us per call.
//   raw-read      pread on one O_DIRECT descriptor opened once
//   raw-reopen    open + pread + close per call (what the layer does)
//   layer-read    readSector through disk/disk.cpp and the Linux layer
//   raw-write     pwrite of the sector's own content, descriptor kept open
//   layer-write   writeSector of the sector's own content
// Then WRITES / 64 (at least one) 1 MiB transfers, as the top-block scan
// makes them (readSectors, then writeSectors of what was read):
//   layer-read-1m, layer-write-1m
// Every write puts back what the sector held, so the device is unchanged.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "record/run_state.h"
#include "undo/restorer.h"

namespace {

constexpr uint64_t SectorBytes = 512;

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void report(const char* name, uint64_t calls, double seconds) {
  std::printf("%-15s %8llu %10.4f %10.2f\n", name, static_cast<unsigned long long>(calls), seconds,
              calls == 0 ? 0.0 : seconds * 1e6 / static_cast<double>(calls));
}

[[noreturn]] void fail(const char* what, uint64_t lba, int status) {
  std::fprintf(stderr, "device_rate: %s failed at sector %llu (status %d)\n", what,
               static_cast<unsigned long long>(lba), status);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: device_rate DEVICE COUNT [STRIDE [WRITES]]\n");
    return 2;
  }
  const std::string device = argv[1];
  const uint64_t count = std::strtoull(argv[2], nullptr, 10);
  const uint64_t stride = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 16384;
  uint64_t writes = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : count;
  // Drive 1 is the device; drive 0 stays empty.
  const std::string drives = "," + device;
  setenv("MEETVLAG_DRIVES", drives.c_str(), 1);

  const int fd = open(device.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
  if (fd < 0) {
    std::perror(device.c_str());
    return 1;
  }
  uint64_t bytes = 0;
  if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
    off_t end = lseek(fd, 0, SEEK_END);
    bytes = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
  const uint64_t sectors = bytes / SectorBytes;
  if (sectors < 2 * ChunkSectors || count == 0 || stride == 0) {
    std::fprintf(stderr, "device_rate: device too small, or COUNT/STRIDE 0\n");
    return 2;
  }
  if (writes > count) writes = count;
  std::vector<uint64_t> lbas(count);
  for (uint64_t i = 0; i < count; ++i) lbas[i] = (i * stride) % sectors;

  void* aligned = nullptr;
  if (posix_memalign(&aligned, 4096, SectorBytes) != 0) return 1;
  auto* buffer = static_cast<uint8_t*>(aligned);
  std::printf("%-15s %8s %10s %10s\n", "way", "calls", "seconds", "us/call");

  // The three ways take turns on each sector, in a rotating order, so that
  // none of them is favoured by what the device or the caches did before.
  double spent[3] = {0, 0, 0};
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t lba = lbas[i];
    const auto offset = static_cast<off_t>(lba * SectorBytes);
    for (uint64_t turn = 0; turn < 3; ++turn) {
      const uint64_t way = (i + turn) % 3;
      const double start = now();
      if (way == 0) {
        if (pread(fd, buffer, SectorBytes, offset) != static_cast<ssize_t>(SectorBytes)) {
          fail("pread", lba, errno);
        }
      } else if (way == 1) {
        const int once = open(device.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
        if (once < 0 ||
            pread(once, buffer, SectorBytes, offset) != static_cast<ssize_t>(SectorBytes)) {
          fail("open + pread", lba, errno);
        }
        close(once);
      } else {
        const int status = readSector(1, lba);
        if (status != StatusOk) fail("readSector", lba, status);
      }
      spent[way] += now() - start;
    }
  }
  report("raw-read", count, spent[0]);
  report("raw-reopen", count, spent[1]);
  report("layer-read", count, spent[2]);

  // Writes: each sector gets its own content back; only the writes are timed.
  double rawWrite = 0;
  double layerWrite = 0;
  for (uint64_t i = 0; i < writes; ++i) {
    const uint64_t lba = lbas[i];
    const auto offset = static_cast<off_t>(lba * SectorBytes);
    if (pread(fd, buffer, SectorBytes, offset) != static_cast<ssize_t>(SectorBytes)) {
      fail("pread", lba, errno);
    }
    std::memcpy(State.TransferBuffer.Bytes, buffer, SectorBytes);
    for (uint64_t turn = 0; turn < 2; ++turn) {
      const bool raw = (i + turn) % 2 == 0;
      const double start = now();
      if (raw) {
        if (pwrite(fd, buffer, SectorBytes, offset) != static_cast<ssize_t>(SectorBytes)) {
          fail("pwrite", lba, errno);
        }
        rawWrite += now() - start;
      } else {
        const int status = writeSector(1, lba);
        layerWrite += now() - start;
        if (status != StatusOk) fail("writeSector", lba, status);
      }
    }
  }
  report("raw-write", writes, rawWrite);
  report("layer-write", writes, layerWrite);

  const uint64_t chunks = writes / 64 == 0 ? 1 : writes / 64;
  std::vector<uint8_t> chunk(ChunkSectors * SectorBytes);
  double chunkRead = 0;
  double chunkWrite = 0;
  for (uint64_t i = 0; i < chunks; ++i) {
    const uint64_t lba = (lbas[i % count] / ChunkSectors * ChunkSectors) % (sectors - ChunkSectors);
    double start = now();
    int status = readSectors(1, lba, ChunkSectors, chunk.data());
    chunkRead += now() - start;
    if (status != StatusOk) fail("readSectors", lba, status);
    start = now();
    status = writeSectors(1, lba, ChunkSectors, chunk.data());
    chunkWrite += now() - start;
    if (status != StatusOk) fail("writeSectors", lba, status);
  }
  report("layer-read-1m", chunks, chunkRead);
  report("layer-write-1m", chunks, chunkWrite);

  free(aligned);
  close(fd);
  return 0;
}
