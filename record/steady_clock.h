// The steady clock in nanoseconds: for how long something took, never
// for when. Tests on simulated sticks drive it: while SteadyClockVirtual
// is set it stands still but for what the simulated transfers take, added
// to SteadyClockVirtualNs instead of waited for.
#pragma once

#include <chrono>
#include <cstdint>

extern bool SteadyClockVirtual;
extern int64_t SteadyClockVirtualNs;

inline int64_t steadyNanoseconds() {
  if (SteadyClockVirtual) return SteadyClockVirtualNs;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
