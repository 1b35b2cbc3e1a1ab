// One 64-bit mixing step (splitmix64's finaliser): the tags of the tests
// and the content of simulated sticks both need bits that look random
// but come back the same for the same input. And the one byte hash
// (FNV-1a) of checksums and fingerprints.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint64_t FnvOffsetBasis = 0xCBF29CE484222325ULL;

// Goes on from state: several pieces hash as if they were one.
inline uint64_t fnv1a(const uint8_t* data, size_t bytes, uint64_t state = FnvOffsetBasis) {
  for (size_t i = 0; i < bytes; ++i) state = (state ^ data[i]) * 0x100000001B3ULL;
  return state;
}

inline uint64_t mixBits(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}
