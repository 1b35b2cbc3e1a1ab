// What the full pass's measuring costs a transfer: two reads of the steady
// clock around it (record/steady_clock.h), the rest being a few additions.
// Prints the nanoseconds a pair takes.
#include <cstdint>
#include <cstdio>

#include "record/steady_clock.h"

int main() {
  constexpr int Pairs = 10000000;
  int64_t sum = 0;
  int64_t started = steadyNanoseconds();
  for (int i = 0; i < Pairs; ++i) {
    int64_t before = steadyNanoseconds();
    sum += steadyNanoseconds() - before;
  }
  int64_t took = steadyNanoseconds() - started;
  std::printf("%.1f %lld\n", static_cast<double>(took) / Pairs, static_cast<long long>(sum));
  return 0;
}
