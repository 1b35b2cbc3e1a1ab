#include "run/top_block_scan.h"

#include <cmath>

namespace {

constexpr uint64_t SmallTopBlock = 32768;
constexpr uint64_t SmallAreaLimit = uint64_t{1} << 26;

uint64_t powerOfTwoNear(double value) {
  return uint64_t{1} << static_cast<int>(std::lround(std::log2(value)));
}

}  // namespace

uint64_t topBlockSectors(uint64_t area) {
  // Up to 32 GB a block of 16 MiB; above, the block grows with the square
  // root of the area so that writes (the block) and reads (the samples,
  // 2 * area / block) stay balanced.
  if (area <= SmallAreaLimit) return SmallTopBlock;
  return powerOfTwoNear(std::sqrt(20.0 * static_cast<double>(area)));
}
