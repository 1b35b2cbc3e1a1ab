// Counts the device transfers of a program it is preloaded into:
//
//   MEETVLAG_BENCH_COUNTERS=FILE LD_PRELOAD=io_counter.so meetvlag
//
// Every pread/pwrite the program makes is counted in the first page of
// FILE, mapped shared, so that the benchmark reads (and zeroes) the
// counters while the program runs. The program's only pread/pwrite calls
// are its sector transfers; the terminal goes through read/write. A
// transfer of one sector is a "single", anything larger a "chunk".
// Without MEETVLAG_BENCH_COUNTERS the calls just pass through.
//
// Layout, unsigned 64-bit words (see bench/run_bench.py):
//   0 single reads            1 single writes
//   2 chunk reads             3 chunk writes
//   4 chunk bytes read        5 chunk bytes written
//   6 CLOCK_MONOTONIC ns at the start of the first chunk transfer
//   7 single reads and 8 single writes made before that first chunk
//   9 CLOCK_MONOTONIC ns at the end of the last transfer
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

constexpr size_t CounterBytes = 4096;
constexpr size_t SectorBytes = 512;

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);

volatile uint64_t* Counters = nullptr;
bool Tried = false;

uint64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000U + static_cast<uint64_t>(ts.tv_nsec);
}

volatile uint64_t* counters() {
  if (Tried) return Counters;
  Tried = true;
  const char* path = std::getenv("MEETVLAG_BENCH_COUNTERS");
  if (path == nullptr) return nullptr;
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* page = mmap(nullptr, CounterBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (page != MAP_FAILED) Counters = static_cast<volatile uint64_t*>(page);
  return Counters;
}

void count(bool write, size_t bytes, uint64_t started) {
  volatile uint64_t* c = counters();
  if (c == nullptr) return;
  if (bytes <= SectorBytes) {
    c[write ? 1 : 0] = c[write ? 1 : 0] + 1;
  } else {
    if (c[2] + c[3] == 0) {
      c[6] = started;
      c[7] = c[0];
      c[8] = c[1];
    }
    c[write ? 3 : 2] = c[write ? 3 : 2] + 1;
    c[write ? 5 : 4] = c[write ? 5 : 4] + bytes;
  }
  c[9] = nowNs();
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buffer, size_t bytes, off_t offset) {
  static const auto real = next<PreadFn>("pread");
  const uint64_t started = nowNs();
  const ssize_t moved = real(fd, buffer, bytes, offset);
  count(false, bytes, started);
  return moved;
}

ssize_t pread64(int fd, void* buffer, size_t bytes, off_t offset) {
  static const auto real = next<PreadFn>("pread64");
  const uint64_t started = nowNs();
  const ssize_t moved = real(fd, buffer, bytes, offset);
  count(false, bytes, started);
  return moved;
}

ssize_t pwrite(int fd, const void* buffer, size_t bytes, off_t offset) {
  static const auto real = next<PwriteFn>("pwrite");
  const uint64_t started = nowNs();
  const ssize_t moved = real(fd, buffer, bytes, offset);
  count(true, bytes, started);
  return moved;
}

ssize_t pwrite64(int fd, const void* buffer, size_t bytes, off_t offset) {
  static const auto real = next<PwriteFn>("pwrite64");
  const uint64_t started = nowNs();
  const ssize_t moved = real(fd, buffer, bytes, offset);
  count(true, bytes, started);
  return moved;
}
}
