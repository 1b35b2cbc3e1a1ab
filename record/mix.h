// One 64-bit mixing step (splitmix64's finaliser): the tags of the tests
// and the content of simulated sticks both need bits that look random
// but come back the same for the same input.
#pragma once

#include <cstdint>

inline uint64_t mixBits(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}
