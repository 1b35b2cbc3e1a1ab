#include "run/top_block_scan.h"

#include <cmath>

namespace {

constexpr uint64_t SmallestTopBlock = 8192;

uint64_t powerOfTwoNear(double value) {
  return uint64_t{1} << static_cast<int>(std::lround(std::log2(value)));
}

}  // namespace

uint64_t topBlockSectors(uint64_t area) {
  // The block costs its sectors four times over (save, tag, read back,
  // put back), the samples below it one read each of 2 * area / block.
  // On a cheap stick (reads 20 MiB/s, writes 8 MiB/s, 1 ms a read
  // request) the two balance at the square root of 12 times the area:
  // 16 MiB for 32 GB, 4 MiB at the least.
  uint64_t block = powerOfTwoNear(std::sqrt(12.0 * static_cast<double>(area)));
  return block < SmallestTopBlock ? SmallestTopBlock : block;
}
