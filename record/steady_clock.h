// The steady clock in nanoseconds: for how long something took, never
// for when.
#pragma once

#include <chrono>
#include <cstdint>

inline int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
